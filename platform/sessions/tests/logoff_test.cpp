#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <future>
#include <vector>

#include "platform/sessions/LogindSessions.h"
#include "testsupport/ForgedSignals.h"
#include "testsupport/LogindBus.h"

namespace zub::sessions {
namespace {

using std::chrono::milliseconds;

class Logoff : public ::testing::Test {
  protected:
    explicit Logoff(LogoffBounds bounds = {milliseconds(20000), milliseconds(20000)},
                    test::LogindBus::Policy policy = test::LogindBus::Policy::Open)
        : bus_(policy), logind_(bounds) {}

    // A session of alice that the service has seen log on.
    uint32_t LoggedOnSession(const std::string& id) {
        bus_.AddSession(id, 1000, "alice", true);
        return logind_.IdOf(id);
    }

    test::LogindBus bus_;
    LogindSessions logind_;
};

TEST_F(Logoff, TerminateEndsTheSessionWhileTheMainThreadDrivesTheBus) {
    std::vector<std::pair<uint32_t, int32_t>> events;
    auto notifications = logind_.RegisterSessionNotification(
        [&](uint32_t id, int32_t event) { events.emplace_back(id, event); });
    ASSERT_NE(notifications, nullptr);
    uint32_t id = LoggedOnSession("2");
    bus_.EmitSessionNew("2");
    ASSERT_TRUE(test::PumpUntil(*notifications, [&] { return !events.empty(); }));
    events.clear();

    // The check thread logs off; this thread is the service's main thread.
    auto result = std::async(std::launch::async, [&] { return logind_.LogoffSession(id); });
    EXPECT_TRUE(test::PumpUntil(*notifications, [&] { return !events.empty(); }));
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(result.get());
    EXPECT_EQ(events, (std::vector<std::pair<uint32_t, int32_t>>{{id, WTS_SESSION_LOGOFF}}));
    EXPECT_EQ(bus_.MethodCalls("TerminateSession"), std::vector<std::string>{"2"});
    EXPECT_TRUE(bus_.MethodCalls("KillSession").empty());
    EXPECT_FALSE(bus_.HasSession("2"));
}

TEST_F(Logoff, AnUnknownOrEndedSession) {
    EXPECT_FALSE(logind_.LogoffSession(12345));
    // The session ended before the call: there is nothing left to log off.
    uint32_t id = LoggedOnSession("3");
    bus_.EndSession("3");
    EXPECT_TRUE(logind_.LogoffSession(id));
    EXPECT_TRUE(bus_.MethodCalls("KillSession").empty());
}

class LogoffKill : public Logoff {
  protected:
    LogoffKill() : Logoff({milliseconds(300), milliseconds(300)}) {}
};

TEST_F(LogoffKill, KillsWhenTerminateDoesNotEndTheSession) {
    bus_.SetTerminateEnds(false);
    struct Case {
        int endsOn;
        std::vector<std::string> kills;
    };
    const Case cases[] = {{SIGTERM, {"all 15"}}, {SIGKILL, {"all 15", "all 9"}}};
    int n = 0;
    for (const Case& c : cases) {
        std::string sid = "c" + std::to_string(++n);
        bus_.SetKillEndsOn(c.endsOn);
        uint32_t id = LoggedOnSession(sid);
        EXPECT_TRUE(logind_.LogoffSession(id)) << c.endsOn;
        std::vector<std::string> expected;
        for (const std::string& kill : c.kills) {
            expected.push_back(sid + " " + kill);
        }
        std::vector<std::string> kills;
        for (const std::string& call : bus_.MethodCalls("KillSession")) {
            if (call.rfind(sid + " ", 0) == 0) {
                kills.push_back(call);
            }
        }
        EXPECT_EQ(kills, expected);
        EXPECT_FALSE(bus_.HasSession(sid));
    }
}

TEST_F(LogoffKill, GivesUpAfterTheBounds) {
    bus_.SetTerminateEnds(false);
    uint32_t id = LoggedOnSession("4");
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(logind_.LogoffSession(id));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(900));
    EXPECT_EQ(bus_.MethodCalls("TerminateSession"), std::vector<std::string>{"4"});
    EXPECT_EQ(bus_.MethodCalls("KillSession"), (std::vector<std::string>{"4 all 15", "4 all 9"}));
    EXPECT_TRUE(bus_.HasSession("4"));
}

class LogoffForeign : public Logoff {
  protected:
    // Long enough after TerminateSession for the foreign signal to come while the wait goes on.
    explicit LogoffForeign(test::LogindBus::Policy policy = test::LogindBus::Policy::Open)
        : Logoff({milliseconds(5000), milliseconds(20000)}, policy) {}

    // Runs the logoff of session 5, whose TerminateSession does not end it, in another thread;
    // forge runs once TerminateSession has been called. The logoff's result.
    bool LogoffWhile(const std::function<void()>& forge) {
        bus_.SetTerminateEnds(false);
        bus_.SetKillEndsOn(SIGTERM);
        uint32_t id = LoggedOnSession("5");
        auto result = std::async(std::launch::async, [&] { return logind_.LogoffSession(id); });
        const auto deadline = std::chrono::steady_clock::now() + test::kWaitDeadline;
        while (bus_.MethodCalls("TerminateSession").empty() &&
               std::chrono::steady_clock::now() < deadline) {
        }
        EXPECT_EQ(bus_.MethodCalls("TerminateSession"), std::vector<std::string>{"5"});
        forge();
        EXPECT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return result.get();
    }
};

// A SessionRemoved that another sender emits must not end the wait: the logoff would then be
// taken as done while the session runs on, and the kills would never come.
TEST_F(LogoffForeign, ASessionRemovedFromAnotherSenderDoesNotEndTheWait) {
    EXPECT_TRUE(LogoffWhile([&] { bus_.EmitForeignSessionRemoved("5"); }));
    EXPECT_EQ(bus_.MethodCalls("KillSession"), std::vector<std::string>{"5 all 15"});
    EXPECT_FALSE(bus_.HasSession("5"));
}

// On the distribution's own bus policy another account may still address a SessionRemoved to the
// logoff's own connection, past its match rule.
class LogoffForged : public LogoffForeign {
  protected:
    LogoffForged() : LogoffForeign(test::LogindBus::Policy::Stock) {}
};

TEST_F(LogoffForged, ASessionRemovedAnotherAccountAddressesToTheLogoffDoesNotEndTheWait) {
    EXPECT_TRUE(
        LogoffWhile([&] { test::Forger(test::ConnectionsOf(getpid())).SessionRemoved("5"); }));
    EXPECT_EQ(bus_.MethodCalls("KillSession"), std::vector<std::string>{"5 all 15"});
    EXPECT_FALSE(bus_.HasSession("5"));
}

}  // namespace
}  // namespace zub::sessions
