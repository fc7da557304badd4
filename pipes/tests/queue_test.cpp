/*
 * Tests the pipe write queue, control-packet classification, the growable memory stream and the
 * temporary store that joins framed messages. Payloads over 65534 bytes are queued as a start
 * packet, 65534-byte chunks and an end packet. The queue keeps a memory cost and two events that
 * track whether it holds anything. A replaced global operator new[] lets one test make allocation
 * fail partway through framing.
 */
#include <dirent.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pipes/PipeStreams.h"
#include "pipes/WriteQueue.h"
#include "testsupport/TempDir.h"

// Array allocations (the payload copies) fail once armed, to show what running out of memory
// in the middle of a framed sequence leaves.
std::atomic<int> gArrayAllocsLeft{-1};

// Counter -1 leaves allocation unarmed; a positive value counts down once per allocation, and at 0
// every array allocation throws. Because it replaces the global operator, it covers every new[] in
// the test binary.
void* operator new[](size_t size) {
    if (gArrayAllocsLeft.load() == 0)
        throw std::bad_alloc();
    if (gArrayAllocsLeft.load() > 0)
        --gArrayAllocsLeft;
    // A zero-size request still gets a distinct non-null block, as operator new[] must return one.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace zub {
namespace {

// The 16-byte control packets that ClassifyMessage reports as Start and End (see the Framing
// test).
const std::string kStart("\x10\0\0\0MAGCSTMBMAGC", 16);
const std::string kEnd("\x10\0\0\0MAGCETMBMAGC", 16);

// more is false only when no buffer is left, so an empty record still counts as taken. A zero
// count must pair with null Bytes.
std::string Take(TWriteQueue& q, bool& more) {
    PPipeWriteBuffer b = q.TakeFirst();
    more = b != nullptr;
    if (!b)
        return {};
    EXPECT_EQ(b->Bytes == nullptr, b->ByteCount == 0);
    return std::string(b->Bytes.get(), static_cast<size_t>(b->ByteCount));
}

std::vector<std::string> Drain(TWriteQueue& q) {
    std::vector<std::string> out;
    for (bool more = true;;) {
        std::string s = Take(q, more);
        if (!more)
            return out;
        out.push_back(std::move(s));
    }
}

// A period of 23 does not divide 65534 (remainder 7), so consecutive chunks start on different
// letters. A chunk that is swapped or repeated would then change the joined text.
std::string Payload(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 23);
    return s;
}

// 65534 bytes still fit one record, and 65535 is the first size that is framed: start, 65534, 1,
// end. An empty payload is one empty record, not a framed sequence.
TEST(WriteQueue, FramesPayloadsAtTheBoundariesWithTheExactControlBytes) {
    struct Case {
        size_t size;
        std::vector<size_t> records;  // 0 for a control packet
    };
    const Case cases[] = {
        {0, {0}},
        {16, {16}},
        {65534, {65534}},
        {65535, {0, 65534, 1, 0}},
        {2 * 65534, {0, 65534, 65534, 0}},
        {2 * 65534 + 5, {0, 65534, 65534, 5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        TWriteQueue q;
        std::string payload = Payload(c.size);
        q.Append(CopyToBuffer(payload.data(), static_cast<int64_t>(payload.size())));
        std::vector<std::string> records = Drain(q);
        q.AppendCopy(payload.data(), static_cast<int64_t>(payload.size()));
        EXPECT_EQ(Drain(q), records) << "a copy of the caller's data is framed the same way";
        ASSERT_EQ(records.size(), c.records.size());
        bool framed = c.records.size() > 1;
        std::string joined;
        for (size_t i = 0; i < records.size(); ++i) {
            if (framed && i == 0) {
                EXPECT_EQ(records[i], kStart);
            } else if (framed && i + 1 == records.size()) {
                EXPECT_EQ(records[i], kEnd);
            } else {
                EXPECT_EQ(records[i].size(), c.records[i]);
                joined += records[i];
            }
        }
        EXPECT_EQ(joined, payload);
        // After a drain the cost is back to 0, so each taken buffer's cost was subtracted.
        EXPECT_EQ(q.MemoryCost(), 0);
    }
}

TEST(WriteQueue, CostAndEventsFollowTheList) {
    TWriteQueue q;
    EXPECT_TRUE(q.EmptyEvent().IsSet());
    EXPECT_FALSE(q.DataEvent().IsSet());
    q.Append(nullptr);
    EXPECT_TRUE(q.EmptyEvent().IsSet());
    q.Append(CopyToBuffer("abc", 3));
    q.Append(CopyToBuffer(nullptr, 0));
    // Each buffer costs its bytes plus 28, an empty one included (3+28 and 0+28). The null Append
    // added nothing.
    EXPECT_EQ(q.MemoryCost(), 3 + 28 + 28);
    EXPECT_TRUE(q.DataEvent().IsSet());
    EXPECT_FALSE(q.EmptyEvent().IsSet());
    std::string big = Payload(65535);
    q.Append(CopyToBuffer(big.data(), 65535));
    // Framing 65535 bytes adds two 16-byte control packets at 44 each, plus 65534+28 and 1+28: 59
    // + 88 + 65562 + 29.
    EXPECT_EQ(q.MemoryCost(), 59 + (16 + 28) * 2 + 65534 + 28 + 1 + 28);

    bool more;
    EXPECT_EQ(Take(q, more), "abc");
    // Taking "abc" removes 3+28, leaving the empty buffer (28), both packets (88) and the chunks
    // (65562 and 29).
    EXPECT_EQ(q.MemoryCost(), 28 + 88 + 65534 + 28 + 29);
    q.Clear();
    EXPECT_EQ(q.MemoryCost(), 0);
    EXPECT_TRUE(q.EmptyEvent().IsSet());
    EXPECT_FALSE(q.DataEvent().IsSet());
    EXPECT_EQ(q.TakeFirst(), nullptr);

    q.Append(CopyToBuffer("x", 1));
    PPipeWriteBuffer last = q.TakeFirst();
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(q.EmptyEvent().IsSet()) << "empty as soon as the last buffer is taken";
    // Taking the last buffer sets EmptyEvent but leaves DataEvent. ResetDataIfEmpty clears it only
    // when nothing is queued, so a buffer appended in between is not missed.
    EXPECT_TRUE(q.DataEvent().IsSet()) << "left for the worker to reset before it sleeps";
    FreeBuffer(last);
    EXPECT_EQ(last, nullptr);
    q.Append(CopyToBuffer("y", 1));
    EXPECT_FALSE(q.ResetDataIfEmpty()) << "never while something is queued";
    EXPECT_TRUE(q.DataEvent().IsSet());
    EXPECT_FALSE(q.EmptyEvent().IsSet());
    EXPECT_EQ(Drain(q), std::vector<std::string>{"y"});
    EXPECT_TRUE(q.ResetDataIfEmpty());
    EXPECT_FALSE(q.DataEvent().IsSet());
    EXPECT_TRUE(q.EmptyEvent().IsSet());
}

TEST(WriteQueue, BuffersAreCopiesAndNegativeSizesAreRefused) {
    EXPECT_EQ(CopyToBuffer("abc", -1), nullptr);
    char data[] = "abc";
    PPipeWriteBuffer b = CopyToBuffer(data, 3);
    data[0] = 'z';
    EXPECT_EQ(std::string(b->Bytes.get(), 3), "abc");
    // A zero-length copy allocates nothing: Bytes stays null with ByteCount 0.
    EXPECT_EQ(CopyToBuffer(data, 0)->Bytes, nullptr);
    TWriteQueue q;
    q.AppendCopy(data, -1);
    EXPECT_EQ(q.TakeFirst(), nullptr);
}

// Out of memory in the middle: nothing of that payload is queued (a closed, cut sequence would
// arrive as a whole, truncated message), and the queue goes on as before.
TEST(WriteQueue, PayloadThatRunsOutOfMemoryMidwayLeavesNoneOfItQueued) {
    TWriteQueue q;
    q.AppendCopy("before", 6);
    const int64_t cost = q.MemoryCost();
    const std::string payload = Payload(3 * 65534);
    // The fourth counted new[] throws, after the start packet and two chunks are copied. The cost
    // check below then shows the partial sequence was released and not left in the queue.
    gArrayAllocsLeft = 3;  // the start packet and two chunks, then the third chunk fails
    EXPECT_THROW(q.AppendCopy(payload.data(), static_cast<int64_t>(payload.size())),
                 std::bad_alloc);
    gArrayAllocsLeft = -1;
    EXPECT_EQ(q.MemoryCost(), cost);
    q.AppendCopy("after", 5);
    std::vector<std::string> left = Drain(q);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0], "before");
    EXPECT_EQ(left[1], "after");
    EXPECT_TRUE(q.EmptyEvent().IsSet());
}

// Four writers each append five framed payloads (start, three 65534-byte chunks, 10 bytes, end)
// and a short record. The reader drains concurrently, so TakeFirst races Append. Each framed
// Append must land as one unbroken run, 20 sequences and 20 shorts in all.
TEST(WriteQueue, FramedSequencesFromManyThreadsNeverInterleave) {
    TWriteQueue q;
    const std::string payload = Payload(3 * 65534 + 10);
    std::atomic<int> finished{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                q.Append(CopyToBuffer(payload.data(), static_cast<int64_t>(payload.size())));
                q.Append(CopyToBuffer("short", 5));
            }
            ++finished;
        });
    }
    std::vector<std::string> records;
    auto drain = [&] {
        for (PPipeWriteBuffer b = q.TakeFirst(); b; b = q.TakeFirst())
            records.emplace_back(b->Bytes.get(), static_cast<size_t>(b->ByteCount));
    };
    while (finished < 4)
        drain();
    for (auto& w : writers)
        w.join();
    drain();
    size_t joined = 0, shorts = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i] == "short") {
            ++shorts;
            continue;
        }
        // Any record that is not "short" must open a sequence. A chunk from another writer between
        // start and end would break the join below.
        ASSERT_EQ(records[i], kStart);
        std::string all;
        for (++i; i < records.size() && records[i] != kEnd; ++i)
            all += records[i];
        ASSERT_EQ(all, payload);
        ++joined;
    }
    EXPECT_EQ(joined, 20u);
    EXPECT_EQ(shorts, 20u);
}

