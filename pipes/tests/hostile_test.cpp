// A local client that attacks the server must not hurt it: the server stays up, the other clients
// keep getting their messages, and what it holds for the attacker stays bounded.

#include <dirent.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "pipes/PipeClient.h"
#include "pipes/tests/ServerTesting.h"

namespace zub {
namespace {

using test::ControlPacket;
using test::PumpUntil;

constexpr int64_t kBound = 1 << 20;
// Long enough that the reading client, whose worker waits for the pumping test thread, never
// leaves its socket full that long.
constexpr auto kNonReader = std::chrono::milliseconds(2000) * test::kDeadlineScale;

class Hostile : public ::testing::Test {
  protected:
    test::TempDir dir_;
    test::ScopedStores stores_{dir_};
    test::ScopedEnv tmp_{"TMPDIR", dir_.Path()};
    test::RecordingServer rec_;
    TPipeServer& server_ = rec_.server;
    TPipeClient good_;
    std::vector<std::string> goodGot_;
    int pings_ = 0;

    void SetUp() override {
        server_.MaxMessageSize = kBound;
        server_.MaxQueueCost = 2 * kBound;
        server_.NonReaderTimeout = kNonReader;
        rec_.onMessage = [this](uint32_t pipe, const std::string& text) {
            if (text.rfind("ping", 0) == 0)
                server_.Write(pipe, text.data(), text.size());
        };
        server_.SetActive(true);
        good_.SetPipeName("TestPipe");
        good_.OnPipeMessage = [this](TObject*, uint32_t, TStream& s) {
            goodGot_.push_back(s.ReadString());
        };
        ASSERT_TRUE(good_.Connect(0, true));
        ASSERT_TRUE(PumpUntil([&] { return rec_.connects() == 1; }));
    }

    void TearDown() override {
        good_.Disconnect();
        server_.SetActive(false);
        EXPECT_EQ(TempFiles(), 0) << "no PMM file is ever left behind";
    }

    // The well-behaved client still gets an answer.
    bool GoodClientServed() {
        std::string ping = "ping " + std::to_string(++pings_);
        if (!good_.Write(ping.data(), static_cast<int64_t>(ping.size())))
            return false;
        return PumpUntil([&] { return !goodGot_.empty() && goodGot_.back() == ping; });
    }

    int TempFiles() {
        int n = 0;
        DIR* d = opendir(dir_.Path().c_str());
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind("PMM", 0) == 0)
                ++n;
        closedir(d);
        return n;
    }

    bool ErrorFor(uint32_t pipe, int code) {
        for (const auto& e : rec_.errors)
            if (e.pipe == pipe && e.code == code && e.context == TPipeContext::pcWorker)
                return true;
        return false;
    }

