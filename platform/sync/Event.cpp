/*
 * Implements events as a boolean flag under a mutex, mirrored by a nonblocking eventfd whose
 * counter is 1 while the flag is set and 0 otherwise. Set and Reset change both together under the
 * lock. Wait sleeps on the condition variable, while WaitForAny polls the descriptors. WaitForAny
 * never reads a descriptor: it claims an event with TryWait, so auto-reset events are consumed the
 * same way by both paths.
 */
#include "platform/sync/Event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace zub::sync {

Event::Event(Kind kind, bool signalled) : kind_(kind) {
    // EFD_CLOEXEC keeps the descriptor from leaking into programs started by exec.
    fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0) {
        throw std::system_error(errno, std::system_category(), "eventfd");
    }
    if (signalled) {
        // No lock is needed here, since no other thread can reach the object while it is being
        // constructed.
        SetLocked();
    }
}

Event::~Event() {
    close(fd_);
}

// The eventfd counter is 1 exactly while set_ is true: written on the way up, read on the way down.
void Event::SetLocked() {
    if (!set_) {
        set_ = true;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
    }
}

void Event::ResetLocked() {
    if (set_) {
        set_ = false;
        uint64_t value = 0;
        [[maybe_unused]] ssize_t n = read(fd_, &value, sizeof value);
    }
}

// Notified under the lock: a waiter that then destroys the event can only do so after Set is done
// with it.
void Event::Set() {
    std::lock_guard lock(mutex_);
    SetLocked();
    // waiters_ counts only threads blocked in Wait. Callers of WaitForAny are woken through the
    // descriptor becoming readable, not through this notify.
    if (waiters_ > 0) {
        changed_.notify_all();
    }
}

void Event::Reset() {
    std::lock_guard lock(mutex_);
    ResetLocked();
}

bool Event::IsSet() const {
    std::lock_guard lock(mutex_);
    return set_;
}

bool Event::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!set_) {
        // A zero timeout only tests the flag: it returns at once and never counts as a waiter.
        if (timeout == std::chrono::milliseconds::zero()) {
            return false;
        }
        ++waiters_;
        if (timeout < std::chrono::milliseconds::zero()) {
            // A negative timeout such as kInfinite waits without limit. The predicate absorbs
            // spurious wakeups.
            changed_.wait(lock, [this] { return set_; });
        } else {
            changed_.wait_for(lock, timeout, [this] { return set_; });
        }
        --waiters_;
        if (!set_) {
            return false;
        }
    }
    // notify_all wakes every waiter, but the first one here resets the flag, so the others find
    // set_ false in their predicate and go back to sleep.
    if (kind_ == Kind::kAutoReset) {
        ResetLocked();
    }
    return true;
}

int WaitForAny(std::span<Event* const> events, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const bool infinite = timeout < std::chrono::milliseconds::zero();
    // When infinite, the deadline is never read.
    const auto deadline = Clock::now() + (infinite ? std::chrono::milliseconds(0) : timeout);
    std::vector<pollfd> fds(events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        fds[i] = pollfd{events[i]->fd(), POLLIN, 0};
    }
    for (;;) {
        // Claimed in index order, so the lowest set event wins.
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i]->TryWait()) {
                return static_cast<int>(i);
            }
        }
        // -1 makes poll block until some descriptor is readable.
        int wait = -1;
        if (!infinite) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return -1;
            }
            wait = static_cast<int>(left);
        }
        // A readable result may already have been claimed by another thread, so every wakeup goes
        // back to TryWait. A poll that times out leads to the left <= 0 check on the next round.
        int n = poll(fds.data(), fds.size(), wait);
        // An interrupted poll simply retries with the remaining time recomputed.
        if (n < 0 && errno != EINTR) {
            return -1;
        }
    }
}

}  // namespace zub::sync
