// The SQLite hive.
//
// Schema (the network store mirrors it; text compared bytewise, in PostgreSQL COLLATE "C"):
//
//   keys        one row a key
//     id          INTEGER PRIMARY KEY AUTOINCREMENT   never reused, so a stale id never names
//                                                     another key
//     parent_id   INTEGER                             keys.id of the parent; NULL under the root
//     name        TEXT NOT NULL                       last path name, case kept
//     folded_name TEXT NOT NULL                       FoldName(name): subkeys are listed
//                                                     ORDER BY folded_name
//     folded_path TEXT NOT NULL UNIQUE                FoldName of the full path, names joined
//                                                     by "\", no leading or trailing "\"
//     INDEX keys_by_parent (parent_id, folded_name, name)
//
//   key_values  one row a value
//     id          INTEGER PRIMARY KEY                 order of first writing (an update keeps it)
//     key_id      INTEGER NOT NULL                    keys.id
//     name        TEXT NOT NULL                       case kept as first written
//     folded_name TEXT NOT NULL                       FoldName(name)
//     type        INTEGER NOT NULL                    ValueType: 1 REG_SZ, 2 REG_EXPAND_SZ,
//                                                     3 REG_BINARY, 4 REG_DWORD
//     dword       INTEGER NOT NULL                    REG_DWORD data 0..4294967295, else 0
//     data        BLOB NOT NULL                       string or binary bytes, else empty
//     UNIQUE (key_id, folded_name)
//
// The file's header carries application_id kHiveApplicationId and user_version 1. The rollback
// journal is used (never WAL), so readers need no write access to the folder or the file.
//
// Statements: opening a key is one SELECT of the key joined with its values; listing is one
// SELECT; reading a subtree is one SELECT over a range of the path index. Commits, one or a
// batch of many, are one BEGIN IMMEDIATE transaction, so one journal flush: for each commit it
// creates a key still to be made, or checks that the key still exists, and then upserts or
// deletes each changed value. A key deleted by another process while open makes its commit fail
// with NotFound: a deleted account's key is never brought back by a late save.
// Deleting a key removes every key whose folded_path is the key's or lies in the bytewise range
// [P "\", P "]"), "]" being the byte after "\".

#include "platform/registry/SqliteStore.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

