#include "ScreenCastPortal.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "PortalRequest.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDebug>
#include <QMetaEnum>

#include <fcntl.h>
#include <utility>

namespace {
const char *const kScreenCast = "org.freedesktop.portal.ScreenCast";
const char *const kSession = "org.freedesktop.portal.Session";
const char *const kProperties = "org.freedesktop.DBus.Properties";
const char *const kTokenPrefix = "glimora";
const char *const kLogTag = "[ScreenCastPortal]:";

// The portal's numbers.
constexpr uint kSourceMonitor = 1;
constexpr uint kCursorEmbedded = 2;
constexpr uint kPersistUntilRevoked = 2;

// The dialog waits for the user: the portal itself answers a request at once, the user may take
// minutes, so only the call is bounded, not the answer.
constexpr int kCallTimeoutMs = 30000;

ScreenCastPortal *gInstance = nullptr;

QDBusConnection bus() {
    return QDBusConnection::sessionBus();
}

QDBusMessage portalCall(const QString &method) {
    return QDBusMessage::createMethodCall(QLatin1String(PortalRequest::kService),
                                          QLatin1String(PortalRequest::kObjectPath),
                                          QLatin1String(kScreenCast), method);
}

QPoint pairValue(const QVariant &value) {
    // "(ii)" arrives as a structure still to be read.
    int first = 0;
    int second = 0;
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        argument.beginStructure();
        argument >> first >> second;
        argument.endStructure();
    }
    return {first, second};
}

ConfigurationManager *config() {
    return ConfigurationManager::instance();
}
} // namespace

ScreenCastPortal *ScreenCastPortal::instance() {
    if (gInstance == nullptr) {
        gInstance = new ScreenCastPortal;
    }
    return gInstance;
}

ScreenCastPortal::ScreenCastPortal(QObject *parent)
    : QObject(parent)
    , m_request(new PortalRequest(QLatin1String(kScreenCast), this)) {
    connect(m_request, &PortalRequest::answered, this, &ScreenCastPortal::onResponse);
    connect(m_request, &PortalRequest::callFailed, this, &ScreenCastPortal::onCallFailed);
}

QString ScreenCastPortal::stateText(State state) {
    switch (state) {
    case State::Idle:
        return QStringLiteral("not started");
    case State::Asking:
        return QStringLiteral("asking the desktop");
    case State::Granted:
        return QStringLiteral("the screen is shared");
    case State::Refused:
        return QStringLiteral("the user refused to share the screen or closed the dialog: screen "
                              "sync stays dark until asked again from the window");
    case State::Ended:
        return QStringLiteral("the desktop ended the screen sharing or the user revoked it: "
                              "screen sync stays dark until asked again from the window");
    case State::Failed:
        return QStringLiteral("the desktop could not start the screen sharing: screen sync stays "
                              "dark until asked again from the window");
    case State::NoPortal:
        return QStringLiteral("this desktop has no screen-cast portal: screen sync cannot see the "
                              "screen");
    }
    return {};
}

void ScreenCastPortal::begin() {
    if (m_begun) {
        return;
    }
    m_begun = true;
    if (config()->globalValue(QLatin1String(ConfigKeys::screenCastDeclined)).toBool(false)) {
        // Never a dialog at every start: the user asks from the window.
        finish(State::Refused, QStringLiteral("declined in an earlier run; not asking again"));
        return;
    }
    startSession();
}

void ScreenCastPortal::askAgain() {
    m_begun = true;
    if (m_state == State::Asking) {
        return;
    }
    closeSession();
    // The desktop would restore the stored choice without a dialog whenever its monitors are
    // all there: the user who asks would never be asked, nor could choose other monitors.
    m_restore = false;
    startSession();
}

ScreenCastPortal::Stream ScreenCastPortal::streamAt(const QPoint &topLeft) const {
    for (const Stream &stream : m_streams) {
        if (stream.rect.topLeft() == topLeft) {
            return stream;
        }
    }
    return {};
}

