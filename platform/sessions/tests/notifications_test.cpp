#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/sessions/LogindNotifications.h"
#include "platform/sessions/LogindSessions.h"
#include "testsupport/ForgedSignals.h"
#include "testsupport/LogindBus.h"

namespace zub::sessions {
namespace {

using Event = std::pair<uint32_t, int32_t>;

class Notifications : public ::testing::Test {
  protected:
    explicit Notifications(test::LogindBus::Policy policy = test::LogindBus::Policy::Open)
        : bus_(policy) {}

    void Register() {
        notifications_ = logind_.RegisterSessionNotification(
            [this](uint32_t id, int32_t event) { events_.emplace_back(id, event); });
        ASSERT_NE(notifications_, nullptr);
    }
    // Drives the bus until count events have come; a test then checks exactly what came, so a
    // later event also shows that an ignored signal before it produced nothing.
    std::vector<Event> Await(size_t count) {
        EXPECT_TRUE(test::PumpUntil(*notifications_, [&] { return events_.size() >= count; }))
            << "only " << events_.size() << " of " << count << " events came";
        return std::exchange(events_, {});
    }
    uint32_t Id(const std::string& logindId) { return logind_.IdOf(logindId); }
    size_t Known() { return dynamic_cast<LogindNotifications&>(*notifications_).KnownSessions(); }

    test::LogindBus bus_;
    LogindSessions logind_;
    std::unique_ptr<SessionNotifications> notifications_;
    std::vector<Event> events_;
};

TEST_F(Notifications, LogonConsoleSwitchAndLogoffMapToTheSessionChangeCodes) {
    Register();
    bus_.AddSession("2", 1000, "alice", true);
    bus_.EmitSessionNew("2");
    EXPECT_EQ(Await(1), (std::vector<Event>{{2u, WTS_SESSION_LOGON}}));
    EXPECT_EQ(logind_.GetSessionUsername(2), "alice");

    bus_.SetActive("2", false);
    EXPECT_EQ(Await(1), (std::vector<Event>{{2u, WTS_CONSOLE_DISCONNECT}}));
    bus_.SetActive("2", false);  // no change, no event
    bus_.SetActive("2", true);
    EXPECT_EQ(Await(1), (std::vector<Event>{{2u, WTS_CONSOLE_CONNECT}}));

    bus_.EndSession("2");
    EXPECT_EQ(Await(1), (std::vector<Event>{{2u, WTS_SESSION_LOGOFF}}));
    EXPECT_EQ(logind_.GetSessionUsername(2), "");
}

TEST_F(Notifications, LockGreeterAndForeignSignalsAreIgnored) {
    Register();
    bus_.AddSession("3", 1000, "alice", true);
    bus_.EmitSessionNew("3");
    Await(1);

    bus_.SetLocked("3", true);
    bus_.SetLocked("3", false);
    bus_.AddSession("c1", 110, "lightdm", true, "greeter");
    bus_.EmitSessionNew("c1");
    bus_.SetActive("c1", false);
    bus_.EndSession("c1");

    // A local user can emit logind's signals under his own name; they must not count.
    bus_.EmitForeignSessionRemoved("3");

    bus_.SetActive("3", false);
    EXPECT_EQ(Await(1), (std::vector<Event>{{3u, WTS_CONSOLE_DISCONNECT}}));
}

// A child who switched away could make his session look inactive, and so stop counting, with a
// PropertiesChanged of his own.
TEST_F(Notifications, AnActiveChangeFromAnotherSenderIsIgnored) {
    Register();
    bus_.AddSession("3", 1000, "alice", true);
    bus_.EmitSessionNew("3");
    EXPECT_EQ(Await(1), (std::vector<Event>{{3u, WTS_SESSION_LOGON}}));
    bus_.EmitForeignActiveChanged("3", false);
    bus_.EndSession("3");
    EXPECT_EQ(Await(1), (std::vector<Event>{{3u, WTS_SESSION_LOGOFF}}));
}

// Even logind's own word is only a prompt: the state is asked of logind, and a session it does not
// show is neither announced nor kept.
TEST_F(Notifications, ASignalIsOnlyAPromptToAskLogind) {
    bus_.AddSession("2", 1000, "alice", true);
    Register();
    bus_.EmitSessionRemoved("2");
    bus_.EmitActiveChanged("2", false);
    bus_.EmitSessionNew("9");
    bus_.SetActive("2", false);
    EXPECT_EQ(Await(1), (std::vector<Event>{{2u, WTS_CONSOLE_DISCONNECT}}));
    EXPECT_EQ(Known(), 1u);
}

TEST_F(Notifications, ARestartedLogindIsHeardUnderItsNewName) {
    Register();
    bus_.RestartLogind();
    bus_.AddSession("4", 1000, "alice", true);
    bus_.EmitSessionNew("4");
    EXPECT_EQ(Await(1), (std::vector<Event>{{4u, WTS_SESSION_LOGON}}));
}

// logind restarted (an upgrade) while sessions began, ended and switched: the new logind is asked
// for its sessions, and each change comes as the event its signal would have brought. Only a
// new owner is asked, not the bus without one, and logind's signals are heard on as before.
TEST_F(Notifications, ARestartedLogindIsAskedForItsSessions) {
    bus_.AddSession("2", 1000, "alice", true);   // ends
    bus_.AddSession("3", 1001, "bob", true);     // switched away from
    bus_.AddSession("4", 1002, "carol", false);  // switched to
    bus_.AddSession("5", 1003, "dave", true);    // goes on as it was
    bus_.AddSession("c1", 110, "lightdm", true, "greeter");
    Register();
    bus_.RestartLogind([&] {
        bus_.AddSession("3", 1001, "bob", false);
        bus_.AddSession("4", 1002, "carol", true);
        bus_.AddSession("5", 1003, "dave", true);
        bus_.AddSession("6", 1004, "erin", true);
        // Begun on the seat while another session is in front.
        bus_.AddSession("c7", 1005, "frank", false);
        bus_.AddSession("c8", 110, "lightdm", true, "greeter");
    });
    const uint32_t c7 = Id("c7");
    std::vector<Event> events = Await(6);
    EXPECT_THAT(events, ::testing::UnorderedElementsAre(
                            Event{2u, WTS_SESSION_LOGOFF}, Event{3u, WTS_CONSOLE_DISCONNECT},
                            Event{4u, WTS_CONSOLE_CONNECT}, Event{6u, WTS_SESSION_LOGON},
                            Event{c7, WTS_SESSION_LOGON}, Event{c7, WTS_CONSOLE_DISCONNECT}));
    // A disconnect before the logon would be undone by it.
    EXPECT_LT(std::find(events.begin(), events.end(), Event{c7, WTS_SESSION_LOGON}),
              std::find(events.begin(), events.end(), Event{c7, WTS_CONSOLE_DISCONNECT}));
    std::vector<std::string> queries = bus_.Queries();
    EXPECT_EQ(std::count(queries.begin(), queries.end(), "ListSessions"), 1);

    bus_.SetActive("5", false);
    EXPECT_EQ(Await(1), (std::vector<Event>{{5u, WTS_CONSOLE_DISCONNECT}}));
    EXPECT_EQ(Known(), 5u);
}

// A new logind that cannot list its sessions yet has said nothing about them: none ends.
TEST_F(Notifications, AListingThatFailsEndsNoSession) {
    bus_.AddSession("2", 1000, "alice", true);
    Register();
    bus_.RestartLogind([&] {
        bus_.AddSession("2", 1000, "alice", true);
        bus_.FailListSessions();
    });
    bus_.SetActive("2", false);
    EXPECT_EQ(Await(1), (std::vector<Event>{{2u, WTS_CONSOLE_DISCONNECT}}));
    EXPECT_THAT(bus_.Queries(), ::testing::Contains("ListSessions"));
    EXPECT_EQ(Known(), 1u);
}

// On the distribution's own bus policy no other account may own logind's name, but any may
// address logind's signals to this connection, past the match rules.
class ForgedSignals : public Notifications {
  protected:
    ForgedSignals() : Notifications(test::LogindBus::Policy::Stock) {}