namespace zub::registry {

namespace {

constexpr int kBusyTimeoutMs = 10000;

const char* const kSql[] = {
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SELECT k.id, v.name, v.type, v.dword, v.data FROM keys k "
    "LEFT JOIN key_values v ON v.key_id = k.id WHERE k.folded_path = ?1 ORDER BY v.id",
    "SELECT 1 FROM keys WHERE folded_path = ?1",
    "SELECT 1 FROM keys WHERE id = ?1",
    "INSERT INTO keys (parent_id, name, folded_name, folded_path) "
    "VALUES ((SELECT id FROM keys WHERE folded_path = ?1), ?2, ?3, ?4) "
    "ON CONFLICT (folded_path) DO NOTHING",
    "SELECT name FROM keys WHERE parent_id = ?1 ORDER BY folded_name",
    // A value that the key has already, found through its unique index; it keeps its place and
    // the case of its name.
    "UPDATE key_values SET type = ?3, dword = ?4, data = ?5 WHERE key_id = ?1 AND folded_name = ?2",
    "INSERT INTO key_values (key_id, name, folded_name, type, dword, data) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (key_id, folded_name) "
    "DO UPDATE SET type = excluded.type, dword = excluded.dword, data = excluded.data",
    "DELETE FROM key_values WHERE key_id = ?1 AND folded_name = ?2",
    "DELETE FROM key_values WHERE key_id IN (SELECT id FROM keys WHERE folded_path = ?1 "
    "OR (folded_path >= ?2 AND folded_path < ?3))",
    "DELETE FROM keys WHERE folded_path = ?1 OR (folded_path >= ?2 AND folded_path < ?3)",
    "SELECT id FROM keys WHERE folded_path = ?1",
    // The keys in one range of the path index, so in path order without sorting, from the index
    // alone; the range [P, P "]") holds the subtree and the paths that merely begin with P, which
    // the caller leaves out.
    "SELECT id, folded_path FROM keys WHERE folded_path >= ?1 AND folded_path < ?2 "
    "ORDER BY folded_path",
    // Every key's parent and name, for the keys of a subtree read ahead: one pass costs less than
    // looking up the row of each key of the range.
    "SELECT id, parent_id, name FROM keys",
    // Every value, in the order of first writing (the table's own order, so without sorting).
    // The subtree read ahead is the users, nearly all of the hive: one pass over the table costs
    // far less than a lookup of each key's values.
    "SELECT key_id, name, type, dword, data FROM key_values ORDER BY id",
    "BEGIN",
    // Any read takes the shared lock that a read transaction then holds until its end.
    "SELECT 1 FROM sqlite_master LIMIT 1",
};

std::string BuildSchema() {
    return "PRAGMA application_id = " + std::to_string(kHiveApplicationId) +
           ";"
           "PRAGMA user_version = 1;"
           "CREATE TABLE keys ("
           " id INTEGER PRIMARY KEY AUTOINCREMENT,"
           " parent_id INTEGER,"
           " name TEXT NOT NULL,"
           " folded_name TEXT NOT NULL,"
           " folded_path TEXT NOT NULL UNIQUE);"
           "CREATE INDEX keys_by_parent ON keys (parent_id, folded_name, name);"
           "CREATE TABLE key_values ("
           " id INTEGER PRIMARY KEY,"
           " key_id INTEGER NOT NULL,"
           " name TEXT NOT NULL,"
           " folded_name TEXT NOT NULL,"
           " type INTEGER NOT NULL,"
           " dword INTEGER NOT NULL,"
           " data BLOB NOT NULL,"
           " UNIQUE (key_id, folded_name));";
}

std::string ColumnText(sqlite3_stmt* s, int col) {
    const void* p = sqlite3_column_blob(s, col);
    int n = sqlite3_column_bytes(s, col);
    return p ? std::string(static_cast<const char*>(p), n) : std::string();
}

// Sets out, empty as given, to the bytes of column col, keeping the room it has. The size is
// asked first, so that an empty column (the data of a DWORD, most values) costs one call.
void ColumnInto(sqlite3_stmt* s, int col, std::string& out) {
    if (const int size = sqlite3_column_bytes(s, col); size > 0)
        out.assign(static_cast<const char*>(sqlite3_column_blob(s, col)),
                   static_cast<size_t>(size));
}

// Reads into v the value of a row whose columns 1 to 4 are its name, type, dword and data.
void ReadValue(sqlite3_stmt* s, Value& v) {
    ColumnInto(s, 1, v.name);
    v.type = static_cast<ValueType>(sqlite3_column_int64(s, 2));
    v.dword = static_cast<uint32_t>(sqlite3_column_int64(s, 3));
    ColumnInto(s, 4, v.data);
}

// Room for a key's values made at its first one: enough for most keys, so few grow again.
constexpr size_t kValuesReserved = 16;

// The keys of a subtree by their ids: a table by id when the ids lie close together, as they do
// in a hive whose keys were mostly made once, else a hash.
class KeyIndex {
  public:
    explicit KeyIndex(std::vector<SubtreeKey>& keys) : keys_(keys) {
        auto [lo, hi] = std::minmax_element(
            keys.begin(), keys.end(),
            [](const SubtreeKey& a, const SubtreeKey& b) { return a.id < b.id; });
        first_ = lo->id;
        const uint64_t span = static_cast<uint64_t>(hi->id) - static_cast<uint64_t>(lo->id);
        if (span < 4 * keys.size() + 1024) {
            table_.assign(span + 1, kNone);
            for (size_t i = 0; i < keys.size(); ++i)
                table_[static_cast<uint64_t>(keys[i].id - first_)] = static_cast<uint32_t>(i);
        } else {
            hash_.reserve(keys.size());
            for (size_t i = 0; i < keys.size(); ++i)
                hash_.emplace(keys[i].id, static_cast<uint32_t>(i));
        }
    }
    // The key of id, or null when it is not in the subtree.
    SubtreeKey* Find(int64_t id) {
        uint32_t i = kNone;
        if (!table_.empty()) {
            const uint64_t at = static_cast<uint64_t>(id) - static_cast<uint64_t>(first_);
            if (id >= first_ && at < table_.size())
                i = table_[at];
        } else if (auto it = hash_.find(id); it != hash_.end()) {
            i = it->second;
        }
        return i == kNone ? nullptr : &keys_[i];
    }

