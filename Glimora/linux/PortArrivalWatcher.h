#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;
struct udev;
struct udev_monitor;

// Tells when a serial port appears: through udev's monitor when udevd runs, else through the
// kernel's uevents together with inotify on /dev (a container may hear no uevents at all), and
// always through inotify on the folders of the ports named in GLIMORA_SERIAL_PORTS.
class PortArrivalWatcher : public QObject {
    Q_OBJECT
public:
    explicit PortArrivalWatcher(QObject *parent = nullptr);
    ~PortArrivalWatcher() override;

    // The sources that are listening: "udev", "kernel", "inotify".
    QStringList sources() const { return m_sources; }

Q_SIGNALS:
    // A port by the name the catalogue knows it by.
    void portArrived(QString portName);

private:
    void openUdevMonitor(const char *source);
    void watchFolder(const QString &folder);
    void readUdev();
    void readInotify();
    void announce(const QString &portName);

    udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
    QSocketNotifier *m_udevNotifier = nullptr;

    int m_inotifyFd = -1;
    QSocketNotifier *m_inotifyNotifier = nullptr;
    int m_devWatch = -1;
    QHash<int, QString> m_folders; // watch descriptor -> folder

    QStringList m_sources;
    // Two sources may report the same arrival; one announcement is enough.
    QHash<QString, qint64> m_lastAnnounced;
    QElapsedTimer m_clock;
};
