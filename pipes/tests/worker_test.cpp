#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pipes/PipeThread.h"
#include "pipes/tests/PipeTesting.h"
#include "platform/pipe/Socket.h"
#include "testsupport/TempDir.h"

namespace zub {
namespace {

using test::ControlPacket;
using test::Payload;
using test::PumpUntil;

// A server-side worker on one end of a real socket pair, reporting to a notify window of the test
// thread; the test plays the peer on the other end by hand.
class Worker : public ::testing::Test {
  protected:
    test::TempDir dir_;
    pipe::Listener listener_;
    pipe::UniqueFd peer_;
    int serverFd_ = -1;
    std::shared_ptr<TWriteQueue> queue_ = std::make_shared<TWriteQueue>();
    std::shared_ptr<sync::Event> kill_ = std::make_shared<sync::Event>();
    TThreadCounter counter_;
    TNotifyWindow window_;
    std::vector<std::string> events_;
    std::vector<uint32_t> sent_;
    bool ended_ = false;
    sync::ThreadHandle handle_;

    void SetUp() override {
        std::string path = dir_.File("pipes/W");
        ASSERT_EQ(listener_.Open(path), 0);
        ASSERT_EQ(pipe::Connect(path, 1000, peer_), 0);
        pipe::UniqueFd server;
        pollfd p{listener_.Fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        ASSERT_EQ(listener_.Accept(server), 0);
        serverFd_ = server.Release();
        window_ = CreateNotifyWindow([this](TMessage& m) { Record(m); });
    }

    void TearDown() override {
        kill_->Set();
        if (handle_) {
            EXPECT_TRUE(PumpUntil([&] { return !handle_->running.load(); }));
        }
        if (serverFd_ >= 0)
            ::close(serverFd_);
        DestroyNotifyWindow(window_);
    }

    void Record(TMessage& m) {
        switch (m.Msg) {
            case WM_PIPE_CONNECTED:
                events_.push_back("connected");
                break;
            case WM_PIPE_MESSAGE:
                events_.push_back("message:" + reinterpret_cast<TStream*>(m.LParam)->ReadString());
                break;
            case WM_PIPE_SENT:
                sent_.push_back(static_cast<uint32_t>(m.LParam));
                break;
            case WM_PIPE_WORKER_ERROR:
                events_.push_back("error:" + std::to_string(m.LParam));
                break;
            case WM_PIPE_WRONG_THREAD:
                events_.push_back("wrong thread");
                break;
        }
    }

    std::unique_ptr<TPipeThread> Make(int64_t maxMessage = 0) {
        auto worker = std::make_unique<TPipeThread>(true, window_, GetCurrentThreadId(), queue_,
                                                    &counter_, serverFd_, 7, kill_);
        serverFd_ = -1;
        worker->MaxMessageSize = maxMessage;
        worker->OnTerminate = [this](TThreadEx*) {
            events_.push_back("terminate");
            ended_ = true;
        };
        return worker;
    }

    void Start(int64_t maxMessage = 0) { handle_ = sync::Thread::StartOwned(Make(maxMessage)); }

    bool WaitEnded() {
        return PumpUntil([&] { return ended_ && !handle_->running.load(); });
    }
};

TEST_F(Worker, DeliversRecordsWholeAndEndsQuietlyWhenThePeerCloses) {
    Start();
    EXPECT_EQ(counter_.Count(), 1);
    std::string big = Payload(100000);
    ASSERT_TRUE(test::SendRaw(peer_.Get(), "abc"));
    ASSERT_TRUE(test::SendRaw(peer_.Get(), ""));
    ASSERT_TRUE(test::SendRaw(peer_.Get(), big));
    ASSERT_TRUE(PumpUntil([&] { return events_.size() == 4; }));
    peer_.Reset();
    ASSERT_TRUE(WaitEnded());
    std::vector<std::string> expected = {"connected", "message:abc", "message:", "message:" + big,
                                         "terminate"};
    EXPECT_EQ(events_, expected);
    EXPECT_EQ(counter_.Count(), 0);
}

TEST_F(Worker, JoinsFramedRunsAndDropsBrokenOnes) {
    const std::string start = ControlPacket(MultiMsgStart), end = ControlPacket(MultiMsgEnd);
    const std::string other = ControlPacket(0x12345678);
    const std::vector<std::string> records = {
        start,  Payload(65534),
        "tail", end,  // joined
        end,          // an end without a start: nothing
        start,  "lost",
        start,  "kept",
        end,  // a second start drops the first run
        start,  "dropped",
        other,  "plain",  // another control kind drops the run
        start,  "",
        end,                   // a run of one empty chunk
        start,  "never ends",  // the peer vanishes mid-join
    };
    Start();
    for (const std::string& r : records)
        ASSERT_TRUE(test::SendRaw(peer_.Get(), r));
    peer_.Reset();
    ASSERT_TRUE(WaitEnded());
    std::vector<std::string> expected = {"connected",    "message:" + Payload(65534) + "tail",
                                         "message:kept", "message:plain",
                                         "message:",     "terminate"};
    EXPECT_EQ(events_, expected);
}

TEST_F(Worker, WritesEachQueuedBufferAsOneRecordAndReportsIt) {
    std::string big = Payload(65535);
    queue_->Append(CopyToBuffer(big.data(), 65535));
    queue_->Append(CopyToBuffer("hi", 2));
    queue_->Append(CopyToBuffer(nullptr, 0));
    Start();
    // The worker waits for the test thread to take each notice, so the peer reads in a thread.
    std::vector<std::string> got(6);
    std::thread reader([&] {
        for (std::string& r : got)
            test::ReceiveRaw(peer_.Get(), r);
    });
    ASSERT_TRUE(PumpUntil([&] { return sent_.size() == 6; }));
    reader.join();
    std::vector<std::string> expected = {ControlPacket(MultiMsgStart),
                                         big.substr(0, 65534),
                                         big.substr(65534),
                                         ControlPacket(MultiMsgEnd),
                                         "hi",
                                         ""};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(sent_, (std::vector<uint32_t>{16, 65534, 1, 16, 2, 0}));
}

// Each buffer is written without waiting for the next append, whatever the worker is doing when
// it comes (writing, still watching the socket alone, resetting the queue's event, asleep).
TEST_F(Worker, EveryAppendIsWrittenWithoutTheNextOne) {
    constexpr int kRecords = 2000;
    Start();
    std::atomic<int> received{0};
    std::atomic<bool> readerDone{false}, writerDone{false}, stalled{false}, misordered{false};
    std::thread reader([&] {
        std::string r;
        const int limit = static_cast<int>(test::kWaitDeadline.count());
        for (int i = 0; i < kRecords && test::ReceiveRaw(peer_.Get(), r, limit); ++i) {
            misordered = misordered || r != std::to_string(i);
            received = i + 1;
        }
        readerDone = true;
    });
    std::thread writer([&] {
        unsigned seed = 12345;
        for (int i = 0; i < kRecords && !stalled; ++i) {
            const std::string text = std::to_string(i);
            queue_->AppendCopy(text.data(), static_cast<int64_t>(text.size()));
            // A buffer left waiting for the next append is never received; only that ends here.
            auto deadline = std::chrono::steady_clock::now() + test::kWaitDeadline;
            while (received.load() <= i && !(stalled = std::chrono::steady_clock::now() > deadline))
                usleep(20);
            // Pauses from none to past the worker's linger, so appends meet each of its states.
            seed = seed * 1103515245 + 12345;
            usleep(static_cast<useconds_t>((seed >> 16) % 400));
        }
        writerDone = true;
    });
    // The test thread takes the worker's notices of what it wrote meanwhile, for as long as
    // records keep arriving: a loaded machine makes the whole run slow, a lost wake-up stalls it.
    bool ended = false;
    for (int seen = -1; !ended && received.load() != seen;) {
        seen = received.load();
        ended = PumpUntil([&] { return writerDone.load() && readerDone.load(); });
    }
    writer.join();
    reader.join();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(stalled) << "a buffer waited for the next append";
    EXPECT_EQ(received.load(), kRecords);
    EXPECT_FALSE(misordered);
}

// An append that lands after the worker found its queue empty and before it resets the queue's
// data event to sleep is written at once, not left for the next append.
TEST_F(Worker, AnAppendJustBeforeTheDataEventIsResetIsWrittenAtOnce) {
    queue_->Append(CopyToBuffer("first", 5));
    std::unique_ptr<TPipeThread> worker = Make();
    // Shared with the worker, which may call it again until the fixture's kill ends it.
    auto resets = std::make_shared<std::atomic<int>>(0);
    worker->BeforeDataReset = [queue = queue_, resets] {
        if (resets->fetch_add(1) == 0)
            queue->Append(CopyToBuffer("second", 6));
    };
    handle_ = sync::Thread::StartOwned(std::move(worker));
    ASSERT_TRUE(PumpUntil([&] { return sent_.size() == 2; })) << "the second buffer waits";
    EXPECT_GE(resets->load(), 1);
    std::string first, second;
    ASSERT_TRUE(test::ReceiveRaw(peer_.Get(), first));
    ASSERT_TRUE(test::ReceiveRaw(peer_.Get(), second));
    EXPECT_EQ(first, "first");
    EXPECT_EQ(second, "second");
}

TEST_F(Worker, MessageOverTheBoundEndsTheWorkerAndIsNeverDelivered) {
    const std::string start = ControlPacket(MultiMsgStart), end = ControlPacket(MultiMsgEnd);
    Start(1000);
    ASSERT_TRUE(test::SendRaw(peer_.Get(), Payload(1000)));
    ASSERT_TRUE(test::SendRaw(peer_.Get(), start));
    ASSERT_TRUE(test::SendRaw(peer_.Get(), Payload(600)));
    ASSERT_TRUE(test::SendRaw(peer_.Get(), Payload(600)));
    ASSERT_TRUE(test::SendRaw(peer_.Get(), end));
    ASSERT_TRUE(WaitEnded());
    std::vector<std::string> expected = {"connected", "message:" + Payload(1000),
                                         "error:" + std::to_string(EMSGSIZE), "terminate"};
    EXPECT_EQ(events_, expected);
}

TEST_F(Worker, SingleRecordOverTheBoundIsRefusedToo) {
    Start(1000);
    ASSERT_TRUE(test::SendRaw(peer_.Get(), Payload(1001)));
    ASSERT_TRUE(WaitEnded());
    std::vector<std::string> expected = {"connected", "error:" + std::to_string(EMSGSIZE),
                                         "terminate"};
    EXPECT_EQ(events_, expected);
}

TEST_F(Worker, KillEndsTheWorkerAtOnceWhileThePeerNeverReads) {
    std::string big = Payload(10 * 1000 * 1000);
    queue_->Append(CopyToBuffer(big.data(), static_cast<int64_t>(big.size())));
    Start();
    ASSERT_TRUE(PumpUntil([&] { return !sent_.empty(); }));
    auto t0 = std::chrono::steady_clock::now();
    kill_->Set();
    ASSERT_TRUE(WaitEnded());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(events_.back(), "terminate");
    EXPECT_EQ(events_.size(), 2u) << "no error for a stop";
}

TEST_F(Worker, WorkerMadeInAnotherThreadReportsTheWrongThreadAndDoesNoIo) {
    uint32_t owner = GetCurrentThreadId();
    int fd = serverFd_;
    serverFd_ = -1;
    sync::ThreadHandle handle;
    std::thread([&] {
        handle = sync::Thread::StartOwned(
            std::make_unique<TPipeThread>(true, window_, owner, queue_, nullptr, fd, 7, kill_));
    }).join();
    ASSERT_TRUE(PumpUntil([&] { return !events_.empty() && !handle->running.load(); }));
    EXPECT_EQ(events_, std::vector<std::string>{"wrong thread"});
    std::string record;
    EXPECT_FALSE(test::ReceiveRaw(peer_.Get(), record)) << "the peer only sees the end";
}

}  // namespace
}  // namespace zub
