/*
 * Drives one mutter screen-cast session through blocking D-Bus calls. record() creates the session
 * and a stream in it, start() starts it and waits for the stream's PipeWire node, and stop() ends
 * it and clears the paths and the node. The object path in one reply addresses the next call, so
 * start() needs a successful record() before it. A session tied to a remote desktop sets m_remote,
 * which makes start() send the caller's message and stop() send none.
 */
#include "MutterScreenCast.h"

#include "TestSupport.h"

#include <QDBusObjectPath>
#include <QObject>

namespace {
const char *const kService = "org.gnome.Mutter.ScreenCast";
const char *const kSessionInterface = "org.gnome.Mutter.ScreenCast.Session";
const char *const kRemoteSessionId = "remote-desktop-session-id";

// The stream's PipeWire node: 0 until the stream, once started, tells which node it has. The
// signal is a peer's, so it is connected by name.
class NodeWaiter : public QObject {
    Q_OBJECT
public:
    NodeWaiter(QDBusConnection &bus, const QString &streamPath) {
        // The slot is matched by its text signature, so its uint has to agree with the unsigned
        // 32-bit argument that the signal carries.
        bus.connect(QLatin1String(kService), streamPath,
                    QStringLiteral("org.gnome.Mutter.ScreenCast.Stream"),
                    QStringLiteral("PipeWireStreamAdded"), this, SLOT(onStreamAdded(uint)));
    }

    quint32 node = 0;

public Q_SLOTS:
    void onStreamAdded(uint id) { node = id; }
};
} // namespace

bool MutterScreenCast::fail(const QString &what, const QDBusMessage &reply) {
    m_error = what + QStringLiteral(": ") +
              (reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage()
                                                          : QStringLiteral("no answer"));
    return false;
}

bool MutterScreenCast::record(const QVariantMap &sessionProperties, const QString &method,
                              const QVariantList &arguments) {
    // A session left from an earlier record() ends here, before its path is overwritten and can no
    // longer be stopped.
    stop();
    QDBusMessage reply =
        m_bus.call(QDBusMessage::createMethodCall(
                       QLatin1String(kService), QStringLiteral("/org/gnome/Mutter/ScreenCast"),
                       QLatin1String(kService), QStringLiteral("CreateSession"))
                   << sessionProperties);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return fail(QStringLiteral("screen cast session"), reply);
    }
    m_sessionPath = reply.arguments().value(0).value<QDBusObjectPath>().path();
    // Set only once the session exists: after a refused creation the flag stays false and the path
    // empty, so stop() has nothing to send.
    m_remote = sessionProperties.contains(QLatin1String(kRemoteSessionId));
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), m_sessionPath,
                                                       QLatin1String(kSessionInterface), method);
    call.setArguments(arguments);
    reply = m_bus.call(call);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        // The session path stays set, so the next stop(), at the latest the destructor's, still
        // ends the session that refused the stream.
        return fail(method, reply);
    }
    m_streamPath = reply.arguments().value(0).value<QDBusObjectPath>().path();
    return true;
}

bool MutterScreenCast::start(const QDBusMessage &remoteStart) {
    if (m_streamPath.isEmpty()) {
        m_error = QStringLiteral("no stream recorded");
        return false;
    }
    // Listening before the start: mutter tells the node once, as the stream comes up.
    NodeWaiter waiter(m_bus, m_streamPath);
    const QDBusMessage reply =
        m_bus.call(m_remote ? remoteStart
                            : QDBusMessage::createMethodCall(QLatin1String(kService), m_sessionPath,
                                                             QLatin1String(kSessionInterface),
                                                             QStringLiteral("Start")));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return fail(QStringLiteral("start"), reply);
    }
    // The signal arrives through the event loop, possibly after the reply to the start call, so a
    // successful reply alone does not mean that the node is known.
    if (!TestSupport::waitUntil([&] { return waiter.node != 0; })) {
        m_error = QStringLiteral("the stream %1 got no PipeWire node").arg(m_streamPath);
        return false;
    }
    m_node = waiter.node;
    return true;
}

void MutterScreenCast::stop() {
    // Both conditions read state that is cleared below, so the call has to come first. m_error is
    // left alone and can still be read afterwards.
    if (!m_remote && !m_sessionPath.isEmpty()) {
        m_bus.call(QDBusMessage::createMethodCall(QLatin1String(kService), m_sessionPath,
                                                  QLatin1String(kSessionInterface),
                                                  QStringLiteral("Stop")));
    }
    m_sessionPath.clear();
    m_streamPath.clear();
    m_remote = false;
    m_node = 0;
}

#include "MutterScreenCast.moc"
