#include "AbsAnimatedEffect.h"

AbsAnimatedEffect::AbsAnimatedEffect(QObject *parent)
    : IEffectWorker(nullptr) {
    setParent(parent);
    elapsed.start();
    timer.setInterval(kFrameIntervalMs);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &AbsAnimatedEffect::onTimeout);
    // Runs from here on; whoever creates a worker loads it before returning to the event loop,
    // so the first tick comes after load.
    timer.start();
}

AbsAnimatedEffect::~AbsAnimatedEffect() = default;

void AbsAnimatedEffect::onCtlDirChanged(uint32_t) {}

void AbsAnimatedEffect::onCtlBrightnessChanged(float) {}

void AbsAnimatedEffect::onCtlKindNameChanged(QString) {}

void AbsAnimatedEffect::onCtlEnableChanged(bool) {}

void AbsAnimatedEffect::stop() {
    timer.stop();
}

void AbsAnimatedEffect::onTimeout() {
    tick(elapsed.restart() / 1000.0);
}
