#include "CaptureTestSupport.h"
#include "DeskCaptureOption.h"
#include "MonitorCapture.h"
#include "TestSupport.h"
#include "Utils.h"
#include "XDamageCapturer.h"
#include "XGetImageCapturer.h"
#include "XShmCapturer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using TestSupport::kWaitMs;
const QSize kSyncSize(120, 67);

// The test desktop's monitor painted with the colour grid, the pointer parked in a corner.
class PaintedScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_painter.open()) << "no X display";
        m_context = firstMonitorContext();
        ASSERT_NE(m_context.monitor, 0);
        m_monitor = m_context.geometry;
        m_cells = paintGrid(m_painter, m_monitor);
        m_painter.warpPointer(m_monitor.bottomRight());
    }

    bool waitForGrid(FrameCollector &frames, QSize size, QString *why) {
        const bool ok = TestSupport::waitUntil([&] {
            const QImage last = frames.last();
            return last.size() == size && gridMismatch(last).isEmpty();
        });
        const QImage last = frames.last();
        *why = QStringLiteral("last frame %1x%2: %3")
                   .arg(last.width())
                   .arg(last.height())
                   .arg(gridMismatch(last));
        return ok;
    }

    X11Painter m_painter;
    CaptureContext m_context;
    QRect m_monitor;
    QList<xcb_window_t> m_cells;
};

class EveryMode : public PaintedScreen, public ::testing::WithParamInterface<int> {};

TEST_P(EveryMode, PaintedScreenComesOutAt120x67WithExactColours) {
    CaptureRig capturer(newCapturer(GetParam()));
    ASSERT_TRUE(capturer->init(m_context));
    EXPECT_EQ(capturer->originSize(), m_monitor.size());
    EXPECT_TRUE(capturer->setOutputSize(kSyncSize));
    EXPECT_EQ(capturer->outputSize(), kSyncSize);
    QString why;
    EXPECT_TRUE(waitForGrid(capturer.frames(), kSyncSize, &why)) << why.toStdString();
}

TEST_P(EveryMode, WithoutARequestedSizeFramesHaveTheMonitorsSize) {
    CaptureRig capturer(newCapturer(GetParam()));
    ASSERT_TRUE(capturer->init(m_context));
    EXPECT_EQ(capturer->outputSize(), m_monitor.size());
    QString why;
    EXPECT_TRUE(waitForGrid(capturer.frames(), m_monitor.size(), &why)) << why.toStdString();

    // A zero side stands for the monitor's size too.
    EXPECT_TRUE(capturer->setOutputSize(kSyncSize));
    ASSERT_TRUE(waitForGrid(capturer.frames(), kSyncSize, &why)) << why.toStdString();
    EXPECT_TRUE(capturer->setOutputSize(QSize(0, 50)));
    EXPECT_EQ(capturer->outputSize(), m_monitor.size());
    EXPECT_TRUE(waitForGrid(capturer.frames(), m_monitor.size(), &why)) << why.toStdString();
}

TEST_P(EveryMode, NegativeSizeGivesNoFrameAndOneWarning) {
    CaptureRig capturer(newCapturer(GetParam()));
    ASSERT_TRUE(capturer->init(m_context));
    capturer->setOutputSize(kSyncSize);
    QString why;
    ASSERT_TRUE(waitForGrid(capturer.frames(), kSyncSize, &why)) << why.toStdString();

    LogCapture log;
    EXPECT_FALSE(capturer->setOutputSize(QSize(-4, 20)));
    // A tick already under way may still finish with the old size; every later one must not.
    capturer.drain();
    capturer.frames().clear();
    TestSupport::spin(600);
    EXPECT_EQ(capturer.frames().count(), 0) << "frames after a refused size";
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("Refused output size")), 1)
        << "one warning for the request, none per tick";

    EXPECT_TRUE(capturer->setOutputSize(kSyncSize));
    EXPECT_TRUE(waitForGrid(capturer.frames(), kSyncSize, &why)) << why.toStdString();
}

