#include "pipes/PipeClient.h"

#include <unistd.h>

#include "pipes/PipeUtils.h"
#include "platform/pipe/PipePath.h"
#include "platform/pipe/Socket.h"

namespace zub {

namespace {

bool SameIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

// Anyone may bind a socket in a folder that the service does not own yet: only root, or the
// client's own user (a developer running both), is believed to be the server.
bool IsTrustedServer(int fd) {
    pipe::PeerCredentials peer;
    return pipe::GetPeerCredentials(fd, peer) && (peer.uid == 0 || peer.uid == geteuid());
}

}  // namespace

std::string GetMachineName() {
    char name[261] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

TPipeClient::TPipeClient()
    : FOwnerThreadId(GetCurrentThreadId()),
      FWriteQueue(std::make_shared<TWriteQueue>()),
      FKillEvent(std::make_shared<sync::Event>()),
      FAlive(std::make_shared<bool>(true)),
      FSent(std::make_shared<TSentNotices>()) {
    FNotifyWindow = CreateNotifyWindow([this](TMessage& m) { HandleNotifyMessage(m); });
}

TPipeClient::~TPipeClient() {
    FDestroying = true;
    if (IsConnected() && InSendMessage()) {
        // The worker waits in a notice to us: it must not be waited for, and must not find us
        // when it ends.
        FKillEvent->Set();
    } else {
        Disconnect();
    }
    *FAlive = false;
    CloseAndInvalidate(FPipe);
    DestroyNotifyWindow(FNotifyWindow);
}

bool TPipeClient::IsConnected() const {
    return FWorker != nullptr && FWorkerHandle && FWorkerHandle->running.load();
}

void TPipeClient::SetPipeName(const std::string& Value) {
    if (IsConnected() || IsOpen())
        throw EPipeException(kMsgCannotChangeConnected);
    ValidatePipeName(Value);
    FPipeName = Value;
}

void TPipeClient::SetServerName(const std::string& Value) {
    if (IsConnected() || IsOpen())
        throw EPipeException(kMsgCannotChangeConnected);
    FServerName = Value;
}

bool TPipeClient::IsLocalServer() const {
    return FServerName.empty() || SameIgnoringAsciiCase(FServerName, GetMachineName());
}

std::string TPipeClient::PipePath() const {
    return (IsLocalServer() ? std::string("\\\\.\\pipe\\") : "\\\\" + FServerName + "\\pipe\\") +
           FPipeName;
}

bool TPipeClient::Connect(uint32_t WaitTime, bool Start) {
    if (IsConnected())
        return true;
    if (!IsOpen()) {
        std::string path = IsLocalServer() ? pipe::PipeSocketPath(FPipeName) : std::string();
        pipe::UniqueFd fd;
        if (path.empty() || pipe::Connect(path, WaitTime, fd) != 0)
            return false;
        if (!IsTrustedServer(fd.Get()))
            return false;
        FPipe = fd.Release();
        FPipeId = pipe::NextConnectionId();
    }
    if (Start)
        StartWorker();
    return IsConnected() || IsOpen();
}

bool TPipeClient::StartWorker() {
    try {
        auto worker = std::make_unique<TPipeThread>(
            false, FNotifyWindow, FOwnerThreadId, FWriteQueue, nullptr, FPipe, FPipeId, FKillEvent);
        FPipe = -1;  // the worker owns the socket now
        worker->SentNotices = FSent;
        worker->BatchMessages = true;
        worker->OnTerminate = [this, alive = FAlive](TThreadEx*) {
            if (*alive)
                WorkerFinished();
        };
        FWorker = worker.get();
        FWorkerHandle = sync::Thread::StartOwned(std::move(worker));
        return true;
    } catch (...) {
        FWorker = nullptr;
        FWorkerHandle.reset();
        CloseAndInvalidate(FPipe);
        return false;
    }
}

void TPipeClient::WorkerFinished() {
    FWorker = nullptr;
    FPipe = -1;
    // The handler may destroy this client.
    std::shared_ptr<TWriteQueue> queue = FWriteQueue;
    if (!RaiseSent())
        return;
    if (TOnPipeDisconnect handler = FDestroying ? nullptr : OnPipeDisconnect)
        handler(this, FPipeId);
    queue->Clear();
}

void TPipeClient::Disconnect() {
    if (IsConnected()) {
        if (FDisconnecting)
            return;
        if (InSendMessage()) {
            // The worker waits in this send: the wait for it runs once the send, however deep,
            // has been answered.
            FNotifyWindow->PostOutsideSend(WM_PIPE_DEFERRED_STOP, 0, 0);
            return;
        }
        FDisconnecting = true;
        FKillEvent->Set();
        // A copy of the handle: the worker frees itself while we wait.
        sync::ThreadHandle handle = FWorkerHandle;
        std::shared_ptr<bool> alive = FAlive;
        TThreadEx::WaitPumping(handle, FOwnerThreadId);
        // A handler run during the wait may have destroyed this client.
        if (!*alive)
            return;
        FPipe = -1;
        FDisconnecting = false;
    } else {
        CloseAndInvalidate(FPipe);
    }
}

void TPipeClient::WaitForWriteQueue() {
    if (InSendMessage())
        return;
    // Kept apart from the client: a handler run while pumping may destroy it.
    std::shared_ptr<bool> alive = FAlive;
    std::shared_ptr<TWriteQueue> queue = FWriteQueue;
    while (*alive && IsConnected()) {
        if (dispatch::MsgWait(&queue->EmptyEvent(), dispatch::WakeMask::kSent) ==
            dispatch::WaitStatus::kSignalled)
            return;
        PumpMessages();
    }
}

bool TPipeClient::Write(const void* Buffer, int64_t Count) {
    if (Count < 0)
        return false;
    if (MemoryThrottle != 0 && static_cast<uint64_t>(FWriteQueue->MemoryCost()) > MemoryThrottle &&
        IsConnected()) {
        std::shared_ptr<bool> alive = FAlive;
        WaitForWriteQueue();
        if (!*alive)
            return false;
    }
    if (!IsConnected())
        return false;
    FWriteQueue->AppendCopy(Buffer, Count);
    return true;
}

bool TPipeClient::RaiseSent() {
    std::shared_ptr<bool> alive = FAlive;
    std::shared_ptr<TSentNotices> sent = FSent;
    uint32_t pipe = FPipeId;
    for (uint32_t size : sent->Take()) {
        if (!*alive)
            return false;
        if (TOnPipeSent handler = FDestroying ? nullptr : OnPipeSent)
            handler(this, pipe, size);
    }
    return *alive;
}

void TPipeClient::RaiseMessages(uint32_t Pipe, const TReceivedBatch& Batch) {
    std::shared_ptr<bool> alive = FAlive;
    for (const TReceivedBatch::TRecord& record : Batch.Records) {
        TMemoryViewStream stream(Batch.Bytes.data() + record.Offset,
                                 static_cast<int64_t>(record.Size));
        if (TOnPipeMessage handler = OnPipeMessage)
            handler(this, Pipe, stream);
        // A handler may have destroyed this client: the rest is not told.
        if (!*alive)
            return;
    }
}

void TPipeClient::HandleNotifyMessage(TMessage& Message) {
    auto pipe = static_cast<uint32_t>(Message.WParam);
    // The handlers run from copies: one of them may destroy this client. The records written
    // before another event are reported before it.
    if (Message.Msg == WM_PIPE_WORKER_ERROR || Message.Msg == WM_PIPE_SENT ||
        Message.Msg == WM_PIPE_MESSAGE || Message.Msg == WM_PIPE_MESSAGES) {
        if (!RaiseSent())
            return;
    }
    switch (Message.Msg) {
        case WM_PIPE_WORKER_ERROR:
            if (TOnPipeError handler = OnPipeError)
                handler(this, pipe, TPipeContext::pcWorker, static_cast<int32_t>(Message.LParam));
            break;
        case WM_PIPE_SENT:
            break;
        case WM_PIPE_MESSAGE:
            if (TOnPipeMessage handler = OnPipeMessage)
                handler(this, pipe, *reinterpret_cast<TStream*>(Message.LParam));
            break;
        case WM_PIPE_MESSAGES:
            RaiseMessages(pipe, *reinterpret_cast<const TReceivedBatch*>(Message.LParam));
            break;
        case WM_PIPE_WRONG_THREAD:
            throw EPipeException(kMsgWrongThread);
        case WM_PIPE_DEFERRED_STOP:
            Disconnect();
            break;
        default:
            Message.Result =
                DefWindowProc(FNotifyWindow, Message.Msg, Message.WParam, Message.LParam);
    }
}

}  // namespace zub
