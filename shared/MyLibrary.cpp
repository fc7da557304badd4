/*
 * Small text and logging helpers: a yes/no column marker, a 12-hour clock string built with
 * snprintf, and an event-log write that turns any exception into a false result.
 */
#include "shared/MyLibrary.h"

#include <cstdio>

#include "platform/journal/EventLog.h"

namespace zub {

std::string BoolToYN(bool Value, bool DashForFalse) {
    if (Value) {
        return "Y";
    }
    return DashForFalse ? "-" : "N";
}

std::string FormatTime12Hour(int32_t Hour, int32_t Minute, bool UpperAmPm) {
    const char* am = UpperAmPm ? "AM" : "a.m.";
    const char* pm = UpperAmPm ? "PM" : "p.m.";
    int32_t shown;
    const char* suffix;
    // Hour 24 is accepted as midnight just like 0, so both give 12 a.m.; hour 12 alone gives p.m.
    if (Hour == 0 || Hour == 24) {
        shown = 12;
        suffix = am;
    } else if (Hour >= 1 && Hour <= 11) {
        shown = Hour;
        suffix = am;
    } else if (Hour == 12) {
        shown = 12;
        suffix = pm;
    } else if (Hour >= 13 && Hour <= 23) {
        shown = Hour - 12;
        suffix = pm;
    } else {
        return "Invalid time";
    }
    char text[48];
    // %.2d pads the minute to two digits: hour 13, minute 5 gives "1:05 p.m.".
    std::snprintf(text, sizeof text, "%d:%.2d %s", static_cast<int>(shown),
                  static_cast<int>(Minute), suffix);
    return text;
}

bool WriteEventLog(uint16_t EventType, uint16_t Category, uint32_t EventID,
                   const std::string& Source, const std::string& Message) {
    try {
        return journal::CurrentEventLog().Report({EventType, Category, EventID, Source, Message});
    } catch (...) {
        return false;
    }
}

}  // namespace zub