// The four words are copied in host byte order: size, magic, kind, trailer. Only exactly 16 bytes
// with size 16 and magic in both the second and fourth words count as control. Kind then picks
// Start, End or OtherControl, and any deviation is Data.
TEST(Framing, ReaderClassifiesOnlyExactControlPackets) {
    auto packet = [](uint32_t size, uint32_t magic, uint32_t kind, uint32_t trailer) {
        std::string s(16, '\0');
        uint32_t words[4] = {size, magic, kind, trailer};
        std::memcpy(s.data(), words, 16);
        return s;
    };
    struct Case {
        std::string message;
        TFrameKind kind;
    };
    const Case cases[] = {
        {kStart, TFrameKind::Start},
        {kEnd, TFrameKind::End},
        {packet(16, MultiMsgMagic, 7, MultiMsgMagic), TFrameKind::OtherControl},
        {packet(17, MultiMsgMagic, MultiMsgStart, MultiMsgMagic), TFrameKind::Data},
        {packet(16, MultiMsgMagic, MultiMsgStart, 0), TFrameKind::Data},
        {packet(16, 0, MultiMsgEnd, MultiMsgMagic), TFrameKind::Data},
        {kStart.substr(0, 15), TFrameKind::Data},
        {kStart + "x", TFrameKind::Data},
        {"", TFrameKind::Data},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyMessage(c.message.data(), static_cast<int64_t>(c.message.size())),
                  c.kind);
}

