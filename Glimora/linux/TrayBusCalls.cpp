#include "TrayBusCalls.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDebug>

namespace {
// Qt's name for an icon's connection, which is also the bus name the panel sees the icon under.
const char *const kConnectionName = "org.kde.StatusNotifierItem-%1-%2";
// Qt numbers the icons of a process from 1; a look at the availability of a tray takes a number
// too.
constexpr int kConnectionNumbers = 8;
} // namespace

QStringList TrayBusCalls::bound() {
    QStringList names;
    for (int number = 1; number <= kConnectionNumbers; ++number) {
        const QString name = QString::fromLatin1(kConnectionName)
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(number);
        const QDBusConnection connection(name);
        if (connection.isConnected() && connection.interface() != nullptr) {
            connection.interface()->setTimeout(kCallMs);
            names.append(name);
            qInfo().noquote() << "[TrayBusCalls]: The tray icon's calls to the session bus wait"
                              << kCallMs << "ms at most on" << name;
        }
    }
    return names;
}
