/*
 * Sends RandR requests over an XCB connection of its own to change the size, the first output or
 * the monitors of an X screen. open() has to succeed first, since the other requests use its
 * connection and root window. Each change waits for the server's reply or error check before
 * returning, so a true result means that the server has processed it. The failing steps store
 * their reason through fail(), which returns false so that callers can return it directly.
 */
#include "RandrScreen.h"

#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {
// XCB hands out replies and errors as malloc'd blocks that the caller frees, so the default delete
// would be the wrong release.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;
} // namespace

RandrScreen::~RandrScreen() {
    close();
}

bool RandrScreen::open(const QString &displayName) {
    close();
    const QByteArray name = displayName.toLocal8Bit();
    int screenNumber = 0;
    m_connection = xcb_connect(name.constData(), &screenNumber);
    // xcb_connect returns an object even when it fails, so the error state is asked for instead of
    // a null check. The failed connection stays in m_connection until close() releases it.
    if (xcb_connection_has_error(m_connection)) {
        return fail(QStringLiteral("no connection to %1").arg(displayName));
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // The display name selects the screen: ":1.0" gives 0 and takes no step, ":1.1" gives 1 and
    // moves on once.
    for (int i = 0; i < screenNumber; ++i) {
        xcb_screen_next(&it);
    }
    m_root = it.data->root;
    // RandR expects a client to announce its version before its other requests; 1.5 is the version
    // that brought the monitor requests used below.
    Reply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
        m_connection, xcb_randr_query_version(m_connection, 1, 5), nullptr));
    return version != nullptr || fail(QStringLiteral("no RandR"));
}

void RandrScreen::close() {
    if (m_connection != nullptr) {
        xcb_disconnect(m_connection);
    }
    m_connection = nullptr;
    m_root = XCB_NONE;
    // These ids belong to the server just left. Clearing m_output makes setOutputEnabled() look
    // them up again after the next open().
    m_crtc = m_mode = m_output = XCB_NONE;
}

bool RandrScreen::fail(const QString &why) {
    m_error = why;
    return false;
}

bool RandrScreen::hold() {
    // The checked request with its check makes a round trip, so the grab is in force, or refused,
    // when this returns.
    Reply<xcb_generic_error_t> error(
        xcb_request_check(m_connection, xcb_grab_server_checked(m_connection)));
    return !error || fail(QStringLiteral("the server refused the grab"));
}

void RandrScreen::release() {
    xcb_ungrab_server(m_connection);
    // Ungrabbing has no reply of its own. Asking for the input focus, whose answer is thrown away,
    // sends the buffered request and waits until the server has passed it.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

QSize RandrScreen::rootSize() const {
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_root), nullptr));
    // Without a reply the result is an invalid QSize, not a size of zero by zero.
    return geometry ? QSize(geometry->width, geometry->height) : QSize();
}

bool RandrScreen::setSize(QSize size) {
    // This reply supplies three things for the change below: the size list, the configuration
    // timestamp and the rotation to keep.
    Reply<xcb_randr_get_screen_info_reply_t> info(xcb_randr_get_screen_info_reply(
        m_connection, xcb_randr_get_screen_info(m_connection, m_root), nullptr));
    if (!info) {
        return fail(QStringLiteral("no screen info"));
    }
    const xcb_randr_screen_size_t *sizes = xcb_randr_get_screen_info_sizes(info.get());
    const int count = xcb_randr_get_screen_info_sizes_length(info.get());
    int index = -1;
    for (int i = 0; i < count; ++i) {
        // The request takes a position in the server's list, not a width and height. Should a size
        // be listed twice, the later position is used.
        if (sizes[i].width == size.width() && sizes[i].height == size.height()) {
            index = i;
        }
    }
    if (index < 0) {
        return fail(
            QStringLiteral("the server offers no %1x%2").arg(size.width()).arg(size.height()));
    }
    // At the server's current time, as display settings do: the screen's change time moves on,
    // which every client that selects RandR input again is told about.
    Reply<xcb_randr_set_screen_config_reply_t> set(xcb_randr_set_screen_config_reply(
        m_connection,
        xcb_randr_set_screen_config(m_connection, m_root, XCB_CURRENT_TIME, info->config_timestamp,
                                    static_cast<uint16_t>(index), info->rotation, 0),
        nullptr));
    // A refusal can come as a missing reply or as a reply with another status, so both are tested.
    if (!set || set->status != XCB_RANDR_SET_CONFIG_SUCCESS) {
        return fail(
            QStringLiteral("the server refused %1x%2").arg(size.width()).arg(size.height()));
    }
    return true;
}

