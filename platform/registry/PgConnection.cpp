#include "platform/registry/PgConnection.h"

#include <arpa/inet.h>
#include <endian.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/core/Clock.h"

namespace zub::registry::pg {

namespace {

constexpr unsigned int kByteaOid = 17;
// Far above any sensible setting, and far from overflowing a deadline.
constexpr long kMaxConnectTimeoutSeconds = 24 * 3600;
constexpr unsigned int kInt8Oid = 20;
constexpr unsigned int kInt4Oid = 23;
constexpr unsigned int kByteaArrayOid = 1001;
constexpr unsigned int kInt4ArrayOid = 1007;
constexpr unsigned int kInt8ArrayOid = 1016;

std::atomic<uint64_t> roundTrips{0};
std::atomic<uint64_t> connectAttempts{0};
std::atomic<int64_t> answerTimeoutMs{0};  // 0: kAnswerTimeout

bool IsLabelChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool IsDnsName(const std::string& name) {
    if (name.empty() || name.size() > 253)
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('.', start);
        if (end == std::string::npos)
            end = name.size();
        size_t length = end - start;
        if (length == 0 || length > 63)
            return false;
        if (name[start] == '-' || name[end - 1] == '-')
            return false;
        for (size_t i = start; i < end; ++i) {
            if (!IsLabelChar(name[i]))
                return false;
        }
        start = end + 1;
    }
    return true;
}

// Failed attempts, by ConnectionKey. A failure ends only with its hold: a connection that
// succeeds meanwhile (one that began before the failure) forgets nothing.
class FailureMemory {
  public:
    bool Remembered(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto it = failures_.find(key);
        if (it == failures_.end())
            return false;
        auto now = CurrentClock().Now();
        // A clock set back is no reason to keep refusing.
        if (now >= it->second && now - it->second < kFailureHold)
            return true;
        failures_.erase(it);
        return false;
    }
    void Remember(const std::string& key) {
        std::lock_guard lock(mutex_);
        failures_[key] = CurrentClock().Now();
    }
    void ForgetAll() {
        std::lock_guard lock(mutex_);
        failures_.clear();
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::chrono::system_clock::time_point> failures_;
};

FailureMemory& Failures() {
    static FailureMemory memory;
    return memory;
}

// The connect timeout libpq's sources configure for this connection, else the default.
std::chrono::milliseconds ConnectTimeout(PGconn* conn) {
    std::chrono::milliseconds timeout = kDefaultConnectTimeout;
    PQconninfoOption* options = PQconninfo(conn);
    if (!options)
        return timeout;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (std::strcmp(o->keyword, "connect_timeout") != 0 || !o->val || !*o->val)
            continue;
        char* end = nullptr;
        long seconds = std::strtol(o->val, &end, 10);
        // libpq's own rule takes 1 as 2. Its 0 (or less) would wait for ever on a server that
        // never answers, and the minute check must not: that keeps the default.
        if (end && *end == '\0' && seconds > 0)
            timeout = std::chrono::seconds(std::clamp(seconds, 2L, kMaxConnectTimeoutSeconds));
    }
    PQconninfoFree(options);
    return timeout;
}

// Waits until the socket is ready for some of events or the deadline passes; the events it is
// ready for, 0 when the deadline passed or the wait failed.
short WaitSocket(int socket, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return 0;
        pollfd pfd{socket, events, 0};
        int timeout = left.count() > 60000 ? 60000 : static_cast<int>(left.count());
        int ready = ::poll(&pfd, 1, timeout);
        if (ready > 0)
            return pfd.revents;
        if (ready < 0 && errno != EINTR)
            return 0;
    }
}

std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::milliseconds span) {
    return std::chrono::steady_clock::now() + span;
}

bool Connect(PGconn* conn) {
    if (PQstatus(conn) == CONNECTION_BAD)
        return false;
    auto deadline = DeadlineAfter(ConnectTimeout(conn));
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    for (;;) {
        if (state == PGRES_POLLING_OK)
            return true;
        if (state == PGRES_POLLING_FAILED)
            return false;
        short events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
        if (!WaitSocket(PQsocket(conn), events, deadline))
            return false;
        state = PQconnectPoll(conn);
    }
}

}  // namespace

