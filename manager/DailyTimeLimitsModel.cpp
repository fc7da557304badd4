/*
 * Converts between a user record's schedule fields and the editor's week, maps limit-list items to
 * minutes and back, and supplies each preset's confirmation question.
 */
#include "manager/DailyTimeLimitsModel.h"

// For example, -1 or 13 both give 120, the minutes of item 3.
int32_t LimitIndexToMinutes(int32_t Index) {
    if (Index < 0 || Index >= static_cast<int32_t>(kLimitChoices.size()))
        return kLimitChoices[kOtherLimitIndex].Minutes;
    return kLimitChoices[Index].Minutes;
}

// The first match wins. An unlisted value such as 45 gives item 3, so saving the week writes 120
// back.
int32_t LimitMinutesToIndex(int32_t Minutes) {
    for (size_t i = 0; i < kLimitChoices.size(); ++i) {
        if (kLimitChoices[i].Minutes == Minutes)
            return static_cast<int32_t>(i);
    }
    return kOtherLimitIndex;
}

TWeekSchedule ScheduleOf(const zub::TZubUser& User) {
    TWeekSchedule week;
    week.ZubControl = User.ZubControl;
    // Record day d goes to Days[d - 1].
    for (int32_t d = 1; d <= 7; ++d) {
        TDaySchedule& day = week.Days[d - 1];
        // 64-bit, so that an end of INT32_MIN has an end - 1 too.
        day.Hours.SetRange(User.AllowBegin(d), int64_t{User.AllowEnd(d)} - 1);
        day.LimitIndex = LimitMinutesToIndex(User.TimeLimit(d));
    }
    return week;
}

void StoreSchedule(const TWeekSchedule& Schedule, zub::TZubUser& User) {
    User.ZubControl = Schedule.ZubControl;
    for (int32_t d = 1; d <= 7; ++d) {
        const TDaySchedule& day = Schedule.Days[d - 1];
        User.AllowBegin(d) = day.Hours.First();
        // Last + 1 restores the end, so 8 to 16 is stored back as begin 8, end 17.
        User.AllowEnd(d) = day.Hours.Last() + 1;
    }
    for (int32_t d = 1; d <= 7; ++d)
        User.TimeLimit(d) = LimitIndexToMinutes(Schedule.Days[d - 1].LimitIndex);
}

// Any profile other than strict or lenient gets the default question.
const char* PresetQuestion(zub::TScheduleProfile Profile) {
    switch (Profile) {
        case zub::spStrict:
            return "Are you sure you want to revert to the strict values?";
        case zub::spLenient:
            return "Are you sure you want to revert to lenient values?";
        case zub::spDefault:
            break;
    }
    return "Are you sure you want to revert to default values?";
}
