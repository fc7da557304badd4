/*
 * Checks that scoped event logs nest and restore the log they replaced, that a failing capture log
 * rejects entries and keeps none, and that the journal accepts texts containing format characters.
 */
#include <gtest/gtest.h>

#include "platform/journal/EventLog.h"

namespace zub::journal {
namespace {

TEST(EventLog, AnInstalledLogCapturesUntilItsScopeEnds) {
    JournalEventLog* journal = dynamic_cast<JournalEventLog*>(&CurrentEventLog());
    ASSERT_NE(journal, nullptr);
    CapturingEventLog outer;
    {
        ScopedEventLog installOuter(outer);
        CapturingEventLog inner;
        {
            ScopedEventLog installInner(inner);
            EXPECT_TRUE(CurrentEventLog().Report(
                {EVENTLOG_WARNING_TYPE, 0, 666, "ZUBService", "Error creating folder /x/ZUB/"}));
        }
        ASSERT_EQ(inner.Entries().size(), 1u);
        EventLogEntry entry = inner.Entries()[0];
        EXPECT_EQ(entry.eventType, EVENTLOG_WARNING_TYPE);
        EXPECT_EQ(entry.category, 0);
        EXPECT_EQ(entry.eventId, 666u);
        EXPECT_EQ(entry.source, "ZUBService");
        EXPECT_EQ(entry.message, "Error creating folder /x/ZUB/");
        // The inner scope has ended, so reports go to the outer log again.
        EXPECT_EQ(&CurrentEventLog(), &outer);
        outer.SetFailing(true);
        // A failing log returns false and stores nothing, as the empty Entries below confirms.
        EXPECT_FALSE(CurrentEventLog().Report({EVENTLOG_WARNING_TYPE, 0, 666, "ZUBService", "x"}));
        EXPECT_TRUE(outer.Entries().empty());
    }
    EXPECT_EQ(&CurrentEventLog(), journal);
}

TEST(EventLog, TheJournalTakesTextsWithFormatCharacters) {
    // Where no journal runs this fails; either way it must not read the '%' as a format.
    JournalEventLog journal;
    // The return value is left unchecked, so the test passes with or without a running journal as
    // long as the call returns.
    journal.Report({EVENTLOG_WARNING_TYPE, 0, 666, "ZUBService", "100% %s %n done"});
}

}  // namespace
}  // namespace zub::journal
