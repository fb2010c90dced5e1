/*
 * Paints plain coloured rectangles on an X screen, each a window of its own, and moves the
 * pointer. open() must succeed before recolor() or warpPointer(), which use the connection
 * unchecked; a null connection marks the painter as closed. Drawing calls wait in sync(), so the
 * server has processed them on return, and close() removes the windows and puts the pointer back.
 */
#include "X11Painter.h"

#include <cstdlib>

X11Painter::~X11Painter() {
    close();
}

bool X11Painter::open(const QString &displayName) {
    // Opening again first gives up the earlier connection with its windows.
    close();
    const QByteArray name = displayName.toLocal8Bit();
    int screenNumber = 0;
    m_connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        // xcb returns an object even on failure, and it must be released; the null pointer then
        // marks the painter as closed.
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // The display name selects the screen: for ":0.1" the number is 1 and the iterator moves on
    // once.
    for (int i = 0; i < screenNumber; ++i) {
        xcb_screen_next(&it);
    }
    m_screen = it.data;
    m_rootRect = QRect(0, 0, m_screen->width_in_pixels, m_screen->height_in_pixels);
    xcb_query_pointer_reply_t *pointer = xcb_query_pointer_reply(
        m_connection, xcb_query_pointer(m_connection, m_screen->root), nullptr);
    // Falls back to (0, 0) when the pointer cannot be read.
    m_pointerAtOpen = pointer != nullptr ? QPoint(pointer->root_x, pointer->root_y) : QPoint();
    std::free(pointer);
    return true;
}

void X11Painter::close() {
    if (m_connection == nullptr) {
        return;
    }
    clear();
    // Later tests on the same desktop find the pointer where it was.
    if (m_pointerMoved) {
        warpPointer(m_pointerAtOpen);
        // Reset after the warp, since warpPointer() itself sets the flag.
        m_pointerMoved = false;
    }
    xcb_disconnect(m_connection);
    m_connection = nullptr;
    m_screen = nullptr;
}

xcb_window_t X11Painter::fill(const QRect &rect, QRgb color) {
    if (m_connection == nullptr) {
        return 0;
    }
    const xcb_window_t window = xcb_generate_id(m_connection);
    // The server paints the background itself when the window is mapped: no drawing needed.
    const std::uint32_t values[] = {color & 0xFFFFFFu, 1};
    // The values must follow the order of the mask's bits: background first, then
    // override-redirect, which keeps a window manager from placing or framing the window. The mask
    // on the colour drops alpha, so 0xFF336699 becomes 0x336699.
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_screen->root,
                      static_cast<std::int16_t>(rect.x()), static_cast<std::int16_t>(rect.y()),
                      static_cast<std::uint16_t>(rect.width()),
                      static_cast<std::uint16_t>(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      m_screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(m_connection, window);
    // Remembered so that clear() can destroy it.
    m_windows.append(window);
    sync();
    return window;
}

void X11Painter::recolor(xcb_window_t window, QRgb color) {
    const std::uint32_t value = color & 0xFFFFFFu;
    xcb_change_window_attributes(m_connection, window, XCB_CW_BACK_PIXEL, &value);
    // A new background alone repaints nothing; clearing does. Width and height of 0 reach to the
    // window's far edges, so all of it is repainted.
    xcb_clear_area(m_connection, 0, window, 0, 0, 0, 0);
    sync();
}

void X11Painter::warpPointer(QPoint position) {
    // No source window is given, so the position is absolute on the root and the move is
    // unconditional.
    xcb_warp_pointer(m_connection, XCB_NONE, m_screen->root, 0, 0, 0, 0,
                     static_cast<std::int16_t>(position.x()),
                     static_cast<std::int16_t>(position.y()));
    m_pointerMoved = true;
    sync();
}

void X11Painter::clear() {
    for (xcb_window_t window : qAsConst(m_windows)) {
        xcb_destroy_window(m_connection, window);
    }
    m_windows.clear();
    sync();
}

void X11Painter::sync() {
    // Lets clear() be called on a closed painter, whose window list is empty.
    if (m_connection != nullptr) {
        std::free(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
}
