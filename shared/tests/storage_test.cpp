/*
 * Checks how TZubUser reads and writes a user's schedule settings and per-computer minute counts
 * in the machine hive. Each test seeds values under alice's key and its computer subkeys with the
 * fixture's writers. It then runs LoadFromRegistry, SaveToRegistry or GetTimeUsagePerComputer and
 * checks the user's fields or the stored values. The fixture's clock makes today a Monday, so a
 * count stored under kMonday with kDayOfYear as its stamp is today's; any other stamp or weekday
 * is left out. This computer's own count is merged from memory and store, and other computers'
 * counts are added with saturation.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "shared/ZubShared.h"
#include "shared/ZubUsers.h"
#include "shared/tests/SharedFixture.h"

namespace zub::test {
namespace {

using Lines = std::vector<std::string>;

// Weekday suffixes of the stored value names, Monday first, so index 0 is weekday 1.
const char kDays[7][4] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// A network computer that never answers.
const char kUnreachable[] = "\\\\unreachable.invalid";

class StorageTest : public SharedFixture {
  protected:
    // Every test acts on alice, the name the helpers below write under.
    StorageTest() { user.Username = "alice"; }

    // Stores one computer's count and its day stamp for a weekday numbered 1 (Monday) to 7. A load
    // counts it only when the weekday is today's and the stamp equals today's day of year.
    static void StoreUsage(const std::string& computer, int32_t weekday, int32_t count,
                           int32_t stamp) {
        PutDword(ComputerKey("alice", computer), std::string("TimeUsage") + kDays[weekday - 1],
                 count);
        PutDword(ComputerKey("alice", computer), std::string("DayOfYear") + kDays[weekday - 1],
                 stamp);
    }

    // Every setting of alice, different from the default schedule.
    static void StoreSettings() {
        const std::string key = UserKey("alice");
        PutDword(key, "ZubControl", 1);
        for (int32_t d = 0; d < 7; ++d) {
            PutDword(key, std::string("AllowBegin") + kDays[d], 9);
            PutDword(key, std::string("AllowEnd") + kDays[d], 18);
            // Limits run from 30 on Monday to 36 on Sunday, so a test can tell which weekday's
            // limit became today's.
            PutDword(key, std::string("TimeLimit") + kDays[d], 30 + d);
        }
        // A negative bonus stamped today; it only applies on the day its stamp names.
        PutDword(key, "BonusTime", -30);
        PutDword(key, "BonusDayOfYear", kDayOfYear);
    }

    // Counts minutes the way the minute check does.
    void Count(int32_t minutes) { user.TodaysLocalTimeUsage(Today()) += minutes; }

    // The user under test; loads and saves act on it, and it keeps the minutes added by Count.
    TZubUser user;
};

// With no user key the load reports failure, yet today's window and limit still come out as the
// defaults 7, 20 and 60, usage as 0, and the local count is dated today.
TEST_F(StorageTest, MissingUserKeyKeepsSettingsAndStillMakesUsageAndTodays) {
    EXPECT_FALSE(user.LoadFromRegistry(false, "", false));
    EXPECT_EQ(user.AllowBeginMon, 7);
    EXPECT_FALSE(user.ZubControl);
    EXPECT_EQ(user.TodaysAllowBegin, 7);
    EXPECT_EQ(user.TodaysAllowEnd, 20);
    EXPECT_EQ(user.TodaysTimeLimit, 60);
    EXPECT_EQ(user.TodaysTimeUsage, 0);
    EXPECT_EQ(user.LocalTimeUsageDate(), Today().DateKey());
}

TEST_F(StorageTest, AllSettingsReadAndTodaysValuesMade) {
    StoreSettings();
    user.TotalTimeUsageWed = 44;
    EXPECT_TRUE(user.LoadFromRegistry(false, "", false));
    EXPECT_TRUE(user.ZubControl);
    EXPECT_EQ(user.AllowBeginSun, 9);
    EXPECT_EQ(user.AllowEndThu, 18);
    EXPECT_EQ(user.TimeLimitSun, 36);
    EXPECT_EQ(user.TodaysAllowBegin, 9);
    EXPECT_EQ(user.TodaysAllowEnd, 18);
    // Today is Monday, so Monday's limit of 30 becomes today's.
    EXPECT_EQ(user.TodaysTimeLimit, 30);
    EXPECT_EQ(user.TodaysBonusTime, -30);
    EXPECT_EQ(user.TotalTimeUsageWed, 0) << "a load clears the other weekdays' totals";

    clock.SetLocal(2025, 6, 3);  // Tuesday: the bonus belongs to Monday
    EXPECT_TRUE(user.LoadFromRegistry(false, "", false));
    EXPECT_EQ(user.TodaysBonusTime, 0);
    // On Tuesday, Tuesday's limit of 31 (30 plus index 1) is today's, and the bonus stamped with
    // Monday's day of year no longer applies.
    EXPECT_EQ(user.TodaysTimeLimit, 31);
}

TEST_F(StorageTest, ReadingStopsAtTheFirstMissingOrMistypedSetting) {
    // Any non-zero ZubControl reads as true. Reading then goes through the weekdays in order, so
    // the missing AllowBeginTue stops it and the stored AllowBeginWed of 4 is never reached.
    PutDword(UserKey("alice"), "ZubControl", 5);
    PutDword(UserKey("alice"), "AllowBeginMon", 3);
    PutDword(UserKey("alice"), "AllowBeginWed", 4);  // after the missing AllowBeginTue
    user.TimeLimitSun = 99;
    EXPECT_TRUE(user.LoadFromRegistry(false, "", false));
    EXPECT_TRUE(user.ZubControl);
    EXPECT_EQ(user.AllowBeginMon, 3);
    EXPECT_EQ(user.AllowBeginTue, 7);
    EXPECT_EQ(user.AllowBeginWed, 7);
    // Fields past the stop keep their values in memory: TimeLimitSun keeps its 99 rather than
    // getting a default.
    EXPECT_EQ(user.TimeLimitSun, 99);

    StoreSettings();
    // A text value stops reading just as a missing one does: Tuesday's 31 is read, Wednesday's
    // stays at 60, and the later BonusTime is never reached.
    PutString(UserKey("alice"), "TimeLimitWed", "45");
    EXPECT_TRUE(user.LoadFromRegistry(false, "", false));
    EXPECT_EQ(user.TimeLimitTue, 31);
    EXPECT_EQ(user.TimeLimitWed, 60);
    EXPECT_EQ(user.BonusTime, 0);
}

// This computer's minutes of today that it could not store yet (a store that refused the writes,
// a key deleted meanwhile) still count: a store that takes no write must not make time free.
TEST_F(StorageTest, OtherComputersAreSummedWithTheOwnCountNotStoredYet) {
    StoreSettings();
    StoreUsage("den", kMonday, 20, kDayOfYear);
    StoreUsage("attic", kMonday, 15, kDayOfYear);
    Count(4);
    EXPECT_TRUE(user.LoadFromRegistry(false, "", false));
    // 20 from den plus 15 from attic plus the 4 counted in memory, with no stored own count, gives
    // 39.
    EXPECT_EQ(user.TotalTimeUsageMon, 39);
    EXPECT_EQ(user.TodaysTimeUsage, 39);
    EXPECT_EQ(user.LocalTimeUsageMon, 4);

    // A count of this computer stored on an earlier date is no count of today's.
    StoreUsage("testhost", kMonday, 50, kDayOfYear - 7);
    // The stored 50 carries a stamp seven days back, so the own count stays at the 4 in memory and
    // the total stays at 39.
    EXPECT_TRUE(user.LoadFromRegistry(false, "", false));
    EXPECT_EQ(user.TodaysTimeUsage, 39);
    EXPECT_EQ(user.LocalTimeUsageMon, 4);
}

// One merge case: the key the own count is stored under, the minutes in memory, the stored
// minutes, and the own count expected after the load.
struct MergeCase {
    const char* key;  // the name under which this computer's count is stored
    int32_t inMemory, stored, expected;
};

class MergeTest : public StorageTest, public ::testing::WithParamInterface<MergeCase> {};

// The store's key names ignore letter case, so a key stored under another case of this
// computer's name (a host renamed from TESTHOST to testhost) is the one its saves write into: it
// is this computer's count, merged with the one in memory and counted once, and a restarted
// service's first save keeps its minutes.
TEST_P(MergeTest, OwnComputerTakesTheLargerCount) {
    const MergeCase& c = GetParam();
    StoreSettings();
    StoreUsage(c.key, kMonday, c.stored, kDayOfYear);
    StoreUsage("den", kMonday, 10, kDayOfYear);
    Count(c.inMemory);
    EXPECT_TRUE(user.LoadFromRegistry(false, "", false));
    // The own count is the larger of memory and store. With 20 in memory and 25 stored it is 25,
    // and today's total adds den's 10 to give 35.
    EXPECT_EQ(user.LocalTimeUsageMon, c.expected);
    EXPECT_EQ(user.TodaysTimeUsage, c.expected + 10);
    // All three groups are saved; the merged count is then read back through the lowercase name.
    ASSERT_TRUE(user.SaveToRegistry(false, "", false, true, true));
    EXPECT_EQ(GetDword(ComputerKey("alice", "testhost"), "TimeUsageMon"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, MergeTest,
    ::testing::Values(MergeCase{"testhost", 30, 25, 30}, MergeCase{"testhost", 20, 25, 25},
                      MergeCase{"testhost", 0, 25, 25}, MergeCase{"testhost", 7, 7, 7},
                      MergeCase{"TESTHOST", 30, 25, 30}, MergeCase{"TESTHOST", 20, 25, 25},
                      MergeCase{"TestHost", 0, 25, 25}),
    [](const auto& info) {
        // Builds names such as TESTHOST_30_25. The key keeps its case, so testhost_0_25 and
        // TestHost_0_25 stay distinct test names.
        const MergeCase& c = info.param;
        return std::string(c.key) + "_" + std::to_string(c.inMemory) + "_" +
               std::to_string(c.stored);
    });

// Stored counts are DWORDs: any of them, summed, must neither wrap to a negative (unlimited) total
// nor lower it.
struct HugeCountCase {
    const char* name;
    // The stored DWORDs per computer, then the minutes in memory, the expected own count and the
    // expected total.
    uint32_t own, den, attic;
    int32_t inMemory, local, total;
};

class HugeCountTest : public StorageTest, public ::testing::WithParamInterface<HugeCountCase> {};

TEST_P(HugeCountTest, CountsBelowZeroAddNothingAndTheTotalStopsAtTheLargestInteger) {
    const HugeCountCase& c = GetParam();
    // The casts carry each DWORD's bit pattern, so 0xFFFFFFFF reaches the store unchanged.
    StoreUsage("testhost", kMonday, static_cast<int32_t>(c.own), kDayOfYear);
    StoreUsage("den", kMonday, static_cast<int32_t>(c.den), kDayOfYear);
    StoreUsage("attic", kMonday, static_cast<int32_t>(c.attic), kDayOfYear);
    Count(c.inMemory);
    EXPECT_TRUE(user.LoadFromRegistry(false, "", false));
    EXPECT_EQ(user.LocalTimeUsageMon, c.local);
    EXPECT_EQ(user.TotalTimeUsageMon, c.total);
    EXPECT_EQ(user.TodaysTimeUsage, c.total);
}

// LargestAndTwenty: 0x7FFFFFFF plus 20 stops at INT32_MAX. AllFFFFFFFF: both counts read as -1 and
// add nothing, leaving attic's 20. SignBitOnly: 0x80000000 is dropped, leaving 5 plus the 3 in
// memory. OwnLargest: the stored INT32_MAX beats the 2 in memory, and the sum stays at INT32_MAX.
INSTANTIATE_TEST_SUITE_P(
    Counts, HugeCountTest,
    ::testing::Values(HugeCountCase{"LargestAndTwenty", 0, 0x7FFFFFFF, 20, 0, 0, INT32_MAX},
                      HugeCountCase{"AllFFFFFFFF", 0xFFFFFFFF, 0xFFFFFFFF, 20, 0, 0, 20},
                      HugeCountCase{"SignBitOnly", 0, 0x80000000, 5, 3, 3, 8},
                      HugeCountCase{"OwnFFFFFFFF", 0xFFFFFFFF, 0, 10, 4, 4, 14},
                      HugeCountCase{"OwnLargest", 0x7FFFFFFF, 1, 1, 2, INT32_MAX, INT32_MAX},
                      HugeCountCase{"ThreeNearTheTop", 0x7FFFFFF0, 0x7FFFFFF0, 0x7FFFFFF0, 0,
                                    0x7FFFFFF0, INT32_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

// AddUsage treats each negative operand as 0 and caps the sum at INT32_MAX, so two INT32_MIN
// operands give 0.
TEST(AddUsage, SaturatesAndIgnoresNegativeCounts) {
    EXPECT_EQ(AddUsage(2, 3), 5);
    EXPECT_EQ(AddUsage(INT32_MAX, 1), INT32_MAX);
    EXPECT_EQ(AddUsage(INT32_MAX - 1, INT32_MAX), INT32_MAX);
    EXPECT_EQ(AddUsage(7, -1), 7);
    EXPECT_EQ(AddUsage(-5, 2), 2);
    EXPECT_EQ(AddUsage(INT32_MIN, INT32_MIN), 0);
}

TEST_F(StorageTest, CountsOfAnotherDateOrUnreadableAreLeftOut) {
    StoreSettings();
    // Only counted is today's. Lastweek has an old stamp, nostamp loses its stamp, textcount and
    // textstamp hold text instead of DWORDs, and tuesday's count sits under weekday 2. With all of
    // these left out, the total is 5.
    StoreUsage("lastweek", kMonday, 50, kDayOfYear - 7);
    StoreUsage("nostamp", kMonday, 60, kDayOfYear);
    {
        registry::Registry reg;
        ASSERT_TRUE(reg.OpenKey(ComputerKey("alice", "nostamp"), false));
        ASSERT_TRUE(reg.DeleteValue("DayOfYearMon"));
        ASSERT_TRUE(reg.CloseKey());
    }
    StoreUsage("textcount", kMonday, 0, kDayOfYear);
    PutString(ComputerKey("alice", "textcount"), "TimeUsageMon", "70");
    StoreUsage("textstamp", kMonday, 80, kDayOfYear);
    PutString(ComputerKey("alice", "textstamp"), "DayOfYearMon", "153");
    StoreUsage("tuesday", 2, 90, kDayOfYear);
    StoreUsage("counted", kMonday, 5, kDayOfYear);
    EXPECT_TRUE(user.LoadFromRegistry(false, "", false));
    EXPECT_EQ(user.TodaysTimeUsage, 5);
}

TEST_F(StorageTest, CountOfAnEarlierWeekIsNeverMergedNorSavedUnderTodaysStamp) {
    StoreSettings();
    Count(100);
    // Saves all three groups, storing 100 with today's stamp.
    ASSERT_TRUE(user.SaveToRegistry(false, "", true, true, true));
    EXPECT_EQ(GetDword(ComputerKey("alice", "testhost"), "TimeUsageMon"), 100);

    clock.SetLocal(2025, 6, 9);  // the next Monday, day 160
    ASSERT_TRUE(user.SaveToRegistry(false, "", true, true, true)) << "a save before any load";
    // On the new Monday the 100 in memory belongs to last week, so the save writes 0 under the new
    // stamp 160 instead of carrying the 100 forward.
    EXPECT_EQ(GetDword(ComputerKey("alice", "testhost"), "TimeUsageMon"), 0);
    EXPECT_EQ(GetDword(ComputerKey("alice", "testhost"), "DayOfYearMon"), 160);
    EXPECT_EQ(user.LocalTimeUsageMon, 100) << "a save changes only the registry";

    StoreUsage("testhost", kMonday, 100, kDayOfYear);  // last week's stored count too
    EXPECT_TRUE(user.LoadFromRegistry(false, "", false));
    // The load drops last week's count both in memory and in the store, so counting restarts at 0
    // and the next save writes 1.
    EXPECT_EQ(user.LocalTimeUsageMon, 0);
    EXPECT_EQ(user.TodaysTimeUsage, 0);
    Count(1);
    ASSERT_TRUE(user.SaveToRegistry(false, "", true, true, true));
    EXPECT_EQ(GetDword(ComputerKey("alice", "testhost"), "TimeUsageMon"), 1);
    EXPECT_EQ(GetDword(ComputerKey("alice", "testhost"), "DayOfYearMon"), 160);
}

TEST_F(StorageTest, SaveWritesTheGroupsItIsAskedFor) {
    // Monday's stored count has last week's stamp and Tuesday's has the day after, so neither
    // counts today.
    StoreUsage("testhost", kMonday, 3, kDayOfYear - 7);
    StoreUsage("testhost", 2, 11, kDayOfYear - 6);
    Count(42);

    // With no group asked for, nothing is written and the call still succeeds.
    EXPECT_TRUE(user.SaveToRegistry(false, "", false, false, false));
    EXPECT_EQ(GetDword(UserKey("alice"), "ZubControl"), -999);
    EXPECT_EQ(GetDword(ComputerKey("alice", "testhost"), "TimeUsageMon"), 3);

    // The count group alone writes today's weekday value of 42 but keeps the old stamp and leaves
    // Tuesday's 11 untouched.
    EXPECT_TRUE(user.SaveToRegistry(false, "", false, true, false));
    EXPECT_EQ(GetDword(UserKey("alice"), "ZubControl"), -999);
    EXPECT_EQ(GetDword(ComputerKey("alice", "testhost"), "TimeUsageMon"), 42);
    EXPECT_EQ(GetDword(ComputerKey("alice", "testhost"), "DayOfYearMon"), kDayOfYear - 7);
    EXPECT_EQ(GetDword(ComputerKey("alice", "testhost"), "TimeUsageTue"), 11);
    TZubUser reader;
    reader.Username = "alice";
    reader.LoadFromRegistry(false, "", true);
    EXPECT_EQ(reader.TodaysTimeUsage, 0) << "no reader counts a count with an old stamp";

    // The stamp group moves only Monday's stamp to today, after which the reader counts the 42.
    EXPECT_TRUE(user.SaveToRegistry(false, "", false, true, true));
    EXPECT_EQ(GetDword(ComputerKey("alice", "testhost"), "DayOfYearMon"), kDayOfYear);
    EXPECT_EQ(GetDword(ComputerKey("alice", "testhost"), "DayOfYearTue"), kDayOfYear - 6);
    reader.LoadFromRegistry(false, "", true);
    EXPECT_EQ(reader.TodaysTimeUsage, 42);
}

TEST_F(StorageTest, SettingsRoundTripWithTypesAndNegativeBonus) {
    user.ZubControl = true;
    for (int32_t day = 1; day <= 7; ++day) {
        user.AllowBegin(day) = day;
        user.AllowEnd(day) = 24 - day;
        user.TimeLimit(day) = 15 * day;
    }
    user.BonusTime = -45;
    user.BonusDayOfYear = kDayOfYear;
    ASSERT_TRUE(user.SaveToRegistry(false, "", true, false, false));
    // BonusTime is stored as a DWORD, and -45 round-trips through it.
    EXPECT_EQ(TypeOf(UserKey("alice"), "BonusTime"), registry::ValueType::DWord);
    EXPECT_EQ(GetDword(UserKey("alice"), "ZubControl"), 1);
    // Only the settings group was asked for, so no Computers subkey is made.
    EXPECT_FALSE(KeyExists(UserKey("alice") + "\\Computers"));

    TZubUser copy;
    copy.Username = "alice";
    EXPECT_TRUE(copy.LoadFromRegistry(false, "", true));
    for (int32_t day = 1; day <= 7; ++day) {
        EXPECT_EQ(copy.AllowBegin(day), day);
        EXPECT_EQ(copy.AllowEnd(day), 24 - day);
        EXPECT_EQ(copy.TimeLimit(day), 15 * day);
    }
    EXPECT_TRUE(copy.ZubControl);
    EXPECT_EQ(copy.BonusTime, -45);
    // BonusDayOfYear is today, so the loaded bonus also becomes today's.
    EXPECT_EQ(copy.TodaysBonusTime, -45);
}

TEST_F(StorageTest, NamesThatAreNotOneKeyNameAreRefused) {
    // An empty name or one holding a backslash does not name a single key under the users key, so
    // both calls refuse it.
    for (const char* name : {"", "alice\\Computers", "..\\Preferences"}) {
        TZubUser odd;
        odd.Username = name;
        EXPECT_FALSE(odd.SaveToRegistry(false, "", true, true, true)) << name;
        EXPECT_FALSE(odd.LoadFromRegistry(false, "", false)) << name;
    }
    EXPECT_FALSE(KeyExists(UserKey("alice")));
    // No write reached the users key itself either.
    EXPECT_EQ(GetDword(UsersKeyPath, "ZubControl"), -999);

    // A host name holding a backslash fails the count group, but the settings group is still
    // written.
    accounts.hostName = "bad\\host";
    EXPECT_FALSE(user.SaveToRegistry(false, "", true, true, false));
    EXPECT_EQ(GetDword(UserKey("alice"), "ZubControl"), 0) << "the settings group still saved";
    EXPECT_FALSE(KeyExists(ComputerKey("alice", "bad")));
}

TEST_F(StorageTest, UnusableHiveFailsEveryOperation) {
    // A plain file where the hive's folder would be makes the hive unusable for reads and writes
    // alike.
    std::ofstream(dir.File("plainfile")) << "x";
    ScopedEnv missing(env::kMachineHiveVar, dir.File("plainfile/machine.db"));
    EXPECT_FALSE(user.SaveToRegistry(false, "", true, true, true));
    EXPECT_FALSE(user.LoadFromRegistry(false, "", true));
    // The failed load still leaves today's window at the default 7.
    EXPECT_EQ(user.TodaysAllowBegin, 7);
}

TEST_F(StorageTest, ReadingNeverCreatesTheHive) {
    ScopedEnv absent(env::kMachineHiveVar, dir.File("absent.db"));
    EXPECT_FALSE(user.LoadFromRegistry(false, "", true));
    EXPECT_FALSE(user.LoadFromRegistry(false, "", false));
    Lines list;
    // Neither the loads nor the listing may create the missing hive file.
    EXPECT_TRUE(user.GetTimeUsagePerComputer(false, "", kDayOfYear, kMonday, &list));
    EXPECT_FALSE(std::ifstream(dir.File("absent.db")).good());
}

TEST_F(StorageTest, RemoteLoadThatCannotConnectHoldsTheLocalData) {
    StoreSettings();
    StoreUsage("testhost", kMonday, 25, kDayOfYear);
    // The unreachable computer fails the load, yet settings, counts and today's bonus are read
    // from this computer's store instead.
    EXPECT_FALSE(user.LoadFromRegistry(true, kUnreachable, false));
    EXPECT_TRUE(user.ZubControl);
    EXPECT_EQ(user.AllowBeginMon, 9);
    EXPECT_EQ(user.LocalTimeUsageMon, 25);
    EXPECT_EQ(user.TodaysTimeUsage, 25);
    EXPECT_EQ(user.TodaysBonusTime, -30);

    EXPECT_FALSE(user.LoadFromRegistry(true, "\\\\", true)) << "no computer name at all";
    EXPECT_EQ(user.TodaysTimeUsage, 25);
}

TEST_F(StorageTest, RemoteSaveThatCannotConnectWritesLocally) {
    Count(8);
    // A failed connection still writes every asked-for group to this computer's store; the result
    // reports only the connection.
    EXPECT_FALSE(user.SaveToRegistry(true, kUnreachable, true, true, true));
    EXPECT_EQ(GetDword(UserKey("alice"), "AllowEndMon"), 20);
    EXPECT_EQ(GetDword(ComputerKey("alice", "testhost"), "TimeUsageMon"), 8);
    EXPECT_EQ(GetDword(ComputerKey("alice", "testhost"), "DayOfYearMon"), kDayOfYear);

    EXPECT_FALSE(user.SaveToRegistry(true, kUnreachable, false, false, false))
        << "only whether the connection succeeded";
}

TEST_F(StorageTest, UsagePerComputerListsStoredCountsOfTheDay) {
    // For day 3 (Wednesday) with stamp 100, only den and Attic qualify: zero has no minutes, old
    // has another stamp, badcount holds text, and testhost is stored under Monday.
    StoreUsage("den", 3, 20, 100);
    StoreUsage("Attic", 3, 15, 100);
    StoreUsage("zero", 3, 0, 100);
    StoreUsage("old", 3, 30, 93);
    StoreUsage("badcount", 3, 0, 100);
    PutString(ComputerKey("alice", "badcount"), "TimeUsageWed", "12");
    StoreUsage("testhost", kMonday, 9, kDayOfYear);
    Count(50);  // in-memory counts play no part

    // The list starts with a stale entry, which must be cleared before filling.
    Lines list = {"stale=1"};
    EXPECT_TRUE(user.GetTimeUsagePerComputer(false, "", 100, 3, &list));
    EXPECT_EQ(list, (Lines{"Attic=15", "den=20"}));

    EXPECT_TRUE(user.GetTimeUsagePerComputer(false, "", kDayOfYear, kMonday, &list));
    EXPECT_EQ(list, (Lines{"testhost=9"}));

    // Weekdays outside 1 to 7 still succeed, with the list emptied.
    for (int32_t day : {0, 8, -1}) {
        list = {"stale=1"};
        EXPECT_TRUE(user.GetTimeUsagePerComputer(false, "", 100, day, &list));
        EXPECT_TRUE(list.empty()) << day;
    }
    EXPECT_TRUE(user.GetTimeUsagePerComputer(false, "", 101, 3, &list));
    EXPECT_TRUE(list.empty());
    // A null list is accepted.
    EXPECT_TRUE(user.GetTimeUsagePerComputer(false, "", 100, 3, nullptr));

    TZubUser nobody;
    nobody.Username = "nobody";
    EXPECT_TRUE(nobody.GetTimeUsagePerComputer(false, "", 100, 3, &list));
    EXPECT_TRUE(list.empty());

    // The unreachable computer fails the call, but the list is still filled from this computer's
    // store.
    EXPECT_FALSE(user.GetTimeUsagePerComputer(true, kUnreachable, 100, 3, &list));
    EXPECT_EQ(list, (Lines{"Attic=15", "den=20"})) << "this computer's registry instead";
}

}  // namespace
}  // namespace zub::test
