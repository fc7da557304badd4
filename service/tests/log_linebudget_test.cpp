/*
 * Checks TLineBudget, which holds back repeats of one log line. Take returns what to write now: at
 * most kLinesPerPeriod lines per key and period, and once a key's period has ended, a count of the
 * lines it held back before the line itself. Flush returns the counts of ended periods and forgets
 * their keys. A key is a uid, or none, together with one text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "service/LineBudget.h"

namespace zub::service {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kUnknown = "Unknown message type received.";
const std::string kRefused = "Reset request from a client without administrator rights ignored.";
const TLineBudget::TimePoint kNoon{std::chrono::hours(24 * 365 * 56 + 12)};

// How many of Count calls of Take wrote Text.
int Written(TLineBudget& budget, std::optional<uid_t> uid, const std::string& text, int count,
            TLineBudget::TimePoint at) {
    int written = 0;
    for (int i = 0; i < count; ++i) {
        auto lines = budget.Take(uid, text, at);
        // A Take that ends a period can return the count and the line together, so Written is only
        // used where no period of that key rolls over.
        EXPECT_LE(lines.size(), 1u);
        written += static_cast<int>(lines.size());
    }
    return written;
}

TEST(LineBudget, AFewLinesPerPeriodThenTheCountWhenTheNextLineComesAfterIt) {
    TLineBudget budget;
    // The counts in this file imply that kLinesPerPeriod is 5: 995 of these takes are held back,
    // and the take just below makes the 996 of the count.
    EXPECT_EQ(Written(budget, 1000, kUnknown, 1000, kNoon), TLineBudget::kLinesPerPeriod);
    // Still inside the period: nothing.
    EXPECT_THAT(budget.Take(1000, kUnknown, kNoon + TLineBudget::kPeriod - 1s), IsEmpty());
    EXPECT_THAT(
        budget.Take(1000, kUnknown, kNoon + TLineBudget::kPeriod),
        ElementsAre("Left out 996 more lines \"" + kUnknown + "\" from clients of uid 1000.",
                    kUnknown));
    // The new period has its own lines.
    EXPECT_EQ(Written(budget, 1000, kUnknown, 100, kNoon + TLineBudget::kPeriod),
              TLineBudget::kLinesPerPeriod - 1);
}

TEST(LineBudget, EachUidAndEachTextHasItsOwnBudget) {
    TLineBudget budget;
    const std::optional<uid_t> gone;
    for (auto [uid, text] : std::vector<std::pair<std::optional<uid_t>, std::string>>{
             {1000, kUnknown}, {1000, kRefused}, {1001, kUnknown}, {0, kUnknown}, {gone, kUnknown}})
        EXPECT_EQ(Written(budget, uid, text, 20, kNoon), TLineBudget::kLinesPerPeriod)
            << (uid ? std::to_string(*uid) : "gone") << " " << text;
}

// Here 7 takes hold back 2, 9 hold back 4, 8 hold back 3, and a single take holds back none. The
// key of uid 1002 began five minutes later, so only the last Flush reports it.
TEST(LineBudget, FlushWritesTheCountsOfEndedPeriodsOnlyAndForgetsThem) {
    TLineBudget budget;
    Written(budget, 1000, kUnknown, 7, kNoon);
    Written(budget, std::nullopt, kRefused, 9, kNoon);
    // Within its budget: a period that ends without a count.
    Written(budget, 1001, kUnknown, 1, kNoon);
    Written(budget, 1002, kUnknown, 8, kNoon + 5min);
    EXPECT_THAT(budget.Flush(kNoon + TLineBudget::kPeriod - 1s), IsEmpty());
    EXPECT_THAT(
        budget.Flush(kNoon + TLineBudget::kPeriod),
        ElementsAre("Left out 4 more lines \"" + kRefused +
                        "\" from clients that had gone when they were read.",
                    "Left out 2 more lines \"" + kUnknown + "\" from clients of uid 1000."));
    // The keys just reported were forgotten, so a second Flush at the same instant has nothing
    // left.
    EXPECT_THAT(budget.Flush(kNoon + TLineBudget::kPeriod), IsEmpty());
    EXPECT_THAT(
        budget.Flush(kNoon + 5min + TLineBudget::kPeriod),
        ElementsAre("Left out 3 more lines \"" + kUnknown + "\" from clients of uid 1002."));
    // A forgotten key starts afresh, without a count.
    EXPECT_THAT(budget.Take(1000, kUnknown, kNoon + 1h), ElementsAre(kUnknown));
}

// A time before the period's start ends that period: 6 takes held back 1, and that count is
// written in the singular.
TEST(LineBudget, AClockSetBackStartsANewPeriod) {
    TLineBudget budget;
    Written(budget, 1000, kUnknown, 6, kNoon);
    EXPECT_THAT(budget.Take(1000, kUnknown, kNoon - 1h),
                ElementsAre("Left out 1 more line \"" + kUnknown + "\" from clients of uid 1000.",
                            kUnknown));
}

}  // namespace
}  // namespace zub::service
