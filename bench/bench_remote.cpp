// The user administration on a network computer: the minute check's reload of 1,000 users and
// its save of their settings and usage, against a private PostgreSQL server on loopback with
// fsync on (remote mode, which also makes the local pass on this computer's hive), beside the
// same on this computer's SQLite hive alone.
//
// BM_CheckWithOtherComputers is the minute check's reload and save when every user's usage of
// today also stands on three other computers (see there); its counters user_ms and system_ms give
// the processor time of one check in user space and in the kernel.
//
// Counters: RoundTripsPerUser (to the PostgreSQL server; connection set-up not included) and
// ConnectsPerUser. BM_Ratio sets each remote pass against its floor: the fewest round trips a
// check needs (one) times the measured loopback round trip, plus the local pass, which remote
// mode makes as well; measured in alternation.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/UsersFixture.h"
#include "platform/registry/PgConnection.h"
#include "platform/registry/Registry.h"
#include "shared/ZubUsers.h"
#include "testsupport/PgServer.h"
#include "testsupport/TempDir.h"

namespace {

namespace pg = zub::registry::pg;
using zub::bench::kUsers;

constexpr const char* kRemote = "127.0.0.1";

// Both stores holding the benchmark's users, and the collection loaded from them.
struct World {
    zub::test::PgServer server{true};  // fsync on, as deployed
    zub::test::TempDir dir;
    zub::test::ScopedStores stores{dir};
    zub::bench::UsersFixture fixture;
    zub::TZubUsers users;
    bool ok = false;

    World() {
        if (!server.Ok()) {
            std::fprintf(stderr, "PostgreSQL: %s\n", server.Error().c_str());
            return;
        }
        server.ExportEnvironment();
        for (bool remote : {false, true}) {
            zub::registry::Registry reg;
            if ((remote && !reg.RegistryConnect(kRemote)) || !fixture.Store(reg))
                return;
        }
        ok = users.ReloadFromRegistry(true, kRemote);
    }
};

World& TheWorld() {
    static auto world = std::make_unique<World>();
    return *world;
}

// Runs one pass over all users per iteration and counts what it cost the network.
template <class Pass>
void Measure(benchmark::State& state, Pass pass) {
    World& world = TheWorld();
    if (!world.ok) {
        state.SkipWithError("the stores could not be set up");
        return;
    }
    uint64_t trips = pg::RoundTrips();
    uint64_t connects = pg::ConnectAttempts();
    for (auto _ : state) {
        if (!pass(world)) {
            state.SkipWithError("a pass failed");
            return;
        }
    }
    double users = static_cast<double>(state.iterations()) * kUsers;
    state.counters["RoundTripsPerUser"] = static_cast<double>(pg::RoundTrips() - trips) / users;
    state.counters["ConnectsPerUser"] =
        static_cast<double>(pg::ConnectAttempts() - connects) / users;
    state.SetItemsProcessed(static_cast<int64_t>(users));
}

// The check's save: the keys read ahead, every commit in one batch.
bool Save(World& world, bool remote) {
    zub::registry::ReadAhead ahead(zub::UsersKeyPath);
    zub::registry::CommitBatch batch;
    bool ok = true;
    for (int32_t i = 0; i < world.users.Count(); ++i) {
        zub::TZubUser& user = world.users.GetItem(i);
        user.TodaysLocalTimeUsage(world.fixture.today) += 1;
        ok = user.SaveToRegistry(remote, remote ? kRemote : "", true, true, true) && ok;
    }
    return batch.Finish().empty() && ok;
}

// One round trip of a statement that does nothing, on a connection of its own.
class RoundTrip {
  public:
    RoundTrip() { pg::Connection::Open(kRemote, conn_); }
    bool Once() {
        std::vector<pg::Result> results;
        pg::Failure failure;
        return conn_ && conn_->Run({{"SELECT 1", {}}}, results, failure);
    }

  private:
    std::unique_ptr<pg::Connection> conn_;
};

void BM_ReloadLocalHive(benchmark::State& state) {
    Measure(state, [](World& w) { return w.users.ReloadFromRegistry(false, ""); });
}

void BM_ReloadRemote(benchmark::State& state) {
    Measure(state, [](World& w) { return w.users.ReloadFromRegistry(true, kRemote); });
}

void BM_SaveWithUsageLocalHive(benchmark::State& state) {
    Measure(state, [](World& w) { return Save(w, false); });
}

void BM_SaveWithUsageRemote(benchmark::State& state) {
    Measure(state, [](World& w) { return Save(w, true); });
}

void BM_LoopbackRoundTrip(benchmark::State& state) {
    if (!TheWorld().ok) {
        state.SkipWithError("the stores could not be set up");
        return;
    }
    RoundTrip trip;
    for (auto _ : state)
        if (!trip.Once())
            state.SkipWithError("no round trip");
}

constexpr int kTrips = 50;

void BM_Ratio(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    World& w = TheWorld();
    if (!w.ok) {
        state.SkipWithError("the stores could not be set up");
        return;
    }
    RoundTrip trip;
    Clock::duration reload{}, save{}, localReload{}, localSave{}, rtt{};
    auto timed = [](Clock::duration& sum, auto&& pass) {
        auto start = Clock::now();
        pass();
        sum += Clock::now() - start;
    };
    for (auto _ : state) {
        timed(reload, [&] { w.users.ReloadFromRegistry(true, kRemote); });
        timed(save, [&] { Save(w, true); });
        timed(localReload, [&] { w.users.ReloadFromRegistry(false, ""); });
        timed(localSave, [&] { Save(w, false); });
        // The round trip as the loopback gives it back to back, not after an idle pause.
        trip.Once();
        timed(rtt, [&] {
            for (int i = 0; i < kTrips; ++i)
                trip.Once();
        });
    }
    auto ms = [&](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / state.iterations();
    };
    state.counters["reload_ms"] = ms(reload);
    state.counters["save_ms"] = ms(save);
    state.counters["local_reload_ms"] = ms(localReload);
    state.counters["local_save_ms"] = ms(localSave);
    const double trip_ms = ms(rtt) / kTrips;
    state.counters["rtt_ms"] = trip_ms;
    // A check reads the users once (one round trip) and stores them once (one more); the
    // benchmark's save reads ahead for itself, so it is set against two.
    state.counters["reload_ratio"] = ms(reload) / (trip_ms + ms(localReload));
    state.counters["save_ratio"] = ms(save) / (2 * trip_ms + ms(localSave));
}

// The network computer holds every user's counts of this computer and of three others; this
// computer's hive at first only its own, as after a start.
struct SharedWorld {
    static inline const std::vector<std::string> kOthers = {"OTHERPC1", "OTHERPC2", "OTHERPC3"};

