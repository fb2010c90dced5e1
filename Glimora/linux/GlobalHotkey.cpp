/*
 * Turns a Qt key sequence into an X keycode and modifier bits, asks the X server to grab that key
 * on the root window, and emits a signal when the key is pressed. A GlobalHotkey holds only its
 * sequence and the keycode and modifiers it was grabbed with; the grabs belong to one process-wide
 * registry, which counts the holders of each combination. Registering runs from setRegistered
 * through the registry's add to nativeCombination and grab, and a press comes back through the
 * registry's native event filter, which looks it up under the same packed key. Pausing lets every
 * grab go but keeps the holders, so that the matching resume can take them again. Nothing here
 * locks, so the calls belong on the application's main thread.
 */
#include "GlobalHotkey.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QVector>
#include <QX11Info>
#include <QtDebug>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace {

const char *const kLogPrefix = "[GlobalHotkey]:";
// Qt's name for the events of its xcb platform plug-in. Only under this name does the filter's
// message point to an xcb_generic_event_t.
const QByteArray kXcbEventType = QByteArrayLiteral("xcb_generic_event_t");

// The modifiers a combination may hold; everything else in a key event's state (the lock
// modifiers, buttons) says nothing about which combination was pressed.
constexpr quint16 kComboModifierMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 |
                                       XCB_MOD_MASK_2 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 |
                                       XCB_MOD_MASK_5;

struct KeyToSym {
    int key;
    xcb_keysym_t sym;
};

// Qt gives a keypad key the same code as its twin on the main block and tells them apart only by
// KeypadModifier, while X has separate symbols. This table is therefore consulted only when that
// modifier is set.
const KeyToSym kKeypadKeys[] = {
    {Qt::Key_0, XK_KP_0},
    {Qt::Key_1, XK_KP_1},
    {Qt::Key_2, XK_KP_2},
    {Qt::Key_3, XK_KP_3},
    {Qt::Key_4, XK_KP_4},
    {Qt::Key_5, XK_KP_5},
    {Qt::Key_6, XK_KP_6},
    {Qt::Key_7, XK_KP_7},
    {Qt::Key_8, XK_KP_8},
    {Qt::Key_9, XK_KP_9},
    {Qt::Key_Asterisk, XK_KP_Multiply},
    {Qt::Key_Plus, XK_KP_Add},
    {Qt::Key_Minus, XK_KP_Subtract},
    {Qt::Key_Period, XK_KP_Decimal},
    {Qt::Key_Comma, XK_KP_Separator},
    {Qt::Key_Slash, XK_KP_Divide},
    {Qt::Key_Enter, XK_KP_Enter},
    {Qt::Key_Equal, XK_KP_Equal},
};

// Keys whose Qt code has no arithmetic relation to their X symbol. A key found neither here nor in
// the ranges of keysymOf cannot be registered.
const KeyToSym kSpecialKeys[] = {
    {Qt::Key_Escape, XK_Escape},
    {Qt::Key_Tab, XK_Tab},
    {Qt::Key_Backtab, XK_ISO_Left_Tab},
    {Qt::Key_Backspace, XK_BackSpace},
    {Qt::Key_Return, XK_Return},
    {Qt::Key_Enter, XK_KP_Enter},
    {Qt::Key_Insert, XK_Insert},
    {Qt::Key_Delete, XK_Delete},
    {Qt::Key_Pause, XK_Pause},
    {Qt::Key_Print, XK_Print},
    {Qt::Key_SysReq, XK_Sys_Req},
    {Qt::Key_Clear, XK_Clear},
    {Qt::Key_Home, XK_Home},
    {Qt::Key_End, XK_End},
    {Qt::Key_Left, XK_Left},
    {Qt::Key_Up, XK_Up},
    {Qt::Key_Right, XK_Right},
    {Qt::Key_Down, XK_Down},
    {Qt::Key_PageUp, XK_Prior},
    {Qt::Key_PageDown, XK_Next},
    {Qt::Key_CapsLock, XK_Caps_Lock},
    {Qt::Key_NumLock, XK_Num_Lock},
    {Qt::Key_ScrollLock, XK_Scroll_Lock},
    {Qt::Key_Menu, XK_Menu},
    {Qt::Key_Help, XK_Help},
    {Qt::Key_VolumeDown, XF86XK_AudioLowerVolume},
    {Qt::Key_VolumeMute, XF86XK_AudioMute},
    {Qt::Key_VolumeUp, XF86XK_AudioRaiseVolume},
    {Qt::Key_MediaPlay, XF86XK_AudioPlay},
    {Qt::Key_MediaStop, XF86XK_AudioStop},
    {Qt::Key_MediaPrevious, XF86XK_AudioPrev},
    {Qt::Key_MediaNext, XF86XK_AudioNext},
    {Qt::Key_MediaPause, XF86XK_AudioPause},
};

