#include "pipes/PipeThread.h"

#include <poll.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/pipe/Socket.h"

namespace zub {

namespace {

// Records read or written in one pass before the kill event is looked at again, so that a peer
// that floods the pipe neither starves the writes nor delays a stop.
constexpr int kRecordsPerPass = 64;
// How long a write under way may still complete once the kill event is set.
constexpr int kLastCompletionMs = 100;
// Bytes a batch of received messages may hold before it is handed over within the pass.
constexpr size_t kBatchBytes = 256 * 1024;
// How long a worker that has emptied its queue watches the socket alone before it sleeps on the
// queue's data event: what is appended meanwhile (a broadcast to many clients) wakes nobody and is
// written at the latest this long after.
constexpr long kLingerNanoseconds = 200 * 1000;

}  // namespace

bool TSentNotices::Add(uint32_t Size) {
    std::lock_guard lock(FLock);
    FSizes.push_back(Size);
    return !std::exchange(FTold, true);
}

std::vector<uint32_t> TSentNotices::Take() {
    std::lock_guard lock(FLock);
    FTold = false;
    return std::exchange(FSizes, {});
}

TPipeThread::TPipeThread(bool ServerSide, TNotifyWindow NotifyWnd, uint32_t OwnerThreadId,
                         std::shared_ptr<TWriteQueue> WriteQueue, TThreadCounter* Counter,
                         int PipeFd, uint32_t Pipe, std::shared_ptr<sync::Event> KillEvent)
    : FServerSide(ServerSide),
      FNotifyWindow(std::move(NotifyWnd)),
      FOwnerThreadId(OwnerThreadId),
      FWriteQueue(std::move(WriteQueue)),
      FCounter(Counter),
      FFd(PipeFd),
      FPipe(Pipe),
      FKillEvent(std::move(KillEvent)),
      FReadBuffer(static_cast<size_t>(PipeBufferSize)) {
    if (FCounter)
        FCounter->Increment();
    FKillEvent->Reset();
    BelowNormalPriority = true;
}

TPipeThread::~TPipeThread() {
    // A worker that never ran still owns its socket.
    CloseAndInvalidate(FFd);
    FWriteBuffer.reset();
    FMultiMsg.reset();
    if (FCounter)
        FCounter->Decrement();
}

intptr_t TPipeThread::NotifyOwner(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
    return IsWindow(FNotifyWindow) ? SendMessage(FNotifyWindow, Msg, WParam, LParam) : 0;
}

void TPipeThread::Execute() {
    struct Shutdown {
        TPipeThread* self;
        ~Shutdown() {
            ShutdownPipe(self->FFd, self->FServerSide);
            self->FFd = -1;
        }
    } shutdown{this};

    if (OwnerThreadId() != FOwnerThreadId) {
        PostMessage(FNotifyWindow, WM_PIPE_WRONG_THREAD, 0, 0);
        return;
    }
    if (FServerSide)
        NotifyOwner(WM_PIPE_CONNECTED, FPipe, 0);

    while (!Terminated()) {
        bool ok = ReadAvailable() && WriteAvailable();
        // Yields once a pass, so that busy workers take turns with the threads they report to.
        sched_yield();
        if (ok) {
            // The queue this worker emptied still has its data event set: it lingers once, then
            // resets the event (unless something came meanwhile) and waits on it.
            bool linger = false;
            if (!FWriteBuffer && FWriteQueue->MemoryCost() == 0 &&
                FWriteQueue->DataEvent().IsSet()) {
                linger = !FLingered;
                FLingered = true;
                if (!linger) {
                    if (BeforeDataReset)
                        BeforeDataReset();
                    FWriteQueue->ResetDataIfEmpty();
                }
            }
            // Looked at in this order: kill, socket, the queue's data while no write waits.
            pollfd fds[3] = {
                {FKillEvent->fd(), POLLIN, 0},
                {FFd, static_cast<short>(POLLIN | (FWriteBuffer ? POLLOUT : 0)), 0},
                {FWriteBuffer || linger ? -1 : FWriteQueue->DataEvent().fd(), POLLIN, 0},
            };
            int n;
            if (linger) {
                const timespec wait{0, kLingerNanoseconds};
                n = ppoll(fds, 3, &wait, nullptr);
                if (n == 0)
                    continue;
            } else {
                n = poll(fds, 3, NonReaderWait());
            }
            if (n == 0 && IsNonReader()) {
                // A peer that does not read is dropped as the server's bound says.
                Terminate();
                continue;
            }
            if (n < 0 && errno != EINTR) {
                FErrorCode = errno;
                ok = false;
            } else if (n > 0 && fds[0].revents) {
                FinishAtKill();
                Terminate();
                continue;
            } else if (n > 0) {
                FReadReady = fds[1].revents & (POLLIN | POLLHUP | POLLERR);
                FWriteReady = fds[1].revents & (POLLOUT | POLLHUP | POLLERR);
            }
        }
        if (!ok) {
            if (!IsBrokenPipe(FErrorCode))
                NotifyOwner(WM_PIPE_WORKER_ERROR, FPipe, FErrorCode);
            Terminate();
        }
    }
}

void TPipeThread::FinishAtKill() {
    if (FWriteBuffer) {
        pollfd out{FFd, POLLOUT, 0};
        if (poll(&out, 1, kLastCompletionMs) > 0) {
            FWriteReady = true;
            WriteAvailable();
        }
    }
}

bool TPipeThread::IsNonReader() const {
    return FWriteBuffer && NonReaderTimeout.count() > 0 &&
           FWriteQueue->BlockedFor() >= NonReaderTimeout &&
           ((MaxQueueCost > 0 && FWriteQueue->RealMemory() > MaxQueueCost) ||
            (MaxTotalQueueCost > 0 && FWriteQueue->SharedTotal() > MaxTotalQueueCost));
}

int TPipeThread::NonReaderWait() const {
    if (!FWriteBuffer || (MaxQueueCost <= 0 && MaxTotalQueueCost <= 0) ||
        NonReaderTimeout.count() <= 0)
        return -1;
    auto blocked = FWriteQueue->BlockedFor();
    if (blocked == std::chrono::steady_clock::duration::zero())
        return -1;
    // The queue keeps growing meanwhile without waking the worker: look again in a while.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(NonReaderTimeout - blocked);
    if (left.count() <= 0)
        left = std::max(NonReaderTimeout / 8, std::chrono::milliseconds(1));
    return static_cast<int>(left.count());
}

void TPipeThread::ReportSent(size_t Bytes) {
    if (!SentNotices) {
        NotifyOwner(WM_PIPE_SENT, FPipe, static_cast<intptr_t>(Bytes));
    } else if (SentNotices->Add(static_cast<uint32_t>(Bytes))) {
        PostMessage(FNotifyWindow, WM_PIPE_SENT, FPipe, 0);
    }
}

void TPipeThread::ReadWhatIsLeft() {
    FReadReady = true;
    // Bounded, so that a peer cannot keep the worker here; the end of its stream ends it.
    ReadAvailable(4096);
}

bool TPipeThread::Fail(const pipe::IoResult& Result) {
    FErrorCode = Result.status == pipe::IoStatus::kClosed ? kErrorBrokenPipe : Result.error;
    return false;
}

bool TPipeThread::ReadAvailable(int Records) {
    bool ok = ReadRecords(Records);
    // What was read comes before the error or the end that stopped the reading.
    FlushBatch();
    return ok;
}

void TPipeThread::FlushBatch() {
    if (FBatch.Records.empty())
        return;
    struct Clear {
        TReceivedBatch& batch;
        ~Clear() {
            batch.Bytes.clear();
            batch.Records.clear();
        }
    } clear{FBatch};
    NotifyOwner(WM_PIPE_MESSAGES, FPipe, reinterpret_cast<intptr_t>(&FBatch));
}

bool TPipeThread::ReadRecords(int Records) {
    for (int i = 0; i < Records && FReadReady; ++i) {
        // The bound is checked on the size the kernel reports, before any buffer grows for it;
        // a control packet always gets through (ProcessReceived checks the exact total).
        size_t limit = 0;
        if (MaxMessageSize > 0)
            limit = static_cast<size_t>(std::max<int64_t>(
                MaxMessageSize - (FMultiMsg ? FJoinedSize : 0), ControlPacketSize));
        pipe::IoResult r = pipe::ReceiveRecord(FFd, FReadBuffer, limit);
        switch (r.status) {
            case pipe::IoStatus::kDone:
                if (!ProcessReceived(FReadBuffer.data(), static_cast<int64_t>(r.bytes)))
                    return false;
                break;
            case pipe::IoStatus::kWouldBlock:
                FReadReady = false;
                break;
            default:
                if (r.error == EMSGSIZE)
                    FMultiMsg.reset();
                return Fail(r);
        }
    }
    return true;
}

bool TPipeThread::WriteAvailable() {
    for (int i = 0; i < kRecordsPerPass; ++i) {
        if (!FWriteBuffer) {
            if (!FWriteQueue->DataEvent().IsSet())
                return true;
            FWriteBuffer = FWriteQueue->TakeFirst();
            if (!FWriteBuffer)
                return true;
            FLingered = false;
            FWriteReady = true;
        }
        if (!FWriteReady)
            return true;
        pipe::IoResult r = pipe::SendRecord(FFd, FWriteBuffer->Bytes.get(),
                                            static_cast<size_t>(FWriteBuffer->ByteCount));
        switch (r.status) {
            case pipe::IoStatus::kDone:
                FWriteQueue->MarkFlowing();
                ReportSent(r.bytes);
                FreeBuffer(FWriteBuffer);
                break;
            case pipe::IoStatus::kWouldBlock:
                FWriteQueue->MarkBlocked();
                FWriteReady = false;
                return true;
            case pipe::IoStatus::kClosed:
                ReadWhatIsLeft();
                return Fail(r);
            default:
                return Fail(r);
        }
    }
    return true;
}

void TPipeThread::Deliver(TStream& Stream) {
    Stream.SetPosition(0);
    NotifyOwner(WM_PIPE_MESSAGE, FPipe, reinterpret_cast<intptr_t>(&Stream));
}

bool TPipeThread::ProcessReceived(const char* Data, int64_t Size) {
    switch (ClassifyMessage(Data, Size)) {
        case TFrameKind::Start:
            FMultiMsg = std::make_unique<TPipeMultiMsg>();
            FJoinedSize = 0;
            return true;
        case TFrameKind::End:
            if (FMultiMsg) {
                std::unique_ptr<TPipeMultiMsg> joined = std::move(FMultiMsg);
                FlushBatch();
                Deliver(joined->Stream());
            }
            return true;
        case TFrameKind::OtherControl:
            FMultiMsg.reset();
            return true;
        case TFrameKind::Data:
            break;
    }
    int64_t total = (FMultiMsg ? FJoinedSize : 0) + Size;
    if (MaxMessageSize > 0 && total > MaxMessageSize) {
        FMultiMsg.reset();
        FErrorCode = EMSGSIZE;
        return false;
    }
    if (FMultiMsg) {
        FMultiMsg->Stream().Write(Data, Size);
        FJoinedSize = total;
    } else if (BatchMessages) {
        FBatch.Records.push_back({FBatch.Bytes.size(), static_cast<size_t>(Size)});
        FBatch.Bytes.insert(FBatch.Bytes.end(), Data, Data + Size);
        if (FBatch.Bytes.size() >= kBatchBytes)
            FlushBatch();
    } else {
        TMemoryViewStream single(Data, Size);
        Deliver(single);
    }
    return true;
}

}  // namespace zub
