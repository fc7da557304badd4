// The user list's decisions without a display: every column, the row picture and the bar of a
// row, the bars' scale, the bonus arithmetic and when the preferences call for a remote read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/UserListModel.h"
#include "shared/ZubUsers.h"

namespace {

struct Today {
    int32_t limit;
    int32_t bonus;
    int32_t usage;
    bool control = true;
};

void Fill(zub::TZubUser& User, const std::string& Name, const Today& Values) {
    User.Username = Name;
    User.ZubControl = Values.control;
    User.TodaysTimeLimit = Values.limit;
    User.TodaysBonusTime = Values.bonus;
    User.TodaysTimeUsage = Values.usage;
}

TEST(UserRows, EveryColumnPictureAndBarOfATableOfUsers) {
    const struct {
        Today today;
        TUserRow row;
    } cases[] = {
        // Scale 120: the largest allowance among the controlled users (the first one).
        {{60, 60, 0}, {"u", " 01:00", " 01:00", " 00:00", " 02:00", piPlentyLeft, true, 100}},
        {{60, 0, 60}, {"u", " 01:00", " 00:00", " 01:00", " 00:00", piNothingLeft, true, 0}},
        {{60, 0, 31}, {"u", " 01:00", " 00:00", " 00:31", " 00:29", piLittleLeft, true, 24}},
        {{60, 0, 30}, {"u", " 01:00", " 00:00", " 00:30", " 00:30", piPlentyLeft, true, 25}},
        {{60, 0, 59}, {"u", " 01:00", " 00:00", " 00:59", " 00:01", piLittleLeft, true, 1}},
        // A negative bonus below the usage: nothing remains, never a negative time.
        {{60, -45, 30}, {"u", " 01:00", "-00:45", " 00:30", " 00:00", piNothingLeft, true, 0}},
        // 3 of 120 is 2.5 per cent: the half goes to the even neighbour.
        {{3, 0, 0}, {"u", " 00:03", " 00:00", " 00:00", " 00:03", piLittleLeft, true, 2}},
        {{9, 0, 0}, {"u", " 00:09", " 00:00", " 00:00", " 00:09", piLittleLeft, true, 8}},
        // Not under control: no limit, bonus or remaining time, the grey disc and no bar, and its
        // large allowance leaves the scale alone.
        {{900, 0, 75, false}, {"u", " -", " -", " 01:15", " -", piNoControl, false, 0}},
    };
    zub::TZubUsers users;
    for (const auto& c : cases)
        Fill(users.Add(), "u", c.today);
    ASSERT_EQ(BarScale(users), 120);
    const std::vector<TUserRow> rows = UserRows(users);
    ASSERT_EQ(rows.size(), std::size(cases));
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], cases[i].row) << "row " << i;
}

TEST(UserRows, TheScaleIsTheLargestControlledAllowanceAndNeverBelowAnHour) {
    const struct {
        std::vector<Today> users;
        int32_t scale;
        int32_t firstPosition;
    } cases[] = {
        {{}, 60, 0},
        {{{45, 0, 0}}, 60, 75},
        {{{45, 0, 0}, {90, 0, 0}}, 90, 50},
        {{{45, 0, 0}, {60, 30, 0}}, 90, 50},
        {{{45, 0, 0}, {600, 0, 0, false}}, 60, 75},
        {{{30, -30, 0}}, 60, 0},
        {{{1440, 0, 0}, {100, 0, 0}}, 1440, 100},
    };
    for (const auto& c : cases) {
        zub::TZubUsers users;
        for (const Today& t : c.users)
            Fill(users.Add(), "u", t);
        EXPECT_EQ(BarScale(users), c.scale);
        if (!c.users.empty()) {
            EXPECT_EQ(UserRows(users)[0].BarPosition, c.firstPosition) << c.scale;
        }
    }
}

TEST(UserRows, StoredValuesAtTheEdgesOfADwordNeitherWrapNorOverflowTheBar) {
    zub::TZubUsers users;
    Fill(users.Add(), "big", {INT32_MAX, INT32_MAX, 0});
    Fill(users.Add(), "small", {30, 0, 0});
    Fill(users.Add(), "negative", {INT32_MIN, INT32_MIN, 0});
    const std::vector<TUserRow> rows = UserRows(users);
    EXPECT_EQ(BarScale(users), INT32_MAX);
    EXPECT_EQ(rows[0].BarPosition, 100);
    EXPECT_EQ(rows[0].ImageIndex, piPlentyLeft);
    EXPECT_EQ(rows[1].BarPosition, 0);
    EXPECT_EQ(rows[1].ImageIndex, piPlentyLeft);
    EXPECT_EQ(rows[2].TimeRemaining, " 00:00");
    EXPECT_EQ(rows[2].ImageIndex, piNothingLeft);
}

TEST(UserRows, TheCaptionIsTheAccountNameAsItStands) {
    zub::TZubUsers users;
    Fill(users.Add(), "R&D <b>x</b>", {60, 0, 0});
    EXPECT_EQ(UserRows(users)[0].Username, "R&D <b>x</b>");
}

