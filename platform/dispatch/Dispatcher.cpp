/*
 * Runs one dispatcher per thread, made on first use and kept in a thread_local holder that ends it
 * when the thread exits. A single mutex guards three queues: sent items from blocking sends,
 * posted items numbered in order, and afterSend items held until the outermost send is answered.
 * UpdateWakeLocked turns whether each queue is empty into two events, and an epoll descriptor
 * watches both so one fd reports any work. A sender blocks on a SendState that the owner thread
 * completes in Pump, and meanwhile keeps pumping its own sent items if it has a dispatcher. End
 * completes waiting sends unrun and drops everything else.
 */
#include "platform/dispatch/Dispatcher.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/dispatch/DispatcherImpl.h"
#include "platform/sync/Thread.h"

namespace zub::dispatch {
namespace {

// Ends the thread's dispatcher when the thread ends, so later sends to it return at once.
struct CurrentHolder {
    std::shared_ptr<Dispatcher> dispatcher;
    ~CurrentHolder() {
        if (dispatcher) {
            dispatcher->End();
        }
    }
};
thread_local CurrentHolder tCurrent;

thread_local bool tInSend = false;

// Marks what the calling thread is running: a send of another thread, or not.
class SendScope {
  public:
    // The previous flag is saved and restored, so a send running inside another send leaves the
    // outer state intact when it finishes.
    explicit SendScope(bool inSend) : saved_(tInSend) { tInSend = inSend; }
    ~SendScope() { tInSend = saved_; }
    SendScope(const SendScope&) = delete;
    SendScope& operator=(const SendScope&) = delete;

  private:
    bool saved_;
};

const std::shared_ptr<sync::Event>& ReplyEvent() {
    // Each thread has one auto-reset reply event, reused by every send it makes. WaitForReply
    // checks done rather than the event, so an event left set by a nested send only costs one
    // extra loop turn.
    thread_local const auto reply = std::make_shared<sync::Event>(sync::Event::Kind::kAutoReset);
    return reply;
}

// Blocks until state is completed. A sender with a dispatcher of its own meanwhile runs what
// other threads send to it, so that two threads sending to each other both get through.
void WaitForReply(SendState& state, const std::shared_ptr<Dispatcher>& own) {
    // A sender without a live dispatcher has nothing to pump, so it just blocks on the atomic
    // flag.
    if (!state.reply) {
        state.done.wait(false, std::memory_order_acquire);
        return;
    }
    while (!state.done.load(std::memory_order_acquire)) {
        pollfd fds[2] = {{state.reply->fd(), POLLIN, 0}, {own->SentWakeFd(), POLLIN, 0}};
        // If poll fails for any reason other than an interrupt, the loop falls back to blocking on
        // the reply event alone.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            state.reply->Wait();
            continue;
        }
        // This clears a pending reply signal so the next poll does not return at once. Pump(kSent)
        // runs only items sent by other threads and never posted ones while waiting.
        state.reply->TryWait();
        own->Pump(WakeMask::kSent);
    }
}

}  // namespace

void SendState::Complete(intptr_t value, std::exception_ptr raised, bool hasRun) {
    result = value;
    error = std::move(raised);
    ran = hasRun;
    // The release store pairs with the acquire loads in WaitForReply, so result, error and ran are
    // visible once done reads true.
    done.store(true, std::memory_order_release);
    if (reply) {
        reply->Set();
    } else {
        done.notify_one();
    }
}

Dispatcher::Impl::Impl() {
    anyWakeFd = epoll_create1(EPOLL_CLOEXEC);
    if (anyWakeFd < 0) {
        throw std::system_error(errno, std::system_category(), "epoll_create1");
    }
    for (const sync::Event* wake : {&sentWake, &postedWake}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = wake->fd();
        if (epoll_ctl(anyWakeFd, EPOLL_CTL_ADD, wake->fd(), &ev) < 0) {
            // errno is kept before close, which may overwrite it.
            const int error = errno;
            close(anyWakeFd);
            throw std::system_error(error, std::system_category(), "epoll_ctl");
        }
    }
}

Dispatcher::Impl::~Impl() {
    close(anyWakeFd);
}

// Each event stays set while its queue holds items and is reset once the queue is empty. It must
// be called under the mutex after every queue change so the fds match the queues.
void Dispatcher::Impl::UpdateWakeLocked() {
    if (sent.empty()) {
        sentWake.Reset();
    } else {
        sentWake.Set();
    }
    if (posted.empty()) {
        postedWake.Reset();
    } else {
        postedWake.Set();
    }
}

bool Dispatcher::Impl::Post(Item item) {
    std::lock_guard lock(mutex);
    if (ended) {
        return false;
    }
    // Sequence numbers let Pump skip items posted after it began.
    item.seq = nextSeq++;
    posted.push_back(std::move(item));
    UpdateWakeLocked();
    return true;
}

bool Dispatcher::Impl::HoldUntilSendEnds(Item item) {
    std::lock_guard lock(mutex);
    if (ended) {
        return false;
    }
    afterSend.push_back(std::move(item));
    return true;
}

void Dispatcher::Impl::ReleaseHeld() {
    std::lock_guard lock(mutex);
    if (ended) {
        afterSend.clear();
        return;
    }
    // Held items join the posted queue in the order they were held, with fresh sequence numbers.
    // When the dispatcher has ended they are dropped instead.
    for (Item& item : afterSend) {
        item.seq = nextSeq++;
        posted.push_back(std::move(item));
    }
    afterSend.clear();
    UpdateWakeLocked();
}

