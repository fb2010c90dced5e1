// One frame of each music effect for a strip of 300 LEDs, as the workers compute it on the main
// thread for every spectrum block or peak update (mode 2: for every mood-shadow tick).
//
// With the test desktop (its sound server in PULSE_SERVER, its display): the latency from a
// tone's start to the first frame on the wire that shows it, with the real program bound to
// music mode 1 on a strip on a pseudo-terminal. A player streams into a null sink of the
// benchmark's own at 10 ms of latency; the tone is written into its stream at the measured
// start. The goal is 60 ms at the median.
#include "AudioPeakValues.h"
#include "EffectBenchMain.h"
#include "MoodShadow.h"
#include "MusicMode1.h"
#include "MusicMode2.h"
#include "MusicMode3.h"
#include "MusicMode4.h"

#include "FakeSerialDevice.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <vector>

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

// The tone road: a null sink, a player streaming into it, the program and its strip.
constexpr int kRoadLeds = 60;
constexpr int kToneRate = 48000;
// 1500 Hz at 48 kHz is bin 64, labelled 64 / 1025 x 48000 = 2997 Hz by the capturer.
constexpr int kToneHz = 1500;
constexpr int kToneMs = 300;

QString pactlOut(const QStringList &arguments) {
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(TestSupport::kWaitMs);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool writeJsonFile(const QString &path, const QJsonObject &object) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(QJsonDocument(object).toJson()) > 0;
}

bool stripLit(const QByteArray &frame) {
    for (int i = 6; i < frame.size(); ++i) {
        if (frame.at(i) != 0) {
            return true;
        }
    }
    return false;
}

QByteArray toneBytes(double amplitude, int ms) {
    const int frames = kToneRate * ms / 1000;
    QByteArray bytes(frames * 2 * int(sizeof(float)), Qt::Uninitialized);
    auto *out = reinterpret_cast<float *>(bytes.data());
    for (int n = 0; n < frames; ++n) {
        const float v = float(amplitude * std::sin(2 * M_PI * kToneHz * n / double(kToneRate)));
        out[2 * n] = v;
        out[2 * n + 1] = v;
    }
    return bytes;
}

void BM_ToneToStrip(benchmark::State &state) {
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs the test desktop (PULSE_SERVER and DISPLAY)");
        return;
    }
    const QString sink =
        QStringLiteral("glimora_bench_tone_%1").arg(QCoreApplication::applicationPid());
    const QString module =
        pactlOut({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                  QStringLiteral("sink_name=") + sink, QStringLiteral("rate=%1").arg(kToneRate),
                  QStringLiteral("format=float32le"), QStringLiteral("channels=2")});
    if (module.isEmpty()) {
        state.SkipWithError("no null sink");
        return;
    }
    QTemporaryDir home;
    FakeSerialDevice device(FakeSerialDevice::Script::Right, "GM5100",
                            QByteArray::fromHex("01AB02CD"));
    const QString config = home.path() + "/config/Glimora";
    const auto fragment = [](int begin, int end, double minF, double maxF) {
        return QJsonObject{{"beginIndex", begin},  {"endIndex", end},
                           {"dbEnhance", 0.0},     {"mulEnhance", 1.0},
                           {"minFrequency", minF}, {"maxFrequency", maxF},
                           {"soundChannel", 0},    {"dir", 0}};
    };
    QProcess player;
    QProcess program;
    const auto finish = [&] {
        program.terminate();
        program.waitForFinished(TestSupport::kWaitMs);
        player.kill();
        player.waitForFinished(TestSupport::kWaitMs);
        pactlOut({QStringLiteral("unload-module"), module});
    };
    if (!device.open(home.path() + "/tone-strip") ||
        !writeJsonFile(config + "/controllers/GM5100_01AB02CD.json",
                       QJsonObject{{"nbLeds", kRoadLeds},
                                   {"lines", QJsonArray{kRoadLeds}},
                                   {"brightness", 1.0},
                                   {"workMode", "com.glimora.dynamicMusic"},
                                   {"subMode", "com.glimora.dynamicMusic.mode_1"}}) ||
        !writeJsonFile(
            config + "/effects/com_glimora_dynamicMusic_mode_1.json",
            QJsonObject{{"GM5100:01AB02CD",
                         QJsonObject{{"audioSource", sink},
                                     {"strength", 1.0},
                                     {"fragments", QJsonObject{{"tone", fragment(0, kRoadLeds, 2800,
                                                                                 3200)}}}}}})) {
        state.SkipWithError("no strip or settings");
        finish();
        return;
    }
    player.start(QStringLiteral("pacat"),
                 {QStringLiteral("--playback"), QStringLiteral("--device=") + sink,
                  QStringLiteral("--latency-msec=10"), QStringLiteral("--raw"),
                  QStringLiteral("--format=float32le"), QStringLiteral("--rate=%1").arg(kToneRate),
                  QStringLiteral("--channels=2")});
    QProcessEnvironment env = TestSupport::privateHomeEnvironment(home.path());
    env.insert("GLIMORA_SERIAL_PORTS", device.portName());
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(TestSupport::binDir() + "/Glimora", {"--auto_startup"});
    const auto lastLit = [&] {
        const QList<FakeSerialDevice::Frame> frames = device.frames();
        return !frames.isEmpty() && stripLit(frames.last().bytes);
    };
    const QByteArray tone = toneBytes(0.5, kToneMs);
    const auto play = [&](const QByteArray &bytes) {
        player.write(bytes);
        return player.waitForBytesWritten(TestSupport::kWaitMs);
    };
    // Bound and recording once a first tone comes through.
    if (!player.waitForStarted(TestSupport::kWaitMs) ||
        !program.waitForStarted(TestSupport::kWaitMs) ||
        !TestSupport::waitUntil([&] { return device.frameCount() > 0; }) || !play(tone) ||
        !TestSupport::waitUntil([&] { return lastLit(); }) ||
        !TestSupport::waitUntil([&] { return !lastLit(); })) {
        state.SkipWithError("the program never lit the strip");
        finish();
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        // The tone starts anywhere within an analysis block.
        QThread::msleep(200 + QRandomGenerator::global()->bounded(43));
        const int64_t start = FakeSerialDevice::nowMs();
        if (!play(tone)) {
            state.SkipWithError("the player took no tone");
            break;
        }
        int64_t litAt = -1;
        TestSupport::waitUntil([&] {
            for (const FakeSerialDevice::Frame &frame : device.frames()) {
                if (frame.atMs >= start && stripLit(frame.bytes)) {
                    litAt = frame.atMs;
                    return true;
                }
            }
            return false;
        });
        if (litAt < 0) {
            state.SkipWithError("the tone never reached the strip");
            break;
        }
        latencies.push_back(double(litAt - start));
        state.SetIterationTime((litAt - start) / 1000.0);
        TestSupport::waitUntil([&] { return !lastLit(); });
        device.resetObservations();
    }
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        state.counters["median_ms"] = latencies[latencies.size() / 2];
        state.counters["max_ms"] = latencies.back();
        state.counters["min_ms"] = latencies.front();
    }
    finish();
}
BENCHMARK(BM_ToneToStrip)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    return runEffectBenchmarks(argc, argv);
}
