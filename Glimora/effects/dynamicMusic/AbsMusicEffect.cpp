#include "AbsMusicEffect.h"

#include "AudioCapManager.h"
#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "PeakMeter.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {
QString sourceKey() {
    return QString::fromLatin1(ConfigKeys::Effect::audioSource);
}

// A lost device is heard as the silence a live one delivers: a spectrum block of 2048 frames
// at 48 kHz, or a peak set every 33 ms, for as long as a silent stream plays before it rests.
constexpr int kBlockMs = 43;
constexpr int kPeakIntervalMs = 33;
constexpr int kSilenceMs = 2000;
} // namespace

AbsMusicEffect::AbsMusicEffect(QObject *parent)
    : IEffectWorker(parent) {
    registerAudioMetaTypes();
}

// A worker deleted without unload still lets go of its capturer: a hold left behind would keep
// the device recording for nobody.
AbsMusicEffect::~AbsMusicEffect() {
    dropCapturer();
}

void AbsMusicEffect::spectrumUpdate(QVector<Spectrum>) {}

void AbsMusicEffect::spectrumUpdate(QVector<SoundChannel>) {}

void AbsMusicEffect::peakValuesChanged(QVector<QVector<QString>>) {}

void AbsMusicEffect::onCtlDirChanged(uint32_t dir) {
    ctlOptions.installDirection = dir;
}

void AbsMusicEffect::onCtlBrightnessChanged(float) {}

void AbsMusicEffect::onCtlKindNameChanged(QString) {}

void AbsMusicEffect::onCtlEnableChanged(bool) {}

int AbsMusicEffect::load(const ControlOptions &options) {
    ctlOptions = options;
    unloaded = false;
    stopSilence();
    const QString effectId = this->options().id;
    QString id = ConfigurationManager::instance()
                     ->effectJsonValue(effectId, ctlOptions.id, sourceKey())
                     .toString();
    // A stored device was chosen by the user (or stored by an earlier version, which cannot be
    // told apart) and stays; without one the worker follows the default output device.
    m_followsDefault = id.isEmpty();
    // Also for a worker that finds no device now: it follows the first default that comes.
    watchDevices();
    AudioCapManager *manager = AudioCapManager::instance();
    if (id.isEmpty()) {
        id = manager->defaultCapturer();
        qInfo() << "[AbsMusicEffect]: Not found the last used capturer, default capturer is being "
                   "used.";
    }
    if (id.isEmpty()) {
        const QList<QString> all = manager->allCapturers();
        // The default device may be known long before its capturer is made (a sound server
        // that refuses connections for a while): the worker waits for that capturer, which it
        // would not hear of otherwise, the change of default having come before it listened.
        const QString pending = manager->defaultRenderDeviceId();
        if (all.isEmpty() && !pending.isEmpty()) {
            switchTo(pending, true);
            return 0;
        }
        if (all.isEmpty()) {
            qWarning() << "[AbsMusicEffect]: Not connected to any capturer, controller: "
                       << ctlOptions.id;
            return 0;
        }
        qWarning()
            << "[AbsMusicEffect]: Not found default capture, will connect to first capturer, "
               "controller: "
            << ctlOptions.id;
        id = all.first();
    }
    switchTo(id, false);
    return 0;
}

void AbsMusicEffect::dropCapturer() {
    if (!capturer) {
        return;
    }
    disconnect(capturer.data(), nullptr, this, nullptr);
    capturer.reset();
    AudioCapManager::instance()->releaseCapturer(m_capturerId);
}

void AbsMusicEffect::storeSource() {
    ConfigurationManager *config = ConfigurationManager::instance();
    const QString effectId = options().id;
    // A worker that follows the default stores no device: the next start follows it again.
    config->setEffectJsonValue(effectId, ctlOptions.id, sourceKey(),
                               m_followsDefault ? QString() : m_capturerId);
    config->saveEffectJsonObj(effectId);
}

void AbsMusicEffect::setCapturerId(QString newCapturerId) {
    if (newCapturerId.isEmpty()) {
        qCritical() << "[AbsMusicEffect]: The newCapturerId is empty.";
        return;
    }
    // The user's choice stays, wherever the default output goes; choosing the device the worker
    // already follows makes it chosen without switching.
    if (newCapturerId == m_capturerId) {
        const bool wasFollowing = m_followsDefault;
        m_followsDefault = false;
        if (wasFollowing && capturer) {
            storeSource();
        }
        return;
    }
    // A device picked from a list that was shown before it went away: switching to it would
    // leave the strip deaf until it comes back. The worker stays where it is.
    QSharedPointer<AudioCapturer> next =
        AudioCapManager::instance()->acquireCapturer(newCapturerId);
    if (!next) {
        qWarning() << "[AbsMusicEffect]: " << options().id << "stays with" << m_capturerId
                   << ": the audio device" << newCapturerId << "is gone";
        return;
    }
    m_followsDefault = false;
    switchTo(newCapturerId, false, next);
}

void AbsMusicEffect::switchTo(const QString &id, bool following,
                              const QSharedPointer<AudioCapturer> &held) {
    const QString effectId = options().id;
    if (capturer) {
        dropCapturer();
        qInfo() << "[AbsMusicEffect]: " << effectId << "is disconnected from the " << m_capturerId;
        m_capturerId.clear();
    }
    m_capturerId = id;
    watchDevices();
    if (!bindCapturer(held)) {
        // A new default device is often announced before its capturer is ready; the worker
        // binds when it is.
        if (following) {
            qInfo() << "[AbsMusicEffect]: " << effectId << "waits for the audio capturer" << id;
        } else {
            qCritical() << "[AbsMusicEffect]: Not found this audio capturer: " << m_capturerId;
        }
        return;
    }
    qInfo() << "[AbsMusicEffect]: " << effectId << "is connected to the " << m_capturerId;
    clearColors();
    storeSource();
}

