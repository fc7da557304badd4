#pragma once

// The outgoing queue of one pipe end, and the framing of payloads too long for one pipe message.
//
// A payload of up to PipeBufferSize bytes goes as one message. A longer one goes as a start packet,
// chunks of PipeBufferSize bytes (the last holds the rest) and an end packet, all queued under one
// hold of the lock so that no other payload and no take comes between them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/sync/Event.h"

namespace zub {

inline constexpr int64_t PipeBufferSize = 65534;
inline constexpr uint32_t MultiMsgMagic = 0x4347414D;  // "MAGC" read little-endian
inline constexpr uint32_t MultiMsgStart = 0x424D5453;  // "STMB"
inline constexpr uint32_t MultiMsgEnd = 0x424D5445;    // "ETMB"
inline constexpr int64_t ControlPacketSize = 16;

// One payload waiting to be written: a private copy, Bytes null when ByteCount is 0.
struct TPipeWriteBuffer {
    std::unique_ptr<char[]> Bytes;
    int64_t ByteCount = 0;
};
using PPipeWriteBuffer = std::unique_ptr<TPipeWriteBuffer>;

// A new buffer holding a copy of Size bytes of Data; null for a negative Size.
PPipeWriteBuffer CopyToBuffer(const void* Data, int64_t Size);
// Frees the buffer (nothing for null) and leaves the pointer null.
void FreeBuffer(PPipeWriteBuffer& Buffer);

// The 16 bytes of a control packet: 16, MultiMsgMagic, Kind, MultiMsgMagic, each little-endian.
void EncodeControlPacket(uint32_t Kind, unsigned char (&Out)[16]);

// How a reader takes one received pipe message.
enum class TFrameKind {
    Data,          // payload: appended to a joined message in progress, else delivered
    Start,         // drop any joined message and begin a new one
    End,           // deliver the joined message, if any
    OtherControl,  // drop any joined message
};
// A message is a control packet when it is exactly 16 bytes with 16, "MAGC", any kind, "MAGC".
TFrameKind ClassifyMessage(const void* Data, int64_t Size);

// Every operation may be called from any thread.
class TWriteQueue {
  public:
    // Raises std::system_error when an event cannot be made. A queue whose emptiness nobody waits
    // for (a server's) is made without the empty event: two system calls fewer a record.
    explicit TWriteQueue(bool SignalEmpty = true);
    ~TWriteQueue();
    TWriteQueue(const TWriteQueue&) = delete;
    TWriteQueue& operator=(const TWriteQueue&) = delete;

    // Queues a payload, framed when longer than PipeBufferSize; null does nothing.
    void Append(PPipeWriteBuffer Buffer);
    // Queues a private copy of Size bytes of Data (nothing for a negative Size); a long payload
    // is cut straight from Data, so it is copied once, not twice.
    void AppendCopy(const void* Data, int64_t Size);
    // Removes and returns the first buffer; null when the queue is empty. Taking the last one
    // leaves DataEvent set: the worker resets it (ResetDataIfEmpty) only before it sleeps, so
    // that appends while it is still awake cost no wake-up.
    PPipeWriteBuffer TakeFirst();
    // Resets DataEvent when the queue is empty; false (and the event stays set) when it is not.
    bool ResetDataIfEmpty();
    // Drops everything queued.
    void Clear();

    // Sum of ByteCount + 28 over the queued buffers; read without the lock.
    int64_t MemoryCost() const { return FMemoryCost.load(std::memory_order_relaxed); }
    // DataEvent is set whenever the queue holds something (and after the last take until
    // ResetDataIfEmpty); EmptyEvent is set exactly while it is empty.
    sync::Event& DataEvent() { return FDataEvent; }
    // Only on a queue made with SignalEmpty.
    sync::Event& EmptyEvent() { return *FEmptyEvent; }

    static int64_t EntryCost(const TPipeWriteBuffer& Buffer) { return Buffer.ByteCount + 28; }

    // The heap the queued buffers really take (blocks as the allocator gives them, their headers
    // and the list's slots); read without the lock.
    int64_t RealMemory() const { return FRealMemory.load(std::memory_order_relaxed); }
    // Adds this queue's real memory to Total as well from now on (a server's sum over clients), in
    // steps of 16 KiB, so the total may differ from the sum by that much per queue.
    void ShareTotal(std::shared_ptr<std::atomic<int64_t>> Total);
    // That total (this queue's real memory when there is none).
    int64_t SharedTotal() const { return FTotal ? FTotal->load() : RealMemory(); }

    // The writer's account of its peer: blocked while a buffer waits for room on a full socket.
    void MarkBlocked();
    void MarkFlowing();
    // How long the peer has left the socket full; zero while it takes what is written.
    std::chrono::steady_clock::duration BlockedFor() const;

  private:
    void MakeEntry(PPipeWriteBuffer Buffer);
    void SignalState();
    void SetEmpty();
    void AppendMarker(uint32_t Kind);
    void AppendChunked(const char* Data, int64_t Size);
    struct SignalOnExit;

    std::recursive_mutex FMutex;
    sync::Event FDataEvent;
    std::unique_ptr<sync::Event> FEmptyEvent;
    void CountReal(const TPipeWriteBuffer& Buffer, int Sign);

    std::atomic<int64_t> FMemoryCost{0};
    std::atomic<int64_t> FRealMemory{0};
    std::shared_ptr<std::atomic<int64_t>> FTotal;
    static constexpr int64_t kTotalStep = 16 * 1024;
    int64_t FToldTotal = 0;                 // this queue's part of *FTotal; under FMutex
    std::atomic<int64_t> FBlockedSince{0};  // steady_clock ticks; 0 while flowing
    std::deque<PPipeWriteBuffer> FList;
};

}  // namespace zub
