#include "ScreenCastPortal.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "PipeWireModule.h"
#include "PortalRequest.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QMetaEnum>
#include <QTimer>
#include <QVector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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
// The first version of the portal that keeps a choice (persist_mode, restore_token).
constexpr uint kPersistVersion = 4;

// The dialog waits for the user: the portal itself answers a request at once, the user may take
// minutes, so only the call is bounded, not the answer.
constexpr int kCallTimeoutMs = 30000;

// A share that ends waits this long for another sign of the desktop's doing before it is taken as
// the user's stop; a sign that came this long before the end counts too. The monitors' change
// reaches the X server about when the compositor closes the share, in either order.
constexpr int kSettleMs = 5000;
constexpr int kLatelyMs = 10000;
// The share is tried again once the desktop has been still this long: the compositor ends the
// share before the X server has the new monitors, and a monitor that is gone must be seen as gone
// (the desktop would ask with its dialog). While PipeWire or the portal is away, it is tried again
// after a growing pause, and soon after either is seen coming back.
constexpr int kQuietMs = 2000;
constexpr int kFirstRetryMs = 1000;
constexpr int kMaxRetryMs = 30000;

// What a share stands on: the portal, its back ends and the compositor's own screen cast. Any
// of them going or coming ends a share, and is never the user's doing.
const char *const kDesktopNames[] = {PortalRequest::kService, "org.gnome.Mutter.ScreenCast",
                                     "org.kde.KWin"};
const char *const kBackEndPrefix = "org.freedesktop.impl.portal.desktop.";
const char *const kPipeWireSocket = "pipewire-0";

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

QString streamText(const ScreenCastPortal::Stream &stream) {
    const QString size = QStringLiteral("%1x%2").arg(stream.rect.width()).arg(stream.rect.height());
    if (!stream.placed) {
        return QStringLiteral("node %1 without a place, %2").arg(stream.node).arg(size);
    }
    return QStringLiteral("node %1 at %2,%3 %4")
        .arg(stream.node)
        .arg(stream.rect.x())
        .arg(stream.rect.y())
        .arg(size);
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
    , m_request(new PortalRequest(QLatin1String(kScreenCast), this))
    , m_settle(new QTimer(this))
    , m_retry(new QTimer(this)) {
    connect(m_request, &PortalRequest::answered, this, &ScreenCastPortal::onResponse);
    connect(m_request, &PortalRequest::callFailed, this, &ScreenCastPortal::onCallFailed);
    m_settle->setSingleShot(true);
    connect(m_settle, &QTimer::timeout, this, &ScreenCastPortal::decideAfterLoss);
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &ScreenCastPortal::resume);
    bus().connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                  QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                  SLOT(onNameOwnerChanged(QString, QString, QString)));
    watchPipeWireSocket();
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
    case State::Resuming:
        return QStringLiteral("the desktop ended the screen sharing: sharing again with the "
                              "stored choice, without asking");
    case State::Ended:
        return QStringLiteral("the screen sharing ended: screen sync stays dark until asked "
                              "again from the window");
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
    m_settle->stop();
    m_retry->stop();
    m_sinceUserStop.invalidate();
    m_resuming = false;
    // The desktop would restore the stored choice without a dialog whenever its monitors are
    // all there: the user who asks would never be asked, nor could choose other monitors.
    m_restore = false;
    startSession();
}

ScreenCastPortal::Stream ScreenCastPortal::streamFor(const QString &outputName) const {
    const QList<StreamMatch> matches = streamMatches();
    for (const StreamMatch &match : matches) {
        if (m_screenMonitors.at(match.monitor).first == outputName) {
            return m_streams.at(match.stream);
        }
    }
    return {};
}

QList<StreamMatch> ScreenCastPortal::streamMatches() const {
    QList<SharedStream> streams;
    for (const Stream &stream : qAsConst(m_streams)) {
        streams.append({stream.node,
                        stream.placed ? std::optional<QPoint>(stream.rect.topLeft()) : std::nullopt,
                        stream.rect.size()});
    }
    QList<ScreenMonitor> monitors;
    for (const auto &monitor : qAsConst(m_screenMonitors)) {
        monitors.append({monitor.first, monitor.second, monitor.first == m_primaryMonitor});
    }
    return matchStreams(streams, monitors);
}

