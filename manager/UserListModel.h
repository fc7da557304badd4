#pragma once

// What the main window's user list and its actions decide, without a display: the row of each
// account, the scale of the bars, the bonus arithmetic and when the preferences call for reading
// the network computer's user administration.

#include <cstdint>
#include <string>
#include <vector>

#include "shared/ZubShared.h"
#include "shared/ZubUsers.h"

// The pictures of the main window's image strip that the rows and the actions use.
enum TMainPicture : int32_t {
    piAbout = 0,
    piDailyTimeLimits = 3,
    piRefresh = 5,
    piPreferences = 6,
    piIncreaseBonus = 7,
    piDecreaseBonus = 8,
    piUsageReport = 9,
    piPlentyLeft = 10,   // 30 minutes or more remaining
    piLittleLeft = 11,   // 1 to 29 minutes remaining
    piNothingLeft = 12,  // no time remaining
    piNoControl = 13,    // not under time control
    piLogfile = 14,
    piHelp = 15,
    piDetailedTimeUsage = 17,
};
inline constexpr int32_t kMainPictureCount = 18;

// The most minutes a day can allow.
inline constexpr int32_t kMinutesPerDay = 1440;
// The bars' scale never goes below an hour, so one short allowance does not look like a full day.
inline constexpr int32_t kMinimumBarScale = 60;

// One row of the list: the texts of the five columns, the row picture and the bar.
struct TUserRow {
    std::string Username;
    std::string TimeLimit;
    std::string BonusTime;
    std::string TimeUsage;
    std::string TimeRemaining;
    int32_t ImageIndex = piNoControl;
    bool ShowBar = false;
    int32_t BarPosition = 0;  // 0..100 of the scale

    bool operator==(const TUserRow&) const = default;
};

// The largest allowance of today (limit + bonus) among the controlled users, at least an hour.
int32_t BarScale(const zub::TZubUsers& Users);
// The row of one user for a list whose bars have the given scale (minutes).
TUserRow UserRow(const zub::TZubUser& User, int32_t Scale);
// Every user's row, in collection order.
std::vector<TUserRow> UserRows(const zub::TZubUsers& Users);

// Keeps today's allowance TimeLimit + Bonus within 0 .. kMinutesPerDay; both bounds included.
int32_t ClampBonusTime(int32_t Bonus, int32_t TimeLimit);

// Raises (Increase) or lowers today's bonus by Amount minutes: added to a bonus of today, in place
// of a bonus of another day, kept within the day by the limit of Today's weekday. Only the day of
// the year is compared, so a bonus of the same day a year ago is taken for today's.
void AdjustBonus(zub::TZubUser& User, int32_t Amount, bool Increase, const zub::LocalTime& Today);

// Whether stored preferences call for reading the user administration from the network computer:
// remote storage is on now and was off before, or the computer's name changed (letter case
// counts). An empty name means remote storage is off, before and after.
bool NeedsRemoteReload(bool WasRemote, const std::string& OldName, const zub::TZubPrefs& Now);

// Where a failed save of the user administration went, as its warning says.
std::string SaveFailedText(bool UseRemote);
// The box of a failed read of the user administration.
std::string ReadFailedText(bool UseRemote);
// The status bar's formula.
inline constexpr char kStatusFormula[] = "Time limit + Bonus time - Time usage = Time remaining";
