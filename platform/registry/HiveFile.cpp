#include "platform/registry/HiveFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Folders.h"

namespace zub::registry {

namespace {

constexpr size_t kHeaderSize = 100;

uint32_t BigEndian(const unsigned char* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// A journal left by a writer that died in a commit: SQLite rolls it back on the next write
// connection, and until then the main file may legitimately be shorter than its header says.
bool HasHotJournal(const std::string& path) {
    struct stat st {};
    return stat((path + "-journal").c_str(), &st) == 0 && st.st_size > 0;
}

// How long a process that finds an empty hive waits for another one that makes it.
constexpr int kBusyTimeoutMs = 10000;

bool WriteSchema(const std::string& file, const char* schemaSql) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const std::string script = std::string("BEGIN;") + schemaSql + "COMMIT;";
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr);
    int closed = sqlite3_close(db);
    return rc == SQLITE_OK && closed == SQLITE_OK;
}

// One integer that a statement gives; false when it fails.
bool QueryInt(sqlite3* db, const char* sql, int64_t& out) {
    sqlite3_stmt* s = nullptr;
    bool ok =
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW;
    if (ok)
        out = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return ok;
}

// Makes the schema in the empty database db unless another process made it first. The
// immediate transaction takes the write lock: whoever gets it second sees the first one's schema.
Status SchemaInPlace(sqlite3* db, const char* schemaSql) {
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return Status::StoreUnavailable;
    int64_t applicationId = 0, objects = 0;
    Status result = Status::Ok;
    if (!QueryInt(db, "PRAGMA application_id", applicationId) ||
        !QueryInt(db, "SELECT count(*) FROM sqlite_master", objects)) {
        result = Status::IoError;
    } else if (applicationId == kHiveApplicationId) {
        result = Status::Ok;  // made by another process meanwhile
    } else if (applicationId != 0 || objects != 0) {
        result = Status::StoreUnavailable;  // another program's database by now: left alone
    } else if (sqlite3_exec(db, schemaSql, nullptr, nullptr, nullptr) != SQLITE_OK ||
               sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        result = Status::IoError;
    }
    if (!sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return result;
}

// The file that already is at path: Ok when it has content (whether it is a hive is for the
// check to say), NotFound when there is none. A zero-length file of the caller's user (left by
// the sqlite3 program, or a tool that crashed) is made a hive in place with the hive's mode; one
// of another user is not taken over, and no other file is touched.
Status UseExistingFile(const std::string& path, HiveModes modes, const char* schemaSql) {
    // A path descriptor: closing an ordinary one would drop the locks that other connections of
    // this process hold on the file.
    Fd fd(open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return errno == ENOENT ? Status::NotFound : Status::StoreUnavailable;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Status::StoreUnavailable;
    if (st.st_size > 0)
        return Status::Ok;
    if (st.st_uid != geteuid())
        return Status::StoreUnavailable;
    // The mode of the very file looked at, not of whatever the path names by now.
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    if (chmod(self.c_str(), modes.file) != 0)
        return Status::IoError;
    sqlite3* db = nullptr;
    Status result = Status::StoreUnavailable;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) ==
        SQLITE_OK) {
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        result = SchemaInPlace(db, schemaSql);
    }
    if (sqlite3_close(db) != SQLITE_OK && result == Status::Ok)
        result = Status::IoError;
    return result;
}

// The connection's main file: the hive's bytes are read through it, never through a descriptor
// of this library's own.
sqlite3_file* MainFile(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
        return nullptr;
    return file;
}

// Checks the header of the hive file. The header is read before the size: a writer only grows
// the file while its journal exists, so a header and a size read in this order agree unless the
// hive is truncated.
Status CheckHeader(sqlite3_file* file, const std::string& path) {
    unsigned char h[kHeaderSize];
    sqlite3_int64 size = 0;
    if (file->pMethods->xRead(file, h, kHeaderSize, 0) != SQLITE_OK ||
        file->pMethods->xFileSize(file, &size) != SQLITE_OK)
        return Status::StoreUnavailable;
    if (std::memcmp(h, "SQLite format 3", 16) != 0)
        return Status::StoreUnavailable;
    uint32_t pageSize = BigEndian(h + 16, 2);
    if (pageSize == 1)
        pageSize = 65536;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
        return Status::StoreUnavailable;
    if (BigEndian(h + 68, 4) != kHiveApplicationId)
        return Status::StoreUnavailable;
    // The page count in the header is only valid when its "version valid for" matches the
    // change counter (older writers did not keep it).
    uint32_t pages = BigEndian(h + 28, 4);
    bool countValid = BigEndian(h + 92, 4) == BigEndian(h + 24, 4);
    if (countValid && static_cast<uint64_t>(pages) * pageSize > static_cast<uint64_t>(size) &&
        !HasHotJournal(path))
        return Status::StoreUnavailable;
    return Status::Ok;
}

// Whether the hive uses the rollback journal (its header's read and write versions are 1): then,
// while a read transaction holds its shared lock, no writer changes the file, and the file's
// bytes are the hive's state. Another program may have switched a hive to WAL.
bool RollbackJournal(sqlite3_file* file) {
    unsigned char versions[2] = {};
    return file->pMethods->xRead(file, versions, 2, 18) == SQLITE_OK && versions[0] == 1 &&
           versions[1] == 1;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies the hive's bytes into out through the connection's own file.
bool CopyBytes(sqlite3_file* file, int out, std::string& why) {
    constexpr sqlite3_int64 kChunk = 1 << 20;
    sqlite3_int64 size = 0;
    int rc = file->pMethods->xFileSize(file, &size);
    if (rc != SQLITE_OK) {
        why = sqlite3_errstr(rc);
        return false;
    }
    std::unique_ptr<char[]> buf(new char[static_cast<size_t>(std::min(size, kChunk))]);
    for (sqlite3_int64 at = 0; at < size;) {
        const int n = static_cast<int>(std::min(size - at, kChunk));
        if ((rc = file->pMethods->xRead(file, buf.get(), n, at)) != SQLITE_OK) {
            why = sqlite3_errstr(rc);
            return false;
        }
        if (!WriteAll(out, buf.get(), static_cast<size_t>(n))) {
            why = std::string("write: ") + std::strerror(errno);
            return false;
        }
        at += n;
    }
    return true;
}

// The copy of a hive that is not in rollback-journal mode, through SQLite's backup, page by page.
bool BackUp(sqlite3* db, const std::string& tmp, std::string& why) {
    sqlite3* copy = nullptr;
    int rc =
        sqlite3_open_v2(tmp.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    // The copy is a new file that nobody reads before the rename: no journal, no syncs of its own.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(copy, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", nullptr,
                          nullptr, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(copy, "main", db, "main");
        if (!backup) {
            rc = sqlite3_errcode(copy);
        } else {
            rc = sqlite3_backup_step(backup, -1);
            const int finished = sqlite3_backup_finish(backup);
            rc = rc == SQLITE_DONE ? finished : rc;
        }
    }
    if (rc != SQLITE_OK)
        why = sqlite3_errstr(rc);
    if (sqlite3_close(copy) != SQLITE_OK && rc == SQLITE_OK) {
        rc = SQLITE_IOERR;
        why = "the copy could not be closed";
    }
    return rc == SQLITE_OK;
}

// A name that mkostemp gives for base: base ".new-" and six letters or digits, maybe with the
// "-journal" of an SQLite transaction in it.
bool HalfWrittenName(const std::string& name, const std::string& base) {
    const std::string prefix = base + ".new-";
    if (name.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::string rest = name.substr(prefix.size());
    const std::string journal = "-journal";
    if (rest.size() == 6 + journal.size() && rest.compare(6, journal.size(), journal) == 0)
        rest.resize(6);
    return rest.size() == 6 && std::all_of(rest.begin(), rest.end(),
                                           [](unsigned char c) { return std::isalnum(c) != 0; });
}

}  // namespace

Status StatHiveFile(const std::string& path, FileId& id) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? Status::NotFound : Status::StoreUnavailable;
    if (!S_ISREG(st.st_mode))
        return Status::StoreUnavailable;
    if (st.st_size == 0)
        return Status::NotFound;
    id = FileId{st.st_dev, st.st_ino};
    return Status::Ok;
}

Status CheckHiveHeader(sqlite3* db, const std::string& path) {
    sqlite3_file* file = MainFile(db);
    if (!file)
        return Status::StoreUnavailable;
    Status checked = CheckHeader(file, path);
    // A hot journal rolled back between the two reads shrinks the file once; look again.
    if (checked != Status::Ok)
        checked = CheckHeader(file, path);
    return checked;
}

bool ReadHiveBytes(sqlite3* db, void* out, int size, int64_t offset) {
    sqlite3_file* file = MainFile(db);
    return file && file->pMethods->xRead(file, out, size, offset) == SQLITE_OK;
}

Status CreateHiveFile(const std::string& path, HiveModes modes, const char* schemaSql) {
    const std::string dir = FolderOf(path);
    if (!files::MakeFolders(dir, modes.folder))
        return Status::StoreUnavailable;
    if (Status existing = UseExistingFile(path, modes, schemaSql); existing != Status::NotFound)
        return existing;

    std::string tmp = path + ".new-XXXXXX";
    int raw = mkostemp(tmp.data(), O_CLOEXEC);
    if (raw < 0)
        return errno == EACCES ? Status::AccessDenied : Status::StoreUnavailable;
    {
        Fd fd(raw);
        if (fchmod(fd.get(), modes.file) != 0) {
            unlink(tmp.c_str());
            return Status::IoError;
        }
    }
    Status result = Status::Ok;
    bool raced = false;
    if (!WriteSchema(tmp, schemaSql)) {
        result = Status::IoError;
    } else if (link(tmp.c_str(), path.c_str()) != 0) {
        raced = errno == EEXIST;
        // Some file systems have no hard links; a rename that never replaces does the same.
        if (!raced &&
            renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
            raced = errno == EEXIST;
            if (!raced)
                result = Status::IoError;
        }
    }
    unlink(tmp.c_str());
    unlink((tmp + "-journal").c_str());
    // Another process put a file there first: a hive, or an empty file still to be made one.
    if (raced) {
        result = UseExistingFile(path, modes, schemaSql);
        if (result == Status::NotFound)
            result = Status::StoreUnavailable;
    }
    if (result == Status::Ok) {
        Fd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dirFd.get() >= 0)
            fsync(dirFd.get());
    }
    return result;
}

