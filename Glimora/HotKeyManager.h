#pragma once

#include <QKeySequence>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

class GlobalHotkey;

// One system-wide hotkey registration per hotkey action, keyed by the action id. A press of an
// action's combination anywhere on the desktop becomes hotkeyActived(id); what the action does
// is the caller's business. Main thread only.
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

Q_SIGNALS:
    void hotkeyActived(QString id);

private:
    struct HotkeyEntry {
        QKeySequence sequence;
        std::shared_ptr<GlobalHotkey> hotkey;
    };

    void onHotkeyActivated(const QString &id);

    QMap<QString, HotkeyEntry> m_hotkeys;
};
