#include "service/MainLoop.h"

#include <poll.h>

#include <cerrno>

namespace zub::service {

TMainLoop::TMainLoop() : owner_(dispatch::Dispatcher::Current()) {}

void TMainLoop::Run() {
    while (!quit_) {
        pollfd fds[2] = {{owner_->WakeFd(), POLLIN, 0}, {-1, 0, 0}};
        nfds_t count = 1;
        int timeout = -1;
        if (notifications_ && !lost_ && notifications_->Fd() >= 0) {
            fds[1] = {notifications_->Fd(), notifications_->PollEvents(), 0};
            count = 2;
            timeout = notifications_->PollTimeoutMs();
        }
        if (poll(fds, count, timeout) < 0 && errno != EINTR)
            return;
        owner_->Pump();
        // Processing is cheap when nothing arrived, and it also serves the bus's own timeouts.
        if (notifications_ && !lost_ && !notifications_->Process())
            lost_ = true;
    }
}

void TMainLoop::Quit() {
    // The loop's own thread sets the flag, in a pump: so the loop cannot end (and its owner free
    // it, and the thread's end free the dispatcher) before the request is queued, and this thread
    // touches neither once it is. Setting the flag here first let a busy loop end at once while
    // the post still went to its dispatcher, which was then locked after it was freed.
    std::shared_ptr<dispatch::Dispatcher> owner = owner_;
    owner->PostCall([this] { quit_ = true; });
}

bool TMainLoop::Attach(std::unique_ptr<sessions::SessionNotifications> Notifications) {
    return owner_->SendCall([&] {
        notifications_ = std::move(Notifications);
        lost_ = false;
    });
}

std::unique_ptr<sessions::SessionNotifications> TMainLoop::Detach() {
    std::unique_ptr<sessions::SessionNotifications> taken;
    owner_->SendCall([&] { taken = std::move(notifications_); });
    return taken;
}

}  // namespace zub::service
