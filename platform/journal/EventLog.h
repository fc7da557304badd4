#pragma once

// The event log: where the service reports that its own log cannot be used.
//
// Entries go to the systemd journal. Tests install another sink through ScopedEventLog and read
// what would have been written.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zub::journal {

// Event types of the Windows event log, as the callers pass them.
inline constexpr uint16_t EVENTLOG_ERROR_TYPE = 1;
inline constexpr uint16_t EVENTLOG_WARNING_TYPE = 2;
inline constexpr uint16_t EVENTLOG_INFORMATION_TYPE = 4;

struct EventLogEntry {
    uint16_t eventType = 0;
    uint16_t category = 0;
    uint32_t eventId = 0;
    std::string source;
    std::string message;
};

class EventLog {
  public:
    virtual ~EventLog() = default;
    // Writes one entry; true when it was written.
    virtual bool Report(const EventLogEntry& entry) = 0;
};

// The systemd journal: MESSAGE is the text, SYSLOG_IDENTIFIER the source, PRIORITY follows the
// event type, and the fields EVENT_ID and EVENT_CATEGORY carry the rest.
class JournalEventLog : public EventLog {
  public:
    bool Report(const EventLogEntry& entry) override;
};

// Keeps every entry in memory; for tests. Safe to use from several threads.
class CapturingEventLog : public EventLog {
  public:
    bool Report(const EventLogEntry& entry) override;
    std::vector<EventLogEntry> Entries() const;
    // When set, Report keeps nothing and fails, as a journal that cannot be reached.
    void SetFailing(bool failing);

  private:
    mutable std::mutex mutex_;
    std::vector<EventLogEntry> entries_;
    bool failing_ = false;
};

// The event log every part of the system writes to: the journal unless a test installed another.
EventLog& CurrentEventLog();

// Makes log the current event log while the object lives (install before threads start).
class ScopedEventLog {
  public:
    explicit ScopedEventLog(EventLog& log);
    ~ScopedEventLog();
    ScopedEventLog(const ScopedEventLog&) = delete;
    ScopedEventLog& operator=(const ScopedEventLog&) = delete;

  private:
    EventLog* previous_;
};

}  // namespace zub::journal
