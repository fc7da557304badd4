#pragma once

// The tray icon's tooltip: the time left today and the allowed hours, worked out afresh from the
// user's today values, the last usage the service reported and the preferences. Pure functions,
// so the main form only gathers the inputs and shows the text.

#include <cstdint>
#include <string>

#include "platform/core/Clock.h"
#include "shared/ZubShared.h"

namespace zub {

class TZubUser;

// Remaining-minute markers.
inline constexpr int32_t RemainingOutsideAllowedHours = -1;
inline constexpr int32_t RemainingNoData = -2;
// The notification area shows at most this many characters of a tooltip.
inline constexpr size_t TrayTooltipMaxLength = 127;

inline constexpr char TooltipNotAllowedText[] =
    "You are not allowed to access the computer at this time.";
inline constexpr char TooltipNoDataText[] = "No actual data available, please try again later.";

// The today values of a user record that the tooltip reads.
struct TTodaysValues {
    int32_t AllowBegin = 0;  // inclusive hour, 0..24
    int32_t AllowEnd = 0;    // exclusive hour, 0..24
    int32_t TimeLimit = 0;
    int32_t BonusTime = 0;
    int32_t TimeUsage = 0;  // minutes used today as summed from this computer's registry
};

TTodaysValues TodaysValuesOf(const TZubUser& User);

// The minutes used today on all computers as the service last reported them (the data of its
// last usage message), stamped with the local date it arrived on. A report from another date
// is not used: its total belongs to another day's allowance.
struct TLastTimeUsage {
    std::string Data;
    int32_t DateKey = 0;  // LocalTime::DateKey() of the report; 0 before the first one

    void Set(const std::string& NewData, const LocalTime& Now);
    // Data when it was reported on Now's date, else the empty text.
    std::string ValueOn(const LocalTime& Now) const;
};

struct TTimeRemaining {
    int32_t BeginHour = 0;
    int32_t EndHour = 0;
    // Minutes left today (0 or more), RemainingOutsideAllowedHours or RemainingNoData.
    int32_t Remaining = 0;

    bool operator==(const TTimeRemaining&) const = default;
};

TTimeRemaining GetTimeRemaining(const TTodaysValues& Today, const TLastTimeUsage& LastTimeUsage,
                                const TZubPrefs& Prefs, const LocalTime& Now);

// The tooltip text for a result, cut to TrayTooltipMaxLength characters.
std::string TrayTooltipText(const TTimeRemaining& Time, bool Use24HourClock);

// GetTimeRemaining and TrayTooltipText in one.
std::string TrayTooltip(const TTodaysValues& Today, const TLastTimeUsage& LastTimeUsage,
                        const TZubPrefs& Prefs, const LocalTime& Now);

}  // namespace zub
