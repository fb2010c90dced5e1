#pragma once

#include "AbsAnimatedEffect.h"

#include <QImage>

// Plays a picture over the LEDs: every frame shows one row, sampled at evenly spaced columns,
// and the row moves down the picture at the chosen speed, wrapping to the top. One class for
// all colour-map effects; the effect id names the picture.
class ColorMap : public AbsAnimatedEffect {
    Q_OBJECT
public:
    static constexpr double kDefaultSpeed = 1.0;
    static constexpr double kRowsPerSecond = 30.0;
    static constexpr int kFallbackSide = 300;

    Q_INVOKABLE explicit ColorMap(EffectWorkerOptions opts, QObject *parent = nullptr);
    ~ColorMap() override;

    int load(const ControlOptions &ctlOptions) override;
    EffectWorkerOptions options() override;
    void unload() override;
    void tick(double seconds) override;

    void setSpeed(double speed);
    double speed() const { return m_speed; }
    double position() const { return m_position; }
    // The row the last frame showed.
    int row() const { return m_row; }

    // "effects/colorful/<last part of the id>.png", relative to the program folder.
    static QString imagePath(const QString &effectId);

    // Advances by the seconds and computes the frame for the controller's LEDs.
    const QVector<GM_RGB> &nextFrame(double seconds);

private:
    void storeSpeed();

    EffectWorkerOptions opts;
    ControlOptions ctlOptions;
    QImage image;
    double m_speed = kDefaultSpeed;
    double m_position = 0.0;
    int m_row = 0;
    QVector<GM_RGB> frames[2];
    int frameIndex = 0;
};
