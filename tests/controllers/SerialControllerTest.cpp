#include "ControllerTestSupport.h"
#include "FakeSerialDevice.h"
#include "GMController.h"
#include "GMSerialPort.h"
#include "QueuedSignalSpy.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

using namespace ControllerTest;
using TestSupport::waitUntil;

namespace {

using Frame = QVector<QVector<GM_RGB>>;
using ControllerPtr = std::unique_ptr<GMController>;

struct Rig {
    FakeSerialDevice device;
    ControllerPtr controller;

    explicit Rig(uint32_t nbLeds, QVector<uint32_t> lines = {}) {
        EXPECT_TRUE(device.open());
        controller.reset(makeController(device, nbLeds, std::move(lines)));
        EXPECT_NE(controller, nullptr);
    }
};

struct FrameCase {
    const char *name;
    uint32_t nbLeds;
    QVector<uint32_t> lines;
    Frame frame;
    QByteArray expected;
};

QByteArray zeros(int n) {
    return QByteArray(n, '\0');
}

} // namespace

TEST(SerialController, SendsTheExactFrameBytes) {
    const auto a = colours(30, 1);
    const auto b = colours(30, 100);
    const auto c = colours(300, 7);
    const auto ten = colours(10, 40);
    const auto seventy = colours(70, 3);
    const QList<FrameCase> cases = {
        {"60 LEDs as two lines of 30",
         60,
         {30, 30},
         {a, b},
         QByteArray::fromHex("41646100003C") + raw({a, b})},
        {"300 LEDs", 300, {300}, {c}, QByteArray::fromHex("41646100012C") + raw({c})},
        {"short frame is padded with black",
         60,
         {60},
         {ten},
         QByteArray::fromHex("41646100003C") + raw({ten}) + zeros(150)},
        {"long frame is sent whole",
         60,
         {60},
         {seventy},
         QByteArray::fromHex("41646100003C") + raw({seventy})},
        {"empty frame is all black",
         60,
         {60},
         {},
         QByteArray::fromHex("41646100003C") + zeros(180)},
    };
    for (const FrameCase &test : cases) {
        SCOPED_TRACE(test.name);
        Rig rig(test.nbLeds, test.lines);
        rig.controller->update(test.frame);
        ASSERT_TRUE(
            waitUntil([&] { return rig.device.received().size() >= test.expected.size(); }));
        EXPECT_EQ(rig.device.received().left(test.expected.size()).toHex(), test.expected.toHex());
    }
}

TEST(SerialController, ZeroLedsSendsNothingUntilTheCountIsSet) {
    Rig rig(0);
    rig.controller->update(colours(10));
    rig.controller->setNbLeds(1, {1});
    rig.controller->update(QVector<GM_RGB>{{9, 9, 9}});
    const QByteArray marker = frameBytes(1, QByteArray::fromHex("090909"));
    ASSERT_TRUE(waitUntil([&] { return rig.device.received().size() >= marker.size(); }));
    // Had the first update sent anything, it would come before the marker.
    EXPECT_EQ(rig.device.received().left(marker.size()).toHex(), marker.toHex());
}