  private:
    static constexpr uint32_t kNone = UINT32_MAX;
    std::vector<SubtreeKey>& keys_;
    int64_t first_ = 0;
    std::vector<uint32_t> table_;
    std::unordered_map<int64_t, uint32_t> hash_;
};

}  // namespace

const char* HiveSchemaSql() {
    static const std::string schema = BuildSchema();
    return schema.c_str();
}

// One run of a cached statement: bindings, steps, and the reset that ends its read lock.
class SqliteStore::Query {
  public:
    explicit Query(sqlite3_stmt* s) : s_(s) {}
    ~Query() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& Text(int i, const std::string& v) {
        Check(sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Query& Blob(int i, const std::string& v) {
        Check(sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // Bindings that are not copied: v must stay as it is until the query ends.
    Query& TextRef(int i, const std::string& v) {
        Check(sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC));
        return *this;
    }
    Query& BlobRef(int i, const std::string& v) {
        Check(sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC));
        return *this;
    }
    Query& Int(int i, int64_t v) {
        Check(sqlite3_bind_int64(s_, i, v));
        return *this;
    }
    Query& Null(int i) {
        Check(sqlite3_bind_null(s_, i));
        return *this;
    }
    int Step() { return bindRc_ != SQLITE_OK ? bindRc_ : sqlite3_step(s_); }
    sqlite3_stmt* get() const { return s_; }

  private:
    void Check(int rc) {
        if (bindRc_ == SQLITE_OK)
            bindRc_ = rc;
    }
    sqlite3_stmt* s_;
    int bindRc_ = SQLITE_OK;
};

SqliteStore::SqliteStore(std::string path, HiveModes modes, StoreRole role)
    : path_(std::move(path)), modes_(modes), role_(std::move(role)) {}

SqliteStore::~SqliteStore() {
    Disconnect();
}

void SqliteStore::Disconnect() {
    for (sqlite3_stmt*& s : stmts_) {
        sqlite3_finalize(s);
        s = nullptr;
    }
    sqlite3_close(db_);
    db_ = nullptr;
    writable_ = false;
}

Status SqliteStore::Result(int rc) const {
    switch (rc & 0xff) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return Status::Ok;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_CANTOPEN:
            return Status::StoreUnavailable;
        case SQLITE_READONLY:
            // A hot journal that only a writer can roll back.
            return rc == SQLITE_READONLY_ROLLBACK ? Status::StoreUnavailable : Status::AccessDenied;
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return Status::AccessDenied;
        default:
            return Status::IoError;
    }
}

Status SqliteStore::Connect(bool writable) {
    if (writable && role_.isCopy)
        return Status::AccessDenied;
    if (db_ && (writable_ || !writable))
        return Status::Ok;
    // The file is looked at by its name and through the connection only: this process may hold
    // locks on it through the connections of other threads, which closing a descriptor of our
    // own would drop. A name given another file while it was opened (a new copy put in place)
    // is opened again.
    constexpr int kOpenTries = 3;
    for (int attempt = 1;; ++attempt) {
        FileId id;
        Status found = StatHiveFile(path_, id);
        if (found == Status::NotFound) {
            Disconnect();
            return Status::Ok;
        }
        if (found != Status::Ok)
            return found;
        Disconnect();
        sqlite3* db = nullptr;
        int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
        int rc = sqlite3_open_v2(path_.c_str(), &db, flags, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_close(db);
            return rc == SQLITE_CANTOPEN ? Status::StoreUnavailable : Result(rc);
        }
        Status checked = CheckHiveHeader(db, path_);
        FileId opened;
        if (StatHiveFile(path_, opened) != Status::Ok || !(opened == id)) {
            sqlite3_close(db);
            if (attempt < kOpenTries)
                continue;
            return Status::StoreUnavailable;
        }
        // SQLite quietly falls back to reading only when the file is not writable.
        if (checked == Status::Ok && writable && sqlite3_db_readonly(db, "main") == 1)
            checked = Status::AccessDenied;
        if (checked != Status::Ok) {
            sqlite3_close(db);
            return checked;
        }
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        // A batch of many keys stays in memory until its commit: spilling it to the file midway
        // would lock readers out from then on and flush the journal once more.
        if (writable)
            sqlite3_exec(db, "PRAGMA cache_spill = OFF", nullptr, nullptr, nullptr);
        db_ = db;
        writable_ = writable;
        file_ = id;
        return Status::Ok;
    }
}

bool SqliteStore::StillCurrent() const {
    if (!db_)
        return true;
    struct stat st {};
    return stat(path_.c_str(), &st) == 0 && FileId{st.st_dev, st.st_ino} == file_;
}

Status SqliteStore::Prepare(Sql which, sqlite3_stmt*& out) {
    if (!stmts_[which]) {
        int rc = sqlite3_prepare_v3(db_, kSql[which], -1, SQLITE_PREPARE_PERSISTENT, &stmts_[which],
                                    nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmts_[which]);
            stmts_[which] = nullptr;
            return Result(rc) == Status::Ok ? Status::IoError : Result(rc);
        }
    }
    out = stmts_[which];
    return Status::Ok;
}

Status SqliteStore::Exec(Sql which) {
    sqlite3_stmt* s = nullptr;
    Status st = Prepare(which, s);
    if (st != Status::Ok)
        return st;
    Query q(s);
    return Result(q.Step());
}

Status SqliteStore::Transaction(const std::function<Status()>& body) {
    Status st = Exec(kBegin);
    if (st != Status::Ok)
        return st;
    st = body();
    if (st == Status::Ok)
        st = Exec(kCommit);
    if (st != Status::Ok && !sqlite3_get_autocommit(db_))
        Exec(kRollback);
    // The write stands whatever becomes of its copy.
    if (st == Status::Ok && !role_.copyPath.empty() && !detail::DeferringCopy())
        PublishCopy(false);
    return st;
}

Status SqliteStore::ReadTransaction(const std::function<Status()>& body) {
    Status st = Exec(kBeginRead);
    if (st == Status::Ok)
        st = Exec(kTouch);
    if (st == Status::Ok)
        st = body();
    if (!sqlite3_get_autocommit(db_))
        Exec(kRollback);
    return st;
}

Status SqliteStore::PublishCopy(bool onlyWhenChanged) {
    if (role_.copyPath.empty())
        return Status::Ok;
    if (db_ && !StillCurrent())
        Disconnect();
    Status st = Connect(true);
    if (st != Status::Ok)
        return st;
    if (!db_) {
        // No hive: no copy either, so that no reader sees what a removed hive held.
        if (unlink(role_.copyPath.c_str()) != 0 && errno != ENOENT)
            return Status::IoError;
        return Status::Ok;
    }
    // The read transaction keeps the hive as it is until the copy is in place, so copies made
    // at the same time (by two threads, or by the manager and the service) are put in place in
    // the order of the hive's states: the last one in place is of the newest state.
    std::string why;
    bool copying = false;
    st = ReadTransaction([&] {
        unsigned char counter[4] = {};
        // The change counter in the header: every write transaction of any program changes it.
        if (!ReadHiveBytes(db_, counter, 4, 24))
            return Status::IoError;
        const uint32_t changes = (uint32_t{counter[0]} << 24) | (uint32_t{counter[1]} << 16) |
                                 (uint32_t{counter[2]} << 8) | counter[3];
        if (onlyWhenChanged && detail::CopyCurrent(role_.copyPath, file_, changes))
            return Status::Ok;
        copying = true;
        detail::EmptyReplacedCopies(role_.copyPath);
        FileId made;
        int kept = -1;
        Status copied =
            CopyHiveFile(db_, role_.copyPath, kMachineCopyMode, false, made, why, &kept);
        if (copied == Status::Ok && detail::AfterCopyPlaced)
            detail::AfterCopyPlaced();
        if (copied == Status::Ok)
            detail::CopyWritten(role_.copyPath, file_, changes, made, kept);
        return copied;
    });
    // Told outside the transaction: whoever is told may wait for a thread that waits for it.
    if (copying && st != Status::Ok)
        detail::CopyFailed(role_.copyPath, why);
    return st;
}

Status SqliteStore::Secure(mode_t mode) {
    // No hive, or a file that is not one, is left as it is (the loads report what is wrong).
    struct stat st {};
    if (lstat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 0077) == 0)
        return Status::Ok;
    if (db_ && !StillCurrent())
        Disconnect();
    if (Connect(true) != Status::Ok)
        return Status::Ok;
    Status result = Status::Ok;
    const bool replace = db_ != nullptr;
    if (replace)
        result = ReadTransaction([&] {
            FileId made;
            std::string why;
            return CopyHiveFile(db_, path_, mode, true, made, why);
        });
    // Connections of this thread go to the new file from now on; those of other threads and
    // programs find it replaced at their next use.
    Disconnect();
    // An empty file holds nothing to copy; one that could not be copied is at least closed to
    // new readers.
    if (!replace || result != Status::Ok)
        chmod(path_.c_str(), mode);
    return result;
}

