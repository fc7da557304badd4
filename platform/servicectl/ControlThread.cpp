/*
 * Runs a thread that waits for SIGTERM or SIGINT through a signalfd and hands each signal number
 * to the onStop callback. A stop signal reaches the signalfd only while it is blocked, so
 * BlockStopSignals should run before Start and before other threads are made, as new threads
 * inherit the mask. Start opens the signalfd and an eventfd and starts Run; Stop writes to the
 * eventfd to wake the poll, joins, and closes both descriptors, and the destructor calls Stop.
 */
#include "platform/servicectl/ControlThread.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zub::servicectl {

namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

bool BlockStopSignals() {
    sigset_t set = StopSignals();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

ControlThread::ControlThread(std::function<void(int)> onStop) : onStop_(std::move(onStop)) {}

ControlThread::~ControlThread() {
    Stop();
}

bool ControlThread::Start() {
    // A second Start while the thread runs does nothing and reports success.
    if (thread_.joinable())
        return true;
    sigset_t set = StopSignals();
    signalFd_ = signalfd(-1, &set, SFD_CLOEXEC);
    quitFd_ = eventfd(0, EFD_CLOEXEC);
    if (signalFd_ < 0 || quitFd_ < 0) {
        Stop();
        return false;
    }
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (...) {
        Stop();
        return false;
    }
    return true;
}

void ControlThread::Stop() {
    if (thread_.joinable()) {
        uint64_t one = 1;
        while (write(quitFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    if (signalFd_ >= 0)
        close(signalFd_);
    if (quitFd_ >= 0)
        close(quitFd_);
    signalFd_ = quitFd_ = -1;
}

void ControlThread::Run() {
    pollfd fds[2] = {{quitFd_, POLLIN, 0}, {signalFd_, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The quit descriptor is checked first, so a Stop wins over a signal ready at the same
        // time.
        if (fds[0].revents)
            return;
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            ssize_t n = read(signalFd_, &info, sizeof info);
            if (n == static_cast<ssize_t>(sizeof info) && onStop_)
                onStop_(static_cast<int>(info.ssi_signo));
        } else if (fds[1].revents) {
            return;
        }
    }
}

}  // namespace zub::servicectl
