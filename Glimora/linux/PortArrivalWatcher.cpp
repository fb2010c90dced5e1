/*
 * Turns udev and inotify events into portArrived signals. The constructor picks the sources once:
 * udevd's monitor, or the kernel's uevents plus a watch on /dev, and in both cases watches on the
 * folders of the extra ports. Socket notifiers then run readUdev and readInotify from the event
 * loop, and both pass names to announce, which drops a name repeated within a second. A source
 * that cannot be opened is left out of m_sources while the others go on.
 */
#include "PortArrivalWatcher.h"

#include "SerialPortCatalogue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <libudev.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {
const QString kUdevControl = QStringLiteral("/run/udev/control");
const QString kDevFolder = QStringLiteral("/dev");
constexpr qint64 kRepeatWindowMs = 1000;
constexpr uint32_t kInotifyMask = IN_CREATE | IN_MOVED_TO;
} // namespace

PortArrivalWatcher::PortArrivalWatcher(QObject *parent)
    : QObject(parent) {
    m_clock.start();
    m_udev = udev_new();

    // Non-blocking, because readInotify reads until nothing is left and would otherwise hang the
    // event loop on its last read.
    m_inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotifyFd >= 0) {
        m_inotifyNotifier = new QSocketNotifier(m_inotifyFd, QSocketNotifier::Read, this);
        connect(m_inotifyNotifier, &QSocketNotifier::activated, this,
                &PortArrivalWatcher::readInotify);
    }

    if (QFile::exists(kUdevControl)) {
        openUdevMonitor("udev");
    } else {
        openUdevMonitor("kernel");
        if (m_inotifyFd >= 0) {
            m_devWatch =
                inotify_add_watch(m_inotifyFd, kDevFolder.toLocal8Bit().constData(), kInotifyMask);
            if (m_devWatch >= 0) {
                m_folders.insert(m_devWatch, kDevFolder);
            }
        }
    }

    const QStringList extra = SerialPortCatalogue::extraPortPaths();
    for (const QString &path : extra) {
        watchFolder(QFileInfo(path).path());
    }
    // Named as a source only when at least one folder is really watched; an inotify descriptor
    // alone reports nothing.
    if (!m_folders.isEmpty()) {
        m_sources.append(QStringLiteral("inotify"));
    }
}

PortArrivalWatcher::~PortArrivalWatcher() {
    // The notifiers go before their descriptors are closed. Left to the QObject parent, they would
    // be deleted only after this body and watch closed descriptors until then.
    delete m_udevNotifier;
    delete m_inotifyNotifier;
    if (m_monitor) {
        udev_monitor_unref(m_monitor);
    }
    if (m_udev) {
        udev_unref(m_udev);
    }
    if (m_inotifyFd >= 0) {
        ::close(m_inotifyFd);
    }
}

void PortArrivalWatcher::openUdevMonitor(const char *source) {
    if (!m_udev) {
        return;
    }
    m_monitor = udev_monitor_new_from_netlink(m_udev, source);
    if (!m_monitor) {
        return;
    }
    // The filter is set before receiving is enabled, so that events of other subsystems do not get
    // queued. On failure m_monitor returns to null, which the destructor relies on.
    if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_monitor) < 0) {
        udev_monitor_unref(m_monitor);
        m_monitor = nullptr;
        return;
    }
    m_udevNotifier =
        new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
    connect(m_udevNotifier, &QSocketNotifier::activated, this, &PortArrivalWatcher::readUdev);
    m_sources.append(QString::fromLatin1(source));
}

void PortArrivalWatcher::watchFolder(const QString &folder) {
    if (m_inotifyFd < 0 || m_folders.key(folder, -1) >= 0) {
        return;
    }
    const int wd =
        inotify_add_watch(m_inotifyFd, QFile::encodeName(folder).constData(), kInotifyMask);
    if (wd >= 0) {
        m_folders.insert(wd, folder);
    }
}

void PortArrivalWatcher::readUdev() {
    while (udev_device *device = udev_monitor_receive_device(m_monitor)) {
        const char *action = udev_device_get_action(device);
        const char *sysname = udev_device_get_sysname(device);
        if (action && sysname && qstrcmp(action, "add") == 0) {
            announce(QString::fromLocal8Bit(sysname));
        }
        udev_device_unref(device);
    }
}

void PortArrivalWatcher::readInotify() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(m_inotifyFd, buffer, sizeof(buffer));
        if (length <= 0) {
            return;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            // The name's length includes its padding, so this lands on the next event: "ttyUSB0"
            // is padded to 16 bytes and, with the 16-byte header, advances 32.
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->len == 0) {
                continue;
            }
            const QString name = QFile::decodeName(event->name);
            const QString folder = m_folders.value(event->wd);
            if (event->wd == m_devWatch && name.startsWith(QLatin1String("tty"))) {
                announce(name);
            }
            const QString path = folder + QLatin1Char('/') + name;
            if (SerialPortCatalogue::extraPortPaths().contains(path)) {
                announce(path);
            }
        }
    }
}

void PortArrivalWatcher::announce(const QString &portName) {
    const qint64 now = m_clock.elapsed();
    const auto last = m_lastAnnounced.constFind(portName);
    // The window runs from the last announcement, not from the last report: with one at 0 ms, a
    // report at 400 ms is dropped and one at 1000 ms goes out.
    if (last != m_lastAnnounced.constEnd() && now - last.value() < kRepeatWindowMs) {
        return;
    }
    m_lastAnnounced.insert(portName, now);
    Q_EMIT portArrived(portName);
}
