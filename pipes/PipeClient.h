#pragma once

// The pipe client: opens the pipe of a TPipeServer on this computer, runs one worker thread on it,
// queues the program's writes and raises its events in the thread that created it (its owner
// thread, which must pump its dispatcher). It never reconnects by itself.
//
// The client talks only to a server that runs as root or as the client's own user (checked with
// SO_PEERCRED); any other is a failed connect. Error codes in OnPipeError are errno values.

#include <cstdint>
#include <memory>
#include <string>

#include "pipes/PipeThread.h"
#include "pipes/PipeTypes.h"
#include "pipes/ThreadSync.h"
#include "pipes/WriteQueue.h"
#include "platform/sync/Event.h"
#include "platform/sync/Thread.h"

namespace zub {

inline constexpr uint32_t DefaultMemoryThrottle = 10240000;

// This computer's name (gethostname); empty when it cannot be read.
std::string GetMachineName();

class TPipeClient : public TObject {
  public:
    TPipeClient();
    // Ends the connection first, without OnPipeDisconnect. May run inside one of the client's own
    // events: the worker is then told to end and finishes on its own, never calling back.
    ~TPipeClient() override;
    TPipeClient(const TPipeClient&) = delete;
    TPipeClient& operator=(const TPipeClient&) = delete;

    // Queued cost above which Write first waits for the queue to empty; 0: never waits.
    uint32_t MemoryThrottle = DefaultMemoryThrottle;

    const std::string& PipeName() const { return FPipeName; }
    // EPipeException while connected or open (even for the same value), or for an invalid name.
    void SetPipeName(const std::string& Value);
    const std::string& ServerName() const { return FServerName; }
    // EPipeException while connected or open. Empty or this computer's name (any letter case)
    // means this computer.
    void SetServerName(const std::string& Value);
    // The pipe as the system names it: "\\.\pipe\NAME", or "\\SERVER\pipe\NAME" for another
    // computer (which local sockets cannot reach: Connect then fails).
    std::string PipePath() const;

    TOnPipeDisconnect OnPipeDisconnect;
    TOnPipeMessage OnPipeMessage;
    TOnPipeSent OnPipeSent;
    TOnPipeError OnPipeError;

    // A worker runs.
    bool IsConnected() const;
    // WaitTime: ms to wait for a server whose backlog is full (0: its default of 1000 ms); a
    // missing server fails at once. Start False only opens the pipe. True when, at the end, the
    // client is connected or the pipe is open; nothing raises for a missing or busy server.
    bool Connect(uint32_t WaitTime = 0, bool Start = true);
    // Ends the connection and waits for the worker, pumping; deferred when called inside a message
    // sent by another thread (an event handler).
    void Disconnect();
    // Waits, pumping, until the queue is empty or the connection ends; returns at once inside a
    // message sent by another thread.
    void WaitForWriteQueue();
    // Queues a copy of Count bytes. False, nothing queued, when not connected or Count < 0.
    bool Write(const void* Buffer, int64_t Count);
    // The id of the current connection (the pipe of the events); 0 before the first.
    uint32_t Pipe() const { return FPipeId; }

  private:
    bool IsOpen() const { return FPipe >= 0; }
    bool IsLocalServer() const;
    bool StartWorker();
    void WorkerFinished();
    void HandleNotifyMessage(TMessage& Message);
    // Raises OnPipeSent for the records written so far; false when a handler destroyed us.
    bool RaiseSent();
    // OnPipeMessage for each message of a batch, in order.
    void RaiseMessages(uint32_t Pipe, const TReceivedBatch& Batch);

    const uint32_t FOwnerThreadId;
    TNotifyWindow FNotifyWindow;
    int FPipe = -1;  // the socket while open without a worker
    uint32_t FPipeId = 0;
    std::string FPipeName = "PipeServer";
    std::string FServerName;
    bool FDisconnecting = false;
    bool FDestroying = false;
    // Shared with the worker, which may outlive a client destroyed inside its own event.
    const std::shared_ptr<TWriteQueue> FWriteQueue;
    const std::shared_ptr<sync::Event> FKillEvent;
    // False once the client is gone; read by the worker's end handler in the owner thread.
    const std::shared_ptr<bool> FAlive;
    const std::shared_ptr<TSentNotices> FSent;
    TPipeThread* FWorker = nullptr;  // not owned: it frees itself
    sync::ThreadHandle FWorkerHandle;
};

}  // namespace zub
