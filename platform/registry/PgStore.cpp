#include "platform/registry/PgStore.h"

#include <endian.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zub::registry {

namespace {

using pg::Params;
using pg::Result;
using pg::Statement;

// Serializes schema creation between computers that connect to a fresh database at once.
constexpr int64_t kSchemaLock = 0x7a75620001;

const char* const kSchemaPresent =
    "SELECT to_regclass('keys') IS NOT NULL AND to_regclass('key_values') IS NOT NULL";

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

// Locks the key against deletion until the commit ends; no row when it is gone.
const char* const kHoldKey = "SELECT id FROM keys WHERE id = $1 FOR KEY SHARE";

const char* const kPutValue =
    "INSERT INTO key_values (key_id, name, folded_name, type, dword, data)"
    " VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (key_id, folded_name)"
    " DO UPDATE SET type = EXCLUDED.type, dword = EXCLUDED.dword, data = EXCLUDED.data";

const char* const kDeleteValue = "DELETE FROM key_values WHERE key_id = $1 AND folded_name = $2";

// A key's subtree: the key itself and every path in [P "\", P "]"), "]" being the byte after
// "\". Its values go by the foreign key.
const char* const kDeleteKey =
    "DELETE FROM keys WHERE folded_path = $1 OR (folded_path >= $1 || '\\x5c'::bytea"
    " AND folded_path < $1 || '\\x5d'::bytea)";

constexpr int kCommitAttempts = 3;

// The statements that create the key at path and its missing parents, top down. The registry
// has checked the path: names separated by "\", none of them empty.
void CreatePath(const std::string& path, std::vector<Statement>& statements) {
    for (size_t start = 0;;) {
        const size_t end = std::min(path.find('\\', start), path.size());
        const std::string name = path.substr(start, end - start);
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

std::string BytesAt(const PGresult* r, int row, int col) {
    return std::string(PQgetvalue(r, row, col), static_cast<size_t>(PQgetlength(r, row, col)));
}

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
    v.dword = static_cast<uint32_t>(Int8At(r, row, 3));
    v.data = BytesAt(r, row, 4);
    return v;
}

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

bool Retryable(const std::string& sqlState) {
    return sqlState == "40P01" || sqlState == "40001";  // deadlock, serialization failure
}

}  // namespace

Status PgStore::Connect() {
    if (conn_ && conn_->Alive())
        return Status::Ok;
    conn_.reset();
    std::unique_ptr<pg::Connection> conn;
    Status status = pg::Connection::Open(host_, conn);
    if (status != Status::Ok)
        return status;
    status = EnsureSchema(*conn);
    if (status != Status::Ok) {
        pg::RememberFailure(host_);
        return status;
    }
    conn_ = std::move(conn);
    return Status::Ok;
}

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
        return Status::IoError;
    }
    if (failure.sqlState == "42501")
        return Status::AccessDenied;
    if (failure.sqlState == "23503")
        return Status::NotFound;  // the key went meanwhile
    return Status::IoError;
}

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
    for (int row = 0; row < PQntuples(r); ++row) {
        if (!PQgetisnull(r, row, 1))
            snapshot.values.push_back(DecodeValue(r, row));
    }
    out = std::move(snapshot);
    return Status::Ok;
}

Status PgStore::KeyExists(const std::string& path, bool& exists) {
    std::vector<Result> results;
    Status status = Run(
        {{"SELECT 1 FROM keys WHERE folded_path = $1", Params().Bytes(FoldName(path))}}, results);
    if (status == Status::Ok)
        exists = PQntuples(results[0].get()) > 0;
    return status;
}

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

Status PgStore::Commit(const KeySnapshot& key, const std::vector<Change>& changes) {
    if (changes.empty())
        return Status::Ok;
    std::vector<Statement> statements{{kHoldKey, Params().Int8(key.id)}};
    for (const Change& c : changes) {
        if (c.kind == Change::Kind::Delete) {
            statements.push_back(
                {kDeleteValue, Params().Int8(key.id).Bytes(FoldName(c.value.name))});
        } else {
            bool dword = c.value.type == ValueType::DWord;
            statements.push_back({kPutValue, Params()
                                                 .Int8(key.id)
                                                 .Bytes(c.value.name)
                                                 .Bytes(FoldName(c.value.name))
                                                 .Int4(static_cast<int32_t>(c.value.type))
                                                 .Int8(dword ? c.value.dword : 0)
                                                 .Bytes(dword ? std::string() : c.value.data)});
        }
    }
    std::vector<Result> results;
    Status status = Status::IoError;
    for (int attempt = 0; attempt < kCommitAttempts; ++attempt) {
        std::string sqlState;
        status = Run(statements, results, &sqlState);
        if (status == Status::Ok || !Retryable(sqlState))
            break;
    }
    if (status == Status::Ok && PQntuples(results[0].get()) == 0)
        return Status::NotFound;
    return status;
}

Status PgStore::DeleteKey(const std::string& path) {
    std::vector<Result> results;
    Status status = Run({{kDeleteKey, Params().Bytes(FoldName(path))}}, results);
    if (status != Status::Ok)
        return status;
    return std::atoi(PQcmdTuples(results[0].get())) > 0 ? Status::Ok : Status::NotFound;
}

}  // namespace zub::registry
