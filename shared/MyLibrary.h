#pragma once

// Small helpers of the service: the Y/- columns of its DEBUG rows and the event-log entry it
// writes when its own log cannot be used.

#include <cstdint>
#include <string>

namespace zub {

// "Y" for true; for false "-" when DashForFalse, else "N".
std::string BoolToYN(bool Value, bool DashForFalse);

// Writes one entry to the event log (the systemd journal): EventType is one of the
// EVENTLOG_*_TYPE values of platform/journal/EventLog.h, Source the program's name. True when the
// entry was written; never throws.
bool WriteEventLog(uint16_t EventType, uint16_t Category, uint32_t EventID,
                   const std::string& Source, const std::string& Message);

}  // namespace zub
