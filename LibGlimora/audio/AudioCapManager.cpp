#include "AudioCapManager.h"

AudioCapManager *AudioCapManager::instance() {
    static AudioCapManager *manager = new AudioCapManager;
    return manager;
}

AudioCapManager::AudioCapManager(QObject *parent)
    : AudioDeviceEnumerator(parent) {
    qRegisterMetaType<QSharedPointer<AudioCapturer>>("QSharedPointer<AudioCapturer>");
}

AudioCapManager::~AudioCapManager() {
    shutdown();
}

QList<QString> AudioCapManager::allCapturers() {
    QMutexLocker lock(&m_capturersMutex);
    return m_capturers.keys();
}

QString AudioCapManager::defaultCapturer() const {
    QMutexLocker lock(&m_capturersMutex);
    return m_capturers.isEmpty() ? QString() : defaultRenderDeviceId();
}

QSharedPointer<AudioCapturer> AudioCapManager::acquireCapturer(const QString &id) {
    return capturer(id);
}

void AudioCapManager::releaseCapturer(const QString &) {}

QString AudioCapManager::capturerDesc(const QString &id) {
    const AudioEndpoint device = endpoint(id);
    return device.isValid() ? device.description : QString();
}

void AudioCapManager::onDeviceReady(const AudioEndpoint &, const QString &) {}

void AudioCapManager::onDeviceLost(const QString &id) {
    Q_EMIT capturerLost(id);
}

QSharedPointer<AudioCapturer> AudioCapManager::capturer(const QString &id) {
    QMutexLocker lock(&m_capturersMutex);
    return m_capturers.value(id);
}
