#pragma once

// The service's text log, "ZUBevents.log": one line per event with the date and time, a level
// and a text, each line ended by CR LF and written with its own open and close, so that readers
// see it at once.

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/core/Clock.h"
#include "shared/ZubShared.h"

namespace zub::service {

enum TLogLevel : int32_t { llError = 0, llWarning = 1, llInfo = 2, llDebug = 3 };

// A log of more than this many whole 128-byte blocks is begun again at start.
inline constexpr int64_t kLogBlockSize = 128;
inline constexpr int64_t kMaxLogBlocks = 78125;
// The event-log source and id of the entries that say the log cannot be used.
inline constexpr const char* kEventSource = "ZUBService";
inline constexpr uint32_t kLogEventId = 666;

// The log of one run. Every call takes the service's lock, which also guards the preferences
// record whose UseDebugLogging decides about DEBUG lines.
class ServiceLog {
  public:
    ServiceLog(std::recursive_mutex& Lock, const TZubPrefs& Prefs);

    // The opening at start: folder PROGRAMFILES + "/ZUB/" (no log when the variable is set but
    // empty), a log past the size limit begun again, then an empty line and the start line.
    // When the folder or the file fails, one event-log entry, and no log for the run.
    void Open();

    // Appends one line; DEBUG only while UseDebugLogging is set. The first failed write of the
    // run is reported to the event log; later ones are tried all the same. Never throws.
    void WriteLog(TLogLevel Level, const std::string& Text);

    // A line that the administrator must see even without the log: also an entry in the event
    // log (of type error for an ERROR line, else warning).
    void WriteLogAndEventLog(TLogLevel Level, const std::string& Text);

    // UseDebugLogging, read under the lock.
    bool DebugLogging() const;

    std::string LogFileName() const;
    bool LoggingEnabled() const;

    // The log's folder with its trailing "/" (env::ServiceLogFolder): PROGRAMFILES + "/ZUB/",
    // /var/log/ZUB/ when the variable is not set; empty when it is set but empty (no log).
    static std::string LogFolder();

    // The local time as "dd/mm/yyyy hh:mm:ss".
    static std::string FormatDateTime(const LocalTime& Time);
    // One line: date and time, three blanks, the level text padded to 7, three blanks, the text,
    // CR LF.
    static std::string FormatLine(const LocalTime& Time, TLogLevel Level, const std::string& Text);

  private:
    // Steps of the opening on the file itself; false when any of them fails.
    bool StartFile();

    std::recursive_mutex& FLock;
    const TZubPrefs& FPrefs;
    std::string FLogFileName;
    bool FLoggingEnabled = false;
    bool FLogErrorReported = false;
};

}  // namespace zub::service
