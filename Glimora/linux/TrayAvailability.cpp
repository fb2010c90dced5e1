/*
 * Keeps a current answer to whether a system tray exists and signals when it changes. The
 * constructor subscribes to the X11 platform's tray window signal and to the session bus, then
 * takes the first answer. Notices from either side end in recheck(), which asks Qt again and does
 * not trust what the notice itself says.
 */
#include "TrayAvailability.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDebug>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <qpa/qplatformnativeinterface.h>

namespace {
const char *const kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";
const char *const kStatusNotifierWatcherPath = "/StatusNotifierWatcher";
const char *const kHostAnnouncements[] = {"StatusNotifierHostRegistered",
                                          "StatusNotifierHostUnregistered"};
const char *const kXcbPlatform = "xcb";
const char *const kTrayWindowResource = "traywindow";
} // namespace

TrayAvailability::TrayAvailability(QObject *parent)
    : QObject(parent) {
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    if (native != nullptr && QGuiApplication::platformName() == QLatin1String(kXcbPlatform)) {
        // The platform follows the tray's selection only once someone has asked where the tray
        // is; until then it announces nothing.
        native->nativeResourceForScreen(kTrayWindowResource, QGuiApplication::primaryScreen());
        connect(native, SIGNAL(systemTrayWindowChanged(QScreen *)), this,
                SLOT(onTrayWindowChanged(QScreen *)));
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        const QString watcherName = QString::fromLatin1(kStatusNotifierWatcher);
        // Covers the watcher's name gaining, losing or changing its owner; the host signals below
        // cover a panel that comes or goes while the watcher stays.
        auto *watcher = new QDBusServiceWatcher(watcherName, bus,
                                                QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                &TrayAvailability::recheck);
        for (const char *announcement : kHostAnnouncements) {
            bus.connect(watcherName, QString::fromLatin1(kStatusNotifierWatcherPath), watcherName,
                        QString::fromLatin1(announcement), this, SLOT(recheck()));
        }
    }
    // Read after the subscriptions are made, so a change that follows this first answer still
    // brings a recheck.
    m_available = QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayAvailability::onTrayWindowChanged(QScreen *) {
    recheck();
}

void TrayAvailability::recheck() {
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    // One change can be announced more than once, for example by a new name owner and then by its
    // host registering. The first recheck flips the value and emits; the second finds it equal and
    // stays silent.
    if (available == m_available) {
        return;
    }
    m_available = available;
    qInfo().noquote() << (available ? "[TrayAvailability]: A system tray is there now"
                                    : "[TrayAvailability]: The system tray has gone");
    Q_EMIT availabilityChanged(available);
}
