// The pipe under load, each beside its floor measured in the same run: raw SOCK_SEQPACKET records
// of the same messages between the same threads, with no framing, queue or dispatcher.
//
// BM_Broadcast*: one server broadcasts "42, user, 75" to 50 connected clients; items are messages
// delivered to the clients' handlers. Two floors: one sending and one receiving thread, and the
// sockets shared out among several of each (the pipe has a worker per connection on both sides).
// BM_Long*: one 10 MB message sent and joined; bytes delivered.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "pipes/Pipes.h"
#include "platform/pipe/Socket.h"
#include "testsupport/TempDir.h"

namespace zub {
namespace {

constexpr int kClients = 50;
constexpr int kBatch = 200;
const std::string kNotice = "42, user, 75";
constexpr size_t kLong = 10 * 1000 * 1000;

// A thread that owns components: it builds them with setup, then pumps its dispatcher until it is
// stopped, then tears them down.
class OwnerThread {
  public:
    explicit OwnerThread(std::function<std::function<void()>()> setup) {
        std::promise<void> ready;
        thread_ = std::thread([&, setup] {
            std::function<void()> teardown = setup();
            dispatcher_ = dispatch::Dispatcher::Current();
            ready.set_value();
            while (!stop_) {
                dispatch::MsgWait(nullptr, dispatch::WakeMask::kAll, std::chrono::milliseconds(5));
                dispatch::Pump();
            }
            teardown();
        });
        ready.get_future().wait();
    }
    ~OwnerThread() {
        stop_ = true;
        thread_.join();
    }
    // Runs fn in the owner thread and waits for it.
    void Run(const std::function<void()>& fn) { dispatcher_->SendCall(fn); }

  private:
    std::atomic<bool> stop_{false};
    std::shared_ptr<dispatch::Dispatcher> dispatcher_;
    std::thread thread_;
};

// Blocks (without spinning, which would take the processor from the threads measured) until the
// counter reaches target; the counting side notifies.
void WaitFor(const std::atomic<int64_t>& value, int64_t target) {
    for (int64_t now = value.load(std::memory_order_acquire); now < target;
         now = value.load(std::memory_order_acquire))
        value.wait(now, std::memory_order_acquire);
}

void Count(std::atomic<int64_t>& value, int64_t n) {
    value.fetch_add(n, std::memory_order_release);
    value.notify_all();
}

// Reads a received message as a consumer would, piece by piece into a buffer of its own.
int64_t Consume(TStream& stream) {
    thread_local std::vector<char> buffer(65536);
    int64_t total = 0;
    for (int64_t n; (n = stream.Read(buffer.data(), static_cast<int64_t>(buffer.size()))) > 0;)
        total += n;
    return total;
}

struct PipeRig {
    test::TempDir dir;
    test::ScopedStores stores{dir};
    std::unique_ptr<TPipeServer> server;
    std::vector<std::unique_ptr<TPipeClient>> clients;
    std::atomic<int64_t> delivered{0};
    std::unique_ptr<OwnerThread> serverThread, clientThread;

    explicit PipeRig(int clientCount) {
        serverThread = std::make_unique<OwnerThread>([this] {
            server = std::make_unique<TPipeServer>();
            server->SetPipeName("BenchPipe");
            server->SetActive(true);
            return [this] { server.reset(); };
        });
        clientThread = std::make_unique<OwnerThread>([this, clientCount] {
            for (int i = 0; i < clientCount; ++i) {
                auto c = std::make_unique<TPipeClient>();
                c->SetPipeName("BenchPipe");
                c->OnPipeMessage = [this](TObject*, uint32_t, TStream& s) {
                    Count(delivered, Consume(s));
                };
                c->Connect(0, true);
                clients.push_back(std::move(c));
            }
            return [this] { clients.clear(); };
        });
        while (server->ClientCount() < clientCount)
            std::this_thread::yield();
    }
    ~PipeRig() {
        clientThread.reset();
        serverThread.reset();
    }
};

void BM_BroadcastPipe(benchmark::State& state) {
    PipeRig rig(kClients);
    int64_t expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            rig.server->Broadcast(kNotice.data(), static_cast<int64_t>(kNotice.size()));
        expected += int64_t{kBatch} * kClients * static_cast<int64_t>(kNotice.size());
        WaitFor(rig.delivered, expected);
    }
    state.SetItemsProcessed(state.iterations() * kBatch * kClients);
}
BENCHMARK(BM_BroadcastPipe)->UseRealTime()->Unit(benchmark::kMillisecond);

// Connected record pairs: [i][0] the sending end, [i][1] the receiving end.
std::vector<std::array<pipe::UniqueFd, 2>> RawPairs(int n) {
    std::vector<std::array<pipe::UniqueFd, 2>> pairs(static_cast<size_t>(n));
    for (auto& p : pairs) {
        int fds[2];
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds);
        p[0].Reset(fds[0]);
        p[1].Reset(fds[1]);
    }
    return pairs;
}

