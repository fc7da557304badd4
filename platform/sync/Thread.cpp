#include "platform/sync/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <utility>

namespace zub::sync {

uint32_t CurrentThreadId() {
    static std::atomic<uint32_t> next{1};
    thread_local const uint32_t id = next.fetch_add(1);
    return id;
}

Thread::Thread() : state_(std::make_shared<ThreadState>()) {}

Thread::~Thread() {
    // A thread that never ran ends with its object, as a suspended thread freed would.
    if (!started_) {
        state_->running.store(false);
        state_->done.Set();
    }
}

void Thread::Start() {
    Launch(false);
}

ThreadHandle Thread::StartOwned(std::unique_ptr<Thread> thread) {
    ThreadHandle handle = thread->state_;
    // When no thread can be made, the object goes here, as a never started one.
    thread->Launch(true);
    // The running thread owns the object now (and may already have destroyed it).
    [[maybe_unused]] Thread* running = thread.release();
    return handle;
}

void Thread::Launch(bool owned) {
    if (started_) {
        return;
    }
    started_ = true;
    try {
        std::thread(&Thread::Run, this, owned, state_).detach();
    } catch (...) {
        started_ = false;
        throw;
    }
}

void Thread::Run(Thread* thread, bool owned, ThreadHandle state) {
    std::unique_ptr<Thread> self(owned ? thread : nullptr);
    state->threadId.store(CurrentThreadId());
    if (thread->BelowNormalPriority) {
        // Lowering the own priority needs no privilege; failure only leaves the normal one.
        errno = 0;
        int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        if (errno == 0) {
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice + 1);
        }
    }
    try {
        thread->Execute();
    } catch (...) {
        thread->fatal_ = std::current_exception();
    }
    try {
        thread->DoTerminate();
    } catch (...) {
    }
    self.reset();
    // The object may be gone by now: only the shared state is touched from here on.
    state->running.store(false);
    state->done.Set();
}

void Thread::WaitFor() {
    if (started_) {
        state_->done.Wait();
    }
}

}  // namespace zub::sync