void ScreenCastPortal::setState(State state) {
    m_state = state;
    Q_EMIT stateChanged();
}

QString ScreenCastPortal::newToken() {
    return QStringLiteral("%1%2").arg(QLatin1String(kTokenPrefix)).arg(++m_tokenCounter);
}

void ScreenCastPortal::startSession() {
    m_streams.clear();
    setState(State::Asking);
    // Whether there is a portal with screen casting at all, and which cursor modes it has.
    QDBusMessage get = QDBusMessage::createMethodCall(
        QLatin1String(PortalRequest::kService), QLatin1String(PortalRequest::kObjectPath),
        QLatin1String(kProperties), QStringLiteral("Get"));
    get << QLatin1String(kScreenCast) << QStringLiteral("AvailableCursorModes");
    auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(get, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError()) {
            finish(State::NoPortal,
                   reply.error().name() + QLatin1Char(' ') + reply.error().message());
            return;
        }
        m_cursorModes = reply.value().variant().toUInt();
        QVariantMap options;
        const QString token = newToken();
        options.insert(QStringLiteral("handle_token"), token);
        options.insert(QStringLiteral("session_handle_token"), newToken());
        request(Step::CreateSession, QStringLiteral("CreateSession"), {options}, token);
    });
}

void ScreenCastPortal::request(Step step, const QString &method, const QList<QVariant> &arguments,
                               const QString &token) {
    m_step = step;
    m_request->send(method, arguments, token, kCallTimeoutMs);
}

void ScreenCastPortal::onCallFailed(const QString &method, const QDBusError &error) {
    finish(error.type() == QDBusError::UnknownMethod ||
                   error.type() == QDBusError::UnknownInterface ||
                   error.type() == QDBusError::ServiceUnknown
               ? State::NoPortal
               : State::Failed,
           method + QStringLiteral(" failed: ") + error.message());
}

void ScreenCastPortal::onResponse(uint response, const QVariantMap &results) {
    const Step step = std::exchange(m_step, Step::None);
    if (step == Step::None) {
        return;
    }
    if (response != PortalRequest::kSuccess) {
        // Only the user cancels; anything else the desktop did.
        finish(response == PortalRequest::kCancelled ? State::Refused : State::Failed,
               QStringLiteral("answer %1").arg(response));
        return;
    }
    switch (step) {
    case Step::CreateSession:
        m_sessionPath = results.value(QStringLiteral("session_handle")).toString();
        bus().connect(QLatin1String(PortalRequest::kService), m_sessionPath,
                      QLatin1String(kSession), QStringLiteral("Closed"), this,
                      SLOT(onSessionClosed(QVariantMap)));
        selectSources();
        break;
    case Step::SelectSources:
        startSharing();
        break;
    case Step::Start:
        takeStreams(results);
        break;
    case Step::None:
        break;
    }
}

void ScreenCastPortal::selectSources() {
    QVariantMap options;
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("types"), kSourceMonitor);
    options.insert(QStringLiteral("multiple"), true);
    // The pointer is part of the picture, as in the compositor capture on other systems.
    if ((m_cursorModes & kCursorEmbedded) != 0) {
        options.insert(QStringLiteral("cursor_mode"), kCursorEmbedded);
    }
    options.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
    const QString restoreToken =
        config()->globalValue(QLatin1String(ConfigKeys::screenCastRestoreToken)).toString();
    if (m_restore && !restoreToken.isEmpty()) {
        options.insert(QStringLiteral("restore_token"), restoreToken);
    }
    request(Step::SelectSources, QStringLiteral("SelectSources"),
            {QVariant::fromValue(QDBusObjectPath(m_sessionPath)), options}, token);
}

void ScreenCastPortal::startSharing() {
    QVariantMap options;
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    request(Step::Start, QStringLiteral("Start"),
            {QVariant::fromValue(QDBusObjectPath(m_sessionPath)), QString(), options}, token);
}