// The order of the lookups matters: a keypad key missing from the keypad table (Home, say) falls
// through to its ordinary symbol, and the letters must be met before the Latin-1 range, which
// contains them. A key without a symbol gives XCB_NO_SYMBOL.
xcb_keysym_t keysymOf(int key, bool keypad) {
    if (keypad) {
        for (const KeyToSym &k : kKeypadKeys) {
            if (k.key == key) {
                return k.sym;
            }
        }
    }
    // Both sides number their function keys without gaps up to F35, so the distance from F1
    // carries over: Key_F5 is 4 past Key_F1 and gives XK_F1 + 4, which is XK_F5.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        return XK_F1 + xcb_keysym_t(key - Qt::Key_F1);
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        // Letters are grabbed by their key, and the key carries the lower-case symbol first.
        return XK_a + xcb_keysym_t(key - Qt::Key_A);
    }
    if (key >= 0x20 && key <= 0xff) {
        // Qt's printable Latin-1 keys have the code of their X key symbol.
        return xcb_keysym_t(key);
    }
    for (const KeyToSym &k : kSpecialKeys) {
        if (k.key == key) {
            return k.sym;
        }
    }
    return XCB_NO_SYMBOL;
}

// xcb allocates replies and errors with malloc and leaves them to the caller, so they are released
// with free and not with delete.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// Owns xcb's table of key symbols for one lookup or a few. It is not copyable because two owners
// would free the same table. The allocation can fail, so symbols may be null.
struct KeySymbols {
    explicit KeySymbols(xcb_connection_t *c)
        : symbols(xcb_key_symbols_alloc(c)) {}
    ~KeySymbols() {
        if (symbols) {
            xcb_key_symbols_free(symbols);
        }
    }
    KeySymbols(const KeySymbols &) = delete;
    KeySymbols &operator=(const KeySymbols &) = delete;

    // The list from xcb ends with a 0, so a symbol that no key carries yields 0 from either a null
    // list or an empty one. X keycodes start at 8, which leaves 0 free to mean "no key". Where
    // several keys carry the symbol, only the first is used.
    xcb_keycode_t firstKeycode(xcb_keysym_t sym) const {
        if (!symbols) {
            return 0;
        }
        XcbReply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols, sym));
        return codes ? codes.get()[0] : xcb_keycode_t(0);
    }

    xcb_key_symbols_t *symbols;
};

// The X modifier bits that stand for Alt, Super and NumLock on this server's keyboard; the
// usual assignments when the server does not say.
struct ModifierBits {
    quint16 alt = XCB_MOD_MASK_1;
    quint16 meta = XCB_MOD_MASK_4;
    quint16 numLock = XCB_MOD_MASK_2;
};

