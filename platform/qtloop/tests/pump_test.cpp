// The Qt event loop pumps the dispatcher: sends from other threads complete while the loop runs,
// also inside a nested loop (a modal dialog's), and posted items run in the GUI thread.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/dispatch/Dispatcher.h"
#include "platform/qtloop/QtDispatcherPump.h"
#include "platform/sync/Thread.h"

namespace zub {
namespace {

using namespace std::chrono_literals;

// Runs the Qt loop until done() holds or the deadline passes; true when done() held.
template <typename Done>
bool RunLoopUntil(Done done, std::chrono::milliseconds deadline = 20s) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(deadline, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Joins a thread that may wait on this one, pumping meanwhile; a thread still stuck at the
// deadline is left behind (detached) rather than joined, and the test fails.
bool JoinPumping(std::thread& thread, const std::atomic<bool>& finished) {
    const bool done = RunLoopUntil([&] { return finished.load(); });
    if (done)
        thread.join();
    else
        thread.detach();
    return done;
}

TEST(QtDispatcherPump, SendsAndPostsFromAnotherThreadRunInTheGuiThread) {
    QtDispatcherPump pump;
    std::shared_ptr<dispatch::Dispatcher> gui = dispatch::Dispatcher::Current();
    const uint32_t guiThread = sync::CurrentThreadId();
    std::atomic<uint32_t> sentRanIn{0}, postedRanIn{0};
    std::atomic<bool> senderDone{false};

    std::thread sender([&] {
        gui->SendCall([&] { sentRanIn = sync::CurrentThreadId(); });
        gui->PostCall([&] { postedRanIn = sync::CurrentThreadId(); });
        senderDone = true;
    });
    ASSERT_TRUE(JoinPumping(sender, senderDone));
    ASSERT_TRUE(RunLoopUntil([&] { return postedRanIn != 0; }));
    EXPECT_EQ(sentRanIn, guiThread);
    EXPECT_EQ(postedRanIn, guiThread);
}

TEST(QtDispatcherPump, ANestedLoopInsideASentItemStillPumps) {
    QtDispatcherPump pump;
    std::shared_ptr<dispatch::Dispatcher> gui = dispatch::Dispatcher::Current();
    std::atomic<bool> innerRan{false}, innerDone{false}, outerDone{false}, innerJoined{false};

    std::thread first([&] {
        gui->SendCall([&] {
            // A modal loop inside the handler: another thread's send must get through it.
            std::thread second([&] {
                gui->SendCall([&] { innerRan = true; });
                innerDone = true;
            });
            innerJoined = JoinPumping(second, innerDone);
        });
        outerDone = true;
    });
    ASSERT_TRUE(JoinPumping(first, outerDone));
    EXPECT_TRUE(innerJoined);
    EXPECT_TRUE(innerRan);
}

}  // namespace
}  // namespace zub