TEST(SerialController, DeviceSeesTheLineSettings) {
    Rig rig(60);
    const termios settings = rig.device.lineSettings();
    EXPECT_EQ(cfgetospeed(&settings), speed_t(B115200));
    EXPECT_EQ(cfgetispeed(&settings), speed_t(B115200));
    EXPECT_EQ(settings.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(settings.c_cflag & PARENB, tcflag_t(0));
    EXPECT_EQ(settings.c_cflag & CSTOPB, tcflag_t(0));
    EXPECT_EQ(settings.c_cflag & CRTSCTS, tcflag_t(0));
}

TEST(SerialController, MapsPortErrorsToStatus) {
    using E = QSerialPort::SerialPortError;
    struct Case {
        const char *name;
        QList<E> errors;
        QList<uint32_t> emitted;
    };
    const QList<Case> cases = {
        {"no error keeps the status", {E::NoError}, {}},
        {"write error", {E::WriteError}, {IoError}},
        {"read error", {E::ReadError}, {IoError}},
        {"two resource errors report once", {E::ResourceError, E::ResourceError}, {IoError}},
        {"device not found", {E::DeviceNotFoundError}, {Unavailable}},
        {"permission", {E::PermissionError}, {Unavailable}},
        {"open", {E::OpenError}, {Unavailable}},
        {"unsupported", {E::UnsupportedOperationError}, {Unavailable}},
        {"unknown", {E::UnknownError}, {Unavailable}},
        {"timeout", {E::TimeoutError}, {Unavailable}},
        {"not open", {E::NotOpenError}, {Unavailable}},
        {"parity, framing and break are ignored",
         {E::ParityError, E::FramingError, E::BreakConditionError},
         {}},
        {"back to normal", {E::ResourceError, E::NoError}, {IoError, Normal}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        Rig rig(60);
        QSignalSpy spy(rig.controller.get(), &AbsRGBController::statusChanged);
        for (E error : test.errors) {
            rig.controller->onSerialPortError(error);
        }
        QList<uint32_t> emitted;
        for (const auto &args : qAsConst(spy)) {
            emitted.append(args.at(0).value<uint32_t>());
        }
        EXPECT_EQ(emitted, test.emitted);
        EXPECT_EQ(rig.controller->controlOptions().status,
                  test.emitted.isEmpty() ? uint32_t(Normal) : test.emitted.last());
    }
}

// A strip pulled out while frames stream: the port keeps retrying the write it holds on the
// hung-up line, and the controller goes on sending frames until it is taken away. The loss
// reaches the main thread once, and the port stops trying.
TEST(SerialController, AnUnpluggedDeviceIsReportedOnce) {
    constexpr int kLeds = 60;
    constexpr int kFramesAfterLoss = 30;
    // Reads and writes of a vanished device may each fail once before the port gives up.
    constexpr int kAFewPortErrors = 3;
    DeviceLogCapture log;
    FakeSerialDevice device;
    ASSERT_TRUE(device.open());
    auto *port = new GMSerialPort;
    ASSERT_TRUE(port->open(device.portName()));
    // Counted where the port raises them, on its own thread; shared, since the port outlives
    // the test's scope on its way out.
    const auto portErrors = std::make_shared<std::atomic<int>>(0);
    QObject::connect(port->serialPort(), &QSerialPort::errorOccurred,
                     [portErrors](QSerialPort::SerialPortError error) {
                         if (error != QSerialPort::NoError) {
                             portErrors->fetch_add(1);
                         }
                     });
    ControllerPtr controller(makeController(port, device.portName(), kLeds, {kLeds}));
    QueuedSignalSpy reported(port, &GMSerialPort::portError);
    QSignalSpy status(controller.get(), &AbsRGBController::statusChanged);

    int sequence = 0;
    const auto stream = [&] {
        controller->update(colours(kLeds, uint8_t(++sequence)));
        TestSupport::spin(10);
    };
    ASSERT_TRUE(waitUntil([&] {
        stream();
        return device.frameCount() >= 3;
    }));
    device.hangUp();
    ASSERT_TRUE(waitUntil([&] {
        stream();
        return !reported.isEmpty();
    }));
    for (int i = 0; i < kFramesAfterLoss; ++i) {
        stream();
    }
    // Every frame has been through the port, and whatever it reported meanwhile is delivered.
    ASSERT_TRUE(TestSupport::waitForQueuedCalls(port));
    ASSERT_TRUE(TestSupport::waitForQueuedCalls(&reported));

    EXPECT_LE(portErrors->load(), kAFewPortErrors);
    EXPECT_EQ(reported.size(), 1);
    ASSERT_EQ(status.size(), 1);
    EXPECT_EQ(status.first().at(0).value<uint32_t>(), uint32_t(IoError));
    EXPECT_FALSE(status.first().at(1).toString().isEmpty());

    // Taken away as the unplugged controller it is: the port is let go of without waiting
    // for a last frame no device can take.
    controller.reset();
    EXPECT_TRUE(log.contains("The port is released, the black buffer is writeen: false"));
}

// Also when the strip is already dark (a music effect in silence): the last frame at exit is
// written whatever the device showed.
TEST(SerialController, DestructionSendsAnAllBlackFrame) {
    const struct {
        const char *name;
        QVector<GM_RGB> last;
    } cases[] = {{"after colours", colours(60, 20)}, {"after black", QVector<GM_RGB>(60)}};
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        DeviceLogCapture log;
        Rig rig(60, {60});
        rig.controller->update(test.last);
        ASSERT_TRUE(waitUntil([&] { return rig.device.frameCount() >= 1; }));
        rig.device.resetObservations();

        AbsRGBControllerPtr shared(rig.controller.release(), &QObject::deleteLater);
        shared.reset();
        runDeferredDeletes();
        ASSERT_TRUE(waitUntil([&] { return rig.device.frameCount() >= 1; }));
        EXPECT_EQ(rig.device.frames().first().bytes.toHex(), frameBytes(60, zeros(180)).toHex());
        EXPECT_TRUE(log.contains("The port is released, the black buffer is writeen: true"));
    }
}

// What a music effect sends in silence (the same black frame 23 times a second) and what a
// still colour effect sends (its colour every 500 ms) reaches the wire as the keep-alive only:
// a frame at most every 800 ms, each the same.
TEST(SerialController, AnUnchangedFrameReachesTheWireAsTheKeepAliveOnly) {
    const struct {
        const char *name;
        QVector<GM_RGB> frame;
        int everyMs;
    } cases[] = {{"music effect in silence", QVector<GM_RGB>(60), 43},
                 {"still colour effect", QVector<GM_RGB>(60, GM_RGB{255, 80, 0}), 500}};
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        Rig rig(60, {60});
        QElapsedTimer clock;
        clock.start();
        rig.controller->update(test.frame);
        const bool kept = waitUntil([&] {
            TestSupport::spin(test.everyMs);
            rig.controller->update(test.frame);
            return rig.device.frameCount() >= 4;
        });
        // Every write after the first waited 800 ms for its turn; the device noticed the last one
        // no earlier than it was written.
        const auto frames = rig.device.frames();
        const qint64 elapsed = clock.elapsed();
        ASSERT_TRUE(kept) << frames.size() << " frames";
        EXPECT_LE(frames.size() - 1, elapsed / AbsRGBController::kRefreshIntervalMs);
        for (const auto &frame : frames) {
            EXPECT_EQ(frame.bytes, frameBytes(60, raw({test.frame})));
        }
    }
}

