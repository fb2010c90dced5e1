#include "FakeSerialDevice.h"
#include "GlimoraProcess.h"
#include "TestSupport.h"
#include "XwaylandCheck.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <xcb/xcb.h>

namespace {

constexpr int kLeds = 60;
// About a second of the flowing effect.
constexpr int kFramesWatched = 30;
const char *const kNoticeLine = "[XwaylandCheck]: The X server is Xwayland";
const char *const kHotkeysLine = "[HotkeyManager]: The hotkeys are X11 grabs: on this Wayland "
                                 "desktop they work only while an X11 window has the focus";
// A line of the notice's orange text has thousands of such pixels; an orange LED of the home
// page's pictures that reaches into the rows a few dozen.
constexpr int kNoticePixels = 500;
// Where X servers put their sockets; Xwayland, started by the compositor, does not make it.
const char *const kSocketFolder = "/tmp/.X11-unix";

TEST(XwaylandCheck, TellsXwaylandByItsExtensionOrItsOutputNames) {
    const struct {
        const char *server;
        QStringList extensions;
        QStringList outputs;
        bool xwayland;
    } cases[] = {
        {"Xwayland with its own extension", {"RANDR", "XWAYLAND", "MIT-SHM"}, {"XWAYLAND0"}, true},
        {"an older Xwayland, known by its outputs",
         {"RANDR", "DAMAGE"},
         {"XWAYLAND0", "XWAYLAND1"},
         true},
        {"Xorg on a laptop and a monitor", {"RANDR", "DAMAGE"}, {"eDP-1", "HDMI-1"}, false},
        {"Xvfb", {"RANDR", "MIT-SHM"}, {"screen"}, false},
        {"an output whose name only starts so", {"RANDR"}, {"XWAYLAND-LEFT", "XWAYLANDish"}, false},
        {"no RandR", {"MIT-SHM"}, {}, false},
    };
    for (const auto &test : cases) {
        EXPECT_EQ(XwaylandCheck::isXwayland(test.extensions, test.outputs), test.xwayland)
            << test.server;
    }
}

TEST(XwaylandCheck, TheTestDesktopsXServerShowsTheScreen) {
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
    EXPECT_FALSE(XwaylandCheck::isXwayland(connection));
    xcb_disconnect(connection);
    EXPECT_FALSE(XwaylandCheck::isXwayland(nullptr));
}

// A Wayland compositor without a screen (weston's headless back end) with Xwayland for X
// clients, as a GNOME or KDE Wayland session gives them.
class HeadlessWeston {
public:
    ~HeadlessWeston() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(TestSupport::kWaitMs)) {
                m_process.kill();
                m_process.waitForFinished(TestSupport::kWaitMs);
            }
        }
    }

    // False, with why in errors(), when it does not come up.
    bool start(const QString &runtimeFolder) {
        if (!QFileInfo::exists(kSocketFolder)) {
            QDir().mkpath(kSocketFolder);
            ::chmod(kSocketFolder, 01777);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtimeFolder);
        env.remove("WAYLAND_DISPLAY");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start("weston",
                        {"--backend=headless-backend.so", "--xwayland", "--socket=glimora-test",
                         "--idle-time=0", "--width=1400", "--height=950"});
        const QRegularExpression listening(R"(xserver listening on display (:\d+))");
        return m_process.waitForStarted(TestSupport::kWaitMs) && TestSupport::waitUntil([&] {
                   m_output += m_process.readAll();
                   const auto match = listening.match(QString::fromLocal8Bit(m_output));
                   m_display = match.hasMatch() ? match.captured(1) : QString();
                   return !m_display.isEmpty() || m_process.state() == QProcess::NotRunning;
               }) &&
               !m_display.isEmpty();
    }
    QString display() const { return m_display; }
    QString errors() { return QString::fromLocal8Bit(m_output += m_process.readAll()); }

private:
    QProcess m_process;
    QByteArray m_output;
    QString m_display;
};

// The shown window titled so, anywhere below the root (a compositor's window manager frames it).
xcb_window_t findWindow(xcb_connection_t *connection, xcb_window_t parent,
                        const QByteArray &title) {
    xcb_query_tree_reply_t *tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, parent), nullptr);
    xcb_window_t found = XCB_WINDOW_NONE;
    for (int i = 0; tree && i < xcb_query_tree_children_length(tree) && !found; ++i) {
        const xcb_window_t child = xcb_query_tree_children(tree)[i];
        xcb_get_property_reply_t *name =
            xcb_get_property_reply(connection,
                                   xcb_get_property(connection, 0, child, XCB_ATOM_WM_NAME,
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                                   nullptr);
        xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, child), nullptr);
        // The program's shown window, not its hidden leader of the same name.
        const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (shown && name &&
            QByteArray(static_cast<const char *>(xcb_get_property_value(name)),
                       xcb_get_property_value_length(name)) == title) {
            found = child;
        } else {
            found = findWindow(connection, child, title);
        }
        std::free(name);
    }
    std::free(tree);
    return found;
}

// What the window itself holds: Xwayland gives no picture of the screen, but a program's own
// window it does.
QImage windowImage(xcb_connection_t *connection, xcb_window_t window) {
    xcb_get_geometry_reply_t *geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    QImage image;
    if (geometry) {
        xcb_get_image_reply_t *reply =
            xcb_get_image_reply(connection,
                                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                              geometry->width, geometry->height, ~0u),
                                nullptr);
        if (reply && xcb_get_image_data_length(reply) == geometry->width * geometry->height * 4) {
            image = QImage(xcb_get_image_data(reply), geometry->width, geometry->height,
                           geometry->width * 4, QImage::Format_RGB32)
                        .copy();
        }
        std::free(reply);
    }
    std::free(geometry);
    return image;
}