// Per these values, capacities up to 65535 grow by 65535, from 65536 on they grow by a quarter,
// and 0 stays 0. The 3<<31 case checks the quarter is computed in 64 bits.
TEST(FastMemStream, GrowthRuleLeavesRoomAndClearFreesTheBlock) {
    EXPECT_EQ(TFastMemStream::GrownCapacity(10), 65545);
    EXPECT_EQ(TFastMemStream::GrownCapacity(65535), 131070);
    EXPECT_EQ(TFastMemStream::GrownCapacity(65536), 81920);
    EXPECT_EQ(TFastMemStream::GrownCapacity(0), 0);
    EXPECT_EQ(TFastMemStream::GrownCapacity(int64_t{3} << 31), (int64_t{3} << 31) * 5 / 4)
        << "no 32-bit overflow near 2 GiB";

    TFastMemStream s;
    s.Write("0123456789", 10);
    EXPECT_EQ(s.Capacity(), 65545);
    s.SetPosition(2);
    EXPECT_EQ(s.ReadString(), "23456789");
    s.Clear();
    EXPECT_EQ(s.Capacity(), 0);
    EXPECT_EQ(s.Memory(), nullptr);
    EXPECT_EQ(s.Size(), 0);
}

// Counts entries not starting with '.', and returns -1 when the folder cannot be opened.
int FilesIn(const std::string& dir) {
    int n = 0;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return -1;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n;
}

// With TMPDIR pointing at an existing folder, the message joins in a file that leaves no entry
// behind. Pointing at a missing folder makes it fall back to memory, and the stream works the same
// either way.
TEST(PipeMultiMsg, JoinsInAnUnlinkedTempFileElseInMemory) {
    test::TempDir tmp;
    {
        test::ScopedEnv env("TMPDIR", tmp.Path());
        TPipeMultiMsg msg;
        EXPECT_TRUE(msg.InFile());
        EXPECT_EQ(FilesIn(tmp.Path()), 0) << "the temporary file is unlinked at once";
        std::string chunk = Payload(70000);
        msg.Stream().Write(chunk.data(), 70000);
        msg.Stream().Write("end", 3);
        msg.Stream().SetPosition(0);
        EXPECT_EQ(msg.Stream().ReadString(), chunk + "end");
    }
    test::ScopedEnv env("TMPDIR", tmp.File("missing"));
    TPipeMultiMsg msg;
    EXPECT_FALSE(msg.InFile());
    msg.Stream().Write("abc", 3);
    msg.Stream().SetPosition(0);
    EXPECT_EQ(msg.Stream().ReadString(), "abc");
}

}  // namespace
}  // namespace zub