TEST_P(EveryMode, SizesAskedFromAnotherThreadReachOnlyWholeFrames) {
    CaptureRig capturer(newCapturer(GetParam()));
    ASSERT_TRUE(capturer->init(m_context));
    // Until a size is asked for, frames have the monitor's: the first tick can come before the
    // asking thread has run at all on a busy machine, so the race starts from a size asked here.
    capturer->setOutputSize(kSyncSize);
    QString why;
    ASSERT_TRUE(waitForGrid(capturer.frames(), kSyncSize, &why)) << why.toStdString();
    capturer.drain();
    capturer.frames().clear();
    const QSize other(60, 33);
    std::atomic<bool> stop{false};
    std::thread asker([&] {
        // The scaler belongs to the capture thread: sizes asked meanwhile wait for its next tick.
        bool flip = false;
        while (!stop.load()) {
            capturer->setOutputSize(flip ? other : kSyncSize);
            flip = !flip;
            QThread::usleep(700);
        }
        capturer->setOutputSize(kSyncSize);
    });
    TestSupport::waitUntil([&] { return capturer.frames().count() >= 30; });
    stop = true;
    asker.join();
    const QList<FrameCollector::Frame> frames = capturer.frames().frames();
    ASSERT_GE(frames.size(), 30);
    for (const FrameCollector::Frame &frame : frames) {
        ASSERT_TRUE(frame.image.size() == kSyncSize || frame.image.size() == other)
            << frame.image.width() << "x" << frame.image.height();
        ASSERT_EQ(gridMismatch(frame.image), QString());
    }
    EXPECT_TRUE(waitForGrid(capturer.frames(), kSyncSize, &why)) << why.toStdString();
}

// A still screen sends nothing at all, whether the mode is told of changes or copies the screen
// on every tick; a consumer that connects meanwhile asks for the newest frame once, and the next
// change of the screen is the next frame.
TEST_P(EveryMode, StillScreenSendsNothingUntilAskedAndAChangeIsTheNextFrame) {
    CaptureRig capturer(newCapturer(GetParam()));
    ASSERT_TRUE(capturer->init(m_context));
    capturer->setOutputSize(kSyncSize);
    QString why;
    ASSERT_TRUE(waitForGrid(capturer.frames(), kSyncSize, &why)) << why.toStdString();
    const qint64 newest = capturer.frames().last().cacheKey();

    // Whatever was still on its way when the grid first showed has left after a few periods.
    TestSupport::spin(300);
    capturer.drain();
    capturer.frames().clear();
    TestSupport::spin(1000);
    capturer.drain();
    EXPECT_EQ(capturer.frames().count(), 0) << "frames from a still screen";

    capturer->repeatLastFrame();
    capturer.drain();
    ASSERT_EQ(capturer.frames().count(), 1);
    EXPECT_EQ(capturer.frames().last().cacheKey(), newest) << "the very same frame again";

    capturer.frames().clear();
    const QRgb changed = 0x2040A0;
    m_painter.recolor(m_cells.at(0), changed);
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            return rgbaAt(capturer.frames().last(), frameCellCentre(kSyncSize, 0, 0)) == changed;
        },
        kWaitMs));
    EXPECT_EQ(rgbaAt(capturer.frames().frames().first().image, frameCellCentre(kSyncSize, 0, 0)),
              changed)
        << "the first frame after the change shows it";
}

std::string modeName(const ::testing::TestParamInfo<int> &info) {
    return info.param == 0 ? "shm" : info.param == 1 ? "damage" : "getimage";
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryMode, ::testing::Values(0, 1, 2), modeName);

