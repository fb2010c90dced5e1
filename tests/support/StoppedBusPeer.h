#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/types.h>

// The process that owns a name on a bus, stopped (SIGSTOP) as a stalled service is, while the
// object lives or until resume(). It goes on whatever the test's outcome: the other tests share
// the desktop it belongs to.
class StoppedBusPeer {
public:
    StoppedBusPeer(const QDBusConnection &bus, const QString &name) {
        const QDBusReply<uint> owner =
            bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                    QStringLiteral("/org/freedesktop/DBus"),
                                                    QStringLiteral("org.freedesktop.DBus"),
                                                    QStringLiteral("GetConnectionUnixProcessID"))
                     << name);
        if (!owner.isValid()) {
            m_error = owner.error().message();
        } else if (::kill(pid_t(owner.value()), SIGSTOP) != 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
        } else {
            m_pid = pid_t(owner.value());
        }
    }
    ~StoppedBusPeer() { resume(); }
    StoppedBusPeer(const StoppedBusPeer &) = delete;
    StoppedBusPeer &operator=(const StoppedBusPeer &) = delete;

    bool isStopped() const { return m_pid > 0; }
    // Why it could not be stopped.
    QString error() const { return m_error; }
    void resume() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGCONT);
            m_pid = 0;
        }
    }

private:
    pid_t m_pid = 0;
    QString m_error;
};