    zub::test::PgServer server{true};
    zub::test::TempDir dir;
    zub::test::ScopedStores stores{dir};
    zub::bench::UsersFixture fixture;
    zub::TZubUsers users;
    int32_t othersCount = 10;
    bool ok = false;

    SharedWorld() {
        if (!server.Ok()) {
            std::fprintf(stderr, "PostgreSQL: %s\n", server.Error().c_str());
            return;
        }
        server.ExportEnvironment();
        std::vector<std::string> everyone = kOthers;
        everyone.push_back(zub::bench::kThisComputer);
        zub::registry::Registry local, remote;
        ok = fixture.Store(local, {zub::bench::kThisComputer}) && remote.RegistryConnect(kRemote) &&
             fixture.Store(remote, everyone) && users.ReloadFromRegistry(true, kRemote);
    }

    // The other computers' next minute, as their services would store it.
    bool OthersCount() {
        zub::registry::Registry remote;
        return remote.RegistryConnect(kRemote) &&
               fixture.StoreCounts(remote, kOthers, ++othersCount);
    }
};

SharedWorld& TheSharedWorld() {
    static auto world = std::make_unique<SharedWorld>();
    return *world;
}

// The process's processor time so far, in user space and in the kernel.
struct ProcessTimes {
    double userMs = 0, systemMs = 0;
    static ProcessTimes Now() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
        return {ms(usage.ru_utime), ms(usage.ru_stime)};
    }
};

// The minute check's work on the stores, as the service does it: every user's keys read ahead
// once and every commit in one batch; the reload, then for each user the minute counted, the
// shared settings kept in this computer's copy, and the usage saved.
bool CheckPass(zub::TZubUsers& users, const zub::LocalTime& today) {
    zub::registry::ReadAhead ahead(zub::UsersKeyPath);
    zub::registry::CommitBatch batch;
    bool ok = users.ReloadFromRegistry(true, kRemote);
    for (int32_t i = 0; i < users.Count(); ++i) {
        zub::TZubUser& user = users.GetItem(i);
        int32_t& local = user.TodaysLocalTimeUsage(today);
        local += 1;
        ok = user.SaveToRegistry(false, "", true, false, false) && ok;
        ok = user.SaveToRegistry(true, kRemote, false, true, local > 0) && ok;
    }
    return batch.Finish().empty() && ok;
}

// Argument 1: the other computers counted a minute between two checks (stored untimed), so
// every copy of their counts changes at every check; 0: they did not count.
void BM_CheckWithOtherComputers(benchmark::State& state) {
    SharedWorld& w = TheSharedWorld();
    if (!w.ok) {
        state.SkipWithError("the stores could not be set up");
        return;
    }
    const bool othersCount = state.range(0) != 0;
    // The first check after the start brings the copies here; the measured ones come after.
    if (!CheckPass(w.users, w.fixture.today)) {
        state.SkipWithError("a check failed");
        return;
    }
    double userMs = 0, systemMs = 0;
    for (auto _ : state) {
        if (othersCount) {
            state.PauseTiming();
            const bool stored = w.OthersCount();
            state.ResumeTiming();
            if (!stored) {
                state.SkipWithError("the other computers' counts could not be stored");
                return;
            }
        }
        const ProcessTimes before = ProcessTimes::Now();
        if (!CheckPass(w.users, w.fixture.today)) {
            state.SkipWithError("a check failed");
            return;
        }
        const ProcessTimes after = ProcessTimes::Now();
        userMs += after.userMs - before.userMs;
        systemMs += after.systemMs - before.systemMs;
    }
    state.counters["user_ms"] = userMs / static_cast<double>(state.iterations());
    state.counters["system_ms"] = systemMs / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * kUsers);
}

BENCHMARK(BM_LoopbackRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ratio)->Unit(benchmark::kMillisecond)->MinTime(5);
BENCHMARK(BM_ReloadLocalHive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReloadRemote)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveWithUsageLocalHive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveWithUsageRemote)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckWithOtherComputers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
