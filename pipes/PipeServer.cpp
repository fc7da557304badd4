#include "pipes/PipeServer.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "pipes/PipeThread.h"
#include "platform/pipe/PipePath.h"

namespace zub {

// Accepts the clients of one server and hands each to the owner thread.
class TPipeListenThread : public TThreadEx {
  public:
    TPipeListenThread(TPipeServer& Server, pipe::Listener Socket, std::string Path, int OpenError)
        : FServer(Server),
          FNotifyWindow(Server.FNotifyWindow),
          FOwnerThreadId(Server.FOwnerThreadId),
          FKillEvent(Server.FKillEvent),
          FSocket(std::move(Socket)),
          FPath(std::move(Path)),
          FErrorCode(OpenError) {
        FServer.FThreadCount.Increment();
        BelowNormalPriority = true;
    }

    ~TPipeListenThread() override {
        // The socket file goes before the count drops, so that a finished stop leaves none.
        FSocket.Close();
        FServer.FThreadCount.Decrement();
    }

  protected:
    void Execute() override;

  private:
    void NotifyOwner(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
        if (IsWindow(FNotifyWindow))
            SendMessage(FNotifyWindow, Msg, WParam, LParam);
    }
    // Reports a failure and pauses; ends the thread when the kill event comes meanwhile.
    void Failed(int Error);
    void AcceptWaiting();
    void HandOver(pipe::UniqueFd Fd);

