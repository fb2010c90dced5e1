#include "CaptureTestSupport.h"
#include "LogCapture.h"
#include "RandrScreen.h"
#include "TestSupport.h"
#include "Utils.h"
#include "XServerProcess.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <string>

namespace {

const QSize kSmall(64, 48);
// A change is worth one line in every mode (the README says so), never one per frame period: a
// second of ticks would be some thirty.
constexpr int kLinesPerChange = 1;

struct ModeCase {
    const char *name;
    int mode;
};

const ModeCase kModes[] = {{"shm", 0}, {"damage", 1}, {"getimage", 2}};

std::string modeName(const ::testing::TestParamInfo<ModeCase> &info) {
    return info.param.name;
}

// What the capturers wrote, the per-frame statistics aside.
QStringList captureLines(const QStringList &logLines) {
    QStringList lines;
    for (const QString &line : logLines) {
        if (line.contains(QLatin1String("Capturer]:")) &&
            !line.startsWith(QLatin1String("[[loop]]"))) {
            lines << line;
        }
    }
    return lines;
}

// A capturer of the mode on a private server, with the whole screen painted in one colour and
// the pointer parked in the corner.
class ScreenChange : public ::testing::TestWithParam<ModeCase> {
protected:
    bool startServer(const QString &program, const QStringList &arguments) {
        return m_server.start(program, arguments + QStringList{QStringLiteral("-nolisten"),
                                                               QStringLiteral("tcp"),
                                                               QStringLiteral("-noreset")});
    }
    // A nested server that takes new resolutions, as a user's display settings give them.
    bool startResizableServer() {
        return startServer(
            QStringLiteral("Xephyr"),
            {QStringLiteral("-resizeable"), QStringLiteral("-screen"), QStringLiteral("1600x900")});
    }
    void startCapture(QRgb color) {
        const QString display = m_server.display();
        ASSERT_TRUE(m_painter.open(display));
        ASSERT_TRUE(m_screen.open(display)) << m_screen.error().toStdString();
        paint(m_painter.rootRect().size(), color);
        m_painter.warpPointer(QPoint(0, 0));
        m_capturer = std::make_unique<CaptureRig>(newCapturer(GetParam().mode));
        ASSERT_TRUE((*m_capturer)->init(firstMonitorContext(display)));
        (*m_capturer)->setOutputSize(kSmall);
        ASSERT_TRUE(following(color));
    }
    void paint(QSize screen, QRgb color) {
        m_painter.fill(QRect(QPoint(0, 0), screen), color);
        m_painter.sync();
    }
    bool following(QRgb color) {
        return TestSupport::waitUntil(
            [&] { return uniformBesidePointer(m_capturer->frames().last(), kSmall, color); });
    }
    // The capture follows a new screen once it has the monitor at its new size and its frames
    // show the new colour. The colour alone says too little: painted over the old size's area
    // too, it can reach a frame copied before the capture read the change (a loaded machine).
    ::testing::AssertionResult followingAt(QSize size, QRgb color) {
        if (TestSupport::waitUntil([&] {
                return (*m_capturer)->originSize() == size &&
                       uniformBesidePointer(m_capturer->frames().last(), kSmall, color);
            })) {
            return ::testing::AssertionSuccess();
        }
        const QSize origin = (*m_capturer)->originSize();
        return ::testing::AssertionFailure()
               << "the capture did not follow the new screen: it has the monitor at "
               << origin.width() << "x" << origin.height() << ", its last frame "
               << (uniformBesidePointer(m_capturer->frames().last(), kSmall, color)
                       ? "shows the new colour"
                       : "does not show the new colour");
    }
    // The capture lines of a change, once a second of frame periods has passed after it.
    QStringList linesAfterASecond() {
        TestSupport::spin(1000);
        m_capturer->drain();
        return captureLines(m_log.lines());
    }

