#pragma once

#include <QKeySequence>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

class GlobalHotkey;
class PortalShortcuts;

// One system-wide hotkey registration per hotkey action, keyed by the action id. A press of an
// action's combination anywhere on the desktop becomes hotkeyActived(id); what the action does
// is the caller's business. On a Wayland desktop whose portal offers global shortcuts the
// desktop binds them (X11 grabs would hear keys only while an X11 window has the focus): the
// sequences are its proposals, and it decides the triggers. The portal is asked without waiting:
// X11 grabs hold the hotkeys until the desktop has bound them. Main thread only.
class HotKeyManager : public QObject {
    Q_OBJECT
public:
    explicit HotKeyManager(QObject *parent = nullptr);
    ~HotKeyManager() override;

    // Registers the sequence for the action, replacing its previous one only once the new
    // combination is held, so a refused rebinding keeps the old hotkey working.
    bool registerHotkey(const QString &id, const QKeySequence &sequence);
    // Whether the sequence could be registered right now. A combination this program already
    // holds counts as available, since registrations are shared inside the process.
    static bool isHotkeyAvailable(QKeySequence sequence);

    // The id of another action whose registered sequence lands on the same key combination as
    // the given one, or an empty text. The hotkey editor refuses such a sequence: one press
    // would otherwise run both actions.
    QString actionHoldingCombination(const QKeySequence &sequence, const QString &exceptId) const;

    // What the desktop shows for an action among its shortcuts; the id where none is set.
    void setDescription(const QString &id, const QString &description);
    // Whether the desktop binds the hotkeys rather than X11 grabs.
    bool throughDesktop() const { return m_portal != nullptr; }
    // Whether the desktop's portal has yet to say if it binds the hotkeys; X11 grabs hold them
    // meanwhile.
    bool askingDesktop() const { return m_askingDesktop; }
    // Per action id the trigger the desktop decided, in its words; empty before it said.
    QMap<QString, QString> desktopTriggers() const;

Q_SIGNALS:
    void hotkeyActived(QString id);
    void desktopTriggersChanged();
    // The desktop does not bind the hotkeys (it offers no global shortcuts, or refused): X11
    // grabs hold them from now on.
    void throughDesktopEnded();

private:
    struct HotkeyEntry {
        QKeySequence sequence;
        std::shared_ptr<GlobalHotkey> hotkey;
    };

    void onHotkeyActivated(const QString &id);
    void onDesktopAnswered(bool offered);
    void bindThroughDesktop();
    void onBoundThroughDesktop();
    void fallBackToGrabs();
    std::shared_ptr<GlobalHotkey> grab(const QString &id, const QKeySequence &sequence);

    QMap<QString, HotkeyEntry> m_hotkeys;
    QMap<QString, QString> m_descriptions;
    std::unique_ptr<PortalShortcuts> m_portal;
    bool m_bindScheduled = false;
    bool m_askingDesktop = false;
};
