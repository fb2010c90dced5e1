#include "DesktopWindows.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QVector>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// Runs the visitor on a fresh connection with every listed client window and its title.
void forEachClient(
    const std::function<void(xcb_connection_t *, xcb_window_t root, xcb_window_t window,
                             const QString &title, bool active)> &visit) {
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto atom = [c](const char *name) {
        xcb_intern_atom_reply_t *r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    };
    const xcb_atom_t wmName = atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    auto windows = [&](const char *property) {
        QVector<xcb_window_t> list;
        xcb_get_property_reply_t *r = xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, atom(property), XCB_ATOM_WINDOW, 0, 1024), nullptr);
        if (r) {
            const auto *ids = static_cast<xcb_window_t *>(xcb_get_property_value(r));
            list = QVector<xcb_window_t>(ids, ids + xcb_get_property_value_length(r) / 4);
            free(r);
        }
        return list;
    };
    auto title = [&](xcb_window_t window) {
        QString text;
        xcb_get_property_reply_t *r = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, wmName, utf8, 0, 256), nullptr);
        if (r) {
            text = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(r)),
                                     xcb_get_property_value_length(r));
            free(r);
        }
        return text;
    };
    const QVector<xcb_window_t> active = windows("_NET_ACTIVE_WINDOW");
    const xcb_window_t activeWindow =
        active.isEmpty() ? xcb_window_t(XCB_WINDOW_NONE) : active.first();
    for (xcb_window_t window : windows("_NET_CLIENT_LIST")) {
        visit(c, root, window, title(window), window == activeWindow);
    }
    xcb_disconnect(c);
}

} // namespace

DesktopWindows desktopWindows() {
    DesktopWindows result;
    forEachClient(
        [&](xcb_connection_t *, xcb_window_t, xcb_window_t, const QString &title, bool active) {
            result.titles << title;
            if (active) {
                result.active = title;
            }
        });
    return result;
}

QRect desktopWindowGeometry(const QString &title) {
    QRect found;
    forEachClient([&](xcb_connection_t *c, xcb_window_t root, xcb_window_t window,
                      const QString &name, bool) {
        if (!found.isNull() || name != title) {
            return;
        }
        xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        xcb_translate_coordinates_reply_t *origin = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
        if (geometry && origin) {
            found = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        }
        free(geometry);
        free(origin);
    });
    return found;
}

void saveScreen(const QString &name) {
    const QString folder = qEnvironmentVariable("GLIMORA_TEST_ARTIFACTS");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/" + name + ".png");
    }
}