TEST(SerialController, LastFrameIsDeliveredBehindALongFrame) {
    // 1000 LEDs take 261 ms on the line: the black frame comes while the strip is still reading
    // the colour frame, and must still come out whole and last.
    Rig rig(1000, {1000});
    rig.controller->update(colours(1000, 5));
    ASSERT_TRUE(
        waitUntil([&] { return rig.device.received().contains(frameBytes(1000, {}).left(6)); }));
    rig.controller.reset();
    const QByteArray black = frameBytes(1000, zeros(3000));
    EXPECT_TRUE(waitUntil([&] {
        const auto frames = rig.device.frames();
        return !frames.isEmpty() && frames.last().bytes == black;
    }));
}

TEST(SerialController, ResendsTheLastFrameEvery800ms) {
    DeviceLogCapture log;
    Rig rig(60, {60});
    rig.controller->update(colours(60, 9));
    ASSERT_TRUE(waitUntil([&] { return rig.device.frameCount() >= 3; }));
    const auto frames = rig.device.frames();
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(frames.at(i).bytes, frames.at(0).bytes);
    }
    // The spacing as the controller's own clock saw it: it tells each write that came 800 ms
    // after the one before. When the device's reader noticed a frame depends on how busy the
    // machine is.
    EXPECT_GE(log.count("The automatic refresh of the controller is triggered"), 2);
}

namespace {
// The sequence number rides in the first LED.
QVector<GM_RGB> numbered(int n, int sequence) {
    QVector<GM_RGB> line(n, GM_RGB{10, 10, 10});
    line[0] = {uint8_t(sequence >> 8), uint8_t(sequence & 0xFF), 1};
    return line;
}

QList<int> sequences(const QList<FakeSerialDevice::Frame> &frames) {
    QList<int> result;
    for (const auto &frame : frames) {
        if (uint8_t(frame.bytes.at(8)) == 1) {
            result.append((uint8_t(frame.bytes.at(6)) << 8) | uint8_t(frame.bytes.at(7)));
        }
    }
    return result;
}
} // namespace

