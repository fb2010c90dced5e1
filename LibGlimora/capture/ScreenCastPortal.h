#pragma once

#include "libglimora_export.h"

#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QVariantMap>

class PortalRequest;
class QDBusError;

// The desktop's screen-cast portal on a Wayland session, where X clients get no picture of the
// screen: one session sharing every monitor the user grants, each as a PipeWire stream. The user
// is asked once; the restore token the portal returns is kept in the settings, so later starts
// ask nothing. A refusal, a closed dialog or a session the desktop ended is remembered too: the
// next start does not ask again, only askAgain() does. Main thread only.
class LIBGLIMORA_EXPORT ScreenCastPortal : public QObject {
    Q_OBJECT
public:
    enum class State {
        Idle,     // not started
        Asking,   // waiting for the portal or the user
        Granted,  // streams() holds the shared monitors
        Refused,  // the user said no or closed the dialog
        Ended,    // the desktop ended the session or the user revoked it
        Failed,   // the portal could not start the sharing
        NoPortal, // no portal, or one without ScreenCast
    };
    Q_ENUM(State)

    struct Stream {
        quint32 node = 0; // the PipeWire node carrying the monitor's picture
        QRect rect;       // the monitor in the desktop's layout, as the portal gave it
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
    // The stream showing the monitor whose top-left corner is there; a null node when the
    // monitor is not shared.
    Stream streamAt(const QPoint &topLeft) const;
    // A new connection to the session's PipeWire daemon, owned by the caller; -1 without one.
    int openPipeWireRemote();

    // The log's words for a state.
    static QString stateText(State state);

Q_SIGNALS:
    // The state or the streams changed.
    void stateChanged();

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap &results);
    void onSessionClosed(const QVariantMap &details);

private:
    enum class Step { None, CreateSession, SelectSources, Start };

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
    void finish(State state, const QString &why);
    void closeSession();
    void setState(State state);

    State m_state = State::Idle;
    Step m_step = Step::None;
    bool m_begun = false;
    // Whether the session starts from the stored choice; once the user asks, it never does.
    bool m_restore = true;
    PortalRequest *m_request;
    QString m_sessionPath;
    uint m_cursorModes = 0;
    QList<Stream> m_streams;
    int m_tokenCounter = 0;
};
