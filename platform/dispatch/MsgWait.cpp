/*
 * Blocks a thread until an event is signalled, items reach its dispatcher, or a timeout passes,
 * and can pump items while it waits. The poll only wakes the loop; readiness is decided by TryWait
 * and HasWaiting. The event is checked first, so it wins when both are ready. A negative timeout
 * waits forever.
 */
#include <poll.h>

#include <cerrno>

#include "platform/dispatch/Dispatcher.h"

namespace zub::dispatch {

WaitStatus MsgWait(sync::Event* event, WakeMask mask, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const std::shared_ptr<Dispatcher> own = Dispatcher::Current();
    const bool infinite = timeout < std::chrono::milliseconds::zero();
    const auto deadline = Clock::now() + (infinite ? std::chrono::milliseconds(0) : timeout);
    // Poll skips a descriptor of -1, so posted items wake the wait only under WakeMask::kAll.
    pollfd fds[3] = {{event ? event->fd() : -1, POLLIN, 0},
                     {own->SentWakeFd(), POLLIN, 0},
                     {mask == WakeMask::kAll ? own->PostedWakeFd() : -1, POLLIN, 0}};
    for (;;) {
        if (event && event->TryWait()) {
            return WaitStatus::kSignalled;
        }
        if (own->HasWaiting(mask)) {
            return WaitStatus::kItems;
        }
        int wait = -1;
        if (!infinite) {
            // Rounding up keeps a remainder under a millisecond from becoming a zero-length poll
            // that spins: with 0.4 ms left it waits 1 ms.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return WaitStatus::kTimeout;
            }
            wait = static_cast<int>(left);
        }
        if (poll(fds, 3, wait) < 0 && errno != EINTR) {
            // A poll failure other than an interruption ends the wait as a timeout.
            return WaitStatus::kTimeout;
        }
    }
}

bool WaitPumping(sync::Event& event, WakeMask mask, std::chrono::milliseconds timeout,
                 const std::function<bool()>& giveUp) {
    using Clock = std::chrono::steady_clock;
    const bool infinite = timeout < std::chrono::milliseconds::zero();
    const auto deadline = Clock::now() + (infinite ? std::chrono::milliseconds(0) : timeout);
    for (;;) {
        std::chrono::milliseconds left = sync::kInfinite;
        if (!infinite) {
            left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            // MsgWait reads a negative timeout as infinite, so a passed deadline is sent as zero
            // instead, which checks once and then returns kTimeout.
            if (left < std::chrono::milliseconds::zero()) {
                left = std::chrono::milliseconds::zero();
            }
        }
        switch (MsgWait(&event, mask, left)) {
            case WaitStatus::kSignalled:
                return true;
            case WaitStatus::kTimeout:
                return false;
            case WaitStatus::kItems:
                Pump(mask);
                if (giveUp && giveUp()) {
                    return false;
                }
                break;
        }
    }
}

}  // namespace zub::dispatch
