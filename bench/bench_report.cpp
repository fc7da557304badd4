// The weekly usage report for 1,000 accounts that each used 3 computers on every day of the week:
// the whole command (the stored usage read from this computer's hive, the text, the private file),
// and the text alone from usage already in memory.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "manager/HH.h"
#include "manager/UsageReport.h"
#include "platform/registry/Registry.h"
#include "shared/ZubUsers.h"
#include "testsupport/TempDir.h"

namespace {

// 1,000 users on 3 computers give 3,000 computer keys, and each key holds all seven days of the
// week.
constexpr int kUsers = 1000;
constexpr std::array<const char*, 3> kComputers = {"DESK", "LAPTOP", "ATTIC"};
constexpr std::array<const char*, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

struct World {
    zub::test::TempDir dir;
    zub::test::ScopedStores stores{dir};
    // While World lives, TEMP points into the benchmark's temporary folder.
    zub::test::ScopedEnv temp{"TEMP", dir.Path()};
    zub::FakeClock clock;
    zub::TZubUsers users;
    zub::TZubPrefs prefs;
    TShellOpenRecorder shell;  // the desktop is not part of the measure

    World() {
        clock.SetLocal(2026, 6, 14, 20, 0);  // a Sunday: the week is Monday 8 .. Sunday 14
        const zub::LocalTime today = clock.Local();
        prefs.RptTimeUsagePerComputer = true;
        zub::registry::Registry reg;
        bool ok = true;
        for (int i = 0; i < kUsers; ++i) {
            const std::string name = "user" + std::to_string(i);
            users.Add().Username = name;
            for (const char* computer : kComputers) {
                // The trailing && ok lets every key still be opened and written after a failure;
                // the failure is only remembered and reported once at the end.
                ok = reg.OpenKey(
                         std::string("\\") + zub::UsersKeyPath + name + "\\Computers\\" + computer,
                         true) &&
                     ok;
                for (int k = 0; k < 7; ++k) {
                    // kDays[6 - k] walks back from Sun (k = 0, today's day of year) to Mon (k = 6,
                    // six days earlier); usage is 10 + (i + k) % 50, so user 3 has 13 on Sunday
                    // and every value stays within 10..59.
                    reg.WriteInteger(std::string("TimeUsage") + kDays[6 - k], 10 + (i + k) % 50);
                    reg.WriteInteger(std::string("DayOfYear") + kDays[6 - k], today.dayOfYear - k);
                }
            }
        }
        ok = reg.CloseKey() && ok;
        if (!ok)
            std::fprintf(stderr, "the hive could not be filled\n");
    }
};

// Built on first use and shared by both benchmarks, so filling the hive happens before any timed
// loop.
World& TheWorld() {
    static World world;
    return world;
}

void BM_ReportCommand(benchmark::State& state) {
    World& w = TheWorld();
    for (auto _ : state)
        benchmark::DoNotOptimize(RunUsageReport(nullptr, w.users, w.prefs, w.clock));
}

void BM_ReportTextFromMemory(benchmark::State& state) {
    World& w = TheWorld();
    // Filled once through the stored lookup and keyed by user name and day of year, so the timed
    // loop below only builds the text.
    std::map<std::pair<std::string, int32_t>, std::vector<std::string>> usage;
    const TUsageLookup stored = StoredUsageLookup(w.prefs);
    const zub::LocalTime today = w.clock.Local();
    for (int i = 0; i < w.users.Count(); ++i)
        for (int k = 0; k < 7; ++k) {
            // Steps back k weekdays and wraps within 1..7; the +6 keeps the operand non-negative,
            // e.g. weekday 3 with k = 4 gives (3 - 4 + 6) % 7 + 1 = 6.
            const int32_t weekday = (today.weekday - k + 6) % 7 + 1;
            stored(w.users.GetItem(i), today.dayOfYear - k, weekday,
                   usage[{w.users.GetItem(i).Username, today.dayOfYear - k}]);
        }
    // Ignores the weekday and copies the prefilled lines; a pair that was not filled above is
    // inserted by operator[] and yields no lines.
    const TUsageLookup memory = [&usage](zub::TZubUser& User, int32_t DayOfYear, int32_t,
                                         std::vector<std::string>& Lines) {
        Lines = usage[{User.Username, DayOfYear}];
        return true;
    };
    // Holds the size of the last report built, for the report_bytes counter.
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = BuildUsageReport(w.users, w.prefs, today, memory);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["report_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_ReportCommand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportTextFromMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
