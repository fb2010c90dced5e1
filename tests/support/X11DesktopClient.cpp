/*
 * Looks at a desktop through an X connection of its own and acts on it with client messages and
 * XTest input. Windows are found either in the lists a window manager keeps on the root or by
 * walking the window tree, and both ways fill the same id, title and geometry. Queries wait for
 * their reply, free it, and turn a missing one into an empty or none value, since a window may
 * vanish between two requests. Messages and clicks end in sync(), so the server has processed them
 * when the call returns.
 */
#include "X11DesktopClient.h"

#include "XDisplayConnection.h"

#include <QByteArray>
#include <QStringList>

#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {
// Limit in pixels for each side: a 24x24 window can be an icon, a 300x40 one cannot, even with the
// right name.
constexpr int kIconSizeLimit = 64;
const char *const kTrayHostClass = "trayer";
} // namespace

X11DesktopClient::X11DesktopClient(const QString &display) {
    // In the body: the root's own initialiser would run after the connection's.
    const QByteArray name = display.toLocal8Bit();
    // An empty name is passed as null. The byte array is a local, so its characters last for this
    // call only.
    m_connection = connectToTestDisplay(&m_root, name.isEmpty() ? nullptr : name.constData());
}

X11DesktopClient::~X11DesktopClient() {
    // Also needed for a connection in error: xcb hands out an object even when connecting failed.
    xcb_disconnect(m_connection);
}

bool X11DesktopClient::isConnected() const {
    return !xcb_connection_has_error(m_connection);
}

xcb_atom_t X11DesktopClient::atom(const char *name) {
    // The 0 lets the server create an atom it does not know yet, so an unknown name still gives a
    // usable atom; none means that the request failed. Nothing is cached: each call is a round
    // trip.
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

QString X11DesktopClient::textProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    QString text;
    // The length counts 32-bit units, so at most 4096 bytes are read. A property that is absent or
    // of another type comes back with no bytes and gives an empty text.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, 1024), nullptr);
    if (reply) {
        // The length is passed because the value need not end in a zero byte, and so that zeros
        // inside it survive: findIcon() splits WM_CLASS at them.
        text = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                                 xcb_get_property_value_length(reply));
        std::free(reply);
    }
    return text;
}

QRect X11DesktopClient::screenGeometry(xcb_window_t window) {
    QRect rect;
    xcb_get_geometry_reply_t *geometry =
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
    // A window's own position is relative to its parent, which may be a window manager's frame.
    // Translating its corner (0, 0) to the root gives the place on the screen.
    xcb_translate_coordinates_reply_t *origin = xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr);
    // Both replies are needed; a window that went away in between gives a null rectangle.
    if (geometry && origin) {
        rect = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    }
    std::free(geometry);
    std::free(origin);
    return rect;
}

QVector<X11DesktopClient::Window> X11DesktopClient::clientWindows() {
    return listedWindows("_NET_CLIENT_LIST");
}

QVector<X11DesktopClient::Window> X11DesktopClient::stackedClientWindows() {
    return listedWindows("_NET_CLIENT_LIST_STACKING");
}

QVector<X11DesktopClient::Window> X11DesktopClient::listedWindows(const char *list) {
    QVector<Window> windows;
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, m_root, atom(list), XCB_ATOM_WINDOW, 0, 1024), nullptr);
    if (!reply) {
        return windows;
    }
    const auto *ids = static_cast<xcb_window_t *>(xcb_get_property_value(reply));
    // Ids take four bytes each: a value of 12 bytes lists three windows, and a missing property
    // lists none.
    const int count = xcb_get_property_value_length(reply) / 4;
    // Looked up once, before the loop, to spare two round trips for each window.
    const xcb_atom_t name = atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    for (int i = 0; i < count; ++i) {
        // A window that closed after the list was read stays in the result, with an empty title
        // and a null geometry.
        windows.append(Window{ids[i], textProperty(ids[i], name, utf8), screenGeometry(ids[i])});
    }
    // The ids point into the reply, so it is freed only after the loop.
    std::free(reply);
    return windows;
}

QVector<X11DesktopClient::Window> X11DesktopClient::shownTopLevelWindows() {
    QVector<Window> windows;
    xcb_query_tree_reply_t *tree =
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
    if (!tree) {
        return windows;
    }
    // The children belong to the tree reply and come in stacking order, the bottom one first.
    const xcb_window_t *children = xcb_query_tree_children(tree);
    const xcb_atom_t name = atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr);
        // Only direct children of the root are looked at. Under a window manager that puts windows
        // into frames these would be the frames, not the programs' windows.
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
            windows.append(Window{children[i], textProperty(children[i], name, utf8),
                                  screenGeometry(children[i])});
        }
        std::free(attributes);
    }
    std::free(tree);
    return windows;
}

