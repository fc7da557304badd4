// Forged logind announcements against the service's session notifications, on the distribution's
// own bus policy: SessionNew of sessions that do not exist (3,000 a round), with 4 KB ids, that
// another account (nobody) addresses to the registration's connection. Counters: this process's
// resident memory before the first round and after the last (rss_start_kB, rss_end_kB) and the
// questions a round cost logind (queries). Run as root.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/sessions/LogindSessions.h"
#include "testsupport/ForgedSignals.h"
#include "testsupport/LogindBus.h"

namespace {

// A field of /proc/self/status in kB, -1 when missing.
long StatusField(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

void BM_ForgedAnnouncements(benchmark::State& state) {
    zub::test::LogindBus bus(zub::test::LogindBus::Policy::Stock);
    bus.AddSession("2", 1500, "kid", true);
    zub::sessions::LogindSessions logind;
    int events = 0;
    auto notifications = logind.RegisterSessionNotification([&](uint32_t, int32_t) { ++events; });
    if (!notifications) {
        state.SkipWithError("no registration");
        return;
    }
    zub::test::Forger forger(zub::test::ConnectionsOf(getpid()));
    bool active = true;
    state.counters["rss_start_kB"] = double(StatusField("VmRSS"));
    for (auto _ : state) {
        const long asked = static_cast<long>(bus.Queries().size());
        forger.SessionNews(static_cast<int>(state.range(0)), 4096);
        // logind's own change comes after the round: once it is seen, the round has been read.
        active = !active;
        bus.SetActive("2", active);
        const int seen = events;
        if (!zub::test::PumpUntil(*notifications, [&] { return events > seen; })) {
            state.SkipWithError("logind's own change was not seen");
            return;
        }
        state.counters["rss_end_kB"] = double(StatusField("VmRSS"));
        // Less the one question about logind's own change.
        state.counters["queries"] = double(static_cast<long>(bus.Queries().size()) - asked - 1);
    }
}

BENCHMARK(BM_ForgedAnnouncements)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
