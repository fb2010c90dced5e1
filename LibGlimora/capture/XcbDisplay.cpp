/*
 * Opens a connection to an X server, works out what that server can do, and turns its monitor list
 * and events into plain values for screen capture. Opening fills in the root window, the extension
 * flags and the pixel layout, which the monitor queries and the event filter then read.
 * Screen-change events must be selected before any others, because the start-up answers in the
 * queue are thrown away. The shared memory segment borrows the raw connection pointer and uses it
 * again when it is freed, so it has to be destroyed while that connection is still open.
 */
#include "XcbDisplay.h"

#include "Utils.h"

#include <QDebug>
#include <QSet>

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xinerama.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <memory>

namespace {
const QString kXineramaName = QStringLiteral("XINERAMA-%1");
const QString kRootName = QStringLiteral("ROOT");
constexpr std::uint32_t kRandrNotifyMask = XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                           XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
                                           XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE;

// xcb replies and errors are malloc'ed and freed by the caller.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// The returned data is a cache that belongs to the connection, so unlike a reply it must not be
// freed.
bool extensionPresent(xcb_connection_t *c, xcb_extension_t *ext) {
    const xcb_query_extension_reply_t *data = xcb_get_extension_data(c, ext);
    return data != nullptr && data->present;
}
} // namespace

XcbDisplay::~XcbDisplay() {
    close();
}

long XcbDisplay::open(const QString &displayName) {
    // Reopening starts from cleared state; flags and event bases of an earlier connection would
    // not fit the new server.
    close();
    const QByteArray name = displayName.toLocal8Bit();
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber);
    // xcb_connect hands back an object even on failure, so the outcome is read from its error
    // state and the failed object still has to be disconnected.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return HResult::DxgiNotCurrentlyAvailable;
    }
    // Stored before the screen lookup so that close() can release the connection if the lookup
    // fails.
    m_connection = c;

    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // The screen number comes from the display name: ":0.1" gives 1, so the iterator steps once. A
    // number beyond the server's list runs rem down to 0 and is rejected below.
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) {
        xcb_screen_next(&it);
    }
    if (it.rem <= 0 || it.data == nullptr) {
        close();
        return HResult::DxgiNotCurrentlyAvailable;
    }
    m_root = it.data->root;
    m_rootWidth = it.data->width_in_pixels;
    m_rootHeight = it.data->height_in_pixels;
    queryExtensions();
    queryPixelLayout(it.data);
    return HResult::Ok;
}

// Harmless on a display that is already closed. Clearing m_watchingScreen matters as much as the
// pointer: event selection belongs to a connection, so the next one has to ask again.
void XcbDisplay::close() {
    if (m_connection != nullptr) {
        xcb_disconnect(m_connection);
    }
    m_connection = nullptr;
    m_root = XCB_NONE;
    m_rootWidth = m_rootHeight = 0;
    m_hasShm = m_hasDamage = m_hasXFixes = m_hasRandr = false;
    m_hasRandrMonitors = m_hasXinerama = m_bgrx = false;
    m_watchingScreen = false;
    m_damageEventBase = m_randrEventBase = 0;
}

bool XcbDisplay::hasError() const {
    return m_connection == nullptr || xcb_connection_has_error(m_connection) != 0;
}

int XcbDisplay::fileDescriptor() const {
    return m_connection != nullptr ? xcb_get_file_descriptor(m_connection) : -1;
}

