/*
 * Holds one pipe end's outgoing buffers in a deque under a recursive mutex and keeps two counters:
 * a nominal cost (ByteCount + 28 per entry) and the heap the entries really use, measured with
 * malloc_usable_size and, when shared, passed on in steps to a total. Appends go through
 * MakeEntry. A payload over PipeBufferSize is cut into chunks between a start and an end control
 * packet, all within one hold of the lock, and a failure part-way removes everything that call
 * appended. A data event and an optional empty event follow the list's state on appends, takes and
 * clears.
 */
#include "pipes/WriteQueue.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>

namespace zub {

namespace {

// Byte by byte, so the result does not depend on the host's byte order.
uint32_t LoadLe32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StoreLe32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

PPipeWriteBuffer CopyToBuffer(const void* Data, int64_t Size) {
    if (Size < 0)
        return nullptr;
    auto buffer = std::make_unique<TPipeWriteBuffer>();
    buffer->ByteCount = Size;
    // A zero Size leaves Bytes null and never reads Data.
    if (Size > 0) {
        buffer->Bytes.reset(new char[static_cast<size_t>(Size)]);
        std::memcpy(buffer->Bytes.get(), Data, static_cast<size_t>(Size));
    }
    return buffer;
}

void FreeBuffer(PPipeWriteBuffer& Buffer) {
    Buffer.reset();
}

void EncodeControlPacket(uint32_t Kind, unsigned char (&Out)[16]) {
    StoreLe32(Out, static_cast<uint32_t>(ControlPacketSize));
    StoreLe32(Out + 4, MultiMsgMagic);
    StoreLe32(Out + 8, Kind);
    StoreLe32(Out + 12, MultiMsgMagic);
}

TFrameKind ClassifyMessage(const void* Data, int64_t Size) {
    // Only the length and the three fixed words are checked, so any 16-byte payload that matches
    // them counts as control, and an unknown kind word gives OtherControl.
    if (Size != ControlPacketSize)
        return TFrameKind::Data;
    auto p = static_cast<const unsigned char*>(Data);
    if (LoadLe32(p) != ControlPacketSize || LoadLe32(p + 4) != MultiMsgMagic ||
        LoadLe32(p + 12) != MultiMsgMagic)
        return TFrameKind::Data;
    switch (LoadLe32(p + 8)) {
        case MultiMsgStart:
            return TFrameKind::Start;
        case MultiMsgEnd:
            return TFrameKind::End;
        default:
            return TFrameKind::OtherControl;
    }
}

// The empty event starts set because a new queue is empty.
TWriteQueue::TWriteQueue(bool SignalEmpty) : FDataEvent(sync::Event::Kind::kManualReset, false) {
    if (SignalEmpty)
        FEmptyEvent = std::make_unique<sync::Event>(sync::Event::Kind::kManualReset, true);
}

TWriteQueue::~TWriteQueue() {
    Clear();
    // Clear brings the real memory to 0, and CountReal reports reaching 0 in full, so normally
    // nothing is left to subtract here.
    if (FTotal)
        FTotal->fetch_sub(FToldTotal, std::memory_order_relaxed);
}

void TWriteQueue::ShareTotal(std::shared_ptr<std::atomic<int64_t>> Total) {
    std::lock_guard lock(FMutex);
    // This queue's part is taken out of the old total and put whole into the new one, not in
    // steps.
    if (FTotal)
        FTotal->fetch_sub(FToldTotal, std::memory_order_relaxed);
    FTotal = std::move(Total);
    FToldTotal = 0;
    if (FTotal) {
        FToldTotal = RealMemory();
        FTotal->fetch_add(FToldTotal, std::memory_order_relaxed);
    }
}

void TWriteQueue::CountReal(const TPipeWriteBuffer& Buffer, int Sign) {
    // Each block carries the allocator's header; the list holds one pointer per entry.
    constexpr int64_t kHeader = 2 * sizeof(void*);
    // Record size as the allocator gives it, plus a header and one deque slot, plus Bytes and its
    // header when present; on a 64-bit target the fixed parts are 16 + 8 for the record and 16 for
    // Bytes.
    int64_t real =
        static_cast<int64_t>(malloc_usable_size(const_cast<TPipeWriteBuffer*>(&Buffer))) + kHeader +
        static_cast<int64_t>(sizeof(void*));
    if (Buffer.Bytes)
        real += static_cast<int64_t>(malloc_usable_size(Buffer.Bytes.get())) + kHeader;
    int64_t now = FRealMemory.fetch_add(Sign * real, std::memory_order_relaxed) + Sign * real;
    // The shared total is told in steps (and whenever the queue empties): one counter written by
    // every worker on every record would be contended.
    if (FTotal && (now == 0 || now - FToldTotal >= kTotalStep || FToldTotal - now >= kTotalStep)) {
        FTotal->fetch_add(now - FToldTotal, std::memory_order_relaxed);
        FToldTotal = now;
    }
}

void TWriteQueue::MarkBlocked() {
    int64_t expected = 0;
    int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    // Only the first mark after flowing stores a time; a clock reading of 0 is stored as 1 so it
    // cannot read as flowing.
    FBlockedSince.compare_exchange_strong(expected, now == 0 ? 1 : now);
}

void TWriteQueue::MarkFlowing() {
    FBlockedSince.store(0, std::memory_order_relaxed);
}

std::chrono::steady_clock::duration TWriteQueue::BlockedFor() const {
    int64_t since = FBlockedSince.load(std::memory_order_relaxed);
    if (since == 0)
        return std::chrono::steady_clock::duration::zero();
    auto start = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(since));
    // At least one tick, so a blocked queue never reports zero.
    return std::max(std::chrono::steady_clock::now() - start,
                    std::chrono::steady_clock::duration(1));
}

void TWriteQueue::MakeEntry(PPipeWriteBuffer Buffer) {
    // The cost is taken before the move leaves Buffer empty.
    int64_t cost = EntryCost(*Buffer);
    CountReal(*Buffer, 1);
    FList.push_back(std::move(Buffer));
    FMemoryCost.fetch_add(cost, std::memory_order_relaxed);
}

void TWriteQueue::SetEmpty() {
    if (FEmptyEvent)
        FEmptyEvent->Set();
}

void TWriteQueue::SignalState() {
    if (FList.empty()) {
        FDataEvent.Reset();
        SetEmpty();
    } else {
        FDataEvent.Set();
        if (FEmptyEvent)
            FEmptyEvent->Reset();
    }
}

// Brings the events into line when an append ends, also by an exception.
struct TWriteQueue::SignalOnExit {
    TWriteQueue* Queue;
    ~SignalOnExit() { Queue->SignalState(); }
};

void TWriteQueue::Append(PPipeWriteBuffer Buffer) {
    std::lock_guard lock(FMutex);
    if (!Buffer)
        return;
    // Declared after the lock, so its destructor sets the events while the lock is still held,
    // also when an append throws.
    SignalOnExit signal{this};
    // Exactly PipeBufferSize bytes still go as one message; the oversized buffer is copied into
    // chunks and freed on return.
    if (Buffer->ByteCount <= PipeBufferSize)
        MakeEntry(std::move(Buffer));
    else
        AppendChunked(Buffer->Bytes.get(), Buffer->ByteCount);
}

void TWriteQueue::AppendCopy(const void* Data, int64_t Size) {
    if (Size < 0)
        return;
    std::lock_guard lock(FMutex);
    SignalOnExit signal{this};
    if (Size <= PipeBufferSize)
        MakeEntry(CopyToBuffer(Data, Size));
    else
        AppendChunked(static_cast<const char*>(Data), Size);
}

void TWriteQueue::AppendMarker(uint32_t Kind) {
    std::lock_guard lock(FMutex);
    // No event update here: its only caller, AppendChunked, runs under an append's SignalOnExit.
    unsigned char packet[16];
    EncodeControlPacket(Kind, packet);
    MakeEntry(CopyToBuffer(packet, sizeof packet));
}

void TWriteQueue::AppendChunked(const char* Data, int64_t Size) {
    // The mutex is recursive because Append and AppendCopy already hold it, and AppendMarker takes
    // it again.
    std::lock_guard lock(FMutex);
    const size_t before = FList.size();
    try {
        AppendMarker(MultiMsgStart);
        // Example: 140000 bytes give chunks of 65534, 65534 and 8932 at offsets 0, 65534 and
        // 131068, five entries with the markers.
        for (int64_t at = 0; at < Size; at += PipeBufferSize)
            MakeEntry(CopyToBuffer(Data + at, std::min(Size - at, PipeBufferSize)));
        AppendMarker(MultiMsgEnd);
    } catch (...) {
        // Closing a cut sequence would deliver a truncated message as if whole; nothing of it
        // can have been taken under the lock, so all of it goes. Dropping allocates nothing.
        while (FList.size() > before) {
            FMemoryCost.fetch_sub(EntryCost(*FList.back()), std::memory_order_relaxed);
            CountReal(*FList.back(), -1);
            FList.pop_back();
        }
        throw;
    }
}

PPipeWriteBuffer TWriteQueue::TakeFirst() {
    std::lock_guard lock(FMutex);
    PPipeWriteBuffer first;
    if (!FList.empty()) {
        first = std::move(FList.front());
        FList.pop_front();
        FMemoryCost.fetch_sub(EntryCost(*first), std::memory_order_relaxed);
        CountReal(*first, -1);
    }
    // Taking one of several changes neither event.
    if (FList.empty())
        SetEmpty();
    return first;
}

bool TWriteQueue::ResetDataIfEmpty() {
    std::lock_guard lock(FMutex);
    if (!FList.empty())
        return false;
    FDataEvent.Reset();
    return true;
}

void TWriteQueue::Clear() {
    std::lock_guard lock(FMutex);
    FDataEvent.Reset();
    for (const PPipeWriteBuffer& buffer : FList)
        CountReal(*buffer, -1);
    FList.clear();
    // Stored as 0 directly instead of subtracting each entry's cost.
    FMemoryCost.store(0, std::memory_order_relaxed);
    SetEmpty();
}

}  // namespace zub
