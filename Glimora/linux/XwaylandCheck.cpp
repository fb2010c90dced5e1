/*
 * Tells Xwayland from another X server by the names the server reports. The overload that takes a
 * connection collects extension and RandR output names with blocking queries and passes both lists
 * to the overload that takes names, which makes the decision without a server. A query that fails
 * adds no names, so it counts against Xwayland and is not reported as an error.
 */
#include "XwaylandCheck.h"

#include <QByteArray>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <xcb/randr.h>

namespace {
const char *const kXwaylandName = "XWAYLAND";

// xcb replies are allocated with malloc and belong to the caller; this frees them on every return
// path.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

QStringList extensionNames(xcb_connection_t *connection) {
    QStringList names;
    const Reply<xcb_list_extensions_reply_t> reply(
        xcb_list_extensions_reply(connection, xcb_list_extensions(connection), nullptr),
        &std::free);
    if (!reply) {
        return names;
    }
    // The names lie one after another with differing lengths and no terminating null, so the
    // iterator steps through them and each length is passed along.
    for (auto it = xcb_list_extensions_names_iterator(reply.get()); it.rem > 0; xcb_str_next(&it)) {
        names.append(QString::fromLatin1(xcb_str_name(it.data), xcb_str_name_length(it.data)));
    }
    return names;
}

QStringList outputNames(xcb_connection_t *connection) {
    QStringList names;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // RandR expects a client to state its version before other requests, and the "current"
    // resources request below came with 1.3. That request returns what the server already knows,
    // without probing the monitors again.
    const Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 3),
                                      nullptr),
        &std::free);
    if (screen == nullptr || !version) {
        return names;
    }
    const Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            connection, xcb_randr_get_screen_resources_current(connection, screen->root), nullptr),
        &std::free);
    if (!resources) {
        return names;
    }
    const xcb_randr_output_t *outputs =
        xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    for (int i = 0; i < count; ++i) {
        // Each output is asked for in turn with the timestamp of the resources reply; one that
        // gives no reply is left out and the rest still count.
        const Reply<xcb_randr_get_output_info_reply_t> info(
            xcb_randr_get_output_info_reply(
                connection,
                xcb_randr_get_output_info(connection, outputs[i], resources->config_timestamp),
                nullptr),
            &std::free);
        if (info) {
            names.append(QString::fromUtf8(
                reinterpret_cast<const char *>(xcb_randr_get_output_info_name(info.get())),
                xcb_randr_get_output_info_name_length(info.get())));
        }
    }
    return names;
}
} // namespace

namespace XwaylandCheck {

// Either sign is enough. Among outputs "XWAYLAND0" matches, while "XWAYLAND-1" fails on the dash.
// A bare "XWAYLAND" fails on the size test, which is needed because all_of is true for an empty
// range.
bool isXwayland(const QStringList &extensions, const QStringList &outputNames) {
    const QString name = QString::fromLatin1(kXwaylandName);
    if (extensions.contains(name)) {
        return true;
    }
    for (const QString &output : outputNames) {
        // The server numbers its outputs after the name; a monitor named by the user is no
        // output name.
        if (output.startsWith(name) && output.size() > name.size() &&
            std::all_of(output.begin() + name.size(), output.end(),
                        [](QChar c) { return c.isDigit(); })) {
            return true;
        }
    }
    return false;
}

bool isXwayland(xcb_connection_t *connection) {
    // A connection that has already failed can answer no query, so it is treated like none at all.
    if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
        return false;
    }
    return isXwayland(extensionNames(connection), outputNames(connection));
}

QString logLine() {
    return QStringLiteral(
        "[XwaylandCheck]: The X server is Xwayland, on a Wayland desktop: it gives programs no "
        "picture of the screen, so screen sync asks the desktop's screen-cast portal for it "
        "whatever the capture mode; without one its strips stay dark. Colour and music effects "
        "work as usual");
}

} // namespace XwaylandCheck
