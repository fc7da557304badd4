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
    quit_ = true;
    owner_->PostCall([] {});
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
