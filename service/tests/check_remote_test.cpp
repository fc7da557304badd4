// The minute check in remote mode, against the test program's own PostgreSQL server reached as
// the network computer "127.0.0.1": what it writes to the shared store and to this computer's copy.

#include "platform/registry/PgConnection.h"
#include "service/tests/CheckFixture.h"
#include "testsupport/PgServer.h"
#include "testsupport/TcpRelay.h"

namespace zub::service::test {
namespace {

::testing::Environment* const kPg =
    ::testing::AddGlobalTestEnvironment(new zub::test::PgServerEnvironment);

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int kMonday = 1;
constexpr int kToday = 61;  // Monday 2 March 2026
const char kRemote[] = "127.0.0.1";

class RemoteCheck : public CheckFixture {
  protected:
    void SetUp() override {
        registry::pg::ForgetFailures();
        ASSERT_TRUE(zub::test::PgServerEnvironment::Server().ClearStore());
        prefs.UseRemoteRegistry = true;
        prefs.RemoteRegistry = kRemote;
    }
    void TearDown() override {
        registry::pg::SetAnswerTimeout(std::chrono::milliseconds(0));
        registry::pg::ForgetFailures();
    }

    // A setting in this computer's copy (remote false) or in the shared store.
    static void Put(bool remote, const std::string& user, const std::string& name, int32_t value) {
        registry::Registry reg;
        if (remote) {
            ASSERT_TRUE(reg.RegistryConnect(kRemote));
        }
        ASSERT_TRUE(reg.OpenKey(std::string(UsersKeyPath) + user, true));
        ASSERT_TRUE(reg.WriteInteger(name, value));
        ASSERT_TRUE(reg.CloseKey());
    }
    static int32_t Get(bool remote, const std::string& key, const std::string& name) {
        registry::Registry reg;
        int32_t value = -999;
        if ((!remote || reg.RegistryConnect(kRemote)) &&
            reg.OpenKeyReadOnly(std::string(UsersKeyPath) + key))
            reg.ReadInteger(name, value);
        return value;
    }
    // Minutes of today on a computer, in the shared store.
    static void PutSharedUsage(const std::string& user, const std::string& computer, int minutes) {
        registry::Registry reg;
        ASSERT_TRUE(reg.RegistryConnect(kRemote));
        ASSERT_TRUE(
            reg.OpenKey(std::string(UsersKeyPath) + user + "\\Computers\\" + computer, true));
        ASSERT_TRUE(reg.WriteInteger("TimeUsageMon", minutes));
        ASSERT_TRUE(reg.WriteInteger("DayOfYearMon", kToday));
        ASSERT_TRUE(reg.CloseKey());
    }
    // An account whose settings are in both stores, the same.
    void AddSharedAccount(const std::string& name, int32_t limit) {
        AddAccount(name, true, [&](TZubUser& u) { u.TimeLimitMon = limit; });
        ASSERT_TRUE(users.FindUser(name)->SaveToRegistry(true, kRemote, true, false, false));
    }
};

// However many users, a check reads the shared store once and stores into it once.
TEST_F(RemoteCheck, ACheckTakesTwoRoundTripsToTheSharedStore) {
    for (const char* name : {"alice", "bob", "carol", "dave"})
        AddSharedAccount(name, 60);
    for (const char* name : {"alice", "carol"})
        LogOn(name, 1);
    Check();
    const uint64_t trips = registry::pg::RoundTrips();
    Check();
    EXPECT_EQ(registry::pg::RoundTrips() - trips, 2u);
    EXPECT_EQ(Get(true, "carol\\Computers\\testhost", "TimeUsageMon"), 2);
    EXPECT_EQ(Get(true, "dave\\Computers\\testhost", "TimeUsageMon"), 0);
    EXPECT_THAT(log.Texts("ERROR"), IsEmpty());
}

// A manager on another computer changes the shared settings: this computer's copy, which its
// tray agents read, has them after the next check, without a restart of the service.
TEST_F(RemoteCheck, TheSharedSettingsReachThisComputersCopyAtTheNextCheck) {
    AddSharedAccount("alice", 60);
    LogOn("alice", 4);
    Put(true, "alice", "TimeLimitMon", 90);
    Put(true, "alice", "BonusTime", 15);
    Put(true, "alice", "BonusDayOfYear", kToday);
    Check();
    EXPECT_EQ(Get(false, "alice", "TimeLimitMon"), 90);
    EXPECT_EQ(Get(false, "alice", "BonusTime"), 15);
    EXPECT_EQ(Get(false, "alice", "BonusDayOfYear"), kToday);
    EXPECT_EQ(Get(false, "alice\\Computers\\testhost", "TimeUsageMon"), 1);
    EXPECT_EQ(Get(true, "alice\\Computers\\testhost", "TimeUsageMon"), 1);
    EXPECT_THAT(log.Texts("ERROR"), IsEmpty());
}

// The shared store is the store of record: settings go there only to create a missing key, so a
// change that a manager stores there during the check is kept.
TEST_F(RemoteCheck, SettingsGoToTheSharedStoreOnlyForAMissingKey) {
    AddSharedAccount("alice", 60);
    AddSharedAccount("bob", 60);
    AddAccount("carol", true, [](TZubUser& u) { u.TimeLimitMon = 45; });  // here only
    notices.onSend = [&](const std::string& text) {
        if (text.rfind("42, alice", 0) == 0)
            Put(true, "bob", "TimeLimitMon", 75);
    };
    Check();
    EXPECT_EQ(Get(true, "bob", "TimeLimitMon"), 75);
    EXPECT_EQ(Get(true, "carol", "TimeLimitMon"), 45);
    EXPECT_THAT(log.Texts("ERROR"),
                ElementsAre("Could not read user administration from the remote registry."));
    notices.onSend = nullptr;
    log.Clear();
    Check();
    EXPECT_EQ(Get(false, "bob", "TimeLimitMon"), 75);
    EXPECT_THAT(log.Texts("ERROR"), IsEmpty());
}

// Without the shared store the copy is all there is: the check writes no settings into it, so a
// change stored here meanwhile is kept as well.
TEST_F(RemoteCheck, AnUnreachableNetworkComputerLeavesThisComputersSettingsAlone) {
    AddSharedAccount("alice", 60);
    LogOn("alice", 4);
    zub::test::ClosedPort closed;
    zub::test::ScopedEnv port("PGPORT", closed.Port());
    registry::pg::ForgetFailures();
    notices.onSend = [&](const std::string& text) {
        if (text.rfind("42, alice", 0) == 0)
            Put(false, "alice", "TimeLimitMon", 80);
    };
    Put(false, "alice", "TimeLimitTue", 70);
    Check();
    EXPECT_EQ(Get(false, "alice", "TimeLimitMon"), 80);
    EXPECT_EQ(Get(false, "alice", "TimeLimitTue"), 70);
    EXPECT_EQ(Get(false, "alice\\Computers\\testhost", "TimeUsageMon"), 1);
    EXPECT_THAT(log.Texts("ERROR"),
                ElementsAre("Could not read user administration from the remote registry.",
                            "Could not save user administration to the remote registry."));
}

// A minute check of the test's other computer, "laptop", that shares the store: its own name,
// hive, log and service objects, with the same accounts and clock.
class Laptop {
  public:
    Laptop(FakeAccountSource& Accounts, const TZubPrefs& Prefs) : accounts_(Accounts) {
        prefs = Prefs;
        zub::test::ScopedEnv programFiles("PROGRAMFILES", dir_.Path());
        serviceLog_.Open();
    }

