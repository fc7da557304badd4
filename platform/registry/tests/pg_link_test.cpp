// The link to the shared store goes away under an open connection, as when a laptop's Wi-Fi is
// switched off: its packets vanish, nothing is refused or reset, and the kernels go on
// retransmitting what they hold until the link is back. Or the server's session stalls (its
// process stopped) and stops reading. A call that failed meanwhile must never take effect later,
// and whatever of it reached the server must not hold the store up; a stall shorter than the
// answer wait must not fail the call.
//
// The test program runs in a network of its own (testsupport/PrivateNetwork.h), with its own
// server on its loopback interface, which the tests take down and up. It watches the server
// through the server's Unix socket, which no link carries.

#include <libpq-fe.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/PgConnection.h"
#include "platform/registry/Registry.h"
#include "testsupport/Deadlines.h"
#include "testsupport/PgServer.h"
#include "testsupport/PrivateNetwork.h"
#include "testsupport/TempDir.h"

namespace zub::registry::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr const char* kHost = "127.0.0.1";
const std::string kUserKey = "System\\ZUB\\Users\\kid";
// The answer wait of every connection of this program, made short so that no test waits long
// for a link that is down; the sanitizer builds get more.
constexpr milliseconds kAnswerWait = milliseconds(1000) * zub::test::kDeadlineScale;

double SecondsSince(steady_clock::time_point start) {
    return std::chrono::duration<double>(steady_clock::now() - start).count();
}

// A process stopped while the object lives, or until Resume(): a server session that stalls, as
// in a paused machine, stops reading without a word, and its kernel goes on acknowledging
// what fits in its buffer.
class StoppedProcess {
  public:
    explicit StoppedProcess(const std::string& pid) : pid_(std::stoi(pid)) {
        stopped_ = ::kill(pid_, SIGSTOP) == 0;
        ok_ = stopped_ && Reaches('T');
    }
    ~StoppedProcess() { Resume(); }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;

    bool Ok() const { return ok_; }
    void Resume() {
        if (stopped_.exchange(false))
            ::kill(pid_, SIGCONT);
    }

  private:
    // Waits until the process's state (in /proc/<pid>/stat) is state.
    bool Reaches(char state) const {
        const auto deadline = steady_clock::now() + zub::test::kWaitDeadline;
        while (steady_clock::now() < deadline) {
            std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
            std::string line;
            std::getline(stat, line);
            const auto end = line.rfind(')');
            if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == state)
                return true;
            std::this_thread::sleep_for(milliseconds(1));
        }
        return false;
    }

    pid_t pid_;
    std::atomic<bool> stopped_{false};
    bool ok_ = false;
};

class LinkTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        if (!zub::test::EnterPrivateNetwork(error)) {
            Unavailable() = error;
            return;
        }
        Server() = std::make_unique<zub::test::PgServer>();
        if (!Server()->Ok()) {
            Unavailable() = Server()->Error();
            return;
        }
        Server()->ExportEnvironment();
    }
    static void TearDownTestSuite() { Server().reset(); }

    void SetUp() override {
        if (!Unavailable().empty()) {
            // CI runs as root: there the network of its own must be had.
            if (std::getenv("CI"))
                FAIL() << Unavailable();
            GTEST_SKIP() << Unavailable();
        }
        pg::ForgetFailures();
        pg::SetAnswerTimeout(kAnswerWait);
        Registry r;
        ASSERT_TRUE(r.RegistryConnect(kHost)) << StatusText(r.LastStatus());
        ASSERT_TRUE(Server()->ClearStore());
    }
    void TearDown() override {
        if (!Unavailable().empty())
            return;
        zub::test::SetLoopbackUp(true);
        // A session a test left open must not hold up the next test's clearing of the store.
        EXPECT_TRUE(Server()->EndStoreConnections());
        pg::SetAnswerTimeout(milliseconds(0));
        pg::ForgetFailures();
    }

    static std::unique_ptr<zub::test::PgServer>& Server() {
        static std::unique_ptr<zub::test::PgServer> server;
        return server;
    }
    static std::string& Unavailable() {
        static std::string reason;
        return reason;
    }

    // The server's sessions of the store, by process id.
    std::vector<std::string> StoreSessions(const std::string& where = "true") {
        std::string out;
        EXPECT_TRUE(Server()->Psql(
            "SELECT pid FROM pg_stat_activity WHERE application_name = 'zub' AND " + where, &out));
        std::vector<std::string> pids;
        std::istringstream lines(out);
        for (std::string pid; std::getline(lines, pid);)
            pids.push_back(pid);
        return pids;
    }

    // Waits until none of the sessions is left; false when one still is at the deadline.
    bool SessionsEnd(const std::vector<std::string>& pids, milliseconds within) {
        if (pids.empty())
            return true;
        std::string list;
        for (const std::string& pid : pids)
            list += (list.empty() ? "" : ",") + pid;
        const auto deadline = steady_clock::now() + within;
        for (;;) {
            // Taken before the look, so that a slow look at the deadline still counts.
            const bool late = steady_clock::now() > deadline;
            if (StoreSessions("pid IN (" + list + ")").empty())
                return true;
            if (late)
                return false;
            std::this_thread::sleep_for(milliseconds(50));
        }
    }

    bool Save(const std::string& key, const std::string& name, int32_t value) {
        Registry r;
        return r.RegistryConnect(kHost) && r.OpenKey(key, true) && r.WriteInteger(name, value) &&
               r.CloseKey();
    }

    int32_t Stored(const std::string& key, const std::string& name) {
        pg::ForgetFailures();
        Registry r;
        int32_t value = -1;
        EXPECT_TRUE(r.RegistryConnect(kHost) && r.OpenKey(key, false) &&
                    r.ReadInteger(name, value));
        return value;
    }

    // Saves value over a connection whose link goes down just before the commit, and brings the
    // link back once the save has given up. pids receives the server's sessions at the time.
    bool SaveAsTheLinkGoes(const std::string& key, const std::string& name, int32_t value,
                           std::vector<std::string>& pids) {
        pg::ForgetFailures();
        Registry r;
        EXPECT_TRUE(r.RegistryConnect(kHost) && r.OpenKey(key, false));
        EXPECT_TRUE(r.WriteInteger(name, value));
        pids = StoreSessions();
        zub::test::LinkDown down;
        EXPECT_TRUE(down.Ok());
        const bool saved = r.CloseKey();
        EXPECT_TRUE(down.Restore());
        pg::ForgetFailures();
        return saved;
    }
};

// The commit had been handed to this computer's network stack whole when the link went. Closed
// normally, the stack would deliver it once the link is back, and the server would commit it,
// after any save made meanwhile.
TEST_F(LinkTest, ASaveReportedAsFailedNeverCommitsOnceTheLinkIsBack) {
    const struct {
        const char* what;
        std::string key;
        const char* name;
    } cases[] = {
        {"Monday's limit", kUserKey, "TimeLimitMon"},
        {"this computer's count", kUserKey + "\\Computers\\laptop", "TimeUsageMon"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Save(c.key, c.name, 60));

        std::vector<std::string> pids;
        EXPECT_FALSE(SaveAsTheLinkGoes(c.key, c.name, 90, pids));
        EXPECT_TRUE(SessionsEnd(pids, zub::test::kWaitDeadline));
        EXPECT_EQ(Stored(c.key, c.name), 60);

        // The same manager again, or another computer, saves once the link is back.
        EXPECT_FALSE(SaveAsTheLinkGoes(c.key, c.name, 90, pids));
        EXPECT_TRUE(Save(c.key, c.name, 120));
        EXPECT_TRUE(SessionsEnd(pids, zub::test::kWaitDeadline));
        EXPECT_EQ(Stored(c.key, c.name), 120);
    }
}

