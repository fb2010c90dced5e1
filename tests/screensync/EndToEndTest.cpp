#include "FakeSerialDevice.h"
#include "GlimoraProcess.h"
#include "RandrScreen.h"
#include "StripFrame.h"
#include "TestSupport.h"
#include "X11Painter.h"
#include "XServerProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int kLeds = 60;
const QByteArray kSerial = QByteArray::fromHex("51AB");

using Rgb = StripFrame::Rgb;

// The real program on the test desktop, started in the tray (no window over the screen), with a
// GM5100 strip on a pseudo-terminal bound to one screen-sync mode. Override-redirect windows
// paint the screen.
class ScreenSyncEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_device.open(m_home.path() + "/strip"));
        m_env = TestSupport::privateHomeEnvironment(m_home.path());
        m_env.insert("GLIMORA_SERIAL_PORTS", m_device.portName());
        ASSERT_TRUE(m_painter.open());
        const QRect root = m_painter.rootRect();
        m_left = m_painter.fill(QRect(0, 0, root.width() / 2, root.height()), qRgb(255, 0, 0));
        m_right = m_painter.fill(
            QRect(root.width() / 2, 0, root.width() - root.width() / 2, root.height()),
            qRgb(0, 0, 255));
        m_painter.sync();
    }
    void TearDown() override {
        if (m_program) {
            GlimoraProcess::end(*m_program);
        }
    }

    void bindTo(const QString &effect) {
        ASSERT_TRUE(TestSupport::writeStripSettings(m_home.path() + "/config/Glimora",
                                                    "GM5100:51AB", kLeds,
                                                    "com.glimora.screenSync." + effect, {30, 30}));
    }
    void setCaptureMode(int mode) {
        QDir().mkpath(m_home.path() + "/config/Glimora");
        QFile file(m_home.path() + "/config/Glimora/global.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"screenCaptureMode", mode}}).toJson());
    }
    void start() {
        m_device.resetObservations();
        m_program = std::make_unique<QProcess>();
        ASSERT_TRUE(GlimoraProcess::start(*m_program, m_env, {"--auto_startup"}));
    }
    void stop() { EXPECT_TRUE(GlimoraProcess::stop(*m_program)); }
    // Waits until the last frame on the wire has every LED as the predicate wants.
    bool waitForLeds(const std::function<bool(int led, const Rgb &)> &wanted, QString *last) {
        return TestSupport::waitUntil([&] {
            const auto frames = m_device.frames();
            if (frames.isEmpty()) {
                return false;
            }
            const QVector<Rgb> leds = StripFrame::leds(frames.last().bytes);
            *last = StripFrame::describe(leds);
            if (leds.size() != kLeds) {
                return false;
            }
            for (int k = 0; k < kLeds; ++k) {
                if (!wanted(k, leds[k])) {
                    return false;
                }
            }
            return true;
        });
    }
    bool waitForAll(Rgb colour, QString *last) {
        return waitForLeds([&](int, const Rgb &c) { return c == colour; }, last);
    }

    // The column of each LED in the shipped GM5100 layout.
    QVector<int> layoutColumns() {
        QFile file(TestSupport::binDir() + "/controler_config/GM5100.json");
        file.open(QIODevice::ReadOnly);
        QVector<int> columns;
        for (const QJsonValue &led :
             QJsonDocument::fromJson(file.readAll()).object().value("ledMap").toArray()) {
            columns.append(led.toObject().value("x").toInt());
        }
        return columns;
    }

    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    FakeSerialDevice m_device{FakeSerialDevice::Script::Right, "GM5100", kSerial};
    X11Painter m_painter;
    xcb_window_t m_left = 0;
    xcb_window_t m_right = 0;
    std::unique_ptr<QProcess> m_program;
};

const Rgb kRed{255, 0, 0};
const Rgb kBlue{0, 0, 255};
const Rgb kGreen{0, 255, 0};

TEST_F(ScreenSyncEndToEnd, TheStripFollowsTheScreenInTheEdgeAndFullScreenModes) {
    QString last;
    bindTo("leftHalfScreen");
    start();
    EXPECT_TRUE(waitForAll(kRed, &last)) << "left half: " << last.toStdString();
    stop();

    bindTo("rightHalfScreen");
    start();
    EXPECT_TRUE(waitForAll(kBlue, &last)) << "right half: " << last.toStdString();
    stop();

    // The full-screen layout runs up the left edge, then along the top: red on the left, blue
    // on the right, and a blend only where the blur meets the middle.
    const QVector<int> columns = layoutColumns();
    ASSERT_EQ(columns.size(), kLeds);
    bindTo("fullScreen");
    start();
    EXPECT_TRUE(waitForLeds(
        [&](int k, const Rgb &c) {
            if (columns[k] < 50) {
                return c == kRed;
            }
            if (columns[k] > 70) {
                return c == kBlue;
            }
            return c.g == 0;
        },
        &last))
        << "full screen: " << last.toStdString();

    // The screen turns green: the strip follows within a few frames.
    m_painter.recolor(m_left, qRgb(0, 255, 0));
    m_painter.recolor(m_right, qRgb(0, 255, 0));
    m_painter.sync();
    const int framesBefore = m_device.frameCount();
    EXPECT_TRUE(waitForAll(kGreen, &last)) << "green: " << last.toStdString();
    EXPECT_LE(m_device.frameCount() - framesBefore, 10) << "frames until the strip was green";
    stop();
}

