#pragma once

#include "AbsMusicEffect.h"

#include <QSharedPointer>

class MoodShadow;

// The mood-shadow gradients, dimmed to a tenth in quiet passages and at full brightness when
// the music is loud. The inner mood shadow animates on its own timer; every frame it emits
// leaves this worker scaled by the latest loudness.
class MusicMode2 : public AbsMusicEffect {
    Q_OBJECT
public:
    static constexpr float kQuietScale = 0.1f;

    Q_INVOKABLE explicit MusicMode2(EffectWorkerOptions options, QObject *parent = nullptr);
    ~MusicMode2() override;

    int load(const ControlOptions &ctlOptions) override;
    EffectWorkerOptions options() override;
    void unload() override;

    QSharedPointer<MoodShadow> moodShadow() const { return m_moodShadow; }
    float loudnessScale() const { return m_loudnessScale; }

    using AbsMusicEffect::spectrumUpdate;

public Q_SLOTS:
    void spectrumUpdate(QVector<SoundChannel> channels) override;

protected:
    void clearColors() override;

private Q_SLOTS:
    void update(const QVector<QVector<GM_RGB>> &colors);

private:
    EffectWorkerOptions m_options;
    QSharedPointer<MoodShadow> m_moodShadow;
    float m_loudnessScale = kQuietScale;
    QVector<QVector<GM_RGB>> scaled;
};