QStringList X11DesktopClient::shownTopLevelTitles() {
    QStringList titles;
    for (const Window &window : shownTopLevelWindows()) {
        titles << window.title;
    }
    return titles;
}

xcb_window_t X11DesktopClient::windowProperty(xcb_window_t window, const char *name) {
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, atom(name), XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    xcb_window_t value = XCB_WINDOW_NONE;
    // Exactly one id must have come back; a missing property or a window that is gone gives none.
    if (reply && xcb_get_property_value_length(reply) == 4) {
        value = *static_cast<xcb_window_t *>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return value;
}

bool X11DesktopClient::isMinimised(xcb_window_t window) {
    constexpr uint32_t kIconicState = 3;
    // The property's type is an atom of the same name, so one atom serves as both.
    const xcb_atom_t wmState = atom("WM_STATE");
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, wmState, wmState, 0, 2), nullptr);
    // The length is checked before the value is read: a window that was never managed has no
    // WM_STATE and counts as not minimised.
    const bool iconic = reply && xcb_get_property_value_length(reply) >= 4 &&
                        *static_cast<uint32_t *>(xcb_get_property_value(reply)) == kIconicState;
    std::free(reply);
    return iconic;
}

QString X11DesktopClient::describe(xcb_window_t window) {
    const xcb_atom_t wmState = atom("WM_STATE");
    xcb_get_property_reply_t *state = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, wmState, wmState, 0, 2), nullptr);
    QString text = QStringLiteral("WM_STATE none");
    if (state && xcb_get_property_value_length(state) >= 4) {
        const uint32_t value = *static_cast<uint32_t *>(xcb_get_property_value(state));
        // Indexed by the state's number. The state 2 has no name here, so its digit holds the
        // place and 3 still lands on Iconic; 4 and above are printed as numbers.
        const char *const names[] = {"Withdrawn", "Normal", "2", "Iconic"};
        text = QStringLiteral("WM_STATE ") +
               (value < 4 ? QString::fromLatin1(names[value]) : QString::number(value));
    }
    std::free(state);
    xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
    const char *const mapStates[] = {"unmapped", "unviewable", "viewable"};
    // No attributes means the server no longer knows the window. The map states 0 to 2 index the
    // table above.
    text += attributes == nullptr        ? QStringLiteral(", gone")
            : attributes->map_state <= 2 ? QStringLiteral(", ") + mapStates[attributes->map_state]
                                         : QStringLiteral(", map state ?");
    std::free(attributes);
    // Asks for the list anew, so the answer tells how things stand now.
    const QVector<Window> listed = clientWindows();
    const bool managed = std::any_of(listed.begin(), listed.end(),
                                     [&](const Window &each) { return each.id == window; });
    return text + (managed ? QStringLiteral(", listed by the window manager")
                           : QStringLiteral(", not listed by the window manager"));
}

void X11DesktopClient::sendClientMessage(xcb_window_t to, xcb_window_t window, xcb_atom_t type,
                                         const uint32_t (&data)[5], uint32_t eventMask) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    // Format 32 means five 32-bit words, 20 bytes in all. The array is taken by reference to its
    // full type, so sizeof gives those 20 bytes and not the size of a pointer.
    event.format = 32;
    event.window = window;
    event.type = type;
    std::memcpy(event.data.data32, data, sizeof(data));
    xcb_send_event(m_connection, 0, to, eventMask, reinterpret_cast<const char *>(&event));
    sync();
}

void X11DesktopClient::askToClose(xcb_window_t window) {
    const uint32_t data[5] = {atom("WM_DELETE_WINDOW"), XCB_CURRENT_TIME, 0, 0, 0};
    // With an empty event mask the server delivers the message to the client that created the
    // window, so the program itself decides whether to close.
    sendClientMessage(window, window, atom("WM_PROTOCOLS"), data, XCB_EVENT_MASK_NO_EVENT);
}