// Works in passes: prefetch all extension data, send the version requests, then collect the
// replies. Waiting for each reply before sending the next request would cost a round trip per
// extension. A flag becomes true only if the extension is present and its version reply arrived.
void XcbDisplay::queryExtensions() {
    xcb_connection_t *c = m_connection;
    xcb_prefetch_extension_data(c, &xcb_shm_id);
    xcb_prefetch_extension_data(c, &xcb_damage_id);
    xcb_prefetch_extension_data(c, &xcb_xfixes_id);
    xcb_prefetch_extension_data(c, &xcb_randr_id);
    xcb_prefetch_extension_data(c, &xcb_xinerama_id);

    // DAMAGE and XFIXES refuse every request until the client has announced its version.
    const bool shm = extensionPresent(c, &xcb_shm_id);
    const bool damage = extensionPresent(c, &xcb_damage_id);
    const bool xfixes = extensionPresent(c, &xcb_xfixes_id);
    const bool randr = extensionPresent(c, &xcb_randr_id);
    const bool xinerama = extensionPresent(c, &xcb_xinerama_id);
    xcb_shm_query_version_cookie_t shmCookie{};
    xcb_xfixes_query_version_cookie_t xfixesCookie{};
    xcb_damage_query_version_cookie_t damageCookie{};
    xcb_randr_query_version_cookie_t randrCookie{};
    xcb_xinerama_is_active_cookie_t xineramaCookie{};
    if (shm) {
        shmCookie = xcb_shm_query_version(c);
    }
    if (xfixes) {
        xfixesCookie =
            xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION);
    }
    if (damage) {
        damageCookie =
            xcb_damage_query_version(c, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION);
    }
    if (randr) {
        // The server answers with the version it will use with this client, at most the one asked
        // for here, so asking for less than 1.5 would rule out the monitor list.
        randrCookie = xcb_randr_query_version(c, 1, 5);
    }
    if (xinerama) {
        xineramaCookie = xcb_xinerama_is_active(c);
    }
    if (shm) {
        m_hasShm = XcbReply<xcb_shm_query_version_reply_t>(
                       xcb_shm_query_version_reply(c, shmCookie, nullptr)) != nullptr;
    }
    if (xfixes) {
        m_hasXFixes = XcbReply<xcb_xfixes_query_version_reply_t>(
                          xcb_xfixes_query_version_reply(c, xfixesCookie, nullptr)) != nullptr;
    }
    if (damage) {
        m_hasDamage = XcbReply<xcb_damage_query_version_reply_t>(
                          xcb_damage_query_version_reply(c, damageCookie, nullptr)) != nullptr;
        m_damageEventBase = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
    }
    if (randr) {
        XcbReply<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(c, randrCookie, nullptr));
        m_hasRandr = version != nullptr;
        // 1.4 fails this test, while 1.5 and 2.0 pass it.
        m_hasRandrMonitors =
            version != nullptr && (version->major_version > 1 ||
                                   (version->major_version == 1 && version->minor_version >= 5));
        m_randrEventBase = xcb_get_extension_data(c, &xcb_randr_id)->first_event;
    }
    if (xinerama) {
        XcbReply<xcb_xinerama_is_active_reply_t> active(
            xcb_xinerama_is_active_reply(c, xineramaCookie, nullptr));
        // Xinerama can be present yet inactive, in which case its screen list is not used.
        m_hasXinerama = active != nullptr && active->state != 0;
    }
}

// Combines three facts the server reports separately: the storage size of a pixel at the root
// depth, the colour masks of the root visual, and the byte order of images. The depth alone is not
// enough, since depth 24 says nothing about whether a pixel takes 24 or 32 bits.
void XcbDisplay::queryPixelLayout(const xcb_screen_t *screen) {
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    bool bits32 = false;
    xcb_format_iterator_t formats = xcb_setup_pixmap_formats_iterator(setup);
    for (; formats.rem > 0; xcb_format_next(&formats)) {
        if (formats.data->depth == screen->root_depth) {
            bits32 = formats.data->bits_per_pixel == 32;
        }
    }
    bool masks = false;
    xcb_depth_iterator_t depths = xcb_screen_allowed_depths_iterator(screen);
    for (; depths.rem > 0; xcb_depth_next(&depths)) {
        xcb_visualtype_iterator_t visuals = xcb_depth_visuals_iterator(depths.data);
        for (; visuals.rem > 0; xcb_visualtype_next(&visuals)) {
            const xcb_visualtype_t *v = visuals.data;
            if (v->visual_id == screen->root_visual) {
                masks = v->red_mask == 0xFF0000 && v->green_mask == 0x00FF00 &&
                        v->blue_mask == 0x0000FF;
            }
        }
    }
    // The masks describe a pixel as a number, 0xRRGGBB. Only with the least significant byte first
    // does that number lie in memory as blue, green, red, unused.
    m_bgrx = bits32 && masks && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST &&
             Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
}

QList<MonitorGeometry> XcbDisplay::monitors() const {
    QList<MonitorGeometry> found;
    if (m_connection == nullptr) {
        return found;
    }
    if (m_hasRandrMonitors) {
        found = randrMonitors();
    }
    // The fallback depends on an empty list, not just on a missing extension: a failed RandR
    // request, or one that yields only zero-sized monitors, also leads here.
    if (found.isEmpty() && m_hasXinerama) {
        found = xineramaMonitors();
    }
    if (found.isEmpty()) {
        found.append({0, kRootName, QRect(0, 0, m_rootWidth, m_rootHeight), false});
    }
    // Two names that hash alike still get two ids; the order of the server's list decides.
    QSet<int> used;
    for (MonitorGeometry &m : found) {
        m.id = monitorIdForName(m.name);
        // Steps to the next free id and wraps within 1..0x7FFFFFFF: a taken 5 becomes 6, and a
        // taken 0x7FFFFFFF becomes 0 + 1 = 1. The result stays positive.
        while (used.contains(m.id)) {
            m.id = m.id % 0x7FFFFFFF + 1;
        }
        used.insert(m.id);
    }
    return found;
}

