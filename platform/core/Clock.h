#pragma once

// The local clock, and the seam through which tests set any date and time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace zub {

// A moment of the local clock, broken down the way the minute logic needs it.
struct LocalTime {
    int32_t year = 0;
    int32_t month = 0;      // 1..12
    int32_t day = 0;        // 1..31
    int32_t hour = 0;       // 0..23
    int32_t minute = 0;     // 0..59
    int32_t second = 0;     // 0..60
    int32_t weekday = 0;    // 1 = Monday .. 7 = Sunday
    int32_t dayOfYear = 0;  // 1..366, 1 January = 1
    int32_t millisecond = 0;

    // The calendar date as one comparable number: yyyymmdd.
    int32_t DateKey() const { return year * 10000 + month * 100 + day; }
};

class Clock {
  public:
    virtual ~Clock() = default;
    // Wall-clock time now.
    virtual std::chrono::system_clock::time_point Now() const = 0;
    // Now, broken down in the local time zone (localtime_r).
    LocalTime Local() const;
};

// Breaks a time point down in the local time zone.
LocalTime ToLocalTime(std::chrono::system_clock::time_point when);

// The clock every part of the system reads. The real clock unless a test installed another.
const Clock& CurrentClock();

// A clock that stands still until it is set or advanced; for tests. Safe to set from one thread
// while others read it.
class FakeClock : public Clock {
  public:
    FakeClock() = default;
    // Sets the clock to the given local date and time.
    void SetLocal(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);
    void Set(std::chrono::system_clock::time_point when);
    void Advance(std::chrono::milliseconds by);
    std::chrono::system_clock::time_point Now() const override;

  private:
    std::atomic<std::chrono::system_clock::rep> now_{0};
};

// Makes clock the current clock while the object lives (not thread-safe against concurrent
// installs; tests install before they start threads).
class ScopedClock {
  public:
    explicit ScopedClock(const Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

  private:
    const Clock* previous_;
};

}  // namespace zub