    uint32_t NewestPipe() { return rec_.order.back(); }
};

// Sends records from a thread until told to stop or the server drops the connection.
class Attacker {
  public:
    Attacker(int fd, std::function<std::string(int)> next)
        : fd_(fd), thread_([this, fd, next] {
              for (int i = 0; !stop_; ++i) {
                  std::string r = next(i);
                  if (r.empty() && i > 0)
                      break;
                  if (!test::SendRaw(fd, r))
                      break;
                  ++sent_;
              }
              ended_ = true;
          }) {}
    // The thread may wait for room on a full socket that only the server's worker drains, and
    // that worker may wait for this (the owner) thread: the socket is shut down so the send fails,
    // and the end is awaited while pumping.
    ~Attacker() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        test::PumpUntil([&] { return ended_.load(); });
        if (ended_)
            thread_.join();
        else
            thread_.detach();
    }
    bool Ended() const { return ended_; }
    int Sent() const { return sent_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::atomic<int> sent_{0};
    int fd_;
    std::thread thread_;
};

TEST_F(Hostile, MessageOverTheBoundDropsTheSenderAndNeverReachesTheHandler) {
    pipe::UniqueFd bad = rec_.ConnectRaw();
    uint32_t badPipe = NewestPipe();
    const std::string chunk = test::Payload(65534);
    const int chunks = static_cast<int>(kBound / 65534) + 2;
    Attacker attack(bad.Get(), [&](int i) {
        if (i == 0)
            return ControlPacket(MultiMsgStart);
        return i <= chunks ? chunk : ControlPacket(MultiMsgEnd);
    });
    ASSERT_TRUE(PumpUntil([&] { return rec_.disconnects == 1; }));
    EXPECT_TRUE(ErrorFor(badPipe, EMSGSIZE));
    for (const std::string& m : rec_.messages)
        EXPECT_LT(m.size(), 100u);
    EXPECT_TRUE(GoodClientServed());
    EXPECT_EQ(server_.ClientCount(), 1);
}

// The bound holds for each joined message alone: two in a row, each under it and over it
// together, are both delivered.
TEST_F(Hostile, TwoFramedMessagesUnderTheBoundEachAreBothDelivered) {
    pipe::UniqueFd peer = rec_.ConnectRaw();
    const std::string chunk = test::Payload(65534);
    const int chunks = static_cast<int>(kBound / 65534) - 1;
    // Sent from a thread: the worker waits for this one to take the first message.
    const int perMessage = chunks + 2;
    Attacker sender(peer.Get(), [&](int i) {
        if (i >= 2 * perMessage)
            return std::string();
        int at = i % perMessage;
        return at == 0                ? ControlPacket(MultiMsgStart)
               : at == perMessage - 1 ? ControlPacket(MultiMsgEnd)
                                      : chunk;
    });
    ASSERT_TRUE(PumpUntil([&] { return rec_.messages.size() == 2 || rec_.disconnects > 0; }));
    ASSERT_EQ(rec_.messages.size(), 2u);
    for (const std::string& m : rec_.messages)
        EXPECT_EQ(m.size(), static_cast<size_t>(chunks) * 65534);
    EXPECT_EQ(rec_.disconnects, 0);
}

TEST_F(Hostile, FramedMessageThatNeverEndsIsCutAtTheBound) {
    pipe::UniqueFd bad = rec_.ConnectRaw();
    uint32_t badPipe = NewestPipe();
    const std::string chunk = test::Payload(65534);
    Attacker attack(bad.Get(),
                    [&](int i) { return i == 0 ? ControlPacket(MultiMsgStart) : chunk; });
    ASSERT_TRUE(PumpUntil([&] { return rec_.disconnects == 1; }));
    EXPECT_TRUE(ErrorFor(badPipe, EMSGSIZE));
    EXPECT_TRUE(PumpUntil([&] { return attack.Ended(); })) << "the attacker was cut off";
    EXPECT_LE(attack.Sent(), 1 + kBound / 65534 + 16) << "nothing much past the bound was taken";
    EXPECT_TRUE(GoodClientServed());
}

TEST_F(Hostile, FloodDoesNotStarveOtherClients) {
    pipe::UniqueFd bad = rec_.ConnectRaw();
    Attacker attack(bad.Get(), [](int) { return std::string("flood"); });
    ASSERT_TRUE(PumpUntil([&] { return attack.Sent() > 2000; }));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(GoodClientServed());
    EXPECT_TRUE(server_.Active());
}

TEST_F(Hostile, HundredsOfConnectionsAreServedAndReleased) {
    std::vector<pipe::UniqueFd> many(300);
    std::string path = pipe::PipeSocketPath("TestPipe");
    for (auto& fd : many)
        ASSERT_EQ(pipe::Connect(path, 5000, fd), 0);
    ASSERT_TRUE(PumpUntil([&] { return server_.ClientCount() == 301; }));
    EXPECT_TRUE(GoodClientServed());
    EXPECT_EQ(server_.Broadcast("all", 3), 301);
    many.clear();
    ASSERT_TRUE(PumpUntil([&] { return server_.ClientCount() == 1; }));
    EXPECT_TRUE(GoodClientServed());
}

// The broadcasts are paced, as the service's are: the deaf client is dropped once its socket has
// stayed full past the bound while the reader gets every message.
TEST_F(Hostile, ClientThatNeverReadsIsDroppedWhenItsQueueFillsAndCannotHoldUpTheStop) {
    pipe::UniqueFd deaf = rec_.ConnectRaw();
    uint32_t deafPipe = NewestPipe();
    const std::string big = test::Payload(60000);
    auto deafGone = [&] {
        return !rec_.events[deafPipe].empty() && rec_.events[deafPipe].back() == "disconnect";
    };
    int reached = 0, sent = 0;
    auto end = std::chrono::steady_clock::now() + test::kWaitDeadline;
    while (!deafGone() && std::chrono::steady_clock::now() < end) {
        reached += server_.Broadcast(big.data(), static_cast<int64_t>(big.size()));
        ++sent;
        test::PumpFor(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(deafGone());
    ASSERT_TRUE(PumpUntil([&] {
        int got = 0;
        for (const std::string& m : goodGot_)
            got += m.size() == big.size();
        return got == sent;
    })) << "the reading client got every message";
    EXPECT_LE(reached, 2 * sent);
    EXPECT_EQ(server_.ClientCount(), 1);

    // A deaf client with a full socket and a queue waiting does not hold up a stop.
    pipe::UniqueFd deaf2 = rec_.ConnectRaw();
    uint32_t pipe2 = NewestPipe();
    for (int i = 0; i < 20; ++i)
        server_.Write(pipe2, big.data(), static_cast<int64_t>(big.size()));
    auto t0 = std::chrono::steady_clock::now();
    server_.SetActive(false);
    EXPECT_LT(std::chrono::steady_clock::now() - t0,
              std::chrono::seconds(3) * test::kDeadlineScale);
}

// Many clients that do not read cannot make the server hold much more than the total bound,
// counted as the heap really taken: past it they are dropped, and the reader is served meanwhile.
TEST_F(Hostile, ClientsThatDoNotReadCannotPassTheTotalBound) {
    server_.MaxQueueCost = 0;
    server_.MaxTotalQueueCost = kBound;
    constexpr int kDeaf = 8, kPerRound = 20;
    std::vector<pipe::UniqueFd> deaf;
    for (int i = 0; i < kDeaf; ++i)
        deaf.push_back(rec_.ConnectRaw());
    const std::string small = test::Payload(100);
    int64_t peak = 0, rounds = 0;
    auto end = std::chrono::steady_clock::now() + test::kWaitDeadline;
    while (rec_.disconnects < kDeaf && std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < kPerRound; ++i)
            server_.Broadcast(small.data(), static_cast<int64_t>(small.size()));
        peak = std::max(peak, server_.TotalQueueCost());
        ++rounds;
        test::PumpFor(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(rec_.disconnects, kDeaf) << "every deaf client dropped";
    // At most what one non-reader bound's time of rounds adds, each entry well under 512 bytes.
    const int64_t roundsInBound = kNonReader / std::chrono::milliseconds(5) + 1;
    EXPECT_LE(peak, kBound + roundsInBound * kPerRound * (kDeaf + 1) * 512) << rounds;
    EXPECT_TRUE(GoodClientServed());
    EXPECT_EQ(server_.ClientCount(), 1) << "the reader stays connected";
}

}  // namespace
}  // namespace zub
