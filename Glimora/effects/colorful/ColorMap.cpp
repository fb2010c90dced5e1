/*
 * Turns a picture into LED frames. Loading decodes the picture and reads the speed saved for this
 * effect and controller; each tick then advances a position between 0 and 1, samples the row it
 * falls on and emits the colours. Until load has run there is no picture, and frames come out
 * black. The speed is written back on every change and again on unload.
 */
#include "ColorMap.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {
const QString kImageFolder = QStringLiteral("effects/colorful/");
const QString kImageSuffix = QStringLiteral(".png");
} // namespace

ColorMap::ColorMap(EffectWorkerOptions opts, QObject *parent)
    : AbsAnimatedEffect(parent)
    , opts(std::move(opts)) {}

ColorMap::~ColorMap() = default;

QString ColorMap::imagePath(const QString &effectId) {
    // Without a '.' the search gives -1, so mid(0) keeps the whole id.
    return kImageFolder + effectId.mid(effectId.lastIndexOf(QLatin1Char('.')) + 1) + kImageSuffix;
}

int ColorMap::load(const ControlOptions &options) {
    const QString path = imagePath(opts.id);
    image.load(path);
    if (image.isNull()) {
        qCritical() << "[ColorMap]: Not found file:" << path;
        // A missing picture plays black rather than whatever memory the image was given.
        image = QImage(kFallbackSide, kFallbackSide, QImage::Format_RGB888);
        image.fill(Qt::black);
    }
    // One format for every picture, so a frame reads pixels straight from the rows.
    image = image.convertToFormat(QImage::Format_RGB32);

    const QJsonValue stored = ConfigurationManager::instance()->effectJsonValue(
        opts.id, options.id, QString::fromLatin1(ConfigKeys::Effect::speed));
    // A missing or non-numeric setting gives the default speed.
    m_speed = stored.toDouble(kDefaultSpeed);
    ctlOptions = options;
    return 0;
}

EffectWorkerOptions ColorMap::options() {
    return opts;
}

void ColorMap::storeSpeed() {
    ConfigurationManager *config = ConfigurationManager::instance();
    config->setEffectJsonValue(opts.id, ctlOptions.id,
                               QString::fromLatin1(ConfigKeys::Effect::speed), m_speed);
    config->saveEffectJsonObj(opts.id);
}

void ColorMap::unload() {
    storeSpeed();
}

void ColorMap::setSpeed(double speed) {
    m_speed = speed;
    storeSpeed();
}

const QVector<GM_RGB> &ColorMap::nextFrame(double seconds) {
    const int height = image.height();
    const int width = image.width();
    QVector<GM_RGB> &frame = frames[frameIndex];
    // Two buffers take turns, so a returned frame stays unchanged through the next call and is
    // overwritten by the one after.
    frameIndex ^= 1;
    const int n = int(ctlOptions.nbLeds);
    frame.resize(n);
    if (height <= 0 || width <= 0) {
        std::fill(frame.begin(), frame.end(), GM_RGB{});
        return frame;
    }

    // At speed 1 a picture 300 rows high moves by 0.1 per second and wraps after ten. Dropping the
    // whole part turns 1.05 into 0.05.
    m_position += (1.0 / height) * seconds * kRowsPerSecond * m_speed;
    m_position -= std::trunc(m_position);
    // A negative speed runs the picture upwards and a non-finite one stops it; either way the
    // row stays inside the picture.
    if (!std::isfinite(m_position)) {
        m_position = 0.0;
    } else if (m_position < 0.0) {
        m_position += 1.0;
    }
    // Adding 1 to a tiny negative position can round to exactly 1.0, which would give a row just
    // past the end.
    m_row = std::clamp(int(height * m_position), 0, height - 1);

    const auto *pixels = reinterpret_cast<const QRgb *>(image.constScanLine(m_row));
    for (int i = 0; i < n; ++i) {
        // With 300 columns and 4 LEDs this reads columns 0, 75, 150 and 225.
        const int x = std::clamp(int(width * (double(i) / n)), 0, width - 1);
        const QRgb p = pixels[x];
        frame[i] = GM_RGB{uint8_t(qRed(p)), uint8_t(qGreen(p)), uint8_t(qBlue(p))};
    }
    return frame;
}

void ColorMap::tick(double seconds) {
    Q_EMIT updateColors(nextFrame(seconds));
}
