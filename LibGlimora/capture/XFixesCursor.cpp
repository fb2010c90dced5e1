/*
 * Fetches the current cursor image from the X server in one blocking round trip, clips it to the
 * monitor and blends it into the caller's picture in place.
 */
#include "XFixesCursor.h"

#include <xcb/xfixes.h>

#include <cstdint>
#include <cstdlib>

bool XFixesCursor::drawInto(xcb_connection_t *connection, uchar *bgrx, int bytesPerLine,
                            const QRect &monitor) {
    xcb_xfixes_get_cursor_image_reply_t *reply = xcb_xfixes_get_cursor_image_reply(
        connection, xcb_xfixes_get_cursor_image(connection), nullptr);
    if (reply == nullptr) {
        return false;
    }
    const int length = xcb_xfixes_get_cursor_image_cursor_image_length(reply);
    // The loops below index width times height pixels, so a shorter reply would be read past its
    // end.
    if (length < reply->width * reply->height) {
        std::free(reply);
        return false;
    }
    const std::uint32_t *pixels = xcb_xfixes_get_cursor_image_cursor_image(reply);
    // The image's top-left corner on the monitor; the hot spot sits at the pointer's position.
    const QRect image(reply->x - reply->xhot - monitor.x(), reply->y - reply->yhot - monitor.y(),
                      reply->width, reply->height);
    // A pointer wholly off the monitor leaves this empty: the loops do nothing and the result is
    // still true.
    const QRect visible = image & QRect(0, 0, monitor.width(), monitor.height());
    for (int y = visible.top(); y <= visible.bottom(); ++y) {
        const std::uint32_t *src = pixels + (y - image.y()) * reply->width;
        uchar *dst = bgrx + static_cast<std::ptrdiff_t>(y) * bytesPerLine;
        for (int x = visible.left(); x <= visible.right(); ++x) {
            // Premultiplied ARGB: the cursor's colour is added over what it leaves of the screen.
            const std::uint32_t p = src[x - image.x()];
            const unsigned alpha = p >> 24;
            if (alpha == 0) {
                continue;
            }
            uchar *d = dst + x * 4;
            const unsigned keep = 255 - alpha;
            for (int c = 0; c < 3; ++c) {
                // Adding 127 rounds to nearest: colour 128 at alpha 128 over 200 gives 128 + 25527
                // / 255 = 228. The cap below keeps larger sums from wrapping.
                const unsigned value = ((p >> (8 * c)) & 0xFF) + (d[c] * keep + 127) / 255;
                d[c] = static_cast<uchar>(value > 255 ? 255 : value);
            }
        }
    }
    // The pixels lie inside the reply, so it must outlive the loops.
    std::free(reply);
    return true;
}
