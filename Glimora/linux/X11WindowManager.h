#pragma once

#include <xcb/xcb.h>

// What the X11 window manager offers the program's windows, as it lists it on the root window
// (EWMH _NET_SUPPORTED). Nothing where no window manager runs.
class X11WindowManager {
public:
    // The atom of that name; XCB_ATOM_NONE when the server gives none.
    static xcb_atom_t atom(xcb_connection_t *connection, const char *name);
    static bool supports(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t atom);
    // A window manager runs that keeps minimised windows (in a task bar, a dock or an overview);
    // false off X11. Without one a minimised window is shown as a normal one.
    static bool canMinimise();
    // Asks the window manager to bring the window up from where it keeps it (minimised, on
    // another desktop) and give it the keyboard, as a click on its task bar entry does
    // (EWMH _NET_ACTIVE_WINDOW from a pager). False when no window manager takes such requests.
    static bool activate(xcb_window_t window);
};
