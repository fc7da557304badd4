#pragma once

// What the daily-time-limits editor decides, without a display: the thirteen limit choices, the
// week as the editor shows it (a range of hours and a limit choice per weekday), and the presets.

#include <array>
#include <cstdint>

#include "manager/HourStrip.h"
#include "shared/ZubUsers.h"

struct TLimitChoice {
    const char* Text;
    int32_t Minutes;
};

// The items of every weekday's limit list, in order.
inline constexpr std::array<TLimitChoice, 13> kLimitChoices{{{"00:30", 30},
                                                             {"01:00", 60},
                                                             {"01:30", 90},
                                                             {"02:00", 120},
                                                             {"02:30", 150},
                                                             {"03:00", 180},
                                                             {"04:00", 240},
                                                             {"05:00", 300},
                                                             {"06:00", 360},
                                                             {"07:00", 420},
                                                             {"08:00", 480},
                                                             {"09:00", 540},
                                                             {"10:00", 600}}};
// The item that stands for any limit outside the list ("02:00").
inline constexpr int32_t kOtherLimitIndex = 3;

// The minutes of an item; 120 for any index outside the list (also -1, nothing selected).
int32_t LimitIndexToMinutes(int32_t Index);
// The item of a number of minutes; kOtherLimitIndex for any number that is not in the list.
int32_t LimitMinutesToIndex(int32_t Minutes);

struct TDaySchedule {
    THourStripSelection Hours;
    int32_t LimitIndex = kOtherLimitIndex;

    bool operator==(const TDaySchedule&) const = default;
};

// The schedule part of a user record as the editor shows it, Monday first.
struct TWeekSchedule {
    bool ZubControl = false;
    std::array<TDaySchedule, 7> Days;
};

// The hours of a weekday select its begin to its end - 1 (anchor at the begin), clamped into the
// row; each limit selects its item.
TWeekSchedule ScheduleOf(const zub::TZubUser& User);
// Stores the control flag, each weekday's first and last selected hour (as begin and end + 1)
// and each limit; nothing else of User changes.
void StoreSchedule(const TWeekSchedule& Schedule, zub::TZubUser& User);

// The question a preset asks before it replaces the schedule.
const char* PresetQuestion(zub::TScheduleProfile Profile);
