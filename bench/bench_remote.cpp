// The user administration on a network computer: the collection's reload of 1,000 users and the
// minute check's save of their settings and usage, against a private PostgreSQL server on
// loopback (remote mode, which also makes the local pass on this computer's hive), beside the
// same on this computer's SQLite hive alone.
//
// Counters: RoundTripsPerUser (to the PostgreSQL server; connection set-up not included) and
// ConnectsPerUser.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/core/Clock.h"
#include "platform/registry/PgConnection.h"
#include "platform/registry/Registry.h"
#include "shared/AccountSource.h"
#include "shared/ZubUsers.h"
#include "testsupport/PgServer.h"
#include "testsupport/TempDir.h"

namespace {

using zub::registry::Registry;
namespace pg = zub::registry::pg;

constexpr int kUsers = 1000;
constexpr const char* kRemote = "127.0.0.1";
constexpr const char* kUsersKey = "\\System\\ZUB\\Users\\";
constexpr std::array<const char*, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// Both stores holding kUsers users with settings and today's usage on two computers, and the
// collection loaded from them.
struct World {
    zub::test::PgServer server;
    zub::test::TempDir dir;
    zub::test::ScopedStores stores{dir};
    zub::FakeClock clock;
    zub::ScopedClock scopedClock{clock};
    zub::FakeAccountSource accounts;
    zub::ScopedAccountSource scopedAccounts{accounts};
    zub::TZubUsers users;
    bool ok = false;

    World() {
        if (!server.Ok()) {
            std::fprintf(stderr, "PostgreSQL: %s\n", server.Error().c_str());
            return;
        }
        server.ExportEnvironment();
        clock.SetLocal(2026, 3, 2, 12);  // a Monday
        int32_t dayOfYear = clock.Local().dayOfYear;
        accounts.hostName = "testhost";
        for (int i = 0; i < kUsers; ++i)
            accounts.accounts.push_back({"user" + std::to_string(i), uid_t(1000 + i)});
        for (bool remote : {false, true}) {
            Registry reg;
            if (remote && !reg.RegistryConnect(kRemote))
                return;
            for (const auto& account : accounts.accounts) {
                reg.OpenKey(kUsersKey + account.name, true);
                reg.WriteInteger("ZubControl", 1);
                for (const char* group : {"AllowBegin", "AllowEnd", "TimeLimit"})
                    for (const char* day : kDays)
                        reg.WriteInteger(std::string(group) + day, 8);
                reg.WriteInteger("BonusTime", 0);
                reg.WriteInteger("BonusDayOfYear", 0);
                for (const char* computer : {"testhost", "OTHERPC"}) {
                    reg.OpenKey(kUsersKey + account.name + "\\Computers\\" + computer, true);
                    reg.WriteInteger("TimeUsageMon", 10);
                    reg.WriteInteger("DayOfYearMon", dayOfYear);
                }
            }
            reg.CloseKey();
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
        user.TodaysLocalTimeUsage(world.clock.Local()) += 1;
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
