#pragma once

#include <QString>

#include <QVector>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

// A second X client on the test display: it types key combinations through XTest, switches
// NumLock and CapsLock, and grabs combinations like another program would. Combinations are
// given as X sees them (a key symbol and modifier masks), independently of how the program
// translates Qt's key sequences.
class XKeyboardClient {
public:
    struct Combo {
        xcb_keysym_t sym;
        quint16 modifiers; // XCB_MOD_MASK_SHIFT, _CONTROL, _1 (Alt), _4 (Super)
    };

    // On the test display, or on the display named (":<n>").
    explicit XKeyboardClient(const QString &display = QString());
    ~XKeyboardClient();
    XKeyboardClient(const XKeyboardClient &) = delete;
    XKeyboardClient &operator=(const XKeyboardClient &) = delete;

    bool isConnected() const;

    // Presses and releases the modifiers and the key; returns once the server has taken them.
    void type(const Combo &combo);
    void setLocks(bool numLock, bool capsLock);
    bool numLockOn();
    bool capsLockOn();

    // Grabs the combination on the root window in every lock state; false when the server
    // refused any of it (nothing is kept then).
    bool grab(const Combo &combo);
    void ungrab(const Combo &combo);
    // Whether another program could grab the combination right now.
    bool isFree(const Combo &combo);

private:
    xcb_keycode_t keycode(xcb_keysym_t sym) const;
    quint16 lockState();
    quint16 numLockMask();
    QVector<quint16> lockVariants(quint16 modifiers);
    void key(xcb_keysym_t sym, bool press);
    void sync();

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_key_symbols_t *m_symbols = nullptr;
};
