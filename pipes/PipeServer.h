#pragma once

// The pipe server: serves one named pipe (a socket in the pipe folder) to any number of local
// clients. A listener thread accepts the clients; each gets a record with its own kill event and
// write queue, and a worker thread of its own. Every event runs in the thread that created the
// server (its owner thread), which must pump its dispatcher.
//
// Write, ClientCount, ClientAt, ClientPipes, Broadcast, ClientCredentials and Disconnect may be
// called from any thread while clients come and go; everything else belongs to the owner thread.
// Error codes in OnPipeError are errno values.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipes/PipeTypes.h"
#include "pipes/PipeUtils.h"
#include "pipes/ThreadSync.h"
#include "pipes/WriteQueue.h"
#include "platform/pipe/Socket.h"
#include "platform/sync/Event.h"

namespace zub {

// The list's index error of ClientAt: "List index out of bounds (%d)".
class EListError : public std::out_of_range {
  public:
    using std::out_of_range::out_of_range;
};

// One connected client; shared by the server's list, the client's worker and any writer that
// found it, so a record that leaves the list stays valid for whoever still holds it.
struct TPipeClientEntry {
    uint32_t Pipe = 0;
    std::shared_ptr<sync::Event> KillEvent;
    std::shared_ptr<TWriteQueue> Queue;
    pipe::PeerCredentials Credentials;
    std::shared_ptr<class TSentNotices> Sent;
};
using PPipeClientEntry = std::shared_ptr<TPipeClientEntry>;

class TPipeListenThread;

class TPipeServer : public TObject {
  public:
    TPipeServer();
    // Stops the server first (no OnPipeDisconnect then). Inside one of the server's own events the
    // threads are told to end and finish on their own, never calling back.
    ~TPipeServer() override;
    TPipeServer(const TPipeServer&) = delete;
    TPipeServer& operator=(const TPipeServer&) = delete;

    bool Active() const { return FActive; }
    // True starts listening; False stops: every client is disconnected and its OnPipeDisconnect
    // raised before the call returns. Inside a message sent by another thread (an event handler)
    // the stop is deferred until the owner thread runs its posted notice.
    void SetActive(bool Value);
    const std::string& PipeName() const { return FPipeName; }
    // EPipeException while active (unless unchanged) or for an invalid name.
    void SetPipeName(const std::string& Value);

    // While loading, SetActive only records the wish; Loaded applies it.
    void BeginLoading() { FLoading = true; }
    void Loaded();

    // Queues a copy of Count bytes for a client. False when there is no such client, for a negative
    // Count, and for a client whose queue is over MaxQueueCost (that client is then disconnected).
    bool Write(uint32_t Pipe, const void* Buffer, int64_t Count);
    int32_t ClientCount() const;
    // The pipe of the record at Index, in order of connection; EListError outside 0..Count-1.
    uint32_t ClientAt(int32_t Index) const;
    // The pipes connected now, in order of connection.
    std::vector<uint32_t> ClientPipes() const;
    // Writes to every client connected at the call; never raises. Returns how many took it.
    int32_t Broadcast(const void* Buffer, int64_t Count) noexcept;
    // The credentials of a client's process (its uid among them); false when there is no such
    // client.
    bool ClientCredentials(uint32_t Pipe, pipe::PeerCredentials& Credentials) const;
    // Pipe 0: every client. Sets the kill event and returns at once; False for an unknown pipe.
    bool Disconnect(uint32_t Pipe);
    // The record of Pipe, or false and null.
    bool FindClient(uint32_t Pipe, PPipeClientEntry& Client) const;

    // Upper bound of one joined message from a client in bytes (0: none, the default). A client
    // that exceeds it is disconnected and none of that message reaches OnPipeMessage. Read when a
    // client connects.
    std::atomic<int64_t> MaxMessageSize{0};
    // Upper bound of the memory held for one client that does not read (0: none), counted as the
    // heap really taken. A client is a non-reader once its socket has stayed full for
    // NonReaderTimeout: with more than MaxQueueCost waiting it is then disconnected. A client that
    // reads is never dropped for its queue, however slowly the owner thread runs.
    std::atomic<int64_t> MaxQueueCost{int64_t{64} << 20};
    std::chrono::milliseconds NonReaderTimeout{5000};
    // Upper bound of the memory held for all clients together (0: none). Past it, every
    // non-reader (as above) is dropped; clients that read are still served. So the total passes
    // the bound by at most what is written within NonReaderTimeout.
    std::atomic<int64_t> MaxTotalQueueCost{int64_t{256} << 20};
    // Connections one user other than root may hold at once (0: any number); a further one is
    // refused, so that no user can take every connection from the others.
    std::atomic<int32_t> MaxClientsPerUser{16};
    // Pause of the listener after a failure, so that a failure that repeats does not spin. Out of
    // descriptors or memory, the one connection is refused, the failure reported once and the
    // listener goes on after the pause.
    std::chrono::milliseconds ListenerRetryPause{1000};
    // The memory held now for all clients (see MaxTotalQueueCost).
    int64_t TotalQueueCost() const { return FTotalQueued->load(); }

    TOnPipeSent OnPipeSent;
    TOnPipeConnect OnPipeConnect;
    TOnPipeDisconnect OnPipeDisconnect;
    TOnPipeMessage OnPipeMessage;
    TOnPipeError OnPipeError;
    TOnPipeFolderMadeSafe OnPipeFolderMadeSafe;

  private:
    friend class TPipeListenThread;

    void StartListening();
    void StopListening();
    PPipeClientEntry AddClient(uint32_t Pipe, const pipe::PeerCredentials& Credentials);
    void RemoveClient(const PPipeClientEntry& Client);
    // The listener's hand-over, in the owner thread; Taken is set once the worker owns Fd. Returns
    // 0, or the errno value of a refusal for want of descriptors or memory (Fd is then closed).
    int SpawnWorker(int Fd, uint32_t Pipe, const pipe::PeerCredentials& Credentials, bool& Taken);
    // Raises the OnPipeSent events of the client's records written so far.
    void RaiseSent(const PPipeClientEntry& Client);
    void RaiseSent(uint32_t Pipe);
    void ListenerFinished();
    void HandleNotifyMessage(TMessage& Message);
    bool QueueFor(const PPipeClientEntry& Client, const void* Buffer, int64_t Count);

    const uint32_t FOwnerThreadId;
    TNotifyWindow FNotifyWindow;
    std::string FPipeName = "PipeServer";
    bool FLoading = false;
    bool FLoadedActive = false;
    std::atomic<bool> FActive{false};
    bool FStopping = false;
    bool FDestroying = false;
    const std::shared_ptr<sync::Event> FKillEvent;
    // Guards FClients only; never held while an event runs or a message is sent.
    mutable std::mutex FClientsLock;
    std::vector<PPipeClientEntry> FClients;
    // Shared with the threads, which may end after a server destroyed inside its own event.
    const std::shared_ptr<TThreadCounter> FThreadCount;
    const std::shared_ptr<bool> FAlive;
    const std::shared_ptr<std::atomic<int64_t>> FTotalQueued;
    TPipeListenThread* FListener = nullptr;  // not owned: it frees itself
};

}  // namespace zub
