#pragma once

#include "IEffectWorker.h"

// A rainbow along the LEDs: one turn of the hue circle spread over all LEDs of the controller,
// shifted a little on every 33 ms frame.
class FlowingEffect : public IEffectWorker {
    Q_OBJECT
public:
    static constexpr const char *kEffectId = "com.glimora.colorful.flowingEffect";
    static constexpr double kDefaultSpeed = 0.01;
    static constexpr double kMinSpeed = 0.01;
    static constexpr double kMaxSpeed = 0.05;
    static constexpr int kFrameIntervalMs = 33;

    Q_INVOKABLE explicit FlowingEffect(QObject *parent = nullptr);
    ~FlowingEffect() override;

    static EffectWorkerOptions staticOptions();

    int load(const ControlOptions &ctlOptions) override;
    EffectWorkerOptions options() override;
    void unload() override;

    // The speed as the panel's slider position (0..100).
    int speedLevel() const;
    double speed() const { return m_speed; }
    double phase() const { return m_phase; }

    // Computes the next frame and advances the phase; an empty frame when there are no LEDs.
    const QVector<QVector<GM_RGB>> &nextFrame();

public Q_SLOTS:
    void onCtlDirChanged(uint32_t dir) override;
    void onCtlBrightnessChanged(float brightness) override;
    void onCtlKindNameChanged(QString kindName) override;
    void onCtlEnableChanged(bool enable) override;
    void setSpeed(int speed);

private Q_SLOTS:
    void update();

private:
    double m_phase = 0.0;
    QVector<uint32_t> lines;
    uint32_t nbLeds = 0;
    QString controllerId;
    double m_speed = kDefaultSpeed;
    // Two frames used in turn: the controller keeps the previous one until the next arrives,
    // so the one written now is not shared and is filled in place.
    QVector<QVector<GM_RGB>> frames[2];
    int frameIndex = 0;
};
