// The user administration on this computer's hive: the minute check's reload of 1,000 users with
// two computer subkeys each, and its save of their usage, against floors that make the same
// logical reads and writes straight through sqlite3 with the fewest statements and
// transactions: the reload as one range query of exactly the values the load uses (and, beside
// it, as two statements a user), the save as one transaction for all users, which is what one
// durable commit per check allows.
//
// Prints the ratios of reload, save and both to their floors, measured in alternation.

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

// The minute check's save of every user's usage, after a minute was counted: one batch, with
// the keys read ahead as the check reads them.
void MinuteSave(World& w) {
    zub::registry::ReadAhead ahead(zub::UsersKeyPath);
    zub::registry::CommitBatch batch;
    for (int i = 0; i < w.users.Count(); ++i) {
        zub::TZubUser& user = w.users.GetItem(i);
        ++user.TodaysLocalTimeUsage(w.today);
        benchmark::DoNotOptimize(user.SaveToRegistry(false, "", false, true, true));
    }
    benchmark::DoNotOptimize(batch.Finish());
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
        // Today's values only: the settings, and the stamp and count of today's weekday.
        std::string names;
        for (const char* group : {"AllowBegin", "AllowEnd", "TimeLimit"})
            for (const char* day : kDays)
                names += "'" + FoldName(std::string(group) + day) + "',";
        names += "'BONUSTIME','BONUSDAYOFYEAR','ZUBCONTROL',?3,?4";
        Prepare(range_,
                ("SELECT k.folded_path, v.dword FROM keys k JOIN key_values v ON v.key_id = k.id "
                 "AND v.folded_name IN (" +
                 names + ") WHERE k.folded_path >= ?1 AND k.folded_path < ?2")
                    .c_str());
        Prepare(put_,
                "INSERT INTO key_values (key_id, name, folded_name, type, dword, data) "
                "VALUES ((SELECT id FROM keys WHERE folded_path = ?1), ?2, ?3, 4, ?4, x'') "
                "ON CONFLICT (key_id, folded_name) "
                "DO UPDATE SET type = excluded.type, dword = excluded.dword, data = excluded.data");
        Prepare(begin_, "BEGIN IMMEDIATE");
        Prepare(commit_, "COMMIT");
    }
    ~Floor() {
        for (sqlite3_stmt* s : {settings_, usage_, range_, put_, begin_, commit_})
            sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    // The settings of every user, and today's stamp and count of each of its computers, in one
    // range query of the users' subtree.
    int64_t ReloadRange(const World& w) {
        std::string users = FoldName(zub::UsersKeyPath);
        std::string stamp = FoldName(std::string("DayOfYear") + kDays[w.today.weekday - 1]);
        std::string count = FoldName(std::string("TimeUsage") + kDays[w.today.weekday - 1]);
        Bind(range_, 1, users);
        Bind(range_, 2, users.substr(0, users.size() - 1) + "]");
        Bind(range_, 3, stamp);
        Bind(range_, 4, count);
        int64_t sum = 0;
        while (sqlite3_step(range_) == SQLITE_ROW)
            sum += sqlite3_column_bytes(range_, 0) + sqlite3_column_int64(range_, 1);
        sqlite3_reset(range_);
        return sum;
    }

    // The same with two statements a user: its settings, and its computers' stamps and counts.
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

    // Each user's count and stamp of today into this computer's subkey, all in one transaction.
    void Save(const World& w, int32_t minutes) {
        std::string stamp = std::string("DayOfYear") + kDays[w.today.weekday - 1];
        std::string count = std::string("TimeUsage") + kDays[w.today.weekday - 1];
        Step(begin_);
        for (const auto& account : w.accounts) {
            std::string key =
                FoldName(zub::UsersKeyPath + account.name + "\\Computers\\" + kThisComputer);
            for (const auto& [name, value] :
                 {std::pair{count, minutes}, std::pair{stamp, w.today.dayOfYear}}) {
                Bind(put_, 1, key);
                Bind(put_, 2, name);
                Bind(put_, 3, FoldName(name));
                sqlite3_bind_int64(put_, 4, value);
                Step(put_);
            }
        }
        Step(commit_);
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
    sqlite3_stmt *settings_ = nullptr, *usage_ = nullptr, *range_ = nullptr, *put_ = nullptr,
                 *begin_ = nullptr, *commit_ = nullptr;
};

void BM_FloorReload(benchmark::State& state) {
    World& w = TheWorld();
    Floor floor;
    for (auto _ : state)
        benchmark::DoNotOptimize(floor.Reload(w));
}

void BM_FloorReloadRange(benchmark::State& state) {
    World& w = TheWorld();
    Floor floor;
    for (auto _ : state)
        benchmark::DoNotOptimize(floor.ReloadRange(w));
}

void BM_FloorSave(benchmark::State& state) {
    World& w = TheWorld();
    Floor floor;
    int32_t minutes = 1000;
    for (auto _ : state)
        floor.Save(w, ++minutes);
}

// The check's reload and save against the floors, in alternation so that a machine whose load
// or disk flushes drift treats all alike. The reload's floor is the faster of the two.
void BM_Ratio(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    World& w = TheWorld();
    Floor floor;
    int32_t minutes = 100000;
    Clock::duration reload{}, save{}, floorReload{}, floorRange{}, floorSave{};
    auto timed = [](Clock::duration& sum, auto&& pass) {
        auto start = Clock::now();
        pass();
        sum += Clock::now() - start;
    };
    int turn = 0;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            switch ((turn + round) % 3) {
                case 0: {
                    // As in the check: one read ahead serves the reload and the save.
                    zub::registry::ReadAhead ahead(zub::UsersKeyPath);
                    timed(reload, [&] { w.users.ReloadFromRegistry(false, ""); });
                    timed(save, [&] { MinuteSave(w); });
                    break;
                }
                case 1:
                    timed(floorReload, [&] { benchmark::DoNotOptimize(floor.Reload(w)); });
                    timed(floorSave, [&] { floor.Save(w, ++minutes); });
                    break;
                default:
                    timed(floorRange, [&] { benchmark::DoNotOptimize(floor.ReloadRange(w)); });
                    break;
            }
        }
        ++turn;
    }
    auto ms = [&](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / state.iterations();
    };
    const double floorLoad = std::min(ms(floorReload), ms(floorRange));
    state.counters["reload_ms"] = ms(reload);
    state.counters["floor_reload_ms"] = ms(floorReload);
    state.counters["floor_range_ms"] = ms(floorRange);
    state.counters["save_ms"] = ms(save);
    state.counters["floor_save_ms"] = ms(floorSave);
    state.counters["reload_ratio"] = ms(reload) / floorLoad;
    state.counters["save_ratio"] = ms(save) / ms(floorSave);
    state.counters["ratio"] = (ms(reload) + ms(save)) / (floorLoad + ms(floorSave));
}

BENCHMARK(BM_Reload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinuteSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorReload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorReloadRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ratio)->Unit(benchmark::kMillisecond)->MinTime(10);

// Keeps the figures counted by BM_Ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.counters.count("ratio"))
                counters = run.counters;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Get(const char* name) const {
        auto it = counters.find(name);
        return it == counters.end() ? 0 : it->second.value;
    }
    benchmark::UserCounters counters;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.Get("ratio") > 0) {
        std::printf("reload: %.1f ms, floor %.1f ms (range) / %.1f ms (2 a user), ratio %.2f\n",
                    reporter.Get("reload_ms"), reporter.Get("floor_range_ms"),
                    reporter.Get("floor_reload_ms"), reporter.Get("reload_ratio"));
        std::printf("save: %.1f ms, floor %.1f ms, ratio %.2f\n", reporter.Get("save_ms"),
                    reporter.Get("floor_save_ms"), reporter.Get("save_ratio"));
        std::printf("reload + save ratio %.2f\n", reporter.Get("ratio"));
    }
    benchmark::Shutdown();
    return 0;
}