// Asks the server which modifier each of the three keys is attached to. This waits for a reply,
// which is why the registry keeps the result.
ModifierBits queryModifierBits(xcb_connection_t *c) {
    ModifierBits bits;
    KeySymbols symbols(c);
    XcbReply<xcb_get_modifier_mapping_reply_t> map(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (!map || !symbols.symbols) {
        return bits;
    }
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(map.get());
    const int perModifier = map->keycodes_per_modifier;
    // The mapping is eight rows of perModifier keycodes, in the order Shift, Lock, Control, Mod1
    // to Mod5, and the row number is the bit number. A Super_L keycode found in row 6 gives 1 <<
    // 6, which is 64 or XCB_MOD_MASK_4. Unused places in a row hold 0, so a symbol without a key
    // has to leave before the search or it would match one of them.
    auto bitHolding = [&](xcb_keysym_t sym, quint16 fallback) -> quint16 {
        const xcb_keycode_t code = symbols.firstKeycode(sym);
        if (code == 0) {
            return fallback;
        }
        for (int mod = 0; mod < 8; ++mod) {
            for (int i = 0; i < perModifier; ++i) {
                if (codes[mod * perModifier + i] == code) {
                    return quint16(1u << mod);
                }
            }
        }
        return fallback;
    };
    bits.alt = bitHolding(XK_Alt_L, bits.alt);
    bits.meta = bitHolding(XK_Super_L, bits.meta);
    bits.numLock = bitHolding(XK_Num_Lock, bits.numLock);
    return bits;
}

// A combination as the server knows it. The keycode alone decides whether it is valid: the
// modifiers may be filled in even when no key was found.
struct NativeCombination {
    xcb_keycode_t keycode = 0;
    quint16 modifiers = 0;
    bool isValid() const { return keycode != 0; }
};

// QX11Info may be asked only once the application object exists, so that is checked first.
bool x11Available() {
    return QCoreApplication::instance() && QX11Info::isPlatformX11() && QX11Info::connection();
}

// Translates the first combination of the sequence and ignores the rest. Qt packs key and
// modifiers into one int: Ctrl+Alt+A splits into Key_A and two modifier flags, and with Alt on
// Mod1 the modifiers become 0x04 | 0x08 = 0x0c. The result is invalid for an empty sequence,
// without X11, or when no key carries the symbol.
NativeCombination nativeCombination(const QKeySequence &sequence, const ModifierBits &bits) {
    NativeCombination combination;
    if (sequence.isEmpty() || !x11Available()) {
        return combination;
    }
    const int qtCombination = sequence[0];
    const int key = qtCombination & ~int(Qt::KeyboardModifierMask);
    const int qtModifiers = qtCombination & int(Qt::KeyboardModifierMask);
    const xcb_keysym_t sym = keysymOf(key, qtModifiers & Qt::KeypadModifier);
    if (sym == XCB_NO_SYMBOL) {
        return combination;
    }
    combination.keycode = KeySymbols(QX11Info::connection()).firstKeycode(sym);
    if (qtModifiers & Qt::ShiftModifier) {
        combination.modifiers |= XCB_MOD_MASK_SHIFT;
    }
    if (qtModifiers & Qt::ControlModifier) {
        combination.modifiers |= XCB_MOD_MASK_CONTROL;
    }
    if (qtModifiers & Qt::AltModifier) {
        combination.modifiers |= bits.alt;
    }
    if (qtModifiers & Qt::MetaModifier) {
        combination.modifiers |= bits.meta;
    }
    return combination;
}

// Packs a combination into the registry's hash key: keycode 38 with modifiers 0x0c gives
// 0x0026000c. The modifiers fill the low 16 bits exactly, so two combinations never share a key,
// and nativeOf can take it apart again.
quint32 comboKey(xcb_keycode_t keycode, quint16 modifiers) {
    return (quint32(keycode) << 16) | modifiers;
}

} // namespace

// The grabs of the whole process. One X grab per combination, however many GlobalHotkeys hold
// it, because the server refuses a second grab of the same combination only to other clients:
// counting here is what lets the last holder, and only the last, release it.
class GlobalHotkeyRegistry : public QAbstractNativeEventFilter {
public:
    // Created on first use and destroyed at process exit, which can be after the application
    // object has gone.
    static GlobalHotkeyRegistry &instance() {
        static GlobalHotkeyRegistry registry;
        return registry;
    }

    // The bits are asked for once and kept. Without X11 the usual assignments are returned and not
    // marked as known, so a later call asks again.
    ModifierBits modifierBits() {
        if (!m_bitsKnown && x11Available()) {
            m_bits = queryModifierBits(QX11Info::connection());
            m_bitsKnown = true;
        }
        return m_bits;
    }