// Capture mode 2 copies the screen on every tick, but a still screen brings no new frames: the
// strip gets only the controller's keep-alive, one frame per 800 ms, where a frame per tick would
// be some thirty a second.
TEST_F(ScreenSyncEndToEnd, AStillScreenInTheCopyingModeCostsTheKeepAliveOnly) {
    QString last;
    setCaptureMode(2);
    bindTo("leftHalfScreen");
    start();
    ASSERT_TRUE(waitForAll(kRed, &last)) << "left half: " << last.toStdString();
    // Whatever the start sent on its way (the first frames, the sizes asked for) has left.
    TestSupport::spin(1000);
    m_device.resetObservations();
    constexpr int kWindowMs = 4000;
    TestSupport::spin(kWindowMs);
    const auto frames = m_device.frames();
    EXPECT_LE(frames.size(), kWindowMs / 800 + 2) << "frames from a still screen";
    EXPECT_GE(frames.size(), 1) << "the keep-alive stopped";
    for (const auto &frame : frames) {
        EXPECT_EQ(StripFrame::describe(StripFrame::leds(frame.bytes)),
                  StripFrame::describe(QVector<Rgb>(kLeds, kRed)))
            << "only the last frame again";
    }

    // A change on the screen is still the next frame.
    m_painter.recolor(m_left, qRgb(0, 255, 0));
    m_painter.sync();
    EXPECT_TRUE(waitForAll(kGreen, &last)) << "green: " << last.toStdString();
    stop();
}

// The program on a resizable nested server of its own, in each capture mode: after every new
// resolution the strip takes the colour painted over the whole new screen, and the program's log
// gets a few capture lines per change, not one per frame period.
class ResolutionEndToEnd : public ScreenSyncEndToEnd, public ::testing::WithParamInterface<int> {
protected:
    // The capture lines of the program's log so far (the per-frame statistics go elsewhere).
    // A log that cannot be read fails the test: a count of nothing would pass every limit.
    int captureLogLines() {
        const QDir logs(m_home.path() + "/config/Glimora/logs");
        const QStringList files = logs.entryList({"*.log"}, QDir::Files, QDir::Time);
        for (const QString &name : files) {
            if (name.endsWith(".loop.log")) {
                continue;
            }
            QFile file(logs.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) {
                ADD_FAILURE() << "cannot read the program's log " << file.fileName().toStdString()
                              << ": " << file.errorString().toStdString();
                return -1;
            }
            int count = 0;
            for (const QByteArray &line : file.readAll().split('\n')) {
                count += line.contains("Capturer]:") ? 1 : 0;
            }
            return count;
        }
        ADD_FAILURE() << "the program wrote no log in " << logs.path().toStdString()
                      << " (files there: " << logs.entryList(QDir::Files).join(' ').toStdString()
                      << ")";
        return -1;
    }
};

TEST_P(ResolutionEndToEnd, TheStripFollowsEveryNewResolution) {
    XServerProcess nested;
    ASSERT_TRUE(nested.start(
        "Xephyr", {"-resizeable", "-screen", "1600x900", "-nolisten", "tcp", "-noreset"}))
        << nested.errors().toStdString();
    X11Painter painter;
    ASSERT_TRUE(painter.open(nested.display()));
    RandrScreen screen;
    ASSERT_TRUE(screen.open(nested.display())) << screen.error().toStdString();
    painter.fill(QRect(0, 0, 1600, 900), qRgb(255, 0, 0));
    painter.sync();
    m_env.insert("DISPLAY", nested.display());
    setCaptureMode(GetParam());
    bindTo("leftHalfScreen");
    start();
    QString last;
    ASSERT_TRUE(waitForAll(kRed, &last)) << "at the start: " << last.toStdString();

    struct Step {
        QSize size;
        Rgb colour;
    };
    const Step steps[] = {{QSize(1280, 1024), kGreen},
                          {QSize(1600, 1200), kBlue},
                          {QSize(1152, 864), Rgb{255, 255, 0}}};
    for (const Step &step : steps) {
        const std::string name =
            QStringLiteral("%1x%2").arg(step.size.width()).arg(step.size.height()).toStdString();
        const int linesBefore = captureLogLines();
        ASSERT_GE(linesBefore, 0);
        ASSERT_TRUE(screen.setSize(step.size)) << screen.error().toStdString();
        painter.fill(QRect(QPoint(0, 0), step.size),
                     qRgb(step.colour.r, step.colour.g, step.colour.b));
        painter.sync();
        EXPECT_TRUE(waitForAll(step.colour, &last)) << name << ": " << last.toStdString();
        // Some thirty frame periods after the strip followed.
        TestSupport::spin(1000);
        const int linesAfter = captureLogLines();
        ASSERT_GE(linesAfter, 0);
        // One line per change in every mode, as the README says.
        EXPECT_EQ(linesAfter - linesBefore, 1) << name;
    }
    stop();
}

INSTANTIATE_TEST_SUITE_P(CaptureModes, ResolutionEndToEnd, ::testing::Values(0, 1, 2));

} // namespace