// Of a batch only the statements reached the server, not the end that commits them: the server
// waits for the rest with the rows locked, and the link that would bring it is gone. Its own
// keepalive ends that session, so that the next save of those rows lands.
TEST_F(LinkTest, AStoreLeftWaitingForTheEndOfABatchEndsItWhenTheLinkIsGone) {
    ASSERT_TRUE(Save(kUserKey, "TimeLimitMon", 60));

    const pg::ConnectParameters parameters(kHost);
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(
        PQconnectdbParams(parameters.Keywords(), parameters.Values(), 0), &PQfinish);
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    {
        std::unique_ptr<PGresult, decltype(&PQclear)> bounds(
            PQexec(conn.get(), parameters.SessionBounds().c_str()), &PQclear);
        ASSERT_EQ(PQresultStatus(bounds.get()), PGRES_TUPLES_OK) << PQerrorMessage(conn.get());
    }
    ASSERT_TRUE(PQenterPipelineMode(conn.get()));
    ASSERT_TRUE(PQsendQueryParams(
        conn.get(), "UPDATE key_values SET dword = 90 WHERE name = 'TimeLimitMon'::bytea", 0,
        nullptr, nullptr, nullptr, nullptr, 0));
    ASSERT_EQ(PQflush(conn.get()), 0);
    std::vector<std::string> open;
    const auto until = steady_clock::now() + zub::test::kWaitDeadline;
    while ((open = StoreSessions("backend_xid IS NOT NULL")).empty() && steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(20));
    ASSERT_EQ(open.size(), 1u);

    zub::test::LinkDown down;
    ASSERT_TRUE(down.Ok());
    // Keepalive counts in whole seconds: a probe a second into the silence, the next a second
    // later, and the answer wait after the last word.
    EXPECT_TRUE(SessionsEnd(open, kAnswerWait + std::chrono::seconds(3)));
    EXPECT_TRUE(down.Restore());
    EXPECT_TRUE(Save(kUserKey, "TimeLimitMon", 120));
    EXPECT_EQ(Stored(kUserKey, "TimeLimitMon"), 120);
}

// A batch larger than every buffer between here and the server: the send itself waits, and the
// answer wait bounds it as it bounds the wait for the answer. Making a batch that large takes
// its time here, more so on a loaded machine: the same save with the link up tells how long.
TEST_F(LinkTest, ALargeBatchToAStoreThatStopsAnsweringFailsWithinTheAnswerWait) {
    constexpr std::size_t kSize = std::size_t{24} << 20;
    // The save with the link up gets a connection of its own with a long wait, as a loaded
    // machine may take longer than this program's short one.
    pg::SetAnswerTimeout(zub::test::kWaitDeadline);
    ASSERT_TRUE(Server()->EndStoreConnections());
    Registry r;
    ASSERT_TRUE(r.RegistryConnect(kHost));
    ASSERT_TRUE(r.OpenKey(kUserKey, true));
    ASSERT_TRUE(r.WriteBinary("Large", std::string(kSize, 'x')));
    const auto first = steady_clock::now();
    ASSERT_TRUE(r.CloseKey());
    const milliseconds saving =
        std::chrono::duration_cast<milliseconds>(steady_clock::now() - first);

    pg::SetAnswerTimeout(kAnswerWait);
    ASSERT_TRUE(r.OpenKey(kUserKey, false));
    ASSERT_TRUE(r.WriteBinary("Large", std::string(kSize, 'y')));
    zub::test::LinkDown down;
    ASSERT_TRUE(down.Ok());
    std::promise<std::pair<bool, double>> done;
    std::future<std::pair<bool, double>> result = done.get_future();
    std::thread saver([&r, &done] {
        const auto start = steady_clock::now();
        const bool saved = r.CloseKey();
        done.set_value({saved, SecondsSince(start)});
    });
    const milliseconds bound =
        saving + kAnswerWait + milliseconds(1000) * zub::test::kDeadlineScale;
    const bool inTime = result.wait_for(bound) == std::future_status::ready;
    // A send that waits for ever goes on once the link is back.
    EXPECT_TRUE(down.Restore());
    ASSERT_EQ(result.wait_for(zub::test::kWaitDeadline), std::future_status::ready);
    saver.join();
    EXPECT_TRUE(inTime);
    const auto [saved, took] = result.get();
    EXPECT_FALSE(saved);
    EXPECT_LT(took, std::chrono::duration<double>(bound).count());
}

