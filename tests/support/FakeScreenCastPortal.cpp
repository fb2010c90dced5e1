/*
 * Runs a private dbus-daemon and answers the screen-cast portal's calls on it, so that a client in
 * the same process can go through a whole exchange. start() comes first: it launches the daemon,
 * points the process's session bus at it, exports this object and claims the portal's name.
 * CreateSession, SelectSources and Start return a request path at once and send their results
 * later through respond(), while OpenPipeWireRemote is answered with a descriptor, either directly
 * or once answerRemotes() is called.
 */
#include "FakeScreenCastPortal.h"

#include "TestSupport.h"

#include <QDBusError>
#include <QDBusMetaType>
#include <QFile>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

QDBusArgument &operator<<(QDBusArgument &argument, const PortalPair &pair) {
    // The structure makes the two numbers one "(ii)" value; without it they would be written as
    // two separate arguments.
    argument.beginStructure();
    argument << pair.first << pair.second;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalPair &pair) {
    argument.beginStructure();
    argument >> pair.first >> pair.second;
    argument.endStructure();
    return argument;
}
QDBusArgument &operator<<(QDBusArgument &argument, const PortalStream &stream) {
    argument.beginStructure();
    // The member types fix the signature: uint gives "u" and QVariantMap gives "a{sv}", so
    // changing either changes what goes over the bus.
    argument << stream.node << stream.properties;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalStream &stream) {
    argument.beginStructure();
    argument >> stream.node >> stream.properties;
    argument.endStructure();
    return argument;
}

namespace {

const char *const kService = "org.freedesktop.portal.Desktop";
const char *const kObjectPath = "/org/freedesktop/portal/desktop";
const char *const kConnectionName = "fake-screen-cast-portal";

// A bus that starts no service: a portal name nobody owns stays unowned, as on a desktop whose
// portal is away.
const char *const kBusConfig =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig>\n"
    "  <type>session</type>\n"
    "  <listen>unix:path=%1</listen>\n"
    "  <auth>EXTERNAL</auth>\n"
    "  <policy context=\"default\">\n"
    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "    <allow eavesdrop=\"true\"/>\n"
    "    <allow own=\"*\"/>\n"
    "  </policy>\n"
    "</busconfig>\n";

// Turns a caller's unique name into the form used in portal paths: ":1.42" loses its colon and
// becomes "1_42".
QString senderPart(const QDBusMessage &message) {
    QString sender = message.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return sender;
}

} // namespace

FakeScreenCastPortal::FakeScreenCastPortal() = default;

FakeScreenCastPortal::~FakeScreenCastPortal() {
    // A start() that failed early leaves the bus unconnected or the daemon not running, so each
    // part is undone only if it was reached.
    if (m_bus.isConnected()) {
        m_bus.unregisterObject(QLatin1String(kObjectPath));
        // Qt keeps connections by name; unless this one is removed, a later connectToBus() with
        // the same name would get the old connection back.
        QDBusConnection::disconnectFromBus(QLatin1String(kConnectionName));
    }
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished(TestSupport::kWaitMs);
    }
}

bool FakeScreenCastPortal::start() {
    // Qt can marshal these types inside a QVariant only once they are registered, and the list
    // needs its own registration.
    qDBusRegisterMetaType<PortalPair>();
    qDBusRegisterMetaType<PortalStream>();
    qDBusRegisterMetaType<QList<PortalStream>>();
    if (!m_folder.isValid()) {
        return fail(QStringLiteral("no folder for the bus: %1").arg(m_folder.errorString()));
    }
    const QString socket = m_folder.path() + QStringLiteral("/bus");
    QFile config(m_folder.path() + QStringLiteral("/bus.conf"));
    if (!config.open(QIODevice::WriteOnly) ||
        config.write(QString::fromLatin1(kBusConfig).arg(socket).toUtf8()) < 0) {
        return fail(QStringLiteral("the bus's configuration: %1").arg(config.errorString()));
    }
    // Closing flushes the text, so the daemon finds the whole configuration.
    config.close();
    // With --nofork the daemon stays this QProcess's child, so terminate() reaches it; the address
    // goes to standard output, where the wait below looks for it.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config.fileName(),
                    QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                    QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(TestSupport::kWaitMs)) {
        return fail(QStringLiteral("dbus-daemon did not start: %1").arg(m_daemon.errorString()));
    }
    // The address is printed once the daemon listens.
    if (!TestSupport::waitUntil([this] { return m_daemon.canReadLine(); })) {
        return fail(QStringLiteral("dbus-daemon printed no address: %1")
                        .arg(QString::fromLocal8Bit(m_daemon.readAllStandardError())));
    }
    const QString address = QStringLiteral("unix:path=") + socket;
    // Qt opens its shared session bus once and keeps it, so the variable must be set before
    // anything in the process uses that bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toLocal8Bit());
    // A separate connection gives the portal a unique name apart from that of the client's session
    // bus connection.
    m_bus = QDBusConnection::connectToBus(address, QLatin1String(kConnectionName));
    if (!m_bus.isConnected()) {
        return fail(
            QStringLiteral("no connection to the bus: %1").arg(m_bus.lastError().message()));
    }
    if (!m_bus.registerObject(QLatin1String(kObjectPath), this,
                              QDBusConnection::ExportAllSlots |
                                  QDBusConnection::ExportAllProperties)) {
        return fail(QStringLiteral("the portal's object was not registered"));
    }
    // The name comes last, so a client that sees it appear finds the object already there.
    if (!takeName()) {
        return fail(
            QStringLiteral("the portal's name was not had: %1").arg(m_bus.lastError().message()));
    }
    return true;
}

