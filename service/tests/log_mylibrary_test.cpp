/*
 * Checks two helpers: the letters BoolToYN gives, and WriteEventLog, whose single entry is caught
 * by a CapturingEventLog installed for the test and whose result turns false once that log fails.
 */
#include <gtest/gtest.h>

#include "platform/journal/EventLog.h"
#include "shared/MyLibrary.h"

namespace zub {
namespace {

TEST(MyLibrary, BoolToYN) {
    EXPECT_EQ(BoolToYN(true, true), "Y");
    EXPECT_EQ(BoolToYN(true, false), "Y");
    // The second argument only changes how false is shown: "-" when it is true, "N" otherwise.
    EXPECT_EQ(BoolToYN(false, true), "-");
    EXPECT_EQ(BoolToYN(false, false), "N");
}

TEST(MyLibrary, WriteEventLogWritesOneEntryAndReportsFailure) {
    journal::CapturingEventLog captured;
    journal::ScopedEventLog install(captured);
    EXPECT_TRUE(WriteEventLog(journal::EVENTLOG_WARNING_TYPE, 0, 666, "ZUBService", "text"));
    ASSERT_EQ(captured.Entries().size(), 1u);
    EXPECT_EQ(captured.Entries()[0].message, "text");
    EXPECT_EQ(captured.Entries()[0].source, "ZUBService");
    EXPECT_EQ(captured.Entries()[0].eventId, 666u);
    captured.SetFailing(true);
    EXPECT_FALSE(WriteEventLog(journal::EVENTLOG_WARNING_TYPE, 0, 666, "ZUBService", "text"));
}

}  // namespace
}  // namespace zub
