#include "CaptureTestSupport.h"
#include "TestSupport.h"
#include "Utils.h"
#include "XServerProcess.h"

#include <gtest/gtest.h>

namespace {

using TestSupport::kWaitMs;
const QSize kSmall(64, 48);

// The pointer is parked top-left, where the mode that draws it in may show it.
bool uniform(const QImage &frame, QRgb color) {
    if (frame.size() != kSmall) {
        return false;
    }
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            if (x >= 8 || y >= 8 ? (frame.pixel(x, y) & 0xFFFFFF) != color : false) {
                return false;
            }
        }
    }
    return true;
}

struct LossCase {
    const char *name;
    int mode;
    bool comesBack; // else the capture ends with the display
};

class DisplayLoss : public ::testing::TestWithParam<LossCase> {};

// A private server goes away under a running capturer and comes back on the same display.
TEST_P(DisplayLoss, NothingIsSentWhileGoneAndTheCaptureFollowsTheDisplayBack) {
    const QRgb before = 0x3070B0;
    const QRgb after = 0xB07030;
    XServerProcess server;
    ASSERT_TRUE(server.startOnHighNumber(QStringLiteral("Xvfb"),
                                         {QStringLiteral("-screen"), QStringLiteral("0"),
                                          QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                                          QStringLiteral("tcp"), QStringLiteral("-noreset"),
                                          QStringLiteral("+extension"), QStringLiteral("RANDR")}));
    const QString display = server.display();
    auto painter = std::make_unique<X11Painter>();
    ASSERT_TRUE(painter->open(display));
    painter->fill(painter->rootRect(), before);
    painter->warpPointer(QPoint(0, 0));

    CaptureRig capturer(newCapturer(GetParam().mode));
    ASSERT_EQ(capturer->init(firstMonitorContext(display)), HResult::Ok);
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

INSTANTIATE_TEST_SUITE_P(Modes, DisplayLoss,
                         ::testing::Values(LossCase{"shm", 0, true}, LossCase{"damage", 1, false},
                                           LossCase{"getimage", 2, true}),
                         [](const ::testing::TestParamInfo<LossCase> &info) {
                             return info.param.name;
                         });

} // namespace
