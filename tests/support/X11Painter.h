#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QString>

#include <xcb/xcb.h>

// Paints known colours on an X display with override-redirect windows (no window manager moves
// or decorates them), on a connection of its own. Windows go away with the painter.
class X11Painter {
public:
    X11Painter() = default;
    ~X11Painter();
    X11Painter(const X11Painter &) = delete;
    X11Painter &operator=(const X11Painter &) = delete;

    // Empty: the display in DISPLAY.
    bool open(const QString &displayName = QString());
    void close();

    // A window over the rectangle, filled with the colour, above everything mapped before it.
    // Returns its id, 0 on failure.
    xcb_window_t fill(const QRect &rect, QRgb color);
    // Repaints a window of fill() in another colour.
    void recolor(xcb_window_t window, QRgb color);
    // Moves the mouse pointer to a position on the root window; close() moves it back.
    void warpPointer(QPoint position);
    // Destroys every window made so far.
    void clear();
    // Returns once the server has done everything asked so far.
    void sync();

    QRect rootRect() const { return m_rootRect; }

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_screen_t *m_screen = nullptr;
    QRect m_rootRect;
    QList<xcb_window_t> m_windows;
    QPoint m_pointerAtOpen;
    bool m_pointerMoved = false;
};
