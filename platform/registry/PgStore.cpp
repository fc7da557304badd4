/*
 * Keeps a registry tree in two PostgreSQL tables, keys and key_values, where each key is found by
 * its FoldName-folded full path and each value by its key's id and folded name. Every operation
 * builds a list of Statements and hands it to Run, which goes through Connect and runs the list as
 * one round trip and one transaction. Run then maps a failure to a Status. Connect reuses the
 * store's live connection, and otherwise opens a new one and makes sure the schema exists.
 * CommitAll merges many queued commits into one batch: it creates missing keys level by level,
 * locks the target keys, deletes values, then writes values, and retries the batch on deadlock or
 * serialization failure.
 */
#include "platform/registry/PgStore.h"

#include <endian.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace zub::registry {

namespace {

using pg::Params;
using pg::Result;
using pg::Statement;

// Serializes schema creation between computers that connect to a fresh database at once.
constexpr int64_t kSchemaLock = 0x7a75620001;

// One boolean row. EnsureSchema counts the schema as present only when that row's single binary
// byte is non-zero, so both tables must exist.
const char* const kSchemaPresent =
    "SELECT to_regclass('keys') IS NOT NULL AND to_regclass('key_values') IS NOT NULL";

// The UNIQUE folded_path is what the ON CONFLICT clauses of kCreateKey and kCreateKeys rely on.
// The cascade lets kDeleteKey remove values without naming them.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS keys ("
    " id bigserial PRIMARY KEY,"
    " parent_id bigint,"
    " name bytea NOT NULL,"
    " folded_name bytea NOT NULL,"
    " folded_path bytea NOT NULL UNIQUE)",
    "CREATE INDEX IF NOT EXISTS keys_by_parent ON keys (parent_id, folded_name, name)",
    "CREATE TABLE IF NOT EXISTS key_values ("
    " id bigserial PRIMARY KEY,"
    " key_id bigint NOT NULL REFERENCES keys (id) ON DELETE CASCADE,"
    " name bytea NOT NULL,"
    " folded_name bytea NOT NULL,"
    " type integer NOT NULL,"
    " dword bigint NOT NULL,"
    " data bytea NOT NULL,"
    " UNIQUE (key_id, folded_name))",
};

// The LEFT JOIN returns one row with null value columns for a key without values. So zero rows
// means no key, and a null name in column 1 means no value.
const char* const kSelectKey =
    "SELECT k.id, v.name, v.type, v.dword, v.data FROM keys k"
    " LEFT JOIN key_values v ON v.key_id = k.id WHERE k.folded_path = $1 ORDER BY v.id";

// Each level its own statement, so that a parent made by the one before is seen.
// A key that exists costs one index probe: no insert is tried and no id drawn.
const char* const kCreateKey =
    "INSERT INTO keys (parent_id, name, folded_name, folded_path)"
    " SELECT (SELECT id FROM keys WHERE folded_path = $1), $2, $3, $4"
    " WHERE NOT EXISTS (SELECT 1 FROM keys WHERE folded_path = $4)"
    " ON CONFLICT (folded_path) DO NOTHING";

// The keys of one level of the paths to create, all at once: (parent's folded path, name,
// folded name, folded path). A key that exists costs one index probe: no insert is tried and no
// id drawn.
const char* const kCreateKeys =
    "INSERT INTO keys (parent_id, name, folded_name, folded_path)"
    " SELECT (SELECT id FROM keys WHERE folded_path = u.parent), u.name, u.folded_name, u.path"
    " FROM unnest($1::bytea[], $2::bytea[], $3::bytea[], $4::bytea[])"
    " AS u(parent, name, folded_name, path)"
    " WHERE NOT EXISTS (SELECT 1 FROM keys WHERE folded_path = u.path)"
    " ON CONFLICT (folded_path) DO NOTHING";

// Locks the keys of the commits against deletion until the transaction ends, and names them:
// those known by id that are still there, and those known by path.
const char* const kHoldKeys =
    "SELECT id, folded_path FROM keys WHERE id = ANY($1::bigint[]) OR folded_path = "
    "ANY($2::bytea[])"
    " FOR KEY SHARE";

// The changes' keys by id, or by folded path where the id is 0.
const char* const kChangeKey =
    "COALESCE(NULLIF(u.id, 0), (SELECT id FROM keys WHERE folded_path = u.path))";

