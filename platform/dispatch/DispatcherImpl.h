#pragma once

// Inside of the dispatcher, shared by its source files only.

#include <deque>
#include <exception>
#include <memory>
#include <mutex>

#include "platform/dispatch/Dispatcher.h"

namespace zub::dispatch {

// What a sender waits on; completed exactly once, by the owner thread or by End.
struct SendState {
    std::atomic<bool> done{false};
    intptr_t result = 0;
    std::exception_ptr error;
    bool ran = false;
    // Set on completion when the sender has a dispatcher of its own and so must wait with poll();
    // null when it waits on done alone. Shared, so completing never touches a sender that has
    // already returned.
    std::shared_ptr<sync::Event> reply;

    void Complete(intptr_t value, std::exception_ptr raised, bool hasRun);
};

struct Item {
    MailboxPtr target;                // null for a call
    Message message;                  // for a mailbox
    std::function<void()> call;       // for a call
    std::shared_ptr<SendState> send;  // null for a posted item
    uint64_t seq = 0;                 // posted items: their order of arrival
};

struct Dispatcher::Impl {
    mutable std::mutex mutex;
    std::deque<Item> sent;
    std::deque<Item> posted;
    // Posted inside a send, held until the outermost send has been answered.
    std::deque<Item> afterSend;
    uint64_t nextSeq = 0;
    bool ended = false;
    // Readable while its queue is not empty; kept in step with the queues under mutex.
    sync::Event sentWake{sync::Event::Kind::kManualReset};
    sync::Event postedWake{sync::Event::Kind::kManualReset};
    // An epoll set of both: readable while anything waits, one descriptor for a main loop.
    int anyWakeFd = -1;

    Impl();
    ~Impl();

    void UpdateWakeLocked();
    // Queues a posted item; false when ended.
    bool Post(Item item);
    // Holds a posted item until the running send ends; false when ended.
    bool HoldUntilSendEnds(Item item);
    // Queues what was held back.
    void ReleaseHeld();
    // Queues a sent item from another thread and waits until it is completed.
    std::shared_ptr<SendState> SendAndWait(Item item);
    // Runs the handler of a mailbox item or a call.
    static intptr_t Run(Item& item);
};

}  // namespace zub::dispatch
