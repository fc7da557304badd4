// Writes to the shared store are whole and concurrent: computers saving at once all land, a
// writer cut off mid-save leaves nothing half-written, and a failure one thread meets holds for
// all.

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/tests/pg_fixture.h"
#include "testsupport/Deadlines.h"
#include "testsupport/TcpRelay.h"

namespace zub::registry::test {
namespace {

const std::string kUserKey = "\\System\\ZUB\\Users\\Alice";

// What each computer's service does every minute: the user's settings and its own usage subkey.
bool SaveMinute(Registry& r, const std::string& computer, int minute) {
    if (!r.OpenKey(kUserKey, true))
        return false;
    for (const char* name : {"ZubControl", "AllowBeginMon", "AllowEndMon", "TimeLimitMon"})
        if (!r.WriteInteger(name, 60))
            return false;
    if (!r.CloseKey())
        return false;
    if (!r.OpenKey(kUserKey + "\\Computers\\" + computer, true))
        return false;
    return r.WriteInteger("TimeUsageMon", minute) && r.WriteInteger("DayOfYearMon", 61) &&
           r.CloseKey();
}

TEST_F(PgRegistryTest, ComputersSavingTheSameUserAtOnceAllLand) {
    constexpr int kComputers = 4;
    constexpr int kMinutes = 50;
    std::atomic<int> failures{0};
    std::vector<std::thread> computers;
    for (int c = 0; c < kComputers; ++c) {
        computers.emplace_back([c, &failures] {
            std::string name = "PC" + std::to_string(c);
            for (int minute = 1; minute <= kMinutes; ++minute) {
                Registry r;
                if (!r.RegistryConnect(kHost) || !SaveMinute(r, name, minute))
                    ++failures;
            }
        });
    }
    for (auto& t : computers)
        t.join();
    EXPECT_EQ(failures.load(), 0);

    Registry r;
    ASSERT_TRUE(r.RegistryConnect(kHost));
    ASSERT_TRUE(r.OpenKey(kUserKey + "\\Computers", false));
    std::vector<std::string> names;
    ASSERT_TRUE(r.GetKeyNames(names));
    EXPECT_EQ(names, (std::vector<std::string>{"PC0", "PC1", "PC2", "PC3"}));
    for (const auto& name : names) {
        ASSERT_TRUE(r.OpenKey(kUserKey + "\\Computers\\" + name, false));
        int32_t minutes = 0;
        EXPECT_TRUE(r.ReadInteger("TimeUsageMon", minutes));
        EXPECT_EQ(minutes, kMinutes) << name;
    }
}

// Threads that all meet a refused port share the remembered failure: at most one attempt each,
// not one per call.
TEST_F(PgRegistryTest, ThreadsShareTheRememberedFailure) {
    constexpr int kThreads = 6;
    zub::test::ClosedPort closed;
    zub::test::ScopedEnv port("PGPORT", closed.Port());
    uint64_t attempts = pg::ConnectAttempts();
    std::atomic<int> connected{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&connected] {
            for (int i = 0; i < 200; ++i) {
                Registry r;
                if (r.RegistryConnect(kHost))
                    ++connected;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(connected.load(), 0);
    EXPECT_GE(pg::ConnectAttempts() - attempts, 1u);
    EXPECT_LE(pg::ConnectAttempts() - attempts, static_cast<uint64_t>(kThreads));
}

// A connection that stops answering is remembered for every thread: another thread's idle
// connection to the host looks alive, and would wait as long, so it is not used meanwhile.
TEST_F(PgRegistryTest, AConnectionThatStopsAnsweringStopsEveryThreadsConnection) {
    zub::test::TcpRelay relay(Server().Port());
    ASSERT_TRUE(relay.Ok());
    zub::test::ScopedEnv port("PGPORT", relay.Port());
    {
        Registry made;
        ASSERT_TRUE(made.RegistryConnect(kHost));
        ASSERT_TRUE(made.OpenKey("Probe", true));
    }
    std::promise<bool> otherConnected;
    std::promise<void> tryAgain;
    std::promise<bool> otherAgain;
    std::thread other([&] {
        bool connected = false;
        {
            Registry r;
            connected = r.RegistryConnect(kHost) && r.KeyExists("Probe");
        }
        otherConnected.set_value(connected);
        // Bounded: the test's thread joins this one.
        if (tryAgain.get_future().wait_for(zub::test::kWaitDeadline) != std::future_status::ready)
            return otherAgain.set_value(true);
        Registry r;
        otherAgain.set_value(r.RegistryConnect(kHost));
    });
    // The other thread's steps are bounded by the connect and answer timeouts.
    auto ready = [](std::future<bool> done) {
        return done.wait_for(zub::test::kWaitDeadline) == std::future_status::ready && done.get();
    };
    bool otherOk = ready(otherConnected.get_future());
    Registry r;
    bool connected = r.RegistryConnect(kHost);
    relay.SetMode(zub::test::TcpRelay::Mode::Silent);
    pg::SetAnswerTimeout(std::chrono::milliseconds(300));
    bool answered = connected && r.KeyExists("Probe");
    const uint64_t trips = pg::RoundTrips();
    tryAgain.set_value();
    bool again = ready(otherAgain.get_future());
    other.join();
    pg::SetAnswerTimeout(std::chrono::milliseconds(0));

    ASSERT_TRUE(otherOk);
    ASSERT_TRUE(connected);
    EXPECT_FALSE(answered);
    EXPECT_TRUE(r.RemoteFailed());
    EXPECT_FALSE(again);
    EXPECT_EQ(pg::RoundTrips(), trips);
}

// A connection attempt that began before another thread met the failure, and succeeds after it,
// does not forget it: the threads stay off the host for the whole hold.
TEST_F(PgRegistryTest, AConnectThatBeganBeforeAFailureLeavesItRemembered) {
    zub::test::TcpRelay relay(Server().Port());
    ASSERT_TRUE(relay.Ok());
    zub::test::ScopedEnv port("PGPORT", relay.Port());
    // Long enough for the held attempt to outlast this thread's failure on a loaded machine.
    zub::test::ScopedEnv connectTimeout("PGCONNECT_TIMEOUT", "20");
    Registry r;
    ASSERT_TRUE(r.RegistryConnect(kHost));
    ASSERT_TRUE(r.OpenKey("Probe", true));

    relay.SetMode(zub::test::TcpRelay::Mode::Silent);
    const uint64_t attempts = pg::ConnectAttempts();
    std::promise<bool> connected;
    // Bounded by the connect timeout and, once connected, the answer timeout.
    std::thread late([&connected] {
        Registry other;
        connected.set_value(other.RegistryConnect(kHost));
    });
    const auto until = std::chrono::steady_clock::now() + zub::test::kWaitDeadline;
    while (pg::ConnectAttempts() == attempts && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool began = pg::ConnectAttempts() == attempts + 1;
    // The other thread's attempt waits in the relay while this thread's call fails.
    pg::SetAnswerTimeout(std::chrono::milliseconds(300));
    const bool answered = r.KeyExists("Probe");
    pg::SetAnswerTimeout(std::chrono::milliseconds(0));
    relay.SetMode(zub::test::TcpRelay::Mode::Forward);
    std::future<bool> done = connected.get_future();
    const bool finished = done.wait_for(zub::test::kWaitDeadline) == std::future_status::ready;
    late.join();

    ASSERT_TRUE(began);
    EXPECT_FALSE(answered);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(done.get());
    Registry after;
    EXPECT_FALSE(after.RegistryConnect(kHost));
    EXPECT_EQ(after.LastStatus(), Status::ConnectFailed);
    EXPECT_EQ(pg::ConnectAttempts(), attempts + 1);
}

// A session of the test's own that holds a row lock, so that a commit stops halfway.
class LockHolder {
  public:
    explicit LockHolder(const std::string& valueName) {
        std::string port = std::to_string(Server().Port());
        const char* keywords[] = {"host", "port", "dbname", "user", nullptr};
        const char* values[] = {kHost, port.c_str(), "zub", zub::test::PgServer::kUser, nullptr};
        conn_ = PQconnectdbParams(keywords, values, 0);
        Exec("BEGIN");
        const char* params[] = {valueName.c_str()};
        PQclear(PQexecParams(
            conn_, "SELECT 1 FROM key_values WHERE name = convert_to($1, 'UTF8') FOR UPDATE", 1,
            nullptr, params, nullptr, nullptr, 0));
    }
    ~LockHolder() {
        Exec("ROLLBACK");
        PQfinish(conn_);
    }
    bool Ok() const { return PQstatus(conn_) == CONNECTION_OK; }

  private:
    void Exec(const char* sql) { PQclear(PQexec(conn_, sql)); }
    PGconn* conn_;
};

TEST_F(PgRegistryTest, AWriterCutOffMidSaveLeavesNoTornKey) {
    Registry r;
    ASSERT_TRUE(r.RegistryConnect(kHost));
    ASSERT_TRUE(r.OpenKey(kUserKey, true));
    ASSERT_TRUE(r.WriteInteger("AllowBeginMon", 7));
    ASSERT_TRUE(r.WriteInteger("AllowEndMon", 20));
    ASSERT_TRUE(r.CloseKey());

    bool committed = true;
    {
        LockHolder holder("AllowEndMon");
        ASSERT_TRUE(holder.Ok());
        // The save writes AllowBeginMon, then waits for the lock on AllowEndMon.
        std::thread writer([&] {
            Registry w;
            if (!w.RegistryConnect(kHost) || !w.OpenKey(kUserKey, false))
                return;
            w.WriteInteger("AllowBeginMon", 8);
            w.WriteInteger("AllowEndMon", 21);
            committed = w.CloseKey();
        });
        std::string waiting;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (waiting != "1\n" && std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(
                Server().Psql("SELECT count(*) FROM pg_stat_activity WHERE "
                              "application_name = 'zub' AND wait_event_type = 'Lock'",
                              &waiting));
        }
        ASSERT_EQ(waiting, "1\n");
        KillStoreConnections();
        writer.join();
    }
    EXPECT_FALSE(committed);

    // The cut-off is remembered as a failed connection would be; another computer reads on.
    Registry cutOff;
    EXPECT_FALSE(cutOff.RegistryConnect(kHost));
    pg::ForgetFailures();
    Registry reader;
    ASSERT_TRUE(reader.RegistryConnect(kHost));
    ASSERT_TRUE(reader.OpenKey(kUserKey, false));
    int32_t begin = 0;
    int32_t end = 0;
    EXPECT_TRUE(reader.ReadInteger("AllowBeginMon", begin));
    EXPECT_TRUE(reader.ReadInteger("AllowEndMon", end));
    EXPECT_EQ(begin, 7);
    EXPECT_EQ(end, 20);
}

}  // namespace
}  // namespace zub::registry::test
