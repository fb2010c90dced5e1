// Cost of one frame on the main thread: correction of every colour byte and the serial frame
// built from it, for strips of common lengths.
#include "GMController.h"
#include "GMSerialPort.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

void frameBuildAndCorrection(benchmark::State &state) {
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

    // Two lines, as a strip split in halves; the colours change from frame to frame.
    QVector<QVector<QVector<GM_RGB>>> frames;
    for (int f = 0; f < 4; ++f) {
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

} // namespace

BENCHMARK(frameBuildAndCorrection)->Arg(60)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    // The controller's timers need an application object; its diagnostics are not measured.
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