// A value or key that is not there matches nothing and deletes nothing, without any error.
const std::string kDeleteValues =
    std::string("DELETE FROM key_values v USING (SELECT ") + kChangeKey +
    " AS key_id, u.folded_name FROM unnest($1::bigint[], $2::bytea[], $3::bytea[])"
    " AS u(id, path, folded_name)) d WHERE v.key_id = d.key_id AND v.folded_name = d.folded_name";

// Only into keys that are there: a key deleted meanwhile gets nothing, and fails its commit.
const std::string kPutValues =
    std::string(
        "INSERT INTO key_values (key_id, name, folded_name, type, dword, data)"
        " SELECT k.id, d.name, d.folded_name, d.type, d.dword, d.data FROM (SELECT ") +
    kChangeKey +
    " AS key_id, u.name, u.folded_name, u.type, u.dword, u.data FROM unnest($1::bigint[],"
    " $2::bytea[], $3::bytea[], $4::bytea[], $5::integer[], $6::bigint[], $7::bytea[])"
    " AS u(id, path, name, folded_name, type, dword, data)) d JOIN keys k ON k.id = d.key_id"
    " ON CONFLICT (key_id, folded_name)"
    " DO UPDATE SET type = EXCLUDED.type, dword = EXCLUDED.dword, data = EXCLUDED.data";

// Uses the same range as kDeleteKey. Sorting by folded_path, which is unique per key, keeps all
// rows of one key together, and ReadSubtree's grouping depends on that.
const char* const kSubtree =
    "SELECT k.id, k.parent_id, k.folded_path, k.name, v.name, v.type, v.dword, v.data"
    " FROM keys k LEFT JOIN key_values v ON v.key_id = k.id"
    " WHERE k.folded_path = $1 OR (k.folded_path >= $1 || '\\x5c'::bytea"
    " AND k.folded_path < $1 || '\\x5d'::bytea) ORDER BY k.folded_path, v.id";

// A key's subtree: the key itself and every path in [P "\", P "]"), "]" being the byte after
// "\". Its values go by the foreign key.
const char* const kDeleteKey =
    "DELETE FROM keys WHERE folded_path = $1 OR (folded_path >= $1 || '\\x5c'::bytea"
    " AND folded_path < $1 || '\\x5d'::bytea)";

// Counts the first attempt too, so a batch is retried at most twice.
constexpr int kCommitAttempts = 3;

// The statements that create the key at path and its missing parents, top down. The registry
// has checked the path: names separated by "\", none of them empty.
void CreatePath(const std::string& path, std::vector<Statement>& statements) {
    // For "A\B\c" this makes three statements: "A" with an empty parent (its parent_id subquery
    // finds nothing, so it is null), then "A\B" under "A", then "A\B\c" under "A\B".
    for (size_t start = 0;;) {
        // On the last name find returns npos, and min turns that into the path's size.
        const size_t end = std::min(path.find('\\', start), path.size());
        const std::string name = path.substr(start, end - start);
        // start - 1 is the separator before this name, so the parent is everything before it.
        const std::string parent = start == 0 ? std::string() : path.substr(0, start - 1);
        statements.push_back({kCreateKey, Params()
                                              .Bytes(FoldName(parent))
                                              .Bytes(name)
                                              .Bytes(FoldName(name))
                                              .Bytes(FoldName(path.substr(0, end)))});
        if (end == path.size())
            return;
        start = end + 1;
    }
}

// The length is passed explicitly because binary bytea may contain zero bytes.
std::string BytesAt(const PGresult* r, int row, int col) {
    return std::string(PQgetvalue(r, row, col), static_cast<size_t>(PQgetlength(r, row, col)));
}

// Results come in binary form. memcpy avoids an unaligned read of the 8-byte big-endian bigint.
int64_t Int8At(const PGresult* r, int row, int col) {
    uint64_t big = 0;
    std::memcpy(&big, PQgetvalue(r, row, col), sizeof big);
    return static_cast<int64_t>(be64toh(big));
}

int32_t Int4At(const PGresult* r, int row, int col) {
    uint32_t big = 0;
    std::memcpy(&big, PQgetvalue(r, row, col), sizeof big);
    return static_cast<int32_t>(be32toh(big));
}

Value DecodeValue(const PGresult* r, int row) {
    Value v;
    v.name = BytesAt(r, row, 1);
    v.type = static_cast<ValueType>(Int4At(r, row, 2));
    // The dword column is a bigint, and only its low 32 bits are kept.
    v.dword = static_cast<uint32_t>(Int8At(r, row, 3));
    v.data = BytesAt(r, row, 4);
    return v;
}

