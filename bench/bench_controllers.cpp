// Cost of one frame on the main thread: correction of every colour byte and the serial frame
// built from it, for strips of common lengths; and of a frame the device already shows (a music
// effect in silence), which is corrected and compared but not written.
#include "GMController.h"
#include "GMSerialPort.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

// Frames of two lines, as a strip split in halves, as many different ones as asked for.
void run(benchmark::State &state, int different) {
    const int leds = int(state.range(0));
    ControlOptions options;
    options.id = QStringLiteral("GM5100:BENCH");
    options.nbLeds = uint32_t(leds);
    options.brightness = 0.8f;
    options.gama = 1.8f;
    GMController controller(options, new GMSerialPort);
    controller.applyLedCount();
    // The frames stop here instead of crossing to the port thread.
    QObject::disconnect(&controller, &GMController::writeToPort, nullptr, nullptr);
    qint64 bytes = 0;
    QObject::connect(&controller, &GMController::writeToPort,
                     [&bytes](const QByteArray &frame) { bytes += frame.size(); });

    QVector<QVector<QVector<GM_RGB>>> frames;
    for (int f = 0; f < different; ++f) {
        QVector<QVector<GM_RGB>> frame(2, QVector<GM_RGB>(leds / 2));
        for (auto &line : frame) {
            for (int i = 0; i < line.size(); ++i) {
                line[i] = {uint8_t(i + f), uint8_t(2 * i + f), uint8_t(3 * i + f)};
            }
        }
        frames.append(frame);
    }
    int next = 0;
    for (auto _ : state) {
        controller.update(frames.at(next));
        next = (next + 1) % frames.size();
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * leds);
    state.SetBytesProcessed(bytes);
}

// The colours change from frame to frame: every frame is written.
void frameBuildAndCorrection(benchmark::State &state) {
    run(state, 4);
}

// The same frame over and over: written once, then only corrected and compared.
void unchangedFrame(benchmark::State &state) {
    run(state, 1);
}

} // namespace

BENCHMARK(frameBuildAndCorrection)->Arg(60)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(unchangedFrame)->Arg(60)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    // The controller's timers need an application object; its diagnostics are not measured.
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
