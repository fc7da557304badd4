#pragma once

// The thread that runs the minute check.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zub::service {

// The shipped interval between two checks.
inline constexpr std::chrono::milliseconds kCheckInterval{60000};

// Runs tick once per interval in a thread of its own, the first time one interval after the
// start. Ticks never overlap: a tick that falls due while one runs starts right after it, and at
// most one tick is pending at a time.
class TCheckTimeLimitsThread {
  public:
    // Starts the thread at once.
    TCheckTimeLimitsThread(std::function<void()> tick,
                           std::chrono::milliseconds interval = kCheckInterval);
    // Tells the thread to terminate and waits for it (a running tick is finished first).
    ~TCheckTimeLimitsThread();
    TCheckTimeLimitsThread(const TCheckTimeLimitsThread&) = delete;
    TCheckTimeLimitsThread& operator=(const TCheckTimeLimitsThread&) = delete;

    // Asks the thread to end without waiting; it ends at once when idle, else after its tick.
    void Terminate();
    // Terminates the thread and waits for its end.
    void WaitFor();

  private:
    void Execute();

    std::function<void()> tick_;
    std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool terminated_ = false;
    std::thread thread_;
};

}  // namespace zub::service
