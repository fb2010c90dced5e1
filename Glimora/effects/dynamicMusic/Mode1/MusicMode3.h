#pragma once

#include "MusicMode1.h"
#include "PeakFallOff.h"

#include <QGradientStops>
#include <QHash>
#include <QMap>
#include <QVector>

// The fragments of the level meter, each lit in one colour of a blue-to-red gradient at its
// falling peak level.
class MusicMode3 : public MusicMode1 {
    Q_OBJECT
public:
    // Columns of the gradient over the level range 0..80.
    static constexpr int kSteps = 300;

    Q_INVOKABLE explicit MusicMode3(EffectWorkerOptions options, QObject *parent = nullptr);
    ~MusicMode3() override;

    int load(const ControlOptions &ctlOptions) override;
    QVector<GM_RGB> renderFragment(const QString &name, const Fragment &fragment,
                                   double level) override;

    // The gradient of kSteps columns drawn once for a stop list.
    static QVector<GM_RGB> gradientColumns(const QGradientStops &stops);

public Q_SLOTS:
    void spectrumUpdate(QVector<Spectrum> spectrum) override;
    void spectrumUpdate(QVector<SoundChannel> channels) override;

protected:
    // Blue-to-red gradients, fresh falling peaks for every fragment and the first frame.
    void setUpGradients();

private Q_SLOTS:
    void onRefreshTimerTriggered();

private:
    struct Meter {
        QGradientStops stops;
        QVector<GM_RGB> columns; // drawn from stops whenever they are set
        PeakFallOff fallOff;
        QVector<GM_RGB> colors; // reused frame after frame once the frame let go of it
    };
    Meter &meterOf(const QString &name);

    QHash<QString, Meter> meters;
    qint64 frameTime = 0; // the clock once per frame, for every falling peak
};