    LogCapture m_log;
    XServerProcess m_server;
    X11Painter m_painter;
    RandrScreen m_screen;
    std::unique_ptr<CaptureRig> m_capturer;
};

// New resolutions, one after another, each followed once the capture has settled.
TEST_P(ScreenChange, EveryNewResolutionIsFollowedWithAFewLinesEach) {
    ASSERT_TRUE(startResizableServer()) << m_server.errors().toStdString();
    startCapture(0x3070B0);
    struct Step {
        QSize size;
        QRgb color;
    };
    const Step steps[] = {
        {QSize(1280, 1024), 0xB07030}, {QSize(1600, 1200), 0x30B070}, {QSize(1152, 864), 0x7030B0}};
    for (const Step &step : steps) {
        const QString name = QStringLiteral("%1x%2").arg(step.size.width()).arg(step.size.height());
        m_log.clear();
        ASSERT_TRUE(m_screen.setSize(step.size)) << m_screen.error().toStdString();
        ASSERT_EQ(m_screen.rootSize(), step.size);
        paint(step.size, step.color);
        EXPECT_TRUE(followingAt(step.size, step.color)) << name.toStdString();
        const QStringList lines = linesAfterASecond();
        EXPECT_EQ(lines.size(), kLinesPerChange) << name.toStdString() << ":\n"
                                                 << lines.join('\n').toStdString();
    }
}

// Many new resolutions, each given at a random moment of the capture's frame period, often
// between a tick's reading of the notifications and its copy of the screen: the copy refused by
// the smaller screen is that change, worth its one line like any other.
TEST_P(ScreenChange, ResolutionsChangedAtRandomMomentsAreOneLineEach) {
    ASSERT_TRUE(startResizableServer()) << m_server.errors().toStdString();
    startCapture(0x3070B0);
    // One window over the largest screen, recoloured after each change.
    const xcb_window_t cover = m_painter.fill(QRect(0, 0, 1600, 1200), 0x3070B0);
    ASSERT_NE(cover, 0u);
    m_painter.sync();
    ASSERT_TRUE(following(0x3070B0));
    // No size holds another, so every step shrinks the screen one way or the other and a copy of
    // the old rectangle no longer fits it.
    const QSize sizes[] = {QSize(640, 480), QSize(480, 640), QSize(720, 400)};
    const QRgb colors[] = {0xB07030, 0x30B070, 0x7030B0, 0x3070B0};
    constexpr QRgb kBetween = 0x808080;
    constexpr int kChanges = 40;
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    QRandomGenerator random(seed);
    m_capturer->drain();
    m_log.take();
    int sizeIndex = 0;
    for (int change = 0; change < kChanges; ++change) {
        sizeIndex = (sizeIndex + 1 + int(random.bounded(2))) % 3;
        const QSize size = sizes[sizeIndex];
        const QRgb color = colors[change % 4];
        const std::string name = QStringLiteral("change %1 to %2x%3")
                                     .arg(change)
                                     .arg(size.width())
                                     .arg(size.height())
                                     .toStdString();
        // Something to copy, for the modes that copy only what changed; then the server holds
        // every other client from a random moment within two frame periods before the change
        // until it is made: a tick that read its notifications meanwhile has its copy carried
        // out on the new screen, as a change that comes in between does.
        m_painter.recolor(cover, kBetween);
        ASSERT_TRUE(m_screen.hold()) << name << ": " << m_screen.error().toStdString();
        TestSupport::spin(int(random.bounded(2 * PacedCapturer::kFrameIntervalMs)));
        const bool resized = m_screen.setSize(size);
        m_screen.release();
        ASSERT_TRUE(resized) << name << ": " << m_screen.error().toStdString();
        m_painter.recolor(cover, color);
        ASSERT_TRUE(followingAt(size, color)) << name;
        // The tick that sent the new screen has written whatever the change was worth.
        m_capturer->drain();
        const QStringList lines = captureLines(m_log.take());
        EXPECT_EQ(lines.size(), kLinesPerChange) << name << ":\n" << lines.join('\n').toStdString();
    }
    // Nothing left to say about the last change a second of frame periods later.
    const QStringList late = linesAfterASecond();
    EXPECT_TRUE(late.isEmpty()) << late.join('\n').toStdString();
}

// The one monitor of a virtual server is switched off and on again, twice.
TEST_P(ScreenChange, AMonitorThatLeavesIsWaitedForAndFollowedWhenItComesBack) {
    ASSERT_TRUE(
        startServer(QStringLiteral("Xvfb"),
                    {QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("640x480x24"),
                     QStringLiteral("+extension"), QStringLiteral("RANDR")}))
        << m_server.errors().toStdString();
    startCapture(0x3070B0);
    const QSize screen(640, 480);
    const QRgb whileAway[] = {0xB07030, 0x7030B0};
    const QRgb back[] = {0x30B070, 0xB03070};
    for (int round = 0; round < 2; ++round) {
        m_log.clear();
        ASSERT_TRUE(m_screen.setOutputEnabled(false)) << m_screen.error().toStdString();
        ASSERT_TRUE(m_log.waitFor(QStringLiteral("waiting for it to come back")))
            << "round " << round << ": the monitor's leaving was not reported";
        // Monitors come and go: no error.
        EXPECT_EQ(m_log.count(QtCriticalMsg, QStringLiteral("waiting for it to come back")), 0)
            << "round " << round;
        // Whatever is drawn where the monitor was is no picture of it: nothing is sent.
        m_capturer->drain();
        m_capturer->frames().clear();
        paint(screen, whileAway[round]);
        TestSupport::spin(500);
        m_capturer->drain();
        EXPECT_EQ(m_capturer->frames().count(), 0) << "round " << round;

        const QStringList linesWhileAway = captureLines(m_log.lines());
        EXPECT_EQ(linesWhileAway.size(), kLinesPerChange)
            << "round " << round << ":\n"
            << linesWhileAway.join('\n').toStdString();
        ASSERT_TRUE(m_screen.setOutputEnabled(true)) << m_screen.error().toStdString();
        paint(screen, back[round]);
        EXPECT_TRUE(following(back[round]))
            << "round " << round << ": the capture did not resume with the monitor";
        const QStringList lines = linesAfterASecond();
        EXPECT_EQ(lines.size(), 2 * kLinesPerChange) << "round " << round << ":\n"
                                                     << lines.join('\n').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ScreenChange, ::testing::ValuesIn(kModes), modeName);

} // namespace
