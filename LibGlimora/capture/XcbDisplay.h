#pragma once

#include "libglimora_export.h"

#include <QList>
#include <QRect>
#include <QString>

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

// One monitor as the X server lays it out on the root window.
struct MonitorGeometry {
    int id = 0;           // stable positive id derived from the name
    QString name;         // output name (RandR), "XINERAMA-<n>" or "ROOT"
    QRect rect;           // on the root window
    bool primary = false; // the monitor RandR names primary; none without RandR 1.5
};

// One connection to an X display, used by the one thread that opened it. It knows which of the
// extensions the capture code relies on the server offers, the root window's pixel layout and the
// monitors on that root window.
class LIBGLIMORA_EXPORT XcbDisplay {
public:
    XcbDisplay() = default;
    ~XcbDisplay();
    XcbDisplay(const XcbDisplay &) = delete;
    XcbDisplay &operator=(const XcbDisplay &) = delete;

    // Connects to the display (empty: the one in DISPLAY) and queries the extensions. Result
    // codes: Ok, or DxgiNotCurrentlyAvailable when no connection could be made.
    long open(const QString &displayName);
    void close();
    bool isOpen() const { return m_connection != nullptr; }
    // True once the server has gone away or the stream broke; the connection is useless then.
    bool hasError() const;

    xcb_connection_t *connection() const { return m_connection; }
    xcb_window_t root() const { return m_root; }
    int fileDescriptor() const;

    bool hasShm() const { return m_hasShm; }
    bool hasDamage() const { return m_hasDamage; }
    bool hasXFixes() const { return m_hasXFixes; }
    bool hasRandr() const { return m_hasRandr; }
    std::uint8_t damageEventBase() const { return m_damageEventBase; }

    // True when a ZPixmap of the root window holds 32 bits per pixel in the bytes blue, green,
    // red, unused: the only layout the capture code converts.
    bool hasBgrxPixels() const { return m_bgrx; }

    // Monitors from RandR 1.5, else Xinerama, else the root window as one monitor.
    QList<MonitorGeometry> monitors() const;
    // The monitor with the id among monitors(); an empty name when it is gone.
    MonitorGeometry monitor(int id) const;

    // Asks for RandR notifications of screen, output and CRTC changes and for the root window's
    // configuration changes (where RandR exists), once
    // per connection, before anything else is asked of it: the server answers the request with
    // a notification of its own whenever the screen has changed since the server started, and
    // that answer is read and dropped here. Later notifications are real changes.
    void watchScreenChanges();
    // True for the notifications asked for by watchScreenChanges.
    bool isScreenChange(const xcb_generic_event_t *event) const;

    // What the pending events said: whether a DAMAGE notification touched the rectangle and
    // whether the screen's layout changed.
    struct PendingEvents {
        bool damaged = false;
        bool screenChanged = false;
    };
    // Reads and frees every pending event. fromSocket false reads only what xcb has already
    // queued, without reading the socket.
    PendingEvents drainEvents(const QRect &rect, bool fromSocket = true);

    // Waits until the server has handled every request sent so far.
    void sync() const;

    // The stable id of a monitor name: positive, the same in every run.
    static int monitorIdForName(const QString &name);

private:
    QList<MonitorGeometry> randrMonitors() const;
    QList<MonitorGeometry> xineramaMonitors() const;
    void queryExtensions();
    void queryPixelLayout(const xcb_screen_t *screen);

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    int m_rootWidth = 0;
    int m_rootHeight = 0;
    bool m_hasShm = false;
    bool m_hasDamage = false;
    bool m_hasXFixes = false;
    bool m_hasRandr = false;
    bool m_hasRandrMonitors = false;
    bool m_hasXinerama = false;
    bool m_bgrx = false;
    bool m_watchingScreen = false;
    std::uint8_t m_damageEventBase = 0;
    std::uint8_t m_randrEventBase = 0;
};

// A System V shared memory segment attached to the X server, into which MIT-SHM requests write
// images without sending them through the socket.
class LIBGLIMORA_EXPORT XShmSegment {
public:
    XShmSegment() = default;
    ~XShmSegment();
    XShmSegment(const XShmSegment &) = delete;
    XShmSegment &operator=(const XShmSegment &) = delete;

    // Makes a segment of the size and attaches it to the server. Result codes: Ok, OutOfMemory
    // when the segment cannot be made, AccessDenied when the server refuses to attach it.
    long create(xcb_connection_t *connection, std::size_t bytes);
    // Detaches it from the server (when the connection still works) and frees it.
    void destroy();
    // Copies the rectangle of the window into the segment. False when the server did not fill
    // the whole segment: the rectangle no longer fits the window (the screen changed).
    bool grab(xcb_window_t window, const QRect &rect);

    bool isValid() const { return m_data != nullptr; }
    std::size_t size() const { return m_size; }
    std::uint32_t segment() const { return m_segment; }
    const unsigned char *data() const { return m_data; }
    unsigned char *data() { return m_data; }

private:
    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_segment = 0;
    unsigned char *m_data = nullptr;
    std::size_t m_size = 0;
};
