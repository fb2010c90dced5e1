// One screen-sync frame as the screen-sync thread computes it: a 120 x 67 frame in, 200 LEDs out,
// at the default blur (kernel 23) and saturation, for each mode; and the frame a capturer sends
// again while the screen stands still.
#include "BottomHalfScreen.h"
#include "CinemaScreen.h"
#include "ConfigurationManager.h"
#include "FullScreenMode.h"
#include "LeftHalfScreen.h"
#include "RightHalfScreen.h"
#include "TopHalfScreen.h"

#include <QApplication>
#include <QColor>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr uint32_t kLeds = 200;

ControlOptions strip() {
    ControlOptions options;
    options.id = QStringLiteral("BENCH:SYNC");
    options.model = QStringLiteral("GM6240");
    options.lines = {50, 50, 50, 50};
    options.nbLeds = kLeds;
    return options;
}

// A mode fed by the benchmark instead of a capturer.
template <class Mode>
class Fed : public Mode {
public:
    Fed()
        : Mode(record()) {
        if constexpr (std::is_base_of_v<FullScreenMode, Mode>) {
            this->loadMap(strip());
        }
        this->setControlOptions(strip());
        QObject::connect(
            this, qOverload<const QVector<QVector<GM_RGB>> &>(&IEffectWorker::updateColors),
            [this](const QVector<QVector<GM_RGB>> &colors) { last = colors.constData(); });
    }
    const void *last = nullptr;

private:
    static EffectWorkerOptions record() {
        EffectWorkerOptions r;
        r.id = QStringLiteral("com.glimora.screenSync.bench");
        return r;
    }
};

// Two different pictures of a lively screen, so every frame is a new one.
QImage picture(int seed) {
    QImage image(120, 67, QImage::Format_RGBA8888);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixelColor(
                x, y,
                QColor::fromHsv((x * 3 + y * 5 + seed * 40) % 360, 200, 80 + (x + y + seed) % 170));
        }
    }
    return image;
}

// The saturation step of every sampled colour, for the 200 LEDs of one frame.
void BM_AdjustColor(benchmark::State &state) {
    const QImage source = picture(0);
    std::vector<GM_RGB> colours;
    for (int i = 0; i < int(kLeds); ++i) {
        const QRgb c = source.pixel(i % source.width(), i % source.height());
        colours.push_back(GM_RGB{uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c))});
    }
    std::vector<GM_RGB> adjusted(colours.size());
    for (auto _ : state) {
        for (size_t i = 0; i < colours.size(); ++i) {
            adjusted[i] = AbsScreenSync::adjustColor(colours[i], 0.3);
        }
        benchmark::DoNotOptimize(adjusted.data());
    }
}
BENCHMARK(BM_AdjustColor)->Unit(benchmark::kMicrosecond);

template <class Mode>
void BM_Frame(benchmark::State &state) {
    Fed<Mode> worker;
    const QImage frames[2] = {picture(1), picture(2)};
    int i = 0;
    for (auto _ : state) {
        worker.frameInput(frames[i ^= 1]);
        benchmark::DoNotOptimize(worker.last);
    }
}
BENCHMARK_TEMPLATE(BM_Frame, TopHalfScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Frame, BottomHalfScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Frame, LeftHalfScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Frame, RightHalfScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Frame, FullScreenMode)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Frame, CinemaScreen)->Unit(benchmark::kMicrosecond);

// The capturer sends its last picture again: the last colours go out again.
template <class Mode>
void BM_ResentFrame(benchmark::State &state) {
    Fed<Mode> worker;
    const QImage frame = picture(3);
    worker.frameInput(frame);
    for (auto _ : state) {
        worker.frameInput(frame);
        benchmark::DoNotOptimize(worker.last);
    }
}
BENCHMARK_TEMPLATE(BM_ResentFrame, LeftHalfScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_ResentFrame, FullScreenMode)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir config;
    ConfigurationManager::setConfigPath(config.path());
    QApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
