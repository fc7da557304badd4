#pragma once

// The worker thread of one open pipe end: it alone reads and writes the socket, writes the queued
// buffers one record each, joins framed messages again and reports everything to its component's
// notify window, in the component's owner thread.
//
// "Sent" means handed to the kernel (nothing is flushed), so a peer that never reads holds up
// neither the worker's end nor its component's stop.

#include <cstdint>
#include <memory>
#include <vector>

#include "pipes/PipeStreams.h"
#include "pipes/PipeUtils.h"
#include "pipes/ThreadSync.h"
#include "pipes/WriteQueue.h"
#include "platform/pipe/Socket.h"
#include "platform/sync/Event.h"

namespace zub {

class TPipeThread : public TThreadEx {
  public:
    // Created in the component's owner thread; the caller sets OnTerminate and starts it with
    // StartOwned (the worker frees itself). Takes over PipeFd, which it shuts down and closes when
    // it ends; Pipe is the connection's id in every notice. Counter (may be null) counts the worker
    // from construction to destruction. KillEvent is reset here; setting it ends the worker.
    TPipeThread(bool ServerSide, TNotifyWindow NotifyWnd, uint32_t OwnerThreadId,
                std::shared_ptr<TWriteQueue> WriteQueue, TThreadCounter* Counter, int PipeFd,
                uint32_t Pipe, std::shared_ptr<sync::Event> KillEvent);
    ~TPipeThread() override;

    uint32_t Pipe() const { return FPipe; }

    // Upper bound of one received message, joined or single, in bytes; 0 for none. A peer that
    // exceeds it ends the worker with EMSGSIZE, and nothing of that message is delivered. Set
    // before the start.
    int64_t MaxMessageSize = 0;

  protected:
    void Execute() override;

  private:
    intptr_t NotifyOwner(uint32_t Msg, uintptr_t WParam, intptr_t LParam);
    // Keeps the error of a record that could not be moved; false (the worker ends).
    bool Fail(const pipe::IoResult& Result);
    bool ReadAvailable();
    bool WriteAvailable();
    bool ProcessReceived(const char* Data, int64_t Size);
    void FinishAtKill();
    void Deliver(TStream& Stream);

    const bool FServerSide;
    const TNotifyWindow FNotifyWindow;
    const uint32_t FOwnerThreadId;
    const std::shared_ptr<TWriteQueue> FWriteQueue;
    TThreadCounter* const FCounter;
    int FFd;
    const uint32_t FPipe;
    const std::shared_ptr<sync::Event> FKillEvent;

    int FErrorCode = 0;
    PPipeWriteBuffer FWriteBuffer;
    bool FReadReady = true;
    bool FWriteReady = true;
    std::unique_ptr<TPipeMultiMsg> FMultiMsg;
    int64_t FJoinedSize = 0;
    std::vector<char> FReadBuffer;
};

}  // namespace zub
