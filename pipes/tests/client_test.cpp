/*
 * Drives TPipeClient against a RecordingServer in the same process, with the test thread as the
 * owner that pumps. The tests check messages both ways, sent-size reports, reconnects, property
 * rules, disconnects and destruction from inside handlers. A second fixture, Throttle, puts a bare
 * listener socket at the server end that reads only when the test says so, to show how
 * MemoryThrottle makes Write wait. One test forks a server running as another user and expects the
 * client to refuse it. Events come only while PumpUntil or PumpFor pumps, so expectations on
 * events_ and the recorder wait on a pump first.
 */
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "pipes/PipeClient.h"
#include "pipes/tests/ServerTesting.h"
#include "platform/core/Environment.h"

namespace zub {
namespace {

using test::PumpUntil;

// Members are built in declaration order: the temp dir and stores first, then the recorder whose
// server server_ refers to, then the client. Teardown runs backwards, so the client closes before
// the server stops.
class Client : public ::testing::Test {
  protected:
    test::TempDir dir_;
    test::ScopedStores stores_{dir_};
    test::RecordingServer rec_;
    TPipeServer& server_ = rec_.server;
    TPipeClient client_;
    std::vector<std::string> events_;

    void SetUp() override {
        client_.SetPipeName("TestPipe");
        // Handlers record into events_ as strings, so tests can compare whole sequences, such as a
        // disconnect together with its pipe number.
        client_.OnPipeMessage = [this](TObject*, uint32_t, TStream& s) {
            events_.push_back("message:" + s.ReadString());
        };
        client_.OnPipeDisconnect = [this](TObject*, uint32_t pipe) {
            events_.push_back("disconnect:" + std::to_string(pipe));
        };
        client_.OnPipeError = [this](TObject*, uint32_t, TPipeContext, int32_t code) {
            events_.push_back("error:" + std::to_string(code));
        };
        // The server listens before each test body, while the client is set up but not connected.
        server_.SetActive(true);
    }

