#include "MusicMode2.h"

#include "MoodShadow.h"

#include <limits>

namespace {
constexpr double kLowFrequency = 20.0;
constexpr double kHighFrequency = 16000.0;
constexpr float kLoudDb = 80.0f;
} // namespace

MusicMode2::MusicMode2(EffectWorkerOptions options, QObject *parent)
    : AbsMusicEffect(parent)
    , m_options(std::move(options)) {}

MusicMode2::~MusicMode2() = default;

EffectWorkerOptions MusicMode2::options() {
    return m_options;
}

int MusicMode2::load(const ControlOptions &options) {
    AbsMusicEffect::load(options);
    // A load without unload in between must not leave the earlier effect's frames flowing.
    if (m_moodShadow) {
        m_moodShadow->stop();
        disconnect(m_moodShadow.data(), nullptr, this, nullptr);
    }
    EffectWorkerOptions inner = m_options;
    inner.sOperateWidget = nullptr;
    // The panel may still hold the previous mood shadow; it goes on the event loop once the
    // last holder lets go, never under a caller's feet.
    m_moodShadow =
        QSharedPointer<MoodShadow>(new MoodShadow(inner, nullptr), &QObject::deleteLater);
    m_moodShadow->load(options);
    connect(m_moodShadow.data(),
            qOverload<const QVector<QVector<GM_RGB>> &>(&IEffectWorker::updateColors), this,
            &MusicMode2::update);
    return 0;
}

void MusicMode2::unload() {
    if (m_moodShadow) {
        m_moodShadow->stop();
        m_moodShadow->unload();
    }
    AbsMusicEffect::unload();
}

void MusicMode2::spectrumUpdate(QVector<SoundChannel> channels) {
    // A missing channel is silence; the louder one decides.
    float loudest = -std::numeric_limits<float>::infinity();
    for (int c = 0; c < 2 && c < channels.size(); ++c) {
        const float db = bandMax(channels.at(c).spectrums, kLowFrequency, kHighFrequency);
        if (db > loudest) {
            loudest = db;
        }
    }
    const float s = loudest / kLoudDb;
    // Written so that not-a-number lands on the quiet side.
    m_loudnessScale = s > 1.0f ? 1.0f : (s >= kQuietScale ? s : kQuietScale);
}

void MusicMode2::clearColors() {}

void MusicMode2::update(const QVector<QVector<GM_RGB>> &colors) {
    scaled.resize(colors.size());
    for (int l = 0; l < colors.size(); ++l) {
        const QVector<GM_RGB> &in = colors.at(l);
        QVector<GM_RGB> &out = scaled[l];
        out.resize(in.size());
        for (int i = 0; i < in.size(); ++i) {
            const GM_RGB c = in.at(i);
            out[i] =
                GM_RGB{uint8_t(float(c.r) * m_loudnessScale), uint8_t(float(c.g) * m_loudnessScale),
                       uint8_t(float(c.b) * m_loudnessScale)};
        }
    }
    Q_EMIT updateColors(scaled);
}
