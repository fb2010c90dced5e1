/*
 * Talks to the window manager in plain xcb: names are turned into atoms, looked up in the root
 * window's _NET_SUPPORTED list, and only then relied on. canMinimise() and activate() both follow
 * that path and answer false off X11. Each query waits for the server's reply.
 */
#include "X11WindowManager.h"

#include <QX11Info>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {
// The window state a window manager lists when it minimises windows.
const char *const kHiddenState = "_NET_WM_STATE_HIDDEN";
} // namespace

xcb_atom_t X11WindowManager::atom(xcb_connection_t *connection, const char *name) {
    // The 0 (only_if_exists) has the server create a missing atom. A valid atom therefore says
    // nothing about the window manager, which is why callers also go through supports().
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

bool X11WindowManager::supports(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t atom) {
    const xcb_atom_t supported = X11WindowManager::atom(connection, "_NET_SUPPORTED");
    // The length is counted in 32-bit units, so up to 4096 atoms are read. A missing property
    // comes back with no value, and the search then finds nothing.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0, 4096),
        nullptr);
    bool found = false;
    if (reply != nullptr) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        // The value's length is in bytes: 400 bytes make 100 atoms.
        const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
        found = std::find(atoms, atoms + count, atom) != atoms + count;
        std::free(reply);
    }
    return found;
}

bool X11WindowManager::canMinimise() {
    if (!QX11Info::isPlatformX11()) {
        return false;
    }
    xcb_connection_t *connection = QX11Info::connection();
    const xcb_atom_t hidden = atom(connection, kHiddenState);
    return hidden != XCB_ATOM_NONE && supports(connection, QX11Info::appRootWindow(), hidden);
}

bool X11WindowManager::activate(xcb_window_t window) {
    if (!QX11Info::isPlatformX11()) {
        return false;
    }
    xcb_connection_t *connection = QX11Info::connection();
    const xcb_window_t root = QX11Info::appRootWindow();
    const xcb_atom_t active = atom(connection, "_NET_ACTIVE_WINDOW");
    if (active == XCB_ATOM_NONE || !supports(connection, root, active)) {
        return false;
    }
    // A request in the user's name: the program's own would be refused by a window manager that
    // keeps a program from taking the keyboard on its own (GNOME's does).
    constexpr uint32_t kFromPager = 2;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = active;
    event.data.data32[0] = kFromPager;
    event.data.data32[1] = XCB_CURRENT_TIME;
    event.data.data32[2] = XCB_WINDOW_NONE;
    // The message goes to the root window, where the window manager listens with these two masks;
    // event.window names the window meant.
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    // Without the flush the request could stay in xcb's output buffer. True means the request was
    // sent, not that the window manager obeyed it.
    xcb_flush(connection);
    return true;
}