void ScreenCastPortal::takeStreams(const QVariantMap &results) {
    QList<Stream> streams;
    const QVariant value = results.value(QStringLiteral("streams"));
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            Stream stream;
            QVariantMap properties;
            argument.beginStructure();
            argument >> stream.node >> properties;
            argument.endStructure();
            const QPoint size = pairValue(properties.value(QStringLiteral("size")));
            stream.rect = QRect(pairValue(properties.value(QStringLiteral("position"))),
                                QSize(size.x(), size.y()));
            streams.append(stream);
        }
        argument.endArray();
    }
    if (streams.isEmpty()) {
        finish(State::Failed, QStringLiteral("the desktop shared no monitor"));
        return;
    }
    ConfigurationManager *store = config();
    const QString token = results.value(QStringLiteral("restore_token")).toString();
    if (!token.isEmpty()) {
        store->setGlobalValue(QLatin1String(ConfigKeys::screenCastRestoreToken), token);
    }
    store->setGlobalValue(QLatin1String(ConfigKeys::screenCastDeclined), false);
    store->saveGlobalValues();
    m_streams = streams;
    QStringList shared;
    for (const Stream &stream : qAsConst(streams)) {
        shared.append(QStringLiteral("node %1 at %2,%3 %4x%5")
                          .arg(stream.node)
                          .arg(stream.rect.x())
                          .arg(stream.rect.y())
                          .arg(stream.rect.width())
                          .arg(stream.rect.height()));
    }
    qInfo().noquote() << kLogTag << stateText(State::Granted) + QStringLiteral(": ")
                      << shared.join(QStringLiteral("; "));
    setState(State::Granted);
}

void ScreenCastPortal::onSessionClosed(const QVariantMap &details) {
    Q_UNUSED(details)
    // A session this side closed, or one that ended with a refusal already told, says no more.
    if (m_sessionPath.isEmpty() || m_state == State::Refused || m_state == State::Failed) {
        return;
    }
    m_sessionPath.clear();
    finish(State::Ended, QStringLiteral("the session was closed"));
}

void ScreenCastPortal::finish(State state, const QString &why) {
    m_step = Step::None;
    m_streams.clear();
    if (state == State::Refused || state == State::Ended) {
        ConfigurationManager *store = config();
        store->setGlobalValue(QLatin1String(ConfigKeys::screenCastDeclined), true);
        store->saveGlobalValues();
    }
    if (state != State::Ended) {
        closeSession();
    }
    // One line per outcome.
    qWarning().noquote() << kLogTag
                         << stateText(state) + QStringLiteral(" (") + why + QLatin1Char(')');
    setState(state);
}

void ScreenCastPortal::closeSession() {
    if (m_sessionPath.isEmpty()) {
        return;
    }
    bus().disconnect(QLatin1String(PortalRequest::kService), m_sessionPath, QLatin1String(kSession),
                     QStringLiteral("Closed"), this, SLOT(onSessionClosed(QVariantMap)));
    bus().asyncCall(QDBusMessage::createMethodCall(QLatin1String(PortalRequest::kService),
                                                   m_sessionPath, QLatin1String(kSession),
                                                   QStringLiteral("Close")));
    m_sessionPath.clear();
}

int ScreenCastPortal::openPipeWireRemote() {
    if (m_state != State::Granted || m_sessionPath.isEmpty()) {
        return -1;
    }
    QDBusMessage call = portalCall(QStringLiteral("OpenPipeWireRemote"));
    call << QVariant::fromValue(QDBusObjectPath(m_sessionPath)) << QVariantMap();
    const QDBusReply<QDBusUnixFileDescriptor> reply =
        bus().call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid() || !reply.value().isValid()) {
        qWarning().noquote() << kLogTag << "The portal gave no PipeWire connection:"
                             << reply.error().message();
        return -1;
    }
    // The descriptor object closes its own copy.
    return ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
}
