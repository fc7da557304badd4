// The drawing components on Qt's offscreen platform.
//
// BM_BarPosition*: a paint after a change of Position alone, which reuses the cached bar image;
// BM_BarRebuild*: a paint after a change of colour, which builds the ramp again; both at the
// manager's row size (36 x 12), the default size (200 x 20) and a large bar (1920 x 200). Items
// are paints. BM_PopupOpen: the entries of a popup of 20 items built at an opening; items are
// openings.

#include <QApplication>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "components/ActnPopupCtrl.h"
#include "components/KyProgressBar.h"

namespace {

QSize BarSize(const benchmark::State& state) {
    return QSize(int(state.range(0)), int(state.range(1)));
}

void BM_BarPosition(benchmark::State& state) {
    TKyProgressBar bar;
    bar.resize(BarSize(state));
    bar.SetShowPosText(false);
    QImage target(bar.size(), QImage::Format_RGB32);
    bar.render(&target);
    int32_t position = 0;
    for (auto _ : state) {
        position = position == 100 ? 1 : position + 1;
        bar.SetPosition(position);
        bar.render(&target);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["builds"] = bar.BarImageBuilds();
}

void BM_BarRebuild(benchmark::State& state) {
    TKyProgressBar bar;
    bar.resize(BarSize(state));
    bar.SetShowPosText(false);
    bar.SetPosition(60);
    QImage target(bar.size(), QImage::Format_RGB32);
    TColor colour = 0;
    for (auto _ : state) {
        colour = (colour + 0x010101) & 0xFFFFFF;
        bar.SetBarColor2(colour);
        bar.render(&target);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BarPositionText(benchmark::State& state) {
    TKyProgressBar bar;
    QImage target(bar.size(), QImage::Format_RGB32);
    int32_t position = 0;
    for (auto _ : state) {
        position = position == 100 ? 1 : position + 1;
        bar.SetPosition(position);
        bar.render(&target);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PopupOpen(benchmark::State& state) {
    TPopupActionBarEx popup;
    for (int i = 0; i < 20; ++i)
        popup.Items().Add(QString("Item %1").arg(i));
    for (auto _ : state) {
        popup.popup(QPoint(0, 0));
        popup.hide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.SetItemsProcessed(state.iterations());
}

void BarSizes(benchmark::internal::Benchmark* b) {
    b->Args({36, 12})->Args({200, 20})->Args({1920, 200});
}

BENCHMARK(BM_BarPosition)->Apply(BarSizes);
BENCHMARK(BM_BarRebuild)->Apply(BarSizes);
BENCHMARK(BM_BarPositionText);
BENCHMARK(BM_PopupOpen);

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
