#include "pipes/PipeServer.h"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <system_error>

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
          FThreadCount(Server.FThreadCount),
          FAlive(Server.FAlive),
          FRetryPause(Server.ListenerRetryPause),
          FSocket(std::move(Socket)),
          FPath(std::move(Path)),
          FErrorCode(OpenError) {
        FThreadCount->Increment();
        BelowNormalPriority = true;
        ReserveDescriptor();
    }

    ~TPipeListenThread() override {
        // The socket file goes before the count drops, so that a finished stop leaves none.
        FSocket.Close();
        FThreadCount->Decrement();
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
    // 0, or the errno value of a connection refused for want of descriptors or memory.
    int HandOver(pipe::UniqueFd Fd);
    // A descriptor kept in hand, so that one connection can still be taken and refused when the
    // process has run out of them (it would otherwise wait in the backlog for ever).
    void ReserveDescriptor() { FReserve.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC)); }
    void RefuseOne();
    // Reports the first of a run of shortages and pauses; ends the thread at the kill event.
    void OutOfResources(int Error);

    TPipeServer& FServer;  // only in the owner thread while FAlive holds
    const TNotifyWindow FNotifyWindow;
    const uint32_t FOwnerThreadId;
    const std::shared_ptr<sync::Event> FKillEvent;
    const std::shared_ptr<TThreadCounter> FThreadCount;
    const std::shared_ptr<bool> FAlive;
    const std::chrono::milliseconds FRetryPause;
    pipe::UniqueFd FReserve;
    bool FShortageReported = false;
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
            if (FErrorCode == 0) {
                bool madeSafe = false;
                FErrorCode = FPath.empty() ? ENAMETOOLONG : FSocket.Open(FPath, &madeSafe);
                if (madeSafe && IsWindow(FNotifyWindow))
                    PostMessage(FNotifyWindow, WM_PIPE_FOLDER_MADE_SAFE, 0, 0);
            }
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
    if (FKillEvent->Wait(FRetryPause))
        Terminate();
}

bool IsShortage(int Error) {
    return Error == EMFILE || Error == ENFILE || Error == ENOMEM || Error == ENOBUFS ||
           Error == EAGAIN;
}

void TPipeListenThread::OutOfResources(int Error) {
    if (!FShortageReported) {
        FShortageReported = true;
        NotifyOwner(WM_PIPE_LISTENER_ERROR, INVALID_HANDLE_VALUE, Error);
    }
    if (FKillEvent->Wait(FRetryPause))
        Terminate();
}

void TPipeListenThread::RefuseOne() {
    FReserve.Reset();
    pipe::UniqueFd fd;
    if (FSocket.Accept(fd) == 0)
        ShutdownPipe(fd.Release(), true);
    ReserveDescriptor();
}

void TPipeListenThread::AcceptWaiting() {
    for (int i = 0; i < 64 && !Terminated(); ++i) {
        pipe::UniqueFd fd;
        int error = FSocket.Accept(fd);
        if (error == EAGAIN)
            return;
        if (error == kErrorNoData)
            continue;
        if (error == EMFILE || error == ENFILE) {
            RefuseOne();
            OutOfResources(error);
            return;
        }
        if (error == 0)
            error = HandOver(std::move(fd));
        if (error != 0 && IsShortage(error)) {
            OutOfResources(error);
            return;
        }
        if (error != 0) {
            // Pause rather than spin on a backlog that stays.
            Failed(error);
            return;
        }
        FShortageReported = false;
    }
}

int TPipeListenThread::HandOver(pipe::UniqueFd Fd) {
    pipe::PeerCredentials credentials;
    pipe::GetPeerCredentials(Fd.Get(), credentials);
    uint32_t pipe = pipe::NextConnectionId();
    bool taken = false;
    int error = 0;
    const std::shared_ptr<bool> alive = FAlive;
    try {
        CallInOwnerThread([&] {
            if (*alive)
                error = FServer.SpawnWorker(Fd.Get(), pipe, credentials, taken);
        });
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    } catch (const std::system_error& e) {
        error = e.code().value() != 0 ? e.code().value() : EAGAIN;
    }
    if (taken)
        Fd.Release();
    return error;
}

TPipeServer::TPipeServer()
    : FOwnerThreadId(GetCurrentThreadId()),
      FKillEvent(std::make_shared<sync::Event>()),
      FThreadCount(std::make_shared<TThreadCounter>()),
      FAlive(std::make_shared<bool>(true)),
      FTotalQueued(std::make_shared<std::atomic<int64_t>>(0)) {
    FNotifyWindow = CreateNotifyWindow([this](TMessage& m) { HandleNotifyMessage(m); });
}

TPipeServer::~TPipeServer() {
    FDestroying = true;
    // A stop, also while loading: no thread may outlive the server.
    FLoading = false;
    SetActive(false);
    if (InSendMessage()) {
        // Inside one of our own events a worker waits for us: the threads are told to end and
        // finish on their own; FAlive keeps their end handlers off this server.
        FKillEvent->Set();
        Disconnect(0);
    } else {
        // Also a listener that ended on its own may still be on its way out.
        FThreadCount->WaitUntilZero();
    }
    *FAlive = false;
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
    bool madeSafe = false;
    int error = path.empty() ? ENAMETOOLONG : socket.Open(path, &madeSafe);
    if (madeSafe)
        PostMessage(FNotifyWindow, WM_PIPE_FOLDER_MADE_SAFE, 0, 0);
    auto listener = std::make_unique<TPipeListenThread>(*this, std::move(socket), path, error);
    listener->OnTerminate = [this, alive = FAlive](TThreadEx*) {
        if (*alive)
            ListenerFinished();
    };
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
    FThreadCount->WaitUntilZero();
}

