#pragma once

// Small helpers: the Y/- columns of the service's DEBUG rows, the event-log entry it writes when
// its own log cannot be used, and the tray agent's 12-hour clock text.

#include <cstdint>
#include <string>

namespace zub {

// "Y" for true; for false "-" when DashForFalse, else "N".
std::string BoolToYN(bool Value, bool DashForFalse);

// Hour:Minute in 12-hour form, "7:05 a.m." (UpperAmPm: "7:05 AM"); hour 0 and 24 are 12 a.m.,
// hour 12 is 12 p.m. "Invalid time" for an hour outside 0..24.
std::string FormatTime12Hour(int32_t Hour, int32_t Minute, bool UpperAmPm);

// Writes one entry to the event log (the systemd journal): EventType is one of the
// EVENTLOG_*_TYPE values of platform/journal/EventLog.h, Source the program's name. True when the
// entry was written; never throws.
bool WriteEventLog(uint16_t EventType, uint16_t Category, uint32_t EventID,
                   const std::string& Source, const std::string& Message);

}  // namespace zub