namespace {

// Puts the complete file tmp in place at target, replacing what is there: a link at target
// itself, never what it points to. A copy that need not be durable swaps names with the file it
// replaces, which is then removed: ext4 starts writing out at once a file renamed over another,
// so each copy would be written to disk, and its blocks freed again when it is emptied a minute
// later; swapped, a copy replaced before it is written out never reaches the disk.
bool PutInPlace(const std::string& tmp, const std::string& target, bool durable) {
    if (!durable &&
        renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        if (unlink(tmp.c_str()) == 0 || errno == ENOENT)
            return true;
        // Not a file that a rename replaces (a folder): it goes back, and the rename fails as it
        // would have.
        if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
            return false;
    }
    // Without a file to swap with, or where names cannot be swapped.
    return rename(tmp.c_str(), target.c_str()) == 0;
}

}  // namespace

Status CopyHiveFile(sqlite3* db, const std::string& target, mode_t mode, bool durable, FileId& made,
                    std::string& why, int* kept) {
    sqlite3_file* hive = MainFile(db);
    if (!hive) {
        why = "the hive's file cannot be read";
        return Status::IoError;
    }
    // mkostemp makes the file exclusively, readable by this user only until it is complete.
    std::string tmp = target + ".new-XXXXXX";
    int raw = mkostemp(tmp.data(), O_CLOEXEC);
    if (raw < 0) {
        why = std::strerror(errno);
        return errno == EACCES ? Status::AccessDenied : Status::IoError;
    }
    Fd fd(raw);
    bool ok = RollbackJournal(hive) ? CopyBytes(hive, fd.get(), why) : BackUp(db, tmp, why);
    auto fail = [&](const char* step) {
        why = std::string(step) + ": " + std::strerror(errno);
        ok = false;
    };
    struct stat st {};
    if (ok) {
        if (fchmod(fd.get(), mode) != 0)
            fail("mode");
        else if (durable && fsync(fd.get()) != 0)
            fail("sync");
        else if (fstat(fd.get(), &st) != 0)
            fail("stat");
    }
    // A file that replaces the hive is one that this process's connections will lock: no
    // descriptor of ours may be left on it to be closed later.
    if (!kept || !ok)
        close(fd.release());
    if (ok && !PutInPlace(tmp, target, durable))
        fail("rename");
    if (!ok) {
        unlink(tmp.c_str());
        return Status::IoError;
    }
    made = FileId{st.st_dev, st.st_ino};
    if (durable) {
        Fd dirFd(open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dirFd.get() >= 0)
            fsync(dirFd.get());
    }
    if (kept)
        *kept = fd.release();
    return Status::Ok;
}

void RemoveHalfWrittenFiles(const std::string& base) {
    const size_t slash = base.find_last_of('/');
    const std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
    DIR* dir = opendir(FolderOf(base).c_str());
    if (!dir)
        return;
    std::vector<std::string> leftovers;
    while (const dirent* entry = readdir(dir)) {
        if (HalfWrittenName(entry->d_name, name))
            leftovers.emplace_back(entry->d_name);
    }
    const uid_t self = geteuid();
    for (const std::string& leftover : leftovers) {
        struct stat st {};
        if (fstatat(dirfd(dir), leftover.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == self)
            unlinkat(dirfd(dir), leftover.c_str(), 0);
    }
    closedir(dir);
}

}  // namespace zub::registry