bool RandrScreen::setOutputEnabled(bool enabled) {
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            m_connection, xcb_randr_get_screen_resources_current(m_connection, m_root), nullptr));
    if (!resources || xcb_randr_get_screen_resources_current_outputs_length(resources.get()) < 1) {
        return fail(QStringLiteral("no outputs"));
    }
    // Read only while no output is remembered: once switched off, the output has no CRTC and the
    // CRTC no mode, so there would be nothing left to restore.
    if (m_output == XCB_NONE) {
        // The first output as it is now: its CRTC and mode come back when it is switched on.
        m_output = xcb_randr_get_screen_resources_current_outputs(resources.get())[0];
        Reply<xcb_randr_get_output_info_reply_t> output(xcb_randr_get_output_info_reply(
            m_connection,
            xcb_randr_get_output_info(m_connection, m_output, resources->config_timestamp),
            nullptr));
        if (!output || output->crtc == XCB_NONE) {
            return fail(QStringLiteral("the first output is off"));
        }
        m_crtc = output->crtc;
        Reply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
            m_connection,
            xcb_randr_get_crtc_info(m_connection, m_crtc, resources->config_timestamp), nullptr));
        if (!crtc) {
            return fail(QStringLiteral("no CRTC info"));
        }
        m_mode = crtc->mode;
    }
    // Switching off means no mode and no outputs together; the server rejects one without the
    // other. Switching on places the output at 0,0, unrotated.
    Reply<xcb_randr_set_crtc_config_reply_t> set(xcb_randr_set_crtc_config_reply(
        m_connection,
        xcb_randr_set_crtc_config(m_connection, m_crtc, XCB_CURRENT_TIME,
                                  resources->config_timestamp, 0, 0, enabled ? m_mode : XCB_NONE,
                                  XCB_RANDR_ROTATION_ROTATE_0, enabled ? 1 : 0, &m_output),
        nullptr));
    if (!set || set->status != XCB_RANDR_SET_CONFIG_SUCCESS) {
        return fail(enabled ? QStringLiteral("the server refused to switch the output on")
                            : QStringLiteral("the server refused to switch the output off"));
    }
    return true;
}

bool RandrScreen::setMonitors(const QList<Monitor> &monitors) {
    Reply<xcb_randr_get_monitors_reply_t> current(xcb_randr_get_monitors_reply(
        m_connection, xcb_randr_get_monitors(m_connection, m_root, 0), nullptr));
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            m_connection, xcb_randr_get_screen_resources_current(m_connection, m_root), nullptr));
    if (!current || !resources ||
        xcb_randr_get_screen_resources_current_outputs_length(resources.get()) < 1) {
        return fail(QStringLiteral("no monitors or no outputs"));
    }
    const xcb_randr_output_t output =
        xcb_randr_get_screen_resources_current_outputs(resources.get())[0];
    // Automatic monitors are the server's own, derived from its outputs, and are skipped. The loop
    // walks the reply's snapshot, so deleting on the server does not disturb it.
    for (auto it = xcb_randr_get_monitors_monitors_iterator(current.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        if (!it.data->automatic) {
            Reply<xcb_generic_error_t> error(xcb_request_check(
                m_connection,
                xcb_randr_delete_monitor_checked(m_connection, m_root, it.data->name)));
            if (error) {
                return fail(QStringLiteral("the server refused to delete a monitor"));
            }
        }
    }
    for (int i = 0; i < monitors.size(); ++i) {
        const Monitor &m = monitors.at(i);
        const QByteArray name = m.name.toUtf8();
        // The 0 asks the server to create the atom if the name is new. The length is that of the
        // UTF-8 bytes, which can exceed the number of characters.
        Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()),
            nullptr));
        if (!atom) {
            return fail(QStringLiteral("no atom for %1 (connection error %2)")
                            .arg(m.name)
                            .arg(xcb_connection_has_error(m_connection)));
        }
        // The request carries the monitor's record followed by its outputs.
        const int outputs = i == 0 ? 1 : 0;
        std::vector<uint8_t> record(sizeof(xcb_randr_monitor_info_t) +
                                    outputs * sizeof(xcb_randr_output_t));
        xcb_randr_monitor_info_t info{};
        info.name = atom->atom;
        info.primary = m.primary ? 1 : 0;
        info.nOutput = uint16_t(outputs);
        info.x = int16_t(m.rect.x());
        info.y = int16_t(m.rect.y());
        info.width = uint16_t(m.rect.width());
        info.height = uint16_t(m.rect.height());
        // 96 dpi, as a server without a real screen reports it.
        info.width_in_millimeters = uint32_t(m.rect.width() * 254 / 960);
        // Pixels / 96 * 25.4 in whole numbers, multiplied before dividing to keep precision: 1920
        // pixels give 508 mm, and 1080 give 285, with the fraction of 285.75 cut off.
        info.height_in_millimeters = uint32_t(m.rect.height() * 254 / 960);
        std::memcpy(record.data(), &info, sizeof(info));
        if (outputs == 1) {
            // The output id follows the record without a gap: 24 bytes of record plus 4 of id make
            // 28 for the first monitor, and 24 for the others.
            std::memcpy(record.data() + sizeof(info), &output, sizeof(output));
        }
        // Sent by hand: libxcb 1.15's xcb_randr_set_monitor computes a length beyond every
        // limit and closes the connection.
        static const xcb_protocol_request_t request = {2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
        xcb_randr_set_monitor_request_t head{};
        head.window = m_root;
        iovec parts[4] = {};
        // xcb_send_request needs two free entries in front of the vector it is given for its own
        // use, so the data starts at index 2 and parts + 2 is passed.
        parts[2].iov_base = &head;
        parts[2].iov_len = sizeof(head);
        parts[3].iov_base = record.data();
        parts[3].iov_len = record.size();
        // The checked flag keeps an error for the xcb_request_check below instead of sending it to
        // the event queue.
        const xcb_void_cookie_t cookie = {
            xcb_send_request(m_connection, XCB_REQUEST_CHECKED, parts + 2, &request)};
        Reply<xcb_generic_error_t> error(xcb_request_check(m_connection, cookie));
        // Tested before the error: on a broken connection the check can return null, which alone
        // would look like success.
        if (xcb_connection_has_error(m_connection)) {
            return fail(QStringLiteral("the connection broke setting the monitor %1").arg(m.name));
        }
        if (error) {
            return fail(QStringLiteral("the server refused the monitor %1").arg(m.name));
        }
    }
    return true;
}
