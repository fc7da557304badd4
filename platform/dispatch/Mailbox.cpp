/*
 * Sends and posts messages to a handler that runs on the thread whose dispatcher was current when
 * the mailbox was made. Send on that thread calls the handler directly. From another thread it
 * queues an item through the dispatcher's Impl, blocks until the owner completes it, and rethrows
 * any exception the handler raised. Posts only queue, or are held until the running send ends.
 * After Close, or once the owner dispatcher has ended, sends return 0 and posts return false.
 */
#include <utility>

#include "platform/dispatch/Dispatcher.h"
#include "platform/dispatch/DispatcherImpl.h"
#include "platform/sync/Thread.h"

namespace zub::dispatch {

Mailbox::Mailbox(PrivateTag, std::shared_ptr<Dispatcher> owner, Handler handler)
    : owner_(std::move(owner)), handler_(std::make_shared<Handler>(std::move(handler))) {}

Mailbox::~Mailbox() = default;

std::shared_ptr<Mailbox> Mailbox::Create(Handler handler) {
    // The owner is the dispatcher current on the calling thread, so the handler will run on the
    // thread that creates the mailbox.
    return std::make_shared<Mailbox>(PrivateTag{}, Dispatcher::Current(), std::move(handler));
}

bool Mailbox::IsAlive() const {
    return alive_.load() && !owner_->Ended();
}

void Mailbox::Close() {
    alive_.store(false);
    // The handler is used only in the owner thread, so only there can it be let go; a running
    // call keeps its own reference until it returns.
    if (sync::CurrentThreadId() == owner_->ThreadId()) {
        handler_.reset();
    }
}

uint32_t Mailbox::OwnerThreadId() const {
    return owner_->ThreadId();
}

intptr_t Mailbox::Send(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (!IsAlive()) {
        return 0;
    }
    // On the owner thread a queued send would wait on itself, so the handler runs at once instead.
    if (sync::CurrentThreadId() == owner_->ThreadId()) {
        return Deliver(msg, wParam, lParam);
    }
    Item item;
    item.target = shared_from_this();
    item.message = Message{msg, wParam, lParam, 0};
    std::shared_ptr<SendState> state = owner_->impl_->SendAndWait(std::move(item));
    if (state->error) {
        // Taken out, so the exception lives only in this thread from here on.
        std::rethrow_exception(std::exchange(state->error, nullptr));
    }
    return state->result;
}

bool Mailbox::Post(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return PostItem(msg, wParam, lParam, false);
}

bool Mailbox::PostOutsideSend(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // Holding happens only on the owner thread while it is answering a send; anywhere else this is
    // an ordinary post.
    return PostItem(msg, wParam, lParam,
                    InSendMessage() && sync::CurrentThreadId() == owner_->ThreadId());
}

bool Mailbox::PostItem(uint32_t msg, uintptr_t wParam, intptr_t lParam, bool hold) {
    if (!IsAlive()) {
        return false;
    }
    Item item;
    item.target = shared_from_this();
    item.message = Message{msg, wParam, lParam, 0};
    return hold ? owner_->impl_->HoldUntilSendEnds(std::move(item))
                : owner_->impl_->Post(std::move(item));
}

intptr_t Mailbox::Deliver(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (!alive_.load()) {
        return 0;
    }
    // The local copy keeps the handler alive even if the handler closes its own mailbox while it
    // runs.
    const std::shared_ptr<Handler> handler = handler_;
    if (!handler || !*handler) {
        return 0;
    }
    Message message{msg, wParam, lParam, 0};
    (*handler)(message);
    return message.Result;
}

}  // namespace zub::dispatch