// A screen that changes faster than the frame period is gathered into one grab per period.
TEST_F(PaintedScreen, DamageModeGrabsAtMostOncePerFramePeriod) {
    CaptureRig capturer(new XDamageCapturer);
    ASSERT_TRUE(capturer->init(m_context));
    capturer->setOutputSize(kSyncSize);
    QString why;
    ASSERT_TRUE(waitForGrid(capturer.frames(), kSyncSize, &why)) << why.toStdString();
    capturer.drain();
    capturer.frames().clear();

    // A change every 4 ms for a second, each to a colour of its own: a grab never sees the
    // picture of the grab before it (which the capturer would not send again).
    constexpr int kChanges = 250;
    const auto colour = [](int change) {
        return QRgb(0x200000 + (change << 8) + 0xA0);
    };
    for (int i = 0; i < kChanges; ++i) {
        m_painter.recolor(m_cells.at(0), colour(i));
        m_painter.sync();
        QThread::msleep(4);
    }
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            return rgbaAt(capturer.frames().last(), frameCellCentre(kSyncSize, 0, 0)) ==
                   colour(kChanges - 1);
        },
        kWaitMs));
    const QList<FrameCollector::Frame> frames = capturer.frames().frames();
    ASSERT_GE(frames.size(), 2);
    for (int i = 1; i < frames.size(); ++i) {
        // The collector's clock counts whole milliseconds: a period may read one short.
        EXPECT_GE(frames[i].emittedMs - frames[i - 1].emittedMs,
                  PacedCapturer::kFrameIntervalMs - 1)
            << "frames " << i - 1 << " and " << i;
    }
}

TEST_F(PaintedScreen, PointerIsDrawnInTheDamageModeOnly) {
    const QRect cell = gridCell(m_monitor, 1, 0);
    m_painter.warpPointer(cell.center());
    // The pointer's picture lies right of and below its hot spot.
    const QRect box(cell.center(), QSize(12, 12));
    auto pointerPixels = [&](const QImage &frame) {
        int differing = 0;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                differing += rgbaAt(frame, QPoint(x, y) - m_monitor.topLeft()) != gridColors()[1];
            }
        }
        return differing;
    };
    for (int mode : {1, 0}) {
        CaptureRig capturer(newCapturer(mode));
        ASSERT_TRUE(capturer->init(m_context));
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return capturer.frames().last().size() == m_monitor.size(); }));
        if (mode == 1) {
            EXPECT_GT(pointerPixels(capturer.frames().last()), 0) << "pointer missing";
        } else {
            EXPECT_EQ(pointerPixels(capturer.frames().last()), 0) << "pointer in a plain grab";
        }
    }
}

// Mode 0 with its X side replaced: the remakes fail as the test says, and the frames are a
// small uniform picture.
class FlakyGrabberCapturer : public XShmCapturer {
public:
    QList<long> remakeResults;  // taken one per remake; Ok once empty
    QList<long> acquireResults; // taken one per acquisition; Ok once empty
    QList<int> intervalsAtRemake;
    QList<qint64> remakeTimes;
    QElapsedTimer clock;

    FlakyGrabberCapturer()
        : m_pixels(4 * 2 * 4, 0x40) {
        clock.start();
    }

protected:
    long remakeGrabber() override {
        intervalsAtRemake << rebuildIntervalMs();
        remakeTimes << clock.elapsed();
        const long hr = remakeResults.isEmpty() ? HResult::Ok : remakeResults.takeFirst();
        if (hrSucceeded(hr)) {
            setOriginSize(QSize(4, 2));
        }
        return hr;
    }
    long acquireNextFrame(GrabbedFrame &frame) override {
        const long hr = acquireResults.isEmpty() ? HResult::Ok : acquireResults.takeFirst();
        if (hr == HResult::Ok) {
            frame.bits = m_pixels.data();
            frame.width = 4;
            frame.height = 2;
            frame.bytesPerLine = 16;
        }
        return hr;
    }
    void releaseGrabber() override {}

private:
    std::vector<uchar> m_pixels;
};

