// The user administration on a network computer: the collection's reload of 1,000 users and the
// minute check's save of their settings and usage, against a private PostgreSQL server on
// loopback (remote mode, which also makes the local pass on this computer's hive), beside the
// same on this computer's SQLite hive alone.
//
// Counters: RoundTripsPerUser (to the PostgreSQL server; connection set-up not included) and
// ConnectsPerUser.

#include <benchmark/benchmark.h>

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
    zub::test::PgServer server;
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

bool Save(World& world, bool remote) {
    bool ok = true;
    for (int32_t i = 0; i < world.users.Count(); ++i) {
        zub::TZubUser& user = world.users.GetItem(i);
        user.TodaysLocalTimeUsage(world.fixture.today) += 1;
        ok = user.SaveToRegistry(remote, remote ? kRemote : "", true, true, true) && ok;
    }
    return ok;
}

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

BENCHMARK(BM_ReloadLocalHive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReloadRemote)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveWithUsageLocalHive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveWithUsageRemote)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
