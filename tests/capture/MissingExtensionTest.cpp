/*
 * Runs a private X server with the DAMAGE extension turned off and takes one MonitorCapture
 * through the capture modes, from the one that works to the two that fail and back. Each change is
 * made on the shared DeskCaptureOption and takes effect once the events posted to the front object
 * are delivered; then the log lines, the sizes and the arriving frames are checked. The steps
 * build on one another: the last relies on the failures before it.
 */
#include "CaptureTestSupport.h"
#include "DeskCaptureOption.h"
#include "MonitorCapture.h"
#include "TestSupport.h"
#include "XServerProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

using TestSupport::kWaitMs;
const QSize kScreen(640, 480);
const QSize kSmall(64, 48);
const QRgb kColor = 0x50A020;

// The size is compared first, so a null image or one of another output size is refused before any
// pixel is read.
bool uniform(const QImage &frame, QSize size) {
    if (frame.size() != size) {
        return false;
    }
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            // The mask drops the alpha byte: an opaque pixel reads 0xFF50A020, while kColor holds
            // 0x50A020.
            if ((frame.pixel(x, y) & 0xFFFFFF) != kColor) {
                return false;
            }
        }
    }
    return true;
}

// A display without DAMAGE: the two modes that need it cannot capture, the plain copy can. The
// front object then stays without a capturer until the mode changes again, and tries no other.
TEST(FrontObjectWithoutDamage, FailingModeLeavesNoCapturerUntilTheNextModeChange) {
    XServerProcess server;
    ASSERT_TRUE(server.start(QStringLiteral("Xvfb"),
                             {QStringLiteral("-screen"), QStringLiteral("0"),
                              QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp"), QStringLiteral("-noreset"),
                              QStringLiteral("-extension"), QStringLiteral("DAMAGE")}))
        << server.errors().toStdString();
    X11Painter painter;
    ASSERT_TRUE(painter.open(server.display()));
    painter.fill(painter.rootRect(), kColor);

    DeskCaptureOption option;
    option.setTotalOfMode(3);
    // Begins in the mode that works, so server, painter and scaling are known to be in order
    // before a mode is made to fail.
    option.setCurMode(2);
    MonitorCapture front(&option);
    FrameCollector frames(&front);
    front.setCaptureContext(firstMonitorContext(server.display()));
    ASSERT_EQ(front.originSize(), kScreen);
    ASSERT_TRUE(front.setOutputSize(kSmall));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return uniform(frames.last(), kSmall); }));

    struct Failing {
        int mode;
        const char *why;
        const char *failure;
    };
    const Failing failing[] = {
        {1, "[XDamageCapturer]: Current system cannot support",
         "[MonitorCapture]: Failed to init XDamageCapture, monitor: "},
        {0, "[XShmCapturer]: Failed to create the shared-memory grabber:",
         "[MonitorCapture]: Failed to init XShmCapture, monitor: "},
    };
    for (const Failing &f : failing) {
        // A new log for each mode, so the counts below hold that mode's lines alone.
        LogCapture log;
        option.setCurMode(f.mode);
        // Delivers the calls posted to front now; otherwise the log would be counted before front
        // had reacted to the new mode.
        QCoreApplication::sendPostedEvents(&front, QEvent::MetaCall);
        EXPECT_EQ(log.count(QtCriticalMsg, QString::fromLatin1(f.why)), 1) << f.mode;
        EXPECT_EQ(log.count(QtWarningMsg, QString::fromLatin1(f.failure)), 1) << f.mode;
        EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("[MonitorCapture]: Capturer is null, "
                                                         "monitor: ")),
                  1)
            << f.mode;
        EXPECT_EQ(log.count(QtInfoMsg, QStringLiteral("[MonitorCapture]: Using ")), 0)
            << "no other mode is tried";
        EXPECT_EQ(front.outputSize(), QSize(-1, -1)) << f.mode;
        EXPECT_EQ(front.originSize(), QSize(-1, -1)) << f.mode;
        EXPECT_FALSE(front.setOutputSize(kSmall)) << f.mode;
        // Drops the frames that came earlier, so the count after the wait covers the failed mode
        // alone.
        frames.clear();
        TestSupport::spin(500);
        EXPECT_EQ(frames.count(), 0) << "mode " << f.mode << " sends nothing";
    }

    // Back to the mode that works: the failed capturer left no size to hand on, so the new one
    // starts at the monitor's size.
    option.setCurMode(2);
    QCoreApplication::sendPostedEvents(&front, QEvent::MetaCall);
    EXPECT_EQ(front.outputSize(), kScreen);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return uniform(frames.last(), kScreen); }));
}

} // namespace
