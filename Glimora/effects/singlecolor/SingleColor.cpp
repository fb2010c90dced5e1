/*
 * Fills a whole controller with one colour and hands the frame on through updateColors. load() has
 * to come first: it sizes the frame from the controller's lines and sets the id under which the
 * colour is stored. It then restores the stored colour, or falls back to white, and starts the
 * timer that repeats the frame. Both the timer and a newly picked colour go through setColor(),
 * which fills, saves if needed and emits.
 */
#include "SingleColor.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "FrmSingleColor.h"

#include <QDebug>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace {
const char *const kEffectName = "单色模式";
} // namespace

SingleColor::SingleColor(QObject *parent)
    : IEffectWorker(parent) {}

SingleColor::~SingleColor() = default;

EffectWorkerOptions SingleColor::staticOptions() {
    static const EffectWorkerOptions record =
        makeEffectWorkerOptions(QString::fromLatin1(kEffectId), QString::fromUtf8(kEffectName), 0,
                                new FrmSingleColor(nullptr));
    return record;
}

EffectWorkerOptions SingleColor::options() {
    return staticOptions();
}

std::optional<QRgb> SingleColor::storedColor(const QString &controllerId) {
    const QJsonValue value = ConfigurationManager::instance()->effectJsonValue(
        QString::fromLatin1(kEffectId), controllerId,
        QString::fromLatin1(ConfigKeys::Effect::color));
    if (value.isDouble()) {
        const double d = value.toDouble();
        // The range is tested before the cast because converting an out-of-range double to an
        // unsigned integer is undefined. 4294901760 (0xFFFF0000, opaque red) passes; -1 and 0.5
        // count as no colour.
        if (std::isfinite(d) && std::floor(d) == d && d >= 0.0 && d <= 4294967295.0) {
            return QRgb(d);
        }
        return std::nullopt;
    }
    if (value.isString()) {
        bool ok = false;
        // Text has to be a plain decimal number: "4294901760" gives red, while "#ff0000" fails to
        // parse and counts as nothing stored.
        const uint rgb = value.toString().toUInt(&ok);
        if (ok) {
            return QRgb(rgb);
        }
    }
    return std::nullopt;
}

int SingleColor::load(const ControlOptions &options) {
    colors.resize(options.lines.size());
    for (int i = 0; i < options.lines.size(); ++i) {
        colors[i].resize(int(options.lines.at(i)));
    }
    // Must precede setColor() below, which may save under ctlOptions.id.
    ctlOptions = options;

    const std::optional<QRgb> stored = storedColor(ctlOptions.id);
    if (stored) {
        // Set before setColor() so that an opaque stored colour is not written straight back.
        // fromRgb() ignores alpha, so a stored 16711680 (0x00FF0000) becomes 4294901760, differs
        // from savedRgb and is saved once in that form.
        savedRgb = stored;
        setColor(QColor::fromRgb(*stored));
        qInfo() << "[SingleColor]: Single color mode is starting, current color:" << m_color
                << ", controller: " << ctlOptions.id;
    } else {
        qInfo() << "[SingleColor]: Not found single color mode configuration " << ctlOptions.id;
        // While savedRgb is empty this also stores white for the controller.
        setColor(QColor(255, 255, 255, 255));
    }

    timer.setInterval(kRefreshIntervalMs);
    connect(&timer, &QTimer::timeout, this, [this] { setColor(m_color); });
    timer.start();
    return 0;
}

void SingleColor::setColor(QColor color) {
    m_color = color;
    const GM_RGB rgb{uint8_t(color.red()), uint8_t(color.green()), uint8_t(color.blue())};
    for (QVector<GM_RGB> &line : colors) {
        std::fill(line.begin(), line.end(), rgb);
    }
    // The refresh goes through here twice a second; the file is written only for a new colour.
    if (!savedRgb || *savedRgb != color.rgb()) {
        storeColor();
    }
    Q_EMIT updateColors(colors);
}

void SingleColor::storeColor() {
    const QString effectId = QString::fromLatin1(kEffectId);
    ConfigurationManager *config = ConfigurationManager::instance();
    // A double, because opaque colours exceed a signed int: white is 4294967295, which a double
    // holds exactly.
    config->setEffectJsonValue(effectId, ctlOptions.id,
                               QString::fromLatin1(ConfigKeys::Effect::color),
                               double(m_color.rgb()));
    config->saveEffectJsonObj(effectId);
    savedRgb = m_color.rgb();
}

void SingleColor::unload() {
    storeColor();
    qInfo() << "[Single color]: Single color mode is stopping, controller: " << ctlOptions.id
            << "color: " << m_color;
}

void SingleColor::onCtlDirChanged(uint32_t) {}

void SingleColor::onCtlBrightnessChanged(float) {}

void SingleColor::onCtlKindNameChanged(QString) {}

void SingleColor::onCtlEnableChanged(bool) {}
