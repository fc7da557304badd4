// The minute check in remote mode, against the test program's own PostgreSQL server reached as
// the network computer "127.0.0.1": what it writes to the shared store and to this computer's copy.

#include "platform/registry/PgConnection.h"
#include "service/tests/CheckFixture.h"
#include "testsupport/PgServer.h"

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
    void TearDown() override { registry::pg::ForgetFailures(); }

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

}  // namespace
}  // namespace zub::service::test