std::shared_ptr<SendState> Dispatcher::Impl::SendAndWait(Item item) {
    auto state = std::make_shared<SendState>();
    std::shared_ptr<Dispatcher> own = Dispatcher::CurrentIfAny();
    // A reply event is only used when the sender has a live dispatcher to pump while it waits.
    if (own && !own->Ended()) {
        state->reply = ReplyEvent();
    }
    item.send = state;
    {
        std::lock_guard lock(mutex);
        if (ended) {
            // The state goes back uncompleted and without waiting, so the caller sees it as it was
            // made.
            return state;
        }
        sent.push_back(std::move(item));
        UpdateWakeLocked();
    }
    // The wait happens outside the lock so the owner thread can take the mutex to pump the item.
    WaitForReply(*state, own);
    return state;
}

intptr_t Dispatcher::Impl::Run(Item& item) {
    if (item.target) {
        const Message& m = item.message;
        // Mailbox items go to Deliver, which returns the handler's result; plain calls always
        // report 0.
        return item.target->Deliver(m.Msg, m.WParam, m.LParam);
    }
    item.call();
    return 0;
}

Dispatcher::Dispatcher(uint32_t threadId) : threadId_(threadId), impl_(std::make_unique<Impl>()) {}

Dispatcher::~Dispatcher() {
    End();
}

std::shared_ptr<Dispatcher> Dispatcher::Current() {
    if (!tCurrent.dispatcher) {
        tCurrent.dispatcher = std::make_shared<Dispatcher>(sync::CurrentThreadId());
    }
    return tCurrent.dispatcher;
}

std::shared_ptr<Dispatcher> Dispatcher::CurrentIfAny() {
    return tCurrent.dispatcher;
}

bool Dispatcher::Ended() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->ended;
}

int Dispatcher::WakeFd() const {
    return impl_->anyWakeFd;
}

int Dispatcher::SentWakeFd() const {
    return impl_->sentWake.fd();
}

int Dispatcher::PostedWakeFd() const {
    return impl_->postedWake.fd();
}

bool Dispatcher::SendCall(const std::function<void()>& fn) {
    // On the owner thread fn runs directly, bypassing the queue, and InSendMessage stays as it
    // was.
    if (sync::CurrentThreadId() == threadId_) {
        if (Ended()) {
            return false;
        }
        fn();
        return true;
    }
    Item item;
    item.call = fn;
    std::shared_ptr<SendState> state = impl_->SendAndWait(std::move(item));
    if (state->error) {
        // Taken out, so the exception lives only in this thread from here on.
        std::rethrow_exception(std::exchange(state->error, nullptr));
    }
    return state->ran;
}

bool Dispatcher::PostCall(std::function<void()> fn) {
    Item item;
    item.call = std::move(fn);
    return impl_->Post(std::move(item));
}

size_t Dispatcher::Pump(WakeMask mask) {
    if (sync::CurrentThreadId() != threadId_) {
        return 0;
    }
    uint64_t limit = 0;
    {
        std::lock_guard lock(impl_->mutex);
        // Only posted items numbered below this limit run. For example, if nextSeq is 5 at the
        // start, items 0 to 4 run, and anything posted during the pump waits for the next one.
        // Sent items are always drained, including those that arrive during the pump.
        limit = impl_->nextSeq;
    }
    size_t count = 0;
    for (;;) {
        Item item;
        {
            std::lock_guard lock(impl_->mutex);
            if (!impl_->sent.empty()) {
                item = std::move(impl_->sent.front());
                impl_->sent.pop_front();
            } else if (mask == WakeMask::kAll && !impl_->posted.empty() &&
                       impl_->posted.front().seq < limit) {
                item = std::move(impl_->posted.front());
                impl_->posted.pop_front();
            } else {
                break;
            }
            impl_->UpdateWakeLocked();
        }
        ++count;
        if (item.send) {
            {
                SendScope scope(true);
                intptr_t result = 0;
                std::exception_ptr raised;
                try {
                    result = Impl::Run(item);
                } catch (...) {
                    raised = std::current_exception();
                }
                item.send->Complete(result, std::move(raised), true);
            }
            // After the scope restores the flag, false means this send was the outermost one, so
            // held items can now be queued.
            if (!tInSend) {
                impl_->ReleaseHeld();
            }
        } else if (!item.target || item.target->IsAlive()) {
            // A posted item keeps the state it is pumped in: run from a pump inside a send, the
            // sender still waits for this thread.
            Impl::Run(item);
        }
    }
    return count;
}

bool Dispatcher::HasWaiting(WakeMask mask) const {
    std::lock_guard lock(impl_->mutex);
    // Unlike Pump, this ignores sequence limits and reports any posted item.
    return !impl_->sent.empty() || (mask == WakeMask::kAll && !impl_->posted.empty());
}

void Dispatcher::End() {
    std::deque<Item> sent;
    std::deque<Item> posted;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->ended) {
            return;
        }
        impl_->ended = true;
        // Items are swapped out under the lock so they are destroyed only after it is released.
        sent.swap(impl_->sent);
        posted.swap(impl_->posted);
        impl_->afterSend.clear();
        impl_->UpdateWakeLocked();
    }
    for (Item& item : sent) {
        // Completing each waiting send with ran false releases its sender without running the
        // item.
        item.send->Complete(0, nullptr, false);
    }
}

size_t Pump(WakeMask mask) {
    // Calling this from a thread that has no dispatcher yet makes one through Current.
    return Dispatcher::Current()->Pump(mask);
}

int WakeFd() {
    return Dispatcher::Current()->WakeFd();
}

bool InSendMessage() {
    return tInSend;
}

}  // namespace zub::dispatch