TEST(ClampBonusTime, KeepsTodaysAllowanceWithinTheDayBothBoundsIncluded) {
    const struct {
        int32_t bonus;
        int32_t limit;
        int32_t result;
    } cases[] = {
        {0, 0, 0},
        {-60, 60, -60},
        {-61, 60, -60},
        {-240, 60, -60},
        {-30, 60, -30},
        {840, 600, 840},
        {960, 600, 840},
        {1440, 0, 1440},
        {1441, 0, 1440},
        {0, 1440, 0},
        {1, 1440, 0},
        {30, 1500, -60},
        {-10, 0, 0},
        {INT32_MAX, 60, 1380},
        {INT32_MIN, 60, -60},
        {INT32_MAX, INT32_MIN, INT32_MAX},
        {-1, INT32_MIN, INT32_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClampBonusTime(c.bonus, c.limit), c.result) << c.bonus << " " << c.limit;
}

class AdjustBonusTest : public testing::Test {
  protected:
    AdjustBonusTest() {
        today.dayOfYear = 100;
        today.weekday = 3;  // Wednesday
        for (int32_t day = 1; day <= 7; ++day)
            user.TimeLimit(day) = 60;
    }
    zub::LocalTime today;
    zub::TZubUser user;
};

TEST_F(AdjustBonusTest, AddsToTodaysBonusReplacesAnotherDaysAndClampsByTodaysWeekday) {
    const struct {
        int32_t bonus, day, amount;
        bool increase;
        int32_t wednesdayLimit;
        int32_t result;
    } cases[] = {
        {120, 99, 60, true, 60, 60},     // yesterday's bonus is dropped
        {120, 100, 60, true, 600, 180},  // today's is added to
        {0, 0, 240, false, 60, -60},     // down to an allowance of 0
        {480, 100, 240, true, 600, 720},
        {720, 100, 240, true, 600, 840},  // up to an allowance of 1440
        {50, 100, 0, true, 60, 50},       // no amount chosen keeps today's bonus
        {50, 99, 0, true, 60, 0},         // and drops another day's
        {30, 100, 15, false, 60, 15},
        // The other weekdays' limit of 60 would allow 1380; Wednesday's 1000 allows 440.
        {0, 0, 480, true, 1000, 440},
    };
    for (const auto& c : cases) {
        user.BonusTime = c.bonus;
        user.BonusDayOfYear = c.day;
        user.TimeLimitWed = c.wednesdayLimit;
        user.TodaysTimeLimit = 0;  // as last loaded, perhaps on another day: not used
        AdjustBonus(user, c.amount, c.increase, today);
        EXPECT_EQ(user.BonusTime, c.result) << c.bonus << " " << c.amount;
        EXPECT_EQ(user.BonusDayOfYear, 100);
    }
}

TEST_F(AdjustBonusTest, FourIncreasesOfFourHoursOnALimitOfTenHoursStopAtTheFullDay) {
    user.TimeLimitWed = 600;
    std::vector<int32_t> bonuses;
    for (int i = 0; i < 4; ++i) {
        AdjustBonus(user, 240, true, today);
        bonuses.push_back(user.BonusTime);
    }
    EXPECT_EQ(bonuses, (std::vector<int32_t>{240, 480, 720, 840}));
}

TEST(NeedsRemoteReload, OnlyANewlyConfiguredNetworkComputerIsRead) {
    const struct {
        bool wasRemote;
        const char* oldName;
        bool remoteNow;
        const char* newName;
        bool reload;
    } cases[] = {
        {false, "", true, "Server", true},        // switched on
        {false, "Server", true, "Server", true},  // switched on, name kept
        {true, "Server", true, "Server", false},  // nothing new
        {true, "Server", true, "SERVER", true},   // letter case counts
        {true, "Server", true, "Other", true},
        {true, "Server", false, "Other", false},  // name changed but remote off: never read
        {false, "", false, "Server", false},
        {true, "Server", false, "Server", false},
        {false, "", true, "", false},      // on without a name is off
        {true, "", true, "Server", true},  // "on" before without a name was off
        {true, "Server", true, "", false},
    };
    for (const auto& c : cases) {
        zub::TZubPrefs now;
        now.UseRemoteRegistry = c.remoteNow;
        now.RemoteRegistry = c.newName;
        EXPECT_EQ(NeedsRemoteReload(c.wasRemote, c.oldName, now), c.reload)
            << c.wasRemote << c.oldName << c.remoteNow << c.newName;
    }
}

TEST(UserListTexts, TheBoxesOfAFailedReadAndSave) {
    EXPECT_EQ(ReadFailedText(false),
              "Could not read user administration from the local registry. This is a normal "
              "situation if you have\nnever saved the user administration before otherwise it "
              "might indicate connectivity or privilege problems.");
    EXPECT_EQ(ReadFailedText(true),
              "Could not read user administration from the remote registry. This is a normal "
              "situation if you have\nnever saved the user administration before otherwise it "
              "might indicate connectivity or privilege problems.\n\nContinuing with the local "
              "administration...");
    EXPECT_EQ(SaveFailedText(false), "Could not save user administration to the local registry.");
    EXPECT_EQ(SaveFailedText(true), "Could not save user administration to the remote registry.");
}

}  // namespace