void X11DesktopClient::activate(xcb_window_t window) {
    constexpr uint32_t kFromPager = 2;
    // The words are the source of the request, a time stamp and the requester's own active window,
    // of which there is none here.
    const uint32_t data[5] = {kFromPager, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0};
    // Sent to the root with the substructure masks, since the window manager listens there; the
    // window to activate is only named inside the event.
    sendClientMessage(m_root, window, atom("_NET_ACTIVE_WINDOW"), data,
                      XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
}

bool X11DesktopClient::hasWindowManager() {
    // The manager's check window names itself once the manager runs; a stale root property of a
    // manager that went away points to a window that no longer names itself.
    const xcb_window_t check = windowProperty(m_root, "_NET_SUPPORTING_WM_CHECK");
    // A window that is gone yields none, which differs from its id, so a stale entry fails the
    // comparison.
    return check != XCB_WINDOW_NONE && windowProperty(check, "_NET_SUPPORTING_WM_CHECK") == check;
}

xcb_window_t X11DesktopClient::inputFocus() {
    xcb_get_input_focus_reply_t *reply =
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
    // None can also mean that the request failed.
    const xcb_window_t focus = reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
    std::free(reply);
    return focus;
}

X11DesktopClient::Window X11DesktopClient::activeWindow() {
    const xcb_window_t active = windowProperty(m_root, "_NET_ACTIVE_WINDOW");
    // The active window is searched for among the listed ones to get its title and place; one that
    // is not in the list gives an empty Window, as no active window does.
    for (const Window &window : clientWindows()) {
        if (window.id == active) {
            return window;
        }
    }
    return Window{};
}

X11DesktopClient::Window X11DesktopClient::clientWindow(const QString &title) {
    for (const Window &window : clientWindows()) {
        // The whole title must match, case included; of several windows with the same title the
        // one listed first wins.
        if (window.title == title) {
            return window;
        }
    }
    return Window{};
}

bool X11DesktopClient::findIcon(xcb_window_t window, const QString &instanceName, bool inTray,
                                QRect *found) {
    // Searches depth first. inTray passes down from the tray host to everything below it, so an
    // icon is found however deeply the host nests it.
    xcb_query_tree_reply_t *tree =
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
    if (!tree) {
        return false;
    }
    const xcb_window_t *children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    bool result = false;
    for (int i = 0; i < count && !result; ++i) {
        const xcb_window_t child = children[i];
        // WM_CLASS holds the instance and the class, each ending in a zero byte.
        const QStringList wmClass =
            textProperty(child, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).split(QChar(0));
        const bool childInTray = inTray || wmClass.value(1) == QLatin1String(kTrayHostClass);
        xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, child), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (childInTray && viewable && wmClass.value(0) == instanceName) {
            const QRect rect = screenGeometry(child);
            // A window of the right name that is too large does not end the search: its own
            // children are looked at next.
            if (rect.width() <= kIconSizeLimit && rect.height() <= kIconSizeLimit) {
                *found = rect;
                result = true;
                // Leaves before the recursive call below, which would overwrite the result.
                break;
            }
        }
        result = findIcon(child, instanceName, childInTray, found);
    }
    std::free(tree);
    return result;
}

QRect X11DesktopClient::trayIcon(const QString &instanceName) {
    QRect found;
    // Starts outside the tray, so a program's ordinary window of the same name is not taken for
    // its icon. Without a match the rectangle stays null.
    findIcon(m_root, instanceName, false, &found);
    return found;
}

void X11DesktopClient::sync() {
    // The server handles a client's requests in order, so the answer to this small query shows
    // that all sent before it have been processed. Waiting for it also flushes the output buffer.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

QImage X11DesktopClient::screenImage(const QRect &rect) {
    // The server refuses a rectangle that reaches beyond the root; there is then no reply and the
    // image stays null.
    xcb_get_image_reply_t *reply = xcb_get_image_reply(
        m_connection,
        xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root,
                      static_cast<int16_t>(rect.x()), static_cast<int16_t>(rect.y()),
                      static_cast<uint16_t>(rect.width()), static_cast<uint16_t>(rect.height()),
                      ~0u),
        nullptr);
    QImage image;
    // A screen of depth 24 sends four bytes a pixel, as QImage's RGB32 holds them.
    if (reply && xcb_get_image_data_length(reply) == rect.width() * rect.height() * 4) {
        // This QImage only wraps the reply's memory; copy() takes the pixels over before the reply
        // is freed.
        image = QImage(xcb_get_image_data(reply), rect.width(), rect.height(), rect.width() * 4,
                       QImage::Format_RGB32)
                    .copy();
    }
    std::free(reply);
    return image;
}

void X11DesktopClient::click(const QPoint &at, int button) {
    // The pointer moves first, because the button events carry no position and act wherever the
    // pointer is. The 0 makes the coordinates absolute, on the root.
    xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root,
                        static_cast<int16_t>(at.x()), static_cast<int16_t>(at.y()), 0);
    xcb_test_fake_input(m_connection, XCB_BUTTON_PRESS, static_cast<uint8_t>(button),
                        XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(m_connection, XCB_BUTTON_RELEASE, static_cast<uint8_t>(button),
                        XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    sync();
}