bool IsValidHostName(const std::string& name) {
    unsigned char address[16];
    if (inet_pton(AF_INET, name.c_str(), address) == 1)
        return true;
    if (inet_pton(AF_INET6, name.c_str(), address) == 1)
        return true;
    return IsDnsName(name);
}

ConnectParameters::ConnectParameters(const std::string& host) {
    const int64_t wait = AnswerTimeout().count();
    const std::string ms = std::to_string(wait);
    // Probes begin a third of the wait into a silence; the user timeout then ends the connection
    // once the wait has passed without a word from the peer.
    const std::string probe = std::to_string(std::max<int64_t>(1, wait / 3000));
    pairs_ = {{"host", host},
              {"dbname", kDatabaseName},
              {"fallback_application_name", "zub"},
              {"tcp_user_timeout", ms},
              {"keepalives", "1"},
              {"keepalives_idle", probe},
              {"keepalives_interval", probe},
              {"keepalives_count", "2"}};
    for (const auto& [keyword, value] : pairs_) {
        keywords_.push_back(keyword.c_str());
        values_.push_back(value.c_str());
    }
    keywords_.push_back(nullptr);
    values_.push_back(nullptr);
    // Numbers of this computer's own making, never outside input.
    sessionBounds_ = "SELECT set_config('statement_timeout', '" + ms +
                     "', false), set_config('lock_timeout', '" + ms +
                     "', false), set_config('idle_in_transaction_session_timeout', '" + ms +
                     "', false), set_config('tcp_user_timeout', '" + ms +
                     "', false), set_config('tcp_keepalives_idle', '" + probe +
                     "', false), set_config('tcp_keepalives_interval', '" + probe +
                     "', false), set_config('tcp_keepalives_count', '2', false)";
}

std::string ConnectionKey(const std::string& host) {
    std::string key;
    for (char c : host)
        key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    for (const char* var : {"PGPORT", "PGUSER", "PGSERVICE", "PGHOSTADDR", "PGSERVICEFILE"}) {
        const char* value = std::getenv(var);
        key += '\n';
        if (value)
            key += value;
    }
    return key;
}

void RememberFailure(const std::string& host) {
    Failures().Remember(ConnectionKey(host));
}
bool FailureRemembered(const std::string& connectionKey) {
    return Failures().Remembered(connectionKey);
}
void ForgetFailures() {
    Failures().ForgetAll();
}
std::chrono::milliseconds AnswerTimeout() {
    const int64_t ms = answerTimeoutMs.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : kAnswerTimeout;
}
void SetAnswerTimeout(std::chrono::milliseconds timeout) {
    answerTimeoutMs.store(std::max<int64_t>(timeout.count(), 0));
}
uint64_t RoundTrips() {
    return roundTrips.load();
}
uint64_t ConnectAttempts() {
    return connectAttempts.load();
}

void ResultDeleter::operator()(pg_result* result) const {
    PQclear(result);
}

Params& Params::Bytes(std::string_view bytes) {
    data_.emplace_back(bytes);
    types_.push_back(kByteaOid);
    return *this;
}

Params& Params::Int8(int64_t value) {
    uint64_t big = htobe64(static_cast<uint64_t>(value));
    data_.emplace_back(reinterpret_cast<const char*>(&big), sizeof big);
    types_.push_back(kInt8Oid);
    return *this;
}

Params& Params::Int4(int32_t value) {
    uint32_t big = htobe32(static_cast<uint32_t>(value));
    data_.emplace_back(reinterpret_cast<const char*>(&big), sizeof big);
    types_.push_back(kInt4Oid);
    return *this;
}

namespace {

void PutInt32(std::string& out, uint32_t value) {
    uint32_t big = htobe32(value);
    out.append(reinterpret_cast<const char*>(&big), sizeof big);
}

// The binary form of a one-dimensional array without nulls: dimensions, flags, element type,
// length and lower bound, then each element's length and bytes.
template <class Items, class Encode>
std::string ArrayBytes(const Items& items, unsigned int elementOid, Encode encode) {
    std::string out;
    PutInt32(out, items.empty() ? 0 : 1);
    PutInt32(out, 0);
    PutInt32(out, elementOid);
    if (!items.empty()) {
        PutInt32(out, static_cast<uint32_t>(items.size()));
        PutInt32(out, 1);
    }
    for (const auto& item : items) {
        std::string bytes = encode(item);
        PutInt32(out, static_cast<uint32_t>(bytes.size()));
        out += bytes;
    }
    return out;
}

}  // namespace