// Asks the server afresh on each call, so the rectangle reflects the current layout. Ids start at
// 1, so 0 matches nothing.
MonitorGeometry XcbDisplay::monitor(int id) const {
    const QList<MonitorGeometry> all = monitors();
    for (const MonitorGeometry &m : all) {
        if (m.id == id) {
            return m;
        }
    }
    return {};
}

QList<MonitorGeometry> XcbDisplay::randrMonitors() const {
    QList<MonitorGeometry> found;
    // The last argument of the request, 1, limits the answer to active monitors.
    XcbReply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
        m_connection, xcb_randr_get_monitors(m_connection, m_root, 1), nullptr));
    if (!reply) {
        return found;
    }
    QList<xcb_get_atom_name_cookie_t> names;
    xcb_randr_monitor_info_iterator_t it = xcb_randr_get_monitors_monitors_iterator(reply.get());
    for (; it.rem > 0; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t *info = it.data;
        if (info->width == 0 || info->height == 0) {
            continue;
        }
        found.append(
            {0, QString(), QRect(info->x, info->y, info->width, info->height), info->primary != 0});
        // Sent in the same pass that appends the monitor, so names and found share their indexes;
        // the skip above must stay ahead of both appends. Replies are collected afterwards, which
        // saves a round trip per monitor.
        names.append(xcb_get_atom_name(m_connection, info->name));
    }
    for (int i = 0; i < found.size(); ++i) {
        XcbReply<xcb_get_atom_name_reply_t> name(
            xcb_get_atom_name_reply(m_connection, names.at(i), nullptr));
        // The atom name is not null-terminated, so its length must be passed. The substitute name
        // counts the kept monitors only.
        found[i].name = name ? QString::fromUtf8(xcb_get_atom_name_name(name.get()),
                                                 xcb_get_atom_name_name_length(name.get()))
                             : QStringLiteral("MONITOR-%1").arg(i);
    }
    return found;
}

QList<MonitorGeometry> XcbDisplay::xineramaMonitors() const {
    QList<MonitorGeometry> found;
    XcbReply<xcb_xinerama_query_screens_reply_t> reply(xcb_xinerama_query_screens_reply(
        m_connection, xcb_xinerama_query_screens(m_connection), nullptr));
    if (!reply) {
        return found;
    }
    const xcb_xinerama_screen_info_t *screens = xcb_xinerama_query_screens_screen_info(reply.get());
    const int count = xcb_xinerama_query_screens_screen_info_length(reply.get());
    for (int i = 0; i < count; ++i) {
        const xcb_xinerama_screen_info_t &s = screens[i];
        if (s.width == 0 || s.height == 0) {
            continue;
        }
        // Numbered by the server's index, not by position in the result: if screen 0 is empty, the
        // first entry is XINERAMA-1. The id is hashed from this name, so renumbering would change
        // ids.
        found.append({0, kXineramaName.arg(i), QRect(s.x_org, s.y_org, s.width, s.height), false});
    }
    return found;
}

void XcbDisplay::watchScreenChanges() {
    if (!m_hasRandr || m_watchingScreen || hasError()) {
        return;
    }
    m_watchingScreen = true;
    // Asking again on the same connection would bring that answer again every time: a capturer
    // that rebuilt itself on each notification would rebuild for ever.
    xcb_randr_select_input(m_connection, m_root, kRandrNotifyMask);
    // Monitors set by a client (RandR 1.5 SetMonitor, as `xrandr --setmonitor` does) bring no
    // RandR notification: the server announces them only by a ConfigureNotify of the root window.
    const std::uint32_t rootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &rootEvents);
    // Sends the two requests and waits for a later reply; by then the events they caused have been
    // read into xcb's queue, where the loop below finds them.
    sync();
    // Nothing else has been selected yet, so the queue holds only the server's answer; whatever
    // it reports, the caller reads the layout after this.
    while (xcb_generic_event_t *event = xcb_poll_for_queued_event(m_connection)) {
        std::free(event);
    }
}

bool XcbDisplay::isScreenChange(const xcb_generic_event_t *event) const {
    if (!m_hasRandr) {
        return false;
    }
    // The top bit only marks events another client sent with SendEvent; without the mask those
    // would match no type.
    const int type = event->response_type & 0x7F;
    if (type == XCB_CONFIGURE_NOTIFY) {
        return reinterpret_cast<const xcb_configure_notify_event_t *>(event)->window == m_root;
    }
    return type == m_randrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
           type == m_randrEventBase + XCB_RANDR_NOTIFY;
}

