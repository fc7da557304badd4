// The main thread's loop: a Quit from another thread, also while the loop's own thread is busy and
// ends as soon as it sees the request.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "service/MainLoop.h"

namespace zub::service {
namespace {

using namespace std::chrono_literals;

// Notifications whose descriptor is always readable: the loop never sleeps in its poll, so it
// looks at a quit request the moment it is made.
class BusyNotifications : public sessions::SessionNotifications {
  public:
    BusyNotifications() : fd_(eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~BusyNotifications() override { close(fd_); }
    int Fd() const override { return fd_; }
    short PollEvents() const override { return POLLIN; }
    int PollTimeoutMs() const override { return -1; }
    bool Process() override { return true; }

  private:
    int fd_;
};

// Runs fn in a thread of its own; true when it returned within the deadline. A call that hangs is
// left behind (detached), so the test reports it instead of hanging with it.
bool ReturnsWithin(std::function<void()> fn, std::chrono::seconds deadline) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    std::thread([fn = std::move(fn), done] {
        fn();
        done->set_value();
    }).detach();
    return returned.wait_for(deadline) == std::future_status::ready;
}

// The service's main thread may end, and its loop go with it, as soon as it sees the request: the
// thread that asked must not touch the loop or its dispatcher after that.
TEST(MainLoop, QuitFromAnotherThreadWhileTheLoopEndsAtOnce) {
    for (int round = 0; round < 300; ++round) {
        std::promise<TMainLoop*> made;
        auto ended = std::make_shared<std::promise<void>>();
        std::future<void> threadEnded = ended->get_future();
        std::thread owner([&made, ended] {
            {
                TMainLoop loop;  // freed with this frame, as the loop's owner may do
                made.set_value(&loop);
                loop.Run();
            }
            ended->set_value();
        });
        TMainLoop* loop = made.get_future().get();
        ASSERT_TRUE(loop->Attach(std::make_unique<BusyNotifications>()));
        ASSERT_TRUE(ReturnsWithin([loop] { loop->Quit(); }, 30s)) << "round " << round;
        ASSERT_EQ(threadEnded.wait_for(30s), std::future_status::ready) << "round " << round;
        owner.join();
    }
}

}  // namespace
}  // namespace zub::service
