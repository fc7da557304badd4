#pragma once

// The worker thread of one open pipe end: it alone reads and writes the socket, writes the queued
// buffers one record each, joins framed messages again and reports everything to its component's
// notify window, in the component's owner thread.
//
// "Sent" means handed to the kernel (nothing is flushed), so a peer that never reads holds up
// neither the worker's end nor its component's stop.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "pipes/PipeStreams.h"
#include "pipes/PipeUtils.h"
#include "pipes/ThreadSync.h"
#include "pipes/WriteQueue.h"
#include "platform/pipe/Socket.h"
#include "platform/sync/Event.h"

namespace zub {

// The sizes of the records a worker has written, for the owner's OnPipeSent. The worker only adds
// and posts one notice per batch, so it never waits for the owner thread to write the next record;
// the owner takes the batch at the notice, and before any other event of that worker, so the
// events keep their order.
class TSentNotices {
  public:
    // True for the first size since the last Take: the owner must then be told.
    bool Add(uint32_t Size);
    std::vector<uint32_t> Take();

  private:
    std::mutex FLock;
    std::vector<uint32_t> FSizes;
    bool FTold = false;
};

// The single messages a worker read in one pass, handed to the owner in one WM_PIPE_MESSAGES so
// that the worker waits for the owner thread once per pass rather than once per message. The
// owner raises OnPipeMessage for each, in order; the bytes are valid until the send returns.
struct TReceivedBatch {
    struct TRecord {
        size_t Offset;
        size_t Size;
    };
    std::vector<char> Bytes;
    std::vector<TRecord> Records;
};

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
    // When set (before the start), written records go there and WM_PIPE_SENT is posted once per
    // batch with lParam 0; when null, each record is sent as WM_PIPE_SENT with its size.
    std::shared_ptr<TSentNotices> SentNotices;
    // When set (before the start), single messages go to the owner in batches (WM_PIPE_MESSAGES);
    // a joined message is still delivered on its own as WM_PIPE_MESSAGE, after the batch before it.
    bool BatchMessages = false;
    // A peer that leaves its socket full for NonReaderTimeout while the queue's real memory is
    // over MaxQueueCost, or the queue's shared total over MaxTotalQueueCost, ends the worker as a
    // kill would (0: no such bound). Set before the start.
    int64_t MaxQueueCost = 0;
    int64_t MaxTotalQueueCost = 0;
    std::chrono::milliseconds NonReaderTimeout{0};
    // For tests: called in the worker's thread when it has found its queue empty, just before it
    // resets the queue's data event to sleep on it, so that a test can append in that gap. Set
    // before the start; empty outside tests.
    std::function<void()> BeforeDataReset;

  protected:
    void Execute() override;

  private:
    intptr_t NotifyOwner(uint32_t Msg, uintptr_t WParam, intptr_t LParam);
    // Keeps the error of a record that could not be moved; false (the worker ends).
    bool Fail(const pipe::IoResult& Result);
    // Reads and delivers what is waiting, the batch included, before it returns.
    bool ReadAvailable(int Records = 64);
    bool ReadRecords(int Records);
    void FlushBatch();
    // The peer is gone for writing; what it sent before it went is still read and delivered.
    void ReadWhatIsLeft();
    // Milliseconds the poll may wait before the non-reader check is due; -1: no limit.
    int NonReaderWait() const;
    bool IsNonReader() const;
    void ReportSent(size_t Bytes);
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
    bool FLingered = false;  // has watched the socket alone since it last took a buffer
    std::unique_ptr<TPipeMultiMsg> FMultiMsg;
    int64_t FJoinedSize = 0;
    std::vector<char> FReadBuffer;
    TReceivedBatch FBatch;
};

}  // namespace zub