    // Makes hotkey a holder of its combination, grabbing it if it is the first. On failure the
    // hotkey and the table are left as they were; setting m_registered is up to the caller.
    bool add(GlobalHotkey *hotkey) {
        if (!x11Available()) {
            qWarning().noquote() << kLogPrefix << "no X11 display, cannot register"
                                 << hotkey->m_sequence.toString(QKeySequence::PortableText);
            return false;
        }
        // The keyboard map may have changed since the last grab; ask again.
        m_bitsKnown = false;
        const NativeCombination native = nativeCombination(hotkey->m_sequence, modifierBits());
        if (!native.isValid()) {
            qWarning().noquote() << kLogPrefix << "no X key for"
                                 << hotkey->m_sequence.toString(QKeySequence::PortableText);
            return false;
        }
        const quint32 key = comboKey(native.keycode, native.modifiers);
        // operator[] creates an empty list for a new combination, which has to be removed again
        // when the grab is refused: the rest of the class takes an entry to mean that there are
        // holders.
        QVector<GlobalHotkey *> &holders = m_holders[key];
        if (holders.isEmpty() && !grab(native)) {
            m_holders.remove(key);
            qWarning().noquote() << kLogPrefix << "the combination is taken by another program:"
                                 << hotkey->m_sequence.toString(QKeySequence::PortableText);
            return false;
        }
        holders.append(hotkey);
        // What was grabbed is stored in the hotkey, because translating the sequence again after a
        // change of keyboard map could give another key, and remove would then miss the entry.
        hotkey->m_keycode = native.keycode;
        hotkey->m_modifiers = native.modifiers;
        if (!m_filterInstalled) {
            QCoreApplication::instance()->installNativeEventFilter(this);
            m_filterInstalled = true;
        }
        return true;
    }

    // Uses the keycode and modifiers stored by add, so the caller must clear them only afterwards.
    // The grab goes with the last holder: of two hotkeys on one combination, the first to leave
    // only shortens the list.
    void remove(GlobalHotkey *hotkey) {
        const quint32 key = comboKey(hotkey->m_keycode, hotkey->m_modifiers);
        auto it = m_holders.find(key);
        if (it == m_holders.end()) {
            return;
        }
        it->removeAll(hotkey);
        if (it->isEmpty()) {
            m_holders.erase(it);
            // A paused combination holds no grab to release.
            if (!m_paused.remove(key)) {
                ungrab(NativeCombination{hotkey->m_keycode, hotkey->m_modifiers});
            }
        }
    }

    // Pauses nest: only the step from 0 to 1 lets the grabs go, and only the matching step back to
    // 0 in resume takes them again. The holders stay listed meanwhile and their hotkeys still
    // count as registered.
    void pause() {
        if (m_pauseDepth++ > 0 || !x11Available()) {
            return;
        }
        for (auto it = m_holders.constBegin(); it != m_holders.constEnd(); ++it) {
            ungrab(nativeOf(it.key()));
            m_paused.insert(it.key());
        }
    }

