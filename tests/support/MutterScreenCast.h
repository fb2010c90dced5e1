#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// One of mutter's own screen casts, asked for on a bus of the test's: a session, one stream
// recorded in it and the PipeWire node that stream comes on. The tests and benchmarks read the
// desktop, or make a monitor of their own, through it without the portal and its dialog.
class MutterScreenCast {
public:
    explicit MutterScreenCast(const QDBusConnection &bus)
        : m_bus(bus) {}
    ~MutterScreenCast() { stop(); }
    MutterScreenCast(const MutterScreenCast &) = delete;
    MutterScreenCast &operator=(const MutterScreenCast &) = delete;

    // Makes a session with those properties and records one stream in it with that method of
    // the session ("RecordMonitor", "RecordVirtual", ...) and its arguments. Then start()
    // starts the session and waits for the stream's node. A session made for a remote desktop
    // (its properties name one) starts with that desktop's own call, given to start(), and
    // stops with that desktop. False, with why in error(), when mutter refused or no node came.
    bool record(const QVariantMap &sessionProperties, const QString &method,
                const QVariantList &arguments);
    bool start(const QDBusMessage &remoteStart = QDBusMessage());
    // Ends the session, unless a remote desktop's; once stopped, again does nothing.
    void stop();

    QString streamPath() const { return m_streamPath; }
    quint32 node() const { return m_node; }
    QString error() const { return m_error; }

private:
    bool fail(const QString &what, const QDBusMessage &reply);

    QDBusConnection m_bus;
    QString m_sessionPath;
    QString m_streamPath;
    bool m_remote = false;
    quint32 m_node = 0;
    QString m_error;
};