    // The && short-circuits, so a failed Connect returns false at once without pumping. True means
    // the server has also recorded one more connect.
    bool ConnectAndWait() {
        size_t before = rec_.connects();
        return client_.Connect(0, true) && PumpUntil([&] { return rec_.connects() > before; });
    }
};

TEST_F(Client, ExchangesShortAndJoinedMessagesBothWays) {
    ASSERT_TRUE(ConnectAndWait());
    EXPECT_TRUE(client_.IsConnected());
    // 10,000,001 bytes. It is compared with EXPECT_TRUE and == so that a failure does not print
    // both strings.
    std::string big = test::Payload(10 * 1000 * 1000 + 1);
    EXPECT_TRUE(client_.Write("hello", 5));
    EXPECT_TRUE(client_.Write(big.data(), static_cast<int64_t>(big.size())));
    // A zero-length write still makes a message, which arrives as the empty string.
    EXPECT_TRUE(client_.Write("", 0));
    ASSERT_TRUE(PumpUntil([&] { return rec_.messages.size() == 3; }));
    EXPECT_EQ(rec_.messages[0], "hello");
    EXPECT_TRUE(rec_.messages[1] == big);
    EXPECT_EQ(rec_.messages[2], "");

    // ClientAt(0) is the only connection, the one just made.
    uint32_t pipe = server_.ClientAt(0);
    EXPECT_TRUE(server_.Write(pipe, "42, user, 75", 12));
    EXPECT_TRUE(server_.Write(pipe, big.data(), static_cast<int64_t>(big.size())));
    ASSERT_TRUE(PumpUntil([&] { return events_.size() == 2; }));
    EXPECT_EQ(events_[0], "message:42, user, 75");
    EXPECT_TRUE(events_[1] == "message:" + big);
}

// Every record written is reported, a joined message as its start packet, chunks and end packet,
// also to a handler assigned after the worker has started.
TEST_F(Client, ReportsEachWrittenRecordToOnPipeSent) {
    ASSERT_TRUE(ConnectAndWait());
    // Assigned after ConnectAndWait, so the worker is already running when the handler is set.
    client_.OnPipeSent = [this](TObject*, uint32_t, uint32_t size) {
        events_.push_back("sent:" + std::to_string(size));
    };
    std::string joined = test::Payload(PipeBufferSize + 1);
    EXPECT_TRUE(client_.Write("hello", 5));
    EXPECT_TRUE(client_.Write(joined.data(), static_cast<int64_t>(joined.size())));
    // Five records. Hello reports 5, and the joined write reports its start packet of size 16,
    // chunks of 65534 and 1, and an end packet of size 16.
    ASSERT_TRUE(PumpUntil([&] { return events_.size() == 5; }));
    EXPECT_EQ(events_,
              (std::vector<std::string>{"sent:5", "sent:16", "sent:65534", "sent:1", "sent:16"}));
    // The sent reports come from the client's own writes, and the server may still be assembling
    // the joined message, hence the second wait.
    ASSERT_TRUE(PumpUntil([&] { return rec_.messages.size() == 2; }));
    EXPECT_TRUE(rec_.messages[1] == joined);
}

// The kill event of the last connection is reset: a client that connects again after Disconnect
// reads and writes as before.
TEST_F(Client, ConnectsAgainAfterDisconnectAndStillReadsAndWrites) {
    // Two rounds: the second shows that the first Disconnect left the client able to connect, read
    // and write again.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(ConnectAndWait()) << round;
        size_t before = rec_.messages.size();
        ASSERT_TRUE(client_.Write("again", 5));
        ASSERT_TRUE(PumpUntil([&] { return rec_.messages.size() == before + 1; })) << round;
        uint32_t pipe = server_.ClientPipes().back();
        // Cleared first, so the wait below sees only this round's reply.
        events_.clear();
        ASSERT_TRUE(server_.Write(pipe, "back", 4));
        ASSERT_TRUE(PumpUntil([&] { return !events_.empty(); })) << round;
        EXPECT_EQ(events_[0], "message:back");
        client_.Disconnect();
        EXPECT_FALSE(client_.IsConnected());
    }
}

TEST_F(Client, ConnectFailsQuietlyWithoutServerAndWriteNeedsAConnection) {
    server_.SetActive(false);
    // With the server off, Connect must fail within 500 ms instead of waiting for a listener.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(client_.Connect(0, true));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_FALSE(client_.IsConnected());
    EXPECT_FALSE(client_.Write("x", 1));
}

TEST_F(Client, OpenWithoutWorkerThenStartOnTheSameHandle) {
    // Without the worker the handle is open, but IsConnected is false and Write refuses, while
    // property setters already throw.
    EXPECT_TRUE(client_.Connect(0, false));
    EXPECT_FALSE(client_.IsConnected());
    EXPECT_FALSE(client_.Write("x", 1));
    EXPECT_THROW(client_.SetServerName("x"), EPipeException) << "open counts as well";
    EXPECT_TRUE(client_.Connect(0, true));
    EXPECT_TRUE(client_.IsConnected());
    // A second Connect on a running connection returns true and makes no new connection, which
    // ClientCount of 1 after an extra 50 ms pump confirms.
    EXPECT_TRUE(client_.Connect(0, true)) << "connected already: nothing happens";
    ASSERT_TRUE(PumpUntil([&] { return rec_.connects() == 1; }));
    test::PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(server_.ClientCount(), 1);
}

TEST_F(Client, PropertiesChangeOnlyWhileClosed) {
    ASSERT_TRUE(ConnectAndWait());
    // The unary plus turns each captureless lambda into a function pointer, so both fit one
    // initializer list of a single type.
    for (auto set : {+[](TPipeClient& c) { c.SetPipeName("TestPipe"); },
                     +[](TPipeClient& c) { c.SetServerName(""); }}) {
        try {
            set(client_);
            // Reached only if the setter did not throw.
            ADD_FAILURE();
        } catch (const EPipeException& e) {
            EXPECT_STREQ(e.what(), "Cannot change property when client is connected!");
        }
    }
    client_.Disconnect();
    EXPECT_FALSE(client_.IsConnected());
    // A name with a backslash is refused, and the old name is kept.
    EXPECT_THROW(client_.SetPipeName("a\\b"), EPipeException);
    EXPECT_EQ(client_.PipeName(), "TestPipe");

    std::string host = GetMachineName();
    // Swaps the letter case of each character of the host name, so the path and connect below show
    // that the local name is matched regardless of case.
    for (char& c : host)
        c = static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c)
                                                                          : std::tolower(c));
    client_.SetServerName(host);
    EXPECT_EQ(client_.PipePath(), "\\\\.\\pipe\\TestPipe");
    EXPECT_TRUE(client_.Connect(0, true)) << "this computer in other letter case";
    client_.Disconnect();
    client_.SetServerName("OTHERPC");
    EXPECT_EQ(client_.PipePath(), "\\\\OTHERPC\\pipe\\TestPipe");
    // With another server name the path names that machine, and Connect fails.
    EXPECT_FALSE(client_.Connect(0, true));
}

