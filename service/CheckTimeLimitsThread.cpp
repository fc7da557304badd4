#include "service/CheckTimeLimitsThread.h"

namespace zub::service {

TCheckTimeLimitsThread::TCheckTimeLimitsThread(std::function<void()> tick,
                                               std::chrono::milliseconds interval)
    : tick_(std::move(tick)), interval_(interval), thread_([this] { Execute(); }) {}

TCheckTimeLimitsThread::~TCheckTimeLimitsThread() {
    WaitFor();
}

void TCheckTimeLimitsThread::Terminate() {
    std::lock_guard lock(mutex_);
    terminated_ = true;
    wake_.notify_all();
}

void TCheckTimeLimitsThread::WaitFor() {
    Terminate();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void TCheckTimeLimitsThread::Execute() {
    using Steady = std::chrono::steady_clock;
    auto due = Steady::now() + interval_;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait_until(lock, due, [&] { return terminated_; });
        if (terminated_)
            return;
        if (Steady::now() < due)
            continue;
        lock.unlock();
        try {
            tick_();
        } catch (...) {
            // A failing check must not end the counting: the next one runs on time.
        }
        lock.lock();
        due += interval_;
        // A check that overran its interval leaves one tick pending, never a backlog.
        if (auto now = Steady::now(); due < now)
            due = now;
    }
}

}  // namespace zub::service