Status SqliteStore::ReadKey(const std::string& folded, KeySnapshot& out) {
    sqlite3_stmt* s = nullptr;
    Status st = Prepare(kSelectKey, s);
    if (st != Status::Ok)
        return st;
    Query q(s);
    q.Text(1, folded);
    out.values.clear();
    bool found = false;
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) {
        found = true;
        out.id = sqlite3_column_int64(s, 0);
        if (sqlite3_column_type(s, 1) == SQLITE_NULL)
            continue;
        ReadValue(s, out.values.emplace_back());
    }
    if (rc != SQLITE_DONE)
        return Result(rc);
    return found ? Status::Ok : Status::NotFound;
}

// Inserts the keys of path that are missing, top down; inside a transaction.
Status SqliteStore::InsertPath(const std::string& path) {
    sqlite3_stmt* s = nullptr;
    Status st = Prepare(kInsertKey, s);
    if (st != Status::Ok)
        return st;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos)
            end = path.size();
        Query q(s);
        if (start == 0)
            q.Null(1);
        else
            q.Text(1, FoldName(path.substr(0, start - 1)));
        std::string name = path.substr(start, end - start);
        q.Text(2, name).Text(3, FoldName(name)).Text(4, FoldName(path.substr(0, end)));
        Status r = Result(q.Step());
        if (r != Status::Ok)
            return r;
        start = end + 1;
    }
    return Status::Ok;
}

