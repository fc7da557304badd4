/*
 * Gives tests a clock that reads the real clock shifted by a fixed offset, so its time starts at
 * the local moment the environment variable names and then runs on in real time.
 * StartClockFromEnvironment parses and checks that moment through a FakeClock and hands its time
 * point to TStartClock.
 */
#include "service/StartClock.h"

#include <cstdio>
#include <cstdlib>

namespace zub::service {

TStartClock::TStartClock(std::chrono::system_clock::time_point Start)
    : FOffset(Start - std::chrono::system_clock::now()) {}

std::chrono::system_clock::time_point TStartClock::Now() const {
    return std::chrono::system_clock::now() + FOffset;
}

std::unique_ptr<Clock> StartClockFromEnvironment() {
    const char* text = std::getenv(kClockStartVar);
    if (!text)
        return nullptr;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    // %n stores how many characters the six fields used, so any text left after the seconds makes
    // the value invalid.
    if (std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &used) != 6 ||
        text[used] != '\0')
        return nullptr;
    FakeClock start;
    start.SetLocal(year, month, day, hour, minute, second);
    // mktime normalises what is out of range: only a time that reads back unchanged is taken.
    LocalTime back = start.Local();
    if (back.year != year || back.month != month || back.day != day || back.hour != hour ||
        back.minute != minute || back.second != second)
        return nullptr;
    return std::make_unique<TStartClock>(start.Now());
}

}  // namespace zub::service
