#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/core/Environment.h"
#include "service/Sessions.h"
#include "service/tests/log_lines.h"
#include "testsupport/TempDir.h"

namespace zub::service {
namespace {

using sessions::WTS_CONSOLE_CONNECT;
using sessions::WTS_CONSOLE_DISCONNECT;
using sessions::WTS_SESSION_LOGOFF;
using sessions::WTS_SESSION_LOGON;

// Sessions and their users as the system would tell them, without a bus.
class FakeTerminalServices : public sessions::TerminalServices {
  public:
    std::unique_ptr<sessions::SessionNotifications> RegisterSessionNotification(
        sessions::SessionEventHandler) override {
        return nullptr;
    }
    std::vector<sessions::SessionInfo> EnumerateSessions() override { return existing; }
    std::string GetSessionUsername(uint32_t SessionID) override { return names[SessionID]; }
    bool LogoffSession(uint32_t) override { return false; }

    std::map<uint32_t, std::string> names;
    std::vector<sessions::SessionInfo> existing;
};

class SessionTable : public ::testing::Test {
  protected:
    SessionTable() : stores_(dir_), programFiles_(env::kProgramFilesVar, dir_.Path()) {
        clock_.SetLocal(2026, 3, 7, 9, 5, 3);
        for (const char* name : {"alice", "bob"}) {
            users_.Add().Username = name;
        }
        log_.Open();
        skip_ = Lines().size();
    }
    TZubUser& User(const std::string& name) { return *users_.FindUser(name); }
    // The log's lines since the start, without their date and time.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines = test::LogLines(dir_.File("ZUB/ZUBevents.log"));
        return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(skip_, lines.size())),
                lines.end()};
    }

    zub::test::TempDir dir_;
    zub::test::ScopedStores stores_;
    zub::test::ScopedEnv programFiles_;
    FakeClock clock_;
    ScopedClock useClock_{clock_};
    std::recursive_mutex lock_;
    TZubPrefs prefs_;
    ServiceLog log_{lock_, prefs_};
    TZubUsers users_;
    FakeTerminalServices wts_;
    TSessions sessions_{lock_, users_, log_, wts_};
    size_t skip_ = 0;
};

TEST_F(SessionTable, LogonConsoleSwitchAndLogoff) {
    wts_.names = {{2, "alice"}, {3, "bob"}};
    User("alice").AppLogoff = true;
    sessions_.SessionChange(2, WTS_SESSION_LOGON);
    EXPECT_TRUE(User("alice").LoggedOn && User("alice").Connected);

    // Bob switches in at the console, then alice switches back.
    sessions_.SessionChange(2, WTS_CONSOLE_DISCONNECT);
    sessions_.SessionChange(3, WTS_SESSION_LOGON);
    EXPECT_TRUE(User("alice").LoggedOn);
    EXPECT_FALSE(User("alice").Connected);
    EXPECT_TRUE(User("bob").LoggedOn && User("bob").Connected);
    sessions_.SessionChange(3, WTS_CONSOLE_DISCONNECT);
    sessions_.SessionChange(2, WTS_CONSOLE_CONNECT);
    EXPECT_TRUE(User("alice").Connected);

    sessions_.SessionChange(2, WTS_SESSION_LOGOFF);
    EXPECT_FALSE(User("alice").LoggedOn || User("alice").Connected || User("alice").AppLogoff);
    EXPECT_EQ(sessions_.FindByUsername("alice"), nullptr);
    EXPECT_EQ(sessions_.FindByUsername("bob"), sessions_.FindBySessionID(3));
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "INFO      User alice logged on.", "INFO      User alice disconnected.",
                           "INFO      User bob logged on.", "INFO      User bob disconnected.",
                           "INFO      User alice connected.", "INFO      User alice logged off."}));
}

