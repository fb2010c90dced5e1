#include "AbsMusicEffect.h"

#include "AudioCapManager.h"
#include "ConfigKeys.h"
#include "ConfigurationManager.h"

#include <QDebug>

#include <algorithm>
#include <limits>

namespace {
QString sourceKey() {
    return QString::fromLatin1(ConfigKeys::Effect::audioSource);
}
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
    const QString effectId = this->options().id;
    QString id = ConfigurationManager::instance()
                     ->effectJsonValue(effectId, ctlOptions.id, sourceKey())
                     .toString();
    AudioCapManager *manager = AudioCapManager::instance();
    if (id.isEmpty()) {
        id = manager->defaultCapturer();
        qInfo() << "[AbsMusicEffect]: Not found the last used capturer, default capturer is being "
                   "used.";
    }
    if (id.isEmpty()) {
        const QList<QString> all = manager->allCapturers();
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
    setCapturerId(id);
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
    config->setEffectJsonValue(effectId, ctlOptions.id, sourceKey(), m_capturerId);
    config->saveEffectJsonObj(effectId);
}

void AbsMusicEffect::setCapturerId(QString newCapturerId) {
    if (newCapturerId.isEmpty()) {
        qCritical() << "[AbsMusicEffect]: The newCapturerId is empty.";
        return;
    }
    if (newCapturerId == m_capturerId) {
        return;
    }
    const QString effectId = options().id;
    if (capturer) {
        dropCapturer();
        qInfo() << "[AbsMusicEffect]: " << effectId << "is disconnected from the " << m_capturerId;
        m_capturerId.clear();
    }
    m_capturerId = newCapturerId;
    watchDevices();
    if (!bindCapturer()) {
        qCritical() << "[AbsMusicEffect]: Not found this audio capturer: " << m_capturerId;
        return;
    }
    qInfo() << "[AbsMusicEffect]: " << effectId << "is connected to the " << m_capturerId;
    clearColors();
    storeSource();
}

bool AbsMusicEffect::bindCapturer() {
    capturer = AudioCapManager::instance()->acquireCapturer(m_capturerId);
    if (!capturer) {
        return false;
    }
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
}

void AbsMusicEffect::onCapturerLost(const QString &id) {
    if (id != m_capturerId || !capturer) {
        return;
    }
    qWarning() << "[AbsMusicEffect]: " << options().id << "lost its audio device" << id;
    dropCapturer();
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
