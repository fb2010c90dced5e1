#include "FramelessMover.h"

#include <QWidget>
#include <QWindow>
#include <QX11Info>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kMoveResizeMove = 8; // _NET_WM_MOVERESIZE direction: move

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name) {
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

bool windowManagerSupports(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t atom) {
    const xcb_atom_t supported = internAtom(connection, "_NET_SUPPORTED");
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0, 4096),
        nullptr);
    bool found = false;
    if (reply != nullptr) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
        found = std::find(atoms, atoms + count, atom) != atoms + count;
        std::free(reply);
    }
    return found;
}

// Hands the move to an X11 window manager, starting at the press's own screen position. Qt's
// startSystemMove() starts at the position it computes from the window geometry it knows, and
// that can be stale right after the window manager framed a new window (the window then jumped
// or did not move at all); the pointer's screen position comes straight from the press.
bool requestWindowManagerMove(QWidget *window, const QPoint &globalPos) {
    if (!QX11Info::isPlatformX11()) {
        return false;
    }
    xcb_connection_t *connection = QX11Info::connection();
    const xcb_window_t root = QX11Info::appRootWindow();
    const xcb_atom_t moveResize = internAtom(connection, "_NET_WM_MOVERESIZE");
    if (moveResize == XCB_ATOM_NONE || !windowManagerSupports(connection, root, moveResize)) {
        return false;
    }
    const qreal ratio = window->devicePixelRatioF();
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window->winId());
    message.type = moveResize;
    message.data.data32[0] = uint32_t(qRound(globalPos.x() * ratio));
    message.data.data32[1] = uint32_t(qRound(globalPos.y() * ratio));
    message.data.data32[2] = kMoveResizeMove;
    message.data.data32[3] = XCB_BUTTON_INDEX_1;
    message.data.data32[4] = 1; // source: a normal application
    // The press's implicit grab would keep the pointer from the window manager.
    xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
    return true;
}

} // namespace

bool FramelessMover::press(QWidget *window, const QPoint &globalPos) {
    m_movingByHand = false;
    if (window == nullptr) {
        return false;
    }
    if (requestWindowManagerMove(window, globalPos)) {
        return true;
    }
    QWindow *handle = window->windowHandle();
    if (handle != nullptr && handle->startSystemMove()) {
        return true;
    }
    m_offset = globalPos - window->frameGeometry().topLeft();
    m_movingByHand = true;
    return true;
}

bool FramelessMover::move(QWidget *window, const QPoint &globalPos) {
    if (!m_movingByHand || window == nullptr) {
        return false;
    }
    window->move(globalPos - m_offset);
    return true;
}

void FramelessMover::release() {
    m_movingByHand = false;
}
