// One frame of each animated colour effect for a strip of 300 LEDs, as the 33 ms timers compute
// it on the main thread.
#include "ColorMap.h"
#include "EffectBenchMain.h"
#include "FlowingEffect.h"
#include "MoodShadow.h"

#include <benchmark/benchmark.h>

namespace {

constexpr uint32_t kLeds = 300;

ControlOptions strip(const QString &id, QVector<uint32_t> lines = {kLeds}) {
    ControlOptions options;
    options.id = id;
    options.lines = std::move(lines);
    options.nbLeds = kLeds;
    return options;
}

EffectWorkerOptions record(const char *id) {
    EffectWorkerOptions r;
    r.id = QString::fromLatin1(id);
    return r;
}

void BM_FlowingFrame(benchmark::State &state) {
    FlowingEffect effect;
    effect.load(strip("BENCH:FLOW"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(effect.nextFrame().constData());
    }
}
BENCHMARK(BM_FlowingFrame);

void BM_ColorMapFrame(benchmark::State &state) {
    ColorMap effect(record("com.glimora.colorful.ColorMap_3"));
    effect.load(strip("BENCH:MAP"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(effect.nextFrame(0.033).constData());
    }
}
BENCHMARK(BM_ColorMapFrame);

void BM_MoodShadowFrame(benchmark::State &state) {
    MoodShadow effect(record("com.glimora.colorful.moodShadow"));
    effect.load(strip("BENCH:MOOD", {150, 150}));
    for (auto _ : state) {
        benchmark::DoNotOptimize(effect.nextFrame(0.033).constData());
    }
}
BENCHMARK(BM_MoodShadowFrame);

// The frame right after the user changed the gradient: the strip is drawn again.
void BM_MoodShadowFrameAfterEdit(benchmark::State &state) {
    MoodShadow effect(record("com.glimora.colorful.moodShadow"));
    effect.load(strip("BENCH:MOODEDIT", {150, 150}));
    const QList<QGradientStop> keys = effect.keyColors();
    for (auto _ : state) {
        effect.setKeyColor(keys);
        benchmark::DoNotOptimize(effect.nextFrame(0.033).constData());
    }
}
BENCHMARK(BM_MoodShadowFrameAfterEdit);

} // namespace

int main(int argc, char **argv) {
    return runEffectBenchmarks(argc, argv);
}
