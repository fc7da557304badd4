/*
 * Gives the whole process one clock to read, plus a way for tests to swap it. An atomic pointer
 * starts at the real system clock. ScopedClock installs another clock, such as a FakeClock, and
 * puts the previous one back when it is destroyed, so nested scopes must end in reverse order.
 * FakeClock keeps its time as a count of system_clock ticks in an atomic, so Set and Advance can
 * run while other threads call Now. ToLocalTime breaks a time point into calendar fields with
 * localtime_r, and Clock::Local applies it to Now.
 */
#include "platform/core/Clock.h"

#include <atomic>
#include <ctime>

namespace zub {

namespace {

class SystemClock final : public Clock {
  public:
    std::chrono::system_clock::time_point Now() const override {
        return std::chrono::system_clock::now();
    }
};

const SystemClock kSystemClock;
std::atomic<const Clock*> gCurrent{&kSystemClock};

}  // namespace

LocalTime ToLocalTime(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    int32_t millis = static_cast<int32_t>(ms % 1000);
    // Integer % truncates toward zero, so times before the epoch give a negative remainder. For
    // example, -1500 ms gives secs -1 and millis -500, which becomes secs -2 and millis 500.
    if (millis < 0) {
        millis += 1000;
        --secs;
    }
    std::tm tm{};
    localtime_r(&secs, &tm);
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    // tm_wday counts Sunday as 0, so Sunday is moved to 7 to give Monday = 1 through Sunday = 7.
    t.weekday = tm.tm_wday == 0 ? 7 : tm.tm_wday;
    t.dayOfYear = tm.tm_yday + 1;
    t.millisecond = millis;
    return t;
}

LocalTime Clock::Local() const {
    return ToLocalTime(Now());
}

const Clock& CurrentClock() {
    return *gCurrent.load(std::memory_order_acquire);
}

void FakeClock::SetLocal(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime decide whether daylight saving time applies to the given local moment.
    tm.tm_isdst = -1;
    Set(std::chrono::system_clock::from_time_t(std::mktime(&tm)));
}

void FakeClock::Set(std::chrono::system_clock::time_point when) {
    now_.store(when.time_since_epoch().count());
}

void FakeClock::Advance(std::chrono::milliseconds by) {
    // The step is converted to system_clock ticks so it adds in the same unit that Set stores.
    now_.fetch_add(std::chrono::duration_cast<std::chrono::system_clock::duration>(by).count());
}

std::chrono::system_clock::time_point FakeClock::Now() const {
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(now_.load()));
}

ScopedClock::ScopedClock(const Clock& clock)
    : previous_(gCurrent.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClock::~ScopedClock() {
    gCurrent.store(previous_, std::memory_order_release);
}

}  // namespace zub