Status SqliteStore::OpenKey(const std::string& path, bool create, bool writable, KeySnapshot& out) {
    if (create && !writable)
        return Status::AccessDenied;
    Status st = Connect(writable);
    if (st != Status::Ok)
        return st;
    if (!db_) {
        if (!create)
            return Status::NotFound;
        st = CreateHiveFile(path_, modes_, HiveSchemaSql());
        if (st == Status::Ok)
            st = Connect(true);
        if (st != Status::Ok)
            return st;
        if (!db_)
            return Status::StoreUnavailable;
    }
    std::string folded = FoldName(path);
    st = ReadKey(folded, out);
    if (st == Status::NotFound && create) {
        st = Transaction([&] { return InsertPath(path); });
        if (st == Status::Ok)
            st = ReadKey(folded, out);
    }
    if (st == Status::Ok)
        out.path = path;
    return st;
}

Status SqliteStore::KeyExists(const std::string& path, bool& exists) {
    exists = false;
    Status st = Connect(false);
    if (st != Status::Ok || !db_)
        return st;
    sqlite3_stmt* s = nullptr;
    st = Prepare(kKeyExists, s);
    if (st != Status::Ok)
        return st;
    Query q(s);
    q.Text(1, FoldName(path));
    int rc = q.Step();
    exists = rc == SQLITE_ROW;
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? Status::Ok : Result(rc);
}