    // Runs fn as on the laptop.
    template <class Fn>
    void OnLaptop(Fn fn) {
        zub::test::ScopedStores stores(dir_);
        const std::string host = accounts_.hostName;
        accounts_.hostName = "laptop";
        fn();
        accounts_.hostName = host;
    }
    void Check() {
        OnLaptop([&] { check.CheckTimeLimits(); });
    }

    TZubUsers users;
    TZubPrefs prefs;
    RecordingNotices notices;

  private:
    FakeAccountSource& accounts_;
    zub::test::TempDir dir_;
    std::recursive_mutex lock_;
    ServiceLog serviceLog_{lock_, prefs};
    FakeSessions sessions_;

  public:
    TTimeCheck check{lock_, users, prefs, serviceLog_, notices, sessions_};
};

// The usage that the checks sent for the user ("42, <user>, <minutes>"), in order.
std::vector<int> UsageSent(RecordingNotices& Notices, const std::string& User) {
    std::vector<int> usage;
    const std::string prefix = "42, " + User + ", ";
    for (const std::string& text : Notices.Texts())
        if (text.rfind(prefix, 0) == 0)
            usage.push_back(std::stoi(text.substr(prefix.size())));
    return usage;
}

// The number of the check, counted from 1, whose notices first held text; 0 when none did.
int FirstCheckWith(RecordingNotices& Notices, const std::string& User, const std::string& Text) {
    int check = 0;
    const std::string usage = "42, " + User + ", ";
    for (const std::string& text : Notices.Texts()) {
        if (text.rfind(usage, 0) == 0)
            ++check;
        if (text == Text)
            return check;
    }
    return 0;
}

// The shared server stopped while the test runs, and always started again.
class ServerDown {
  public:
    ServerDown() { stopped_ = zub::test::PgServerEnvironment::Server().StopServer(); }
    ~ServerDown() { End(); }
    bool Stopped() const { return stopped_; }
    bool End() {
        if (stopped_ && zub::test::PgServerEnvironment::Server().StartServerAgain())
            stopped_ = false;
        return !stopped_;
    }

