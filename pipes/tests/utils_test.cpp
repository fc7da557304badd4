/*
 * Checks the pipe helpers: handle and pipe-id validity, closing descriptors, shutting down one end
 * of a socket pair, mapping Windows error codes to errno values, and raising them. It also checks
 * TThreadCounter counting, including a wait that must handle messages sent by the threads it waits
 * for.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "pipes/PipeUtils.h"
#include "pipes/ThreadSync.h"

namespace zub {
namespace {

using namespace std::chrono_literals;

// F_GETFD fails with -1 on a descriptor that is not open.
bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(PipeUtils, HandleTests) {
    EXPECT_FALSE(IsHandleValid(-1));
    // Descriptor 0 is a valid handle, but 0 is not a valid pipe id.
    EXPECT_TRUE(IsHandleValid(0));
    EXPECT_FALSE(IsPipeIdValid(0));
    EXPECT_FALSE(IsPipeIdValid(INVALID_HANDLE_VALUE));
    EXPECT_TRUE(IsPipeIdValid(1));

    int fd = -1;
    CloseAndInvalidate(fd);
    EXPECT_EQ(fd, -1);
    // dup gives a real descriptor to close without touching stdout.
    fd = dup(1);
    const int was = fd;
    CloseAndInvalidate(fd);
    EXPECT_EQ(fd, -1);
    EXPECT_FALSE(IsOpen(was));
}

TEST(PipeUtils, ShutdownPipeEndsTheConnectionForThePeer) {
    for (bool disconnect : {false, true}) {
        SCOPED_TRACE(disconnect ? "server end" : "client end");
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
        ShutdownPipe(fds[0], disconnect);
        EXPECT_FALSE(IsOpen(fds[0]));
        char byte;
        // Whether the server end or the client end is shut down, the peer's recv returns 0, the
        // end of the stream.
        EXPECT_EQ(recv(fds[1], &byte, 1, 0), 0);
        close(fds[1]);
    }
    ShutdownPipe(-1, true);
}

TEST(PipeUtils, WindowsErrorsBecomeErrnoValues) {
    EXPECT_EQ(ErrnoFromWindowsError(0), 0);
    EXPECT_EQ(ErrnoFromWindowsError(109), EPIPE);
    EXPECT_EQ(ErrnoFromWindowsError(232), ECONNABORTED);
    EXPECT_EQ(ErrnoFromWindowsError(2), ENOENT);
    // A code with no mapping becomes EIO.
    EXPECT_EQ(ErrnoFromWindowsError(123456), EIO);
    EXPECT_TRUE(IsBrokenPipe(EPIPE));
    EXPECT_TRUE(IsBrokenPipe(ECONNRESET));
    EXPECT_FALSE(IsBrokenPipe(EIO));

    try {
        RaiseSystemError(EACCES);
        FAIL();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EACCES);
    }
}

TEST(ThreadCounter, CountsAndNeverGoesBelowZero) {
    TThreadCounter counter;
    EXPECT_EQ(counter.Count(), 0);
    counter.WaitUntilZero();
    // A decrement at zero leaves the count at 0, and waiting returns at once.
    counter.Decrement();
    EXPECT_EQ(counter.Count(), 0);
    counter.WaitUntilZero();
    counter.Increment();
    counter.Increment();
    EXPECT_EQ(counter.Count(), 2);
    counter.Decrement();
    EXPECT_EQ(counter.Count(), 1);
    counter.Decrement();
    EXPECT_EQ(counter.Count(), 0);
    counter.WaitUntilZero();
}

TEST(ThreadCounter, WaitHandlesWhatEndingThreadsSendAndGoesOn) {
    auto counter = std::make_unique<TThreadCounter>();
    constexpr int kThreads = 4;
    std::atomic<int> handled{0};
    TNotifyWindow window = CreateNotifyWindow([&](TMessage&) { ++handled; });
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        counter->Increment();
    }
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            // Each ending thread needs the owner once before it can go.
            SendMessage(window, WM_PIPE_SENT, 0, 0);
            counter->Decrement();
        });
    }
    // The threads block in SendMessage until this thread handles it, so the wait must take their
    // sent messages or it would never reach zero.
    counter->WaitUntilZero();
    EXPECT_EQ(handled.load(), kThreads);
    // The waiter may destroy the counter at once.
    counter.reset();
    for (auto& t : threads) {
        t.join();
    }
    DestroyNotifyWindow(window);
}

}  // namespace
}  // namespace zub
