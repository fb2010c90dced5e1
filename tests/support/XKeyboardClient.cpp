/*
 * Acts as an independent X client on its own xcb connection: it sends keys as XTest fake input and
 * takes key combinations as passive grabs on the root window. Key symbols become keycodes through
 * a table loaded at construction, so isConnected() has to hold before the other methods are used.
 * Fake input and ungrabs are only queued; sync() pushes them out and waits. X matches a grab's
 * modifiers exactly, lock bits included, so grabbing and ungrabbing run over the same set of lock
 * variants.
 */
#include "XKeyboardClient.h"

#include <QByteArray>

#include "XDisplayConnection.h"

#include <X11/keysym.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace {
struct ModifierKey {
    quint16 mask;
    xcb_keysym_t sym;
};
// type() presses and releases in this order; a modifier bit missing here is never pressed, though
// grab() still passes it on.
const ModifierKey kModifierKeys[] = {
    {XCB_MOD_MASK_CONTROL, XK_Control_L},
    {XCB_MOD_MASK_1, XK_Alt_L},
    {XCB_MOD_MASK_SHIFT, XK_Shift_L},
    {XCB_MOD_MASK_4, XK_Super_L},
};
} // namespace

XKeyboardClient::XKeyboardClient(const QString &display) {
    // In the body: the root's own initialiser would run after the connection's.
    const QByteArray name = display.toLocal8Bit();
    m_connection = connectToTestDisplay(&m_root, name.isEmpty() ? nullptr : name.constData());
    if (!xcb_connection_has_error(m_connection)) {
        m_symbols = xcb_key_symbols_alloc(m_connection);
    }
}

XKeyboardClient::~XKeyboardClient() {
    if (m_symbols) {
        xcb_key_symbols_free(m_symbols);
    }
    // Needed after a failed connection too: xcb_connect() returns an object even then, never null.
    xcb_disconnect(m_connection);
}

bool XKeyboardClient::isConnected() const {
    return !xcb_connection_has_error(m_connection) && m_symbols;
}

// Takes the first keycode that carries the symbol, or 0 when there is none.
xcb_keycode_t XKeyboardClient::keycode(xcb_keysym_t sym) const {
    xcb_keycode_t *codes = xcb_key_symbols_get_keycode(m_symbols, sym);
    const xcb_keycode_t code = codes ? codes[0] : 0;
    std::free(codes);
    return code;
}

// The server handles a client's requests in order, so a reply to this cheap query means that
// everything sent before it has been processed.
void XKeyboardClient::sync() {
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

void XKeyboardClient::key(xcb_keysym_t sym, bool press) {
    xcb_test_fake_input(m_connection, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode(sym),
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void XKeyboardClient::type(const Combo &combo) {
    for (const ModifierKey &m : kModifierKeys) {
        if (combo.modifiers & m.mask) {
            key(m.sym, true);
        }
    }
    key(combo.sym, true);
    key(combo.sym, false);
    for (const ModifierKey &m : kModifierKeys) {
        if (combo.modifiers & m.mask) {
            key(m.sym, false);
        }
    }
    sync();
}

// The mask also carries modifier and button bits, so callers pick out the bit they need. It is 0
// when the query fails.
quint16 XKeyboardClient::lockState() {
    xcb_query_pointer_reply_t *reply =
        xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr);
    const quint16 mask = reply ? reply->mask : 0;
    std::free(reply);
    return mask;
}

quint16 XKeyboardClient::numLockMask() {
    xcb_get_modifier_mapping_reply_t *map = xcb_get_modifier_mapping_reply(
        m_connection, xcb_get_modifier_mapping(m_connection), nullptr);
    // Kept when the mapping can't be read or no modifier carries NumLock.
    quint16 mask = XCB_MOD_MASK_2;
    if (map) {
        const xcb_keycode_t numLock = keycode(XK_Num_Lock);
        const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(map);
        for (int mod = 0; mod < 8; ++mod) {
            for (int i = 0; i < map->keycodes_per_modifier; ++i) {
                // The keycodes lie in eight rows, one per modifier. With 4 per row, a match at
                // index 16 is row 4, giving 1 << 4 = 16, which is Mod2. Unused slots hold 0, so a
                // missing NumLock key must not be compared.
                if (numLock && codes[mod * map->keycodes_per_modifier + i] == numLock) {
                    mask = quint16(1u << mod);
                }
            }
        }
        std::free(map);
    }
    return mask;
}

bool XKeyboardClient::numLockOn() {
    return lockState() & numLockMask();
}

bool XKeyboardClient::capsLockOn() {
    return lockState() & XCB_MOD_MASK_LOCK;
}

void XKeyboardClient::setLocks(bool numLock, bool capsLock) {
    // A key stroke toggles the lock, so it is sent only when the state differs.
    if (numLockOn() != numLock) {
        key(XK_Num_Lock, true);
        key(XK_Num_Lock, false);
    }
    if (capsLockOn() != capsLock) {
        key(XK_Caps_Lock, true);
        key(XK_Caps_Lock, false);
    }
    sync();
}

QVector<quint16> XKeyboardClient::lockVariants(quint16 modifiers) {
    const quint16 num = numLockMask();
    // For Control (4) with NumLock on Mod2 (16) and CapsLock (2): 4, 6, 20 and 22.
    return {modifiers, quint16(modifiers | XCB_MOD_MASK_LOCK), quint16(modifiers | num),
            quint16(modifiers | num | XCB_MOD_MASK_LOCK)};
}

bool XKeyboardClient::grab(const Combo &combo) {
    const xcb_keycode_t code = keycode(combo.sym);
    const QVector<quint16> variants = lockVariants(combo.modifiers);
    bool refused = false;
    for (quint16 variant : variants) {
        xcb_generic_error_t *error = xcb_request_check(
            m_connection, xcb_grab_key_checked(m_connection, 1, m_root, variant, code,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        refused = refused || error;
        std::free(error);
    }
    if (refused) {
        // Gives back the variants that were granted before or after the refused one; grabs of
        // other clients are untouched.
        ungrab(combo);
    }
    return !refused;
}

void XKeyboardClient::ungrab(const Combo &combo) {
    const xcb_keycode_t code = keycode(combo.sym);
    for (quint16 variant : lockVariants(combo.modifiers)) {
        xcb_ungrab_key(m_connection, code, m_root, variant);
    }
    sync();
}

// Really takes the combination and lets it go, so a grab this object already held on it is gone
// afterwards.
bool XKeyboardClient::isFree(const Combo &combo) {
    if (!grab(combo)) {
        return false;
    }
    ungrab(combo);
    return true;
}
