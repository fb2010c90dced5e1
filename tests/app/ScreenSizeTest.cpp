#include "GlimoraProcess.h"
#include "TestSupport.h"
#include "X11DesktopClient.h"
#include "XServerProcess.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// The program's window as an X server of its own sees it: the top-level window titled
// "Glimora" that is mapped, with its rectangle on the screen.
struct ShownWindow {
    bool found = false;
    QRect rect;
};

ShownWindow findMainWindow(const QString &display) {
    ShownWindow result;
    xcb_connection_t *c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return result;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    const int count = tree ? xcb_query_tree_children_length(tree) : 0;
    const xcb_window_t *children = tree ? xcb_query_tree_children(tree) : nullptr;
    for (int i = 0; i < count && !result.found; ++i) {
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        const bool viewable =
            attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
        xcb_get_property_reply_t *name = xcb_get_property_reply(
            c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64),
            nullptr);
        const QByteArray title =
            name ? QByteArray(static_cast<const char *>(xcb_get_property_value(name)),
                              xcb_get_property_value_length(name))
                 : QByteArray();
        free(name);
        if (!viewable || title != "Glimora") {
            continue;
        }
        xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr);
        if (geometry != nullptr) {
            result.found = true;
            result.rect = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
            free(geometry);
        }
    }
    free(tree);
    xcb_disconnect(c);
    return result;
}

// What the screen shows, kept among the test artifacts when the run collects them.
void saveScreen(const QString &display, const QSize &size, const QString &name) {
    const QString path = TestSupport::artifactPath(name + ".png");
    if (!path.isEmpty()) {
        X11DesktopClient(display).screenImage(QRect(QPoint(0, 0), size)).save(path);
    }
}

// On a screen smaller than the window (a common laptop size) the whole window is on the
// screen; on a larger one it keeps its size.
TEST(ScreenSize, TheMainWindowFitsTheScreenItOpensOn) {
    const struct {
        QSize screen;
        bool keepsItsSize;
    } cases[] = {{{1366, 768}, false}, {{1920, 1080}, true}};
    for (const auto &c : cases) {
        const QString size = QStringLiteral("%1x%2").arg(c.screen.width()).arg(c.screen.height());
        SCOPED_TRACE(size.toStdString());
        XServerProcess server;
        ASSERT_TRUE(
            server.start("Xvfb", {"-screen", "0", size + "x24", "-nolisten", "tcp", "-noreset"}))
            << server.errors().toStdString();
        QTemporaryDir home;
        QProcessEnvironment env = TestSupport::privateHomeEnvironment(home.path());
        env.insert("GLIMORA_SERIAL_PORTS", "");
        env.insert("DISPLAY", server.display());
        GlimoraProcess glimora(env);
        ASSERT_TRUE(glimora.start());
        QProcess &program = glimora.process();

        // The program fits the window once it is shown; on a loaded machine that can take a
        // while, so the test waits for the fit, then sees that it stays.
        ShownWindow window;
        const auto fits = [&] {
            window = findMainWindow(server.display());
            return window.found && QRect(QPoint(0, 0), c.screen).contains(window.rect) &&
                   (!c.keepsItsSize || window.rect.size() == QSize(1243, 875));
        };
        const auto where = [&] {
            return window.found ? QStringLiteral("the window lies at %1,%2 %3x%4")
                                      .arg(window.rect.x())
                                      .arg(window.rect.y())
                                      .arg(window.rect.width())
                                      .arg(window.rect.height())
                                      .toStdString()
                                : std::string("no window is shown");
        };
        EXPECT_TRUE(TestSupport::waitUntil(fits)) << where();
        TestSupport::spin(500);
        saveScreen(server.display(), c.screen, "main-window-on-" + size);
        EXPECT_TRUE(fits()) << "later " << where();
        GlimoraProcess::sendSignal(program, SIGTERM);
        EXPECT_TRUE(program.waitForFinished(TestSupport::kWaitMs));
    }
}

} // namespace