QStringList ScreenCastPortal::unsharedMonitors() const {
    QStringList unshared;
    // While the desktop's answer is awaited (its dialog may be up) nothing is known to be left
    // out: every monitor listed as not shared then would only invite asking a second time.
    if (m_state == State::Asking || m_state == State::Resuming) {
        return unshared;
    }
    for (const auto &monitor : m_screenMonitors) {
        if (m_state != State::Granted || !m_sharedMonitors.contains(monitor.first)) {
            unshared.append(monitor.first);
        }
    }
    return unshared;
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
    setState(m_resuming ? State::Resuming : State::Asking);
    // Whether there is a portal with screen casting at all, which cursor modes it has, and
    // whether it is new enough to keep the choice.
    QDBusMessage get = QDBusMessage::createMethodCall(
        QLatin1String(PortalRequest::kService), QLatin1String(PortalRequest::kObjectPath),
        QLatin1String(kProperties), QStringLiteral("GetAll"));
    get << QLatin1String(kScreenCast);
    auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(get, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QVariantMap> reply = *w;
        if (reply.isError()) {
            finish(State::NoPortal,
                   reply.error().name() + QLatin1Char(' ') + reply.error().message());
            return;
        }
        const QVariantMap properties = reply.value();
        m_cursorModes = properties.value(QStringLiteral("AvailableCursorModes")).toUInt();
        m_portalVersion = properties.value(QStringLiteral("version")).toUInt();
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
    case Step::OpenRemote:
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
    // An older portal fails a request with options it does not know.
    if (m_portalVersion < kPersistVersion) {
        if (!std::exchange(m_toldNoPersist, true)) {
            qWarning().noquote()
                << kLogTag
                << QStringLiteral("the desktop's screen-cast portal is of version %1, and only "
                                  "version %2 keeps a choice: the desktop asks at every start")
                       .arg(m_portalVersion)
                       .arg(kPersistVersion);
        }
    } else {
        options.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
        const QString restoreToken =
            config()->globalValue(QLatin1String(ConfigKeys::screenCastRestoreToken)).toString();
        if (m_restore && !restoreToken.isEmpty()) {
            options.insert(QStringLiteral("restore_token"), restoreToken);
        }
    }
    request(Step::SelectSources, QStringLiteral("SelectSources"),
            {QVariant::fromValue(QDBusObjectPath(m_sessionPath)), options}, token);
}

void ScreenCastPortal::startSharing() {
    QVariantMap options;
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    const QString parent = m_parentWindow ? m_parentWindow() : QString();
    request(Step::Start, QStringLiteral("Start"),
            {QVariant::fromValue(QDBusObjectPath(m_sessionPath)), parent, options}, token);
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
            stream.placed = properties.contains(QStringLiteral("position"));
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
    m_resuming = false;
    m_retryMs = 0;
    m_sharedMonitors.clear();
    for (const auto &monitor : qAsConst(m_screenMonitors)) {
        if (streamFor(monitor.first).node != 0) {
            m_sharedMonitors.append(monitor.first);
        }
    }
    tellMatches();
    // Granted once the session has its connection to PipeWire, asked for without waiting: one
    // for every stream of it.
    m_step = Step::OpenRemote;
    openRemote();
}

void ScreenCastPortal::tellMatches() const {
    // A stream shown at its monitor's own place needs no word; any other match is a guess worth
    // finding in the log when a strip shows the wrong monitor.
    const QList<StreamMatch> matches = streamMatches();
    QVector<bool> matched(m_streams.size(), false);
    for (const StreamMatch &match : matches) {
        matched[match.stream] = true;
        if (match.rule != MatchRule::Place) {
            qInfo().noquote() << kLogTag
                              << QStringLiteral("%1 shows %2 (%3)")
                                     .arg(streamText(m_streams.at(match.stream)),
                                          m_screenMonitors.at(match.monitor).first,
                                          matchRuleText(match));
        }
    }
    for (int i = 0; i < m_streams.size(); ++i) {
        if (!matched.at(i) && !m_screenMonitors.isEmpty()) {
            qWarning().noquote() << kLogTag
                                 << streamText(m_streams.at(i)) +
                                        QStringLiteral(" shows none of the screen's monitors");
        }
    }
}

void ScreenCastPortal::openRemote() {
    QDBusMessage call = portalCall(QStringLiteral("OpenPipeWireRemote"));
    call << QVariant::fromValue(QDBusObjectPath(m_sessionPath)) << QVariantMap();
    const QString session = m_sessionPath;
    auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, session](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                // The connection of a session closed meanwhile is no use: the descriptor object
                // closes it.
                if (session != m_sessionPath || m_step != Step::OpenRemote) {
                    return;
                }
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
                if (reply.isError() || !reply.value().isValid()) {
                    qWarning().noquote()
                        << kLogTag
                        << "The portal gave no PipeWire connection:" << reply.error().message();
                } else {
                    // The descriptor object closes its own copy.
                    m_remote = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
                }
                m_step = Step::None;
                announceGranted();
            });
}