    void resume() {
        if (m_pauseDepth == 0 || --m_pauseDepth > 0) {
            return;
        }
        // The set is emptied before the grabs are retaken, since a key left in it would make
        // remove believe that there is no grab to release.
        const QSet<quint32> paused = std::exchange(m_paused, {});
        for (quint32 key : paused) {
            const auto it = m_holders.find(key);
            if (it == m_holders.end() || grab(nativeOf(key))) {
                continue;
            }
            // The combination was lost during the pause, so its holders become unregistered here,
            // as setRegistered(false) would leave them. They keep their sequence, and
            // setRegistered(true) can try again later.
            for (GlobalHotkey *hotkey : qAsConst(*it)) {
                qWarning().noquote() << kLogPrefix << "another program took the combination:"
                                     << hotkey->m_sequence.toString(QKeySequence::PortableText);
                hotkey->m_registered = false;
                hotkey->m_keycode = 0;
                hotkey->m_modifiers = 0;
            }
            m_holders.erase(it);
        }
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *) override {
        if (eventType != kXcbEventType || m_holders.isEmpty()) {
            return false;
        }
        auto *event = static_cast<xcb_generic_event_t *>(message);
        // The top bit only marks an event sent by another client with SendEvent; the type is in
        // the other seven.
        if ((event->response_type & ~0x80) != XCB_KEY_PRESS) {
            return false;
        }
        auto *press = reinterpret_cast<xcb_key_press_event_t *>(event);
        // Grabs report relative to the root window; a press in one of our own windows while
        // something holds the keyboard (an open menu) is that window's, not a hotkey.
        if (press->event != QX11Info::appRootWindow()) {
            return false;
        }
        // Reduces the state to the form used in the table. With NumLock on Mod2, Ctrl+Alt pressed
        // under both locks reports 0x1e; the mask drops CapsLock (0x02), the second step NumLock
        // (0x10), and 0x0c is left.
        const quint16 modifiers = press->state & kComboModifierMask & ~m_bits.numLock;
        const auto it = m_holders.constFind(comboKey(press->detail, modifiers));
        if (it == m_holders.constEnd()) {
            return false;
        }
        // A receiver may unregister or delete hotkeys, this one included.
        QVector<QPointer<GlobalHotkey>> receivers;
        for (GlobalHotkey *hotkey : *it) {
            receivers.append(hotkey);
        }
        // The loop runs over the copy because a receiver that registers or unregisters changes
        // m_holders and the list in it. A hotkey deleted by an earlier receiver reads as null, and
        // one unregistered meanwhile is skipped.
        for (const QPointer<GlobalHotkey> &hotkey : receivers) {
            if (hotkey && hotkey->isRegistered()) {
                Q_EMIT hotkey->activated();
            }
        }
        // The press is consumed: Qt does not process it further.
        return true;
    }

private:
    GlobalHotkeyRegistry() = default;

    // The reverse of comboKey.
    static NativeCombination nativeOf(quint32 key) {
        return NativeCombination{xcb_keycode_t(key >> 16), quint16(key & 0xffff)};
    }

    // Without an application object there is no filter list left to leave. The grabs need no
    // release here, as the server drops them when the connection closes.
    ~GlobalHotkeyRegistry() override {
        if (m_filterInstalled && QCoreApplication::instance()) {
            QCoreApplication::instance()->removeNativeEventFilter(this);
        }
    }

    // The combination is grabbed with every state of CapsLock and NumLock, since the server
    // matches the lock modifiers like any other.
    QVector<quint16> lockVariants(quint16 modifiers) {
        QVector<quint16> variants;
        for (quint16 locks : {quint16(0), quint16(XCB_MOD_MASK_LOCK), m_bits.numLock,
                              quint16(XCB_MOD_MASK_LOCK | m_bits.numLock)}) {
            const quint16 variant = modifiers | locks;
            if (!variants.contains(variant)) {
                variants.append(variant);
            }
        }
        return variants;
    }

