/*
 * Gets a window's place by having the X server translate the window's own origin (0, 0) into root
 * coordinates, and takes width and height from Qt.
 */
#include "WindowPlacement.h"

#include <QWidget>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>

QRect WindowPlacement::contentsOnScreen(const QWidget *window) {
    xcb_connection_t *connection = QX11Info::isPlatformX11() ? QX11Info::connection() : nullptr;
    // winId() would create the native window as a side effect, so a widget without one is answered
    // from Qt's geometry.
    if (connection == nullptr || !window->testAttribute(Qt::WA_WState_Created)) {
        return window->geometry();
    }
    const xcb_window_t id = xcb_window_t(window->winId());
    xcb_translate_coordinates_reply_t *reply = xcb_translate_coordinates_reply(
        connection,
        xcb_translate_coordinates(connection, id, xcb_window_t(QX11Info::appRootWindow()), 0, 0),
        nullptr);
    if (reply == nullptr) {
        return window->geometry();
    }
    const QRect placed(reply->dst_x, reply->dst_y, window->width(), window->height());
    std::free(reply);
    return placed;
}