TEST_F(Client, ServerThatClosesGivesOneDisconnectAndAnEmptyQueue) {
    ASSERT_TRUE(ConnectAndWait());
    // Read before the disconnect, since the event must report this same pipe number.
    uint32_t pipe = client_.Pipe();
    server_.Disconnect(0);
    ASSERT_TRUE(PumpUntil([&] { return !client_.IsConnected() && !events_.empty(); }));
    EXPECT_EQ(events_, std::vector<std::string>{"disconnect:" + std::to_string(pipe)});
    EXPECT_FALSE(client_.Write("x", 1));
    // The extra 50 ms pump shows that no second disconnect and no reconnect follow.
    test::PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(events_.size(), 1u) << "nothing reconnects";
}

// Also when the handler then opens a modal dialog, whose loop pumps.
TEST_F(Client, DisconnectInsideAHandlerIsDeferredUntilTheHandlerReturns) {
    // With modal set, the handler pumps for 100 ms after Disconnect, as a dialog's loop would, and
    // the disconnect must still wait.
    for (bool modal : {false, true}) {
        bool connectedAtHandlerEnd = false;
        client_.OnPipeMessage = [&](TObject*, uint32_t, TStream&) {
            client_.Disconnect();
            if (modal)
                test::PumpFor(std::chrono::milliseconds(100));
            // Recorded after the pump, so it shows whether the deferred Disconnect ran early.
            connectedAtHandlerEnd = client_.IsConnected();
        };
        int before = rec_.disconnects;
        ASSERT_TRUE(ConnectAndWait());
        server_.Write(server_.ClientAt(0), "bye", 3);
        ASSERT_TRUE(PumpUntil([&] { return !client_.IsConnected(); })) << modal;
        EXPECT_TRUE(connectedAtHandlerEnd) << modal;
        // Also waits for the server's disconnect, so that ClientAt(0) in the next round is the new
        // connection.
        ASSERT_TRUE(PumpUntil([&] { return rec_.disconnects == before + 1; }));
    }
}

