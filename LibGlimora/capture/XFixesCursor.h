#pragma once

#include <QRect>

#include <xcb/xcb.h>

// The mouse pointer as the X server shows it, read through XFIXES (which must have been
// initialised on the connection) and drawn into a grabbed picture, since grabs of the root window
// never contain it.
class XFixesCursor {
public:
    // Draws the pointer into a picture of the monitor's rectangle held as rows of blue, green,
    // red, unused bytes. Returns false when the server gave no cursor image.
    static bool drawInto(xcb_connection_t *connection, uchar *bgrx, int bytesPerLine,
                         const QRect &monitor);
};