bool FakeScreenCastPortal::takeName() {
    return m_bus.registerService(QLatin1String(kService));
}

// Only the name goes; the object and the connection stay, so takeName() can serve again without
// another start().
bool FakeScreenCastPortal::dropName() {
    return m_bus.unregisterService(QLatin1String(kService));
}

void FakeScreenCastPortal::closeSession() {
    QDBusMessage closed = QDBusMessage::createSignal(
        m_session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
    closed << QVariantMap();
    m_bus.send(closed);
}

void FakeScreenCastPortal::answerRemotes() {
    holdRemotes = false;
    // Held calls are answered in the order they came, and clearing the list keeps a second call
    // from replying to them twice.
    for (const QDBusMessage &call : qAsConst(m_heldRemotes)) {
        answerRemote(call);
    }
    m_heldRemotes.clear();
}

QDBusObjectPath FakeScreenCastPortal::CreateSession(const QVariantMap &options,
                                                    const QDBusMessage &message) {
    ++sessions;
    // Caller ":1.42" with the token "abc" gets a path ending in "session/1_42/abc". Only the
    // latest path is kept, for closeSession().
    m_session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                    .arg(senderPart(message),
                         options.value(QStringLiteral("session_handle_token")).toString());
    QVariantMap results;
    results.insert(QStringLiteral("session_handle"), m_session);
    return respond(message, options, results);
}

QDBusObjectPath FakeScreenCastPortal::SelectSources(const QDBusObjectPath &,
                                                    const QVariantMap &options,
                                                    const QDBusMessage &message) {
    // A missing token is stored as an empty string, so entries at the same index in both lists
    // belong to the same call.
    restoreTokens.append(options.value(QStringLiteral("restore_token")).toString());
    selectOptions.append(options);
    return respond(message, options, {});
}

QDBusObjectPath FakeScreenCastPortal::Start(const QDBusObjectPath &, const QString &parent,
                                            const QVariantMap &options,
                                            const QDBusMessage &message) {
    parentWindows.append(parent);
    QList<PortalStream> streams;
    for (int i = 0; i < shares.size(); ++i) {
        const QRect &monitor = shares.at(i);
        // In session 2, the first two monitors get nodes 42 and 142.
        PortalStream stream;
        // Each session's streams come on nodes of their own.
        stream.node = 40u + uint(sessions) + 100u * uint(i);
        // Without places the property is left out rather than sent as 0,0, which would read as a
        // real position.
        if (placesGiven) {
            stream.properties.insert(QStringLiteral("position"),
                                     QVariant::fromValue(PortalPair{monitor.x(), monitor.y()}));
        }
        stream.properties.insert(QStringLiteral("size"), QVariant::fromValue(PortalPair{
                                                             monitor.width(), monitor.height()}));
        streams.append(stream);
    }
    QVariantMap results;
    results.insert(QStringLiteral("streams"), QVariant::fromValue(streams));
    results.insert(QStringLiteral("restore_token"), QStringLiteral("token%1").arg(sessions));
    return respond(message, options, results);
}

QDBusUnixFileDescriptor FakeScreenCastPortal::OpenPipeWireRemote(const QDBusObjectPath &,
                                                                 const QVariantMap &,
                                                                 const QDBusMessage &message) {
    ++remotesAsked;
    // This stops Qt from sending the empty descriptor returned below as the reply; answerRemote()
    // sends the real one.
    message.setDelayedReply(true);
    if (holdRemotes) {
        m_heldRemotes.append(message);
    } else {
        answerRemote(message);
    }
    return {};
}

bool FakeScreenCastPortal::fail(const QString &why) {
    m_error = why;
    return false;
}

// One end of a socket pair stands in for PipeWire's socket.
void FakeScreenCastPortal::answerRemote(const QDBusMessage &call) {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        m_bus.send(call.createErrorReply(QDBusError::Failed, QStringLiteral("no socket")));
        return;
    }
    // QDBusUnixFileDescriptor holds its own duplicate, so both originals can be closed after the
    // send. With the far end closed, the client's socket is valid but reads end of file.
    m_bus.send(call.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[0]))));
    ::close(ends[0]);
    ::close(ends[1]);
}

// The answer comes as the request object's signal, after the call's reply.
QDBusObjectPath FakeScreenCastPortal::respond(const QDBusMessage &message,
                                              const QVariantMap &options,
                                              const QVariantMap &results) {
    // The path follows from the caller's name and its token, so a client can subscribe to it
    // before making the call.
    const QString path =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
            .arg(senderPart(message), options.value(QStringLiteral("handle_token")).toString());
    // The zero timer waits for the event loop, after this slot has returned; path and results are
    // captured by value because they are gone by then.
    QTimer::singleShot(0, this, [this, path, results] {
        QDBusMessage response = QDBusMessage::createSignal(
            path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        // Code 0 means the request was granted, and it must be unsigned to match the signal's
        // "ua{sv}" signature.
        response << 0u << results;
        m_bus.send(response);
    });
    return QDBusObjectPath(path);
}