    TPipeServer& FServer;
    const TNotifyWindow FNotifyWindow;
    const uint32_t FOwnerThreadId;
    const std::shared_ptr<sync::Event> FKillEvent;
    pipe::Listener FSocket;
    const std::string FPath;
    int FErrorCode;
};

void TPipeListenThread::Execute() {
    if (OwnerThreadId() != FOwnerThreadId) {
        PostMessage(FNotifyWindow, WM_PIPE_WRONG_THREAD, 0, 0);
        return;
    }
    while (!Terminated()) {
        if (!FSocket.Valid()) {
            if (FErrorCode == 0)
                FErrorCode = FPath.empty() ? ENAMETOOLONG : FSocket.Open(FPath);
            if (FErrorCode != 0) {
                Failed(FErrorCode);
                FErrorCode = 0;
                continue;
            }
        }
        pollfd fds[2] = {{FKillEvent->fd(), POLLIN, 0}, {FSocket.Fd(), POLLIN, 0}};
        int n = poll(fds, 2, -1);
        if (n < 0 && errno != EINTR) {
            Failed(errno);
        } else if (n > 0 && fds[0].revents) {
            Terminate();
        } else if (n > 0) {
            AcceptWaiting();
        }
    }
}

void TPipeListenThread::Failed(int Error) {
    NotifyOwner(WM_PIPE_LISTENER_ERROR, INVALID_HANDLE_VALUE, Error);
    if (FKillEvent->Wait(FServer.ListenerRetryPause))
        Terminate();
}

void TPipeListenThread::AcceptWaiting() {
    for (int i = 0; i < 64 && !Terminated(); ++i) {
        pipe::UniqueFd fd;
        int error = FSocket.Accept(fd);
        if (error == EAGAIN)
            return;
        if (error == kErrorNoData)
            continue;
        if (error != 0) {
            // Out of descriptors, for one: pause rather than spin on a backlog that stays.
            Failed(error);
            return;
        }
        HandOver(std::move(fd));
    }
}

void TPipeListenThread::HandOver(pipe::UniqueFd Fd) {
    pipe::PeerCredentials credentials;
    pipe::GetPeerCredentials(Fd.Get(), credentials);
    uint32_t pipe = pipe::NextConnectionId();
    bool taken = false;
    // An error of the record itself comes back here and ends the listener (Fd is closed then).
    CallInOwnerThread([&] { FServer.SpawnWorker(Fd.Get(), pipe, credentials, taken); });
    if (taken)
        Fd.Release();
}

TPipeServer::TPipeServer()
    : FOwnerThreadId(GetCurrentThreadId()), FKillEvent(std::make_shared<sync::Event>()) {
    FNotifyWindow = CreateNotifyWindow([this](TMessage& m) { HandleNotifyMessage(m); });
}

TPipeServer::~TPipeServer() {
    FDestroying = true;
    // A stop, also while loading: no thread may outlive the server.
    FLoading = false;
    SetActive(false);
    DestroyNotifyWindow(FNotifyWindow);
}

void TPipeServer::Loaded() {
    FLoading = false;
    SetActive(FLoadedActive);
}

void TPipeServer::SetActive(bool Value) {
    if (FLoading) {
        FLoadedActive = Value;
        return;
    }
    if (Value == FActive)
        return;
    if (Value)
        StartListening();
    else
        StopListening();
}

void TPipeServer::SetPipeName(const std::string& Value) {
    if (Value == FPipeName)
        return;
    if (FActive)
        throw EPipeException(kMsgCannotChangeActive);
    ValidatePipeName(Value);
    FPipeName = Value;
}

void TPipeServer::StartListening() {
    if (FActive)
        return;
    FKillEvent->Reset();
    // The socket is bound here so that clients can connect as soon as Active is set; a failure
    // is reported and retried by the listener.
    std::string path = pipe::PipeSocketPath(FPipeName);
    pipe::Listener socket;
    int error = path.empty() ? ENAMETOOLONG : socket.Open(path);
    auto listener = std::make_unique<TPipeListenThread>(*this, std::move(socket), path, error);
    listener->OnTerminate = [this](TThreadEx*) { ListenerFinished(); };
    FListener = listener.get();
    sync::Thread::StartOwned(std::move(listener));
    FActive = true;
}

void TPipeServer::StopListening() {
    if (!FActive || FStopping)
        return;
    if (InSendMessage()) {
        // The stop waits for the workers, and one of them waits in this send: it runs once the
        // send, however deep, has been answered.
        FNotifyWindow->PostOutsideSend(WM_PIPE_DEFERRED_STOP, 0, 0);
        return;
    }
    FStopping = true;
    struct Finally {
        TPipeServer* self;
        ~Finally() {
            self->FActive = false;
            self->FStopping = false;
        }
    } finally{this};
    FKillEvent->Set();
    Disconnect(0);
    FThreadCount.WaitUntilZero();
}

void TPipeServer::ListenerFinished() {
    FListener = nullptr;
    // Only the ending listener still counts: nothing serves any more.
    if (!FStopping && FThreadCount.Count() == 1)
        FActive = false;
}

PPipeClientEntry TPipeServer::AddClient(uint32_t Pipe, const pipe::PeerCredentials& Credentials) {
    auto entry = std::make_shared<TPipeClientEntry>();
    entry->Pipe = Pipe;
    entry->KillEvent = std::make_shared<sync::Event>();
    entry->Queue = std::make_shared<TWriteQueue>();
    entry->Credentials = Credentials;
    std::lock_guard lock(FClientsLock);
    FClients.push_back(entry);
    return entry;
}

void TPipeServer::RemoveClient(const PPipeClientEntry& Client) {
    {
        std::lock_guard lock(FClientsLock);
        auto it = std::find(FClients.begin(), FClients.end(), Client);
        if (it == FClients.end())
            return;
        FClients.erase(it);
    }
    if (!FDestroying && OnPipeDisconnect)
        OnPipeDisconnect(this, Client->Pipe);
}

void TPipeServer::SpawnWorker(int Fd, uint32_t Pipe, const pipe::PeerCredentials& Credentials,
                              bool& Taken) {
    PPipeClientEntry entry = AddClient(Pipe, Credentials);
    try {
        auto worker =
            std::make_unique<TPipeThread>(true, FNotifyWindow, FOwnerThreadId, entry->Queue,
                                          &FThreadCount, Fd, Pipe, entry->KillEvent);
        Taken = true;
        worker->MaxMessageSize = MaxMessageSize;
        // The record removed at the end is this worker's own.
        worker->OnTerminate = [this, entry](TThreadEx*) { RemoveClient(entry); };
        // A client handed over while a stop runs ends at once, so the stop always ends.
        if (FStopping)
            entry->KillEvent->Set();
        sync::Thread::StartOwned(std::move(worker));
    } catch (...) {
        RemoveClient(entry);
        if (!Taken)
            ShutdownPipe(Fd, true);
        Taken = true;
    }
}

bool TPipeServer::FindClient(uint32_t Pipe, PPipeClientEntry& Client) const {
    std::lock_guard lock(FClientsLock);
    auto it = std::find_if(FClients.rbegin(), FClients.rend(),
                           [&](const PPipeClientEntry& e) { return e->Pipe == Pipe; });
    Client = it == FClients.rend() ? nullptr : *it;
    return Client != nullptr;
}

bool TPipeServer::QueueFor(const PPipeClientEntry& Client, const void* Buffer, int64_t Count) {
    int64_t limit = MaxQueueCost;
    if (limit > 0 && Client->Queue->MemoryCost() + Count > limit) {
        Client->KillEvent->Set();
        return false;
    }
    Client->Queue->AppendCopy(Buffer, Count);
    return true;
}

bool TPipeServer::Write(uint32_t Pipe, const void* Buffer, int64_t Count) {
    PPipeClientEntry client;
    if (Count < 0 || !FindClient(Pipe, client))
        return false;
    return QueueFor(client, Buffer, Count);
}

int32_t TPipeServer::ClientCount() const {
    std::lock_guard lock(FClientsLock);
    return static_cast<int32_t>(FClients.size());
}

uint32_t TPipeServer::ClientAt(int32_t Index) const {
    std::lock_guard lock(FClientsLock);
    if (Index < 0 || static_cast<size_t>(Index) >= FClients.size())
        throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
    return FClients[static_cast<size_t>(Index)]->Pipe;
}

std::vector<uint32_t> TPipeServer::ClientPipes() const {
    std::lock_guard lock(FClientsLock);
    std::vector<uint32_t> pipes;
    pipes.reserve(FClients.size());
    for (const PPipeClientEntry& e : FClients)
        pipes.push_back(e->Pipe);
    return pipes;
}

int32_t TPipeServer::Broadcast(const void* Buffer, int64_t Count) noexcept {
    if (Count < 0)
        return 0;
    std::vector<PPipeClientEntry> clients;
    try {
        std::lock_guard lock(FClientsLock);
        clients = FClients;
    } catch (...) {
        return 0;
    }
    int32_t reached = 0;
    for (const PPipeClientEntry& client : clients) {
        try {
            if (QueueFor(client, Buffer, Count))
                ++reached;
        } catch (...) {
            // Out of memory for this client: the others still get theirs.
        }
    }
    return reached;
}

bool TPipeServer::ClientCredentials(uint32_t Pipe, pipe::PeerCredentials& Credentials) const {
    PPipeClientEntry client;
    if (!FindClient(Pipe, client))
        return false;
    Credentials = client->Credentials;
    return true;
}

bool TPipeServer::Disconnect(uint32_t Pipe) {
    if (Pipe == 0) {
        std::lock_guard lock(FClientsLock);
        for (auto it = FClients.rbegin(); it != FClients.rend(); ++it)
            (*it)->KillEvent->Set();
        return true;
    }
    PPipeClientEntry client;
    if (!FindClient(Pipe, client))
        return false;
    client->KillEvent->Set();
    return true;
}

void TPipeServer::HandleNotifyMessage(TMessage& Message) {
    auto pipe = static_cast<uint32_t>(Message.WParam);
    switch (Message.Msg) {
        case WM_PIPE_LISTENER_ERROR:
        case WM_PIPE_WORKER_ERROR:
            if (OnPipeError)
                OnPipeError(this, pipe,
                            Message.Msg == WM_PIPE_LISTENER_ERROR ? TPipeContext::pcListener
                                                                  : TPipeContext::pcWorker,
                            static_cast<int32_t>(Message.LParam));
            break;
        case WM_PIPE_CONNECTED:
            if (OnPipeConnect)
                OnPipeConnect(this, pipe);
            break;
        case WM_PIPE_SENT:
            if (OnPipeSent)
                OnPipeSent(this, pipe, static_cast<uint32_t>(Message.LParam));
            break;
        case WM_PIPE_MESSAGE:
            if (OnPipeMessage)
                OnPipeMessage(this, pipe, *reinterpret_cast<TStream*>(Message.LParam));
            break;
        case WM_PIPE_WRONG_THREAD:
            throw EPipeException(kMsgWrongThread);
        case WM_PIPE_DEFERRED_STOP:
            SetActive(false);
            break;
        default:
            Message.Result =
                DefWindowProc(FNotifyWindow, Message.Msg, Message.WParam, Message.LParam);
    }
}

}  // namespace zub
