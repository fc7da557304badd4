// The user administration on a network computer: the shared PostgreSQL store of the test
// program's own server, reached as the network computer "127.0.0.1".

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/registry/PgConnection.h"
#include "shared/ZubUsers.h"
#include "shared/tests/SharedFixture.h"
#include "testsupport/PgServer.h"
#include "testsupport/TcpRelay.h"

namespace zub::test {
namespace {

::testing::Environment* const kPg = ::testing::AddGlobalTestEnvironment(new PgServerEnvironment);

using Lines = std::vector<std::string>;
namespace pg = registry::pg;

const char kRemote[] = "127.0.0.1";
const char kDays[7][4] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr int32_t kLastWeek = 146;  // the Monday a week before

std::string Day(const char* group, int32_t weekday) {
    return group + std::string(kDays[weekday - 1]);
}

class RemoteTest : public SharedFixture {
  protected:
    void SetUp() override {
        pg::ForgetFailures();
        ASSERT_TRUE(PgServerEnvironment::Server().ClearStore());
        user.Username = "alice";
    }
    void TearDown() override {
        pg::SetAnswerTimeout(std::chrono::milliseconds(0));
        pg::ForgetFailures();
    }

    // A handle on this computer's hive, or on the shared store.
    static void Attach(registry::Registry& reg, bool remote) {
        if (remote) {
            ASSERT_TRUE(reg.RegistryConnect(kRemote));
        }
    }

    static void Put(bool remote, const std::string& key, const std::string& name, int32_t value) {
        registry::Registry reg;
        Attach(reg, remote);
        ASSERT_TRUE(reg.OpenKey(key, true)) << key;
        ASSERT_TRUE(reg.WriteInteger(name, value));
        ASSERT_TRUE(reg.CloseKey());
    }

    static int32_t Get(bool remote, const std::string& key, const std::string& name) {
        registry::Registry reg;
        int32_t value = -999;
        if (!remote || reg.RegistryConnect(kRemote)) {
            if (reg.OpenKeyReadOnly(key))
                reg.ReadInteger(name, value);
        }
        return value;
    }

    static bool Exists(bool remote, const std::string& key) {
        registry::Registry reg;
        return (!remote || reg.RegistryConnect(kRemote)) && reg.KeyExists(key);
    }

    // Every setting of a user: ZubControl 1, hours begin..18, limits limit+day, bonus -30 today.
    static void StoreSettings(bool remote, const std::string& name, int32_t begin, int32_t limit) {
        registry::Registry reg;
        Attach(reg, remote);
        ASSERT_TRUE(reg.OpenKey(UserKey(name), true));
        ASSERT_TRUE(reg.WriteInteger("ZubControl", 1));
        for (int32_t d = 1; d <= 7; ++d) {
            ASSERT_TRUE(reg.WriteInteger(Day("AllowBegin", d), begin));
            ASSERT_TRUE(reg.WriteInteger(Day("AllowEnd", d), 18));
            ASSERT_TRUE(reg.WriteInteger(Day("TimeLimit", d), limit + d));
        }
        ASSERT_TRUE(reg.WriteInteger("BonusTime", -30));
        ASSERT_TRUE(reg.WriteInteger("BonusDayOfYear", kDayOfYear));
        ASSERT_TRUE(reg.CloseKey());
    }

    static void StoreUsage(bool remote, const std::string& computer, int32_t count,
                           int32_t stamp = kDayOfYear) {
        Put(remote, ComputerKey("alice", computer), Day("TimeUsage", kMonday), count);
        Put(remote, ComputerKey("alice", computer), Day("DayOfYear", kMonday), stamp);
    }

    void Count(int32_t minutes) { user.TodaysLocalTimeUsage(Today()) += minutes; }