TEST_F(Client, ClientDestroyedInsideItsOwnHandler) {
    // Held in a unique_ptr so the handler can destroy it with reset().
    auto client = std::make_unique<TPipeClient>();
    client->SetPipeName("TestPipe");
    int calls = 0;
    client->OnPipeMessage = [&](TObject*, uint32_t, TStream& s) {
        ++calls;
        EXPECT_EQ(s.ReadString(), "first");
        client.reset();
    };
    client->OnPipeDisconnect = [&](TObject*, uint32_t) { ADD_FAILURE() << "not while destroyed"; };
    ASSERT_TRUE(client->Connect(0, true));
    ASSERT_TRUE(PumpUntil([&] { return server_.ClientCount() == 1; }));
    uint32_t pipe = server_.ClientAt(0);
    server_.Write(pipe, "first", 5);
    // This second message must not reach the handler once the client has been reset inside the
    // first.
    server_.Write(pipe, "second", 6);
    // The server sees the socket close, which shows that the destroyed client ended its
    // connection.
    ASSERT_TRUE(PumpUntil([&] { return rec_.disconnects == 1; }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(client, nullptr);
}

// Messages that pile up while the owner thread is busy come out one by one, in order and with
// their boundaries, empty ones and a joined one among them; a handler that destroys the client
// hears none of the rest.
TEST_F(Client, MessagesThatPiledUpWhileTheOwnerWasBusyArriveInOrder) {
    const std::string joined = test::Payload(PipeBufferSize + 1);
    std::vector<std::string> sent;
    // 300 messages. Each index with remainder 3 modulo 7, such as 3, 10 and 17, is empty, and
    // index 150, otherwise empty, becomes the joined one.
    for (int i = 0; i < 300; ++i)
        sent.push_back(i % 7 == 3 ? std::string() : "n" + std::to_string(i));
    sent[150] = joined;
    for (bool destroyInside : {false, true}) {
        auto client = std::make_unique<TPipeClient>();
        client->SetPipeName("TestPipe");
        std::vector<std::string> got;
        client->OnPipeMessage = [&](TObject*, uint32_t, TStream& s) {
            got.push_back(s.ReadString());
            // Resetting at the 20th message stops delivery, so got must then hold exactly 20.
            if (destroyInside && got.size() == 20)
                client.reset();
        };
        size_t before = rec_.connects();
        ASSERT_TRUE(client->Connect(0, true));
        ASSERT_TRUE(PumpUntil([&] { return rec_.connects() > before; }));
        uint32_t pipe = server_.ClientAt(server_.ClientCount() - 1);
        for (const std::string& m : sent)
            server_.Write(pipe, m.data(), static_cast<int64_t>(m.size()));
        // Not pumping meanwhile: the client's worker waits on its first message, the rest pile
        // up in the socket.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (destroyInside) {
            ASSERT_TRUE(PumpUntil([&] { return client == nullptr; }));
            test::PumpFor(std::chrono::milliseconds(50));
            ASSERT_EQ(got.size(), 20u);
        } else {
            ASSERT_TRUE(PumpUntil([&] { return got.size() >= sent.size(); }));
            ASSERT_EQ(got.size(), sent.size());
            client.reset();
        }
        // Compares each received message with the one sent at the same index, so both order and
        // boundaries count.
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_TRUE(got[i] == sent[i]) << i;
    }
}

// The disconnect event of an explicit Disconnect runs while Disconnect still waits for the worker;
// a handler that destroys the client there must not leave Disconnect touching a freed client.
TEST_F(Client, ClientDestroyedInTheDisconnectEventOfItsOwnDisconnect) {
    auto client = std::make_unique<TPipeClient>();
    client->SetPipeName("TestPipe");
    int calls = 0;
    client->OnPipeDisconnect = [&](TObject*, uint32_t) {
        ++calls;
        client.reset();
    };
    ASSERT_TRUE(client->Connect(0, true));
    ASSERT_TRUE(PumpUntil([&] { return server_.ClientCount() == 1; }));
    // Disconnect is called through a raw pointer because client is reset inside it.
    TPipeClient* raw = client.get();
    raw->Disconnect();
    // The handler ran during Disconnect, before it returned.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(client, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return rec_.disconnects == 1; }));
}

TEST_F(Client, DestroyingAConnectedClientEndsTheWorkerWithoutDisconnectEvent) {
    {
        // Destroyed at the closing brace while still connected. The handler that fails the test
        // shows that no disconnect event is raised.
        TPipeClient c;
        c.SetPipeName("TestPipe");
        c.OnPipeDisconnect = [&](TObject*, uint32_t) { ADD_FAILURE(); };
        ASSERT_TRUE(c.Connect(0, true));
        ASSERT_TRUE(PumpUntil([&] { return server_.ClientCount() == 1; }));
    }
    // The server still sees the disconnect, so destruction closed the socket.
    ASSERT_TRUE(PumpUntil([&] { return rec_.disconnects == 1; }));
}

// A server end that never reads, so the client's queue can only drain when the test says so.
class Throttle : public ::testing::Test {
  protected:
    test::TempDir dir_;
    test::ScopedStores stores_{dir_};
    // The server end is a raw listener and the socket it accepts, which nothing reads from unless
    // a test does.
    pipe::Listener listener_;
    pipe::UniqueFd server_;
    TPipeClient client_;
    std::string chunk_ = test::Payload(60000);

    void SetUp() override {
        ASSERT_EQ(listener_.Open(pipe::PipeSocketPath("Slow")), 0);
        client_.SetPipeName("Slow");
        ASSERT_TRUE(client_.Connect(0, true));
        // Waits until the client's connect reaches the listener before accepting, so Accept does
        // not find an empty queue.
        pollfd p{listener_.Fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        ASSERT_EQ(listener_.Accept(server_), 0);
    }
    bool WriteChunk() { return client_.Write(chunk_.data(), static_cast<int64_t>(chunk_.size())); }
};

TEST_F(Throttle, OffNeverWaitsOnWaitsUntilTheQueueIsEmpty) {
    // Throttle off: 40 writes of 60,000 bytes, 2,400,000 in all, each return true although nothing
    // reads.
    client_.MemoryThrottle = 0;
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(WriteChunk());
    test::PumpFor(std::chrono::milliseconds(100));

    // With a limit of 100,000, the next write finds the queue far above it and must wait until the
    // queue empties.
    client_.MemoryThrottle = 100000;
    std::atomic<bool> reading{false};
    // The reader starts after 200 ms, so a write that returned without waiting would still see
    // reading as false.
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        reading = true;
        // Reads until the shutdown below ends the stream: the write waits for all of it, however
        // long the client's worker is kept from writing.
        std::string r;
        while (test::ReceiveRaw(server_.Get(), r, static_cast<int>(test::kWaitDeadline.count()))) {
        }
    });
    ASSERT_TRUE(WriteChunk());
    EXPECT_TRUE(reading) << "the write waited for the queue to drain";
    // The shutdown ends the reader's loop once the write has returned.
    shutdown(server_.Get(), SHUT_RDWR);
    reader.join();
}

