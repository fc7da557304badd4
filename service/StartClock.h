#pragma once

// For tests only: a clock that starts at a chosen local date and time and then runs on with the
// real clock, so that a test of the real program does not depend on the hour or the date it runs
// at (no full hour and no midnight falls inside its few minutes). The installed service never has
// the variable set and reads the real clock.

#include <chrono>
#include <memory>

#include "platform/core/Clock.h"

namespace zub::service {

// "yyyy-mm-dd hh:mm:ss", the local time at which the service's clock starts.
inline constexpr const char* kClockStartVar = "ZUB_CLOCK_START";

class TStartClock final : public Clock {
  public:
    explicit TStartClock(std::chrono::system_clock::time_point Start);
    std::chrono::system_clock::time_point Now() const override;

  private:
    const std::chrono::system_clock::duration FOffset;
};

// The clock that kClockStartVar asks for; null when it is unset or not a valid local time.
std::unique_ptr<Clock> StartClockFromEnvironment();

}  // namespace zub::service
