/*
 * Lights each fragment as a whole in one gradient colour, picked by a peak that falls back over
 * time. Loading builds the fragment table through MusicMode1 and then one meter per fragment. For
 * each block the clock is read first, then MusicMode1 computes the levels and calls back into
 * renderFragment here, which moves the meter's peak and looks up its colour.
 */
#include "MusicMode3.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>

namespace {
constexpr int kFirstFrameDelayMs = 10;
// Just under 80, so the column index ends at 299; a level of 80 would give 300, one past the last
// column.
constexpr double kTopLevel = 79.999999;

QGradientStops blueToRed() {
    return {QGradientStop(0.0, QColor(0, 0, 255, 255)), QGradientStop(1.0, QColor(255, 0, 0, 255))};
}
} // namespace

MusicMode3::MusicMode3(EffectWorkerOptions options, QObject *parent)
    : MusicMode1(std::move(options), parent) {}

MusicMode3::~MusicMode3() = default;

int MusicMode3::load(const ControlOptions &options) {
    MusicMode1::load(options);
    setUpGradients();
    return 0;
}

void MusicMode3::setUpGradients() {
    // Fires from the event loop, after load has returned; with this object as context, it is
    // dropped if the effect is destroyed first.
    QTimer::singleShot(kFirstFrameDelayMs, Qt::PreciseTimer, this,
                       &MusicMode3::onRefreshTimerTriggered);
    const QGradientStops stops = blueToRed();
    const QVector<GM_RGB> columns = gradientColumns(stops);
    meters.clear();
    for (auto it = fragments().constBegin(); it != fragments().constEnd(); ++it) {
        meters.insert(it.key(), Meter{stops, columns, PeakFallOff(), QVector<GM_RGB>()});
    }
}

QVector<GM_RGB> MusicMode3::gradientColumns(const QGradientStops &stops) {
    QImage image(kSteps, 1, QImage::Format_RGB888);
    QLinearGradient gradient(0, 0, kSteps, 0);
    gradient.setStops(stops);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&image);
        painter.fillRect(image.rect(), QBrush(gradient));
    }
    QVector<GM_RGB> columns(kSteps);
    const uchar *p = image.constScanLine(0);
    for (int x = 0; x < kSteps; ++x) {
        columns[x] = GM_RGB{p[3 * x], p[3 * x + 1], p[3 * x + 2]};
    }
    return columns;
}

MusicMode3::Meter &MusicMode3::meterOf(const QString &name) {
    auto it = meters.find(name);
    if (it == meters.end()) {
        // A fragment added after load: an empty stop list, which paints the default gradient.
        it = meters.insert(name, Meter{QGradientStops(), gradientColumns(QGradientStops()),
                                       PeakFallOff(), QVector<GM_RGB>()});
    }
    return *it;
}

QVector<GM_RGB> MusicMode3::renderFragment(const QString &name, const Fragment &fragment,
                                           double level) {
    const int n = fragment.ledCount();
    if (n <= 0) {
        return {};
    }
    Meter &meter = meterOf(name);
    double shown = meter.fallOff.update(level, frameTime);
    shown = shown > 0.0 ? (shown < kTopLevel ? shown : kTopLevel) : 0.0;
    // Level 40 picks column 150, midway between blue and red. Level 0 picks column 0, so a silent
    // fragment glows blue instead of going dark.
    meter.colors.fill(meter.columns.at(int(kSteps * shown / MusicLevel::kMax)), n);
    return meter.colors;
}

void MusicMode3::spectrumUpdate(QVector<Spectrum>) {}

void MusicMode3::spectrumUpdate(QVector<SoundChannel> channels) {
    // Must precede the base call, which already renders with this time.
    frameTime = PeakFallOff::now();
    MusicMode1::spectrumUpdate(std::move(channels));
}

void MusicMode3::onRefreshTimerTriggered() {
    frameTime = PeakFallOff::now();
    // Passes level 0 directly, so the smoothing histories stay untouched.
    Q_EMIT updateColors(composeFrame([](Fragment &) { return 0.0; }));
}