TEST(ShmCaptureRebuild, LostDisplayIsRebuiltAfter500_1000_2000_4000_4000Ms) {
    FlakyGrabberCapturer capturer; // on this thread: its timers run in waitUntil
    FrameCollector frames(&capturer);
    ASSERT_TRUE(capturer.init(CaptureContext()));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return frames.count() > 0; }));
    const QRgb grey = qRgb(0x40, 0x40, 0x40);
    EXPECT_EQ(frames.last().pixel(0, 0), grey);

    // Lost; the immediate remake is refused, then four timed retries fail and the fifth works.
    capturer.remakeResults = {HResult::AccessDenied, HResult::Fail, HResult::Fail,
                              HResult::Fail,         HResult::Fail, HResult::Ok};
    capturer.acquireResults = {HResult::DxgiAccessLost};
    ASSERT_TRUE(TestSupport::waitUntil([&] { return capturer.intervalsAtRemake.size() >= 7; }));
    EXPECT_EQ(capturer.intervalsAtRemake, (QList<int>{-1, -1, 500, 1000, 2000, 4000, 4000}));
    for (int i = 2; i < capturer.remakeTimes.size(); ++i) {
        // A coarse timer may fire up to 5 % early.
        EXPECT_GE(capturer.remakeTimes.at(i) - capturer.remakeTimes.at(i - 1),
                  capturer.intervalsAtRemake.at(i) * 94 / 100)
            << "retry " << i << " came early";
    }
    // Nothing was sent while there was no grabber: no new picture, and the strips keep their
    // colours. (The collector's clock started a moment after the capturer's.)
    int sent = 0;
    for (const FrameCollector::Frame &frame : frames.frames()) {
        sent += frame.emittedMs > capturer.remakeTimes.at(1) &&
                frame.emittedMs < capturer.remakeTimes.at(6) - 5;
    }
    EXPECT_EQ(sent, 0);

    // Once rebuilt, the next loss starts from 500 ms again.
    capturer.remakeResults = {HResult::AccessDenied, HResult::Ok};
    capturer.acquireResults = {HResult::DxgiAccessLost};
    ASSERT_TRUE(TestSupport::waitUntil([&] { return capturer.intervalsAtRemake.size() >= 9; }));
    EXPECT_EQ(capturer.intervalsAtRemake.mid(7), (QList<int>{-1, 500}));
    TestSupport::spin(100);
    EXPECT_EQ(capturer.intervalsAtRemake.size(), 9) << "no rebuild once it worked";
}

TEST(ShmCaptureRebuild, OtherAcquisitionErrorsRebuildOnTheTimer) {
    FlakyGrabberCapturer capturer;
    FrameCollector frames(&capturer);
    ASSERT_TRUE(capturer.init(CaptureContext()));
    capturer.acquireResults = {HResult::Fail};
    ASSERT_TRUE(TestSupport::waitUntil([&] { return capturer.intervalsAtRemake.size() >= 2; }));
    EXPECT_EQ(capturer.intervalsAtRemake, (QList<int>{-1, 500}));
}

class FrontObject : public PaintedScreen {};

TEST_F(FrontObject, FailedSetUpAnswersMinusOneAndSendsNothing) {
    CaptureContext missing = m_context;
    missing.monitor = m_context.monitor ^ 0x5A5A5A; // not on the display
    for (int mode : {0, 1, 2}) {
        DeskCaptureOption option;
        option.setTotalOfMode(3);
        option.setCurMode(mode);
        MonitorCapture front(&option);
        FrameCollector frames(&front);
        front.setCaptureContext(missing);
        EXPECT_EQ(front.outputSize(), QSize(-1, -1)) << mode;
        EXPECT_EQ(front.originSize(), QSize(-1, -1)) << mode;
        EXPECT_FALSE(front.setOutputSize(kSyncSize)) << mode;
        TestSupport::spin(300);
        EXPECT_EQ(frames.count(), 0) << mode;
    }
}