Params& Params::BytesArray(const std::vector<std::string>& items) {
    data_.push_back(ArrayBytes(items, kByteaOid, [](const std::string& b) { return b; }));
    types_.push_back(kByteaArrayOid);
    return *this;
}

Params& Params::Int8Array(const std::vector<int64_t>& items) {
    data_.push_back(ArrayBytes(items, kInt8Oid, [](int64_t v) {
        uint64_t big = htobe64(static_cast<uint64_t>(v));
        return std::string(reinterpret_cast<const char*>(&big), sizeof big);
    }));
    types_.push_back(kInt8ArrayOid);
    return *this;
}

Params& Params::Int4Array(const std::vector<int32_t>& items) {
    data_.push_back(ArrayBytes(items, kInt4Oid, [](int32_t v) {
        uint32_t big = htobe32(static_cast<uint32_t>(v));
        return std::string(reinterpret_cast<const char*>(&big), sizeof big);
    }));
    types_.push_back(kInt4ArrayOid);
    return *this;
}

std::vector<const char*> Params::Values() const {
    std::vector<const char*> values;
    for (const auto& d : data_)
        values.push_back(d.data());
    return values;
}

std::vector<int> Params::Lengths() const {
    std::vector<int> lengths;
    for (const auto& d : data_)
        lengths.push_back(static_cast<int>(d.size()));
    return lengths;
}

Status Connection::Open(const std::string& host, std::unique_ptr<Connection>& out) {
    if (!IsValidHostName(host))
        return Status::InvalidArgument;
    std::string key = ConnectionKey(host);
    if (Failures().Remembered(key))
        return Status::ConnectFailed;
    ++connectAttempts;
    // Keywords, not a connection string: the host can never add a parameter of its own.
    const ConnectParameters parameters(host);
    PGconn* conn = PQconnectStartParams(parameters.Keywords(), parameters.Values(), 0);
    if (!conn)
        return Status::ConnectFailed;
    std::unique_ptr<Connection> connection;
    // Non-blocking, so that no send ever waits past a call's deadline.
    if (Connect(conn) && PQsetnonblocking(conn, 1) == 0)
        connection.reset(new Connection(conn));
    else
        PQfinish(conn);
    std::vector<Result> results;
    Failure failure;
    // A server that refuses a bound (one older than PostgreSQL 12 has no tcp_user_timeout) is
    // not used without it.
    if (!connection ||
        !connection->Exchange({{parameters.SessionBounds(), {}, false}}, results, failure, false)) {
        connection.reset();
        Failures().Remember(key);
        return Status::ConnectFailed;
    }
    out = std::move(connection);
    return Status::Ok;
}

Connection::~Connection() {
    Drop();
}

bool Connection::Alive() {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK)
        return false;
    // An idle connection has nothing to read unless the server has gone (a restart, an
    // administrator's termination): notice that now, for free, rather than fail the next call.
    pollfd pfd{PQsocket(conn_), POLLIN | POLLRDHUP, 0};
    if (::poll(&pfd, 1, 0) <= 0)
        return true;
    bool closed = (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    if (closed || !PQconsumeInput(conn_) || PQstatus(conn_) != CONNECTION_OK) {
        Drop();
        return false;
    }
    return true;
}

void Connection::Drop(bool abortive) {
    if (!conn_)
        return;
    const int fd = PQsocket(conn_);
    if (abortive && fd >= 0) {
        linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    PQfinish(conn_);
    conn_ = nullptr;
}

bool Connection::Flush(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const int pending = PQflush(conn_);
        if (pending <= 0)
            return pending == 0;
        // The server may answer while a large batch is still going out; reading what it sent
        // lets it go on reading.
        const short ready = WaitSocket(PQsocket(conn_), POLLIN | POLLOUT, deadline);
        if (ready == 0 || ((ready & POLLIN) && !PQconsumeInput(conn_)))
            return false;
    }
}

bool Connection::Await(std::chrono::steady_clock::time_point deadline) {
    while (PQisBusy(conn_)) {
        if (!WaitSocket(PQsocket(conn_), POLLIN, deadline))
            return false;
        if (!PQconsumeInput(conn_))
            return false;
    }
    return true;
}

