#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "service/CheckTimeLimitsThread.h"

namespace zub::service {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

class TickLog {
  public:
    void Tick() {
        std::lock_guard lock(mutex_);
        times_.push_back(Steady::now());
        changed_.notify_all();
    }
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = 30s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return times_.size() >= count; });
    }
    std::vector<Steady::time_point> Times() {
        std::lock_guard lock(mutex_);
        return times_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Steady::time_point> times_;
};

TEST(CheckThread, FirstTickComesOneIntervalAfterTheStart) {
    TickLog ticks;
    auto start = Steady::now();
    TCheckTimeLimitsThread thread([&] { ticks.Tick(); }, 200ms);
    ASSERT_TRUE(ticks.WaitFor(3));
    auto times = ticks.Times();
    // Tick n is due n intervals after the start; a late tick does not move the later ones, so on
    // a loaded machine two ticks may come closer together than one interval.
    EXPECT_GE(times[0] - start, 200ms);
    EXPECT_GE(times[1] - start, 400ms);
    EXPECT_GE(times[2] - start, 600ms);
}

TEST(CheckThread, TerminateWhileIdleEndsAtOnce) {
    TickLog ticks;
    auto start = Steady::now();
    {
        TCheckTimeLimitsThread thread([&] { ticks.Tick(); }, 1h);
    }
    EXPECT_LT(Steady::now() - start, 10s);
    EXPECT_TRUE(ticks.Times().empty());
}

TEST(CheckThread, TicksNeverOverlapAndAnOverrunLeavesOnePendingTick) {
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> count{0};
    TickLog ticks;
    TCheckTimeLimitsThread thread(
        [&] {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            // The first check takes as long as two and a half intervals: two ticks fall due
            // meanwhile.
            if (count.fetch_add(1) == 0)
                std::this_thread::sleep_for(2500ms);
            running.fetch_sub(1);
            ticks.Tick();
        },
        1s);
    ASSERT_TRUE(ticks.WaitFor(3));
    thread.WaitFor();
    auto times = ticks.Times();
    EXPECT_FALSE(overlapped);
    // The pending tick runs right after the long one (the margin, most of an interval, leaves room
    // for a loaded machine); the next is due one interval after the long one ended, however late
    // the pending one ran, so the ticks missed meanwhile leave no backlog.
    EXPECT_LT(times[1] - times[0], 800ms);
    EXPECT_GE(times[2] - times[0], 1s);
}

TEST(CheckThread, StopWaitsForTheRunningCheck) {
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    auto thread = std::make_unique<TCheckTimeLimitsThread>(
        [&] {
            inside = true;
            std::this_thread::sleep_for(300ms);
            finished = true;
        },
        10ms);
    while (!inside)
        std::this_thread::sleep_for(1ms);
    thread.reset();
    EXPECT_TRUE(finished);
}

TEST(CheckThread, AThrowingCheckDoesNotEndTheCounting) {
    TickLog ticks;
    TCheckTimeLimitsThread thread(
        [&] {
            ticks.Tick();
            throw std::runtime_error("check failed");
        },
        20ms);
    EXPECT_TRUE(ticks.WaitFor(3));
}

}  // namespace
}  // namespace zub::service
