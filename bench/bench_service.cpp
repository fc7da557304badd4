// One minute check of the service on this computer's hive: 1,000 (and 10,000) users, half of
// them logged on, all under control, each counted on two computers, with 20 pipe clients
// connected (and, to show the store's share, none). Measures the check itself (counters check_ms),
// which includes the copy of the hive for the desktop programs that its commit brings up to date,
// and the time until every client has received every message of that minute (the benchmark's
// time). BM_HiveCopy measures that copy alone (counter copy_bytes: its size), BM_HiveCopyFloor
// the kernel's copy of the same bytes, and BM_HiveCopyRatio both in alternation (counter ratio).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Environment.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/pipe/PipePath.h"
#include "platform/pipe/Socket.h"
#include "platform/registry/HiveCopy.h"
#include "platform/registry/Registry.h"
#include "service/ServiceLog.h"
#include "service/TimeCheck.h"
#include "service/ZubPipeServer.h"
#include "shared/AccountSource.h"
#include "shared/ZubShared.h"
#include "shared/ZubUsers.h"
#include "testsupport/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr const char* kThisComputer = "testhost";

// The service's pipe, owned and pumped by a thread of its own as the service thread does.
class PipeThread {
  public:
    PipeThread() {
        thread_ = std::thread([this] {
            pipe_ = zub::service::MakeZubPipeServer();
            started_ = pipe_->Start([](uint32_t, const std::string&) {});
            ready_ = true;
            while (!stop_) {
                zub::dispatch::MsgWait(nullptr, zub::dispatch::WakeMask::kAll, 50ms);
                zub::dispatch::Pump();
            }
            pipe_->Stop();
        });
        while (!ready_)
            std::this_thread::sleep_for(1ms);
    }
    ~PipeThread() {
        stop_ = true;
        thread_.join();
    }
    bool Started() const { return started_; }
    zub::service::TServicePipe& Pipe() { return *pipe_; }

  private:
    std::unique_ptr<zub::service::TServicePipe> pipe_;
    std::atomic<bool> ready_{false}, started_{false}, stop_{false};
    std::thread thread_;
};

// Client sockets whose messages a reader thread counts.
class Clients {
  public:
    explicit Clients(int count) : count_(count) {}
    bool Connect() {
        std::string path = zub::pipe::PipeSocketPath(zub::ServicePipeName);
        fds_.resize(static_cast<size_t>(count_));
        for (auto& fd : fds_)
            if (zub::pipe::Connect(path, 2000, fd) != 0)
                return false;
        perClient_ = std::make_unique<std::atomic<int64_t>[]>(fds_.size());
        reader_ = std::thread([this] { Read(); });
        return true;
    }
    // A connect returns before the server has taken the client on, and a broadcast reaches only
    // the clients taken on: ping until every client has had one, so that no check is measured
    // against a client that was not there yet.
    bool WaitUntilServed(const std::function<void()>& ping) {
        auto until = Steady::now() + 30s;
        for (;;) {
            bool all = true;
            for (size_t i = 0; i < fds_.size(); ++i)
                all = all && perClient_[i].load() > 0;
            if (all)
                return true;
            if (Steady::now() > until)
                return false;
            ping();
            std::this_thread::sleep_for(10ms);
        }
    }
    ~Clients() {
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
    }
    // Waits until every client has received count messages in all.
    bool WaitForAll(int64_t count) {
        auto until = Steady::now() + 120s;
        while (received_.load() < count * count_) {
            if (Steady::now() > until)
                return false;
            std::this_thread::yield();
        }
        return true;
    }
    void Reset() { received_ = 0; }