// A missing schema costs a second round trip. The advisory lock is transaction-scoped, so it is
// held until this batch commits. A computer racing on the same fresh database waits for it, and
// its IF NOT EXISTS statements then find the tables.
Status EnsureSchema(pg::Connection& conn) {
    std::vector<Result> results;
    pg::Failure failure;
    if (!conn.Run({{kSchemaPresent, {}, false}}, results, failure))
        return Status::ConnectFailed;
    const PGresult* r = results[0].get();
    if (PQntuples(r) == 1 && PQgetlength(r, 0, 0) == 1 && *PQgetvalue(r, 0, 0))
        return Status::Ok;
    std::vector<Statement> create{
        {"SELECT pg_advisory_xact_lock($1)", Params().Int8(kSchemaLock), false}};
    for (const char* sql : kSchema)
        create.push_back({sql, {}, false});
    return conn.Run(create, results, failure) ? Status::Ok : Status::ConnectFailed;
}

// These two states mean the whole transaction was rolled back because of concurrency, so running
// the same batch again may succeed.
bool Retryable(const std::string& sqlState) {
    return sqlState == "40P01" || sqlState == "40001";  // deadlock, serialization failure
}

}  // namespace

Status PgStore::Connect() {
    // A connection of this thread that looks alive would wait as long as the one that failed.
    if (pg::FailureRemembered(key_)) {
        conn_.reset();
        return Status::ConnectFailed;
    }
    if (conn_ && conn_->Alive())
        return Status::Ok;
    // Drops a dead connection before opening a new one.
    conn_.reset();
    std::unique_ptr<pg::Connection> conn;
    Status status = pg::Connection::Open(host_, conn);
    if (status != Status::Ok)
        return status;
    status = EnsureSchema(*conn);
    // Open succeeded and remembered nothing, so a schema failure is remembered here. Without this,
    // each call would pay for a connection again.
    if (status != Status::Ok) {
        pg::RememberFailure(host_);
        return status;
    }
    conn_ = std::move(conn);
    return Status::Ok;
}

// sqlState is optional. It is written on every failure after connecting, and it is empty when the
// connection was lost.
Status PgStore::Run(const std::vector<Statement>& statements, std::vector<Result>& results,
                    std::string* sqlState) {
    Status status = Connect();
    if (status != Status::Ok)
        return status;
    pg::Failure failure;
    if (conn_->Run(statements, results, failure))
        return Status::Ok;
    if (sqlState)
        *sqlState = failure.sqlState;
    if (failure.connectionLost) {
        conn_.reset();
        // A server that stopped answering, or a network that went away under the connection,
        // would cost the next call as long a wait.
        pg::RememberFailure(host_);
        return Status::IoError;
    }
    // 42501 is PostgreSQL's insufficient_privilege state, and 23503 is foreign_key_violation.
    if (failure.sqlState == "42501")
        return Status::AccessDenied;
    if (failure.sqlState == "23503")
        return Status::NotFound;  // the key went meanwhile
    return Status::IoError;
}

// Creating needs a writable key. The CreatePath statements and the select go in one round trip, so
// the select sees keys just made, and results.back() is the select's result.
Status PgStore::OpenKey(const std::string& path, bool create, bool writable, KeySnapshot& out) {
    if (create && !writable)
        return Status::InvalidArgument;
    std::vector<Statement> statements;
    if (create)
        CreatePath(path, statements);
    statements.push_back({kSelectKey, Params().Bytes(FoldName(path))});
    std::vector<Result> results;
    Status status = Run(statements, results);
    if (status != Status::Ok)
        return status;
    const PGresult* r = results.back().get();
    if (PQntuples(r) == 0)
        return Status::NotFound;
    KeySnapshot snapshot;
    snapshot.id = Int8At(r, 0, 0);
    snapshot.path = path;
    // Rows with a null value name are the join's filler for a key that has no values.
    for (int row = 0; row < PQntuples(r); ++row) {
        if (!PQgetisnull(r, row, 1))
            snapshot.values.push_back(DecodeValue(r, row));
    }
    out = std::move(snapshot);
    return Status::Ok;
}

// exists is left untouched unless the query succeeds.
Status PgStore::KeyExists(const std::string& path, bool& exists) {
    std::vector<Result> results;
    Status status = Run(
        {{"SELECT 1 FROM keys WHERE folded_path = $1", Params().Bytes(FoldName(path))}}, results);
    if (status == Status::Ok)
        exists = PQntuples(results[0].get()) > 0;
    return status;
}