// Frames go from the capture thread straight to a consumer on a thread of its own: a main
// thread busy with something else holds none of them up.
TEST_F(FrontObject, FramesReachAConsumerThreadWhileTheMainThreadIsBusy) {
    DeskCaptureOption option;
    option.setTotalOfMode(3);
    MonitorCapture front(&option);
    front.setCaptureContext(m_context);
    ASSERT_TRUE(front.setOutputSize(kSyncSize));

    QThread consumerThread;
    consumerThread.start();
    QObject consumer;
    consumer.moveToThread(&consumerThread);
    QMutex mutex;
    QImage received;
    QObject::connect(
        &front, &IDeskCapture::frameTick, &consumer,
        [&](QImage frame) {
            QMutexLocker lock(&mutex);
            received = frame;
        },
        Qt::QueuedConnection);
    const auto cellColour = [&] {
        QMutexLocker lock(&mutex);
        return received.size() == kSyncSize ? rgbaAt(received, frameCellCentre(kSyncSize, 0, 0))
                                            : QRgb(0);
    };

    const QRgb changed = 0x60C020;
    m_painter.recolor(m_cells.at(0), changed);
    m_painter.sync();
    // The main thread runs no event loop until the consumer has the change.
    QElapsedTimer waited;
    waited.start();
    while (cellColour() != changed && waited.elapsed() < kWaitMs) {
        QThread::msleep(5);
    }
    EXPECT_EQ(cellColour(), changed);

    QObject::disconnect(&front, nullptr, &consumer, nullptr);
    consumerThread.quit();
    consumerThread.wait();
}

TEST_F(FrontObject, ModeChangeGivesTheNewCapturerTheSizeAskedOfTheOld) {
    DeskCaptureOption option;
    option.setTotalOfMode(3);
    MonitorCapture front(&option);
    FrameCollector frames(&front);
    front.setCaptureContext(m_context);
    const QSize asked(60, 33);
    ASSERT_TRUE(front.setOutputSize(asked));
    // Nobody asks again: each new capturer must take the size from the one it replaces.
    for (int mode : {1, 2, 0}) {
        option.setCurMode(mode);
        QCoreApplication::sendPostedEvents(&front, QEvent::MetaCall);
        EXPECT_EQ(front.outputSize(), asked) << "mode " << mode;
        const qint64 changed = frames.now();
        auto since = [&] {
            QList<QImage> images;
            for (const FrameCollector::Frame &frame : frames.frames()) {
                if (frame.emittedMs > changed) {
                    images << frame.image;
                }
            }
            return images;
        };
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !since().isEmpty(); }, kWaitMs))
            << "mode " << mode;
        TestSupport::spin(200);
        for (const QImage &image : since()) {
            EXPECT_EQ(image.size(), asked) << "mode " << mode;
            EXPECT_EQ(gridMismatch(image), QString()) << "mode " << mode;
        }
    }
    for (const FrameCollector::Frame &frame : frames.frames()) {
        ASSERT_FALSE(frame.image.isNull()) << "a null frame reached the program";
    }
}

TEST_F(FrontObject, ModeChangesKeepTheSizeWhileOtherThreadsUseTheCapturer) {
    DeskCaptureOption option;
    option.setTotalOfMode(3);
    MonitorCapture front(&option);
    FrameCollector frames(&front);
    front.setCaptureContext(m_context);
    EXPECT_EQ(front.originSize(), m_monitor.size());
    ASSERT_TRUE(front.setOutputSize(kSyncSize));

    // A consumer thread keeps asking while the main thread replaces the capturer under it.
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread consumer([&] {
        while (!stop.load()) {
            const QSize out = front.outputSize();
            const QSize origin = front.originSize();
            front.setOutputSize(kSyncSize);
            if (out.isValid() && origin.isValid()) {
                ++calls;
            }
        }
    });
    for (int mode : {1, 2, 0, 2, 1, 0}) {
        option.setCurMode(mode);
        QCoreApplication::sendPostedEvents(&front, QEvent::MetaCall);
        const qint64 changed = frames.now();
        QString why;
        const bool ok = TestSupport::waitUntil([&] {
            const QList<FrameCollector::Frame> all = frames.frames();
            return !all.isEmpty() && all.last().emittedMs > changed &&
                   all.last().image.size() == kSyncSize && gridMismatch(all.last().image).isEmpty();
        });
        EXPECT_TRUE(ok) << "mode " << mode << ": " << gridMismatch(frames.last()).toStdString();
        EXPECT_EQ(front.outputSize(), kSyncSize) << "mode " << mode;
    }
    stop = true;
    consumer.join();
    EXPECT_GT(calls.load(), 0);
}

} // namespace