  private:
    void Read() {
        std::vector<pollfd> polls;
        for (auto& fd : fds_)
            polls.push_back({fd.Get(), POLLIN, 0});
        char buf[512];
        while (!stop_) {
            if (poll(polls.data(), polls.size(), 20) <= 0)
                continue;
            for (size_t i = 0; i < polls.size(); ++i) {
                if (!(polls[i].revents & POLLIN))
                    continue;
                while (recv(polls[i].fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
                    ++received_;
                    ++perClient_[i];
                }
            }
        }
    }

    const int count_;
    std::vector<zub::pipe::UniqueFd> fds_;
    std::atomic<int64_t> received_{0};
    std::unique_ptr<std::atomic<int64_t>[]> perClient_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

class NoSessions : public zub::service::TSessionLogoff {
  public:
    std::vector<uint32_t> FindSessionsOf(const std::string&) override { return {}; }
    bool LogoffSession(uint32_t) override { return false; }
};

class PipeNotices : public zub::service::TNoticeSender {
  public:
    explicit PipeNotices(zub::service::TServicePipe& pipe) : pipe_(pipe) {}
    void SendToAllClients(const std::string& Text) override { pipe_.SendToAllClients(Text); }

  private:
    zub::service::TServicePipe& pipe_;
};

void StoreUsers(int count, const zub::LocalTime& today) {
    zub::registry::CommitBatch batch;  // one transaction for all
    for (int i = 0; i < count; ++i) {
        zub::TZubUser user;
        user.Username = "user" + std::to_string(i);
        user.ZubControl = true;
        for (int day = 1; day <= 7; ++day) {
            user.AllowBegin(day) = 0;
            user.AllowEnd(day) = 24;
            user.TimeLimit(day) = 1000000;
        }
        user.SaveToRegistry(false, "", true, false, false);
        zub::registry::Registry reg;
        reg.OpenKey(std::string(zub::UsersKeyPath) + user.Username + "\\Computers\\OTHERPC", true);
        reg.WriteInteger("TimeUsageMon", 30);
        reg.WriteInteger("DayOfYearMon", today.dayOfYear);
        reg.CloseKey();
    }
}

void BM_MinuteCheck(benchmark::State& state) {
    const int users = static_cast<int>(state.range(0));
    const int clientCount = static_cast<int>(state.range(1));
    zub::test::TempDir dir;
    zub::test::ScopedStores stores{dir};
    zub::test::ScopedEnv programFiles{"PROGRAMFILES", dir.Path()};
    zub::FakeClock clock;
    clock.SetLocal(2026, 3, 2, 12);  // a Monday
    zub::ScopedClock scopedClock{clock};
    zub::FakeAccountSource accounts;
    accounts.hostName = kThisComputer;
    for (int i = 0; i < users; ++i)
        accounts.accounts.push_back({"user" + std::to_string(i), static_cast<uid_t>(1000 + i)});
    zub::ScopedAccountSource scopedAccounts{accounts};
    StoreUsers(users, clock.Local());

    std::recursive_mutex lock;
    zub::TZubUsers collection;
    zub::TZubPrefs prefs;
    zub::service::ServiceLog log{lock, prefs};
    log.Open();
    collection.LoadFromRegistry(false, "");
    for (int i = 0; i < collection.Count(); i += 2) {
        collection.GetItem(i).LoggedOn = true;
        collection.GetItem(i).Connected = true;
    }

    PipeThread pipe;
    Clients clients(clientCount);
    if (!pipe.Started() || !clients.Connect()) {
        state.SkipWithError("pipe not served");
        return;
    }
    PipeNotices notices(pipe.Pipe());
    if (!clients.WaitUntilServed([&] { notices.SendToAllClients("41, All"); })) {
        state.SkipWithError("clients not served");
        return;
    }
    std::this_thread::sleep_for(100ms);  // the last pings arrive before the count starts
    NoSessions sessions;
    zub::service::TTimeCheck check(lock, collection, prefs, log, notices, sessions);

    double checkMs = 0;
    for (auto _ : state) {
        clients.Reset();
        auto begin = Steady::now();
        check.CheckTimeLimits();
        auto checked = Steady::now();
        if (!clients.WaitForAll(users)) {
            state.SkipWithError("messages lost");
            return;
        }
        auto delivered = Steady::now();
        checkMs += std::chrono::duration<double, std::milli>(checked - begin).count();
        state.SetIterationTime(std::chrono::duration<double>(delivered - begin).count());
        clock.Advance(1min);
    }
    state.counters["check_ms"] = benchmark::Counter(checkMs / state.iterations());
    state.counters["users"] = users;
    state.counters["clients"] = clientCount;
}

// This computer's hive of users for the copy benchmarks.
struct CopyWorld {
    explicit CopyWorld(int users) {
        clock.SetLocal(2026, 3, 2, 12);
        StoreUsers(users, clock.Local());
    }
    zub::test::TempDir dir;
    zub::test::ScopedStores stores{dir};
    zub::FakeClock clock;
    zub::ScopedClock scopedClock{clock};
};

// The floor of a copy: the same file's bytes copied by the kernel (copy_file_range, as cp does)
// into a new file of the hive's folder that is renamed into place, as a copy is.
class FloorCopy {
  public:
    FloorCopy() : hive_(open(zub::env::MachineHivePath().c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~FloorCopy() {
        if (hive_ >= 0)
            close(hive_);
    }
    bool Run() {
        struct stat st {};
        std::string tmp = target_ + ".new-XXXXXX";
        const int out = mkostemp(tmp.data(), O_CLOEXEC);
        if (hive_ < 0 || out < 0 || fstat(hive_, &st) != 0)
            return false;
        off_t in = 0;
        bool ok = true;
        for (off_t left = st.st_size; ok && left > 0;) {
            const ssize_t n = copy_file_range(hive_, &in, out, nullptr, left, 0);
            ok = n > 0;
            left -= n;
        }
        ok = ok && fchmod(out, 0644) == 0;
        close(out);
        return ok && rename(tmp.c_str(), target_.c_str()) == 0;
    }

  private:
    int hive_;
    std::string target_ = zub::env::MachineHivePath() + ".floor";
};

void BM_HiveCopy(benchmark::State& state) {
    CopyWorld world(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (zub::registry::PublishMachineHiveCopy(false) != zub::registry::Status::Ok) {
            state.SkipWithError("copy failed");
            return;
        }
    }
    struct stat st {};
    stat(zub::env::MachineHiveCopyPath().c_str(), &st);
    state.counters["copy_bytes"] = static_cast<double>(st.st_size);
    state.counters["users"] = static_cast<double>(state.range(0));
}

void BM_HiveCopyFloor(benchmark::State& state) {
    CopyWorld world(static_cast<int>(state.range(0)));
    FloorCopy floor;
    for (auto _ : state) {
        if (!floor.Run()) {
            state.SkipWithError("floor copy failed");
            return;
        }
    }
    state.counters["users"] = static_cast<double>(state.range(0));
}

// The copy against its floor, in alternation so that drifts of the machine treat both alike.
void BM_HiveCopyRatio(benchmark::State& state) {
    CopyWorld world(static_cast<int>(state.range(0)));
    FloorCopy floor;
    Steady::duration copy{}, plain{};
    for (auto _ : state) {
        auto begin = Steady::now();
        if (zub::registry::PublishMachineHiveCopy(false) != zub::registry::Status::Ok) {
            state.SkipWithError("copy failed");
            return;
        }
        auto copied = Steady::now();
        if (!floor.Run()) {
            state.SkipWithError("floor copy failed");
            return;
        }
        copy += copied - begin;
        plain += Steady::now() - copied;
    }
    auto ms = [&](Steady::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / state.iterations();
    };
    state.counters["copy_ms"] = ms(copy);
    state.counters["floor_ms"] = ms(plain);
    state.counters["ratio"] = ms(copy) / ms(plain);
    state.counters["users"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_HiveCopy)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HiveCopyFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HiveCopyRatio)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(3);

BENCHMARK(BM_MinuteCheck)
    ->Args({1000, 20})
    ->Args({1000, 0})
    ->Args({10000, 20})
    ->Args({10000, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