    TZubUser user;
};

TEST_F(RemoteTest, ALoadTakesTheSharedValuesWhereThereAreAndTheLocalOnesElsewhere) {
    StoreSettings(false, "alice", 9, 30);
    // The shared key ends after AllowBeginTue: the reading stops there.
    Put(true, UserKey("alice"), "ZubControl", 0);
    Put(true, UserKey("alice"), "AllowBeginMon", 6);
    Put(true, UserKey("alice"), "AllowBeginTue", 5);

    EXPECT_TRUE(user.LoadFromRegistry(true, kRemote, false));
    EXPECT_FALSE(user.ZubControl);
    EXPECT_EQ(user.AllowBeginMon, 6);
    EXPECT_EQ(user.AllowBeginTue, 5);
    EXPECT_EQ(user.AllowBeginWed, 9);
    EXPECT_EQ(user.AllowEndMon, 18);
    EXPECT_EQ(user.TimeLimitSun, 37);
    EXPECT_EQ(user.TodaysAllowBegin, 6);
    EXPECT_EQ(user.TodaysTimeLimit, 31);
    EXPECT_EQ(user.TodaysBonusTime, -30);
    // A load writes nothing: the local registry keeps its own values.
    EXPECT_EQ(Get(false, UserKey("alice"), "AllowBeginMon"), 9);
    EXPECT_EQ(Get(false, UserKey("alice"), "ZubControl"), 1);
}

TEST_F(RemoteTest, AUserTheSharedStoreLacksFailsAndKeepsTheLocalSettings) {
    StoreSettings(false, "alice", 9, 30);
    StoreUsage(false, "testhost", 20);
    EXPECT_FALSE(user.LoadFromRegistry(true, kRemote, false));
    EXPECT_TRUE(user.ZubControl);
    EXPECT_EQ(user.AllowBeginMon, 9);
    // This computer's count is the local one; the shared store has none of it, so the total is
    // this computer's count alone.
    EXPECT_EQ(user.LocalTimeUsageMon, 20);
    EXPECT_EQ(user.TotalTimeUsageMon, 20);
    EXPECT_EQ(user.TodaysTimeUsage, 20);
    EXPECT_FALSE(Exists(true, UserKey("alice")));  // never created by a load
}

TEST_F(RemoteTest, TheTotalSumsTheSharedSubkeysOnlyWithThisComputersLargestCount) {
    StoreSettings(true, "alice", 7, 60);
    StoreUsage(false, "testhost", 40);
    StoreUsage(false, "ghost", 100);  // only in the local copy: not counted
    StoreUsage(true, "testhost", 25);
    StoreUsage(true, "other", 15);
    StoreUsage(true, "stale", 50, kLastWeek);

    EXPECT_TRUE(user.LoadFromRegistry(true, kRemote, false));
    EXPECT_EQ(user.LocalTimeUsageMon, 40);
    EXPECT_EQ(user.TotalTimeUsageMon, 40 + 15);
    EXPECT_EQ(user.TodaysTimeUsage, 55);

    // A count in memory above both stored ones wins.
    Count(5);
    EXPECT_TRUE(user.LoadFromRegistry(true, kRemote, false));
    EXPECT_EQ(user.LocalTimeUsageMon, 45);
    EXPECT_EQ(user.TodaysTimeUsage, 60);
}

TEST_F(RemoteTest, ASaveLeavesTheSameValuesInBothStores) {
    ASSERT_FALSE(user.LoadFromRegistry(false, "", false));  // a new user, counted today
    user.ZubControl = true;
    user.AllowBeginMon = 8;
    Count(12);
    EXPECT_TRUE(user.SaveToRegistry(true, kRemote, true, true, true));
    for (bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "shared" : "local");
        EXPECT_EQ(Get(remote, UserKey("alice"), "ZubControl"), 1);
        EXPECT_EQ(Get(remote, UserKey("alice"), "AllowBeginMon"), 8);
        EXPECT_EQ(Get(remote, UserKey("alice"), "BonusDayOfYear"), 0);
        EXPECT_EQ(Get(remote, ComputerKey("alice", "testhost"), "TimeUsageMon"), 12);
        EXPECT_EQ(Get(remote, ComputerKey("alice", "testhost"), "DayOfYearMon"), kDayOfYear);
        EXPECT_EQ(Get(remote, ComputerKey("alice", "testhost"), "TimeUsageTue"), -999);
    }
    // With no flag set nothing is written and the answer is whether the connection worked.
    EXPECT_TRUE(user.SaveToRegistry(true, kRemote, false, false, false));
}

TEST_F(RemoteTest, TwoComputersCountIntoOneSharedStore) {
    StoreSettings(true, "alice", 7, 60);
    accounts.hostName = "pc1";
    ASSERT_TRUE(user.LoadFromRegistry(true, kRemote, false));
    Count(10);
    ASSERT_TRUE(user.SaveToRegistry(true, kRemote, true, true, true));
    {
        // The second computer: its own name and its own local registry.
        TempDir otherDir;
        ScopedStores otherStores(otherDir);
        accounts.hostName = "pc2";
        TZubUser other;
        other.Username = "alice";
        ASSERT_TRUE(other.LoadFromRegistry(true, kRemote, false));
        EXPECT_EQ(other.TodaysTimeUsage, 10);
        EXPECT_EQ(other.LocalTimeUsageMon, 0);
        other.TodaysLocalTimeUsage(Today()) += 7;
        ASSERT_TRUE(other.SaveToRegistry(true, kRemote, true, true, true));
    }
    accounts.hostName = "pc1";
    ASSERT_TRUE(user.LoadFromRegistry(true, kRemote, false));
    EXPECT_EQ(user.LocalTimeUsageMon, 10);
    EXPECT_EQ(user.TodaysTimeUsage, 17);

    Lines list;
    EXPECT_TRUE(user.GetTimeUsagePerComputer(true, kRemote, kDayOfYear, kMonday, &list));
    EXPECT_EQ(list, (Lines{"pc1=10", "pc2=7"}));
    // The load wrote nothing; the next save with usage keeps pc2's count in this computer's copy.
    EXPECT_TRUE(user.GetTimeUsagePerComputer(false, "", kDayOfYear, kMonday, &list));
    EXPECT_EQ(list, (Lines{"pc1=10"}));
    ASSERT_TRUE(user.SaveToRegistry(true, kRemote, true, true, true));
    EXPECT_TRUE(user.GetTimeUsagePerComputer(false, "", kDayOfYear, kMonday, &list));
    EXPECT_EQ(list, (Lines{"pc1=10", "pc2=7"}));
}

// A child can switch the network off: this computer's copy keeps every computer's minutes of
// today as last read, so a load without the network computer, also the first of a fresh start,
// sums them all.
TEST_F(RemoteTest, WithoutTheNetworkComputerALoadSumsTheLastKnownCountsOfEveryComputer) {
    StoreSettings(true, "alice", 7, 60);
    StoreUsage(true, "laptop", 20);
    StoreUsage(true, "den", 5);
    StoreUsage(true, "stale", 50, kLastWeek);
    StoreUsage(true, "TESTHOST", 3);  // this computer's key, under another letter case
    Count(4);
    ASSERT_TRUE(user.LoadFromRegistry(true, kRemote, false));
    EXPECT_EQ(user.TodaysTimeUsage, 29);
    ASSERT_TRUE(user.SaveToRegistry(true, kRemote, false, true, true));
    EXPECT_EQ(Get(false, ComputerKey("alice", "laptop"), "TimeUsageMon"), 20);
    EXPECT_EQ(Get(false, ComputerKey("alice", "laptop"), "DayOfYearMon"), kDayOfYear);
    EXPECT_EQ(Get(false, ComputerKey("alice", "den"), "TimeUsageMon"), 5);
    EXPECT_FALSE(Exists(false, ComputerKey("alice", "stale")));
    // This computer's own key holds its own count, never the network computer's copy of it.
    EXPECT_EQ(Get(false, ComputerKey("alice", "testhost"), "TimeUsageMon"), 4);

    {
        ClosedPort closed;
        ScopedEnv port("PGPORT", closed.Port());
        TZubUser restarted;
        restarted.Username = "alice";
        EXPECT_FALSE(restarted.LoadFromRegistry(true, kRemote, false));
        EXPECT_EQ(restarted.LocalTimeUsageMon, 4);
        EXPECT_EQ(restarted.TodaysTimeUsage, 29);
        Lines list;
        EXPECT_FALSE(user.GetTimeUsagePerComputer(true, kRemote, kDayOfYear, kMonday, &list));
        EXPECT_EQ(list, (Lines{"den=5", "laptop=20", "testhost=4"}));
    }
    pg::ForgetFailures();

    // Back on the network the shared sum holds again; an older count read there lowers no copy,
    // a newer one raises it.
    StoreUsage(true, "laptop", 12);
    StoreUsage(true, "den", 9);
    ASSERT_TRUE(user.LoadFromRegistry(true, kRemote, false));
    EXPECT_EQ(user.TodaysTimeUsage, 4 + 12 + 9);
    ASSERT_TRUE(user.SaveToRegistry(true, kRemote, false, true, true));
    EXPECT_EQ(Get(false, ComputerKey("alice", "laptop"), "TimeUsageMon"), 20);
    EXPECT_EQ(Get(false, ComputerKey("alice", "den"), "TimeUsageMon"), 9);
    EXPECT_EQ(Get(true, ComputerKey("alice", "laptop"), "TimeUsageMon"), 12);

    // The copies are today's: on the next day and on the same weekday a week later they count
    // no more.
    ClosedPort closed;
    ScopedEnv port("PGPORT", closed.Port());
    for (int day : {3, 9}) {
        SCOPED_TRACE(day);
        clock.SetLocal(2025, 6, day, 12, 0);
        TZubUser later;
        later.Username = "alice";
        EXPECT_FALSE(later.LoadFromRegistry(true, kRemote, false));
        EXPECT_EQ(later.TodaysTimeUsage, 0);
    }
}

// A network computer that refuses the connection: each pass that needed it works on this
// computer's registry, every answer is False, and one refused attempt serves all of them.
TEST_F(RemoteTest, AFailedConnectionFallsBackToThisComputerQuickly) {
    StoreSettings(false, "alice", 9, 30);
    StoreUsage(false, "testhost", 20);
    StoreUsage(false, "other", 4);
    ClosedPort closed;
    ScopedEnv port("PGPORT", closed.Port());
    uint64_t attempts = pg::ConnectAttempts();

    EXPECT_FALSE(user.LoadFromRegistry(true, kRemote, false));
    EXPECT_EQ(user.AllowBeginMon, 9);
    EXPECT_EQ(user.LocalTimeUsageMon, 20);
    EXPECT_EQ(user.TodaysTimeUsage, 24);

    Count(3);
    user.AllowBeginMon = 10;
    EXPECT_FALSE(user.SaveToRegistry(true, kRemote, true, true, true));
    EXPECT_EQ(Get(false, UserKey("alice"), "AllowBeginMon"), 10);
    EXPECT_EQ(Get(false, ComputerKey("alice", "testhost"), "TimeUsageMon"), 23);

    Lines list{"stale"};
    EXPECT_FALSE(user.GetTimeUsagePerComputer(true, kRemote, kDayOfYear, kMonday, &list));
    EXPECT_EQ(list, (Lines{"other=4", "testhost=23"}));
    EXPECT_FALSE(user.SaveToRegistry(true, kRemote, false, false, false));

    EXPECT_EQ(pg::ConnectAttempts() - attempts, 1u);
    // Nothing reached the shared store.
    ScopedEnv serverPort("PGPORT", std::to_string(PgServerEnvironment::Server().Port()));
    EXPECT_FALSE(Exists(true, UserKey("alice")));
}

// The network computer fails under an open connection: it stops answering (its network went
// away without a word, the server hung), the connection breaks, or the server returns an error.
// The load and the list then work on this computer's copy and answer False, no copy there is
// lowered, a lost connection's one wait serves every later call, and once the network computer
// answers again its sum holds again.
TEST_F(RemoteTest, ANetworkComputerThatFailsUnderAnOpenConnectionIsAFailedConnection) {
    TcpRelay relay(PgServerEnvironment::Server().Port());
    ASSERT_TRUE(relay.Ok());
    ScopedEnv port("PGPORT", relay.Port());
    StoreSettings(true, "alice", 7, 60);
    StoreSettings(false, "alice", 9, 30);
    StoreUsage(true, "laptop", 20);
    StoreUsage(true, "den", 5);
    Count(4);
    ASSERT_TRUE(user.LoadFromRegistry(true, kRemote, false));
    ASSERT_TRUE(user.SaveToRegistry(true, kRemote, false, true, true));  // the copies
    // Read by no load of this computer yet.
    StoreUsage(true, "laptop", 26);
    ASSERT_TRUE(PgServerEnvironment::Server().Psql(
        "DROP ROLE IF EXISTS zub_nokeys; CREATE ROLE zub_nokeys LOGIN; "
        "GRANT SELECT ON keys TO zub_nokeys"));

    const struct {
        const char* what;
        TcpRelay::Mode mode;
        const char* role;
    } cases[] = {
        {"stops answering", TcpRelay::Mode::Silent, PgServer::kUser},
        {"breaks the connection", TcpRelay::Mode::Break, PgServer::kUser},
        // A role that may read no values: the server answers every load with an error.
        {"returns an error", TcpRelay::Mode::Forward, "zub_nokeys"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv role("PGUSER", c.role);
        pg::ForgetFailures();
        ASSERT_TRUE(Exists(true, UserKey("alice")));  // a live connection
        relay.SetMode(c.mode);
        pg::SetAnswerTimeout(std::chrono::milliseconds(300));
        const uint64_t trips = pg::RoundTrips();
        const uint64_t attempts = pg::ConnectAttempts();

        EXPECT_FALSE(user.LoadFromRegistry(true, kRemote, false));
        EXPECT_EQ(user.TodaysTimeUsage, 4 + 20 + 5);
        EXPECT_EQ(user.TodaysTimeLimit, 31);  // this computer's copy of the settings
        Lines list;
        EXPECT_FALSE(user.GetTimeUsagePerComputer(true, kRemote, kDayOfYear, kMonday, &list));
        EXPECT_EQ(list, (Lines{"den=5", "laptop=20", "testhost=4"}));
        EXPECT_FALSE(user.SaveToRegistry(true, kRemote, false, true, true));
        EXPECT_EQ(Get(false, ComputerKey("alice", "laptop"), "TimeUsageMon"), 20);
        EXPECT_EQ(Get(false, ComputerKey("alice", "den"), "TimeUsageMon"), 5);
        if (c.mode != TcpRelay::Mode::Forward) {
            // The call that lost its answer is the only one that went out.
            EXPECT_EQ(pg::RoundTrips() - trips, 1u);
            EXPECT_EQ(pg::ConnectAttempts(), attempts);
        }
        pg::SetAnswerTimeout(std::chrono::milliseconds(0));
        relay.SetMode(TcpRelay::Mode::Forward);
    }

    pg::ForgetFailures();
    ASSERT_TRUE(user.LoadFromRegistry(true, kRemote, false));
    EXPECT_EQ(user.TodaysTimeUsage, 4 + 26 + 5);
    EXPECT_EQ(user.TodaysTimeLimit, 61);
    Lines list;
    EXPECT_TRUE(user.GetTimeUsagePerComputer(true, kRemote, kDayOfYear, kMonday, &list));
    EXPECT_EQ(list, (Lines{"den=5", "laptop=26", "testhost=4"}));
}

// The counts that a load read belong to its date: a save that runs after midnight writes none of
// them under the new day's stamp, neither the minute check's save nor the start's mirror.
TEST_F(RemoteTest, CountsReadBeforeMidnightAreNoCopyOfTheNextDay) {
    StoreSettings(true, "alice", 0, 60);
    StoreUsage(true, "laptop", 20);
    for (bool mirror : {false, true}) {
        SCOPED_TRACE(mirror ? "the start's mirror" : "the check's save");
        TempDir hereDir;
        ScopedStores here(hereDir);
        clock.SetLocal(2025, 6, 2, 23, 59, 59);
        ASSERT_TRUE(user.LoadFromRegistry(true, kRemote, false));
        ASSERT_EQ(user.TodaysTimeUsage, 20);
        clock.SetLocal(2025, 6, 3, 0, 0, 1);
        EXPECT_TRUE(mirror ? user.MirrorToLocalRegistry(true)
                           : user.SaveToRegistry(true, kRemote, false, true, true));
        EXPECT_EQ(Get(false, ComputerKey("alice", "laptop"), "TimeUsageTue"), -999);
        EXPECT_EQ(Get(false, ComputerKey("alice", "laptop"), "DayOfYearTue"), -999);
        ClosedPort closed;
        ScopedEnv port("PGPORT", closed.Port());
        EXPECT_FALSE(user.LoadFromRegistry(true, kRemote, false));
        EXPECT_EQ(user.TodaysTimeUsage, 0);
    }
}

class RemoteCollectionTest : public RemoteTest {
  protected:
    RemoteCollectionTest() { accounts.accounts = {{"alice", 1001}, {"bob", 1002}}; }
    TZubUsers users;
};

// The service starts on the local registry, reloads from the network computer and then mirrors
// into the local registry the shared settings and the other computers' minutes of today; the
// manager's save after it switched to the network computer copies the settings only.
TEST_F(RemoteCollectionTest, ServiceStartCopiesTheSharedSettingsAndMinutesHere) {
    StoreSettings(false, "alice", 9, 30);
    StoreSettings(true, "alice", 6, 90);
    StoreSettings(true, "bob", 8, 45);
    StoreUsage(true, "elsewhere", 11);
    StoreUsage(true, "TESTHOST", 3);  // this computer's own key: never written from there

    EXPECT_FALSE(users.ReloadFromRegistry(false, ""));  // bob has no local key yet
    EXPECT_EQ(users.GetItem(0).TimeLimitMon, 31);
    ASSERT_TRUE(users.ReloadFromRegistry(true, kRemote));
    EXPECT_EQ(users.GetItem(0).TimeLimitMon, 91);
    EXPECT_EQ(users.GetItem(0).TodaysTimeUsage, 14);
    EXPECT_EQ(users.GetItem(1).TimeLimitMon, 46);
    ASSERT_TRUE(users.SaveToRegistry(false, ""));
    EXPECT_EQ(Get(false, UserKey("bob"), "TimeLimitSun"), 52);
    EXPECT_FALSE(Exists(false, ComputerKey("alice", "elsewhere")));

    ASSERT_TRUE(users.MirrorToLocalRegistry(true));
    EXPECT_EQ(Get(false, UserKey("alice"), "TimeLimitMon"), 91);
    EXPECT_EQ(Get(false, UserKey("alice"), "AllowBeginSun"), 6);
    EXPECT_EQ(Get(false, UserKey("bob"), "TimeLimitSun"), 52);
    EXPECT_EQ(Get(false, ComputerKey("alice", "elsewhere"), "TimeUsageMon"), 11);
    EXPECT_EQ(Get(false, ComputerKey("alice", "elsewhere"), "DayOfYearMon"), kDayOfYear);
    EXPECT_FALSE(Exists(false, ComputerKey("alice", "testhost")));
    EXPECT_TRUE(users.ReloadFromRegistry(false, ""));
    EXPECT_EQ(users.GetItem(0).TodaysTimeUsage, 3 + 11);
}

TEST_F(RemoteCollectionTest, AUserMissingInTheSharedStoreFailsTheReloadAlone) {
    StoreSettings(false, "bob", 9, 30);
    StoreSettings(true, "alice", 6, 90);
    EXPECT_FALSE(users.ReloadFromRegistry(true, kRemote));
    EXPECT_EQ(users.GetItem(0).TimeLimitMon, 91);
    EXPECT_EQ(users.GetItem(1).TimeLimitMon, 31);
}

TEST_F(RemoteCollectionTest, AnUnreachableNetworkComputerFailsTheSaveAfterTheLocalOne) {
    StoreSettings(true, "alice", 6, 90);
    StoreSettings(true, "bob", 8, 45);
    ASSERT_TRUE(users.ReloadFromRegistry(true, kRemote));
    users.GetItem(1).TimeLimitMon = 5;
    ClosedPort closed;
    ScopedEnv port("PGPORT", closed.Port());
    uint64_t attempts = pg::ConnectAttempts();
    EXPECT_FALSE(users.SaveToRegistry(true, kRemote));
    EXPECT_FALSE(users.ReloadFromRegistry(true, kRemote));
    EXPECT_EQ(pg::ConnectAttempts() - attempts, 1u);
    EXPECT_EQ(Get(false, UserKey("alice"), "TimeLimitMon"), 91);
    EXPECT_EQ(Get(false, UserKey("bob"), "TimeLimitMon"), 5);
    EXPECT_EQ(users.GetItem(1).TimeLimitMon, 5);  // reloaded from the local copy
}

}  // namespace
}  // namespace zub::test
