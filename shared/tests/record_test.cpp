/*
 * Tests the per-user record TZubUser: what a new record holds, what SetDefaults sets for each
 * profile with and without a usage reset, what Assign copies, how the weekday accessors map day
 * numbers 1 (Monday) to 7 (Sunday) onto the named fields, and how today's local count is tied to a
 * date. MakeProgressBar, from FakeProgressBar.h, counts how often the bar is freed, so the tests
 * can check which operations keep the bar and which free it.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "shared/ZubUsers.h"
#include "shared/tests/FakeProgressBar.h"

namespace zub::test {
namespace {

// True when all five of today's derived fields are zero.
bool TodaysAreZero(const TZubUser& user) {
    return user.TodaysAllowBegin == 0 && user.TodaysAllowEnd == 0 && user.TodaysTimeLimit == 0 &&
           user.TodaysBonusTime == 0 && user.TodaysTimeUsage == 0;
}

// The hours are the same for each day; limitMonThu applies to days 1 to 4 and limitFriSun to days
// 5 to 7.
struct ProfileCase {
    int32_t profile;
    int32_t begin, end, limitMonThu, limitFriSun;
};

class ProfileTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileTest, SameHoursEveryDayAndTwoLimits) {
    const ProfileCase& c = GetParam();
    TZubUser user;
    // The true argument also resets the usage counts; this test checks only the schedule.
    user.SetDefaults(c.profile, true);
    for (int32_t day = 1; day <= 7; ++day) {
        EXPECT_EQ(user.AllowBegin(day), c.begin) << day;
        EXPECT_EQ(user.AllowEnd(day), c.end) << day;
        EXPECT_EQ(user.TimeLimit(day), day <= 4 ? c.limitMonThu : c.limitFriSun) << day;
    }
}

// The unknown profiles 5 and -1 give the same hours and limits as spDefault.
INSTANTIATE_TEST_SUITE_P(Profiles, ProfileTest,
                         ::testing::Values(ProfileCase{spStrict, 8, 19, 60, 60},
                                           ProfileCase{spDefault, 7, 20, 60, 120},
                                           ProfileCase{spLenient, 6, 22, 120, 240},
                                           ProfileCase{5, 7, 20, 60, 120},
                                           ProfileCase{-1, 7, 20, 60, 120}));

// A new record has spDefault's schedule: hours 7 to 20, 60 minutes Monday to Thursday, 120 Friday
// to Sunday. It belongs to no collection and has index -1.
TEST(RecordTest, NewRecordHasTheDefaultScheduleAndNothingElse) {
    TZubUser user;
    EXPECT_EQ(user.Username, "");
    EXPECT_FALSE(user.ZubControl || user.LoggedOn || user.Connected || user.AppLogoff);
    EXPECT_EQ(user.AllowBeginWed, 7);
    EXPECT_EQ(user.AllowEndSun, 20);
    EXPECT_EQ(user.TimeLimitThu, 60);
    EXPECT_EQ(user.TimeLimitFri, 120);
    EXPECT_EQ(user.BonusTime, 0);
    EXPECT_EQ(user.BonusDayOfYear, 0);
    for (int32_t day = 1; day <= 7; ++day) {
        EXPECT_EQ(user.LocalTimeUsage(day), 0);
        EXPECT_EQ(user.TotalTimeUsage(day), 0);
    }
    EXPECT_TRUE(TodaysAreZero(user));
    EXPECT_EQ(user.ProgressBar, nullptr);
    EXPECT_EQ(user.WeekTimeUsage, 0);
    EXPECT_EQ(user.Collection(), nullptr);
    EXPECT_EQ(user.Index(), -1);
    EXPECT_EQ(user.LocalTimeUsageDate(), 0);
}

// With false, SetDefaults clears the flags, the bonus and today's fields, but keeps the name, the
// usage counts, the week sum and the progress bar, which is not freed.
TEST(RecordTest, SetDefaultsWithoutResetKeepsUsageNameBarAndWeekSum) {
    int freed = 0;
    TZubUser user;
    user.Username = "alice";
    user.ZubControl = user.LoggedOn = user.Connected = user.AppLogoff = true;
    user.BonusTime = 30;
    user.BonusDayOfYear = 100;
    user.LocalTimeUsageTue = 40;
    user.TotalTimeUsageTue = 90;
    user.TodaysAllowBegin = user.TodaysAllowEnd = user.TodaysTimeLimit = 5;
    user.TodaysBonusTime = user.TodaysTimeUsage = 5;
    user.WeekTimeUsage = 300;
    user.ProgressBar = MakeProgressBar(&freed);

    user.SetDefaults(spStrict, false);
    EXPECT_EQ(user.Username, "alice");
    EXPECT_FALSE(user.ZubControl || user.LoggedOn || user.Connected || user.AppLogoff);
    EXPECT_EQ(user.BonusTime, 0);
    EXPECT_EQ(user.BonusDayOfYear, 0);
    EXPECT_EQ(user.LocalTimeUsageTue, 40);
    EXPECT_EQ(user.TotalTimeUsageTue, 90);
    EXPECT_TRUE(TodaysAreZero(user));
    EXPECT_EQ(user.WeekTimeUsage, 300);
    EXPECT_NE(user.ProgressBar, nullptr);
    EXPECT_EQ(freed, 0);

    // With true, the local counts are reset as well, while the total counts are still kept, as
    // Tuesday's 90 shows.
    user.SetDefaults(spStrict, true);
    EXPECT_EQ(user.LocalTimeUsageTue, 0);
    EXPECT_EQ(user.TotalTimeUsageTue, 90);
}

// Assign copies the name, ZubControl, the weekly schedule and the bonus. It leaves the session
// flags and the usage counts of the target alone; today's usage and the week sum stay 0. The
// target also keeps its collection and index.
TEST(RecordTest, AssignCopiesOnlyTheStoredSettings) {
    TZubUser source;
    source.Username = "bob";
    source.ZubControl = true;
    source.LoggedOn = source.Connected = source.AppLogoff = true;
    for (int32_t day = 1; day <= 7; ++day) {
        source.AllowBegin(day) = day;
        source.AllowEnd(day) = 10 + day;
        source.TimeLimit(day) = 100 + day;
        source.LocalTimeUsage(day) = 50;
        source.TotalTimeUsage(day) = 60;
    }
    source.BonusTime = -15;
    source.BonusDayOfYear = 200;
    source.TodaysTimeUsage = 77;
    source.WeekTimeUsage = 400;

    TZubUsers users;
    TZubUser& target = users.Add();
    users.Add();
    TZubUser& second = users.GetItem(1);
    second.LocalTimeUsageSat = 3;
    second.TotalTimeUsageSat = 4;
    second.Assign(source);
    EXPECT_EQ(second.Username, "bob");
    EXPECT_TRUE(second.ZubControl);
    for (int32_t day = 1; day <= 7; ++day) {
        EXPECT_EQ(second.AllowBegin(day), day);
        EXPECT_EQ(second.AllowEnd(day), 10 + day);
        EXPECT_EQ(second.TimeLimit(day), 100 + day);
    }
    EXPECT_EQ(second.BonusTime, -15);
    EXPECT_EQ(second.BonusDayOfYear, 200);
    EXPECT_FALSE(second.LoggedOn || second.Connected || second.AppLogoff);
    EXPECT_EQ(second.LocalTimeUsageSat, 3);
    EXPECT_EQ(second.LocalTimeUsageMon, 0);
    EXPECT_EQ(second.TotalTimeUsageSat, 4);
    EXPECT_EQ(second.TodaysTimeUsage, 0);
    EXPECT_EQ(second.WeekTimeUsage, 0);
    EXPECT_EQ(second.Collection(), &users);
    EXPECT_EQ(second.Index(), 1);
    EXPECT_EQ(target.Index(), 0);
}

// The accessors return references, so assigning through them writes the named fields. A day
// outside 1 to 7 throws std::out_of_range.
TEST(RecordTest, WeekdayAccessorsReachTheNamedMembers) {
    TZubUser user;
    user.AllowBegin(1) = 1;
    user.AllowEnd(3) = 2;
    user.TimeLimit(5) = 3;
    user.LocalTimeUsage(6) = 4;
    user.TotalTimeUsage(7) = 5;
    EXPECT_EQ(user.AllowBeginMon, 1);
    EXPECT_EQ(user.AllowEndWed, 2);
    EXPECT_EQ(user.TimeLimitFri, 3);
    EXPECT_EQ(user.LocalTimeUsageSat, 4);
    EXPECT_EQ(user.TotalTimeUsageSun, 5);
    EXPECT_THROW(user.AllowBegin(0), std::out_of_range);
    EXPECT_THROW(user.TotalTimeUsage(8), std::out_of_range);
}

// TodaysLocalTimeUsage picks the weekday's local count, but it counts as 0 unless
// LocalTimeUsageDate matches the given date, stored as yyyymmdd. At first that date is 0, so
// Monday's 100 reads as 0. Once the count is incremented, the date becomes 20250602, and at 23:59
// that day the count still reads 5.
TEST(RecordTest, TodaysCountStartsAgainOnAnotherDate) {
    TZubUser user;
    FakeClock clock;
    clock.SetLocal(2025, 6, 2);  // Monday
    user.LocalTimeUsageMon = 100;
    user.LocalTimeUsageTue = 9;
    EXPECT_EQ(user.TodaysLocalTimeUsage(clock.Local()), 0) << "a count of no known date";
    user.TodaysLocalTimeUsage(clock.Local()) += 5;
    clock.SetLocal(2025, 6, 2, 23, 59);
    EXPECT_EQ(user.TodaysLocalTimeUsage(clock.Local()), 5);
    EXPECT_EQ(user.LocalTimeUsageDate(), 20250602);

    clock.SetLocal(2025, 6, 9);  // the next Monday
    // A week later the weekday is the same but the date is not, so the Monday count starts again
    // from 0.
    EXPECT_EQ(user.TodaysLocalTimeUsage(clock.Local()), 0);
    EXPECT_EQ(user.LocalTimeUsageTue, 9) << "other weekdays are left alone";
}

// Destroying a record frees its bar exactly once, and destroying a record without a bar frees
// nothing, so the counter ends at 1.
TEST(RecordTest, DestroyFreesTheBar) {
    int freed = 0;
    {
        TZubUser withBar;
        withBar.ProgressBar = MakeProgressBar(&freed);
        TZubUser without;
    }
    EXPECT_EQ(freed, 1);
}

}  // namespace
}  // namespace zub::test
