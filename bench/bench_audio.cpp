// Cost of analysing one block of 2048 frames as a capturer does it: conversion to stereo planar
// float, Hann window, 2048-point real FFT and the band of the manager's capturers (0-16000 Hz),
// for the sample formats sound servers commonly hand out. The goal is 0.2 ms per block on one
// core; a block is 43 ms of audio at 48 kHz.
//
// With a sound server (the test desktop's, PULSE_SERVER): the time from taking an idle
// capturer of the default device, whose record stream is not running, to its first spectrum.
// The goal is 100 ms while something plays; one block alone is 43 ms of audio at 48 kHz.

#include "AudioCapManager.h"
#include "BandSpectrum.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QSemaphore>
#include <QThread>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// How long the start-up waits for the default device's capturer.
constexpr int kDevicesWaitMs = 5000;

struct Input {
    const char *name;
    AVSampleFormat format;
    int rate;
    int channels;
    quint64 mask;
};

const Input kInputs[] = {
    {"float stereo 48000", AV_SAMPLE_FMT_FLT, 48000, 2, AV_CH_LAYOUT_STEREO},
    {"s16 stereo 44100", AV_SAMPLE_FMT_S16, 44100, 2, AV_CH_LAYOUT_STEREO},
    {"s32 stereo 48000", AV_SAMPLE_FMT_S32, 48000, 2, AV_CH_LAYOUT_STEREO},
    {"float 5.1 48000", AV_SAMPLE_FMT_FLT, 48000, 6, AV_CH_LAYOUT_5POINT1},
};

// A block of music-like content: a few tones per channel at a moderate level.
std::vector<uint8_t> makeBlock(const Input &input) {
    const int bytes = av_get_bytes_per_sample(input.format);
    std::vector<uint8_t> block(
        static_cast<size_t>(BandSpectrum::kBlockFrames * input.channels * bytes));
    for (int n = 0; n < BandSpectrum::kBlockFrames; ++n) {
        for (int c = 0; c < input.channels; ++c) {
            const double t = static_cast<double>(n) / input.rate;
            const double v = 0.3 * std::sin(2 * M_PI * (220.0 + 110 * c) * t) +
                             0.2 * std::sin(2 * M_PI * 1500.0 * t) +
                             0.1 * std::sin(2 * M_PI * 6000.0 * t);
            uint8_t *p = block.data() + static_cast<size_t>((n * input.channels + c) * bytes);
            if (input.format == AV_SAMPLE_FMT_FLT) {
                const float f = static_cast<float>(v);
                std::memcpy(p, &f, sizeof f);
            } else if (input.format == AV_SAMPLE_FMT_S16) {
                const int16_t s = static_cast<int16_t>(v * 32767);
                std::memcpy(p, &s, sizeof s);
            } else {
                const int32_t s = static_cast<int32_t>(v * 2147483647.0);
                std::memcpy(p, &s, sizeof s);
            }
        }
    }
    return block;
}

void BM_AnalyseBlock(benchmark::State &state) {
    const Input &input = kInputs[state.range(0)];
    state.SetLabel(input.name);
    AudioStreamFormat format;
    format.sampleFormat = input.format;
    format.sampleRate = input.rate;
    format.channels = input.channels;
    format.channelMask = input.mask;
    BandSpectrum spectrum;
    if (!spectrum.setInputFormat(format)) {
        state.SkipWithError("format refused");
        return;
    }
    spectrum.setBand(BandSpectrum::edgeBin(0, input.rate, BandSpectrum::kBins),
                     BandSpectrum::edgeBin(16000, input.rate, BandSpectrum::kBins));
    const std::vector<uint8_t> block = makeBlock(input);
    for (auto _ : state) {
        QVector<SoundChannel> result;
        spectrum.analyse(block.data(), 0.5, result);
        benchmark::DoNotOptimize(result.constData());
    }
    state.SetItemsProcessed(state.iterations() * BandSpectrum::kBlockFrames);
}
BENCHMARK(BM_AnalyseBlock)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// Argument 0: nothing plays on the device. Argument 1: a player plays into it with 40 ms of
// latency, as when a music effect is chosen while music plays. An idle null sink hands its
// monitor data in blocks of up to 2 s and takes a new latency only at its next block, so the
// first case may wait that long on the test desktop; a suspended or playing device answers at
// once.
void BM_FirstSpectrumAfterAcquire(benchmark::State &state) {
    AudioCapManager *manager = AudioCapManager::instance();
    // The manager finds the devices and makes their capturers on a thread of its own once the
    // server answers; a server that has not in a few seconds counts as none.
    QString id;
    const QDeadlineTimer patience(kDevicesWaitMs);
    while (!patience.hasExpired()) {
        id = manager->defaultCapturer();
        if (!id.isEmpty() && manager->allCapturers().contains(id)) {
            break;
        }
        QThread::msleep(10);
    }
    if (id.isEmpty() || !manager->allCapturers().contains(id)) {
        state.SkipWithError("no sound server or no output device");
        return;
    }
    QProcess player;
    if (state.range(0) == 1) {
        state.SetLabel("while a player plays");
        player.setStandardInputFile(QStringLiteral("/dev/zero"));
        player.start(QStringLiteral("pacat"),
                     {QStringLiteral("--playback"), QStringLiteral("--device=") + id,
                      QStringLiteral("--latency-msec=40"), QStringLiteral("--raw")});
        if (!player.waitForStarted(5000)) {
            state.SkipWithError("pacat did not start");
            return;
        }
        // The sink takes the player's latency at the end of its current block.
        QThread::msleep(2500);
    } else {
        state.SetLabel("nothing plays");
    }
    for (auto _ : state) {
        QSemaphore arrived;
        QElapsedTimer clock;
        clock.start();
        QSharedPointer<AudioCapturer> capturer = manager->acquireCapturer(id);
        // Direct: the time is taken on the capture thread as the spectrum is emitted.
        const QMetaObject::Connection connection = QObject::connect(
            capturer.data(), &AudioCapturer::spectrumsChanged, capturer.data(),
            [&arrived](const QVector<SoundChannel> &) { arrived.release(); }, Qt::DirectConnection);
        const bool got = arrived.tryAcquire(1, 5000);
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        QObject::disconnect(connection);
        capturer.reset();
        manager->releaseCapturer(id);
        if (!got) {
            state.SkipWithError("no spectrum within 5 s");
            break;
        }
        // The stream is gone before the next take.
        QThread::msleep(50);
    }
    player.kill();
    player.waitForFinished(5000);
}
BENCHMARK(BM_FirstSpectrumAfterAcquire)
    ->DenseRange(0, 1)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