  private:
    bool stopped_ = false;
};

// A child uses two computers that share one limit, and the shared store goes away for a while:
// each computer goes on from the minutes it last knew of the other, so the limit still comes
// on the sum, and once the store is back no minute of either is lost.
TEST_F(RemoteCheck, TwoComputersKeepTheSharedLimitWhileTheStoreIsAway) {
    AddSharedAccount("kid", 8);
    LogOn("kid", 1);
    Laptop laptop(accounts_, prefs);
    laptop.OnLaptop([&] {
        ASSERT_TRUE(laptop.users.LoadFromRegistry(true, kRemote));
        TZubUser* kid = laptop.users.FindUser("kid");
        ASSERT_NE(kid, nullptr);
        kid->LoggedOn = kid->Connected = true;
    });
    auto minute = [&] {
        check.CheckTimeLimits();
        laptop.Check();
        clock_.Advance(std::chrono::minutes(1));
    };
    for (int i = 0; i < 3; ++i)
        minute();
    {
        ServerDown down;
        ASSERT_TRUE(down.Stopped());
        for (int i = 0; i < 3; ++i)
            minute();
        ASSERT_TRUE(down.End());
    }
    for (int i = 0; i < 2; ++i)
        minute();

    // Each check counts this computer's minute on top of what it knows of the other's; without
    // the store that is the other's count as last read.
    EXPECT_THAT(UsageSent(notices, "kid"), ElementsAre(1, 3, 5, 6, 7, 8, 10, 15));
    EXPECT_THAT(UsageSent(laptop.notices, "kid"), ElementsAre(2, 4, 6, 7, 8, 9, 14, 16));
    EXPECT_EQ(FirstCheckWith(notices, "kid", "30, kid"), 6);
    EXPECT_EQ(FirstCheckWith(laptop.notices, "kid", "30, kid"), 5);
    EXPECT_EQ(Get(true, "kid\\Computers\\testhost", "TimeUsageMon"), 8);
    EXPECT_EQ(Get(true, "kid\\Computers\\laptop", "TimeUsageMon"), 8);
}

// The laptop's service starts while the store can be reached, and the network goes away before
// its first check: the minutes of this computer that its start read still count, also when the
// store does not know one of the laptop's accounts yet.
TEST_F(RemoteCheck, AnOutageRightAfterAStartCountsTheMinutesTheStartRead) {
    AddSharedAccount("kid", 60);
    LogOn("kid", 1);
    Check(3);
    accounts_.accounts.push_back({"guest", 1999});
    Laptop laptop(accounts_, prefs);
    laptop.OnLaptop([&] {
        laptop.check.LoadAtStart();
        TZubUser* kid = laptop.users.FindUser("kid");
        ASSERT_NE(kid, nullptr);
        kid->LoggedOn = kid->Connected = true;
    });
    ServerDown down;
    ASSERT_TRUE(down.Stopped());
    for (int i = 0; i < 2; ++i) {
        laptop.Check();
        clock_.Advance(std::chrono::minutes(1));
    }
    EXPECT_THAT(UsageSent(laptop.notices, "kid"), ElementsAre(4, 5));
}

// The store stops answering under the check's open connection (its network went away without a
// word): the check waits for one answer only, then logs the failed read and reports and enforces
// on this computer's copy, which holds the other computer's minutes; once the store answers
// again its sum holds again.
TEST_F(RemoteCheck, AStoreThatStopsAnsweringUnderACheckLeavesItTheCopysSum) {
    zub::test::TcpRelay relay(zub::test::PgServerEnvironment::Server().Port());
    ASSERT_TRUE(relay.Ok());
    zub::test::ScopedEnv port("PGPORT", relay.Port());
    AddSharedAccount("kid", 6);
    AddSharedAccount("bob", 60);
    LogOn("kid", 1);
    PutSharedUsage("kid", "laptop", 4);
    Check();
    log.Clear();

    relay.SetMode(zub::test::TcpRelay::Mode::Silent);
    registry::pg::SetAnswerTimeout(std::chrono::milliseconds(300));
    const uint64_t trips = registry::pg::RoundTrips();
    const uint64_t attempts = registry::pg::ConnectAttempts();
    Check();
    EXPECT_EQ(registry::pg::RoundTrips() - trips, 1u);
    EXPECT_EQ(registry::pg::ConnectAttempts(), attempts);
    EXPECT_THAT(log.Texts("ERROR"),
                ElementsAre("Could not read user administration from the remote registry.",
                            "Could not save user administration to the remote registry.",
                            "Could not save user administration to the remote registry."));
    registry::pg::SetAnswerTimeout(std::chrono::milliseconds(0));
    relay.SetMode(zub::test::TcpRelay::Mode::Forward);
    Check();

    EXPECT_THAT(UsageSent(notices, "kid"), ElementsAre(5, 6, 7));
    EXPECT_EQ(FirstCheckWith(notices, "kid", "30, kid"), 2);
    EXPECT_EQ(Get(false, "kid\\Computers\\laptop", "TimeUsageMon"), 4);
    EXPECT_EQ(Get(true, "kid\\Computers\\testhost", "TimeUsageMon"), 3);
}

// The service starts while the network computer cannot be reached, after a run that read what
// the child used on another computer today: those minutes still count.
TEST_F(RemoteCheck, AStartWithoutTheNetworkComputerCountsTheMinutesLastReadFromIt) {
    AddSharedAccount("kid", 60);
    PutSharedUsage("kid", "laptop", 20);
    LogOn("kid", 1);
    Check();
    EXPECT_THAT(UsageSent(notices, "kid"), ElementsAre(21));

    zub::test::ClosedPort closed;
    zub::test::ScopedEnv port("PGPORT", closed.Port());
    registry::pg::ForgetFailures();
    notices.Clear();
    TZubUsers restarted;
    TTimeCheck again{lock, restarted, prefs, serviceLog, notices, sessions};
    again.CheckTimeLimits();
    EXPECT_THAT(UsageSent(notices, "kid"), ElementsAre(21));
    EXPECT_EQ(Get(false, "kid\\Computers\\laptop", "TimeUsageMon"), 20);
}

}  // namespace
}  // namespace zub::service::test
