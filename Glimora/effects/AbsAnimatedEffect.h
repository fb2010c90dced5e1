#pragma once

#include "EffectsExport.h"
#include "IEffectWorker.h"

#include <QElapsedTimer>
#include <QTimer>

// Base of the effects that draw on their own clock: a 33 ms precise timer, running from
// construction, calls tick with the seconds since the previous tick.
class GLIMORA_EFFECTS_EXPORT AbsAnimatedEffect : public IEffectWorker {
public:
    static constexpr int kFrameIntervalMs = 33;

    explicit AbsAnimatedEffect(QObject *parent = nullptr);
    ~AbsAnimatedEffect() override;

    void onCtlDirChanged(uint32_t dir) override;
    void onCtlBrightnessChanged(float brightness) override;
    void onCtlKindNameChanged(QString kindName) override;
    void onCtlEnableChanged(bool enable) override;

    // Computes and emits one frame; seconds since the previous tick (the first: since
    // construction).
    virtual void tick(double seconds) = 0;

    void stop();

protected:
    QTimer timer;
    QElapsedTimer elapsed;

private:
    void onTimeout();
};
