/*
 * Checks that an event's flag and its descriptor's readability move together, that auto-reset
 * events release one waiter per Set, and that WaitForAny picks the lowest set index and honours
 * its timeout. kLong is only a safety bound that a passing run never reaches.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sync/Event.h"

namespace zub::sync {
namespace {

using namespace std::chrono_literals;

constexpr auto kLong = 30s;

// A zero-timeout poll that reports 1 exactly when the eventfd counter is nonzero.
bool Readable(const Event& event) {
    pollfd p{event.fd(), POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

TEST(Event, ManualResetStaysSetForEveryWaiterUntilReset) {
    Event event;
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(Readable(event));
    EXPECT_FALSE(event.Wait(0ms));
    event.Set();
    // A second Set must leave the counter at 1, or the single Reset below would leave the
    // descriptor readable.
    event.Set();
    EXPECT_TRUE(Readable(event));
    EXPECT_TRUE(event.Wait(0ms));
    EXPECT_TRUE(event.Wait(kLong));
    EXPECT_TRUE(event.IsSet());
    event.Reset();
    EXPECT_FALSE(Readable(event));
    EXPECT_FALSE(event.IsSet());
    // Resetting an event that is already reset reads nothing and leaves the descriptor unreadable.
    event.Reset();
    EXPECT_FALSE(Readable(event));

    Event initiallySet(Event::Kind::kManualReset, true);
    EXPECT_TRUE(Readable(initiallySet));
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
    Event event(Event::Kind::kAutoReset);
    event.Set();
    EXPECT_TRUE(Readable(event));
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.TryWait());
    EXPECT_FALSE(Readable(event));
    EXPECT_FALSE(event.TryWait());

    constexpr int kWaiters = 3;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            if (event.Wait(kLong)) {
                ++woken;
            }
        });
    }
    for (int i = 1; i <= kWaiters; ++i) {
        event.Set();
        // Each set is taken by exactly one waiter before the next.
        while (event.IsSet()) {
            std::this_thread::yield();
        }
    }
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(woken.load(), kWaiters);
    EXPECT_FALSE(event.IsSet());
}

TEST(Event, WaitForAnyPrefersTheLowestIndexAndTimesOut) {
    Event kill;
    Event data(Event::Kind::kAutoReset);
    Event* both[] = {&kill, &data};
    EXPECT_EQ(WaitForAny(both, 0ms), -1);
    // With a nonzero timeout and nothing set, WaitForAny polls and then returns -1 once the 10 ms
    // have passed.
    EXPECT_EQ(WaitForAny(both, 10ms), -1);
    data.Set();
    kill.Set();
    // Both events are set, and index 0 wins. The manual-reset kill stays set, so it must be reset
    // before data can be reported.
    EXPECT_EQ(WaitForAny(both, kLong), 0);
    kill.Reset();
    EXPECT_EQ(WaitForAny(both, kLong), 1);
    // Reporting index 1 consumed the auto-reset data event.
    EXPECT_FALSE(data.IsSet());

    // The setter may run before or during the wait; either way data is claimed at index 1.
    std::thread setter([&] { data.Set(); });
    EXPECT_EQ(WaitForAny(both), 1);
    setter.join();
}

TEST(Event, WaiterInAnotherThreadWakesOnSet) {
    Event event;
    std::atomic<bool> woke{false};
    // Set may come before Wait starts; a manual-reset event stays set, so Wait still returns true.
    std::thread waiter([&] { woke = event.Wait(); });
    event.Set();
    waiter.join();
    EXPECT_TRUE(woke.load());
}

}  // namespace
}  // namespace zub::sync
