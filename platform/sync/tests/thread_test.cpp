/*
 * Exercises the life of Thread objects. An owned thread destroys its object before its handle
 * reports the end. An exception from Execute is kept for DoTerminate, and one from DoTerminate is
 * swallowed. Terminate reaches Execute, an unstarted object finishes its handle when destroyed,
 * and thread ids are distinct. Probe forwards Execute and DoTerminate to function members set
 * before start, and onDestroy records when the object dies.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/sync/Thread.h"

namespace zub::sync {
namespace {

using namespace std::chrono_literals;

constexpr auto kLong = 30s;

class Probe : public Thread {
  public:
    std::function<void(Probe&)> body;
    std::function<void(Probe&)> atEnd;
    std::function<void()> onDestroy;
    // For an owned thread this runs in the thread itself, before its handle reports the end.
    ~Probe() override {
        if (onDestroy) {
            onDestroy();
        }
    }
    using Thread::FatalException;

  protected:
    void Execute() override {
        if (body) {
            body(*this);
        }
    }
    void DoTerminate() override {
        if (atEnd) {
            atEnd(*this);
        }
    }
};

TEST(Thread, OwnedThreadFreesItselfBeforeItsHandleReportsTheEnd) {
    std::atomic<bool> destroyed{false};
    std::atomic<bool> destroyedWhenDone{false};
    Event go;
    auto probe = std::make_unique<Probe>();
    // go holds the thread inside Execute so that the handle can be checked while the thread is
    // still running.
    probe->body = [&](Probe&) { go.Wait(); };
    probe->onDestroy = [&] { destroyed = true; };
    ThreadHandle handle = Thread::StartOwned(std::move(probe));
    EXPECT_TRUE(handle->running.load());
    go.Set();
    ASSERT_TRUE(handle->done.Wait(kLong));
    // Run destroys an owned object before setting done, so destroyed must already be true once
    // done is observed.
    destroyedWhenDone = destroyed.load();
    EXPECT_TRUE(destroyedWhenDone.load());
    EXPECT_FALSE(handle->running.load());
    EXPECT_NE(handle->threadId.load(), 0u);
    // The id is assigned in the new thread, so it differs from the test thread's id.
    EXPECT_NE(handle->threadId.load(), CurrentThreadId());
}

TEST(Thread, ExceptionsOfExecuteAndTheEndAreCaughtInTheThread) {
    std::string seen;
    Probe probe;
    probe.body = [](Probe&) { throw std::runtime_error("execute failed"); };
    probe.atEnd = [&](Probe& self) {
        try {
            // When DoTerminate runs, FatalException still holds what escaped Execute.
            std::rethrow_exception(self.FatalException());
        } catch (const std::runtime_error& e) {
            seen = e.what();
        }
        // Run catches this exception. If it escaped the thread, the process would terminate and
        // the test would never reach its checks.
        throw std::logic_error("end failed");
    };
    probe.Start();
    probe.WaitFor();
    EXPECT_EQ(seen, "execute failed");
    EXPECT_FALSE(probe.Handle()->running.load());
}

TEST(Thread, TerminateIsSeenByExecute) {
    Probe probe;
    Event started;
    probe.body = [&](Probe& self) {
        started.Set();
        while (!self.Terminated()) {
            std::this_thread::yield();
        }
    };
    // Takes the priority-lowering path in Run; the test only checks that the thread still runs and
    // ends normally.
    probe.BelowNormalPriority = true;
    probe.Start();
    // Waiting for started ensures Execute is already looping when Terminate is called.
    ASSERT_TRUE(started.Wait(kLong));
    probe.Terminate();
    probe.WaitFor();
    EXPECT_TRUE(probe.Terminated());
}

TEST(Thread, NeverStartedThreadCountsAsRunningUntilItsObjectGoes) {
    ThreadHandle handle;
    {
        Probe probe;
        handle = probe.Handle();
        EXPECT_TRUE(handle->running.load());
        EXPECT_EQ(probe.ThreadId(), 0u);
    }
    // The destructor of a never-started thread clears running and sets done, so handle holders see
    // it as ended.
    EXPECT_FALSE(handle->running.load());
    EXPECT_TRUE(handle->done.IsSet());
}

TEST(Thread, ThreadIdsAreNeverZeroNorShared) {
    std::set<uint32_t> ids{CurrentThreadId()};
    EXPECT_EQ(CurrentThreadId(), *ids.begin());
    for (int i = 0; i < 20; ++i) {
        uint32_t id = 0;
        // Each new thread draws a fresh value from the counter, so the insert succeeds even when
        // the system reuses thread ids.
        std::thread([&] { id = CurrentThreadId(); }).join();
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(ids.insert(id).second);
    }
}

}  // namespace
}  // namespace zub::sync
