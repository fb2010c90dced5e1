#pragma once

#include "StreamMatch.h"
#include "libglimora_export.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <utility>

class PipeWireShare;
class PortalRequest;
class QDBusError;
class QDBusMessage;
class QFileSystemWatcher;
class QTimer;

// The desktop's screen-cast portal on a Wayland session, where X clients get no picture of the
// screen: one session sharing every monitor the user grants, each as a PipeWire stream. The user
// is asked once; the restore token the portal returns is kept in the settings, so later starts
// ask nothing. A refusal or a closed dialog is remembered: the next start does not ask again,
// only askAgain() does.
// A share that ends is the desktop's doing when something else happened about then (the
// monitors changed, PipeWire or the portal went or came back): it is shared again with the
// stored choice, without a dialog, as soon as the desktop can, unless a shared monitor is gone.
// A share that ends with nothing else happening is the user's own stop in the desktop: it holds
// for this run only, unless the desktop's change is told soon after all. Main thread only.
class LIBGLIMORA_EXPORT ScreenCastPortal : public QObject {
    Q_OBJECT
public:
    enum class State {
        Idle,     // not started
        Asking,   // waiting for the portal or the user
        Granted,  // streams() holds the shared monitors
        Refused,  // the user said no or closed the dialog
        Resuming, // the desktop ended the share; sharing again with the stored choice
        Ended,    // the user stopped the share in the desktop, or a shared monitor is gone
        Failed,   // the portal could not start the sharing
        NoPortal, // no portal, or one without ScreenCast
    };
    Q_ENUM(State)

    struct Stream {
        quint32 node = 0;   // the PipeWire node carrying the monitor's picture
        QRect rect;         // the monitor in the desktop's layout, as the portal gave it
        bool placed = true; // whether the portal gave its place (it need not)
    };

    static ScreenCastPortal *instance();

    // Starts the session once: with the stored token, or asking the user when none is stored
    // and nothing was declined before. A later call does nothing.
    void begin();
    // The user's own request: asks (again) whatever happened before, with the desktop's dialog
    // rather than the stored choice.
    void askAgain();

    State state() const { return m_state; }
    QList<Stream> streams() const { return m_streams; }
    // The stream showing the monitor of that output name on the screen (as last told by
    // setScreenMonitors); a null node when the monitor is not shared.
    Stream streamFor(const QString &outputName) const;
    // The PipeWire side of the granted share, whose one core carries every stream of it: opened
    // from the session's one connection at the first call (never waiting on PipeWire), the same
    // for every later call, and ended with the share. Null while nothing is granted or when the
    // PipeWire module cannot be loaded.
    std::shared_ptr<PipeWireShare> pipeWireShare();
    // Whether the granted share has its connection to PipeWire: one per session, asked of the
    // portal before the share is told.
    bool hasPipeWireRemote() const { return m_remote >= 0 || m_share != nullptr; }

    // The monitors on the screen now (by output name and place), read whenever they change:
    // a change is the desktop's doing, and a shared monitor that is missing cannot be restored.
    // primary: the output name of the primary monitor, the one a lone stream without a place
    // shows when there are several.
    void setScreenMonitors(const QList<QPair<QString, QRect>> &monitors,
                           const QString &primary = QString());
    // The stream of that node ended.
    void streamEnded(quint32 node);
    // A connection to the desktop's PipeWire broke: the daemon went away, and every stream of the
    // share with it. Its socket may lie where this process does not look, so the connection is
    // the sign that counts.
    void pipeWireLost();

    // The output names of the monitors on the screen that the desktop does not share now (all of
    // them while nothing is shared), in the screen's order.
    QStringList unsharedMonitors() const;
    // The desktop's dialog stands over the window it is for: the portal's handle of that window
    // ("x11:<id in hex>"), asked for at each start of a share, as the window may come and go; an
    // empty handle leaves the dialog without a parent.
    void setParentWindow(std::function<QString()> handle) { m_parentWindow = std::move(handle); }

    // The log's words for a state.
    static QString stateText(State state);

Q_SIGNALS:
    // The state or the streams changed.
    void stateChanged();

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap &results);
    void onSessionClosed(const QVariantMap &details);
    void onNameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    enum class Step { None, CreateSession, SelectSources, Start, OpenRemote };

    explicit ScreenCastPortal(QObject *parent = nullptr);
    void startSession();
    // Sends one request; its answer comes to onResponse.
    void request(Step step, const QString &method, const QList<QVariant> &arguments,
                 const QString &token);
    void onCallFailed(const QString &method, const QDBusError &error);
    QString newToken();
    void selectSources();
    void startSharing();
    void takeStreams(const QVariantMap &results);
    void openRemote();
    void announceGranted();
    void finish(State state, const QString &why);
    void closeSession();
    void setState(State state);
    // Something the desktop did that ends a share; a share ending about then is not the user's.
    void noteDesktopChange(const QString &what);
    bool desktopChangedLately() const;
    // A granted share is gone: shared again when the desktop did it, else ended for this run.
    void shareLost(const QString &why);
    void decideAfterLoss();
    void resume();
    void retryLater(const QString &why);
    void watchPipeWireSocket();
    void onRuntimeFolderChanged();
    // The identity of PipeWire's socket (a new daemon makes a new one); 0 without one.
    quint64 pipeWireSocketId() const;
    QString goneSharedMonitor() const;
    // Which stream shows which of the screen's monitors (indexes into m_streams and
    // m_screenMonitors).
    QList<StreamMatch> streamMatches() const;
    // Logs each stream matched other than by its monitor's place, once per share.
    void tellMatches() const;

    State m_state = State::Idle;
    Step m_step = Step::None;
    bool m_begun = false;
    // Whether the session starts from the stored choice; once the user asks, it never does.
    bool m_restore = true;
    PortalRequest *m_request;
    QString m_sessionPath;
    uint m_cursorModes = 0;
    uint m_portalVersion = 0;     // the ScreenCast interface's version
    bool m_toldNoPersist = false; // the log said once that this portal keeps no choice
    QList<Stream> m_streams;
    std::function<QString()> m_parentWindow;
    int m_tokenCounter = 0;

    int m_remote = -1; // the session's connection to PipeWire, until its share is opened
    std::shared_ptr<PipeWireShare> m_share;
    int m_sharesOpened = 0;
    QList<QPair<QString, QRect>> m_screenMonitors;
    QString m_primaryMonitor;
    QStringList m_sharedMonitors; // the output names of the monitors last shared
    QString m_lossWhy;
    QString m_desktopChange; // what the desktop last did, for the log
    QElapsedTimer m_sinceDesktopChange;
    // Since a share's end was taken for the user's stop; a desktop change told soon after it
    // shows that it was not.
    QElapsedTimer m_sinceUserStop;
    bool m_resuming = false; // the session under way shares the stored choice again
    int m_retryMs = 0;
    QTimer *m_settle; // a loss waits a moment for what else the desktop did
    QTimer *m_retry;
    QFileSystemWatcher *m_runtimeWatcher = nullptr;
    QString m_pipeWireSocket;
    quint64 m_pipeWireSocketId = 0; // its inode: another daemon's socket has another one
};
