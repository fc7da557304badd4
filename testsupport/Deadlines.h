#pragma once

// Deadlines of the tests' waits. A wait only ever ends early, so a generous deadline costs a
// passing test nothing; the sanitizer builds run several times slower, and CI may run them on a
// loaded machine with two cores, so there every deadline is longer still.

#include <chrono>

namespace zub::test {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZUB_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(ZUB_TEST_SANITIZED)
inline constexpr int kDeadlineScale = 4;
#else
inline constexpr int kDeadlineScale = 1;
#endif

// The deadline for a wait that takes a moment on an idle machine.
inline constexpr std::chrono::milliseconds kWaitDeadline =
    std::chrono::seconds(30) * kDeadlineScale;

}  // namespace zub::test
