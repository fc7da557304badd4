// The tray agent under a real X server with a tray host (Xvfb and trayer).
//
// BM_StartupToVisibleIcon: from the main form's construction (user and preferences read, icon,
// menu and pipe client made, first connection attempt) until the tray host has embedded the icon;
// items are start-ups. BM_AgentIdle: the real ZUBapp program, connected to a pipe server and then
// left alone: its resident memory after start-up, and over the idle time (--idle_seconds, 60 by
// default) its CPU time and its context switches. An agent that does not poll switches only for
// the messages and timers it has, and there are none while it is idle.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "pipes/PipeServer.h"
#include "platform/dispatch/Dispatcher.h"
#include "shared/WindowsUsers.h"
#include "shared/ZubShared.h"
#include "shared/ZubUsers.h"
#include "testsupport/TempDir.h"
#include "testsupport/qt/XWindows.h"
#include "testsupport/qt/XvfbDisplay.h"
#include "tray/Main.h"
#include "tray/ZubMessageDialog.h"
#include "tray/tests/MainFormTesting.h"

extern char** environ;

namespace {

int idleSeconds = 60;

bool IconEmbedded() {
    return zub::test::EmbeddedTrayIcons() > 0;
}

// /proc/pid/status field in kB (or count), -1 when missing.
long StatusField(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// utime + stime of pid in clock ticks.
long CpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i)
        fields >> skip;
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return utime + stime;
}

void BM_StartupToVisibleIcon(benchmark::State& state) {
    zub::test::TempDir dir;
    zub::test::ScopedStores stores(dir);
    zub::test::StoreUser("kid", true);
    zub::TZubMessageDialogForm dialog;
    zub::test::SoundRecorder sound;
    zub::test::BalloonRecorder balloon;
    zub::TMainFormOptions options;
    options.Username = "kid";
    options.ConnectAttempts = 1;
    options.Sound = &sound;
    options.Balloon = &balloon;
    for (auto _ : state) {
        auto form = std::make_unique<zub::TMainForm>(dialog, options);
        if (!zub::test::QtPumpUntil(IconEmbedded)) {
            state.SkipWithError("the tray host did not take the icon in");
            return;
        }
        state.PauseTiming();
        form.reset();
        zub::test::QtPumpUntil([] { return !IconEmbedded(); });
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_AgentIdle(benchmark::State& state) {
    zub::test::TempDir dir;
    chmod(dir.Path().c_str(), 0755);
    zub::test::ScopedStores stores(dir);
    // The program serves the account it runs as.
    zub::test::StoreUser(zub::GetCurrentUserName(), true);

    // A pipe server on a thread of its own, so the agent connects at its first attempt and then
    // has no timer left.
    std::atomic<bool> stop{false};
    std::atomic<int> connects{0};
    std::thread serverThread([&] {
        zub::TPipeServer server;
        server.SetPipeName(zub::ServicePipeName);
        server.OnPipeConnect = [&](zub::TObject*, uint32_t) { ++connects; };
        server.SetActive(true);
        while (!stop) {
            zub::dispatch::MsgWait(nullptr, zub::dispatch::WakeMask::kAll,
                                   std::chrono::milliseconds(100));
            zub::dispatch::Pump();
        }
        server.SetActive(false);
    });

    for (auto _ : state) {
        const std::string program = ZUB_APP_PATH;
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        pid_t pid = -1;
        const auto started = std::chrono::steady_clock::now();
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("ZUBapp did not start");
            break;
        }
        while (connects == 0 &&
               std::chrono::steady_clock::now() - started < std::chrono::seconds(30))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Let the start-up settle (the icon's embedding, the first paint).
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const long rss = StatusField(pid, "VmRSS");
        const long cpuBefore = CpuTicks(pid);
        const long switchesBefore = StatusField(pid, "voluntary_ctxt_switches") +
                                    StatusField(pid, "nonvoluntary_ctxt_switches");
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const long cpuAfter = CpuTicks(pid);
        const long switchesAfter = StatusField(pid, "voluntary_ctxt_switches") +
                                   StatusField(pid, "nonvoluntary_ctxt_switches");
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        state.counters["connected"] = connects > 0 ? 1 : 0;
        state.counters["rss_kB"] = double(rss);
        state.counters["idle_s"] = idleSeconds;
        state.counters["idle_cpu_ms"] =
            double(cpuAfter - cpuBefore) * 1000.0 / sysconf(_SC_CLK_TCK);
        state.counters["idle_ctx_switches"] = double(switchesAfter - switchesBefore);
    }
    stop = true;
    serverThread.join();
}

BENCHMARK(BM_StartupToVisibleIcon)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_AgentIdle)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--idle_seconds=", 15) == 0)
            idleSeconds = std::atoi(argv[i] + 15);
    }
    zub::test::TempDir runtime;
    chmod(runtime.Path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    zub::test::XvfbDisplay tray(zub::test::XvfbDisplay::Tray::Host);
    if (!tray.Missing().empty()) {
        fprintf(stderr, "%s\n", tray.Missing().c_str());
        return 1;
    }
    QApplication app(argc, argv);
    if (!zub::test::QtPumpUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) {
        fprintf(stderr, "trayer offers no system tray\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