TEST(SerialController, SlowLineNeverQueuesMoreThanOneFrame) {
    // 300 LEDs need 79 ms of line time; frames come every 10 ms.
    constexpr int kLeds = 300;
    constexpr int kFrameBytes = 6 + 3 * kLeds;
    constexpr int kFrames = 150;
    Rig rig(kLeds, {kLeds});
    for (int i = 0; i < kFrames; ++i) {
        rig.controller->update(numbered(kLeds, i));
        TestSupport::spin(10);
    }
    const QVector<GM_RGB> last(kLeds, GM_RGB{0x55, 0x66, 0x77});
    rig.controller->update(last);
    const QByteArray lastBytes = frameBytes(kLeds, raw({last}));
    ASSERT_TRUE(waitUntil([&] {
        const auto frames = rig.device.frames();
        return !frames.isEmpty() && frames.last().bytes == lastBytes;
    })) << rig.device.frameCount()
        << " frames, " << rig.device.received().size() << " bytes";

    // Unread bytes beyond what the line could carry stay within one frame (903 bytes on a quiet
    // machine); a controller that does not pace its frames fills the terminal's 4 KiB buffer,
    // over four frames. The device sees bytes only when the kernel hands them to its side of
    // the terminal, which on a loaded machine can come after the controller's next frame: two
    // frames then appear at once, though each was written a line time after the one before.
    EXPECT_LE(rig.device.maxBacklog(), 2 * kFrameBytes + kFrameBytes / 2);
    const QList<int> seen = sequences(rig.device.frames());
    EXPECT_LT(seen.size(), kFrames / 2);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

TEST(SerialController, EveryFrameIsWrittenWhileTheLineKeepsUp) {
    // 60 LEDs need 16 ms of line time. Each frame comes once the one before is on the wire:
    // a fixed pace would not tell a dropped frame from a port thread that a busy machine kept
    // waiting, which may rightly drop the older of two frames.
    constexpr int kLeds = 60;
    constexpr int kFrames = 25;
    Rig rig(kLeds, {kLeds});
    for (int i = 0; i < kFrames; ++i) {
        rig.controller->update(numbered(kLeds, i));
        ASSERT_TRUE(waitUntil([&] {
            const QList<int> seen = sequences(rig.device.frames());
            return !seen.isEmpty() && seen.last() == i;
        })) << "frame "
            << i;
    }
    QList<int> expected;
    for (int i = 0; i < kFrames; ++i) {
        expected.append(i);
    }
    // A wait longer than the refresh period shows a frame again; that is a resend, no copy.
    QList<int> written = sequences(rig.device.frames());
    written.erase(std::unique(written.begin(), written.end()), written.end());
    EXPECT_EQ(written, expected);
}

TEST(SerialController, AFrameGivenWhileTheLastIsHandedToTheTerminalWaitsForItsLineTime) {
    // The port empties its buffer into the terminal on one turn of its thread's loop and says
    // so (bytesWritten) on a later one. A frame that comes in between, as one easily does on a
    // loaded machine, must still wait for the line time of the one before. The port is driven on
    // the test's thread, one turn at a time, to give the frame at that moment.
    constexpr int kLeds = 300; // 79 ms of line time
    FakeSerialDevice device;
    ASSERT_TRUE(device.open());
    GMSerialPort port;
    ASSERT_TRUE(port.open(device.portName()));
    int confirmed = 0;
    QObject::connect(port.serialPort(), &QSerialPort::bytesWritten, [&] { ++confirmed; });
    const auto frame = [](int sequence) {
        return frameBytes(kLeds, raw({numbered(kLeds, sequence)}));
    };

    port.write(frame(1));
    for (int turn = 0; turn < 1000 && port.serialPort()->bytesToWrite() > 0; ++turn) {
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(port.serialPort()->bytesToWrite(), 0) << "the first frame never left the port";
    ASSERT_EQ(confirmed, 0) << "the port said at once that the bytes were written: this test "
                               "no longer gives the frame in between";
    port.write(frame(2));
    ASSERT_TRUE(waitUntil([&] { return sequences(device.frames()).contains(2); }, 10000));

    EXPECT_LE(device.maxBacklog(), frame(1).size() + frame(1).size() / 2)
        << "the second frame followed the first before the line had carried it";
    EXPECT_EQ(sequences(device.frames()), (QList<int>{1, 2}));
}

TEST(SerialController, AFrameWaitingForTheLineNeverFollowsANewerOne) {
    // A port thread held up past the line time (a loaded machine) finds the line free when the
    // next frame comes in, while the frame that waited for the line is still held back for its
    // pace timer. The port is driven on the test's thread to hold it up on purpose.
    constexpr int kLeds = 300; // 79 ms of line time
    FakeSerialDevice device;
    device.setThrottled(false);
    ASSERT_TRUE(device.open());
    GMSerialPort port;
    ASSERT_TRUE(port.open(device.portName()));
    const auto frame = [](int sequence) {
        return frameBytes(kLeds, raw({numbered(kLeds, sequence)}));
    };

    port.write(frame(1));
    port.write(frame(2)); // the line is busy: it waits
    // The first frame leaves the port's buffer; the second waits for the line time.
    ASSERT_TRUE(waitUntil([&] { return port.serialPort()->bytesToWrite() == 0; }, 10000));
    QThread::msleep(2 * GMSerialPort::lineTimeNs(frame(1).size()) / 1000000);
    port.write(frame(3));
    ASSERT_TRUE(waitUntil([&] { return sequences(device.frames()).contains(3); }, 10000));
    // Long enough for any held-back frame to come out after it.
    TestSupport::spin(300);

    const QList<int> seen = sequences(device.frames());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << seen.size() << " frames";
    EXPECT_EQ(seen.last(), 3);
}

// A strip whose reader stalled (a USB-serial adapter that stops taking bytes) has the terminal
// full of lit frames when the program ends. Those are dropped for the black frame, which finds
// room and is the last thing the strip shows once it reads again, wherever the drop cut the
// frame the strip was reading.
TEST(SerialController, AStripThatStoppedReadingEndsDarkOnceItReadsAgain) {
    for (const int leds : {60, 300}) {
        SCOPED_TRACE(std::to_string(leds) + " LEDs");
        DeviceLogCapture log;
        Rig rig(uint32_t(leds), {uint32_t(leds)});
        int sequence = 0;
        const auto stream = [&] {
            rig.controller->update(colours(leds, uint8_t(++sequence % 200 + 1)));
            TestSupport::spin(10);
        };
        ASSERT_TRUE(waitUntil([&] {
            stream();
            return rig.device.frameCount() >= 3;
        }));
        rig.device.setReading(false);
        ASSERT_TRUE(waitUntil([&] {
            stream();
            return rig.device.isFull();
        })) << "the terminal never filled";

        AbsRGBControllerPtr shared(rig.controller.release(), &QObject::deleteLater);
        shared.reset();
        runDeferredDeletes();
        EXPECT_TRUE(log.contains("The port is released, the black buffer is writeen: true"));

        rig.device.setReading(true);
        const QByteArray black = frameBytes(leds, zeros(3 * leds));
        EXPECT_TRUE(waitUntil([&] {
            const auto frames = rig.device.frames();
            return !frames.isEmpty() && frames.last().bytes == black;
        })) << "the last frame the strip read: "
            << rig.device.frames().last().bytes.toHex().left(60).data();
    }
}

// The port holds the next frame until the bytes before it are confirmed written. Bytes that
// leave the port without that (its buffer emptied, the line opened again) must not hold the
// strip's frames for good.
TEST(SerialController, AFrameHeldForBytesThatNeverGetConfirmedStillGoesOut) {
    constexpr int kLeds = 60;
    const struct {
        const char *name;
        std::function<void(GMSerialPort &, const FakeSerialDevice &)> loseTheBytes;
    } cases[] = {
        {"the line opened again",
         [](GMSerialPort &port, const FakeSerialDevice &device) {
             port.serialPort()->close();
             ASSERT_TRUE(port.open(device.portName()));
         }},
        {"the port's buffer emptied under it",
         [](GMSerialPort &port, const FakeSerialDevice &) {
             port.serialPort()->clear(QSerialPort::Output);
         }},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        FakeSerialDevice device;
        ASSERT_TRUE(device.open());
        GMSerialPort port;
        ASSERT_TRUE(port.open(device.portName()));
        const auto frame = [](int sequence) {
            return frameBytes(kLeds, raw({numbered(kLeds, sequence)}));
        };

        // Handed to the port, which writes them on a later turn of the loop: gone before that.
        port.write(frame(1));
        test.loseTheBytes(port, device);
        port.write(frame(2));
        EXPECT_TRUE(waitUntil([&] { return sequences(device.frames()).contains(2); }))
            << "the frame after the lost bytes never went out";
        EXPECT_EQ(sequences(device.frames()), (QList<int>{2}));
    }
}

// A preview lights a longer strip than the count the controller is left with (the LED-count
// question taken back, unanswered, at the end): the black frame that darkened the preview may
// still be queued when the end drops the queue, so the last frame covers the longer length.
TEST(SerialController, TheLastFrameDarkensEveryLedAPreviewLit) {
    constexpr int kPreviewLeds = 200;
    for (const uint32_t takenBackTo : {uint32_t(60), uint32_t(0)}) {
        SCOPED_TRACE("count taken back to " + std::to_string(takenBackTo));
        Rig rig(kPreviewLeds, {kPreviewLeds});
        // One after the other: the black frame waits behind the preview for the line.
        rig.controller->update(colours(kPreviewLeds, 30));
        rig.controller->update(QVector<GM_RGB>());
        rig.controller->setNbLeds(takenBackTo, {takenBackTo});
        rig.controller.reset();

        const QByteArray black = frameBytes(kPreviewLeds, zeros(3 * kPreviewLeds));
        const auto lastFrame = [&] {
            const auto frames = rig.device.frames();
            return frames.isEmpty() ? QByteArray() : frames.last().bytes;
        };
        EXPECT_TRUE(waitUntil([&] { return lastFrame() == black; }))
            << "the last frame the strip read: " << lastFrame().toHex().left(60).data();
    }
}
