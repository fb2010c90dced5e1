#include "AudioDeviceEnumerator.h"

class SerialJobQueue {};
class PulseConnection {};

AudioDeviceEnumerator::AudioDeviceEnumerator(QObject *parent)
    : QObject(parent) {}

AudioDeviceEnumerator::~AudioDeviceEnumerator() {
    shutdown();
}

QString AudioDeviceEnumerator::defaultRenderDeviceId() const {
    QMutexLocker lock(&m_tableMutex);
    return m_defaultRenderId;
}

QString AudioDeviceEnumerator::defaultCaptureDeviceId() const {
    QMutexLocker lock(&m_tableMutex);
    return m_defaultCaptureId;
}

QStringList AudioDeviceEnumerator::deviceIds() const {
    QMutexLocker lock(&m_tableMutex);
    return m_endpoints.keys();
}

AudioEndpoint AudioDeviceEnumerator::endpoint(const QString &id) const {
    QMutexLocker lock(&m_tableMutex);
    return m_endpoints.value(id);
}

bool AudioDeviceEnumerator::isConnected() const {
    return false;
}

long AudioDeviceEnumerator::loadCurrentDevices() {
    return 0;
}

void AudioDeviceEnumerator::shutdown() {
    m_shutDown = true;
}

void AudioDeviceEnumerator::onDeviceReady(const AudioEndpoint &, const QString &) {}

void AudioDeviceEnumerator::onDeviceLost(const QString &) {}
