#include "AudioCapManager.h"

#include "Utils.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

#include <memory>

namespace {
// The band of the capturers the effects listen to.
constexpr int kLowFrequency = 0;
constexpr int kHighFrequency = 16000;

// A device is announced to every client of the sound server at once, and all of them connect
// in the same instant: the server's short queue of waiting connections can refuse some of them
// for a moment. A capturer that failed to load is tried again a few times before the device is
// given up until it comes anew. Only an attempt refused at once is tried again: one that ran
// into its time-out has had its chance, and the next device waits behind it.
constexpr int kLoadAttempts = 4;
constexpr unsigned long kLoadRetryMs = 250;
constexpr qint64 kQuickFailureMs = 1000;

// Owns the process's manager; deleting it at library unload stops the capture threads.
std::unique_ptr<AudioCapManager> gInstance;
} // namespace

AudioCapManager *AudioCapManager::instance() {
    if (!gInstance) {
        gInstance = std::make_unique<AudioCapManager>();
    }
    return gInstance.get();
}

AudioCapManager::AudioCapManager(QObject *parent)
    : AudioDeviceEnumerator(parent) {
    qRegisterMetaType<QSharedPointer<AudioCapturer>>("QSharedPointer<AudioCapturer>");
    registerAudioMetaTypes();
    const long hr = loadCurrentDevices();
    if (!hrSucceeded(hr)) {
        qCritical().noquote() << "载入当前音频设备时发生错误" << win32ErrorMsg(hr);
        return;
    }
    // A second try for every device whose capturer failed to load the first time.
    for (const QString &id : deviceIds()) {
        const AudioEndpoint device = endpoint(id);
        if (device.isValid()) {
            onDeviceReady(device, id);
        }
    }
}

AudioCapManager::~AudioCapManager() {
    {
        // A capturer being set up against a server that does not answer would hold the job,
        // and so this destructor, for the whole of its time-outs.
        QMutexLocker lock(&m_capturersMutex);
        m_closing = true;
        for (AudioCapturer *loading : qAsConst(m_loading)) {
            loading->abortLoad();
        }
    }
    // No job may reach the hooks below while the table goes.
    shutdown();
    QHash<QString, QSharedPointer<AudioCapturer>> capturers;
    {
        QMutexLocker lock(&m_capturersMutex);
        capturers.swap(m_capturers);
    }
    // Holders elsewhere may keep their capturer object, but no capture thread outlives the
    // manager.
    for (const QSharedPointer<AudioCapturer> &capturer : qAsConst(capturers)) {
        capturer->stopCapture();
    }
}

QList<QString> AudioCapManager::allCapturers() {
    QMutexLocker lock(&m_capturersMutex);
    return m_capturers.keys();
}

QString AudioCapManager::defaultCapturer() const {
    {
        QMutexLocker lock(&m_capturersMutex);
        if (m_capturers.isEmpty()) {
            return QString();
        }
    }
    return defaultRenderDeviceId();
}

QSharedPointer<AudioCapturer> AudioCapManager::acquireCapturer(const QString &id) {
    QMutexLocker lock(&m_capturersMutex);
    QSharedPointer<AudioCapturer> held = m_capturers.value(id);
    if (held && ++m_holds[id] == 1) {
        held->setRecording(true);
    }
    return held;
}

void AudioCapManager::releaseCapturer(const QString &id) {
    QMutexLocker lock(&m_capturersMutex);
    const auto hold = m_holds.find(id);
    if (hold == m_holds.end()) {
        return;
    }
    if (--hold.value() > 0) {
        return;
    }
    m_holds.erase(hold);
    const QSharedPointer<AudioCapturer> unheld = m_capturers.value(id);
    if (unheld) {
        unheld->setRecording(false);
    }
}

QString AudioCapManager::capturerDesc(const QString &id) {
    const AudioEndpoint device = endpoint(id);
    return device.isValid() ? device.description : QString();
}

void AudioCapManager::onDeviceReady(const AudioEndpoint &device, const QString &id) {
    {
        QMutexLocker lock(&m_capturersMutex);
        // A device whose tries are under way already gets its capturer from them.
        if (m_closing || m_capturers.contains(id) || m_retrying.contains(id)) {
            return;
        }
    }
    auto *made = new AudioCapturer(kLowFrequency, kHighFrequency, nullptr);
    {
        QMutexLocker lock(&m_capturersMutex);
        if (m_closing) {
            delete made;
            return;
        }
        m_loading.insert(made);
    }
    // A capturer made on the job thread lives on the manager's thread, whose event loop carries
    // out its deferred deletion.
    if (made->thread() != thread()) {
        made->moveToThread(thread());
    }
    loadCapturer(QSharedPointer<AudioCapturer>(made, &QObject::deleteLater), device, id, 1);
}

void AudioCapManager::loadCapturer(const QSharedPointer<AudioCapturer> &capturer,
                                   AudioEndpoint device, const QString &id, int attempt) {
    long hr = HResult::Fail;
    for (;; ++attempt) {
        if (attempt > 1) {
            if (!onJobThread()) {
                // The waits between tries never fall on the thread that found the device, which
                // at start-up is the main thread: the job thread takes the remaining tries over.
                {
                    QMutexLocker lock(&m_capturersMutex);
                    if (m_closing) {
                        m_loading.remove(capturer.data());
                        return;
                    }
                    m_retrying.insert(id);
                }
                postJob([this, capturer, device, id, attempt] {
                    loadCapturer(capturer, device, id, attempt);
                });
                return;
            }
            if (!isClosing()) {
                QThread::msleep(kLoadRetryMs * static_cast<unsigned long>(attempt - 1));
            }
            // The device may have gone, or gone and come back, while the try waited.
            device = endpoint(id);
            if (isClosing() || !device.isValid()) {
                QMutexLocker lock(&m_capturersMutex);
                m_loading.remove(capturer.data());
                m_retrying.remove(id);
                return;
            }
        }
        QElapsedTimer took;
        took.start();
        hr = capturer->load(device);
        if (hrSucceeded(hr) || attempt >= kLoadAttempts || took.elapsed() >= kQuickFailureMs) {
            break;
        }
    }
    QMutexLocker lock(&m_capturersMutex);
    m_loading.remove(capturer.data());
    m_retrying.remove(id);
    if (m_closing) {
        return;
    }
    if (!hrSucceeded(hr)) {
        qCritical().noquote() << "在加载音频捕获器时发生错误" << id;
        return;
    }
    capturer->setRecording(m_holds.value(id) > 0);
    capturer->start(QThread::InheritPriority);
    m_capturers.insert(id, capturer);
    lock.unlock();
    qInfo().noquote() << "新的音频捕获器已经准备好" << id;
    Q_EMIT capturerReady(id);
}

bool AudioCapManager::isClosing() const {
    QMutexLocker lock(&m_capturersMutex);
    return m_closing;
}

void AudioCapManager::onDeviceLost(const QString &id) {
    QSharedPointer<AudioCapturer> dropped;
    {
        QMutexLocker lock(&m_capturersMutex);
        dropped = m_capturers.take(id);
    }
    if (dropped) {
        // The capture thread ends with its device even while an effect still holds the object.
        dropped->stopCapture();
        // Let go before announcing: whoever hears of the loss finds the manager holding nothing
        // of the device, and a capturer nobody else holds already queued for deletion.
        dropped.reset();
    }
    qInfo().noquote() << "音频捕获器已失效" << id;
    Q_EMIT capturerLost(id);
}

void AudioCapManager::onDefaultDeviceChanged(const QString &id) {
    Q_EMIT defaultCapturerChanged(id);
}
