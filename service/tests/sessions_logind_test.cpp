#include <gtest/gtest.h>

#include <algorithm>

#include "platform/core/Environment.h"
#include "platform/sessions/LogindSessions.h"
#include "service/Sessions.h"
#include "service/tests/log_lines.h"
#include "testsupport/LogindBus.h"

namespace zub::service {
namespace {

// The session tracking of the service against logind's double: the bus drives the table and
// the user records as the service's main loop would.
class SessionsOnLogind : public ::testing::Test {
  protected:
    SessionsOnLogind() : stores_(dir_), programFiles_(env::kProgramFilesVar, dir_.Path()) {
        for (const char* name : {"alice", "bob"}) {
            users_.Add().Username = name;
        }
        log_.Open();
    }
    void Register() {
        notifications_ = logind_.RegisterSessionNotification(
            [this](uint32_t id, int32_t event) { sessions_.SessionChange(id, event); });
        ASSERT_NE(notifications_, nullptr);
    }
    // The log's lines after the empty line and the start line.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines = test::LogLines(dir_.File("ZUB/ZUBevents.log"));
        lines.erase(lines.begin(), lines.begin() + std::min<std::ptrdiff_t>(2, lines.size()));
        return lines;
    }
    // Drives the bus until the log shows these INFO lines, and no others, since the last call.
    void ExpectInfo(const std::vector<std::string>& texts) {
        const size_t want = seen_ + texts.size();
        zub::test::PumpUntil(*notifications_, [&] { return Lines().size() >= want; });
        std::vector<std::string> expected;
        for (const std::string& text : texts) {
            expected.push_back("INFO      " + text);
        }
        std::vector<std::string> lines = Lines();
        EXPECT_EQ(std::vector<std::string>(
                      lines.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, lines.size())),
                      lines.end()),
                  expected);
        seen_ = lines.size();
    }
    TZubUser& User(const std::string& name) { return *users_.FindUser(name); }

    zub::test::TempDir dir_;
    zub::test::ScopedStores stores_;
    zub::test::ScopedEnv programFiles_;
    zub::test::LogindBus bus_;
    sessions::LogindSessions logind_;
    std::recursive_mutex lock_;
    TZubPrefs prefs_;
    ServiceLog log_{lock_, prefs_};
    TZubUsers users_;
    TSessions sessions_{lock_, users_, log_, logind_};
    std::unique_ptr<sessions::SessionNotifications> notifications_;
    size_t seen_ = 0;
};

TEST_F(SessionsOnLogind, LogonConsoleSwitchLockAndLogoff) {
    Register();
    bus_.AddSession("2", 1000, "alice", true);
    bus_.EmitSessionNew("2");
    ExpectInfo({"User alice logged on."});
    EXPECT_TRUE(User("alice").LoggedOn && User("alice").Connected);

    // Bob switches in at the console; his session then is locked and unlocked. Each change is
    // awaited: the service asks logind for the state, so a switch away and back that it sees
    // only afterwards is no switch at all.
    bus_.SetActive("2", false);
    ExpectInfo({"User alice disconnected."});
    bus_.AddSession("3", 1001, "bob", true);
    bus_.EmitSessionNew("3");
    bus_.SetLocked("3", true);
    bus_.SetLocked("3", false);
    ExpectInfo({"User bob logged on."});
    bus_.SetActive("3", false);
    ExpectInfo({"User bob disconnected."});
    bus_.SetActive("2", true);
    ExpectInfo({"User alice connected."});
    EXPECT_TRUE(User("alice").Connected);
    EXPECT_TRUE(User("bob").LoggedOn);
    EXPECT_FALSE(User("bob").Connected);

    User("alice").AppLogoff = true;
    bus_.EndSession("2");
    ExpectInfo({"User alice logged off."});
    EXPECT_FALSE(User("alice").LoggedOn || User("alice").Connected || User("alice").AppLogoff);
    EXPECT_EQ(sessions_.FindByUsername("alice"), nullptr);
}

TEST_F(SessionsOnLogind, TwoSessionsOfOneUserGreetersAndAnIdSeenAgain) {
    Register();
    bus_.AddSession("c1", 110, "lightdm", true, "greeter");
    bus_.EmitSessionNew("c1");
    bus_.AddSession("4", 1000, "alice", true);
    bus_.EmitSessionNew("4");
    bus_.AddSession("5", 1000, "alice", true);
    bus_.EmitSessionNew("5");
    ExpectInfo({"User alice logged on.", "User alice logged on."});
    EXPECT_EQ(sessions_.Count(), 2);

    // The other session is still in use: alice goes on counting.
    bus_.EndSession("5");
    ExpectInfo({"User alice logged off."});
    EXPECT_TRUE(User("alice").LoggedOn && User("alice").Connected);
    EXPECT_EQ(sessions_.FindByUsername("alice"), sessions_.FindBySessionID(4));

    bus_.AddSession("5", 1001, "bob", true);
    bus_.EmitSessionNew("5");
    ExpectInfo({"User bob logged on."});
    EXPECT_EQ(sessions_.Count(), 2);
    EXPECT_EQ(sessions_.FindByUsername("bob"), sessions_.FindBySessionID(5));
}

// After a restart of the service: bob at the console and alice switched away on the same seat
// are both logged on, and alice counts again once she comes back.
TEST_F(SessionsOnLogind, EverySessionThereAtStartIsLoggedOn) {
    bus_.AddSession("c2", 110, "lightdm", true, "greeter");
    bus_.AddSession("6", 1001, "bob", true);
    bus_.AddSession("7", 1000, "alice", false);
    Register();
    sessions_.SimulateLogon();
    const std::string simulating =
        " already logged in before the service was started, simulating logon message.";
    ExpectInfo({"User bob" + simulating, "User bob logged on.", "User alice" + simulating,
                "User alice logged on.", "User alice disconnected."});
    EXPECT_TRUE(User("bob").LoggedOn && User("bob").Connected);
    EXPECT_TRUE(User("alice").LoggedOn);
    EXPECT_FALSE(User("alice").Connected);
    // The sessions were known before the registration, so their changes are seen.
    bus_.SetActive("6", false);
    ExpectInfo({"User bob disconnected."});
    bus_.SetActive("7", true);
    ExpectInfo({"User alice connected."});
    EXPECT_TRUE(User("alice").Connected);
    bus_.EndSession("6");
    ExpectInfo({"User bob logged off."});
}

}  // namespace
}  // namespace zub::service
