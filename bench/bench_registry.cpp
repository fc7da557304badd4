// The user administration on this computer's hive: the minute check's reload of 1,000 users with
// two computer subkeys each, and its save of their usage, against floors that make the same
// reads and writes straight through sqlite3, as fast as it allows on this schema.
//
// The reload's floor reads the rows of the check's read-ahead, every key of the users' subtree
// and every value of these keys, in one read transaction: the keys' ids and paths from the path
// index alone, then one pass over key_values in its own order with the columns a DWORD needs,
// each value matched to its key through a table by id. The same rows in one statement (each value
// joined to its key) are measured beside it and the faster is the floor; so far the two reads.
// The save's floor writes each user's count (one more than stored) and stamp of today in one
// transaction, one UPDATE a value by its row id, looked up once as the check's save knows its key
// ids from the read-ahead; with the hive's own journal and synchronous setting.
//
// Prints the ratios of reload, save and both to their floors, measured in alternation.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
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

// The floor: one connection set up as the hive's own writable one (so the same rollback journal
// and synchronous setting: the defaults, which the hive keeps), its statements prepared once, and
// the ids of the rows the save writes looked up once, as a reader of them learns them.
class Floor {
  public:
    explicit Floor(const World& w) {
        sqlite3_open_v2(zub::env::MachineHivePath().c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_busy_timeout(db_, 10000);
        sqlite3_exec(db_, "PRAGMA cache_spill = OFF", nullptr, nullptr, nullptr);
        // The path index alone gives a key's id and path, without a lookup in the table.
        Prepare(keys_,
                "SELECT id, folded_path FROM keys WHERE folded_path >= ?1 AND folded_path < ?2");
        // The table's own order; the values here are all DWORDs, so their (empty) data is not read.
        Prepare(values_, "SELECT key_id, name, type, dword FROM key_values");
        Prepare(joined_,
                "SELECT v.key_id, k.folded_path, v.name, v.type, v.dword "
                "FROM key_values v CROSS JOIN keys k ON k.id = v.key_id "
                "WHERE k.folded_path >= ?1 AND k.folded_path < ?2");
        // The count one more than stored, as the check's is: a row left as it was is not written.
        Prepare(count_, "UPDATE key_values SET dword = dword + 1 WHERE id = ?1");
        Prepare(stamp_, "UPDATE key_values SET dword = ?2 WHERE id = ?1");
        Prepare(begin_, "BEGIN");
        Prepare(beginWrite_, "BEGIN IMMEDIATE");
        Prepare(commit_, "COMMIT");
        subtree_ = FoldName("System\\ZUB\\Users");
        subtreeEnd_ = subtree_ + "]";
        const char* day = kDays[w.today.weekday - 1];
        sqlite3_stmt* row = nullptr;
        Prepare(row,
                "SELECT v.id FROM keys k JOIN key_values v ON v.key_id = k.id "
                "WHERE k.folded_path = ?1 AND v.folded_name = ?2");
        for (const auto& account : w.accounts) {
            const std::string key =
                FoldName(zub::UsersKeyPath + account.name + "\\Computers\\" + kThisComputer);
            for (const char* name : {"TimeUsage", "DayOfYear"}) {
                const std::string folded = FoldName(name + std::string(day));
                Bind(row, 1, key);
                Bind(row, 2, folded);
                rows_.push_back(sqlite3_step(row) == SQLITE_ROW ? sqlite3_column_int64(row, 0) : 0);
                sqlite3_reset(row);
            }
        }
        sqlite3_finalize(row);
    }
    ~Floor() {
        for (sqlite3_stmt* s :
             {keys_, values_, joined_, count_, stamp_, begin_, beginWrite_, commit_})
            sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    // Every key of the users' subtree and every value of these keys, in one read transaction:
    // the keys from the path index, then one pass over all values, each matched to its key by id.
    int64_t Reload() {
        int64_t sum = 0;
        Step(begin_);
        inSubtree_.assign(inSubtree_.size(), 0);
        Bind(keys_, 1, subtree_);
        Bind(keys_, 2, subtreeEnd_);
        while (sqlite3_step(keys_) == SQLITE_ROW) {
            const auto* path = reinterpret_cast<const char*>(sqlite3_column_text(keys_, 1));
            const auto size = static_cast<size_t>(sqlite3_column_bytes(keys_, 1));
            if (size > subtree_.size() && path[subtree_.size()] != '\\')
                continue;  // a sibling whose name begins with the subtree's
            const auto id = static_cast<size_t>(sqlite3_column_int64(keys_, 0));
            if (id >= inSubtree_.size())
                inSubtree_.resize(id + 1);
            inSubtree_[id] = 1;
            sum += static_cast<int64_t>(size);
        }
        sqlite3_reset(keys_);
        while (sqlite3_step(values_) == SQLITE_ROW) {
            const auto key = static_cast<size_t>(sqlite3_column_int64(values_, 0));
            if (key < inSubtree_.size() && inSubtree_[key])
                sum += sqlite3_column_bytes(values_, 1) + sqlite3_column_int(values_, 2) +
                       sqlite3_column_int64(values_, 3);
        }
        sqlite3_reset(values_);
        Step(commit_);
        return sum;
    }

    // The same rows in one statement: the values in the table's order, each with its key.
    int64_t ReloadJoined() {
        int64_t sum = 0;
        Step(begin_);
        Bind(joined_, 1, subtree_);
        Bind(joined_, 2, subtreeEnd_);
        while (sqlite3_step(joined_) == SQLITE_ROW) {
            const auto* path = reinterpret_cast<const char*>(sqlite3_column_text(joined_, 1));
            if (static_cast<size_t>(sqlite3_column_bytes(joined_, 1)) > subtree_.size() &&
                path[subtree_.size()] != '\\')
                continue;
            sum += sqlite3_column_int64(joined_, 0) + sqlite3_column_bytes(joined_, 2) +
                   sqlite3_column_int(joined_, 3) + sqlite3_column_int64(joined_, 4);
        }
        sqlite3_reset(joined_);
        Step(commit_);
        return sum;
    }

    // Each user's count and stamp of today into this computer's subkey, all in one transaction.
    void Save(const World& w) {
        Step(beginWrite_);
        for (size_t i = 0; i < rows_.size(); ++i) {
            sqlite3_stmt* put = i % 2 == 0 ? count_ : stamp_;
            sqlite3_bind_int64(put, 1, rows_[i]);
            if (put == stamp_)
                sqlite3_bind_int64(put, 2, w.today.dayOfYear);
            Step(put);
        }
        Step(commit_);
    }

  private:
    void Prepare(sqlite3_stmt*& s, const char* sql) {
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db_));
    }
    static void Bind(sqlite3_stmt* s, int i, const std::string& v) {
        sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    }
    void Step(sqlite3_stmt* s) {
        if (int rc = sqlite3_step(s); rc != SQLITE_DONE && rc != SQLITE_ROW)
            std::fprintf(stderr, "%s: %s\n", sqlite3_sql(s), sqlite3_errmsg(db_));
        sqlite3_reset(s);
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt *keys_ = nullptr, *values_ = nullptr, *joined_ = nullptr, *count_ = nullptr,
                 *stamp_ = nullptr, *begin_ = nullptr, *beginWrite_ = nullptr, *commit_ = nullptr;
    std::string subtree_, subtreeEnd_;  // the range [subtree_, subtreeEnd_) of folded paths
    std::vector<int64_t> rows_;         // key_values ids: each user's count, then its stamp
    std::vector<uint8_t> inSubtree_;    // by key id
};

void BM_FloorReload(benchmark::State& state) {
    World& w = TheWorld();
    Floor floor(w);
    for (auto _ : state)
        benchmark::DoNotOptimize(floor.Reload());
}

void BM_FloorReloadJoined(benchmark::State& state) {
    World& w = TheWorld();
    Floor floor(w);
    for (auto _ : state)
        benchmark::DoNotOptimize(floor.ReloadJoined());
}

void BM_FloorSave(benchmark::State& state) {
    World& w = TheWorld();
    Floor floor(w);
    for (auto _ : state)
        floor.Save(w);
}

// The check's reload and save against the floors, in alternation so that a machine whose load
// or disk flushes drift treats all alike. The reload's floor is the faster of the two.
void BM_Ratio(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    World& w = TheWorld();
    // The joined read on a connection of its own, whose cache, like the others', was always made
    // stale by another's write since its last read.
    Floor floor(w), joined(w);
    Clock::duration reload{}, save{}, floorReload{}, floorJoined{}, floorSave{};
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
                    timed(floorReload, [&] { benchmark::DoNotOptimize(floor.Reload()); });
                    timed(floorSave, [&] { floor.Save(w); });
                    break;
                default:
                    timed(floorJoined, [&] { benchmark::DoNotOptimize(joined.ReloadJoined()); });
                    break;
            }
        }
        ++turn;
    }
    auto ms = [&](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / state.iterations();
    };
    const double floorLoad = std::min(ms(floorReload), ms(floorJoined));
    state.counters["reload_ms"] = ms(reload);
    state.counters["floor_reload_ms"] = ms(floorReload);
    state.counters["floor_joined_ms"] = ms(floorJoined);
    state.counters["save_ms"] = ms(save);
    state.counters["floor_save_ms"] = ms(floorSave);
    state.counters["reload_ratio"] = ms(reload) / floorLoad;
    state.counters["save_ratio"] = ms(save) / ms(floorSave);
    state.counters["ratio"] = (ms(reload) + ms(save)) / (floorLoad + ms(floorSave));
}

BENCHMARK(BM_Reload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinuteSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorReload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorReloadJoined)->Unit(benchmark::kMillisecond);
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
        std::printf(
            "reload: %.1f ms, floor %.1f ms (2 reads) / %.1f ms (1 statement), ratio %.2f\n",
            reporter.Get("reload_ms"), reporter.Get("floor_reload_ms"),
            reporter.Get("floor_joined_ms"), reporter.Get("reload_ratio"));
        std::printf("save: %.1f ms, floor %.1f ms, ratio %.2f\n", reporter.Get("save_ms"),
                    reporter.Get("floor_save_ms"), reporter.Get("save_ratio"));
        std::printf("reload + save ratio %.2f\n", reporter.Get("ratio"));
    }
    benchmark::Shutdown();
    return 0;
}
