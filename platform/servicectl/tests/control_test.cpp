/*
 * Tests the signal control thread and the sd_notify notices. The control tests block SIGTERM and
 * SIGINT, send signals to the process with kill and wait on a Received collector that the stop
 * callback fills from the control thread. The notify tests point NOTIFY_SOCKET at a datagram
 * socket of their own and read what arrives.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/servicectl/ControlThread.h"
#include "platform/servicectl/Notify.h"
#include "testsupport/TempDir.h"

namespace zub::servicectl {
namespace {

// Collects signal numbers from the control thread under a mutex. WaitFor blocks until at least
// count have arrived and gives up after 30 seconds, so a lost signal fails the test instead of
// hanging it.
class Received {
  public:
    void Add(int signo) {
        std::lock_guard lock(mutex_);
        signals_.push_back(signo);
        changed_.notify_all();
    }
    bool WaitFor(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return signals_.size() >= count; });
    }
    std::vector<int> Signals() {
        std::lock_guard lock(mutex_);
        return signals_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> signals_;
};

// gtest runs the test body in the main thread before any thread of ours exists, so blocking here
// gives every later thread the mask, as main() of the service does.
class ControlThreadTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(BlockStopSignals()); }
};

TEST_F(ControlThreadTest, SignalSentBeforeStartIsNotLost) {
    // The signal is sent while blocked and before the control thread exists, so it stays pending
    // and must be read once Start opens the signalfd.
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    Received received;
    ControlThread control([&](int signo) { received.Add(signo); });
    ASSERT_TRUE(control.Start());
    ASSERT_TRUE(received.WaitFor(1));
    EXPECT_EQ(received.Signals(), std::vector<int>{SIGTERM});
}

TEST_F(ControlThreadTest, TermAndIntEachBecomeAStopRequest) {
    Received received;
    ControlThread control([&](int signo) { received.Add(signo); });
    ASSERT_TRUE(control.Start());
    // Waiting for each signal before sending the next checks that each becomes its own callback
    // call, in sending order.
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
    ASSERT_TRUE(received.WaitFor(1));
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    ASSERT_TRUE(received.WaitFor(2));
    EXPECT_EQ(received.Signals(), (std::vector<int>{SIGINT, SIGTERM}));
    // Calling Stop twice checks that a second Stop is accepted after the thread has ended.
    control.Stop();
    control.Stop();
}

TEST(Notify, SendsReadyAndStoppingToTheNotifySocket) {
    test::TempDir dir;
    std::string path = dir.File("notify");
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path has a fixed size, so a temp path too long for it ends the test. copy adds no
    // terminator, but addr was zero-initialised.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    {
        // The variable is set only inside this block, and both notices go to this socket.
        test::ScopedEnv socketVar("NOTIFY_SOCKET", path);
        EXPECT_TRUE(NotifyReady());
        EXPECT_TRUE(NotifyStopping());
    }
    char buf[64];
    // Datagrams keep their boundaries, so each recv returns exactly one notice, in the order sent.
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "READY=1");
    n = recv(fd, buf, sizeof buf, 0);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "STOPPING=1");
    close(fd);
}

TEST(Notify, WithoutManagerNothingIsSent) {
    test::ScopedEnv socketVar("NOTIFY_SOCKET", "");
    // With the variable removed, sd_notify finds no manager and returns 0, which NotifyReady
    // reports as false.
    unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(NotifyReady());
}

}  // namespace
}  // namespace zub::servicectl
