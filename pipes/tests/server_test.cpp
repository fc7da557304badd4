#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "pipes/tests/ServerTesting.h"
#include "platform/core/Environment.h"

namespace zub {
namespace {

using test::PumpUntil;

class Server : public ::testing::Test {
  protected:
    test::TempDir dir_;
    test::ScopedStores stores_{dir_};
    test::RecordingServer rec_;
    TPipeServer& server_ = rec_.server;
};

TEST_F(Server, RaisesEachClientsEventsInOrderAndKnowsItsUid) {
    server_.SetActive(true);
    EXPECT_TRUE(test::FileExists(pipe::PipeSocketPath("TestPipe")));
    pipe::UniqueFd a = rec_.ConnectRaw(), b = rec_.ConnectRaw();
    ASSERT_EQ(server_.ClientCount(), 2);
    uint32_t pa = server_.ClientAt(0), pb = server_.ClientAt(1);
    EXPECT_NE(pa, pb);
    EXPECT_EQ(rec_.order, (std::vector<uint32_t>{pa, pb}));
    pipe::PeerCredentials cred;
    ASSERT_TRUE(server_.ClientCredentials(pa, cred));
    EXPECT_EQ(cred.uid, geteuid());
    EXPECT_EQ(cred.pid, getpid());

    ASSERT_TRUE(test::SendRaw(a.Get(), "from a"));
    ASSERT_TRUE(PumpUntil([&] { return rec_.messages.size() == 1; }));
    ASSERT_TRUE(server_.Write(pa, "to a", 4));
    std::thread reader([&] {
        std::string r;
        EXPECT_TRUE(test::ReceiveRaw(a.Get(), r));
        EXPECT_EQ(r, "to a");
    });
    ASSERT_TRUE(PumpUntil([&] { return rec_.events[pa].size() == 3; }));
    reader.join();
    a.Reset();
    ASSERT_TRUE(PumpUntil([&] { return rec_.disconnects == 1; }));
    EXPECT_EQ(rec_.events[pa],
              (std::vector<std::string>{"connect", "message:from a", "sent:4", "disconnect"}));
    EXPECT_EQ(server_.ClientCount(), 1);
    EXPECT_EQ(server_.ClientAt(0), pb);
    EXPECT_FALSE(server_.Write(pa, "x", 1)) << "a removed client takes nothing";
    EXPECT_TRUE(rec_.errors.empty()) << "a client that closes is no error";
}

TEST_F(Server, StopDisconnectsEveryClientBeforeItReturnsAndCanStartAgain) {
    server_.SetActive(true);
    std::vector<pipe::UniqueFd> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(rec_.ConnectRaw());
    ASSERT_EQ(server_.ClientCount(), 3);
    server_.SetActive(false);
    EXPECT_EQ(rec_.disconnects, 3);
    EXPECT_FALSE(server_.Active());
    EXPECT_EQ(server_.ClientCount(), 0);
    EXPECT_FALSE(test::FileExists(pipe::PipeSocketPath("TestPipe")));
    std::string record;
    for (auto& c : clients)
        EXPECT_FALSE(test::ReceiveRaw(c.Get(), record)) << "clients see the end";

    server_.SetActive(true);
    EXPECT_TRUE(server_.Active());
    pipe::UniqueFd again = rec_.ConnectRaw();
    EXPECT_EQ(server_.ClientCount(), 1);
}

// Also when the handler then opens a modal dialog, whose loop pumps: the stop must not run inside
// the loop, where it would wait for the worker that waits for the handler.
TEST_F(Server, StopAskedInsideAHandlerWaitsForTheHandlerToReturn) {
    for (bool modal : {false, true}) {
        server_.SetActive(true);
        bool activeAtHandlerEnd = false;
        rec_.onMessage = [&](uint32_t, const std::string&) {
            server_.SetActive(false);
            if (modal)
                test::PumpFor(std::chrono::milliseconds(100));
            activeAtHandlerEnd = server_.Active();
        };
        int before = rec_.disconnects;
        pipe::UniqueFd c = rec_.ConnectRaw();
        ASSERT_TRUE(test::SendRaw(c.Get(), "stop"));
        ASSERT_TRUE(PumpUntil([&] { return !server_.Active(); })) << modal;
        EXPECT_TRUE(activeAtHandlerEnd) << modal;
        EXPECT_EQ(rec_.disconnects, before + 1);
        EXPECT_EQ(server_.ClientCount(), 0);
    }
}

// The owner thread is busy (it broadcasts without pumping) while a client reads in a thread of
// its own: the workers never wait for the owner to write on, so the reader is not dropped however
// small the queue bound, and every record is still reported to OnPipeSent.
TEST_F(Server, ReaderIsNeverDroppedWhileTheOwnerThreadIsBusy) {
    server_.MaxQueueCost = 64 * 1024;
    server_.NonReaderTimeout = std::chrono::milliseconds(2000) * test::kDeadlineScale;
    server_.SetActive(true);
    pipe::UniqueFd c = rec_.ConnectRaw();
    uint32_t pipe = server_.ClientAt(0);
    constexpr int kCount = 300;
    const std::string record = test::Payload(10000);
    std::atomic<int> got{0};
    std::thread reader([&] {
        std::string r;
        while (got < kCount && test::ReceiveRaw(c.Get(), r, 30000 * test::kDeadlineScale))
            ++got;
    });
    for (int i = 0; i < kCount; ++i) {
        server_.Broadcast(record.data(), static_cast<int64_t>(record.size()));
        if (i % 50 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool all = PumpUntil([&] { return got == kCount; });
    if (!all)
        shutdown(c.Get(), SHUT_RDWR);
    reader.join();
    ASSERT_TRUE(all) << got;
    ASSERT_TRUE(PumpUntil([&] { return rec_.events[pipe].size() == kCount + 1; }));
    EXPECT_EQ(rec_.events[pipe].back(), "sent:10000");
    EXPECT_EQ(rec_.disconnects, 0);
}

// A record that waits for room on a full socket when the stop comes is still written when the
// client reads within the last completion's wait.
TEST_F(Server, StopWhileARecordWaitsOnAFullSocketStillWritesIt) {
    server_.SetActive(true);
    pipe::UniqueFd c = rec_.ConnectRaw();
    uint32_t pipe = server_.ClientAt(0);
    PPipeClientEntry entry;
    ASSERT_TRUE(server_.FindClient(pipe, entry));
    // The worker's own account that a record waits for room: a record not yet reported as sent
    // may only have met a worker that was slow to run.
    auto waiting = [&] { return entry->Queue->BlockedFor().count() > 0; };
    const std::string filler = test::Payload(60000);
    int written = 0;
    // Fill the socket until a record has to wait.
    for (int i = 0; i < 64 && !waiting(); ++i) {
        server_.Write(pipe, filler.data(), static_cast<int64_t>(filler.size()));
        ++written;
        ASSERT_TRUE(PumpUntil([&] {
            return waiting() || rec_.events[pipe].size() == static_cast<size_t>(written) + 1;
        }));
    }
    ASSERT_TRUE(waiting()) << "the socket never filled";
    // Every record before the waiting one was written; their notices may still be on their way.
    ASSERT_TRUE(
        PumpUntil([&] { return rec_.events[pipe].size() == static_cast<size_t>(written); }));
    // The stop comes while the reader is at work, as a client that reads again would be; the
    // worker has 100 ms after the stop for the waiting record.
    std::atomic<int> got{0};
    std::thread reader([&] {
        std::string r;
        while (test::ReceiveRaw(c.Get(), r, 5000 * test::kDeadlineScale))
            ++got;
    });
    auto end = std::chrono::steady_clock::now() + test::kWaitDeadline;
    while (got == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    server_.SetActive(false);
    reader.join();
    EXPECT_EQ(got.load(), written) << "the waiting record was written before the end";
}

// A client that writes and closes while a broadcast to it is still unread: what it wrote arrives.
TEST_F(Server, LastMessageOfAClientThatClosesIsDelivered) {
    server_.SetActive(true);
    constexpr int kClients = 20;
    std::vector<pipe::UniqueFd> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(rec_.ConnectRaw());
    EXPECT_EQ(server_.Broadcast("pending", 7), kClients);
    for (int i = 0; i < kClients; ++i) {
        ASSERT_TRUE(test::SendRaw(clients[i].Get(), "40, ZUBsvc " + std::to_string(i)));
        clients[i].Reset();
    }
    ASSERT_TRUE(PumpUntil([&] { return rec_.disconnects == kClients; }));
    EXPECT_EQ(rec_.messages.size(), static_cast<size_t>(kClients));
}

// A server destroyed inside its own event, and one destroyed right after its listener ended on
// its own: no thread touches it afterwards (the sanitizer builds see that) and the clients see
// the end.
TEST_F(Server, DestroyedInsideItsOwnHandlerOrAfterItsListenerEnded) {
    auto server = std::make_unique<TPipeServer>();
    server->SetPipeName("Gone");
    server->OnPipeMessage = [&](TObject*, uint32_t, TStream&) { server.reset(); };
    server->OnPipeDisconnect = [&](TObject*, uint32_t) { ADD_FAILURE() << "not while destroyed"; };
    server->SetActive(true);
    std::string path = pipe::PipeSocketPath("Gone");
    pipe::UniqueFd a, b;
    ASSERT_EQ(pipe::Connect(path, 1000, a), 0);
    ASSERT_EQ(pipe::Connect(path, 1000, b), 0);
    ASSERT_TRUE(PumpUntil([&] { return server->ClientCount() == 2; }));
    ASSERT_TRUE(test::SendRaw(a.Get(), "bye"));
    ASSERT_TRUE(PumpUntil([&] { return server == nullptr; }));
    std::string record;
    EXPECT_FALSE(test::ReceiveRaw(a.Get(), record, 5000 * test::kDeadlineScale));
    EXPECT_FALSE(test::ReceiveRaw(b.Get(), record, 5000 * test::kDeadlineScale));
    EXPECT_TRUE(PumpUntil([&] { return !test::FileExists(path); }));
    test::PumpFor(std::chrono::milliseconds(50));

    // Started from another thread, the listener ends on its own at once.
    for (int round = 0; round < 20; ++round) {
        auto other = std::make_unique<TPipeServer>();
        other->SetPipeName("Gone");
        std::thread([&] {
            other->SetActive(true);
            test::PumpUntil([&] { return !other->Active(); }, std::chrono::milliseconds(200));
        }).join();
        test::PumpUntilThrown<EPipeException>(std::chrono::milliseconds(200));
        other.reset();
    }
}

TEST_F(Server, PropertyRulesAndCallsForUnknownPipes) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {{"", false},
                          {"a\\b", false},
                          {std::string(257, 'n'), false},
                          {std::string(256, 'n'), true},
                          {"ZubPipe", true}};
    for (const Case& c : cases) {
        TPipeServer s;
        if (c.valid) {
            EXPECT_NO_THROW(s.SetPipeName(c.name));
        } else {
            try {
                s.SetPipeName(c.name);
                ADD_FAILURE() << c.name;
            } catch (const EPipeException& e) {
                EXPECT_STREQ(e.what(), "Invalid pipe name specified!");
            }
        }
    }
    EXPECT_EQ(TPipeServer().PipeName(), "PipeServer");

    server_.SetActive(true);
    server_.SetActive(true);
    EXPECT_NO_THROW(server_.SetPipeName("TestPipe"));
    try {
        server_.SetPipeName("Other");
        ADD_FAILURE();
    } catch (const EPipeException& e) {
        EXPECT_STREQ(e.what(), "Cannot change property while server is active!");
    }
    EXPECT_TRUE(server_.Disconnect(0));
    EXPECT_FALSE(server_.Disconnect(12345));
    EXPECT_FALSE(server_.Write(12345, "x", 1));
    pipe::UniqueFd c = rec_.ConnectRaw();
    EXPECT_FALSE(server_.Write(server_.ClientAt(0), "x", -1));
    try {
        server_.ClientAt(1);
        ADD_FAILURE();
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (1)");
    }
    EXPECT_THROW(server_.ClientAt(-1), EListError);
    EXPECT_TRUE(server_.Disconnect(server_.ClientAt(0)));
    ASSERT_TRUE(PumpUntil([&] { return rec_.disconnects == 1; }));
}

TEST_F(Server, ActiveSetWhileLoadingStartsWhenLoadingEnds) {
    server_.BeginLoading();
    server_.SetActive(true);
    EXPECT_FALSE(server_.Active());
    server_.Loaded();
    EXPECT_TRUE(server_.Active());
}

// The destructor's stop must not be taken for a wish recorded while loading: the threads would
// outlive the server.
TEST_F(Server, DestroyedWhileLoadingStillStops) {
    auto server = std::make_unique<TPipeServer>();
    server->SetPipeName("Loading");
    server->SetActive(true);
    pipe::UniqueFd client;
    ASSERT_EQ(pipe::Connect(pipe::PipeSocketPath("Loading"), 1000, client), 0);
    ASSERT_TRUE(PumpUntil([&] { return server->ClientCount() == 1; }));
    server->BeginLoading();
    server.reset();
    EXPECT_FALSE(test::FileExists(pipe::PipeSocketPath("Loading")));
    std::string record;
    EXPECT_FALSE(test::ReceiveRaw(client.Get(), record, 5000)) << "the client sees the end";
}

TEST_F(Server, ListenerFailuresAreReportedWithPausesAndAStopStillEnds) {
    // The pipe folder is a plain file: every attempt fails.
    test::ScopedEnv pipeDir(env::kPipeDirVar, dir_.File("plainfile") + "/pipes");
    FILE* f = fopen(dir_.File("plainfile").c_str(), "w");
    fclose(f);
    server_.SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return rec_.errors.size() >= 3; }));
    for (const auto& e : rec_.errors) {
        EXPECT_EQ(e.context, TPipeContext::pcListener);
        EXPECT_EQ(e.pipe, INVALID_HANDLE_VALUE);
        EXPECT_EQ(e.code, ENOTDIR);
    }
    auto t0 = std::chrono::steady_clock::now();
    server_.SetActive(false);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_FALSE(server_.Active());
}

TEST_F(Server, SecondServerOnTheSameNameReportsAddressInUse) {
    server_.SetActive(true);
    test::RecordingServer second;
    second.server.SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return !second.errors.empty(); }));
    EXPECT_EQ(second.errors[0].code, EADDRINUSE);
    second.server.SetActive(false);
    // The second server's probe was a client of the first one for a moment.
    ASSERT_TRUE(PumpUntil([&] { return rec_.disconnects >= 1 && server_.ClientCount() == 0; }));
    pipe::UniqueFd c = rec_.ConnectRaw();
    EXPECT_EQ(server_.ClientCount(), 1) << "the first server still serves";
}

