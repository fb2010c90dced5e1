// A notification-area host that speaks the StatusNotifier protocol on the session bus, as the
// desktops whose tray lives in their panel do: it owns the watcher's name, says that a host is
// there, takes the items that register and tells when each one leaves the bus. One line on
// standard output per event: "ready", "registered <service>", "unregistered <service>".
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QStringList>

#include <cstdio>

namespace {
const char *const kWatcherService = "org.kde.StatusNotifierWatcher";
const char *const kWatcherPath = "/StatusNotifierWatcher";

void say(const QString &line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}
} // namespace

class StatusNotifierWatcher : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    StatusNotifierWatcher(QObject *owner, const QDBusConnection &bus)
        : QDBusAbstractAdaptor(owner)
        , m_owners(QString(), bus, QDBusServiceWatcher::WatchForUnregistration) {
        connect(&m_owners, &QDBusServiceWatcher::serviceUnregistered, this,
                [this](const QString &service) {
                    m_owners.removeWatchedService(service);
                    m_items.removeAll(service);
                    say("unregistered " + service);
                    Q_EMIT StatusNotifierItemUnregistered(service);
                });
    }

    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_items; }

public Q_SLOTS:
    // An item names either its bus name or, with the caller's name, its object path.
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message) {
        const QString owner = service.startsWith('/') ? message.service() : service;
        m_owners.addWatchedService(owner);
        m_items.append(owner);
        say("registered " + owner);
        Q_EMIT StatusNotifierItemRegistered(owner);
    }
    void RegisterStatusNotifierHost(const QString &) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

private:
    QDBusServiceWatcher m_owners;
    QStringList m_items;
};

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        say("no session bus: " + bus.lastError().message());
        return 1;
    }
    QObject root;
    new StatusNotifierWatcher(&root, bus);
    if (!bus.registerObject(kWatcherPath, &root, QDBusConnection::ExportAdaptors) ||
        !bus.registerService(kWatcherService)) {
        say("cannot own " + QString::fromLatin1(kWatcherService));
        return 1;
    }
    say("ready");
    return app.exec();
}

#include "StatusNotifierHost.moc"
