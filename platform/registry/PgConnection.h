#pragma once

// A connection to the shared PostgreSQL store of a network computer, on libpq.
//
// Only the host comes from the caller; every other connection parameter (port, role, password,
// TLS, connect timeout) comes from libpq's own sources: PGPORT, PGUSER, PGPASSFILE or ~/.pgpass,
// PGSERVICE and pg_service.conf, PGSSLMODE, PGCONNECT_TIMEOUT. Without a configured connect
// timeout above 0 a connection attempt gives up after kDefaultConnectTimeout. A failed attempt is
// remembered process-wide for a few seconds, so that many loads against an unreachable host
// cost about one timeout.
//
// A call whose answer does not come within the answer timeout fails, and what this computer
// still held of it is never sent: see ConnectParameters and Connection::Run for what the server
// may still do with what reached it.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry/Registry.h"

struct pg_conn;
struct pg_result;

namespace zub::registry::pg {

inline constexpr const char* kDatabaseName = "zub";
inline constexpr std::chrono::seconds kDefaultConnectTimeout{3};
// How long a failed connection attempt is remembered.
inline constexpr std::chrono::seconds kFailureHold{5};
// Bounds every wait for an answer of a connected server, unless a test set another bound.
inline constexpr std::chrono::seconds kAnswerTimeout{15};

// Whether name may be handed to libpq as the host: a DNS host name (letters, digits, "-" and "_"
// in dot-separated labels of 1..63 characters, no label starting or ending with "-", at most 253
// characters) or an IPv4 or IPv6 address. Anything else (spaces, quotes, "=", a socket path,
// an option-like "-x") is refused.
bool IsValidHostName(const std::string& name);

// What tells one connection from another: the host (case ignored) and the environment that
// shapes the connection (PGPORT, PGUSER, PGSERVICE...), so that a failure against one port or
// role neither hides another nor is served from another's cached connection.
std::string ConnectionKey(const std::string& host);

// What a connection to host is made with. The libpq keywords and values: the host, the
// database, and this computer's bounds, derived from AnswerTimeout() as it is when the object is
// made: the kernel gives up on bytes the server does not acknowledge, and its keepalive finds a
// link that died under an idle connection, within about that timeout. Every other parameter,
// "options" among them, is left to libpq's own sources (PGOPTIONS, a pg_service.conf entry).
// And the statement that sets the server's bounds once connected, over whatever those options
// set: the server ends a statement, a lock wait and a transaction left open within the timeout,
// and its own keepalive ends a session whose link died.
class ConnectParameters {
  public:
    explicit ConnectParameters(const std::string& host);
    ConnectParameters(const ConnectParameters&) = delete;
    ConnectParameters& operator=(const ConnectParameters&) = delete;

    // Null-terminated arrays for PQconnectStartParams or PQconnectdbParams, valid while the
    // object lives.
    const char* const* Keywords() const { return keywords_.data(); }
    const char* const* Values() const { return values_.data(); }
    // A query to run as the connection's first.
    const std::string& SessionBounds() const { return sessionBounds_; }

  private:
    std::vector<std::pair<std::string, std::string>> pairs_;
    std::vector<const char*> keywords_;
    std::vector<const char*> values_;
    std::string sessionBounds_;
};

// Remembers a failure of host that showed after the connection was made (the schema could not be
// made, the connection died under a call), so that it too costs one attempt per hold.
void RememberFailure(const std::string& host);
// Whether a failure of the connection with that ConnectionKey is remembered.
bool FailureRemembered(const std::string& connectionKey);
// Forgets every remembered failure.
void ForgetFailures();

// The bound on the wait for an answer, kAnswerTimeout unless set. Setting it is for tests, which
// must not wait that long for a server that stopped answering; for the whole process, and a
// bound of 0 or less brings kAnswerTimeout back.
std::chrono::milliseconds AnswerTimeout();
void SetAnswerTimeout(std::chrono::milliseconds timeout);

// Round trips made to any server by this process so far (connection set-up not included).
uint64_t RoundTrips();
// Connection attempts that reached libpq (remembered failures and refused names not included).
uint64_t ConnectAttempts();

struct ResultDeleter {
    void operator()(pg_result* result) const;
};
using Result = std::unique_ptr<pg_result, ResultDeleter>;

// Bound parameters of one statement, all sent in binary form.
class Params {
  public:
    Params& Bytes(std::string_view bytes);  // bytea
    Params& Int8(int64_t value);            // bigint
    Params& Int4(int32_t value);            // integer
    // One-dimensional arrays of those.
    Params& BytesArray(const std::vector<std::string>& items);  // bytea[]
    Params& Int8Array(const std::vector<int64_t>& items);       // bigint[]
    Params& Int4Array(const std::vector<int32_t>& items);       // integer[]

    int Count() const { return static_cast<int>(data_.size()); }
    const unsigned int* Types() const { return types_.data(); }
    std::vector<const char*> Values() const;
    std::vector<int> Lengths() const;

  private:
    std::vector<std::string> data_;
    std::vector<unsigned int> types_;
};

struct Statement {
    std::string sql;
    Params params;
    // Prepared once per connection and reused; false for a statement run once (schema making).
    bool reuse = true;
};

// The outcome of a failed round trip, for the caller's mapping to a Status.
struct Failure {
    std::string sqlState;  // empty when the connection failed
    bool connectionLost = false;
};

class Connection {
  public:
    // Connects to the database zub on host (a name IsValidHostName accepts) and sets the
    // session's bounds, in one round trip after the connection's set-up. A failure is
    // ConnectFailed and is remembered; while it is, further attempts fail at once. A success
    // forgets nothing: a failure holds for its whole hold.
    static Status Open(const std::string& host, std::unique_ptr<Connection>& out);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs the statements in one round trip, as one implicit transaction: all take effect or
    // none. On success results holds one result per statement. The answer timeout bounds the
    // whole call, sending included. After a lost connection the object is dead (Alive() false)
    // and every later call fails; what it had not sent yet is never sent.
    bool Run(const std::vector<Statement>& statements, std::vector<Result>& results,
             Failure& failure);
    // Whether the connection is usable; one the server has closed meanwhile is dropped here.
    bool Alive();

  private:
    explicit Connection(pg_conn* conn) : conn_(conn) {}
    // Run, counted among the round trips or not.
    bool Exchange(const std::vector<Statement>& statements, std::vector<Result>& results,
                  Failure& failure, bool counted);
    bool Send(const Statement& statement, std::vector<std::string>& preparing);
    Result Next(std::chrono::steady_clock::time_point deadline, bool& intact);
    bool Await(std::chrono::steady_clock::time_point deadline);
    bool Flush(std::chrono::steady_clock::time_point deadline);
    // Closes the connection; an abortive close resets it, so that the kernel drops what it
    // still holds to send instead of delivering it later.
    void Drop(bool abortive = false);

    pg_conn* conn_;
    std::map<std::string, std::string> prepared_;  // statement text -> prepared name
    uint64_t preparedCount_ = 0;
};

}  // namespace zub::registry::pg
