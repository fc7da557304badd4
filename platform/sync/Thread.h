#pragma once

// Threads with the life of a Windows thread object: created suspended, started later, optionally
// owning (and freeing) themselves when they end, and watched through a handle that outlives them.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>

#include "platform/sync/Event.h"

namespace zub::sync {

// A small id of the calling thread: never 0 and never given to two threads of one run (system
// thread ids are reused, and the pipe code compares ids of threads that may have ended).
uint32_t CurrentThreadId();

// What outlives a thread object: the stand-in for a thread handle and GetExitCodeThread.
struct ThreadState {
    // True from the object's construction until Execute and DoTerminate have returned (and, for a
    // thread that owns itself, its object is destroyed): STILL_ACTIVE, suspended threads included.
    std::atomic<bool> running{true};
    // Set when running becomes false.
    Event done{Event::Kind::kManualReset};
    // The thread's CurrentThreadId once it has started; 0 before.
    std::atomic<uint32_t> threadId{0};
};
using ThreadHandle = std::shared_ptr<ThreadState>;

// Base of every thread of the system. Derive, give Execute, create, then Start (the caller keeps
// the object) or StartOwned (the thread frees itself once it has ended). Everything thrown by
// Execute or DoTerminate is caught in the thread; Execute's exception is kept in FatalException.
class Thread {
  public:
    Thread();
    // A thread started with Start must have ended (WaitFor) before its object is destroyed.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs the thread; the caller keeps ownership.
    void Start();
    // Runs the thread, which then owns its object and destroys it in the thread after DoTerminate
    // (free on termination). Returns its handle. The object must not be touched afterwards except
    // by code that knows it is still alive (its own DoTerminate handler, for example). Throws
    // std::system_error when no thread can be made; the object is then destroyed unstarted.
    static ThreadHandle StartOwned(std::unique_ptr<Thread> thread);

    // Asks Execute to end: it looks at Terminated.
    void Terminate() { terminated_.store(true); }
    bool Terminated() const { return terminated_.load(); }

    ThreadHandle Handle() const { return state_; }
    // CurrentThreadId of the running thread; 0 before it started.
    uint32_t ThreadId() const { return state_->threadId.load(); }
    // Waits for the end of a thread that was started with Start. Not from the thread itself.
    void WaitFor();

    // Runs the thread one step below normal priority (a higher nice value).
    bool BelowNormalPriority = false;

  protected:
    virtual void Execute() = 0;
    // Runs in the thread after Execute has returned or raised.
    virtual void DoTerminate() {}
    // What escaped Execute, or null.
    std::exception_ptr FatalException() const { return fatal_; }

  private:
    static void Run(Thread* thread, bool owned, ThreadHandle state);
    void Launch(bool owned);

    ThreadHandle state_;
    std::atomic<bool> terminated_{false};
    std::exception_ptr fatal_;
    bool started_ = false;
};

}  // namespace zub::sync
