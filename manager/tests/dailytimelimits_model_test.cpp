// The daily-time-limits editor's decisions without a display: the limit list, the hour strip's
// selection, the week as the editor shows and stores it, and the presets.

#include <gtest/gtest.h>

#include <climits>

#include "manager/DailyTimeLimits.h"
#include "manager/DailyTimeLimitsModel.h"

namespace {

TEST(DailyTimeLimitsLimits, IndexAndMinutesConvertBothWaysAndOutsidersMeanTwoHours) {
    // Item i of the 13-item list maps to minutes[i] and back.
    const int32_t minutes[13] = {30, 60, 90, 120, 150, 180, 240, 300, 360, 420, 480, 540, 600};
    for (int32_t i = 0; i < 13; ++i) {
        EXPECT_EQ(TDailyTimeLimitsForm::IndexToMinutes(i), minutes[i]) << i;
        EXPECT_EQ(TDailyTimeLimitsForm::MinutesToIndex(minutes[i]), i) << minutes[i];
    }
    // Any index outside 0..12 gives 120 minutes, and any minutes that are not a list value give
    // index 3, the "02:00" item.
    for (int32_t index : {-1, 13, 100, INT32_MIN, INT32_MAX})
        EXPECT_EQ(TDailyTimeLimitsForm::IndexToMinutes(index), 120) << index;
    for (int32_t m : {0, 45, 119, 121, 601, -60, 1440, INT32_MIN})
        EXPECT_EQ(TDailyTimeLimitsForm::MinutesToIndex(m), 3) << m;
    EXPECT_STREQ(kLimitChoices[3].Text, "02:00");
    EXPECT_STREQ(kLimitChoices[12].Text, "10:00");
}

// SetRange orders its two ends and clamps them into 0..23: 10, 9 gives 9..10, 30, 39 gives 23..23,
// and the int64 extremes give the whole row. The current cell is always inside the selection.
TEST(HourStripSelection, RangesAreClampedIntoTheRowAndReadBackInOrder) {
    const struct {
        int64_t anchor, current;
        int32_t first, last;
    } cases[] = {
        {8, 18, 8, 18},   {0, 23, 0, 23}, {5, 5, 5, 5},
        {10, 9, 9, 10},   {0, -1, 0, 0},  {30, 39, 23, 23},
        {-5, 100, 0, 23}, {23, 0, 0, 23}, {INT64_MIN, INT64_MAX, 0, 23},
    };
    for (const auto& c : cases) {
        THourStripSelection s;
        s.SetRange(c.anchor, c.current);
        EXPECT_EQ(s.First(), c.first) << c.anchor << ".." << c.current;
        EXPECT_EQ(s.Last(), c.last) << c.anchor << ".." << c.current;
        EXPECT_TRUE(s.IsSelected(s.Current()));
    }
}

// Press(cell, false) starts a one-cell range at the cell. MoveCurrent with true extends from the
// anchor and returns whether the selection changed, so the repeated move to 2 returns false.
TEST(HourStripSelection, PressStartsARangeThatMovesAndExtendKeepsTheAnchor) {
    THourStripSelection s;
    s.Press(5, false);
    EXPECT_TRUE(s.MoveCurrent(9, true));
    EXPECT_EQ(s.First(), 5);
    EXPECT_EQ(s.Last(), 9);
    EXPECT_TRUE(s.MoveCurrent(2, true));  // back past the anchor
    EXPECT_EQ(s.First(), 2);
    EXPECT_EQ(s.Last(), 5);
    EXPECT_FALSE(s.MoveCurrent(2, true));
    s.Press(12, true);  // Shift-press: from the anchor to the cell
    EXPECT_EQ(s.First(), 5);
    EXPECT_EQ(s.Last(), 12);
    EXPECT_TRUE(s.MoveCurrent(20, false));  // a plain move collapses onto the new cell
    EXPECT_EQ(s.First(), 20);
    EXPECT_EQ(s.Last(), 20);
    // A press left of the row clamps the current cell to 0.
    s.Press(-3, false);
    EXPECT_EQ(s.Current(), 0);
}

// Stored windows, what the row shows, and what OK stores again.
TEST(DailyTimeLimitsSchedule, EveryWindowShowsInTheRowAndStoresOneToTwentyFourHours) {
    // Each case reads as begin..end − 1, ordered and clamped: 12..3 becomes 12..2 and shows as
    // 2..12, 10..10 becomes 10..9 and shows as 9..10, and 0..0 shows as 0..0. Storing writes first
    // and last + 1, so a stored window is always 1 to 24 hours long.
    const struct {
        int32_t begin, end;
        int32_t first, last;
    } cases[] = {
        {8, 19, 8, 18},
        {0, 24, 0, 23},
        {5, 6, 5, 5},
        {10, 10, 9, 10},
        {0, 0, 0, 0},
        {23, 30, 23, 23},
        {-3, 5, 0, 4},
        {40, 50, 23, 23},
        {12, 3, 2, 12},
        {INT32_MIN, INT32_MIN, 0, 0},
        {INT32_MAX, INT32_MAX, 23, 23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.begin << ".." << c.end);
        zub::TZubUser user;
        user.AllowBeginWed = c.begin;
        user.AllowEndWed = c.end;
        const TWeekSchedule week = ScheduleOf(user);
        EXPECT_EQ(week.Days[2].Hours.First(), c.first);
        EXPECT_EQ(week.Days[2].Hours.Last(), c.last);
        StoreSchedule(week, user);
        EXPECT_EQ(user.AllowBeginWed, c.first);
        EXPECT_EQ(user.AllowEndWed, c.last + 1);
        // The other days keep the default window 7..20.
        EXPECT_EQ(user.AllowBeginMon, 7);
        EXPECT_EQ(user.AllowEndSun, 20);
    }
}

// Monday's 45 is not a list value, so it maps to item 3 and is stored as 120; Tuesday's 600 is
// item 12 and stays 600. Names, bonus and usage fields are left untouched.
TEST(DailyTimeLimitsSchedule, StoringChangesTheScheduleOnlyAndALimitOutsideTheListBecomes120) {
    zub::TZubUser user;
    user.Username = "alice";
    user.ZubControl = true;
    user.TimeLimitMon = 45;
    user.TimeLimitTue = 600;
    user.BonusTime = 30;
    user.BonusDayOfYear = 77;
    user.LocalTimeUsageMon = 12;
    user.TodaysTimeLimit = 45;
    TWeekSchedule week = ScheduleOf(user);
    EXPECT_TRUE(week.ZubControl);
    EXPECT_EQ(week.Days[0].LimitIndex, 3);
    EXPECT_EQ(week.Days[1].LimitIndex, 12);
    week.ZubControl = false;
    StoreSchedule(week, user);
    EXPECT_FALSE(user.ZubControl);
    EXPECT_EQ(user.TimeLimitMon, 120);
    EXPECT_EQ(user.TimeLimitTue, 600);
    EXPECT_EQ(user.Username, "alice");
    EXPECT_EQ(user.BonusTime, 30);
    EXPECT_EQ(user.BonusDayOfYear, 77);
    EXPECT_EQ(user.LocalTimeUsageMon, 12);
    EXPECT_EQ(user.TodaysTimeLimit, 45);
}

// Loading a profile with SetDefaults clears control and the bonus but keeps usage, here Friday's
// 33.
TEST(DailyTimeLimitsPresets, EachProfileShowsItsHoursAndLimitsAndClearsControlAndBonus) {
    const struct {
        zub::TScheduleProfile profile;
        int32_t first, last;
        int32_t weekdayLimit, weekendLimit;  // item indexes Mon-Thu, Fri-Sun
        const char* question;
    } cases[] = {
        {zub::spStrict, 8, 18, 1, 1, "Are you sure you want to revert to the strict values?"},
        {zub::spDefault, 7, 19, 1, 3, "Are you sure you want to revert to default values?"},
        {zub::spLenient, 6, 21, 3, 6, "Are you sure you want to revert to lenient values?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        EXPECT_STREQ(PresetQuestion(c.profile), c.question);
        zub::TZubUser user;
        user.ZubControl = true;
        user.BonusTime = 60;
        user.BonusDayOfYear = 100;
        user.LocalTimeUsageFri = 33;
        user.SetDefaults(c.profile, false);
        const TWeekSchedule week = ScheduleOf(user);
        EXPECT_FALSE(week.ZubControl);
        for (int d = 0; d < 7; ++d) {
            EXPECT_EQ(week.Days[d].Hours.First(), c.first) << d;
            EXPECT_EQ(week.Days[d].Hours.Last(), c.last) << d;
            // The rows are Monday first, so d < 4 is Monday to Thursday. Item 1 is 60 minutes, 3
            // is 120 and 6 is 240.
            EXPECT_EQ(week.Days[d].LimitIndex, d < 4 ? c.weekdayLimit : c.weekendLimit) << d;
        }
        EXPECT_EQ(user.BonusTime, 0);
        EXPECT_EQ(user.BonusDayOfYear, 0);
        EXPECT_EQ(user.LocalTimeUsageFri, 33);
    }
}

}  // namespace