TEST_F(Throttle, WaitEndsWhenTheConnectionEnds) {
    // Up to 20 writes, 1,200,000 bytes, far above the limit, so one of them waits when the closer
    // resets the socket after 200 ms. That write returns false, and the client is left
    // disconnected.
    client_.MemoryThrottle = 100000;
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        server_.Reset();
    });
    bool written = true;
    for (int i = 0; i < 20 && written; ++i)
        written = WriteChunk();
    closer.join();
    EXPECT_FALSE(written);
    EXPECT_FALSE(client_.IsConnected());
}

// The throttled write pumps; a disconnect handler that destroys the client there ends the write
// with False and nothing more touches the client.
TEST_F(Throttle, ClientDestroyedWhileAThrottledWriteWaits) {
    auto client = std::make_unique<TPipeClient>();
    client->SetPipeName("Slow");
    ASSERT_TRUE(client->Connect(0, true));
    pollfd p{listener_.Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    pipe::UniqueFd peer;
    ASSERT_EQ(listener_.Accept(peer), 0);
    client->MemoryThrottle = 100000;
    // Resetting inside the disconnect handler frees the client while raw->Write is still waiting
    // inside it.
    client->OnPipeDisconnect = [&](TObject*, uint32_t) { client.reset(); };
    TPipeClient* raw = client.get();
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        peer.Reset();
    });
    // The loop stops at the first false, so raw is not used after the handler has freed the
    // client.
    bool written = true;
    for (int i = 0; i < 20 && written; ++i)
        written = raw->Write(chunk_.data(), static_cast<int64_t>(chunk_.size()));
    closer.join();
    EXPECT_FALSE(written);
    EXPECT_EQ(client, nullptr);
}

TEST(ClientTrust, ServerOfAnotherUserIsAFailedConnect) {
    // chown and setuid to another user need root.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a server as another user";
    test::TempDir dir;
    // The other user's own pipe folder: a server makes its socket only in a folder of its owner
    // (or root's) that others cannot write.
    ASSERT_EQ(chown(dir.Path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    // Points the pipe folder variable at dir for this test, so PipeSocketPath resolves into it.
    test::ScopedEnv pipes(env::kPipeDirVar, dir.Path());
    std::string path = pipe::PipeSocketPath("Foreign");
    pid_t child = fork();
    // The child drops to the other user, exits with 1 or 2 if it cannot, and accepts connections
    // until it is killed.
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(1);
        pipe::Listener l;
        if (l.Open(path) != 0)
            _exit(2);
        for (;;) {
            pollfd p{l.Fd(), POLLIN, 0};
            poll(&p, 1, 10000);
            pipe::UniqueFd fd;
            l.Accept(fd);
        }
    }
    ASSERT_GT(child, 0);
    // The refusal counts only once the other user's server listens: a connect without the
    // trust check gets through.
    bool listening = false, exited = false;
    const auto end = std::chrono::steady_clock::now() + test::kWaitDeadline;
    // Probes with a raw Connect until the child accepts, and stops early if the child exits or the
    // deadline passes.
    while (!listening && !exited && std::chrono::steady_clock::now() < end) {
        pipe::UniqueFd probe;
        listening = test::FileExists(path) && pipe::Connect(path, 1000, probe) == 0;
        // WNOHANG reaps a child that has already exited, without blocking on one that still runs.
        exited = !listening && waitpid(child, nullptr, WNOHANG) == child;
        if (!listening && !exited)
            usleep(10000);
    }
    if (!listening) {
        if (!exited) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        FAIL() << "the other user's server did not start";
    }
    TPipeClient client;
    client.SetPipeName("Foreign");
    // Only the client's trust check differs from the probe that got through, so this failure is
    // the refusal.
    EXPECT_FALSE(client.Connect(0, true));
    EXPECT_FALSE(client.IsConnected());
    // The child loops forever, so it is killed and then reaped.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST_F(Client, ConnectFromAnotherThreadRaisesInTheOwnerThread) {
    // The Connect runs and returns in another thread. Its error is thrown in this thread only once
    // this thread pumps.
    std::thread([&] { client_.Connect(0, true); }).join();
    std::string raised = test::PumpUntilThrown<EPipeException>();
    EXPECT_EQ(raised,
              "The notify window and the component window do not exist in the same thread!");
}

}  // namespace
}  // namespace zub
