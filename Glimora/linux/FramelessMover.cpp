#include "FramelessMover.h"

#include "X11WindowManager.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>
#include <QX11Info>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// _NET_WM_MOVERESIZE directions.
constexpr uint32_t kMoveResizeMove = 8;
constexpr uint32_t kMoveResizeCancel = 11;

// Sends _NET_WM_MOVERESIZE for the window: the move (starting at the pointer's screen position
// at), or the cancel of one. Qt's startSystemMove() starts at the position it computes from the
// window geometry it knows, and that can be stale right after the window manager framed a new
// window (the window then jumped or did not move at all); the press's screen position is exact.
bool sendMoveResize(QWidget *window, const QPoint &at, uint32_t direction) {
    if (!QX11Info::isPlatformX11()) {
        return false;
    }
    xcb_connection_t *connection = QX11Info::connection();
    const xcb_window_t root = QX11Info::appRootWindow();
    const xcb_atom_t moveResize = X11WindowManager::atom(connection, "_NET_WM_MOVERESIZE");
    if (moveResize == XCB_ATOM_NONE || !X11WindowManager::supports(connection, root, moveResize)) {
        return false;
    }
    const qreal ratio = window->devicePixelRatioF();
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window->winId());
    message.type = moveResize;
    message.data.data32[0] = uint32_t(qRound(at.x() * ratio));
    message.data.data32[1] = uint32_t(qRound(at.y() * ratio));
    message.data.data32[2] = direction;
    message.data.data32[3] = XCB_BUTTON_INDEX_1;
    message.data.data32[4] = 1; // source: a normal application
    if (direction == kMoveResizeMove) {
        // The press's implicit grab would keep the pointer from the window manager.
        xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
    }
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
    return true;
}

// Whether the left button is down now, as the X server has it. Qt's own idea can be behind the
// server's: the release may still wait in the queue, or have gone to the window manager with a
// move it took over (Qt then believes the button down until the pointer crosses a window).
bool leftButtonDown() {
    if (!QX11Info::isPlatformX11()) {
        return true;
    }
    xcb_connection_t *connection = QX11Info::connection();
    xcb_query_pointer_reply_t *reply = xcb_query_pointer_reply(
        connection, xcb_query_pointer(connection, QX11Info::appRootWindow()), nullptr);
    const bool down = reply == nullptr || (reply->mask & XCB_KEY_BUT_MASK_BUTTON_1) != 0;
    std::free(reply);
    return down;
}

} // namespace

bool FramelessMover::press(QWidget *window, const QPoint &globalPos) {
    m_state = State::Idle;
    if (window == nullptr) {
        return false;
    }
    m_pressPos = globalPos;
    m_offset = globalPos - window->frameGeometry().topLeft();
    m_state = State::Pressed;
    return true;
}

void FramelessMover::start(QWidget *window) {
    // From the press's position: the window catches up with the pointer at once.
    if (sendMoveResize(window, m_pressPos, kMoveResizeMove)) {
        m_state = State::ByWindowManager;
        return;
    }
    QWindow *handle = window->windowHandle();
    if (handle != nullptr && handle->startSystemMove()) {
        m_state = State::BySystem;
        return;
    }
    m_state = State::ByHand;
}

bool FramelessMover::move(QWidget *window, const QPoint &globalPos) {
    if (window == nullptr) {
        return false;
    }
    if (m_state == State::Pressed) {
        if ((globalPos - m_pressPos).manhattanLength() < QApplication::startDragDistance()) {
            return true;
        }
        // Let go already (a tap or a flick quicker than the program): a move handed over now
        // would wait for a release that has gone.
        if (!leftButtonDown()) {
            m_state = State::Idle;
            return true;
        }
        start(window);
    }
    if (m_state != State::ByHand) {
        return m_state != State::Idle;
    }
    window->move(globalPos - m_offset);
    return true;
}

bool FramelessMover::release(QWidget *window, const QPoint &globalPos) {
    const State state = m_state;
    m_state = State::Idle;
    if (state == State::ByWindowManager && window != nullptr) {
        // Once the window manager has the move, the release is its own. Reaching the window
        // instead, it came before the window manager took the pointer: the move would wait for
        // a release that has gone and leave the window on the pointer until the next click.
        sendMoveResize(window, globalPos, kMoveResizeCancel);
    }
    return state != State::Idle;
}
