/*
 * Sends event-log entries to the systemd journal unless a test has installed another EventLog
 * through ScopedEventLog. That class swaps an atomic pointer, and CurrentEventLog reads it on each
 * call.
 */
#include "platform/journal/EventLog.h"

#include <syslog.h>
#include <systemd/sd-journal.h>

#include <atomic>

namespace zub::journal {

namespace {

int PriorityOf(uint16_t eventType) {
    // Only the error and warning types get priorities of their own; EVENTLOG_INFORMATION_TYPE and
    // any unknown type go out as LOG_INFO.
    switch (eventType) {
        case EVENTLOG_ERROR_TYPE:
            return LOG_ERR;
        case EVENTLOG_WARNING_TYPE:
            return LOG_WARNING;
        default:
            return LOG_INFO;
    }
}

JournalEventLog& Journal() {
    // Built on first use; initialising a function-local static is thread-safe.
    static JournalEventLog journal;
    return journal;
}

std::atomic<EventLog*> g_override{nullptr};

}  // namespace

// sd_journal_send returns a negative errno value on failure, and its field list ends with a null
// pointer.
bool JournalEventLog::Report(const EventLogEntry& entry) {
    // Passing the texts as %s arguments keeps a '%' in them from being read as a format.
    return sd_journal_send("MESSAGE=%s", entry.message.c_str(), "SYSLOG_IDENTIFIER=%s",
                           entry.source.c_str(), "PRIORITY=%d", PriorityOf(entry.eventType),
                           "EVENT_ID=%u", static_cast<unsigned>(entry.eventId), "EVENT_CATEGORY=%u",
                           static_cast<unsigned>(entry.category), nullptr) >= 0;
}

bool CapturingEventLog::Report(const EventLogEntry& entry) {
    std::lock_guard guard(mutex_);
    if (failing_) {
        return false;
    }
    entries_.push_back(entry);
    return true;
}

std::vector<EventLogEntry> CapturingEventLog::Entries() const {
    std::lock_guard guard(mutex_);
    return entries_;
}

void CapturingEventLog::SetFailing(bool failing) {
    std::lock_guard guard(mutex_);
    failing_ = failing;
}

EventLog& CurrentEventLog() {
    EventLog* log = g_override.load();
    return log ? *log : Journal();
}

// Keeping the pointer it replaced lets nested scopes restore in reverse order, back to null and so
// to the journal.
ScopedEventLog::ScopedEventLog(EventLog& log) : previous_(g_override.exchange(&log)) {}

ScopedEventLog::~ScopedEventLog() {
    g_override.store(previous_);
}

}  // namespace zub::journal