TEST_F(SessionTable, OtherEventsChangeNothing) {
    wts_.names = {{2, "alice"}};
    sessions_.SessionChange(2, WTS_SESSION_LOGON);
    // Remote connect and disconnect, lock and unlock, and anything else.
    for (int32_t event : {0, 3, 4, 7, 8, 9}) {
        sessions_.SessionChange(2, event);
        sessions_.SessionChange(9, event);
    }
    EXPECT_EQ(sessions_.Count(), 1);
    EXPECT_TRUE(User("alice").LoggedOn && User("alice").Connected);
    EXPECT_EQ(Lines().size(), 1u);
    // The table's own update still adds the record of a new id.
    TSession& added = sessions_.UpdateSession(9, 7);
    EXPECT_EQ(sessions_.Count(), 2);
    EXPECT_EQ(added.SessionID, 9u);
    EXPECT_FALSE(added.LoggedOn || added.Connected || !added.Username.empty());
}

// An account often holds several sessions (a desktop, a console login, ssh): the end of one, or a
// switch away from one, must not stop the counting while another is in use.
TEST_F(SessionTable, AUserCountsWhileAnyOfItsSessionsIsInUse) {
    wts_.names = {{2, "alice"}, {5, "alice"}};
    struct Step {
        uint32_t session;
        int32_t event;
        bool loggedOn, connected;
    };
    const Step steps[] = {
        {2, WTS_SESSION_LOGON, true, true},      {5, WTS_SESSION_LOGON, true, true},
        {5, WTS_CONSOLE_DISCONNECT, true, true}, {2, WTS_CONSOLE_DISCONNECT, true, false},
        {5, WTS_CONSOLE_CONNECT, true, true},    {5, WTS_SESSION_LOGOFF, true, false},
        {2, WTS_CONSOLE_CONNECT, true, true},    {2, WTS_SESSION_LOGOFF, false, false},
    };
    for (const Step& step : steps) {
        sessions_.SessionChange(step.session, step.event);
        EXPECT_EQ(User("alice").LoggedOn, step.loggedOn) << step.session << " " << step.event;
        EXPECT_EQ(User("alice").Connected, step.connected) << step.session << " " << step.event;
    }
    // One line per event, as for a single session.
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{
                  "INFO      User alice logged on.", "INFO      User alice logged on.",
                  "INFO      User alice disconnected.", "INFO      User alice disconnected.",
                  "INFO      User alice connected.", "INFO      User alice logged off.",
                  "INFO      User alice connected.", "INFO      User alice logged off."}));
}

// The logoff notice stays until the user's last session has ended: closing a second session
// would otherwise earn a fresh notice and put off the forced logoff again and again.
TEST_F(SessionTable, TheNoticeFlagGoesWithTheLastSession) {
    wts_.names = {{2, "alice"}, {5, "alice"}};
    sessions_.SessionChange(2, WTS_SESSION_LOGON);
    sessions_.SessionChange(5, WTS_SESSION_LOGON);
    User("alice").AppLogoff = true;
    sessions_.SessionChange(5, WTS_SESSION_LOGOFF);
    EXPECT_TRUE(User("alice").AppLogoff);
    sessions_.SessionChange(2, WTS_SESSION_LOGOFF);
    EXPECT_FALSE(User("alice").AppLogoff);
}

TEST_F(SessionTable, TheSessionsOfAUserAreItsLoggedOnOnes) {
    wts_.names = {{2, "alice"}, {3, "bob"}, {5, "alice"}, {6, "alice"}, {7, "carol"}};
    for (uint32_t id : {2u, 3u, 5u, 6u, 7u}) {
        sessions_.SessionChange(id, WTS_SESSION_LOGON);
    }
    sessions_.SessionChange(5, WTS_SESSION_LOGOFF);
    sessions_.SessionChange(6, WTS_CONSOLE_DISCONNECT);
    // carol is not in the collection: her record keeps its name after the logoff.
    sessions_.SessionChange(7, WTS_SESSION_LOGOFF);
    EXPECT_EQ(sessions_.SessionsOf("alice"), (std::vector<uint32_t>{2, 6}));
    EXPECT_EQ(sessions_.SessionsOf("carol"), std::vector<uint32_t>{});
    EXPECT_EQ(sessions_.SessionsOf("Alice"), std::vector<uint32_t>{});
}