TEST_F(Server, ActivatedFromAnotherThreadRaisesInTheOwnerThread) {
    std::thread([&] { server_.SetActive(true); }).join();
    std::string raised = test::PumpUntilThrown<EPipeException>();
    EXPECT_EQ(raised,
              "The notify window and the component window do not exist in the same thread!");
}

TEST_F(Server, StopEndsWhileClientsKeepArriving) {
    std::atomic<bool> stop{false};
    std::string socketPath = pipe::PipeSocketPath("TestPipe");
    std::thread churn([&] {
        std::vector<pipe::UniqueFd> open;
        while (!stop) {
            pipe::UniqueFd fd;
            if (pipe::Connect(socketPath, 100, fd) == 0)
                open.push_back(std::move(fd));
            if (open.size() > 20)
                open.clear();
        }
    });
    for (int round = 0; round < 3; ++round) {
        server_.SetActive(true);
        ASSERT_TRUE(PumpUntil([&] { return server_.ClientCount() > 0; }));
        auto t0 = std::chrono::steady_clock::now();
        server_.SetActive(false);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
        EXPECT_FALSE(server_.Active());
        EXPECT_EQ(server_.ClientCount(), 0);
    }
    stop = true;
    churn.join();
    EXPECT_EQ(rec_.disconnects, static_cast<int>(rec_.connects()))
        << "every client that was handed over also left";
}

