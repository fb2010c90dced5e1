#include "CaptureTestSupport.h"
#include "DeskCaptureOption.h"
#include "LogCapture.h"
#include "MonitorCapture.h"
#include "TestSupport.h"
#include "Utils.h"
#include "XServerProcess.h"

#include <gtest/gtest.h>

namespace {

using TestSupport::kWaitMs;
const QSize kSmall(64, 48);

bool uniform(const QImage &frame, QRgb color) {
    return uniformBesidePointer(frame, kSmall, color);
}

struct LossCase {
    const char *name;
    int mode;
    bool comesBack; // else the capture ends with the display
};

const LossCase kLossCases[] = {{"shm", 0, true}, {"damage", 1, false}, {"getimage", 2, true}};

std::string lossCaseName(const ::testing::TestParamInfo<LossCase> &info) {
    return info.param.name;
}

// A private server of one 640x480 screen with RandR.
QStringList xvfbArguments() {
    return {QStringLiteral("-screen"),    QStringLiteral("0"),    QStringLiteral("640x480x24"),
            QStringLiteral("-nolisten"),  QStringLiteral("tcp"),  QStringLiteral("-noreset"),
            QStringLiteral("+extension"), QStringLiteral("RANDR")};
}

// The display painted in one colour, the pointer parked in the corner; null when it cannot be.
std::unique_ptr<X11Painter> paintedScreen(const QString &display, QRgb color) {
    auto painter = std::make_unique<X11Painter>();
    if (!painter->open(display)) {
        return nullptr;
    }
    painter->fill(painter->rootRect(), color);
    painter->warpPointer(QPoint(0, 0));
    return painter;
}

class DisplayLoss : public ::testing::TestWithParam<LossCase> {};

// A private server goes away under a running capturer and comes back on the same display.
TEST_P(DisplayLoss, NothingIsSentWhileGoneAndTheCaptureFollowsTheDisplayBack) {
    const QRgb before = 0x3070B0;
    const QRgb after = 0xB07030;
    XServerProcess server;
    ASSERT_TRUE(server.startOnHighNumber(QStringLiteral("Xvfb"), xvfbArguments()));
    const QString display = server.display();
    auto painter = paintedScreen(display, before);
    ASSERT_TRUE(painter);

    CaptureRig capturer(newCapturer(GetParam().mode));
    ASSERT_TRUE(capturer->init(firstMonitorContext(display)));
    capturer->setOutputSize(kSmall);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return uniform(capturer.frames().last(), before); }));

    // The server goes with the windows still up: nothing but the loss changes the screen.
    server.stop();
    painter.reset();
    capturer.drain();
    capturer.frames().clear();
    // No new picture can be had: nothing is sent, and the strips keep their last colours.
    TestSupport::spin(500);
    capturer.drain();
    capturer.frames().clear();
    TestSupport::spin(500);
    EXPECT_EQ(capturer.frames().count(), 0) << "nothing to copy, nothing sent";

    ASSERT_TRUE(server.restart()) << server.errors().toStdString();
    painter = std::make_unique<X11Painter>();
    ASSERT_TRUE(painter->open(display));
    painter->fill(painter->rootRect(), after);
    if (GetParam().comesBack) {
        // Mode 0 retries after at most 4 s; the whole back-off fits the wait.
        EXPECT_TRUE(
            TestSupport::waitUntil([&] { return uniform(capturer.frames().last(), after); }));
    } else {
        TestSupport::spin(1000);
        capturer.drain();
        EXPECT_EQ(capturer.frames().count(), 0)
            << "this mode ends its capture when the display breaks";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, DisplayLoss, ::testing::ValuesIn(kLossCases), lossCaseName);

// The server is killed under the capture as the program runs it (front object, capture thread):
// the capture stops sending and says so in a line or two, and never uses the broken connection
// again; the front object then goes as at the end of the program.
class KilledServer : public ::testing::TestWithParam<LossCase> {};

TEST_P(KilledServer, TheCaptureStopsWithALineAndEndsInOrder) {
    const QRgb color = 0x3070B0;
    XServerProcess server;
    // Out of the range other servers pick from: a server another test starts in the next second
    // would otherwise take the number of the killed one, and the capture, which follows a
    // display that comes back, would rightly show it.
    ASSERT_TRUE(server.startOnHighNumber(QStringLiteral("Xvfb"), xvfbArguments()));
    const QString display = server.display();
    auto painter = paintedScreen(display, color);
    ASSERT_TRUE(painter);

    LogCapture log;
    DeskCaptureOption option;
    option.setTotalOfMode(3);
    option.setCurMode(GetParam().mode);
    auto front = std::make_unique<MonitorCapture>(&option);
    FrameCollector frames(front.get());
    front->setCaptureContext(firstMonitorContext(display));
    ASSERT_TRUE(front->setOutputSize(kSmall));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return uniform(frames.last(), color); }));

    log.clear();
    server.kill();
    const auto lossLines = [&] {
        return log.count(QStringLiteral("Capturer]:")) - log.count(QStringLiteral("[[loop]]"));
    };
    EXPECT_TRUE(TestSupport::waitUntil([&] { return lossLines() > 0; }))
        << "the loss was not reported";
    // Some thirty frame periods later: no frame, and no line per period.
    frames.clear();
    TestSupport::spin(1000);
    EXPECT_EQ(frames.count(), 0);
    EXPECT_LE(lossLines(), 3) << log.lines().join('\n').toStdString();
    // Held for the program's end: the capture thread ends and takes the capturer with it.
    front.reset();
    painter.reset();
}

INSTANTIATE_TEST_SUITE_P(Modes, KilledServer, ::testing::ValuesIn(kLossCases), lossCaseName);

} // namespace
