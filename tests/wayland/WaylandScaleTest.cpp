#include "FakeSerialDevice.h"
#include "GlimoraProcess.h"
#include "GnomeDesktop.h"
#include "ShareDialog.h"
#include "StripFrame.h"
#include "TestSupport.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kLeds = 60;
const QString kConfig = QStringLiteral("/config/Glimora");
// A laptop's high-density panel: every window drawn twice as large in both directions.
constexpr double kScale = 2;

using Rgb = StripFrame::Rgb;

// One desktop for the whole program, scaled once: bringing GNOME up costs seconds.
std::unique_ptr<GnomeDesktop> gDesktop;

// The real program on a headless GNOME desktop whose monitor is drawn at scale 2: the share
// dialog, the stream and the monitor it is matched to are all in scaled pixels.
class WaylandScale : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gDesktop = GnomeDesktop::startForSuite(true);
        if (gDesktop && !gDesktop->setScale(kScale)) {
            qWarning().noquote() << "the GNOME desktop could not be scaled:" << gDesktop->errors();
            gDesktop.reset();
        }
    }
    static void TearDownTestSuite() { gDesktop.reset(); }

    void SetUp() override {
        ASSERT_NE(gDesktop, nullptr) << "no scaled GNOME desktop";
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_device.open(m_home.path() + "/strip"));
        m_env = TestSupport::privateHomeEnvironment(m_home.path());
        const QProcessEnvironment desktop = gDesktop->environment();
        for (const char *name :
             {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
              "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE"}) {
            m_env.insert(name, desktop.value(name));
        }
        m_env.remove("PULSE_SERVER");
        m_env.insert("GLIMORA_SERIAL_PORTS", m_device.portName());
        ASSERT_TRUE(TestSupport::writeStripSettings(m_home.path() + kConfig, "GM5100:51AB", kLeds,
                                                    "com.glimora.screenSync.fullScreen", {30, 30}));
    }
    void TearDown() override {
        if (m_program) {
            GlimoraProcess::end(*m_program);
        }
        for (auto &window : m_windows) {
            GlimoraProcess::end(*window);
        }
    }

    // A window over the whole screen in one colour: natively on Wayland or through Xwayland.
    QProcess *openWindow(const QString &platform, const QString &colour) {
        auto window = std::make_unique<QProcess>();
        QProcessEnvironment env = gDesktop->environment();
        env.insert("QT_QPA_PLATFORM", platform);
        window->setProcessEnvironment(env);
        window->setProcessChannelMode(QProcess::ForwardedChannels);
        window->start(TestSupport::binDir() + "/../tests/colour_window", {colour});
        window->waitForStarted(TestSupport::kWaitMs);
        m_windows.push_back(std::move(window));
        return m_windows.back().get();
    }
    static void paint(QProcess *window, const QString &colour) {
        window->write((colour + "\n").toLatin1());
        window->waitForBytesWritten(TestSupport::kWaitMs);
    }
    // Until the desktop's view shows the window at the top and the bottom left (a channel a step
    // off counts: the compositor's colour conversion may round it).
    static bool waitForScreen(QRgb colour) {
        const auto shows = [&](QRgb seen) {
            return std::abs(qRed(seen) - qRed(colour)) <= 2 &&
                   std::abs(qGreen(seen) - qGreen(colour)) <= 2 &&
                   std::abs(qBlue(seen) - qBlue(colour)) <= 2;
        };
        return TestSupport::waitUntil([&] {
            const QImage screen = gDesktop->screen();
            return !screen.isNull() && shows(screen.pixel(screen.width() / 2, 10)) &&
                   shows(screen.pixel(10, screen.height() - 10));
        });
    }

    QByteArray logged() const {
        QByteArray text;
        const QString folder = m_home.path() + kConfig + "/logs";
        for (const QString &name : QDir(folder).entryList({"*.log"}, QDir::Files)) {
            QFile log(folder + "/" + name);
            if (log.open(QIODevice::ReadOnly)) {
                text += log.readAll();
            }
        }
        return text;
    }

    // Starts the program and shares the monitor in the dialog it brings.
    ::testing::AssertionResult startAndShare() {
        m_program = std::make_unique<QProcess>();
        if (!GlimoraProcess::start(*m_program, m_env, {"--auto_startup"})) {
            return ::testing::AssertionFailure() << "the program did not start";
        }
        ShareDialog dialog(*gDesktop, QStringLiteral("wayland-scale"));
        const QRect box = dialog.waitForIt();
        if (!box.isValid()) {
            return ::testing::AssertionFailure()
                   << "no share dialog came; the log: " << logged().toStdString();
        }
        QString why;
        if (!dialog.share(box, 1, &why)) {
            return ::testing::AssertionFailure()
                   << "the monitor could not be picked: " << why.toStdString();
        }
        return ::testing::AssertionSuccess();
    }

    bool waitForAll(Rgb colour, QString *last) {
        return TestSupport::waitUntil([&] {
            const auto frames = m_device.frames();
            if (frames.isEmpty()) {
                return false;
            }
            const QVector<Rgb> leds = StripFrame::leds(frames.last().bytes);
            *last = StripFrame::describe(leds.mid(0, 4));
            return leds.size() == kLeds &&
                   std::all_of(leds.begin(), leds.end(), [&](const Rgb &c) { return c == colour; });
        });
    }

    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    FakeSerialDevice m_device{FakeSerialDevice::Script::Right, "GM5100",
                              QByteArray::fromHex("51AB")};
    std::unique_ptr<QProcess> m_program;
    std::vector<std::unique_ptr<QProcess>> m_windows;
};

// The share dialog of a scaled desktop is answered, the shared monitor is found among the
// program's monitors, and what a native Wayland window and an Xwayland window paint reaches the
// strip.
TEST_F(WaylandScale, TheScreenOfADesktopAtScaleTwoIsFollowed) {
    QProcess *native = openWindow("wayland", "#ff0000");
    ASSERT_TRUE(waitForScreen(qRgb(255, 0, 0))) << "the native window is not on the screen";
    ASSERT_TRUE(startAndShare());

    QString last;
    EXPECT_TRUE(waitForAll({255, 0, 0}, &last))
        << "red: " << last.toStdString() << "; the log: " << logged().toStdString();
    paint(native, "#00ff00");
    EXPECT_TRUE(waitForAll({0, 255, 0}, &last)) << "green: " << last.toStdString();

    QProcess *x11 = openWindow("xcb", "#0000ff");
    EXPECT_TRUE(waitForAll({0, 0, 255}, &last)) << "Xwayland window: " << last.toStdString();
    paint(x11, "#ffffff");
    EXPECT_TRUE(waitForAll({255, 255, 255}, &last)) << "Xwayland white: " << last.toStdString();
    EXPECT_TRUE(GlimoraProcess::stop(*m_program));
    m_program.reset();
}

} // namespace