// Keys are found by the snapshot's id. A key deleted since the snapshot was taken yields Ok with
// an empty list.
Status PgStore::ListSubkeys(const KeySnapshot& key, std::vector<std::string>& names) {
    std::vector<Result> results;
    Status status = Run({{"SELECT name FROM keys WHERE parent_id = $1 ORDER BY folded_name",
                          Params().Int8(key.id)}},
                        results);
    if (status != Status::Ok)
        return status;
    const PGresult* r = results[0].get();
    names.clear();
    for (int row = 0; row < PQntuples(r); ++row)
        names.push_back(BytesAt(r, row, 0));
    return Status::Ok;
}

// Every commit receives a result. Commits whose key has no id get that id filled in once their key
// is found or made.
void PgStore::CommitAll(std::vector<QueuedCommit>& commits) {
    if (commits.empty())
        return;
    // Every level of the paths to create, each path once, parents before their subkeys.
    std::vector<std::vector<std::string>> levels;
    std::set<std::string> seen;
    for (const QueuedCommit& c : commits) {
        if (c.key.id != 0)
            continue;
        // For a top-level path end is npos, and substr(0, npos) is the whole path.
        size_t end = c.key.path.find('\\');
        for (size_t depth = 0;; ++depth) {
            std::string prefix = c.key.path.substr(0, end);
            if (levels.size() <= depth)
                levels.emplace_back();
            // Prefixes are deduplicated by their folded form, and the first spelling seen is the
            // one created. For example, "A\B" and "a\C" share one "A" at depth 0.
            if (seen.insert(FoldName(prefix)).second)
                levels[depth].push_back(std::move(prefix));
            if (end == std::string::npos)
                break;
            end = c.key.path.find('\\', end + 1);
        }
    }
    std::vector<Statement> statements;
    // One statement per level, so a level's parent subquery sees the keys the previous level's
    // statement inserted.
    for (const std::vector<std::string>& level : levels) {
        std::vector<std::string> parents, names, foldedNames, paths;
        for (const std::string& path : level) {
            const size_t cut = path.rfind('\\');
            const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
            parents.push_back(cut == std::string::npos ? std::string()
                                                       : FoldName(path.substr(0, cut)));
            names.push_back(name);
            foldedNames.push_back(FoldName(name));
            paths.push_back(FoldName(path));
        }
        statements.push_back({kCreateKeys, Params()
                                               .BytesArray(parents)
                                               .BytesArray(names)
                                               .BytesArray(foldedNames)
                                               .BytesArray(paths)});
    }

    // The last change of each value of each key, as one statement takes each row once.
    std::vector<int64_t> heldIds;
    std::vector<std::string> heldPaths;
    // Keyed by (id, folded path), with an empty path when the id is known. Commits are read in
    // order, so a later change to the same value replaces an earlier one.
    std::map<std::pair<int64_t, std::string>, std::map<std::string, const Change*>> last;
    for (const QueuedCommit& c : commits) {
        const std::string path = c.key.id == 0 ? FoldName(c.key.path) : std::string();
        if (c.key.id != 0)
            heldIds.push_back(c.key.id);
        else
            heldPaths.push_back(path);
        auto& values = last[{c.key.id, path}];
        for (const Change& change : c.changes)
            values[FoldName(change.value.name)] = &change;
    }
    // Always present. Its result sits at index levels.size(), after one creation statement per
    // level.
    statements.push_back({kHoldKeys, Params().Int8Array(heldIds).BytesArray(heldPaths)});
    std::vector<int64_t> delIds, putIds;
    std::vector<int32_t> putTypes;
    std::vector<int64_t> putDwords;
    std::vector<std::string> delPaths, delNames, putPaths, putNames, putFolded, putData;
    for (const auto& [key, values] : last) {
        for (const auto& [folded, change] : values) {
            if (change->kind == Change::Kind::Delete) {
                delIds.push_back(key.first);
                delPaths.push_back(key.second);
                delNames.push_back(folded);
                continue;
            }
            // A DWord value stores its number and empty data. Any other type stores its data and a
            // dword of 0.
            const bool dword = change->value.type == ValueType::DWord;
            putIds.push_back(key.first);
            putPaths.push_back(key.second);
            putNames.push_back(change->value.name);
            putFolded.push_back(folded);
            putTypes.push_back(static_cast<int32_t>(change->value.type));
            putDwords.push_back(dword ? change->value.dword : 0);
            putData.push_back(dword ? std::string() : change->value.data);
        }
    }
    // Empty delete or put arrays are left out rather than sent.
    if (!delIds.empty())
        statements.push_back(
            {kDeleteValues, Params().Int8Array(delIds).BytesArray(delPaths).BytesArray(delNames)});
    if (!putIds.empty())
        statements.push_back({kPutValues, Params()
                                              .Int8Array(putIds)
                                              .BytesArray(putPaths)
                                              .BytesArray(putNames)
                                              .BytesArray(putFolded)
                                              .Int4Array(putTypes)
                                              .Int8Array(putDwords)
                                              .BytesArray(putData)});

    std::vector<Result> results;
    Status status = Status::IoError;
    // The failed transaction was rolled back whole, so the entire batch is sent again. A lost
    // connection has an empty sqlState, which is not retryable and stops the loop.
    for (int attempt = 0; attempt < kCommitAttempts; ++attempt) {
        std::string sqlState;
        status = Run(statements, results, &sqlState);
        if (status == Status::Ok || !Retryable(sqlState))
            break;
    }
    // Every commit of the batch shares the same failure.
    if (status != Status::Ok) {
        for (QueuedCommit& c : commits)
            c.result = status;
        return;
    }
    const PGresult* held = results[levels.size()].get();
    std::set<int64_t> ids;
    std::map<std::string, int64_t> idOfPath;
    for (int row = 0; row < PQntuples(held); ++row) {
        ids.insert(Int8At(held, row, 0));
        idOfPath[BytesAt(held, row, 1)] = Int8At(held, row, 0);
    }
    // A key known by id that the hold did not return was deleted meanwhile. Its values were
    // skipped by the join in kPutValues, and the commit reports NotFound.
    for (QueuedCommit& c : commits) {
        c.result = Status::Ok;
        if (c.key.id != 0) {
            if (!ids.count(c.key.id))
                c.result = Status::NotFound;
            continue;
        }
        // A path the hold did not return was neither found nor created, which gives IoError.
        auto it = idOfPath.find(FoldName(c.key.path));
        if (it == idOfPath.end())
            c.result = Status::IoError;
        else
            c.key.id = it->second;
    }
}

