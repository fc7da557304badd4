// The manager's main window on Qt's offscreen platform, over 1,000 accounts of a temp hive, each
// under control with a count of today on this computer and on two others.
//
// BM_ListLoad: a new main window shown for the first time: the accounts listed, every record
// read, the rows and bars made. BM_ListRefresh: the refresh of a shown window, as the refresh
// command and every stored change run it: the records reread, the rows rebuilt, the bars placed.
// BM_ListRebuild: the rows and bars of that refresh alone, without the reading.
// Items are accounts.

#include <QApplication>
#include <QDialog>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/UsersFixture.h"
#include "manager/Main.h"
#include "platform/registry/Registry.h"
#include "testsupport/TempDir.h"

namespace {

constexpr const char* kThirdComputer = "THIRDPC";

struct ManagerGround {
    zub::test::TempDir dir;
    zub::test::ScopedStores stores{dir};
    zub::bench::UsersFixture fixture;
    bool ok = true;

    ManagerGround() {
        zub::registry::Registry reg;
        ok = fixture.Store(reg);
        for (const zub::Account& account : fixture.accounts.accounts) {
            const std::string key = std::string("\\") + zub::UsersKeyPath + account.name +
                                    "\\Computers\\" + kThirdComputer;
            ok = reg.OpenKey(key, true) && ok;
            for (const char* day : zub::bench::kDays) {
                reg.WriteInteger(std::string("TimeUsage") + day, 5);
                reg.WriteInteger(std::string("DayOfYear") + day, fixture.today.dayOfYear);
            }
        }
        ok = reg.CloseKey() && ok;
    }

    std::unique_ptr<TMainForm> Window() const {
        auto form = std::make_unique<TMainForm>();
        form->IsAdminCheck = [] { return true; };
        form->ShowModal = [](QDialog&) { return int(QDialog::Rejected); };
        form->Terminate = [] {};
        return form;
    }
};

ManagerGround& Ground() {
    static ManagerGround ground;
    return ground;
}

// A shown main window over the ground's accounts.
std::unique_ptr<TMainForm> ShownWindow(benchmark::State& state) {
    if (!Ground().ok)
        state.SkipWithError("the users could not be stored");
    std::unique_ptr<TMainForm> form = Ground().Window();
    form->show();
    return form;
}

void BM_ListLoad(benchmark::State& state) {
    if (!Ground().ok)
        state.SkipWithError("the users could not be stored");
    for (auto _ : state) {
        std::unique_ptr<TMainForm> form = Ground().Window();
        form->show();
        benchmark::DoNotOptimize(form->Users().Count());
        state.PauseTiming();
        form.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * zub::bench::kUsers);
}

void BM_ListRefresh(benchmark::State& state) {
    std::unique_ptr<TMainForm> form = ShownWindow(state);
    for (auto _ : state)
        form->AMEditRefreshExecute();
    state.SetItemsProcessed(state.iterations() * zub::bench::kUsers);
}

void BM_ListRebuild(benchmark::State& state) {
    std::unique_ptr<TMainForm> form = ShownWindow(state);
    for (auto _ : state)
        form->RebuildUserList();
    state.SetItemsProcessed(state.iterations() * zub::bench::kUsers);
}

BENCHMARK(BM_ListLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListRefresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListRebuild)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