// Where the window lies on the screen: its rectangle in the root window's coordinates (a
// compositor's window manager frames it, so its own position is relative to the frame).
QRect rectOnScreen(xcb_connection_t *connection, xcb_window_t window) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_get_geometry_reply_t *geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    xcb_translate_coordinates_reply_t *origin = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr);
    QRect rect;
    if (geometry && origin) {
        rect = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    }
    std::free(origin);
    std::free(geometry);
    return rect;
}

// The notice's orange, in the rows of the window below its pages.
int noticePixels(const QImage &image) {
    int count = 0;
    for (int y = image.height() - 60; y >= 0 && y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += c.red() > 200 && c.green() > 120 && c.green() < 200 && c.blue() < 110;
        }
    }
    return count;
}

// On a Wayland desktop the program runs on Xwayland, which gives it no picture of the screen:
// screen sync cannot see. The program says so once in its log and in its window, in the user's
// language, and a strip on a colour effect is fed as anywhere else.
TEST(Xwayland, ADesktopScreenSyncCannotSeeIsToldOnceAndColourEffectsWork) {
    if (QStandardPaths::findExecutable("weston").isEmpty() ||
        QStandardPaths::findExecutable("Xwayland").isEmpty()) {
        GTEST_SKIP() << "weston and Xwayland are not installed (Debian: weston, xwayland)";
    }
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    HeadlessWeston weston;
    ASSERT_TRUE(weston.start(runtime.path())) << weston.errors().toStdString();

    xcb_connection_t *connection = xcb_connect(weston.display().toLocal8Bit().constData(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
    EXPECT_TRUE(XwaylandCheck::isXwayland(connection)) << "the check does not know Xwayland";

    for (const char *locale : {"en_US.UTF-8", "zh_CN.UTF-8"}) {
        SCOPED_TRACE(locale);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        FakeSerialDevice strip(FakeSerialDevice::Script::Right, "GM6120",
                               QByteArray::fromHex("5E0C"));
        ASSERT_TRUE(strip.open(home.path() + "/ttyStrip"));
        const QString config = home.path() + "/config/Glimora";
        ASSERT_TRUE(TestSupport::writeStripSettings(config, "GM6120:5E0C", kLeds,
                                                    "com.glimora.colorful.flowingEffect"));

        QProcessEnvironment env = TestSupport::privateHomeEnvironment(home.path());
        env.insert("GLIMORA_SERIAL_PORTS", strip.portName());
        env.insert("DISPLAY", weston.display());
        env.insert("WAYLAND_DISPLAY", "glimora-test");
        env.insert("QT_QPA_PLATFORM", "wayland");
        env.insert("LANG", locale);
        env.insert("LC_ALL", locale);
        // A desktop without a global shortcuts portal (weston offers none): no bus at all, so
        // that the shared test desktop's bus starts no portal for it.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.path() + "/no-bus");
        GlimoraProcess program(env);
        ASSERT_TRUE(program.start());

        const auto logged = [&] {
            QByteArray text;
            for (const QString &name : QDir(config + "/logs").entryList({"*.log"}, QDir::Files)) {
                QFile log(config + "/logs/" + name);
                if (log.open(QIODevice::ReadOnly)) {
                    text += log.readAll();
                }
            }
            return text;
        };
        EXPECT_TRUE(TestSupport::waitUntil([&] { return strip.frameCount() >= kFramesWatched; }))
            << "the colour effect fed the strip " << strip.frameCount() << " frames";
        const auto frames = strip.frames();
        ASSERT_FALSE(frames.isEmpty());
        EXPECT_TRUE(std::any_of(frames.last().bytes.begin() + 6, frames.last().bytes.end(),
                                [](char byte) { return byte != 0; }))
            << "the colour effect's strip is dark";

        xcb_window_t window = XCB_WINDOW_NONE;
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            window = findWindow(connection,
                                xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root,
                                "Glimora");
            return window != XCB_WINDOW_NONE && logged().contains(kNoticeLine);
        })) << "no window, or nothing said; the log: "
            << logged().toStdString();
        QImage image;
        TestSupport::waitUntil([&] {
            image = windowImage(connection, window);
            return noticePixels(image) > kNoticePixels;
        });
        const QString shot =
            TestSupport::artifactPath(QString("xwayland-notice-%1.png").arg(locale).left(40));
        if (!shot.isEmpty()) {
            image.save(shot);
        }
        EXPECT_GT(noticePixels(image), kNoticePixels)
            << "the window does not show the notice; see " << shot.toStdString();

        // The window carries the notice below its pages: where the desktop placed it, it lies
        // wholly on the screen, or the notice's last line is below the screen's edge.
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const QRect screenRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
        QRect windowRect;
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            windowRect = rectOnScreen(connection, window);
            return !windowRect.isEmpty() && screenRect.contains(windowRect);
        })) << "the window lies at "
            << windowRect.x() << "," << windowRect.y() << " " << windowRect.width() << "x"
            << windowRect.height() << " on a " << screenRect.width() << "x" << screenRect.height()
            << " screen";

        EXPECT_TRUE(program.stop()) << "the program did not end cleanly";
        EXPECT_EQ(logged().count(kNoticeLine), 1) << logged().toStdString();
        EXPECT_EQ(logged().count(kHotkeysLine), 1) << logged().toStdString();
    }
    xcb_disconnect(connection);
}

} // namespace
