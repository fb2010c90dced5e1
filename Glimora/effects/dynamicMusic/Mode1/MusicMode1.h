#pragma once

#include "AbsMusicEffect.h"
#include "Fragment.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

// Cuts the strip into named fragments; each shows the loudness of one frequency band as a bar
// of LEDs from green to red. One flat frame per spectrum block.
class MusicMode1 : public AbsMusicEffect {
    Q_OBJECT
public:
    Q_INVOKABLE explicit MusicMode1(EffectWorkerOptions options, QObject *parent = nullptr);
    ~MusicMode1() override;

    int load(const ControlOptions &ctlOptions) override;
    EffectWorkerOptions options() override;
    void unload() override;

    // Colours of one fragment for a level in 0..80; a result of another length than the
    // fragment's is left out of the frame.
    virtual QVector<GM_RGB> renderFragment(const QString &name, const Fragment &fragment,
                                           double level);

    void setFragment(const QString &name, const Fragment &fragment);
    void setStrength(double strength);
    // The strength slider: every fragment's factor and the strength, saved once together.
    void applyStrength(double strength);
    double strength() const { return m_strength; }
    const QHash<QString, Fragment> &fragments() const { return m_fragments; }

    // The ramp colour of position i of a bar of count lit LEDs: green through yellow to red.
    static GM_RGB levelColor(int i, int count);

public Q_SLOTS:
    void spectrumUpdate(QVector<Spectrum> spectrum) override;
    void spectrumUpdate(QVector<SoundChannel> channels) override;
    void onCtlDirChanged(uint32_t dir) override;
    void onCtlBrightnessChanged(float brightness) override;
    void onCtlKindNameChanged(QString kindName) override;
    void onCtlEnableChanged(bool enable) override;

protected:
    void clearColors() override;
    // Sizes the per-line frame after the controller's lines.
    void resizeLines();
    // Replaces the whole table (names and records) and orders it for drawing.
    void setFragmentTable(const QHash<QString, Fragment> &table);
    // The strength in memory only; saved with the table at unload.
    void setStrengthValue(double strength) { m_strength = strength; }
    // Composes a flat frame from each fragment's colours at the level the function gives.
    template <class LevelOf>
    const QVector<GM_RGB> &composeFrame(LevelOf levelOf);

    QVector<QVector<GM_RGB>> colors;
    int installDirection = 0;

private:
    void loadFragments();
    QJsonObject modelDefaults() const;
    void storeTable();
    // A fragment that reaches past the strip is cut to it; one left without LEDs is refused.
    bool fitToStrip(const QString &name, Fragment &fragment) const;
    void orderFragments();

    EffectWorkerOptions m_options;
    QHash<QString, Fragment> m_fragments;
    double m_strength = 1.0;
    // Fragments are drawn by name, so overlapping ones give the same frame on every run.
    QStringList drawOrder;
    QVector<GM_RGB> frame;
    // Reused for every bar: the frame has let go of it before the next one is drawn.
    QVector<GM_RGB> bar;
    // The ramp of a bar of count lit LEDs, drawn once per count.
    QHash<int, QVector<GM_RGB>> ramps;
};

template <class LevelOf>
const QVector<GM_RGB> &MusicMode1::composeFrame(LevelOf levelOf) {
    const int n = int(ctlOptions.nbLeds);
    frame.fill(GM_RGB{}, n);
    for (const QString &name : qAsConst(drawOrder)) {
        auto it = m_fragments.find(name);
        if (it == m_fragments.end()) {
            continue;
        }
        const double level = levelOf(*it);
        const QVector<GM_RGB> part = renderFragment(name, *it, level);
        if (part.size() != it->ledCount()) {
            continue;
        }
        for (int k = 0; k < part.size(); ++k) {
            const int led = it->beginIndex + k;
            if (led >= 0 && led < n) {
                frame[led] = part.at(k);
            }
        }
    }
    return frame;
}