    // Takes the combination in all its lock variants or not at all, and returns whether it holds
    // them.
    bool grab(const NativeCombination &native) {
        xcb_connection_t *c = QX11Info::connection();
        const xcb_window_t root = QX11Info::appRootWindow();
        const QVector<quint16> variants = lockVariants(native.modifiers);
        // All requests are sent before the first answer is awaited, so the variants do not cost a
        // round trip each. Cookies and variants share their indexes, which the loop below relies
        // on.
        QVector<xcb_void_cookie_t> cookies;
        for (quint16 variant : variants) {
            // owner_events off: every press is reported to the root window, never to one of
            // our own windows, so the filter sees each press exactly once.
            cookies.append(xcb_grab_key_checked(c, 0, root, variant, native.keycode,
                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
        QVector<quint16> granted;
        bool refused = false;
        for (int i = 0; i < cookies.size(); ++i) {
            XcbReply<xcb_generic_error_t> error(xcb_request_check(c, cookies[i]));
            if (error) {
                refused = true;
            } else {
                granted.append(variants[i]);
            }
        }
        if (refused) {
            // Half a grab would catch the combination only in some lock states.
            for (quint16 variant : granted) {
                xcb_ungrab_key(c, native.keycode, root, variant);
            }
            xcb_flush(c);
        }
        return !refused;
    }

    // Lets go of every lock variant. Without a usable X connection there is nothing to ask and it
    // returns at once.
    void ungrab(const NativeCombination &native) {
        if (!x11Available()) {
            return;
        }
        xcb_connection_t *c = QX11Info::connection();
        const xcb_window_t root = QX11Info::appRootWindow();
        QVector<xcb_void_cookie_t> cookies;
        for (quint16 variant : lockVariants(native.modifiers)) {
            cookies.append(xcb_ungrab_key_checked(c, native.keycode, root, variant));
        }
        // Waiting for the answers means the combination is free for others once we return.
        for (const xcb_void_cookie_t &cookie : cookies) {
            XcbReply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
        }
    }

    // The holders of each combination, by comboKey. The pointers are not owned: a hotkey takes
    // itself out before it is destroyed. No list is left empty between calls.
    QHash<quint32, QVector<GlobalHotkey *>> m_holders;
    // Combinations whose grab is let go while the grabs are paused.
    QSet<quint32> m_paused;
    // How many pauses are open; the grabs come back when it returns to 0.
    int m_pauseDepth = 0;
    // Also read by the event filter and by lockVariants, which use the bits as last asked for and
    // do not query the server themselves.
    ModifierBits m_bits;
    bool m_bitsKnown = false;
    bool m_filterInstalled = false;
};

GlobalHotkey::GlobalHotkey(QObject *parent)
    : QObject(parent) {}

// A constructor cannot return the result of setShortcut; isRegistered() tells whether the
// combination was obtained.
GlobalHotkey::GlobalHotkey(const QKeySequence &sequence, bool autoRegister, QObject *parent)
    : QObject(parent) {
    setShortcut(sequence, autoRegister);
}

// The registry holds a plain pointer to this object, and the event filter would go on using it if
// it were not taken out here.
GlobalHotkey::~GlobalHotkey() {
    setRegistered(false);
}

// The old combination is released first: a hotkey still registered would make setRegistered(true)
// return at once, with the old grab in place. Without autoRegister the hotkey ends up
// unregistered, even if it was registered before. If registering fails, the new sequence is kept
// all the same.
bool GlobalHotkey::setShortcut(const QKeySequence &sequence, bool autoRegister) {
    setRegistered(false);
    m_sequence = sequence;
    if (!autoRegister) {
        return true;
    }
    return setRegistered(true);
}

// Returns whether the hotkey is now in the state asked for. Asking for the present state changes
// nothing and succeeds, so releasing twice does no harm; an empty sequence cannot be registered.
bool GlobalHotkey::setRegistered(bool registered) {
    if (registered == m_registered) {
        return true;
    }
    if (!registered) {
        // Must come before the fields are cleared, since remove finds the entry by them.
        GlobalHotkeyRegistry::instance().remove(this);
        m_registered = false;
        m_keycode = 0;
        m_modifiers = 0;
        return true;
    }
    if (m_sequence.isEmpty()) {
        return false;
    }
    if (m_sequence.count() > 1) {
        qWarning().noquote() << kLogPrefix << "only the first key combination of"
                             << m_sequence.toString(QKeySequence::PortableText) << "is used";
    }
    m_registered = GlobalHotkeyRegistry::instance().add(this);
    return m_registered;
}

// Compares what the server would be asked to grab, so sequences that Qt tells apart can be equal:
// Key_Enter with and without KeypadModifier both lead to XK_KP_Enter. Only the first combination
// of each counts, and an empty sequence equals nothing, not even another empty one.
bool GlobalHotkey::sameCombination(const QKeySequence &a, const QKeySequence &b) {
    if (a.isEmpty() || b.isEmpty()) {
        return false;
    }
    const ModifierBits bits = GlobalHotkeyRegistry::instance().modifierBits();
    const NativeCombination nativeA = nativeCombination(a, bits);
    const NativeCombination nativeB = nativeCombination(b, bits);
    if (nativeA.isValid() && nativeB.isValid()) {
        return nativeA.keycode == nativeB.keycode && nativeA.modifiers == nativeB.modifiers;
    }
    // At least one side has no X key, or there is no X11 display: Qt's own codes are all that is
    // left to compare.
    return a[0] == b[0];
}

// Acts on all hotkeys of the process. Each call needs its own resumeGrabs, or the grabs stay
// released.
void GlobalHotkey::pauseGrabs() {
    GlobalHotkeyRegistry::instance().pause();
}

void GlobalHotkey::resumeGrabs() {
    GlobalHotkeyRegistry::instance().resume();
}