bool AbsMusicEffect::bindCapturer(const QSharedPointer<AudioCapturer> &held) {
    capturer = held ? held : AudioCapManager::instance()->acquireCapturer(m_capturerId);
    if (!capturer) {
        return false;
    }
    stopSilence();
    m_channels = capturer->Format().channels;
    // The capturer emits on its own thread; both reach this worker queued on the main thread.
    if (drawsOnSpectra()) {
        connect(capturer.data(), SIGNAL(spectrumsChanged(QVector<SoundChannel>)), this,
                SLOT(spectrumUpdate(QVector<SoundChannel>)), Qt::QueuedConnection);
    }
    if (drawsOnPeaks()) {
        connect(capturer.data(), SIGNAL(channelsPeakValuesChanged(QVector<QVector<QString>>)), this,
                SLOT(peakValuesChanged(QVector<QVector<QString>>)), Qt::QueuedConnection);
    }
    return true;
}

// A device that goes away takes its capturer with it; when the same device comes back, the
// worker listens to it again without the user choosing it anew.
void AbsMusicEffect::watchDevices() {
    if (watching) {
        return;
    }
    watching = true;
    AudioCapManager *manager = AudioCapManager::instance();
    connect(manager, &AudioCapManager::capturerLost, this, &AbsMusicEffect::onCapturerLost,
            Qt::QueuedConnection);
    connect(manager, &AudioCapManager::capturerReady, this, &AbsMusicEffect::onCapturerReady,
            Qt::QueuedConnection);
    connect(manager, &AudioCapManager::defaultCapturerChanged, this,
            &AbsMusicEffect::onDefaultCapturerChanged, Qt::QueuedConnection);
}

void AbsMusicEffect::onCapturerLost(const QString &id) {
    if (id != m_capturerId || !capturer) {
        return;
    }
    qWarning() << "[AbsMusicEffect]: " << options().id << "lost its audio device" << id;
    dropCapturer();
    // Nothing more comes from the device: the strip must not keep its last level, which the
    // controller would repeat until the device returns.
    hearSilence();
}

void AbsMusicEffect::onDefaultCapturerChanged(const QString &id) {
    // A null id (no default any more, the server gone): the worker keeps its device and waits.
    if (!m_followsDefault || id.isEmpty() || id == m_capturerId || ctlOptions.id.isEmpty() ||
        unloaded) {
        return;
    }
    qInfo() << "[AbsMusicEffect]: " << options().id << "follows the default output device" << id;
    switchTo(id, true);
    Q_EMIT capturerIdChanged(id);
}

// What the device delivers in silence, for as long as a silent stream plays before it rests:
// each mode darkens (or dims) the strip its own way, as it does when the music stops.
void AbsMusicEffect::hearSilence() {
    if (!silence) {
        silence = new QTimer(this);
        connect(silence, &QTimer::timeout, this, &AbsMusicEffect::feedSilence);
    }
    const int interval = drawsOnPeaks() ? kPeakIntervalMs : kBlockMs;
    // Counted, not timed: a busy event loop that runs the timer late still hears all of it.
    silenceLeft = kSilenceMs / interval;
    silence->start(interval);
    feedSilence();
}

void AbsMusicEffect::feedSilence() {
    if (drawsOnSpectra()) {
        SoundChannel left;
        left.channel = 1;
        SoundChannel right;
        right.channel = 2;
        spectrumUpdate(QVector<SoundChannel>{left, right});
    }
    if (drawsOnPeaks()) {
        peakValuesChanged(
            QVector<QVector<QString>>(qMax(1, m_channels), PeakMeter::peakTexts(0.0f)));
    }
    if (--silenceLeft <= 0) {
        stopSilence();
    }
}

void AbsMusicEffect::stopSilence() {
    if (silence) {
        silence->stop();
    }
}

void AbsMusicEffect::onCapturerReady(const QString &id) {
    // Only while bound to a controller: an unloaded worker stays quiet.
    if (id != m_capturerId || capturer || ctlOptions.id.isEmpty() || unloaded) {
        return;
    }
    if (bindCapturer()) {
        qInfo() << "[AbsMusicEffect]: " << options().id << "is connected to the " << id;
        clearColors();
    }
}

void AbsMusicEffect::unload() {
    unloaded = true;
    stopSilence();
    dropCapturer();
    storeSource();
}

bool AbsMusicEffect::isPlainFileName(const QString &name) {
    if (name.isEmpty()) {
        return false;
    }
    for (const QChar c : name) {
        const ushort u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                           (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!plain) {
            return false;
        }
    }
    return true;
}

float AbsMusicEffect::bandMax(const QVector<Spectrum> &spectrums, double minFrequency,
                              double maxFrequency) const {
    const float low = float(minFrequency);
    const float high = float(maxFrequency);
    const auto begin =
        std::lower_bound(spectrums.cbegin(), spectrums.cend(), low,
                         [](const Spectrum &bin, float f) { return bin.frequency < f; });
    if (begin == spectrums.cend()) {
        return -std::numeric_limits<float>::infinity();
    }
    const auto end =
        std::upper_bound(begin, spectrums.cend(), high,
                         [](float f, const Spectrum &bin) { return f < bin.frequency; });
    if (begin == end) {
        return begin->decibel;
    }
    // A bin that is not a number (a silent block's log of 0 is -infinity, which is fine) is
    // passed over rather than poisoning the band.
    float loudest = -std::numeric_limits<float>::infinity();
    for (auto it = begin; it != end; ++it) {
        if (it->decibel > loudest) {
            loudest = it->decibel;
        }
    }
    return loudest;
}
