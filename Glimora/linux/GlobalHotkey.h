#pragma once

#include <QKeySequence>
#include <QObject>

// A system-wide hotkey on X11: the first key combination of a sequence is grabbed on the root
// window, so its presses reach this program whichever window has the focus. Every GlobalHotkey
// of the process that holds the same combination shares one grab; each of them emits activated
// on a press, and the grab is released when the last of them lets go. A combination that
// another client already grabbed is refused (the hotkey stays unregistered). Main thread only.
class GlobalHotkey : public QObject {
    Q_OBJECT
public:
    explicit GlobalHotkey(QObject *parent = nullptr);
    GlobalHotkey(const QKeySequence &sequence, bool autoRegister, QObject *parent = nullptr);
    ~GlobalHotkey() override;

    QKeySequence shortcut() const { return m_sequence; }
    // Replaces the sequence; a registered hotkey lets go of its old combination first. With
    // autoRegister the new combination is registered at once. Returns isRegistered() when
    // autoRegister is set, true otherwise.
    bool setShortcut(const QKeySequence &sequence, bool autoRegister = false);

    bool isRegistered() const { return m_registered; }
    // Grabs or releases the combination; returns whether the hotkey is now in the asked state.
    bool setRegistered(bool registered);

    // Whether two sequences end up on the same physical key combination (their first
    // combinations, as the X server sees them; Qt's own key codes where no X key exists).
    static bool sameCombination(const QKeySequence &a, const QKeySequence &b);

    // Lets go of every grab of the process until the matching resumeGrabs(), so that the
    // combinations reach the window with the keyboard focus instead (the hotkey editor records
    // them there). Hotkeys stay registered meanwhile; pauses nest. A combination that another
    // program took during the pause is lost on resume: its hotkeys become unregistered.
    static void pauseGrabs();
    static void resumeGrabs();

Q_SIGNALS:
    void activated();

private:
    friend class GlobalHotkeyRegistry;

    QKeySequence m_sequence;
    bool m_registered = false;
    quint8 m_keycode = 0;
    quint16 m_modifiers = 0;
};
