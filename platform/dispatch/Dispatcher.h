#pragma once

// The per-thread dispatcher: the stand-in for hidden windows and their window messages
// (SendMessage, PostMessage, IsWindow, InSendMessage, PeekMessage pumping and
// MsgWaitForMultipleObjects).
//
// Every thread that owns components has one dispatcher with a queue of sent items, a queue of
// posted items and wake descriptors. A component registers a Mailbox (its notify window); what is
// sent or posted to the mailbox runs in the mailbox's thread, only while that thread pumps: a Qt
// main loop watches WakeFd() with a QSocketNotifier and calls Pump(), a plain thread waits with
// MsgWait.
//
// Send from the owner thread runs at once; from another thread it blocks until the owner pumps it
// (meanwhile the sender handles what is sent to its own thread, so two threads sending to each
// other do not deadlock), returns the handler's result, or rethrows in the sender what the handler
// threw. A send to a closed mailbox or to a thread whose dispatcher has ended returns 0 unrun.
// Posted items are dropped when their mailbox is closed before they run.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/sync/Event.h"

namespace zub::dispatch {

// A window message as the handler sees it. WParam and LParam are pointer-sized so that a pointer
// (the received stream, for one) can travel in LParam.
struct Message {
    uint32_t Msg = 0;
    uintptr_t WParam = 0;
    intptr_t LParam = 0;
    // 0 on entry; returned to the sender.
    intptr_t Result = 0;
};

using Handler = std::function<void(Message&)>;

// Which items a pump or a wait handles: those sent by other threads only (QS_SENDMESSAGE), or
// everything (QS_ALLINPUT).
enum class WakeMask { kSent, kAll };

class Dispatcher;

// A component's mailbox: the stand-in for its hidden notify window. Shared by the component and
// the threads that report to it, so it can be tested (IsAlive) after the component has gone.
class Mailbox : public std::enable_shared_from_this<Mailbox> {
  public:
    // A mailbox of the calling thread (whose dispatcher is made on first use), bound to handler,
    // which then runs in that thread for every message.
    static std::shared_ptr<Mailbox> Create(Handler handler);
    ~Mailbox();
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // IsWindow: true until Close, and while the owner thread's dispatcher runs.
    bool IsAlive() const;
    // DestroyWindow, in the owner thread: later sends return 0, waiting and later posts are
    // dropped, and the handler is released (also when it is running: it finishes first).
    void Close();
    uint32_t OwnerThreadId() const;

    // SendMessage: see the top of this file.
    intptr_t Send(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
    // PostMessage: queued for a later pump; false (nothing queued) when the mailbox is closed.
    bool Post(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
    // Post for work that must not run inside a send (it waits for the thread that sent): called
    // in the owner thread while it runs a send, at any depth, the item is held back until the
    // outermost send has been answered, and only then queued; otherwise a plain Post.
    bool PostOutsideSend(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);

  private:
    friend class Dispatcher;
    struct PrivateTag {};

  public:
    Mailbox(PrivateTag, std::shared_ptr<Dispatcher> owner, Handler handler);

  private:
    bool PostItem(uint32_t msg, uintptr_t wParam, intptr_t lParam, bool hold);
    // Runs the handler in the owner thread; 0 without running when closed.
    intptr_t Deliver(uint32_t msg, uintptr_t wParam, intptr_t lParam);

    const std::shared_ptr<Dispatcher> owner_;
    std::shared_ptr<Handler> handler_;  // owner thread only
    std::atomic<bool> alive_{true};
};
using MailboxPtr = std::shared_ptr<Mailbox>;

// One thread's dispatcher. Made on first use in its thread and ended when the thread ends.
class Dispatcher : public std::enable_shared_from_this<Dispatcher> {
  public:
    // The calling thread's dispatcher; made on first use.
    static std::shared_ptr<Dispatcher> Current();
    // The calling thread's dispatcher, or null when it has none (nothing is made).
    static std::shared_ptr<Dispatcher> CurrentIfAny();

    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    uint32_t ThreadId() const { return threadId_; }
    bool Ended() const;

    // Readable while any item waits (for a QSocketNotifier or a poll()).
    int WakeFd() const;
    // Readable while an item sent by another thread waits.
    int SentWakeFd() const;
    // Readable while a posted item waits.
    int PostedWakeFd() const;

    // Runs fn in the owner thread as a send would (at once when called there) and waits for it.
    // False when it did not run because the dispatcher has ended; rethrows what fn threw.
    bool SendCall(const std::function<void()>& fn);
    // Queues fn for a later pump of the owner thread. False when the dispatcher has ended.
    bool PostCall(std::function<void()> fn);

    // Owner thread only (does nothing in any other): runs the waiting items, every sent item
    // before any posted one, until none is left of those sent meanwhile and of those posted before
    // the pump began. Re-entrant: a handler may pump again. Returns the number of items run.
    // What a posted item's handler throws goes to the caller; what a sent item's handler throws
    // goes back to its sender.
    size_t Pump(WakeMask mask = WakeMask::kAll);
    // True when an item of the kind waits.
    bool HasWaiting(WakeMask mask) const;

    // Ends the dispatcher (its thread's end does this too): every waiting send returns 0 unrun,
    // waiting posts are dropped, later sends and posts are refused.
    void End();

    struct Impl;
    explicit Dispatcher(uint32_t threadId);

  private:
    friend class Mailbox;
    const uint32_t threadId_;
    std::unique_ptr<Impl> impl_;
};

// Pump of the calling thread's dispatcher (PeekMessage/DispatchMessage until none is left).
size_t Pump(WakeMask mask = WakeMask::kAll);
// WakeFd of the calling thread's dispatcher, made on first use.
int WakeFd();
// True while the calling thread runs an item that another thread sent to it (InSendMessage), also
// inside a posted item that a pump within that item runs (the sender still waits); a send from
// the same thread leaves it as it was.
bool InSendMessage();

enum class WaitStatus {
    kSignalled,  // the event was set (an auto-reset event is consumed)
    kItems,      // items of the mask wait in the calling thread's dispatcher
    kTimeout,
};

// MsgWaitForMultipleObjects on one event (null: none): waits until the event is set, items of
// the mask wait for the calling thread, or the timeout passes; the event wins when both hold.
// Runs nothing itself.
WaitStatus MsgWait(sync::Event* event, WakeMask mask,
                   std::chrono::milliseconds timeout = sync::kInfinite);

// Waits until event is set, pumping items of the mask whenever they arrive. After every pump
// giveUp (when given) is asked whether to stop waiting. True when the event was set; false on
// timeout or when giveUp said so.
bool WaitPumping(sync::Event& event, WakeMask mask,
                 std::chrono::milliseconds timeout = sync::kInfinite,
                 const std::function<bool()>& giveUp = {});

}  // namespace zub::dispatch
