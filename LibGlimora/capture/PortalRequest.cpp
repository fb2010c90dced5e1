/*
 * Makes a portal method call and turns its outcome into one of two signals. The call's own reply
 * brings only an error or the request's path, while the user's answer arrives separately as a
 * Response signal on that path. The current path is the shared state: it decides where answers are
 * heard and which replies still count.
 */
#include "PortalRequest.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
const char *const kRequest = "org.freedesktop.portal.Request";
const char *const kRequestPathPrefix = "/org/freedesktop/portal/desktop/request/";

QDBusConnection bus() {
    return QDBusConnection::sessionBus();
}
} // namespace

PortalRequest::PortalRequest(const QString &interface, QObject *parent)
    : QObject(parent)
    , m_interface(interface) {}

// A unique bus name such as :1.42 loses its colon and has its dots replaced, giving 1_42; with the
// token glimora7 the path ends in request/1_42/glimora7.
QString PortalRequest::expectedPath(const QString &token) {
    QString sender = bus().baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QLatin1String(kRequestPathPrefix) + sender + QLatin1Char('/') + token;
}

void PortalRequest::listenAt(const QString &path) {
    // The old subscription goes first, so an answer to an earlier request no longer reaches this
    // object. Before the first call there is none to drop.
    if (!m_path.isEmpty()) {
        bus().disconnect(QLatin1String(kService), m_path, QLatin1String(kRequest),
                         QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
    }
    m_path = path;
    bus().connect(QLatin1String(kService), m_path, QLatin1String(kRequest),
                  QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
}

void PortalRequest::send(const QString &method, const QList<QVariant> &arguments,
                         const QString &token, int timeoutMs) {
    // Each call needs a fresh token: the reply handler tells an outdated call from the current one
    // by this path alone.
    const QString path = expectedPath(token);
    listenAt(path);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kService), QLatin1String(kObjectPath), m_interface, method);
    call.setArguments(arguments);
    // Returns without waiting; the watcher is a child of this object, so a reply coming after its
    // destruction runs nothing.
    auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(call, timeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, method, path](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                // The reply of a call a newer one replaced says nothing any more.
                if (path != m_path) {
                    return;
                }
                const QDBusPendingReply<QDBusObjectPath> reply = *finished;
                if (reply.isError()) {
                    // The error belongs to the call itself, so no answer is emitted here.
                    Q_EMIT callFailed(method, reply.error());
                    return;
                }
                // A portal older than the handle tokens names the request itself.
                if (reply.value().path() != path) {
                    listenAt(reply.value().path());
                }
            });
}

void PortalRequest::onResponse(const QDBusMessage &message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2) {
        // Not the portal's form: an answer without results ends the request all the same.
        Q_EMIT answered(kOther, {});
        return;
    }
    // The signal carries a number and a map of results; the map arrives still marshalled, and
    // qdbus_cast unpacks it.
    Q_EMIT answered(arguments.at(0).toUInt(), qdbus_cast<QVariantMap>(arguments.at(1)));
}
