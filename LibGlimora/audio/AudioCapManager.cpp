#include "AudioCapManager.h"

#include "ThreadStart.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

#include <memory>

namespace {
// The band of the capturers the effects listen to.
constexpr int kLowFrequency = 0;
constexpr int kHighFrequency = 16000;

// A capturer the server refused (its connections used up, or a moment's overload as every
// client connects at once when a device appears) or that found no answer is tried again, with
// a pause that grows while the tries keep failing, until it is made or its device goes: music
// comes back within a few seconds of the server taking connections again.
constexpr int kFirstLoadRetryMs = 250;
constexpr int kLongestLoadRetryMs = 4000;
// A refusal for good (the server denies access) is told when it starts and when the pause has
// grown to its longest, then again after every so many minutes of tries, and its end once: not
// a line per try.
constexpr int kStillRefusedLogMs = 10 * 60 * 1000;

// Owns the process's manager; deleting it at library unload stops the capture threads.
std::unique_ptr<AudioCapManager> gInstance;
} // namespace

AudioCapManager *AudioCapManager::instance() {
    if (!gInstance) {
        gInstance = std::make_unique<AudioCapManager>();
        // A device that goes in the program's last moments hands its capturer to deleteLater
        // from the job thread; once the application object is gone no event loop carries that
        // out, and the application drops the deletions still queued, capturers with them.
        qAddPostRoutine(&AudioCapManager::endWithApplication);
    }
    return gInstance.get();
}

AudioCapManager::AudioCapManager(QObject *parent)
    : AudioDeviceEnumerator(parent) {
    qRegisterMetaType<QSharedPointer<AudioCapturer>>("QSharedPointer<AudioCapturer>");
    registerAudioMetaTypes();
    // Returns at once: the devices, and with them the capturers, come on the job thread when the
    // server answers.
    const long hr = loadCurrentDevices();
    if (!hrSucceeded(hr)) {
        qCritical().noquote() << "载入当前音频设备时发生错误" << win32ErrorMsg(hr);
    }
}

AudioCapManager::~AudioCapManager() {
    // No job may reach the hooks below while the table goes.
    stopDeviceJobs();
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

void AudioCapManager::stopDeviceJobs() {
    {
        // A capturer being set up against a server that does not answer would hold the job,
        // and so the caller, for the whole of its time-outs.
        QMutexLocker lock(&m_capturersMutex);
        m_closing = true;
        for (AudioCapturer *loading : qAsConst(m_loading)) {
            loading->abortLoad();
        }
    }
    shutdown();
}

// The capturers still in the table record on until the manager goes; only the jobs that could
// drop one end here, and what they dropped is deleted while the application can still do it.
void AudioCapManager::endWithApplication() {
    if (gInstance) {
        gInstance->stopDeviceJobs();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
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
    loadCapturer(QSharedPointer<AudioCapturer>(made, &QObject::deleteLater), device, id);
}

// On the job thread. The pause before a further try is a delayed job, not a sleep: the devices
// that come and go meanwhile are followed, and the tries of several devices interleave.
void AudioCapManager::loadCapturer(const QSharedPointer<AudioCapturer> &capturer,
                                   const AudioEndpoint &device, const QString &id) {
    const long hr = capturer->load(device);
    QMutexLocker lock(&m_capturersMutex);
    if (m_closing) {
        m_loading.remove(capturer.data());
        m_retrying.remove(id);
        return;
    }
    if (!hrSucceeded(hr)) {
        auto tries = m_retrying.find(id);
        if (tries == m_retrying.end()) {
            tries = m_retrying.insert(
                id, RetryBackoff(kFirstLoadRetryMs, kLongestLoadRetryMs, kStillRefusedLogMs));
        }
        const int pauseMs = tries->fail();
        int untold = 0;
        if (tries->takeLogTurn(&untold)) {
            if (tries->failures() == 1) {
                qCritical().noquote()
                    << "在加载音频捕获器时发生错误" << id << "-" << capturer->loadFailure()
                    << QStringLiteral("- tried again in %1 ms").arg(pauseMs);
            } else {
                qWarning().noquote()
                    << QStringLiteral("[AudioCapManager]: The capturer of %1 failed %2 more "
                                      "times, %3 in a row (the last: %4); tried again every %5 ms")
                           .arg(id, QString::number(untold), QString::number(tries->failures()),
                                capturer->loadFailure(), QString::number(pauseMs));
            }
        }
        lock.unlock();
        postJob([this, capturer, id] { retryCapturer(capturer, id); }, pauseMs);
        return;
    }
    m_loading.remove(capturer.data());
    const int failures = m_retrying.value(id, RetryBackoff(0, 0, 0)).failures();
    m_retrying.remove(id);
    capturer->setRecording(m_holds.value(id) > 0);
    ThreadStart::start(*capturer);
    m_capturers.insert(id, capturer);
    lock.unlock();
    if (failures > 0) {
        qInfo().noquote() << "[AudioCapManager]: The capturer of" << id << "is made after"
                          << failures << "failed tries";
    }
    qInfo().noquote() << "新的音频捕获器已经准备好" << id;
    Q_EMIT capturerReady(id);
}

void AudioCapManager::retryCapturer(const QSharedPointer<AudioCapturer> &capturer,
                                    const QString &id) {
    // The device may have gone, or gone and come back, while the try waited.
    const AudioEndpoint device = endpoint(id);
    if (isClosing() || !device.isValid()) {
        QMutexLocker lock(&m_capturersMutex);
        m_loading.remove(capturer.data());
        m_retrying.remove(id);
        if (!m_closing) {
            qInfo().noquote() << QStringLiteral(
                                     "[AudioCapManager]: No more tries for the capturer of %1: "
                                     "the device is gone")
                                     .arg(id);
        }
        return;
    }
    loadCapturer(capturer, device, id);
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