void TPipeServer::ListenerFinished() {
    FListener = nullptr;
    // Only the ending listener still counts: nothing serves any more.
    if (!FStopping && FThreadCount->Count() == 1)
        FActive = false;
}

PPipeClientEntry TPipeServer::AddClient(uint32_t Pipe, const pipe::PeerCredentials& Credentials) {
    auto entry = std::make_shared<TPipeClientEntry>();
    entry->Pipe = Pipe;
    entry->KillEvent = std::make_shared<sync::Event>();
    // Nothing waits for a client's queue to empty.
    entry->Queue = std::make_shared<TWriteQueue>(false);
    entry->Queue->ShareTotal(FTotalQueued);
    entry->Credentials = Credentials;
    entry->Sent = std::make_shared<TSentNotices>();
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
    if (FDestroying)
        return;
    RaiseSent(Client);
    if (OnPipeDisconnect)
        OnPipeDisconnect(this, Client->Pipe);
}

void TPipeServer::RaiseSent(const PPipeClientEntry& Client) {
    if (!Client || !Client->Sent)
        return;
    for (uint32_t size : Client->Sent->Take()) {
        if (FDestroying || !OnPipeSent)
            return;
        OnPipeSent(this, Client->Pipe, size);
    }
}

void TPipeServer::RaiseSent(uint32_t Pipe) {
    PPipeClientEntry client;
    if (FindClient(Pipe, client))
        RaiseSent(client);
}

int TPipeServer::SpawnWorker(int Fd, uint32_t Pipe, const pipe::PeerCredentials& Credentials,
                             bool& Taken) {
    int32_t perUser = MaxClientsPerUser;
    if (perUser > 0 && Credentials.uid != 0) {
        int32_t held = 0;
        {
            std::lock_guard lock(FClientsLock);
            for (const PPipeClientEntry& e : FClients)
                held += e->Credentials.uid == Credentials.uid;
        }
        if (held >= perUser) {
            ShutdownPipe(Fd, true);
            Taken = true;
            return 0;
        }
    }
    PPipeClientEntry entry;
    try {
        entry = AddClient(Pipe, Credentials);
        auto worker =
            std::make_unique<TPipeThread>(true, FNotifyWindow, FOwnerThreadId, entry->Queue,
                                          FThreadCount.get(), Fd, Pipe, entry->KillEvent);
        Taken = true;
        worker->MaxMessageSize = MaxMessageSize;
        worker->SentNotices = entry->Sent;
        worker->MaxQueueCost = MaxQueueCost;
        worker->MaxTotalQueueCost = MaxTotalQueueCost;
        worker->NonReaderTimeout = NonReaderTimeout;
        // The record removed at the end is this worker's own. The counter it counts in lives as
        // long as the worker, also past a server destroyed inside its own event.
        worker->OnTerminate = [this, entry, alive = FAlive, counter = FThreadCount](TThreadEx*) {
            if (*alive)
                RemoveClient(entry);
        };
        // A client handed over while a stop runs ends at once, so the stop always ends.
        if (FStopping)
            entry->KillEvent->Set();
        sync::Thread::StartOwned(std::move(worker));
        return 0;
    } catch (...) {
        int error = ENOMEM;
        try {
            throw;
        } catch (const std::system_error& e) {
            error = e.code().value() != 0 ? e.code().value() : EAGAIN;
        } catch (...) {
        }
        if (entry)
            RemoveClient(entry);
        if (!Taken)
            ShutdownPipe(Fd, true);
        Taken = true;
        return error;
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
    TWriteQueue& queue = *Client->Queue;
    // Only a client whose socket has stayed full past NonReaderTimeout is a non-reader; one that
    // takes what is written gets everything, whatever its queue holds while it catches up.
    if (queue.BlockedFor() >= NonReaderTimeout && NonReaderTimeout.count() > 0) {
        int64_t own = MaxQueueCost;
        int64_t total = MaxTotalQueueCost;
        bool overOwn = own > 0 && queue.RealMemory() + Count > own;
        bool overTotal = total > 0 && FTotalQueued->load() + Count > total;
        if (overOwn || overTotal) {
            Client->KillEvent->Set();
            return false;
        }
    }
    queue.AppendCopy(Buffer, Count);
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
            if (Message.Msg == WM_PIPE_WORKER_ERROR)
                RaiseSent(pipe);
            if (OnPipeError)
                OnPipeError(this, pipe,
                            Message.Msg == WM_PIPE_LISTENER_ERROR ? TPipeContext::pcListener
                                                                  : TPipeContext::pcWorker,
                            static_cast<int32_t>(Message.LParam));
            break;
        case WM_PIPE_FOLDER_MADE_SAFE:
            if (OnPipeFolderMadeSafe)
                OnPipeFolderMadeSafe(
                    this, std::filesystem::path(pipe::PipeSocketPath(FPipeName)).parent_path());
            break;
        case WM_PIPE_CONNECTED:
            if (OnPipeConnect)
                OnPipeConnect(this, pipe);
            break;
        case WM_PIPE_SENT:
            RaiseSent(pipe);
            break;
        case WM_PIPE_MESSAGE:
            RaiseSent(pipe);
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