    // A forger as another account, addressing this process's one connection: the registration's.
    test::Forger Forger() { return test::Forger(test::ConnectionsOf(getpid())); }

    // Ends with logind's own change of session 2, which is the only one seen; the forgeries
    // before it cost not even a question to logind. Only the pumps here make the registration
    // ask anything.
    void ExpectOnlyLogindsOwnChange() {
        const size_t before = bus_.Queries().size();
        bus_.SetActive("2", false);
        EXPECT_EQ(Await(1), (std::vector<Event>{{2u, WTS_CONSOLE_DISCONNECT}}));
        std::vector<std::string> queries = bus_.Queries();
        EXPECT_EQ(
            std::vector<std::string>(queries.begin() + static_cast<std::ptrdiff_t>(before),
                                     queries.end()),
            std::vector<std::string>{
                "Get /org/freedesktop/login1/session/2 org.freedesktop.login1.Session.Active"});
    }
};

TEST_F(ForgedSignals, ALogoffOrASwitchOfAnotherAccountChangesNothing) {
    bus_.AddSession("2", 1500, "kid", true);
    // A sibling's session that is not in use.
    bus_.AddSession("3", 1501, "sis", false);
    Register();
    test::Forger forger = Forger();
    forger.SessionRemoved("2");
    forger.ActiveChanged("2", false);
    forger.ActiveChanged("3", true);
    ExpectOnlyLogindsOwnChange();
    EXPECT_EQ(Known(), 2u);
}

// Only the bus announces a new owner of logind's name. Taken from anyone else, such an
// announcement would have the sessions listed again, each time, and logind's own signals go
// unheard.
TEST_F(ForgedSignals, ANewOwnerOfLogindsNameFromAnotherAccountIsNotTaken) {
    bus_.AddSession("2", 1500, "kid", true);
    Register();
    Forger().NameOwnerChanged(100, "", ":1.1");
    ExpectOnlyLogindsOwnChange();
}

TEST_F(ForgedSignals, ThousandsOfForgedAnnouncementsAreNotKept) {
    bus_.AddSession("2", 1500, "kid", true);
    Register();
    Forger().SessionNews(3000, 4096);
    ExpectOnlyLogindsOwnChange();
    EXPECT_EQ(Known(), 1u);
}

TEST_F(Notifications, SessionsOfOneUserAndAnIdSeenAgain) {
    Register();
    bus_.AddSession("4", 1000, "alice", true);
    bus_.EmitSessionNew("4");
    // A second logon on the seat while the first session is in front: logged on, not shown.
    bus_.AddSession("c5", 1000, "alice", false);
    bus_.EmitSessionNew("c5");
    const uint32_t c5 = Id("c5");
    EXPECT_EQ(Await(3),
              (std::vector<Event>{
                  {4u, WTS_SESSION_LOGON}, {c5, WTS_SESSION_LOGON}, {c5, WTS_CONSOLE_DISCONNECT}}));
    EXPECT_EQ(logind_.GetSessionUsername(c5), "alice");

    bus_.EndSession("c5");
    EXPECT_EQ(Await(1), (std::vector<Event>{{c5, WTS_SESSION_LOGOFF}}));
    bus_.AddSession("c5", 1001, "bob", true);
    bus_.EmitSessionNew("c5");
    EXPECT_EQ(Await(1), (std::vector<Event>{{c5, WTS_SESSION_LOGON}}));
    EXPECT_EQ(logind_.GetSessionUsername(c5), "bob");
}

TEST_F(Notifications, SessionsThatExistedBeforeTheRegistrationAreTracked) {
    bus_.AddSession("6", 1000, "alice", true);
    bus_.AddSession("c7", 110, "lightdm", true, "greeter");
    Register();
    bus_.SetActive("c7", false);
    bus_.SetActive("6", false);
    EXPECT_EQ(Await(1), (std::vector<Event>{{6u, WTS_CONSOLE_DISCONNECT}}));
    bus_.EndSession("6");
    EXPECT_EQ(Await(1), (std::vector<Event>{{6u, WTS_SESSION_LOGOFF}}));
}

TEST_F(Notifications, EnumerateListsTheUserSessionsWithTheirActiveState) {
    EXPECT_TRUE(logind_.EnumerateSessions().empty());
    bus_.AddSession("c8", 110, "lightdm", true, "greeter");
    bus_.AddSession("8", 1000, "alice", false);
    bus_.AddSession("9", 1001, "bob", true);
    std::vector<SessionInfo> listed = logind_.EnumerateSessions();
    std::vector<std::tuple<uint32_t, std::string, bool>> seen;
    for (const SessionInfo& session : listed) {
        seen.emplace_back(session.SessionID, session.UserName, session.Active);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::tuple<uint32_t, std::string, bool>>{{8u, "alice", false},
                                                                          {9u, "bob", true}}));
}

TEST(LostBus, ProcessReportsTheLossAndTheDescriptorGoes) {
    auto bus = std::make_unique<test::LogindBus>();
    LogindSessions logind;
    auto notifications = logind.RegisterSessionNotification([](uint32_t, int32_t) {});
    ASSERT_NE(notifications, nullptr);
    EXPECT_GE(notifications->Fd(), 0);
    EXPECT_TRUE(notifications->Process());
    bus.reset();
    // A loop that polls a dead descriptor would spin: it must see the loss and stop.
    EXPECT_TRUE(test::PumpUntil(*notifications, [&] { return !notifications->Process(); }));
    EXPECT_EQ(notifications->Fd(), -1);
    EXPECT_FALSE(notifications->Process());
}

TEST(NoBus, RegistrationAndQueriesFail) {
    test::TempDir dir;
    test::ScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.File("none"));
    LogindSessions logind;
    EXPECT_EQ(logind.RegisterSessionNotification([](uint32_t, int32_t) {}), nullptr);
    EXPECT_TRUE(logind.EnumerateSessions().empty());
    EXPECT_EQ(logind.GetSessionUsername(logind.IdOf("2")), "");
    EXPECT_FALSE(logind.LogoffSession(logind.IdOf("2")));
}

}  // namespace
}  // namespace zub::sessions
