/*
 * Computes a moving rainbow and sends it out on a timer. load copies the LED layout, starts the
 * timer and reads the stored speed; each timeout runs update, which emits what nextFrame computes.
 * The speed is the phase step per frame, and setSpeed both applies it and saves it for this
 * controller.
 */
#include "FlowingEffect.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "FrmFlowingEffect.h"

#include <QColor>
#include <QTimer>

#include <algorithm>

namespace {
const char *const kEffectName = "流光异彩";
} // namespace

FlowingEffect::FlowingEffect(QObject *parent)
    : IEffectWorker(parent) {}

FlowingEffect::~FlowingEffect() = default;

EffectWorkerOptions FlowingEffect::staticOptions() {
    // Built on the first call only, so one options panel is created rather than one per call.
    static const EffectWorkerOptions record =
        makeEffectWorkerOptions(QString::fromLatin1(kEffectId), QString::fromUtf8(kEffectName), 0,
                                new FrmFlowingEffect(nullptr));
    return record;
}

EffectWorkerOptions FlowingEffect::options() {
    return staticOptions();
}

int FlowingEffect::load(const ControlOptions &ctlOptions) {
    lines = ctlOptions.lines;
    nbLeds = ctlOptions.nbLeds;
    controllerId = ctlOptions.id;

    auto *timer = new QTimer(this);
    timer->setInterval(kFrameIntervalMs);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &FlowingEffect::update);
    timer->start();

    const QJsonValue stored = ConfigurationManager::instance()->effectJsonValue(
        options().id, controllerId, QString::fromLatin1(ConfigKeys::Effect::speed));
    // A stored value that is not a number gives the default.
    m_speed = std::clamp(stored.toDouble(kDefaultSpeed), kMinSpeed, kMaxSpeed);
    return 0;
}

void FlowingEffect::unload() {}

int FlowingEffect::speedLevel() const {
    // A speed of 0.025 gives level 50.
    return int(m_speed / kMaxSpeed * 100);
}

void FlowingEffect::setSpeed(int speed) {
    m_speed = speed / 100.0 * kMaxSpeed;
    ConfigurationManager *config = ConfigurationManager::instance();
    const QString effectId = options().id;
    config->setEffectJsonValue(effectId, controllerId,
                               QString::fromLatin1(ConfigKeys::Effect::speed), m_speed);
    config->saveEffectJsonObj(effectId);
}

const QVector<QVector<GM_RGB>> &FlowingEffect::nextFrame() {
    QVector<QVector<GM_RGB>> &frame = frames[frameIndex];
    frameIndex ^= 1;
    frame.resize(lines.size());
    if (nbLeds == 0) {
        for (QVector<GM_RGB> &line : frame) {
            line.clear();
        }
        return frame;
    }
    // With 4 LEDs and phase 0 the hues are 0.25, 0.5, 0.75 and 0. h is not reset between lines, so
    // the rainbow runs on from one line into the next.
    const double step = 1.0 / nbLeds;
    double h = m_phase;
    for (int l = 0; l < lines.size(); ++l) {
        QVector<GM_RGB> &line = frame[l];
        line.resize(int(lines.at(l)));
        for (GM_RGB &led : line) {
            h += step;
            // h was below 1 and step is at most 1, so one subtraction brings it back into the
            // range fromHsvF accepts.
            if (h >= 1.0) {
                h -= 1.0;
            }
            const QColor c = QColor::fromHsvF(h, 1.0, 1.0, 1.0);
            led = GM_RGB{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())};
        }
    }
    // At speed 0.01 a full turn takes about 100 frames, some 3.3 seconds.
    m_phase += m_speed;
    if (m_phase >= 1.0) {
        m_phase = 0.0;
    }
    return frame;
}

void FlowingEffect::update() {
    if (nbLeds == 0) {
        return;
    }
    Q_EMIT updateColors(nextFrame());
}

void FlowingEffect::onCtlDirChanged(uint32_t) {}

void FlowingEffect::onCtlBrightnessChanged(float) {}

void FlowingEffect::onCtlKindNameChanged(QString) {}

void FlowingEffect::onCtlEnableChanged(bool) {}
