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
    // The sender's own reply event; shared so that completing never touches a thread that has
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
    uint64_t nextSeq = 0;
    bool ended = false;
    // Readable while something waits; kept in step with the queues under mutex.
    sync::Event anyWake{sync::Event::Kind::kManualReset};
    sync::Event sentWake{sync::Event::Kind::kManualReset};

    void UpdateWakeLocked();
    // Queues a posted item; false when ended.
    bool Post(Item item);
    // Queues a sent item from another thread and waits until it is completed.
    std::shared_ptr<SendState> SendAndWait(Item item);
    // Runs the handler of a mailbox item or a call.
    static intptr_t Run(Item& item);
};

}  // namespace zub::dispatch
