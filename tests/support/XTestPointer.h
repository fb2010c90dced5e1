#pragma once

#include <QPoint>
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

} // namespace XTestPointer
