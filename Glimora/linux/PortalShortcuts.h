#pragma once

#include <QDBusMessage>
#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class PortalRequest;

// System-wide hotkeys on a Wayland desktop, through the desktop portal's GlobalShortcuts
// interface: a Wayland compositor hands key presses to no X11 client (Xwayland's grabs hear keys
// only while an X11 window has the focus), so the desktop itself binds the shortcuts and tells
// the program when one is pressed. The program proposes a trigger per shortcut; the desktop
// decides (the user may have chosen others in its settings) and says what it decided. Main
// thread only.
class PortalShortcuts : public QObject {
    Q_OBJECT
public:
    struct Shortcut {
        QString id;
        QString description;
        QKeySequence preferred;
    };

    explicit PortalShortcuts(QObject *parent = nullptr);
    // Closes the session: the desktop lets go of the shortcuts.
    ~PortalShortcuts() override;

    // Asks, without waiting, whether the session bus has a portal that offers GlobalShortcuts;
    // the answer comes once through the event loop (false where no portal answers within a
    // deadline), unless the context has gone by then.
    static void askOffered(QObject *context, std::function<void(bool offered)> answer);

    // Opens a session and binds the shortcuts; the outcome comes as bound() or failed().
    void bind(const QList<Shortcut> &shortcuts);

    // Per shortcut id the trigger the desktop decided, in the desktop's words; empty where it
    // bound none.
    QMap<QString, QString> triggers() const { return m_triggers; }

    // A key sequence's first combination in the portal's notation ("CTRL+ALT+SHIFT+F10": the
    // modifiers, then the XKB name of the key); empty where no XKB name is known.
    static QString portalTrigger(const QKeySequence &sequence);

Q_SIGNALS:
    void bound();
    void failed(const QString &why);
    void activated(const QString &id);
    void triggersChanged();

private Q_SLOTS:
    // The peer's signals, connected by name.
    void onActivated(const QDBusMessage &message);
    void onShortcutsChanged(const QDBusMessage &message);

private:
    enum class Step { Idle, CreatingSession, Binding, Bound, Failed };

    // The portal's answer to the request in flight.
    void onResponse(uint response, const QVariantMap &results);
    void fail(const QString &why);
    // Takes the desktop's list of shortcuts from a result; false when it holds none.
    bool takeTriggers(const QVariant &shortcuts);

    QList<Shortcut> m_shortcuts;
    QMap<QString, QString> m_triggers;
    QString m_sessionHandle;
    PortalRequest *m_request;
    Step m_step = Step::Idle;
    int m_requests = 0;
};