// Clients connect and leave while another thread broadcasts: every client connected throughout
// gets every message in order, and nothing raises.
TEST_F(Server, BroadcastReachesEveryClientConnectedThroughoutWhileOthersComeAndGo) {
    server_.SetActive(true);
    const int kStable = 4, kMessages = 300;
    std::vector<pipe::UniqueFd> stable;
    for (int i = 0; i < kStable; ++i)
        stable.push_back(rec_.ConnectRaw());
    ASSERT_EQ(server_.ClientCount(), kStable);

    std::atomic<bool> stop{false};
    std::atomic<int> broadcastsDone{0};
    std::string socketPath = pipe::PipeSocketPath("TestPipe");
    std::thread churn([&] {
        while (!stop) {
            pipe::UniqueFd fd;
            pipe::Connect(socketPath, 1000, fd);
            std::this_thread::yield();
        }
    });
    std::thread broadcaster([&] {
        for (int i = 0; i < kMessages; ++i) {
            std::string text = "42, user, " + std::to_string(i);
            server_.Broadcast(text.data(), static_cast<int64_t>(text.size()));
            // The index loop of the service may meet a shrinking list: only ever an EListError.
            try {
                for (int32_t k = 0; k < server_.ClientCount(); ++k)
                    server_.ClientAt(k);
            } catch (const EListError&) {
            }
            ++broadcastsDone;
        }
    });
    std::vector<std::thread> readers;
    std::vector<std::atomic<int>> received(kStable);
    for (int i = 0; i < kStable; ++i) {
        readers.emplace_back([&, i] {
            std::string r;
            while (received[i] < kMessages && test::ReceiveRaw(stable[i].Get(), r, 20000)) {
                if (r != "42, user, " + std::to_string(received[i]))
                    break;
                ++received[i];
            }
        });
    }
    EXPECT_TRUE(PumpUntil(
        [&] {
            int done = 0;
            for (int i = 0; i < kStable; ++i)
                done += received[i] == kMessages;
            return broadcastsDone == kMessages && done == kStable;
        },
        std::chrono::seconds(60)));
    stop = true;
    broadcaster.join();
    churn.join();
    for (auto& r : readers)
        r.join();
    for (int i = 0; i < kStable; ++i)
        EXPECT_EQ(received[i], kMessages) << i;
    server_.SetActive(false);
    EXPECT_EQ(server_.ClientCount(), 0);
}

}  // namespace
}  // namespace zub
