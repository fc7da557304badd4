/*
 * Computes today's remaining minutes from the user record, the last usage report and the
 * preferences, and formats them with the allowed hours into the tray tooltip. Negative sentinels
 * select the not-allowed or no-data texts instead of a time.
 */
#include "tray/TrayTooltip.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "pipes/ZubMessage.h"
#include "shared/MyLibrary.h"
#include "shared/ZubUsers.h"

namespace zub {

TTodaysValues TodaysValuesOf(const TZubUser& User) {
    return {User.TodaysAllowBegin, User.TodaysAllowEnd, User.TodaysTimeLimit, User.TodaysBonusTime,
            User.TodaysTimeUsage};
}

void TLastTimeUsage::Set(const std::string& NewData, const LocalTime& Now) {
    Data = NewData;
    // Stamping the report with its date makes yesterday's report count as missing today.
    DateKey = Now.DateKey();
}

std::string TLastTimeUsage::ValueOn(const LocalTime& Now) const {
    return DateKey == Now.DateKey() ? Data : std::string();
}

TTimeRemaining GetTimeRemaining(const TTodaysValues& Today, const TLastTimeUsage& LastTimeUsage,
                                const TZubPrefs& Prefs, const LocalTime& Now) {
    TTimeRemaining result{Today.AllowBegin, Today.AllowEnd, 0};
    const int32_t hour = Now.hour;
    // The allowed hours are AllowBegin to AllowEnd - 1. With 8 and 20, 19:59 is allowed and 20:00
    // is not. The 64-bit subtraction keeps a minimal AllowEnd from wrapping.
    if (hour < Today.AllowBegin || int64_t{hour} > int64_t{Today.AllowEnd} - 1) {
        result.Remaining = RemainingOutsideAllowedHours;
        return result;
    }
    int32_t used = 0;
    // With no report valid for today, remote-registry mode gives no data, and otherwise the
    // record's own usage is used.
    if (!TryStrToInt(LastTimeUsage.ValueOn(Now), used))
        used = Prefs.UseRemoteRegistry ? RemainingNoData : Today.TimeUsage;
    if (used == RemainingNoData) {
        result.Remaining = RemainingNoData;
        return result;
    }
    // 64 bits, so that no limit, bonus or reported count can wrap the difference.
    const int64_t allowed = int64_t{Today.TimeLimit} + Today.BonusTime;
    // For example, a limit of 120 with a bonus of 15 and 100 used leaves 35. Usage at or beyond
    // 135 leaves 0, never a negative value.
    const int64_t left = used < allowed ? allowed - used : 0;
    result.Remaining =
        static_cast<int32_t>(std::min<int64_t>(left, std::numeric_limits<int32_t>::max()));
    return result;
}

std::string TrayTooltipText(const TTimeRemaining& Time, bool Use24HourClock) {
    std::string text;
    if (Time.Remaining == RemainingOutsideAllowedHours) {
        text = TooltipNotAllowedText;
    } else if (Time.Remaining < 0) {
        text = TooltipNoDataText;
    } else {
        char line[128];
        // For example, 135 minutes gives 135 / 60 = 2 and 135 % 60 = 15, so the tooltip shows
        // "02:15".
        std::snprintf(line, sizeof line, "Time remaining: %.2d:%.2d\r\n",
                      static_cast<int>(Time.Remaining / 60), static_cast<int>(Time.Remaining % 60));
        text = line;
        if (Use24HourClock) {
            std::snprintf(line, sizeof line, "Time schedule: %.2d:00 - %.2d:00",
                          static_cast<int>(Time.BeginHour), static_cast<int>(Time.EndHour));
            text += line;
        } else {
            text += "Time schedule: " + FormatTime12Hour(Time.BeginHour, 0, false) + " - " +
                    FormatTime12Hour(Time.EndHour, 0, false);
        }
    }
    // The cut counts bytes and applies to every branch.
    if (text.size() > TrayTooltipMaxLength)
        text.resize(TrayTooltipMaxLength);
    return text;
}

std::string TrayTooltip(const TTodaysValues& Today, const TLastTimeUsage& LastTimeUsage,
                        const TZubPrefs& Prefs, const LocalTime& Now) {
    return TrayTooltipText(GetTimeRemaining(Today, LastTimeUsage, Prefs, Now),
                           Prefs.Use24HourClock);
}

}  // namespace zub