Status SqliteStore::ListSubkeys(const KeySnapshot& key, std::vector<std::string>& names) {
    names.clear();
    Status st = Connect(false);
    if (st != Status::Ok || !db_)
        return st;
    sqlite3_stmt* s = nullptr;
    st = Prepare(kListSubkeys, s);
    if (st != Status::Ok)
        return st;
    Query q(s);
    q.Int(1, key.id);
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW)
        names.push_back(ColumnText(s, 0));
    if (rc != SQLITE_DONE) {
        names.clear();
        return Result(rc);
    }
    return Status::Ok;
}

// One commit's changes, inside the transaction; its key's id is known and the key exists.
Status SqliteStore::ApplyChanges(const QueuedCommit& commit) {
    sqlite3_stmt *update = nullptr, *put = nullptr, *del = nullptr;
    Status st;
    if ((st = Prepare(kUpdateValue, update)) != Status::Ok ||
        (st = Prepare(kPutValue, put)) != Status::Ok ||
        (st = Prepare(kDeleteValue, del)) != Status::Ok)
        return st;
    std::string folded;
    for (const Change& c : commit.changes) {
        folded = FoldName(c.value.name);
        Status r;
        if (c.kind == Change::Kind::Delete) {
            Query q(del);
            r = Result(q.Int(1, commit.key.id).TextRef(2, folded).Step());
        } else {
            // Mostly a commit changes values the key has; a new one is inserted.
            const auto type = static_cast<int64_t>(c.value.type);
            {
                Query q(update);
                r = Result(q.Int(1, commit.key.id)
                               .TextRef(2, folded)
                               .Int(3, type)
                               .Int(4, c.value.dword)
                               .BlobRef(5, c.value.data)
                               .Step());
            }
            if (r == Status::Ok && sqlite3_changes(db_) == 0) {
                Query q(put);
                r = Result(q.Int(1, commit.key.id)
                               .TextRef(2, c.value.name)
                               .TextRef(3, folded)
                               .Int(4, type)
                               .Int(5, c.value.dword)
                               .BlobRef(6, c.value.data)
                               .Step());
            }
        }
        if (r != Status::Ok)
            return r;
    }
    return Status::Ok;
}

void SqliteStore::CommitAll(std::vector<QueuedCommit>& commits) {
    auto failAll = [&](Status st) {
        for (QueuedCommit& c : commits)
            c.result = st;
    };
    if (commits.empty())
        return;
    // The ids were read from the file that was connected then.
    if (!StillCurrent())
        return failAll(Status::StoreUnavailable);
    const bool creates = std::any_of(commits.begin(), commits.end(),
                                     [](const QueuedCommit& c) { return c.key.id == 0; });
    Status st = Connect(true);
    if (st == Status::Ok && !db_) {
        st = creates ? CreateHiveFile(path_, modes_, HiveSchemaSql()) : Status::NotFound;
        if (st == Status::Ok)
            st = Connect(true);
        if (st == Status::Ok && !db_)
            st = Status::StoreUnavailable;
    }
    sqlite3_stmt *exists = nullptr, *keyId = nullptr;
    if (st == Status::Ok && (st = Prepare(kKeyIdExists, exists)) == Status::Ok)
        st = Prepare(kKeyId, keyId);
    if (st != Status::Ok)
        return failAll(st);
    st = Transaction([&] {
        for (QueuedCommit& c : commits) {
            c.result = Status::Ok;
            if (c.key.id == 0) {
                Status r = InsertPath(c.key.path);
                if (r != Status::Ok)
                    return r;
                Query q(keyId);
                int rc = q.Text(1, FoldName(c.key.path)).Step();
                if (rc != SQLITE_ROW)
                    return rc == SQLITE_DONE ? Status::IoError : Result(rc);
                c.key.id = sqlite3_column_int64(keyId, 0);
            } else {
                Query q(exists);
                int rc = q.Int(1, c.key.id).Step();
                if (rc == SQLITE_DONE) {
                    c.result = Status::NotFound;
                    continue;
                }
                if (rc != SQLITE_ROW)
                    return Result(rc);
            }
            Status r = ApplyChanges(c);
            if (r != Status::Ok)
                return r;
        }
        return Status::Ok;
    });
    if (st != Status::Ok)
        failAll(st);
}

