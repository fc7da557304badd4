// Thread ends and explicit calls delivered in the owner thread (the test's thread, which pumps).

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "pipes/PipeUtils.h"
#include "pipes/ThreadSync.h"

namespace zub {
namespace {

using namespace std::chrono_literals;
using dispatch::WaitStatus;
using dispatch::WakeMask;

// Upper bound for every wait in these tests: long enough for a loaded machine, short enough that a
// lost wake-up fails the test instead of hanging it.
constexpr auto kLong = 30s;

// A pipe thread whose body and end are given by the test.
class TestThread : public TThreadEx {
  public:
    // Run by Execute in the new thread; left empty, the thread ends as soon as it starts.
    std::function<void(TestThread&)> body;
    // Called from the destructor, so a test can see whether the thread object still exists when
    // OnTerminate runs.
    std::function<void()> onDestroy;
    // Read by onDestroy, the last point at which the object can still be reached.
    std::string endError;  // what came back from the end handler

    ~TestThread() override {
        if (onDestroy) {
            onDestroy();
        }
    }

  protected:
    void Execute() override {
        if (body) {
            body(*this);
        }
    }
    // An exception from the end handler is caught here, in the ending thread, so it never reaches
    // the owner thread that pumps; the test below checks that.
    void DoTerminate() override {
        try {
            TThreadEx::DoTerminate();
        } catch (const std::exception& e) {
            endError = e.what();
        }
    }
};

// Hands the thread to StartOwned; tests then watch it only through the returned handle's running
// flag and done event.
sync::ThreadHandle Launch(std::unique_ptr<TestThread> thread) {
    return sync::Thread::StartOwned(std::move(thread));
}

TEST(ThreadSync, OnTerminateRunsInTheOwnerThreadWhileTheEndingThreadWaits) {
    std::atomic<bool> destroyed{false};
    uint32_t ranIn = 0;
    bool destroyedBeforeHandler = true;
    bool inSend = false;
    auto thread = std::make_unique<TestThread>();
    thread->onDestroy = [&] { destroyed = true; };
    thread->OnTerminate = [&](TThreadEx* sender) {
        ranIn = GetCurrentThreadId();
        inSend = InSendMessage();
        destroyedBeforeHandler = destroyed.load();
        EXPECT_NE(sender, nullptr);
    };
    const uint32_t owner = thread->OwnerThreadId();
    sync::ThreadHandle handle = Launch(std::move(thread));

    // The ending thread's notice arrives as a sent message; seeing it before pumping shows the
    // thread is held at its end, neither destroyed nor marked as not running.
    ASSERT_EQ(dispatch::MsgWait(nullptr, WakeMask::kSent, kLong), WaitStatus::kItems);
    EXPECT_FALSE(destroyed.load());
    EXPECT_TRUE(handle->running.load());

    // Pumping here takes the sent notice, so OnTerminate runs in this thread, inside the send,
    // before the object is destroyed.
    TThreadEx::WaitPumping(handle, owner);
    EXPECT_EQ(ranIn, GetCurrentThreadId());
    EXPECT_TRUE(inSend);
    EXPECT_FALSE(destroyedBeforeHandler);
    EXPECT_TRUE(destroyed.load());
    EXPECT_FALSE(handle->running.load());
    // Drains what is still queued for this thread, so it cannot reach the next test.
    PumpMessages();
}

TEST(ThreadSync, WithoutOnTerminateNothingIsSentAndTheReleaseWaitsForThePump) {
    const uint32_t me = GetCurrentThreadId();
    // Pumped first so that leftovers from earlier tests do not shift the baseline count.
    PumpMessages();
    const int32_t before = SyncManagerInstance().RefCount(me);
    auto thread = std::make_unique<TestThread>();
    // Creating the thread takes one reference for its owner thread.
    EXPECT_EQ(SyncManagerInstance().RefCount(me), before + 1);
    sync::ThreadHandle handle = Launch(std::move(thread));

    // The owner does not pump: the thread still ends.
    ASSERT_TRUE(handle->done.Wait(kLong));
    auto own = dispatch::Dispatcher::Current();
    EXPECT_FALSE(own->HasWaiting(WakeMask::kSent));
    // The reference is still held; it is only given back when the owner pumps.
    EXPECT_EQ(SyncManagerInstance().RefCount(me), before + 1);
    PumpMessages();
    EXPECT_EQ(SyncManagerInstance().RefCount(me), before);
}

TEST(ThreadSync, OnTerminateThatRaisesRaisesInTheEndingThreadOnly) {
    auto thread = std::make_unique<TestThread>();
    TestThread* raw = thread.get();
    std::string endError;
    // Copies endError out while the object still exists.
    thread->onDestroy = [&] { endError = raw->endError; };
    thread->OnTerminate = [](TThreadEx*) { throw std::runtime_error("end handler failed"); };
    const uint32_t owner = thread->OwnerThreadId();
    sync::ThreadHandle handle = Launch(std::move(thread));
    // The handler's throw is caught in the ending thread, so waiting here raises nothing.
    EXPECT_NO_THROW(TThreadEx::WaitPumping(handle, owner));
    EXPECT_EQ(endError, "end handler failed");
}

// The call runs in the owner thread, which pumps inside WaitPumping, and its exception is rethrown
// in the worker's body.
TEST(ThreadSync, CallInOwnerThreadRunsThereAndRaisesBackInTheCaller) {
    uint32_t ranIn = 0;
    std::string caught;
    auto thread = std::make_unique<TestThread>();
    thread->body = [&](TestThread& self) {
        self.CallInOwnerThread([&] { ranIn = GetCurrentThreadId(); });
        try {
            self.CallInOwnerThread([] { throw std::runtime_error("hand-over failed"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    };
    const uint32_t owner = thread->OwnerThreadId();
    sync::ThreadHandle handle = Launch(std::move(thread));
    TThreadEx::WaitPumping(handle, owner);
    EXPECT_EQ(ranIn, GetCurrentThreadId());
    EXPECT_EQ(caught, "hand-over failed");
}

TEST(ThreadSync, OwnerThreadThatEndedRunsNothing) {
    std::unique_ptr<TestThread> thread;
    // The owner thread has already ended when the thread starts, so neither the call nor
    // OnTerminate ever runs, yet WaitPumping still returns.
    std::thread([&] { thread = std::make_unique<TestThread>(); }).join();
    bool called = false;
    bool ended = false;
    thread->body = [&](TestThread& self) { self.CallInOwnerThread([&] { called = true; }); };
    thread->OnTerminate = [&](TThreadEx*) { ended = true; };
    const uint32_t owner = thread->OwnerThreadId();
    sync::ThreadHandle handle = Launch(std::move(thread));
    TThreadEx::WaitPumping(handle, owner);
    EXPECT_FALSE(called);
    EXPECT_FALSE(ended);
}

TEST(ThreadSync, WaitPumpingInAnotherThreadOnlyWaits) {
    sync::Event release;
    auto thread = std::make_unique<TestThread>();
    thread->body = [&](TestThread&) { release.Wait(); };
    const uint32_t owner = thread->OwnerThreadId();
    sync::ThreadHandle handle = Launch(std::move(thread));
    // From a thread that is not the owner, WaitPumping only waits for the end and pumps nothing.
    std::thread waiter([&] { TThreadEx::WaitPumping(handle, owner); });
    release.Set();
    waiter.join();
    EXPECT_FALSE(handle->running.load());
    PumpMessages();
}

// A component that stops its threads, which it must not do inside a message sent by another
// thread: there it posts itself the stop instead.
class StoppingComponent {
  public:
    StoppingComponent()
        : window_(CreateNotifyWindow([this](TMessage& m) { HandleNotifyMessage(m); })) {}
    ~StoppingComponent() { DestroyNotifyWindow(window_); }

    // Inside a message sent by another thread, the stop is posted back to the same window, to run
    // later outside the send; only then is active cleared.
    void Stop() {
        if (!active) {
            return;
        }
        if (InSendMessage()) {
            PostMessage(window_, WM_PIPE_DEFERRED_STOP, 0, 0);
            return;
        }
        active = false;
    }
    const TNotifyWindow& Window() const { return window_; }

    bool active = true;
    bool activeAfterStopInHandler = false;

  private:
    void HandleNotifyMessage(TMessage& m) {
        if (m.Msg == WM_PIPE_MESSAGE) {
            Stop();
            // Records that the stop asked inside the sent message has not yet taken effect.
            activeAfterStopInHandler = active;
        } else if (m.Msg == WM_PIPE_DEFERRED_STOP) {
            Stop();
        } else {
            // Everything else goes to DefWindowProc.
            m.Result = DefWindowProc(window_, m.Msg, m.WParam, m.LParam);
        }
    }

    TNotifyWindow window_;
};

TEST(ThreadSync, StopAskedInsideASentMessageRunsFromThePostedMessage) {
    StoppingComponent component;
    std::thread worker([&] { SendMessage(component.Window(), WM_PIPE_MESSAGE, 1, 0); });
    ASSERT_EQ(dispatch::MsgWait(nullptr, WakeMask::kSent, kLong), WaitStatus::kItems);
    // Only sent messages are taken here, so the posted stop stays queued and active is still true
    // until PumpMessages.
    dispatch::Pump(WakeMask::kSent);
    worker.join();
    EXPECT_TRUE(component.activeAfterStopInHandler);
    EXPECT_TRUE(component.active);
    PumpMessages();
    EXPECT_FALSE(component.active);
}

}  // namespace
}  // namespace zub
