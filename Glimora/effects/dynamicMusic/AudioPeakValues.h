#pragma once

#include "AbsMusicEffect.h"

#include <QColor>
#include <QMap>
#include <QVector>

// The eight peak-level effects: in each segment of the line a share of the LEDs proportional
// to the peak level is lit, from a ten-colour palette (variants 1 to 3, rotating each second in
// 5 to 7) or in a colour fading through red, green and blue (4); variant 8 lights the whole
// line in the fading colour and lets the peak set its brightness. The segments come from the
// controller's or the model's layout file, or halve the line.
class AudioPeakValues : public AbsMusicEffect {
    Q_OBJECT
public:
    struct Segment {
        int id = 0;
        int start = 0; // 1-based LED positions
        int stop = 0;
        int direction = 0; // 1 grows from start towards stop, anything else from stop
    };

    static constexpr int kPaletteSize = 10;
    static constexpr int kMaxKeyNum = 65535;

    Q_INVOKABLE explicit AudioPeakValues(EffectWorkerOptions opt, QObject *parent = nullptr);
    ~AudioPeakValues() override;

    EffectWorkerOptions options() override;
    void readJson(QString model, QString ctlId);

    int variant() const { return m_variant; }
    int ledCount() const { return m_ledCount; }
    int keyNum() const { return m_keyNum; }
    const QVector<Segment> &segments() const { return m_segments; }
    QColor fadeColor() const { return QColor(fadeRed, fadeGreen, fadeBlue); }

    // The palette colour of a bar position; variants 5 to 7 shift it with the wall clock's
    // seconds.
    QColor paletteColor(int variant, int index);
    static QColor scaleColor(const QColor &color, int percent);

    using AbsMusicEffect::spectrumUpdate;

public Q_SLOTS:
    int load(const ControlOptions &ctlOptions) override;
    void unload() override;
    void peakValuesChanged(QVector<QVector<QString>> peaks) override;
    void spectrumUpdate(QVector<SoundChannel> channels) override;

protected:
    void clearColors() override;
    bool drawsOnSpectra() const override { return false; }
    bool drawsOnPeaks() const override { return true; }

private:
    void advanceFade();
    void dropOutsideSegments();

    EffectWorkerOptions m_options;
    int m_ledCount = 255;
    QVector<Segment> m_segments;
    int m_width_size = 20;
    int m_height_size = 15;
    int m_keyNum = 0;
    int fadeRed = 0;
    int fadeGreen = 0;
    int fadeBlue = 0;
    int fadeStep = 5;
    QMap<int, QVector<QColor>> palettes;
    int m_variant = 1;
    QVector<GM_RGB> frame;
};
