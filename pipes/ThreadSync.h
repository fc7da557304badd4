#pragma once

// Owner-thread delivery for the pipe components.
//
// The pipe components do their I/O in threads of their own, but every event and every change of a
// component's state runs in the thread that created the component, its owner thread, by three
// means, all on the platform's dispatcher (platform/dispatch/Dispatcher.h):
// - notify messages: each component owns a notify window (a mailbox of its owner thread) bound to
//   its message method; pipe threads send it the WM_PIPE_* messages below;
// - thread end: TThreadEx runs its OnTerminate handler in the thread that constructed it;
// - explicit calls: TThreadEx::CallInOwnerThread runs a function there and waits for it.
// Everything is delivered only while the owner thread pumps (its loop, PumpMessages, or one of
// the components' waits that pump sent messages); until then the sending pipe thread waits.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch/Dispatcher.h"
#include "platform/sync/Thread.h"

namespace zub {

// The message record handed to a component's message method; Result (0 on entry) goes back to
// the sender.
using TMessage = dispatch::Message;
// A component's message method.
using TMessageMethod = std::function<void(TMessage&)>;
// A notify window: shared by the component and its threads, so IsWindow can be asked after the
// component has gone.
using TNotifyWindow = dispatch::MailboxPtr;

inline constexpr uint32_t WM_USER = 1024;
inline constexpr uint32_t WM_PIPE_LISTENER_ERROR = WM_USER + 100;    // wParam pipe, lParam errno
inline constexpr uint32_t WM_PIPE_WORKER_ERROR = WM_USER + 101;      // wParam pipe, lParam errno
inline constexpr uint32_t WM_PIPE_CONNECTED = WM_USER + 102;         // wParam pipe
inline constexpr uint32_t WM_PIPE_SENT = WM_USER + 103;              // wParam pipe, lParam bytes
inline constexpr uint32_t WM_PIPE_MESSAGE = WM_USER + 104;           // wParam pipe, lParam stream
inline constexpr uint32_t WM_PIPE_FOLDER_MADE_SAFE = WM_USER + 105;  // posted
inline constexpr uint32_t WM_PIPE_MESSAGES = WM_USER + 106;          // wParam pipe, lParam batch
inline constexpr uint32_t WM_PIPE_WRONG_THREAD = WM_USER + 200;      // posted
inline constexpr uint32_t WM_PIPE_DEFERRED_STOP = WM_USER + 300;     // posted
inline constexpr uint32_t WM_SYNC_RELEASE = 0x8FFC;
inline constexpr uint32_t WM_SYNC_CALL = 0x8FFD;

// The id of the calling thread (never 0, never reused in a run).
uint32_t GetCurrentThreadId();

// Makes a notify window in the calling thread, bound to method (when given: otherwise every
// message gets DefWindowProc).
TNotifyWindow CreateNotifyWindow(TMessageMethod method);
// Destroys the window in its owner thread; window becomes null. Later sends to copies of it
// return 0, and messages posted to it and not yet run are dropped.
void DestroyNotifyWindow(TNotifyWindow& window);
bool IsWindow(const TNotifyWindow& window);
// SendMessage: the result of the message method, or 0 (nothing sent) when the window is gone.
// Rethrows what the method threw.
intptr_t SendMessage(const TNotifyWindow& window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// PostMessage: false when the window is gone.
bool PostMessage(const TNotifyWindow& window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// What a message method answers for a message it does not handle: 0.
intptr_t DefWindowProc(const TNotifyWindow& window, uint32_t msg, uintptr_t wParam,
                       intptr_t lParam);
// True inside a message sent by another thread (dispatch::InSendMessage).
bool InSendMessage();
// Makes sure the calling thread has a dispatcher.
void EnsureMessageQueue();

// The link of a thread object to its owner thread (the thread that created it).
class TThreadSync {
  public:
    TThreadSync();
    ~TThreadSync();
    TThreadSync(const TThreadSync&) = delete;
    TThreadSync& operator=(const TThreadSync&) = delete;

    // Runs method in the owner thread and waits for it; what it throws is thrown again here.
    // Runs nothing when the owner thread's dispatcher has ended.
    void Call(const std::function<void()>& method);

    uint32_t FThreadId;  // the owner thread

  private:
    friend class TSyncManager;
    std::exception_ptr FException;
    std::function<void()> FMethod;
};

// Process-wide: one entry per owner thread with live TThreadSync objects. A release is posted to
// the owner thread and counted only when that thread runs it, so an entry (and what it holds)
// stays while its owner does not pump.
class TSyncManager {
  public:
    void Register(TThreadSync& sync);
    void Unregister(TThreadSync& sync);
    void RunInOwnerThread(TThreadSync& sync);
    // The references of the entry of threadId whose release has not yet run; 0 when none.
    int32_t RefCount(uint32_t threadId) const;

  private:
    struct TSyncInfo {
        uint32_t FThreadId = 0;
        std::weak_ptr<dispatch::Dispatcher> FDispatcher;
        int32_t FRefCount = 0;
    };
    TSyncInfo* FindEntry(uint32_t threadId);
    void ReleaseRef(uint32_t threadId);

    mutable std::mutex FLock;
    std::vector<std::unique_ptr<TSyncInfo>> FList;
};

TSyncManager& SyncManagerInstance();

// Base of the pipe threads: its OnTerminate handler runs in the thread that constructed it (the
// owner thread), and CallInOwnerThread runs any function there. The pipe threads free themselves
// (sync::Thread::StartOwned).
class TThreadEx : public sync::Thread {
  public:
    // The calling thread becomes the owner thread. The thread is created suspended: Start or
    // StartOwned runs it.
    TThreadEx();
    ~TThreadEx() override;

    // Runs in the owner thread, with the thread as sender, once Execute has ended; the ending
    // thread waits for it. Not assigned: the thread ends without a call to the owner thread.
    std::function<void(TThreadEx* sender)> OnTerminate;

    // Runs method in the owner thread and waits; rethrows what it threw.
    void CallInOwnerThread(const std::function<void()>& method);
    // The owner thread's id (the constructing thread).
    uint32_t OwnerThreadId() const { return FSync->FThreadId; }

    // Waits for the end of the thread; in the owner thread while pumping all its messages (so
    // the thread's last notices and its OnTerminate get through). Reads only the handle, which
    // outlives a thread that frees itself.
    void WaitPumping();
    static void WaitPumping(const sync::ThreadHandle& handle, uint32_t ownerThreadId);

  protected:
    void DoTerminate() override;

  private:
    void CallOnTerminate();
    std::unique_ptr<TThreadSync> FSync;
};

}  // namespace zub