Status PgStore::ReadSubtree(const std::string& path, std::vector<SubtreeKey>& keys) {
    std::vector<Result> results;
    Status status = Run({{kSubtree, Params().Bytes(FoldName(path))}}, results);
    if (status != Status::Ok) {
        keys.clear();
        return status;
    }
    const PGresult* r = results[0].get();
    size_t used = 0;
    for (int row = 0; row < PQntuples(r); ++row) {
        const int64_t id = Int8At(r, row, 0);
        // Rows of one key are consecutive, so a change of id starts a new entry. After
        // NextSubtreeKey, keys[used - 1] is the entry being filled.
        if (used == 0 || keys[used - 1].id != id) {
            SubtreeKey& key = NextSubtreeKey(keys, used);
            key.id = id;
            // A top-level key has a null parent_id, which is reported as 0.
            key.parentId = PQgetisnull(r, row, 1) ? 0 : Int8At(r, row, 1);
            key.foldedPath = BytesAt(r, row, 2);
            key.name = BytesAt(r, row, 3);
        }
        if (!PQgetisnull(r, row, 4)) {
            Value v;
            v.name = BytesAt(r, row, 4);
            v.type = static_cast<ValueType>(Int4At(r, row, 5));
            v.dword = static_cast<uint32_t>(Int8At(r, row, 6));
            v.data = BytesAt(r, row, 7);
            keys[used - 1].values.push_back(std::move(v));
        }
    }
    // Trims any entries beyond used, such as ones left over from earlier contents of keys.
    keys.resize(used);
    return Status::Ok;
}

Status PgStore::DeleteKey(const std::string& path) {
    std::vector<Result> results;
    Status status = Run({{kDeleteKey, Params().Bytes(FoldName(path))}}, results);
    if (status != Status::Ok)
        return status;
    // PQcmdTuples gives the number of deleted keys as text, and values removed by the cascade are
    // not counted. A count of 0 means the path had no key.
    return std::atoi(PQcmdTuples(results[0].get())) > 0 ? Status::Ok : Status::NotFound;
}

}  // namespace zub::registry