// A receiving thread of the floors: polls every receiving end (or every count-th from first) and
// counts the bytes.
class RawReceiver {
  public:
    explicit RawReceiver(std::vector<std::array<pipe::UniqueFd, 2>>& pairs, size_t first = 0,
                         size_t count = 1)
        : thread_([this, &pairs, first, count] {
              std::vector<pollfd> fds;
              for (size_t i = first; i < pairs.size(); i += count)
                  fds.push_back({pairs[i][1].Get(), POLLIN, 0});
              std::vector<char> buffer(65536);
              while (!stop_) {
                  if (poll(fds.data(), fds.size(), 5) <= 0)
                      continue;
                  for (pollfd& f : fds) {
                      if (!(f.revents & POLLIN))
                          continue;
                      for (;;) {
                          ssize_t n = recv(f.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                          if (n < 0)
                              break;
                          Count(received, n);
                      }
                  }
              }
          }) {}
    ~RawReceiver() {
        stop_ = true;
        thread_.join();
    }
    std::atomic<int64_t> received{0};

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void SendBlocking(int fd, const char* data, size_t size) {
    while (send(fd, data, size, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

void BM_BroadcastFloor(benchmark::State& state) {
    auto pairs = RawPairs(kClients);
    RawReceiver receiver(pairs);
    int64_t expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            for (auto& p : pairs)
                SendBlocking(p[0].Get(), kNotice.data(), kNotice.size());
        expected += int64_t{kBatch} * kClients * static_cast<int64_t>(kNotice.size());
        WaitFor(receiver.received, expected);
    }
    state.SetItemsProcessed(state.iterations() * kBatch * kClients);
}
BENCHMARK(BM_BroadcastFloor)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same records with the processors shared out as the pipe shares them: the sockets split among
// several sending and several receiving threads (half the processors each, less the main thread's).
void BM_BroadcastFloorParallel(benchmark::State& state) {
    const size_t threads =
        std::max<size_t>(1, (std::max(2u, std::thread::hardware_concurrency()) - 1) / 2);
    auto pairs = RawPairs(kClients);
    std::vector<std::unique_ptr<RawReceiver>> receivers;
    for (size_t i = 0; i < threads; ++i)
        receivers.push_back(std::make_unique<RawReceiver>(pairs, i, threads));
    std::atomic<int64_t> round{0}, done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (size_t t = 0; t < threads; ++t)
        senders.emplace_back([&, t] {
            for (int64_t seen = 0;;) {
                round.wait(seen, std::memory_order_acquire);
                if (stop)
                    return;
                seen = round.load(std::memory_order_acquire);
                for (int i = 0; i < kBatch; ++i)
                    for (size_t p = t; p < pairs.size(); p += threads)
                        SendBlocking(pairs[p][0].Get(), kNotice.data(), kNotice.size());
                Count(done, 1);
            }
        });
    // What each receiver gets a round: its share of the sockets.
    std::vector<int64_t> perRound(threads), expected(threads, 0);
    for (size_t p = 0; p < pairs.size(); ++p)
        perRound[p % threads] += int64_t{kBatch} * static_cast<int64_t>(kNotice.size());
    int64_t rounds = 0;
    for (auto _ : state) {
        Count(round, 1);
        rounds += static_cast<int64_t>(threads);
        WaitFor(done, rounds);
        for (size_t r = 0; r < threads; ++r)
            WaitFor(receivers[r]->received, expected[r] += perRound[r]);
    }
    stop = true;
    Count(round, 1);
    for (auto& t : senders)
        t.join();
    state.SetItemsProcessed(state.iterations() * kBatch * kClients);
    state.counters["threads"] = static_cast<double>(threads);
}
BENCHMARK(BM_BroadcastFloorParallel)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LongPipe(benchmark::State& state) {
    PipeRig rig(1);
    const std::string big(kLong, 'x');
    uint32_t pipe = rig.server->ClientAt(0);
    int64_t expected = 0;
    for (auto _ : state) {
        rig.server->Write(pipe, big.data(), static_cast<int64_t>(big.size()));
        expected += static_cast<int64_t>(kLong);
        WaitFor(rig.delivered, expected);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLong));
}
BENCHMARK(BM_LongPipe)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LongFloor(benchmark::State& state) {
    auto pairs = RawPairs(1);
    RawReceiver receiver(pairs);
    const std::string big(kLong, 'x');
    unsigned char start[16], end[16];
    EncodeControlPacket(MultiMsgStart, start);
    EncodeControlPacket(MultiMsgEnd, end);
    int64_t expected = 0;
    for (auto _ : state) {
        int fd = pairs[0][0].Get();
        SendBlocking(fd, reinterpret_cast<char*>(start), 16);
        for (size_t at = 0; at < big.size(); at += PipeBufferSize)
            SendBlocking(fd, big.data() + at, std::min<size_t>(PipeBufferSize, big.size() - at));
        SendBlocking(fd, reinterpret_cast<char*>(end), 16);
        expected += static_cast<int64_t>(kLong) + 32;
        WaitFor(receiver.received, expected);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLong));
}
BENCHMARK(BM_LongFloor)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zub

BENCHMARK_MAIN();
