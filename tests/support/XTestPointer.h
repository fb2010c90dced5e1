#pragma once

#include "TestSupport.h"

#include <QCursor>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <QX11Info>

#include <cstdlib>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

// Drives the X server's real pointer, as a user's mouse would, so the window manager sees the
// presses and moves too (QTest's events reach only our own widgets).
namespace XTestPointer {

inline void send(uint8_t type, uint8_t detail, const QPoint &at) {
    xcb_connection_t *connection = QX11Info::connection();
    xcb_test_fake_input(connection, type, detail, XCB_CURRENT_TIME, QX11Info::appRootWindow(),
                        static_cast<int16_t>(at.x()), static_cast<int16_t>(at.y()), 0);
    xcb_flush(connection);
}

// Where the X server has the window's top-left corner right now. A move asked of Qt shows in
// QWidget::pos() at once but reaches the server later; the pointer meets the server's window.
inline QPoint serverPos(QWidget *window) {
    xcb_connection_t *connection = QX11Info::connection();
    const xcb_translate_coordinates_cookie_t cookie = xcb_translate_coordinates(
        connection, static_cast<xcb_window_t>(window->winId()), QX11Info::appRootWindow(), 0, 0);
    xcb_translate_coordinates_reply_t *reply =
        xcb_translate_coordinates_reply(connection, cookie, nullptr);
    if (reply == nullptr) {
        return QPoint(-1, -1);
    }
    const QPoint at(reply->dst_x, reply->dst_y);
    free(reply);
    return at;
}

inline void moveTo(const QPoint &at) {
    send(XCB_MOTION_NOTIFY, 0, at);
}

inline void pressLeft() {
    send(XCB_BUTTON_PRESS, 1, QPoint());
}

inline void releaseLeft() {
    send(XCB_BUTTON_RELEASE, 1, QPoint());
}

// One notch of the wheel turned towards the user (X buttons 4 and 5 are the wheel's notches).
inline void wheelDown() {
    send(XCB_BUTTON_PRESS, 5, QPoint());
    send(XCB_BUTTON_RELEASE, 5, QPoint());
}

// True while another client holds the pointer, as a window manager does while it moves a window
// (it lets go when the button that started the move comes up).
inline bool isGrabbedElsewhere() {
    xcb_connection_t *connection = QX11Info::connection();
    const xcb_grab_pointer_cookie_t cookie =
        xcb_grab_pointer(connection, 0, QX11Info::appRootWindow(), 0, XCB_GRAB_MODE_ASYNC,
                         XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
    xcb_grab_pointer_reply_t *reply = xcb_grab_pointer_reply(connection, cookie, nullptr);
    const bool grabbed = reply != nullptr && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    free(reply);
    xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
    xcb_flush(connection);
    return grabbed;
}

// On a frameless window's drag area: a left press at `from` (window coordinates), a move by `by`
// and the release, with no time between them (a touchpad tap when `by` is null, a flick
// otherwise); then the pointer goes on without a button, as the user's hand would. The window
// should stay where it was. Returns what went wrong, empty when nothing.
inline QString letGoAtOnce(QWidget *window, const QPoint &from, const QPoint &by) {
    const QPoint before = window->pos();
    if (!TestSupport::waitUntil([&] { return serverPos(window) == before; })) {
        return QStringLiteral("the window never reached its start on the server");
    }
    const QPoint start = window->mapToGlobal(from);
    moveTo(start);
    if (!TestSupport::waitUntil([&] { return QCursor::pos() == start; })) {
        return QStringLiteral("the pointer never reached the drag area");
    }
    pressLeft();
    if (!by.isNull()) {
        moveTo(start + by);
    }
    releaseLeft();
    const auto at = [](const QPoint &p) {
        return QStringLiteral("%1,%2").arg(p.x()).arg(p.y());
    };
    // A move still running would carry the window along with the pointer.
    for (int i = 1; i <= 10; ++i) {
        moveTo(start + by + QPoint(30 * i, 20 * i));
        TestSupport::spin(30);
    }
    if (serverPos(window) != before || window->pos() != before) {
        return QStringLiteral("the window went from %1 to %2 after the release")
            .arg(at(before), at(serverPos(window)));
    }
    if (isGrabbedElsewhere()) {
        return QStringLiteral("the window manager still holds the pointer after the release");
    }
    return QString();
}

} // namespace XTestPointer
