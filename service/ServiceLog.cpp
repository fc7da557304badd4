/*
 * Keeps the service's text log: Open decides once per run whether there is a log and prepares the
 * file through StartFile, and each later WriteLog opens the file, appends one formatted line and
 * closes it again. Every public call takes the service's recursive lock, which also guards the
 * preferences, so the DEBUG filter reads UseDebugLogging in step with its writers. When the log
 * cannot be used, the event log gets the report: Open reports a folder or file failure, and
 * WriteLog reports only the first failed write until the next Open.
 */
#include "service/ServiceLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/core/Environment.h"
#include "platform/core/Folders.h"
#include "platform/journal/EventLog.h"
#include "shared/MyLibrary.h"

namespace zub::service {

namespace {

// A value outside the four levels gives the empty text, which FormatLine then pads to seven
// blanks.
const char* LevelText(TLogLevel Level) {
    switch (Level) {
        case llError:
            return "ERROR";
        case llWarning:
            return "WARNING";
        case llInfo:
            return "INFO";
        case llDebug:
            return "DEBUG";
    }
    return "";
}

void ReportToEventLog(const std::string& Text) {
    WriteEventLog(journal::EVENTLOG_WARNING_TYPE, 0, kLogEventId, kEventSource, Text);
}

// Writes all of text to fd; false with errno set on failure.
bool WriteAll(int fd, const std::string& text) {
    // Loops because write may take only part of the text; EINTR retries without moving done, and
    // any other error gives up with errno still set.
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The log's folder and file, whatever the umask: root writes them, everybody may read them.
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

// Opens the log for appending. It is created when missing, so that a log moved away (rotated)
// during the run goes on in a new file.
int OpenForAppend(const std::string& path) {
    return files::OpenForAppend(path, kFileMode);
}

}  // namespace

ServiceLog::ServiceLog(std::recursive_mutex& Lock, const TZubPrefs& Prefs)
    : FLock(Lock), FPrefs(Prefs) {}

std::string ServiceLog::FormatDateTime(const LocalTime& Time) {
    // The 19 characters of the format plus the terminator fit; fields wider than expected are cut
    // short by snprintf rather than overrunning the buffer.
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", Time.day, Time.month,
                  Time.year, Time.hour, Time.minute, Time.second);
    return text;
}

std::string ServiceLog::FormatLine(const LocalTime& Time, TLogLevel Level,
                                   const std::string& Text) {
    std::string level = LevelText(Level);
    // Pads to the longest level so the texts line up: "ERROR" gets two blanks, "WARNING" none.
    if (level.size() < 7) {
        level.append(7 - level.size(), ' ');
    }
    return FormatDateTime(Time) + "   " + level + "   " + Text + "\r\n";
}

std::string ServiceLog::LogFolder() {
    return env::ServiceLogFolder();
}

void ServiceLog::Open() {
    std::lock_guard guard(FLock);
    bool logging = true;
    const std::string folder = LogFolder();
    // An empty folder turns the log off silently: unlike the failures below, it makes no event-log
    // entry.
    if (folder.empty()) {
        logging = false;
    } else {
        FLogFileName = folder + ServiceLogFileName;
        if (!files::MakeFolders(folder, kFolderMode)) {
            ReportToEventLog("Error creating folder " + folder);
            logging = false;
        } else if (!StartFile()) {
            ReportToEventLog("Error accessing logfile " + FLogFileName);
            logging = false;
        }
    }
    FLoggingEnabled = logging;
    // Cleared so that a failed write after this opening is reported once again.
    FLogErrorReported = false;
}

bool ServiceLog::StartFile() {
    int fd = OpenForAppend(FLogFileName);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    // A path that opens but is not a regular file fails the start: ok stays false, nothing is
    // written and the descriptor is still closed.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    std::string text;
    const LocalTime now = CurrentClock().Local();
    // Whole blocks are compared: 10,000,000 bytes are 78125 blocks and kept, 10,000,128 bytes are
    // 78126 blocks and the file is truncated first.
    if (ok && info.st_size / kLogBlockSize > kMaxLogBlocks) {
        ok = ftruncate(fd, 0) == 0;
        text = FormatLine(now, llInfo, "Deleted previous logging due to file size constraints.");
    }
    text += "\r\n";
    text += FormatLine(now, llInfo,
                       std::string("Starting ZUB Service version ") + ProductVersionText + ".");
    ok = ok && WriteAll(fd, text);
    // A failing close also fails the start, even when every write went through.
    return close(fd) == 0 && ok;
}

void ServiceLog::WriteLog(TLogLevel Level, const std::string& Text) {
    std::lock_guard guard(FLock);
    if (!FLoggingEnabled || (Level == llDebug && !FPrefs.UseDebugLogging)) {
        return;
    }
    int fd = OpenForAppend(FLogFileName);
    bool ok = fd >= 0 && WriteAll(fd, FormatLine(CurrentClock().Local(), Level, Text));
    // Saved at once, so a successful close cannot overwrite the reason of a failed open or write;
    // a failing close replaces it only when the write had succeeded.
    int error = errno;
    if (fd >= 0 && close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok && !FLogErrorReported) {
        FLogErrorReported = true;
        ReportToEventLog("Exception while writing to logfile " + FLogFileName + ": " +
                         std::strerror(error));
    }
}

void ServiceLog::WriteLogAndEventLog(TLogLevel Level, const std::string& Text) {
    WriteLog(Level, Text);
    // The event-log entry is written even when the file log is off or the line is DEBUG and
    // filtered out there.
    WriteEventLog(Level == llError ? journal::EVENTLOG_ERROR_TYPE : journal::EVENTLOG_WARNING_TYPE,
                  0, kLogEventId, kEventSource, Text);
}

bool ServiceLog::DebugLogging() const {
    std::lock_guard guard(FLock);
    return FPrefs.UseDebugLogging;
}

std::string ServiceLog::LogFileName() const {
    std::lock_guard guard(FLock);
    return FLogFileName;
}

bool ServiceLog::LoggingEnabled() const {
    std::lock_guard guard(FLock);
    return FLoggingEnabled;
}

}  // namespace zub::service
