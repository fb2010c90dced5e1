/*
 * Shows a mirrored spectrum with one fragment per LED: the left channel runs from the first LED,
 * the right from the last, and frequencies rise towards the middle. The table is computed from the
 * strip's length at load; drawing adds a weight and leaves the colour to MusicMode3.
 */
#include "MusicMode4.h"

namespace {
constexpr double kTopLevel = 79.99999;
} // namespace

MusicMode4::MusicMode4(EffectWorkerOptions options, QObject *parent)
    : MusicMode3(std::move(options), parent) {}

MusicMode4::~MusicMode4() = default;

int MusicMode4::load(const ControlOptions &options) {
    // Skips the loading of MusicMode1 and its stored fragments, so the frame rows and direction
    // are set here.
    AbsMusicEffect::load(options);
    const int n = int(ctlOptions.nbLeds);
    colors = QVector<QVector<GM_RGB>>{QVector<GM_RGB>(n)};

    QHash<QString, Fragment> table;
    // Without LEDs there is no band to show (and no width to divide by).
    if (n > 0) {
        // Rounded up: 61 LEDs give 31 bands, and at the middle LED, 30, the right entry replaces
        // the left under the same name.
        const int half = n - n / 2;
        const double step = kBandsWidth / half;
        double f = kLowestFrequency;
        for (int c = 0; c < half; ++c) {
            Fragment left;
            left.beginIndex = c;
            left.endIndex = c + 1;
            left.soundChannel = 1;
            left.minFrequency = f;
            left.maxFrequency = f + step;
            left.dbEnhance = 0.0;
            left.mulEnhance = kEnhance;
            left.dir = 0;
            table.insert(QString::number(c), left);

            Fragment right = left;
            right.beginIndex = n - 1 - c;
            right.endIndex = n - c;
            right.soundChannel = 2;
            table.insert(QString::number(n - 1 - c), right);
            f += step;
        }
    }
    // The table must be in place before setUpGradients, which makes a meter per fragment.
    setFragmentTable(table);
    setUpGradients();
    setStrengthValue(kEnhance);
    installDirection = int(ctlOptions.installDirection);
    return 0;
}

QVector<GM_RGB> MusicMode4::renderFragment(const QString &name, const Fragment &fragment,
                                           double level) {
    const int n = int(ctlOptions.nbLeds);
    // The weight grows towards the middle: on 60 LEDs it is 1 at both ends and 30 at LEDs 29 and
    // 30, so level 2 counts as 60 there.
    const int weight =
        fragment.soundChannel == 1 ? fragment.beginIndex + 1 : n - fragment.beginIndex;
    double weighted = weight * level;
    weighted = weighted > 0.0 ? (weighted < kTopLevel ? weighted : kTopLevel) : 0.0;
    return MusicMode3::renderFragment(name, fragment, weighted);
}