// The rectangle must be in the coordinates of the drawable being watched, the root window for a
// monitor's rect. The loop also ends when the connection breaks, so an empty result does not prove
// that the display still works; hasError() tells.
XcbDisplay::PendingEvents XcbDisplay::drainEvents(const QRect &rect, bool fromSocket) {
    PendingEvents pending;
    const int damageNotify = m_damageEventBase + XCB_DAMAGE_NOTIFY;
    while (xcb_generic_event_t *event = fromSocket ? xcb_poll_for_event(m_connection)
                                                   : xcb_poll_for_queued_event(m_connection)) {
        const int type = event->response_type & 0x7F;
        if (type == damageNotify) {
            const auto *notify = reinterpret_cast<xcb_damage_notify_event_t *>(event);
            const QRect area(notify->area.x, notify->area.y, notify->area.width,
                             notify->area.height);
            // Sharing an edge is not enough: a monitor 1920 wide at x 0 ends at column 1919, so
            // damage starting at 1920 belongs to its neighbour. One hit stays set whatever
            // follows.
            pending.damaged = pending.damaged || area.intersects(rect);
        } else if (isScreenChange(event)) {
            pending.screenChanged = true;
        }
        std::free(event);
    }
    return pending;
}

void XcbDisplay::sync() const {
    if (m_connection != nullptr) {
        // The server handles a client's requests in order, so the reply to this cheap one shows
        // that the earlier ones are done. On a broken connection the reply is null, which free
        // accepts.
        std::free(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
}

int XcbDisplay::monitorIdForName(const QString &name) {
    // FNV-1a: a fixed function of the name, unlike qHash, whose seed changes between runs.
    std::uint32_t hash = 2166136261u;
    const QByteArray bytes = name.toUtf8();
    for (const char ch : bytes) {
        // The cast keeps bytes above 0x7F from being sign-extended where char is signed; 0xC3
        // would otherwise flip the upper 24 bits and give a different id per platform.
        hash ^= static_cast<unsigned char>(ch);
        hash *= 16777619u;
    }
    // Dropping the top bit keeps the int non-negative: an empty name leaves 2166136261, which
    // becomes 18652613. Zero is moved to 1 because ids are positive.
    const int id = static_cast<int>(hash & 0x7FFFFFFFu);
    return id == 0 ? 1 : id;
}

XShmSegment::~XShmSegment() {
    destroy();
}

long XShmSegment::create(xcb_connection_t *connection, std::size_t bytes) {
    // An earlier segment goes first, and the members are set only at the end, so a failed call
    // leaves isValid() false.
    destroy();
    // Only this user may attach; the id is removed as soon as the server holds it, so the
    // segment disappears with the last of the two attachments even after a crash.
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
        return HResult::OutOfMemory;
    }
    void *addr = shmat(id, nullptr, 0);
    // shmat reports failure as -1, not as null.
    if (addr == reinterpret_cast<void *>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return HResult::OutOfMemory;
    }
    const xcb_shm_seg_t segment = xcb_generate_id(connection);
    // The checked request blocks until the server has answered. Removing the id before that could
    // make the server's attach fail. The final 0 asks for a writable attachment, which the server
    // needs to store images.
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(connection, xcb_shm_attach_checked(connection, segment, id, 0)));
    shmctl(id, IPC_RMID, nullptr);
    // A null error also results from a connection that broke while waiting, hence the second test.
    if (error || xcb_connection_has_error(connection)) {
        shmdt(addr);
        return HResult::AccessDenied;
    }
    m_connection = connection;
    m_segment = segment;
    m_data = static_cast<unsigned char *>(addr);
    m_size = bytes;
    return HResult::Ok;
}

bool XShmSegment::grab(xcb_window_t window, const QRect &rect) {
    xcb_generic_error_t *error = nullptr;
    xcb_shm_get_image_reply_t *reply = xcb_shm_get_image_reply(
        m_connection,
        xcb_shm_get_image(m_connection, window, rect.x(), rect.y(), rect.width(), rect.height(),
                          ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, m_segment, 0),
        &error);
    // Size is the number of bytes the server wrote, so create() must have been given exactly what
    // the rectangle needs or less. At 32 bits per pixel 1920x1080 needs 8294400 bytes; a 1280x720
    // grab into that segment writes 3686400 and counts as incomplete.
    const bool complete = reply != nullptr && reply->size >= m_size;
    std::free(reply);
    std::free(error);
    return complete;
}

void XShmSegment::destroy() {
    if (m_data == nullptr) {
        return;
    }
    // With a dead connection there is nobody to tell, but the local mapping below must still be
    // released.
    if (m_connection != nullptr && !xcb_connection_has_error(m_connection)) {
        xcb_shm_detach(m_connection, m_segment);
        // Without the flush the detach could sit in the output buffer, and the server would keep
        // the memory attached until something else was sent.
        xcb_flush(m_connection);
    }
    shmdt(m_data);
    m_connection = nullptr;
    m_segment = 0;
    m_data = nullptr;
    m_size = 0;
}
