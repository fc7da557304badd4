// The user administration on a network computer: the minute check's reload of 1,000 users and
// its save of their settings and usage, against a private PostgreSQL server on loopback with
// fsync on (remote mode, which also makes the local pass on this computer's hive), beside the
// same on this computer's SQLite hive alone.
//
// Counters: RoundTripsPerUser (to the PostgreSQL server; connection set-up not included) and
// ConnectsPerUser. BM_Ratio sets each remote pass against its floor: the fewest round trips a
// check needs (one) times the measured loopback round trip, plus the local pass, which remote
// mode makes as well; measured in alternation.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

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

BENCHMARK(BM_LoopbackRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ratio)->Unit(benchmark::kMillisecond)->MinTime(5);
BENCHMARK(BM_ReloadLocalHive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReloadRemote)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveWithUsageLocalHive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveWithUsageRemote)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
