#include "tray/TrayTooltip.h"

#include "shared/ZubUsers.h"

namespace zub {

TTodaysValues TodaysValuesOf(const TZubUser& User) {
    return {User.TodaysAllowBegin, User.TodaysAllowEnd, User.TodaysTimeLimit, User.TodaysBonusTime,
            User.TodaysTimeUsage};
}

void TLastTimeUsage::Set(const std::string& NewData, const LocalTime& Now) {
    Data = NewData;
    DateKey = Now.DateKey();
}

std::string TLastTimeUsage::ValueOn(const LocalTime& Now) const {
    return DateKey == Now.DateKey() ? Data : std::string();
}

TTimeRemaining GetTimeRemaining(const TTodaysValues& Today, const TLastTimeUsage&, const TZubPrefs&,
                                const LocalTime&) {
    return {Today.AllowBegin, Today.AllowEnd, 0};
}

std::string TrayTooltipText(const TTimeRemaining&, bool) {
    return {};
}

std::string TrayTooltip(const TTodaysValues& Today, const TLastTimeUsage& LastTimeUsage,
                        const TZubPrefs& Prefs, const LocalTime& Now) {
    return TrayTooltipText(GetTimeRemaining(Today, LastTimeUsage, Prefs, Now),
                           Prefs.Use24HourClock);
}

}  // namespace zub