// A connection left idle while the link died and came back: its peer is gone, as the server's
// keepalive ended the session. This computer's keepalive found it dead too, so the next call
// makes a new connection instead of failing on the old one.
TEST_F(LinkTest, AConnectionWhoseLinkDiedWhileIdleIsReplacedAtTheNextCall) {
    ASSERT_TRUE(Save(kUserKey, "TimeLimitMon", 60));
    const std::vector<std::string> pids = StoreSessions();
    ASSERT_EQ(pids.size(), 1u);
    {
        zub::test::LinkDown down;
        ASSERT_TRUE(down.Ok());
        ASSERT_TRUE(SessionsEnd(pids, kAnswerWait + std::chrono::seconds(3)));
        // This side's probes run on their own clock: give them as long again.
        std::this_thread::sleep_for(kAnswerWait + std::chrono::seconds(2));
    }
    const uint64_t attempts = pg::ConnectAttempts();
    Registry r;
    ASSERT_TRUE(r.RegistryConnect(kHost));
    int32_t limit = 0;
    EXPECT_TRUE(r.OpenKey(kUserKey, false) && r.ReadInteger("TimeLimitMon", limit));
    EXPECT_EQ(limit, 60);
    EXPECT_FALSE(r.RemoteFailed());
    EXPECT_EQ(pg::ConnectAttempts(), attempts + 1);
}

// The server's session stalls as a save goes out, with what the server's kernel would not take
// still in this computer's kernel. The save fails at the answer wait, and the session goes on
// right after: the reset has dropped what this computer held, so the session never gets the
// end of the batch that would commit it. The sizes span what this computer's kernel can hold.
TEST_F(LinkTest, ASaveFailedAgainstAStalledSessionNeverCommitsWhenItGoesOn) {
    for (const std::size_t size : {std::size_t{160} << 10, std::size_t{512} << 10,
                                   std::size_t{1} << 20, std::size_t{2} << 20}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(Save(kUserKey, "TimeLimitMon", 60));
        Registry r;
        ASSERT_TRUE(r.RegistryConnect(kHost) && r.OpenKey(kUserKey, false));
        ASSERT_TRUE(r.WriteInteger("TimeLimitMon", 90));
        ASSERT_TRUE(r.WriteBinary("Large", std::string(size, 'y')));
        const std::vector<std::string> pids = StoreSessions();
        ASSERT_EQ(pids.size(), 1u);
        bool saved = true;
        {
            StoppedProcess stalled(pids[0]);
            ASSERT_TRUE(stalled.Ok());
            saved = r.CloseKey();
        }
        EXPECT_FALSE(saved);
        EXPECT_TRUE(SessionsEnd(pids, zub::test::kWaitDeadline));
        EXPECT_EQ(Stored(kUserKey, "TimeLimitMon"), 60);
    }
}

// The server's session stalls for a fifth of the answer wait as a large save goes out, so that
// this computer's kernel waits for room to send: the save outlasts the stall and lands.
TEST_F(LinkTest, ASaveOutlastsAStallOfTheServerWithinTheAnswerWait) {
    pg::SetAnswerTimeout(kAnswerWait * 5);
    // The bounds of this computer's kernel come with a new connection.
    ASSERT_TRUE(Server()->EndStoreConnections());
    ASSERT_TRUE(Save(kUserKey, "TimeLimitMon", 60));
    Registry r;
    ASSERT_TRUE(r.RegistryConnect(kHost) && r.OpenKey(kUserKey, false));
    ASSERT_TRUE(r.WriteInteger("TimeLimitMon", 90));
    ASSERT_TRUE(r.WriteBinary("Large", std::string(std::size_t{1} << 20, 'y')));
    const std::vector<std::string> pids = StoreSessions();
    ASSERT_EQ(pids.size(), 1u);
    StoppedProcess stalled(pids[0]);
    ASSERT_TRUE(stalled.Ok());
    std::thread resume([&stalled] {
        std::this_thread::sleep_for(kAnswerWait);
        stalled.Resume();
    });
    const auto start = steady_clock::now();
    const bool saved = r.CloseKey();
    const double took = SecondsSince(start);
    resume.join();
    EXPECT_TRUE(saved) << "failed after " << took << " s";
    EXPECT_EQ(Stored(kUserKey, "TimeLimitMon"), 90);
}

}  // namespace
}  // namespace zub::registry::test
