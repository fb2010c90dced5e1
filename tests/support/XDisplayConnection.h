#pragma once

#include <xcb/xcb.h>

// A connection of its own to the test display (or the one named) and the root window of its
// default screen.
inline xcb_connection_t *connectToTestDisplay(xcb_window_t *root, const char *display = nullptr) {
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(display, &screenNumber);
    *root = XCB_WINDOW_NONE;
    if (xcb_connection_has_error(connection)) {
        return connection;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i) {
        xcb_screen_next(&it);
    }
    *root = it.data->root;
    return connection;
}