TEST_F(SessionTable, SessionsWithoutAKnownUserAreTrackedButNotLoggedOrCounted) {
    // An account the collection does not hold, a name differing in case, no name at all.
    wts_.names = {{2, "carol"}, {3, "Alice"}, {4, ""}};
    for (uint32_t id : {2u, 3u, 4u}) {
        sessions_.SessionChange(id, WTS_SESSION_LOGON);
    }
    EXPECT_EQ(sessions_.Count(), 3);
    EXPECT_TRUE(sessions_.FindBySessionID(2)->LoggedOn);
    EXPECT_EQ(sessions_.FindByUsername("carol"), sessions_.FindBySessionID(2));
    EXPECT_FALSE(User("alice").LoggedOn);
    sessions_.SessionChange(2, WTS_SESSION_LOGOFF);
    // The name stays with a record whose user was never found.
    EXPECT_EQ(sessions_.FindBySessionID(2)->Username, "carol");
    EXPECT_TRUE(Lines().empty());
}

TEST_F(SessionTable, AnIdSeenAgainReusesItsRecord) {
    wts_.names = {{2, "alice"}};
    sessions_.SessionChange(2, WTS_SESSION_LOGON);
    sessions_.SessionChange(2, WTS_SESSION_LOGOFF);
    wts_.names = {{2, "bob"}};
    sessions_.SessionChange(2, WTS_SESSION_LOGON);
    EXPECT_EQ(sessions_.Count(), 1);
    EXPECT_EQ(sessions_.GetItem(0).Username, "bob");
    EXPECT_TRUE(User("bob").LoggedOn);
    EXPECT_FALSE(User("alice").LoggedOn);
    EXPECT_THROW(sessions_.GetItem(1), std::out_of_range);
}

TEST_F(SessionTable, TheTableIsLoggedAsDebugRowsOnlyWithDebugLogging) {
    wts_.names = {{2, "alice"}, {3000000000u, "bob"}};
    sessions_.SessionChange(2, WTS_SESSION_LOGON);
    prefs_.UseDebugLogging = true;
    sessions_.SessionChange(3000000000u, WTS_SESSION_LOGON);
    sessions_.SessionChange(2, WTS_SESSION_LOGOFF);
    const std::string heading = "DEBUG       USER                 SESSION   LOGGEDON   CONNECTED";
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "INFO      User alice logged on.",
                           "INFO      User bob logged on.",
                           heading,
                           "DEBUG       alice                      2          Y           Y",
                           "DEBUG       bob                  3000000000          Y           Y",
                           "INFO      User alice logged off.",
                           heading,
                           "DEBUG                                  2          -           -",
                           "DEBUG       bob                  3000000000          Y           Y",
                       }));
}

TEST_F(SessionTable, TheSimulatedLogonAtStartTakesEverySessionOfAUser) {
    sessions_.SimulateLogon();
    EXPECT_TRUE(Lines().empty());
    // bob at the console, alice switched away on the same seat, an account the collection does
    // not hold, and a session without a name.
    wts_.names = {{7, "bob"}, {8, "alice"}, {9, "carol"}, {11, "bob"}};
    wts_.existing = {{7, "bob", true},
                     {8, "alice", false},
                     {9, "carol", true},
                     {10, "", true},
                     {11, "bob", false}};
    sessions_.SimulateLogon();
    EXPECT_TRUE(User("bob").LoggedOn && User("bob").Connected);
    EXPECT_TRUE(User("alice").LoggedOn);
    EXPECT_FALSE(User("alice").Connected);
    EXPECT_EQ(sessions_.SessionsOf("bob"), (std::vector<uint32_t>{7, 11}));
    const std::string simulating =
        " already logged in before the service was started, simulating logon message.";
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "INFO      User bob" + simulating, "INFO      User bob logged on.",
                           "INFO      User alice" + simulating, "INFO      User alice logged on.",
                           "INFO      User alice disconnected.", "INFO      User bob" + simulating,
                           "INFO      User bob logged on.", "INFO      User bob disconnected."}));
    // alice comes back to the console.
    sessions_.SessionChange(8, WTS_CONSOLE_CONNECT);
    EXPECT_TRUE(User("alice").Connected);
}

}  // namespace
}  // namespace zub::service
