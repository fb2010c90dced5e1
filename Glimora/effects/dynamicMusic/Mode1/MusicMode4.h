#pragma once

#include "MusicMode3.h"

// A mirrored spectrum: the first half of the strip shows the left channel and the second half
// the right, one LED per band, the lowest band at both ends and the highest in the middle.
class MusicMode4 : public MusicMode3 {
    Q_OBJECT
public:
    static constexpr double kLowestFrequency = 40.0;
    static constexpr double kBandsWidth = 1600.0;
    static constexpr double kEnhance = 3.0;

    Q_INVOKABLE explicit MusicMode4(EffectWorkerOptions options, QObject *parent = nullptr);
    ~MusicMode4() override;

    // Generates the table; stored fragments and strength are not read.
    int load(const ControlOptions &ctlOptions) override;
    QVector<GM_RGB> renderFragment(const QString &name, const Fragment &fragment,
                                   double level) override;
};
