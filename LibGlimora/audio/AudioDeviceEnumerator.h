#pragma once

#include "AudioEndpoint.h"
#include "libglimora_export.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class PulseConnection;
class SerialJobQueue;

// The library's view of the audio output devices: the sinks of the sound server with their
// descriptions, and the server's default sink and source. Listens to the server's sink and
// server events and reports every sink that enters its table through onDeviceReady and every
// one that leaves through onDeviceLost. Table updates run in order on a job thread of their own,
// never on the sound server's thread nor on the caller's. A sound server that is absent or goes
// away is logged; its sinks leave the table and the enumerator connects again when the server
// comes back.
class LIBGLIMORA_EXPORT AudioDeviceEnumerator : public QObject {
public:
    explicit AudioDeviceEnumerator(QObject *parent = nullptr);
    ~AudioDeviceEnumerator() override;

    // The id (sink name) of the server's default sink; a null string when there is none.
    QString defaultRenderDeviceId() const;
    // The name of the server's default source; a null string when there is none.
    QString defaultCaptureDeviceId() const;
    // The ids of the sinks in the table, in id order.
    QStringList deviceIds() const;
    // The table's record of the sink; an invalid record for an id it does not hold.
    AudioEndpoint endpoint(const QString &id) const;
    // True while the enumerator is connected to the sound server.
    bool isConnected() const;

protected:
    // Starts connecting to the sound server and listening, and returns at once: the sinks enter
    // the table on the job thread when the server answers. A failure code only when the
    // connection could not be started at all.
    long loadCurrentDevices();
    // Stops listening and the job thread. Derived classes call it first in their destructor, so
    // that no job reaches their hooks while they are torn down. Safe to call twice.
    void shutdown();

    // Called once for each sink that enters the table, on the job thread with the job lock held.
    virtual void onDeviceReady(const AudioEndpoint &device, const QString &id);
    // Called after a sink has left the table; same thread and lock as onDeviceReady.
    virtual void onDeviceLost(const QString &id);
    // Called when the server's default sink changes (a null id: there is none any more), after
    // the change is recorded; same thread and lock as onDeviceReady. The sink it names may
    // enter the table only after this call.
    virtual void onDefaultDeviceChanged(const QString &id);

    // Runs the job on the job thread under the same lock as the table's jobs: after the jobs
    // already posted, or once delayMs have passed, after the jobs posted by then. Dropped once
    // the enumerator shuts down; a delay keeps the thread free for the other jobs meanwhile.
    void postJob(std::function<void()> job, int delayMs = 0);

private:
    friend class PulseConnection;
    void syncDevices(const QList<AudioEndpoint> &sinks, const QString &defaultSink,
                     const QString &defaultSource);
    void addDevice(const AudioEndpoint &device);
    void removeDevice(const QString &id);
    void removeDeviceByIndex(quint32 index);
    void setDefaults(const QString &defaultSink, const QString &defaultSource);
    void dropAllDevices();

    std::unique_ptr<SerialJobQueue> m_jobs;
    std::unique_ptr<PulseConnection> m_connection;
    QMap<QString, AudioEndpoint> m_endpoints;
    QString m_defaultRenderId;
    QString m_defaultCaptureId;
    QRecursiveMutex m_jobMutex;  // held by every table-changing job for its whole run
    mutable QMutex m_tableMutex; // guards the table and the default ids for short reads
    std::atomic<bool> m_shutDown{false};
};
