/*
 * Keeps a table of the sound server's output devices and tells derived classes of changes through
 * virtual hooks. Reports from the connection are queued on m_jobs, where each job changes the
 * table under m_jobMutex and then runs the matching hook. m_tableMutex covers just the short
 * accesses to the table and the default ids, so the getters need not wait for a slow hook. Where
 * both locks are needed, m_jobMutex is taken first.
 */
#include "AudioDeviceEnumerator.h"

#include "PulseConnection.h"
#include "SerialJobQueue.h"
#include "Utils.h"

#include <QDebug>

AudioDeviceEnumerator::AudioDeviceEnumerator(QObject *parent)
    : QObject(parent)
    , m_jobs(std::make_unique<SerialJobQueue>(QStringLiteral("AudioDeviceJobs"))) {}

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
    return m_connection && m_connection->isConnected();
}

long AudioDeviceEnumerator::loadCurrentDevices() {
    // One connection per object: a second call, or one after shutdown, is turned away here.
    if (m_connection || m_shutDown) {
        return HResult::Unexpected;
    }
    // The handlers run on the sound server's thread: they only queue the change, so the table
    // changes in the order the server reported, off that thread.
    PulseConnection::Handlers handlers;
    handlers.synced = [this](const PulseConnection::Snapshot &snapshot) {
        m_jobs->post([this, snapshot] {
            syncDevices(snapshot.sinks, snapshot.defaultSink, snapshot.defaultSource);
        });
    };
    handlers.sinkAdded = [this](const AudioEndpoint &device) {
        m_jobs->post([this, device] {
            // addDevice does not take the job lock itself, unlike the functions the other handlers
            // call.
            QMutexLocker lock(&m_jobMutex);
            addDevice(device);
        });
    };
    handlers.sinkRemoved = [this](quint32 index) {
        m_jobs->post([this, index] { removeDeviceByIndex(index); });
    };
    handlers.defaultsChanged = [this](const QString &sink, const QString &source) {
        m_jobs->post([this, sink, source] { setDefaults(sink, source); });
    };
    handlers.lost = [this] {
        m_jobs->post([this] { dropAllDevices(); });
    };
    m_connection = std::make_unique<PulseConnection>(std::move(handlers));
    // The first list comes like every later one: the caller (the main thread at start-up) never
    // waits for a server that may hang.
    return m_connection->start() ? HResult::Ok : HResult::Fail;
}

void AudioDeviceEnumerator::shutdown() {
    // The exchange lets one caller through, so the base destructor's call does nothing after a
    // derived class has already shut down.
    if (m_shutDown.exchange(true)) {
        return;
    }
    // The connection stops before the queue because its handlers post to m_jobs.
    if (m_connection) {
        m_connection->stop();
    }
    m_jobs->stop();
}

void AudioDeviceEnumerator::postJob(std::function<void()> job, int delayMs) {
    m_jobs->post(
        [this, job = std::move(job)] {
            // Taken when the job runs, not when it is posted, so a delayed job does not hold up
            // the others.
            QMutexLocker lock(&m_jobMutex);
            job();
        },
        delayMs);
}

void AudioDeviceEnumerator::syncDevices(const QList<AudioEndpoint> &sinks,
                                        const QString &defaultSink, const QString &defaultSource) {
    QMutexLocker lock(&m_jobMutex);
    QStringList present;
    for (const AudioEndpoint &sink : sinks) {
        present.append(sink.id);
    }
    // deviceIds returns a copy, so removeDevice can change the table during the loop. With a and b
    // in the table and b and c reported, a is removed here; below, b is refreshed without a hook
    // and c is added and announced.
    for (const QString &id : deviceIds()) {
        if (!present.contains(id)) {
            removeDevice(id);
        }
    }
    setDefaults(defaultSink, defaultSource);
    for (const AudioEndpoint &sink : sinks) {
        addDevice(sink);
    }
}

void AudioDeviceEnumerator::addDevice(const AudioEndpoint &device) {
    {
        // This scope ends before the hook runs: m_tableMutex is not recursive, and a hook that
        // called endpoint() under it would deadlock.
        QMutexLocker lock(&m_tableMutex);
        if (m_endpoints.contains(device.id)) {
            // The same sink seen twice (an event and a listing): keep its newest description.
            m_endpoints[device.id] = device;
            return;
        }
        m_endpoints.insert(device.id, device);
    }
    qInfo().noquote() << "[AudioDeviceEnumerator]: Output device" << device.id << "("
                      << device.description << ")";
    onDeviceReady(device, device.id);
}

void AudioDeviceEnumerator::removeDevice(const QString &id) {
    {
        QMutexLocker lock(&m_tableMutex);
        // An id that is not in the table removes nothing, so onDeviceLost runs only for a device
        // that was there.
        if (m_endpoints.remove(id) == 0) {
            return;
        }
    }
    qInfo().noquote() << "[AudioDeviceEnumerator]: Output device gone" << id;
    onDeviceLost(id);
}

void AudioDeviceEnumerator::removeDeviceByIndex(quint32 index) {
    QMutexLocker lock(&m_jobMutex);
    // Removals arrive by index while the table is keyed by id, hence the search. The id stays null
    // when no device matches, and it is copied out because removeDevice locks m_tableMutex again.
    QString id;
    {
        QMutexLocker tableLock(&m_tableMutex);
        for (const AudioEndpoint &device : qAsConst(m_endpoints)) {
            if (device.index == index) {
                id = device.id;
                break;
            }
        }
    }
    if (!id.isNull()) {
        removeDevice(id);
    }
}

void AudioDeviceEnumerator::setDefaults(const QString &defaultSink, const QString &defaultSource) {
    QMutexLocker jobLock(&m_jobMutex);
    bool renderChanged = false;
    {
        QMutexLocker lock(&m_tableMutex);
        // Compared before the old value is overwritten. Null and empty strings compare equal, so
        // going from one to the other is no change; a new default source is recorded without a
        // hook.
        renderChanged = m_defaultRenderId != defaultSink;
        m_defaultRenderId = defaultSink;
        m_defaultCaptureId = defaultSource;
    }
    if (renderChanged) {
        qInfo().noquote() << "[AudioDeviceEnumerator]: Default output device"
                          << (defaultSink.isEmpty() ? QStringLiteral("(none)") : defaultSink);
        onDefaultDeviceChanged(defaultSink);
    }
}

void AudioDeviceEnumerator::dropAllDevices() {
    QMutexLocker lock(&m_jobMutex);
    // The devices leave before the default is cleared, so onDeviceLost runs for each of them ahead
    // of onDefaultDeviceChanged.
    for (const QString &id : deviceIds()) {
        removeDevice(id);
    }
    setDefaults(QString(), QString());
}

void AudioDeviceEnumerator::onDeviceReady(const AudioEndpoint &, const QString &) {}

void AudioDeviceEnumerator::onDeviceLost(const QString &) {}

void AudioDeviceEnumerator::onDefaultDeviceChanged(const QString &) {}