Status SqliteStore::ReadSubtree(const std::string& path, std::vector<SubtreeKey>& keys) {
    Status st = Connect(false);
    if (st != Status::Ok || !db_) {
        keys.clear();
        return st;
    }
    sqlite3_stmt *keyQuery = nullptr, *nameQuery = nullptr, *valueQuery = nullptr;
    if ((st = Prepare(kSubtree, keyQuery)) == Status::Ok &&
        (st = Prepare(kAllKeyNames, nameQuery)) == Status::Ok)
        st = Prepare(kAllValues, valueQuery);
    if (st != Status::Ok) {
        keys.clear();
        return st;
    }
    // The keys and the values are two reads of one view of the hive.
    const bool ownTransaction = sqlite3_get_autocommit(db_) != 0;
    if (ownTransaction) {
        st = Exec(kBeginRead);
        if (st != Status::Ok) {
            keys.clear();
            return st;
        }
    }
    const std::string folded = FoldName(path);
    int rc;
    size_t used = 0;
    {
        Query q(keyQuery);
        q.Text(1, folded).Text(2, folded + "]");
        while ((rc = q.Step()) == SQLITE_ROW) {
            const auto* keyPath = static_cast<const char*>(sqlite3_column_blob(keyQuery, 1));
            const auto size = static_cast<size_t>(sqlite3_column_bytes(keyQuery, 1));
            if (size > folded.size() && keyPath[folded.size()] != '\\')
                continue;  // a sibling whose name begins with the subtree's
            SubtreeKey& key = NextSubtreeKey(keys, used);
            key.id = sqlite3_column_int64(keyQuery, 0);
            if (size > 0)
                key.foldedPath.assign(keyPath, size);
        }
    }
    keys.resize(used);
    if (rc == SQLITE_DONE && !keys.empty()) {
        KeyIndex index(keys);
        {
            Query q(nameQuery);
            while ((rc = q.Step()) == SQLITE_ROW) {
                if (SubtreeKey* key = index.Find(sqlite3_column_int64(nameQuery, 0))) {
                    key->parentId = sqlite3_column_int64(nameQuery, 1);
                    key->name.clear();
                    ColumnInto(nameQuery, 2, key->name);
                }
            }
        }
        if (rc == SQLITE_DONE) {
            Query q(valueQuery);
            SubtreeKey* last = nullptr;
            int64_t lastId = 0;
            while ((rc = q.Step()) == SQLITE_ROW) {
                // A key's values were mostly written together, so a row's key is often the last's.
                const int64_t keyId = sqlite3_column_int64(valueQuery, 0);
                if (keyId != lastId || !last) {
                    last = index.Find(keyId);
                    lastId = keyId;
                }
                if (!last)
                    continue;
                if (last->values.empty())
                    last->values.reserve(kValuesReserved);
                ReadValue(valueQuery, last->values.emplace_back());
            }
        }
    }
    if (ownTransaction && Exec(kCommit) != Status::Ok)
        Exec(kRollback);
    if (rc != SQLITE_DONE) {
        keys.clear();
        return Result(rc);
    }
    return Status::Ok;
}

Status SqliteStore::DeleteKey(const std::string& path) {
    Status st = Connect(true);
    if (st != Status::Ok)
        return st;
    if (!db_)
        return Status::NotFound;
    sqlite3_stmt *exists = nullptr, *values = nullptr, *keys = nullptr;
    if ((st = Prepare(kKeyExists, exists)) != Status::Ok ||
        (st = Prepare(kDeleteTreeValues, values)) != Status::Ok ||
        (st = Prepare(kDeleteTreeKeys, keys)) != Status::Ok)
        return st;
    std::string folded = FoldName(path);
    return Transaction([&] {
        {
            Query q(exists);
            int rc = q.Text(1, folded).Step();
            if (rc == SQLITE_DONE)
                return Status::NotFound;
            if (rc != SQLITE_ROW)
                return Result(rc);
        }
        for (sqlite3_stmt* s : {values, keys}) {
            Query q(s);
            Status r =
                Result(q.Text(1, folded).Text(2, folded + "\\").Text(3, folded + "]").Step());
            if (r != Status::Ok)
                return r;
        }
        return Status::Ok;
    });
}

}  // namespace zub::registry
