#pragma once

// Manual- and auto-reset events, the stand-in for Windows event objects.
//
// The state is a flag under a mutex; an eventfd mirrors it (readable exactly while the event is
// set), so poll() can wait on an event beside sockets and other events.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>

namespace zub::sync {

// A timeout that never expires.
inline constexpr std::chrono::milliseconds kInfinite{-1};

class Event {
  public:
    enum class Kind { kManualReset, kAutoReset };

    // Throws std::system_error when no eventfd can be made (as CreateEvent failing would raise).
    explicit Event(Kind kind = Kind::kManualReset, bool signalled = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True while set; never consumes an auto-reset event.
    bool IsSet() const;
    // Waits until the event is set or the timeout passes (kInfinite: no limit; 0: a test). True
    // when it was set; an auto-reset event is then reset again, so only one waiter sees it.
    bool Wait(std::chrono::milliseconds timeout = kInfinite);
    // Wait(0): claims the event after poll() reported its descriptor readable.
    bool TryWait() { return Wait(std::chrono::milliseconds(0)); }

    // Readable exactly while the event is set. Read it only through this class.
    int fd() const { return fd_; }
    Kind kind() const { return kind_; }

  private:
    void SetLocked();
    void ResetLocked();

    const Kind kind_;
    int fd_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
    int waiters_ = 0;  // threads blocked in Wait
};

// Waits for the first of events to be set; when several are, the lowest index wins (as
// WaitForMultipleObjects looks at its handles in order). Returns that index (an auto-reset event is
// consumed), or -1 when the timeout passed.
int WaitForAny(std::span<Event* const> events, std::chrono::milliseconds timeout = kInfinite);

}  // namespace zub::sync
