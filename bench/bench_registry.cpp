// The user administration on this computer's hive: the collection's reload of 1,000 users with
// two computer subkeys each, and the minute check's save of their usage, against a floor that
// makes the same logical reads and writes straight through sqlite3 with the fewest statements
// and transactions (one transaction per key commit, as durability at each close demands).
//
// Prints the ratio of (reload + save) to (floor reload + floor save), measured in alternation.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/UsersFixture.h"
#include "platform/core/Environment.h"
#include "platform/registry/Registry.h"
#include "platform/registry/Store.h"
#include "shared/ZubUsers.h"
#include "testsupport/TempDir.h"

namespace {

using zub::bench::kDays;
using zub::bench::kThisComputer;
using zub::registry::FoldName;
using zub::registry::Registry;

// This computer's hive holding the benchmark's users, and the collection loaded from it.
struct World {
    zub::test::TempDir dir;
    zub::test::ScopedStores stores{dir};
    zub::bench::UsersFixture fixture;
    zub::TZubUsers users;
    const zub::LocalTime& today = fixture.today;
    const std::vector<zub::Account>& accounts = fixture.accounts.accounts;

    World() {
        Registry reg;
        if (!fixture.Store(reg))
            std::fprintf(stderr, "the hive could not be filled\n");
        users.LoadFromRegistry(false, "");
    }
};

World& TheWorld() {
    static World world;
    return world;
}

void BM_Reload(benchmark::State& state) {
    World& w = TheWorld();
    for (auto _ : state)
        benchmark::DoNotOptimize(w.users.ReloadFromRegistry(false, ""));
}

// The minute check's save of every user's usage, after a minute was counted.
void MinuteSave(World& w) {
    for (int i = 0; i < w.users.Count(); ++i) {
        zub::TZubUser& user = w.users.GetItem(i);
        ++user.TodaysLocalTimeUsage(w.today);
        benchmark::DoNotOptimize(user.SaveToRegistry(false, "", false, true, true));
    }
}

void BM_MinuteSave(benchmark::State& state) {
    World& w = TheWorld();
    for (auto _ : state)
        MinuteSave(w);
}

// The floor: one connection and its prepared statements, the schema's own queries.
class Floor {
  public:
    Floor() {
        sqlite3_open_v2(zub::env::MachineHivePath().c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(db_, 10000);
        Prepare(settings_,
                "SELECT v.name, v.type, v.dword FROM keys k JOIN key_values v ON v.key_id = k.id "
                "WHERE k.folded_path = ?1 ORDER BY v.id");
        Prepare(usage_,
                "SELECT c.name, v.folded_name, v.type, v.dword FROM keys p "
                "JOIN keys c ON c.parent_id = p.id "
                "LEFT JOIN key_values v ON v.key_id = c.id AND v.folded_name IN (?2, ?3) "
                "WHERE p.folded_path = ?1 ORDER BY c.folded_name");
        Prepare(keyId_, "SELECT id FROM keys WHERE folded_path = ?1");
        Prepare(put_,
                "INSERT INTO key_values (key_id, name, folded_name, type, dword, data) "
                "VALUES (?1, ?2, ?3, 4, ?4, x'') ON CONFLICT (key_id, folded_name) "
                "DO UPDATE SET type = excluded.type, dword = excluded.dword, data = excluded.data");
        Prepare(begin_, "BEGIN IMMEDIATE");
        Prepare(commit_, "COMMIT");
    }
    ~Floor() {
        for (sqlite3_stmt* s : {settings_, usage_, keyId_, put_, begin_, commit_})
            sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    // The settings of each user, and today's stamp and count of each of its computers.
    int64_t Reload(const World& w) {
        int64_t sum = 0;
        std::string stamp = FoldName(std::string("DayOfYear") + kDays[w.today.weekday - 1]);
        std::string count = FoldName(std::string("TimeUsage") + kDays[w.today.weekday - 1]);
        for (const auto& account : w.accounts) {
            std::string key = FoldName(zub::UsersKeyPath + account.name);
            Bind(settings_, 1, key);
            while (sqlite3_step(settings_) == SQLITE_ROW)
                sum += sqlite3_column_int64(settings_, 2);
            sqlite3_reset(settings_);
            std::string computers = key + "\\COMPUTERS";
            Bind(usage_, 1, computers);
            Bind(usage_, 2, stamp);
            Bind(usage_, 3, count);
            while (sqlite3_step(usage_) == SQLITE_ROW)
                sum += sqlite3_column_int64(usage_, 3);
            sqlite3_reset(usage_);
        }
        return sum;
    }

    // Each user's count and stamp of today into this computer's subkey: one transaction each.
    void Save(const World& w, int32_t minutes) {
        std::string stamp = std::string("DayOfYear") + kDays[w.today.weekday - 1];
        std::string count = std::string("TimeUsage") + kDays[w.today.weekday - 1];
        for (const auto& account : w.accounts) {
            std::string key =
                FoldName(zub::UsersKeyPath + account.name + "\\Computers\\" + kThisComputer);
            Step(begin_);
            Bind(keyId_, 1, key);
            sqlite3_step(keyId_);
            int64_t id = sqlite3_column_int64(keyId_, 0);
            sqlite3_reset(keyId_);
            for (const auto& [name, value] :
                 {std::pair{count, minutes}, std::pair{stamp, w.today.dayOfYear}}) {
                sqlite3_bind_int64(put_, 1, id);
                Bind(put_, 2, name);
                Bind(put_, 3, FoldName(name));
                sqlite3_bind_int64(put_, 4, value);
                Step(put_);
            }
            Step(commit_);
        }
    }

  private:
    void Prepare(sqlite3_stmt*& s, const char* sql) {
        sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    }
    static void Bind(sqlite3_stmt* s, int i, const std::string& v) {
        sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    static void Step(sqlite3_stmt* s) {
        sqlite3_step(s);
        sqlite3_reset(s);
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt *settings_ = nullptr, *usage_ = nullptr, *keyId_ = nullptr, *put_ = nullptr,
                 *begin_ = nullptr, *commit_ = nullptr;
};

void BM_FloorReload(benchmark::State& state) {
    World& w = TheWorld();
    Floor floor;
    for (auto _ : state)
        benchmark::DoNotOptimize(floor.Reload(w));
}

void BM_FloorSave(benchmark::State& state) {
    World& w = TheWorld();
    Floor floor;
    int32_t minutes = 1000;
    for (auto _ : state)
        floor.Save(w, ++minutes);
}

// Reload and save against the floor's reload and save, in alternation so that a machine whose
// load or disk flushes drift treats both alike.
void BM_Ratio(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    World& w = TheWorld();
    Floor floor;
    int32_t minutes = 100000;
    Clock::duration ours{}, base{};
    bool oursFirst = true;
    for (auto _ : state) {
        for (int round = 0; round < 2; ++round) {
            auto start = Clock::now();
            if (oursFirst == (round == 0)) {
                w.users.ReloadFromRegistry(false, "");
                MinuteSave(w);
                ours += Clock::now() - start;
            } else {
                benchmark::DoNotOptimize(floor.Reload(w));
                floor.Save(w, ++minutes);
                base += Clock::now() - start;
            }
        }
        oursFirst = !oursFirst;
    }
    auto ms = [&](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / state.iterations();
    };
    state.counters["ours_ms"] = ms(ours);
    state.counters["floor_ms"] = ms(base);
    state.counters["ratio"] = ms(ours) / ms(base);
}

BENCHMARK(BM_Reload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinuteSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorReload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ratio)->Unit(benchmark::kMillisecond)->MinTime(10);

// Keeps the ratio counted by BM_Ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("ratio");
            if (run.run_type == Run::RT_Iteration && it != run.counters.end()) {
                ratio = it->second.value;
                ours = run.counters.at("ours_ms").value;
                floor = run.counters.at("floor_ms").value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double ratio = 0, ours = 0, floor = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.ratio > 0)
        std::printf("reload + minute save: %.1f ms, floor %.1f ms, ratio %.2f\n", reporter.ours,
                    reporter.floor, reporter.ratio);
    benchmark::Shutdown();
    return 0;
}
