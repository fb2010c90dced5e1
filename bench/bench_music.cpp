// One frame of each music effect for a strip of 300 LEDs, as the workers compute it on the main
// thread for every spectrum block or peak update (mode 2: for every mood-shadow tick).
#include "AudioPeakValues.h"
#include "EffectBenchMain.h"
#include "MoodShadow.h"
#include "MusicMode1.h"
#include "MusicMode2.h"
#include "MusicMode3.h"
#include "MusicMode4.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr uint32_t kLeds = 300;

// A controller whose stored source names no device: the benchmark alone feeds the worker.
ControlOptions strip(const QString &effectId, const QString &id, QVector<uint32_t> lines) {
    ControlOptions options;
    options.id = id;
    options.lines = std::move(lines);
    options.nbLeds = kLeds;
    ConfigurationManager::instance()->setEffectJsonValue(effectId, id, "audioSource",
                                                         QStringLiteral("bench.none"));
    return options;
}

EffectWorkerOptions record(const QString &id) {
    EffectWorkerOptions r;
    r.id = id;
    return r;
}

// A block as the capturer sends it: two channels of 341 bins up to 16 kHz, music-like levels
// falling with the frequency.
QVector<SoundChannel> musicBlock() {
    QVector<SoundChannel> block(2);
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 341; ++i) {
            Spectrum bin;
            bin.frequency = float(i) / 1025.0f * 48000.0f;
            bin.decibel = 60.0f - 0.1f * i + 5.0f * float(std::sin(i * 0.7 + c));
            block[c].spectrums.append(bin);
        }
    }
    return block;
}

template <class Meter>
void meterFrame(benchmark::State &state, const char *id) {
    const QString effectId = QString::fromLatin1(id);
    Meter meter(record(effectId));
    meter.load(strip(effectId, QStringLiteral("BENCH:%1").arg(effectId), {150, 150}));
    const QVector<SoundChannel> block = musicBlock();
    for (auto _ : state) {
        meter.spectrumUpdate(block);
    }
}

void BM_MusicMode1Frame(benchmark::State &state) {
    meterFrame<MusicMode1>(state, "com.glimora.dynamicMusic.mode_1");
}
BENCHMARK(BM_MusicMode1Frame);

void BM_MusicMode3Frame(benchmark::State &state) {
    meterFrame<MusicMode3>(state, "com.glimora.dynamicMusic.mode_3");
}
BENCHMARK(BM_MusicMode3Frame);

// 300 one-LED fragments, each with its own band, falling peak and weight.
void BM_MusicMode4Frame(benchmark::State &state) {
    meterFrame<MusicMode4>(state, "com.glimora.dynamicMusic.mode_4");
}
BENCHMARK(BM_MusicMode4Frame);

// The mood shadow's frame and its scaling by the loudness.
void BM_MusicMode2Frame(benchmark::State &state) {
    const QString effectId = QStringLiteral("com.glimora.dynamicMusic.mode_2");
    MusicMode2 mode(record(effectId));
    mode.load(strip(effectId, QStringLiteral("BENCH:MODE2"), {150, 150}));
    mode.spectrumUpdate(musicBlock());
    for (auto _ : state) {
        mode.moodShadow()->tick(0.033);
    }
    mode.unload();
}
BENCHMARK(BM_MusicMode2Frame);

void BM_MusicMode2Loudness(benchmark::State &state) {
    const QString effectId = QStringLiteral("com.glimora.dynamicMusic.mode_2");
    MusicMode2 mode(record(effectId));
    mode.load(strip(effectId, QStringLiteral("BENCH:MODE2L"), {150, 150}));
    const QVector<SoundChannel> block = musicBlock();
    for (auto _ : state) {
        mode.spectrumUpdate(block);
    }
    mode.unload();
}
BENCHMARK(BM_MusicMode2Loudness);

// Peak variants on the two halves of the line.
void BM_PeakValuesFrame(benchmark::State &state) {
    const QString effectId =
        QStringLiteral("com.glimora.dynamicMusic.peakValues_%1").arg(state.range(0));
    AudioPeakValues effect(record(effectId));
    effect.load(strip(effectId, QStringLiteral("BENCH:PEAK%1").arg(state.range(0)), {300}));
    const QVector<QVector<QString>> peaks{{QStringLiteral("0.700"), QStringLiteral("-3.567")},
                                          {QStringLiteral("0.650"), QStringLiteral("-4.308")}};
    for (auto _ : state) {
        effect.peakValuesChanged(peaks);
    }
}
BENCHMARK(BM_PeakValuesFrame)->DenseRange(1, 8);

} // namespace

int main(int argc, char **argv) {
    return runEffectBenchmarks(argc, argv);
}
