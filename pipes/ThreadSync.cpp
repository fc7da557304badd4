/*
 * Wraps the platform dispatcher in window-style calls on notify mailboxes, and keeps a
 * process-wide table linking each owner thread's id to its dispatcher, with a count of the live
 * TThreadSync objects made in that thread. A TThreadSync registers when built and unregisters when
 * destroyed. Call stores the method and an exception slot in the object, has the manager send it
 * to the owner's dispatcher and rethrows any captured exception in the caller. TThreadEx routes
 * OnTerminate and CallInOwnerThread through its TThreadSync.
 */
#include "pipes/ThreadSync.h"

#include <algorithm>
#include <utility>

namespace zub {

uint32_t GetCurrentThreadId() {
    return sync::CurrentThreadId();
}

TNotifyWindow CreateNotifyWindow(TMessageMethod method) {
    return dispatch::Mailbox::Create(std::move(method));
}

void DestroyNotifyWindow(TNotifyWindow& window) {
    if (window) {
        window->Close();
    }
    // Reset even after Close, so the caller's pointer is null while other copies keep the closed
    // mailbox object.
    window.reset();
}

bool IsWindow(const TNotifyWindow& window) {
    return window && window->IsAlive();
}

intptr_t SendMessage(const TNotifyWindow& window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return window ? window->Send(msg, wParam, lParam) : 0;
}

bool PostMessage(const TNotifyWindow& window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return window && window->Post(msg, wParam, lParam);
}

intptr_t DefWindowProc(const TNotifyWindow&, uint32_t, uintptr_t, intptr_t) {
    return 0;
}

bool InSendMessage() {
    return dispatch::InSendMessage();
}

void EnsureMessageQueue() {
    dispatch::Dispatcher::Current();
}

// TSyncManager

TSyncManager& SyncManagerInstance() {
    // Never destroyed: pipe threads that free themselves may still unregister while the program
    // exits.
    static TSyncManager* const instance = new TSyncManager;
    return *instance;
}

// Callers hold FLock; the returned pointer lives in a unique_ptr, so push_back does not move it,
// and it stays valid until its entry is erased.
TSyncManager::TSyncInfo* TSyncManager::FindEntry(uint32_t threadId) {
    for (const auto& info : FList) {
        if (info->FThreadId == threadId) {
            return info.get();
        }
    }
    return nullptr;
}

void TSyncManager::Register(TThreadSync& sync) {
    std::lock_guard lock(FLock);
    TSyncInfo* info = FindEntry(sync.FThreadId);
    if (!info) {
        FList.push_back(std::make_unique<TSyncInfo>());
        info = FList.back().get();
        info->FThreadId = sync.FThreadId;
    }
    // A new entry, or one whose dispatcher has expired, is bound to the calling thread's
    // dispatcher; otherwise the first binding stays.
    if (info->FRefCount == 0 || info->FDispatcher.expired()) {
        info->FDispatcher = dispatch::Dispatcher::Current();
    }
    ++info->FRefCount;
}

void TSyncManager::Unregister(TThreadSync& sync) {
    std::shared_ptr<dispatch::Dispatcher> owner;
    {
        std::lock_guard lock(FLock);
        if (TSyncInfo* info = FindEntry(sync.FThreadId)) {
            owner = info->FDispatcher.lock();
        }
    }
    // The count changes in the owner thread when it runs the release; a thread that has ended
    // runs nothing any more, so its entry is released here.
    const uint32_t threadId = sync.FThreadId;
    // With no live dispatcher, or a refused post, the release runs here at once rather than never.
    if (!owner || !owner->PostCall([this, threadId] { ReleaseRef(threadId); })) {
        ReleaseRef(threadId);
    }
}

void TSyncManager::ReleaseRef(uint32_t threadId) {
    std::lock_guard lock(FLock);
    auto it = std::find_if(FList.begin(), FList.end(),
                           [threadId](const auto& info) { return info->FThreadId == threadId; });
    if (it == FList.end()) {
        return;
    }
    // The count never goes below 0; at 0 the entry is erased, so a later Register starts a fresh
    // one.
    if ((*it)->FRefCount > 0) {
        --(*it)->FRefCount;
    }
    if ((*it)->FRefCount == 0) {
        FList.erase(it);
    }
}

void TSyncManager::RunInOwnerThread(TThreadSync& sync) {
    std::shared_ptr<dispatch::Dispatcher> owner;
    {
        std::lock_guard lock(FLock);
        if (TSyncInfo* info = FindEntry(sync.FThreadId)) {
            owner = info->FDispatcher.lock();
        }
    }
    // Never under FLock: the owner thread may register new threads while it runs the call.
    if (!owner) {
        return;
    }
    // SendCall waits until the owner has run the lambda, which is why sync can be captured by
    // reference; a throw is stored instead of crossing the dispatcher.
    owner->SendCall([&sync] {
        sync.FException = nullptr;
        try {
            sync.FMethod();
        } catch (...) {
            sync.FException = std::current_exception();
        }
    });
}

int32_t TSyncManager::RefCount(uint32_t threadId) const {
    std::lock_guard lock(FLock);
    for (const auto& info : FList) {
        if (info->FThreadId == threadId) {
            return info->FRefCount;
        }
    }
    return 0;
}

// TThreadSync

TThreadSync::TThreadSync() : FThreadId(GetCurrentThreadId()) {
    SyncManagerInstance().Register(*this);
}

TThreadSync::~TThreadSync() {
    SyncManagerInstance().Unregister(*this);
}

void TThreadSync::Call(const std::function<void()>& method) {
    // The method and exception live in the object, so a TThreadSync carries one Call at a time.
    FException = nullptr;
    FMethod = method;
    SyncManagerInstance().RunInOwnerThread(*this);
    // When the owner had no dispatcher, nothing ran and FException stays null, so Call returns
    // quietly.
    FMethod = nullptr;
    if (FException) {
        std::exception_ptr raised = std::move(FException);
        FException = nullptr;
        std::rethrow_exception(raised);
    }
}

// TThreadEx

TThreadEx::TThreadEx() : FSync(std::make_unique<TThreadSync>()) {}

TThreadEx::~TThreadEx() = default;

void TThreadEx::CallInOwnerThread(const std::function<void()>& method) {
    FSync->Call(method);
}

void TThreadEx::DoTerminate() {
    if (OnTerminate) {
        // Checked here in the ending thread and again in the owner by CallOnTerminate, so a
        // handler cleared in between is not called.
        FSync->Call([this] { CallOnTerminate(); });
    }
}

void TThreadEx::CallOnTerminate() {
    if (OnTerminate) {
        OnTerminate(this);
    }
}

void TThreadEx::WaitPumping() {
    WaitPumping(Handle(), OwnerThreadId());
}

void TThreadEx::WaitPumping(const sync::ThreadHandle& handle, uint32_t ownerThreadId) {
    if (!handle) {
        return;
    }
    // The owner must pump while it waits: the ending thread's OnTerminate is sent to it, and a
    // plain wait there would never end; other threads just wait on the event.
    if (GetCurrentThreadId() == ownerThreadId) {
        dispatch::WaitPumping(handle->done, dispatch::WakeMask::kAll);
    } else {
        handle->done.Wait();
    }
}

}  // namespace zub