std::shared_ptr<PipeWireShare> ScreenCastPortal::pipeWireShare() {
    if (m_state != State::Granted) {
        return nullptr;
    }
    if (!m_share && m_remote >= 0) {
        // Told on the share's thread; the word of a share closed meanwhile is of an earlier
        // grant and ends nothing of this one.
        const int opened = ++m_sharesOpened;
        m_share = PipeWireModule::openShare(std::exchange(m_remote, -1), [this, opened] {
            QMetaObject::invokeMethod(
                this,
                [this, opened] {
                    if (opened == m_sharesOpened && m_share) {
                        pipeWireLost();
                    }
                },
                Qt::QueuedConnection);
        });
    }
    return m_share;
}

void ScreenCastPortal::announceGranted() {
    QStringList shared;
    for (const Stream &stream : qAsConst(m_streams)) {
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
    if (m_state == State::Granted) {
        shareLost(QStringLiteral("the session was closed"));
    } else if (m_state == State::Asking || (m_state == State::Resuming && m_step != Step::None)) {
        finish(State::Failed, QStringLiteral("the session was closed before it was shared"));
    }
}

void ScreenCastPortal::onNameOwnerChanged(const QString &name, const QString &oldOwner,
                                          const QString &newOwner) {
    bool watched = name.startsWith(QLatin1String(kBackEndPrefix));
    for (const char *desktopName : kDesktopNames) {
        watched = watched || name == QLatin1String(desktopName);
    }
    if (!watched) {
        return;
    }
    noteDesktopChange(name + (newOwner.isEmpty()   ? QStringLiteral(" went away")
                              : oldOwner.isEmpty() ? QStringLiteral(" came")
                                                   : QStringLiteral(" was replaced")));
    // Its sessions went with it, whether or not the portal says so.
    if (!oldOwner.isEmpty() && m_state == State::Granted) {
        closeSession();
        shareLost(name + QStringLiteral(" went away"));
    }
    // A portal that comes after the start, or back after a failure, is asked now.
    if (!newOwner.isEmpty() && name == QLatin1String(PortalRequest::kService) &&
        (m_state == State::NoPortal || m_state == State::Failed) && m_begun) {
        startSession();
    }
}

void ScreenCastPortal::setScreenMonitors(const QList<QPair<QString, QRect>> &monitors,
                                         const QString &primary) {
    const bool changed = !m_screenMonitors.isEmpty() && monitors != m_screenMonitors;
    m_screenMonitors = monitors;
    m_primaryMonitor = primary;
    if (changed) {
        noteDesktopChange(QStringLiteral("the monitors changed"));
    }
}

void ScreenCastPortal::streamEnded(quint32 node) {
    // A stream of an earlier share says nothing of this one.
    bool current = false;
    for (const Stream &stream : qAsConst(m_streams)) {
        current = current || stream.node == node;
    }
    if (current && m_state == State::Granted) {
        shareLost(QStringLiteral("the stream of node %1 ended").arg(node));
    }
}

void ScreenCastPortal::pipeWireLost() {
    noteDesktopChange(QStringLiteral("PipeWire went away"));
    // The session may outlive the daemon, or be closed only later: either way it shares nothing.
    if (m_state == State::Granted) {
        closeSession();
        shareLost(QStringLiteral("the connection to PipeWire broke"));
    }
}

void ScreenCastPortal::noteDesktopChange(const QString &what) {
    m_desktopChange = what;
    m_sinceDesktopChange.start();
    if (m_state == State::Ended && m_sinceUserStop.isValid() &&
        m_sinceUserStop.elapsed() < kLatelyMs) {
        // On a busy machine the X server can tell a monitor's change seconds after the desktop
        // ended the share for it: the end taken for the user's stop was the desktop's doing.
        m_sinceUserStop.invalidate();
        qWarning().noquote() << kLogTag
                             << stateText(State::Resuming) + QStringLiteral(" (") + m_lossWhy +
                                    QStringLiteral("; then ") + what + QLatin1Char(')');
        setState(State::Resuming);
        m_retry->start(kQuietMs);
    } else if (m_settle->isActive()) {
        decideAfterLoss();
    } else if (m_state == State::Resuming && m_retry->isActive()) {
        // Whatever was away may be back: tried once the desktop is still rather than after the
        // whole pause.
        m_retry->start(kQuietMs);
    }
}

bool ScreenCastPortal::desktopChangedLately() const {
    return m_sinceDesktopChange.isValid() && m_sinceDesktopChange.elapsed() < kLatelyMs;
}

void ScreenCastPortal::shareLost(const QString &why) {
    m_lossWhy = why;
    m_streams.clear();
    setState(State::Resuming);
    if (desktopChangedLately()) {
        decideAfterLoss();
    } else {
        m_settle->start(kSettleMs);
    }
}

void ScreenCastPortal::decideAfterLoss() {
    m_settle->stop();
    if (!desktopChangedLately()) {
        finish(State::Ended,
               m_lossWhy + QStringLiteral(", and nothing else changed on the desktop: the user "
                                          "stopped it; the next start shares again"));
        m_sinceUserStop.start();
        return;
    }
    qWarning().noquote() << kLogTag
                         << stateText(State::Resuming) + QStringLiteral(" (") + m_lossWhy +
                                QStringLiteral("; ") + m_desktopChange + QLatin1Char(')');
    m_retry->start(kQuietMs);
}

QString ScreenCastPortal::goneSharedMonitor() const {
    if (m_screenMonitors.isEmpty()) {
        return QString();
    }
    for (const QString &name : m_sharedMonitors) {
        bool present = false;
        for (const auto &monitor : m_screenMonitors) {
            present = present || monitor.first == name;
        }
        if (!present) {
            return name;
        }
    }
    return QString();
}

void ScreenCastPortal::resume() {
    if (m_state != State::Resuming) {
        return;
    }
    // The desktop would ask with its dialog: the user chooses with the button instead.
    const QString gone = goneSharedMonitor();
    if (!gone.isEmpty()) {
        finish(State::Ended, QStringLiteral("the shared monitor %1 is gone, so the stored "
                                            "choice cannot be shared again")
                                 .arg(gone));
        return;
    }
    closeSession();
    m_resuming = true;
    m_restore = true;
    startSession();
}

void ScreenCastPortal::retryLater(const QString &why) {
    closeSession();
    m_streams.clear();
    m_retryMs = m_retryMs == 0 ? kFirstRetryMs : qMin(2 * m_retryMs, kMaxRetryMs);
    qWarning().noquote() << kLogTag
                         << "the desktop cannot share the screen again yet (" + why +
                                QStringLiteral("): trying again in %1 s").arg(m_retryMs / 1000.0);
    setState(State::Resuming);
    m_retry->start(m_retryMs);
}

void ScreenCastPortal::watchPipeWireSocket() {
    QString folder = qEnvironmentVariable("PIPEWIRE_RUNTIME_DIR");
    if (folder.isEmpty()) {
        folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    }
    if (folder.isEmpty() || !QDir(folder).exists()) {
        return;
    }
    m_pipeWireSocket = folder + QLatin1Char('/') + QLatin1String(kPipeWireSocket);
    m_runtimeWatcher = new QFileSystemWatcher({folder}, this);
    connect(m_runtimeWatcher, &QFileSystemWatcher::directoryChanged, this,
            &ScreenCastPortal::onRuntimeFolderChanged);
    m_pipeWireSocketId = pipeWireSocketId();
}

quint64 ScreenCastPortal::pipeWireSocketId() const {
    struct stat info {};
    if (::stat(QFile::encodeName(m_pipeWireSocket).constData(), &info) != 0 ||
        !S_ISSOCK(info.st_mode)) {
        return 0;
    }
    return quint64(info.st_ino);
}

void ScreenCastPortal::onRuntimeFolderChanged() {
    // The folder holds other programs' files too: only PipeWire's socket counts.
    const quint64 id = pipeWireSocketId();
    if (id != std::exchange(m_pipeWireSocketId, id)) {
        noteDesktopChange(id == 0 ? QStringLiteral("PipeWire went away")
                                  : QStringLiteral("PipeWire started"));
    }
}

void ScreenCastPortal::finish(State state, const QString &why) {
    if (m_resuming && (state == State::Failed || state == State::NoPortal)) {
        m_step = Step::None;
        retryLater(why);
        return;
    }
    m_resuming = false;
    m_retry->stop();
    m_settle->stop();
    m_sinceUserStop.invalidate();
    m_step = Step::None;
    m_streams.clear();
    // Only the user's own answer outlives the run.
    if (state == State::Refused) {
        ConfigurationManager *store = config();
        store->setGlobalValue(QLatin1String(ConfigKeys::screenCastDeclined), true);
        store->saveGlobalValues();
    }
    closeSession();
    // One line per outcome.
    qWarning().noquote() << kLogTag
                         << stateText(state) + QStringLiteral(" (") + why + QLatin1Char(')');
    setState(state);
}

void ScreenCastPortal::closeSession() {
    if (m_remote >= 0) {
        ::close(std::exchange(m_remote, -1));
    }
    // Its streams end with it, and the connection and PipeWire's thread go now, though stopped
    // capturers may hold it until they are replaced.
    PipeWireModule::closeShare(m_share);
    m_share.reset();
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