bool Connection::Send(const Statement& s, std::vector<std::string>& preparing) {
    auto values = s.params.Values();
    auto lengths = s.params.Lengths();
    std::vector<int> formats(values.size(), 1);
    if (!s.reuse) {
        preparing.emplace_back();
        return PQsendQueryParams(conn_, s.sql.c_str(), s.params.Count(), s.params.Types(),
                                 values.data(), lengths.data(), formats.data(), 1);
    }
    // Parsed and planned once per connection, in the same round trip as its first use.
    auto [it, added] = prepared_.try_emplace(s.sql);
    if (added) {
        it->second = "zub" + std::to_string(++preparedCount_);
        preparing.push_back(s.sql);
        if (!PQsendPrepare(conn_, it->second.c_str(), s.sql.c_str(), s.params.Count(),
                           s.params.Types()))
            return false;
    } else {
        preparing.emplace_back();
    }
    return PQsendQueryPrepared(conn_, it->second.c_str(), s.params.Count(), values.data(),
                               lengths.data(), formats.data(), 1);
}

Result Connection::Next(std::chrono::steady_clock::time_point deadline, bool& intact) {
    if (!intact || !Await(deadline)) {
        intact = false;
        return nullptr;
    }
    Result result(PQgetResult(conn_));
    // Each command's results end with a null result.
    if (!result || !Await(deadline)) {
        intact = false;
        return nullptr;
    }
    while (PGresult* extra = PQgetResult(conn_))
        PQclear(extra);
    return result;
}

bool Connection::Run(const std::vector<Statement>& statements, std::vector<Result>& results,
                     Failure& failure) {
    return Exchange(statements, results, failure, true);
}

bool Connection::Exchange(const std::vector<Statement>& statements, std::vector<Result>& results,
                          Failure& failure, bool counted) {
    results.clear();
    failure = Failure{};
    if (!Alive() || !PQenterPipelineMode(conn_)) {
        Drop();
        failure.connectionLost = true;
        return false;
    }
    if (counted)
        ++roundTrips;
    const auto deadline = DeadlineAfter(AnswerTimeout());
    // For each statement, the text it is being prepared under in this round trip, or empty.
    std::vector<std::string> preparing;
    bool sent = true;
    for (const auto& s : statements) {
        if (!Send(s, preparing)) {
            sent = false;
            break;
        }
    }
    bool ok = sent && PQpipelineSync(conn_) && Flush(deadline);
    bool intact = ok;
    auto check = [&](const Result& result) {
        ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
            return true;
        if (ok && status != PGRES_PIPELINE_ABORTED) {
            const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
            failure.sqlState = state ? state : "";
        }
        ok = false;
        return false;
    };
    for (size_t i = 0; intact && i < statements.size(); ++i) {
        if (!preparing[i].empty()) {
            // A preparation skipped after an earlier error is to be made again next time.
            Result prepared = Next(deadline, intact);
            if (!intact || !check(prepared))
                prepared_.erase(preparing[i]);
        }
        Result result = Next(deadline, intact);
        if (intact) {
            check(result);
            results.push_back(std::move(result));
        }
    }
    if (intact && Await(deadline)) {
        Result sync(PQgetResult(conn_));
        intact = sync && PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC;
    } else {
        intact = false;
    }
    if (!intact || !PQexitPipelineMode(conn_) || PQstatus(conn_) != CONNECTION_OK) {
        // An answer that did not come, or came garbled, leaves the session in an unknown state.
        // The connection is reset, so that the kernel drops what it still holds to send: nothing
        // this computer held of the call reaches the server later (once the link is back, after
        // a newer save). What reached the server in part is rolled back, when the reset arrives
        // or when the server's bounds or keepalive end the session. What reached it whole may
        // have been committed before the link went or the answer was lost; and where the
        // server's session stalled (its process stopped) with all of it received, the session
        // commits it when it goes on, even over a later save made on another session, because
        // the server's kernel keeps received bytes readable after the reset.
        Drop(true);
        failure = Failure{};
        failure.connectionLost = true;
        results.clear();
        return false;
    }
    if (!ok)
        results.clear();
    return ok;
}

}  // namespace zub::registry::pg
