// Its own program: the whole process talks to a sound server of the test's own, which the test
// kills and starts again.
#include "AudioCapManager.h"
#include "AudioTestSupport.h"
#include "LogCapture.h"
#include "QueuedSignalSpy.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>

#include <csignal>

using namespace AudioTest;

namespace {

const QString kSink = QStringLiteral("restart_sink");

TEST(AudioServerLoss, AServerThatGoesAndComesBackEndsWithAWorkingCapturer) {
    PulseServerProcess server;
    ASSERT_TRUE(server.start());
    qputenv("PULSE_SERVER", server.address().toLocal8Bit());

    auto manager = std::make_unique<AudioCapManager>();
    QueuedSignalSpy ready(manager.get(), &AudioCapManager::capturerReady);
    QueuedSignalSpy lost(manager.get(), &AudioCapManager::capturerLost);
    ASSERT_TRUE(manager->allCapturers().contains(kSink));
    QSharedPointer<AudioCapturer> before = manager->acquireCapturer(kSink);
    ASSERT_TRUE(before);

    server.kill();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !lost.isEmpty(); }));
    EXPECT_EQ(lost.first().at(0).toString(), kSink);
    EXPECT_TRUE(manager->allCapturers().isEmpty());
    EXPECT_TRUE(manager->defaultCapturer().isNull());
    // The old capturer's thread has ended with its device; the object stays valid for its holder.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return before->isFinished(); }));

    ASSERT_TRUE(server.start());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !ready.isEmpty(); }));
    EXPECT_EQ(ready.first().at(0).toString(), kSink);
    QSharedPointer<AudioCapturer> after = manager->acquireCapturer(kSink);
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_EQ(manager->defaultCapturer(), kSink);
    CapturerRecorder recorder(after.data());
    EXPECT_TRUE(recorder.waitForBlocks(2));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return recorder.peakCount() >= 2; }));
}

TEST(AudioServerLoss, NoServerAtTheStartIsLoggedAndTheDevicesComeWhenItAnswers) {
    PulseServerProcess server;
    qputenv("PULSE_SERVER", server.address().toLocal8Bit());
    auto manager = std::make_unique<AudioCapManager>();
    QueuedSignalSpy ready(manager.get(), &AudioCapManager::capturerReady);
    EXPECT_TRUE(manager->allCapturers().isEmpty());
    EXPECT_FALSE(manager->isConnected());

    ASSERT_TRUE(server.start());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !ready.isEmpty(); }));
    EXPECT_TRUE(manager->allCapturers().contains(kSink));
}

TEST(AudioServerLoss, FollowsTheDefaultSinkAsTheServerChangesIt) {
    PulseServerProcess server;
    ASSERT_TRUE(server.start());
    qputenv("PULSE_SERVER", server.address().toLocal8Bit());
    auto manager = std::make_unique<AudioCapManager>();
    EXPECT_EQ(manager->defaultCapturer(), kSink);
    EXPECT_EQ(manager->defaultCaptureDeviceId(), kSink + QStringLiteral(".monitor"));

    NullSink second(QStringLiteral("second"), QStringLiteral("Second"));
    ASSERT_TRUE(second.isLoaded());
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return manager->allCapturers().contains(second.name()); }));
    bool ok = false;
    pactl({QStringLiteral("set-default-sink"), second.name()}, &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(
        TestSupport::waitUntil([&] { return manager->defaultCapturer() == second.name(); }));
    second.unload();
    // The server falls back to the sink that is left.
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return manager->defaultCapturer() == kSink &&
               manager->allCapturers() == QList<QString>{kSink};
    }));
}

TEST(AudioServerLoss, DestroyingTheManagerEndsEveryCaptureThread) {
    PulseServerProcess server;
    ASSERT_TRUE(server.start());
    qputenv("PULSE_SERVER", server.address().toLocal8Bit());
    auto manager = std::make_unique<AudioCapManager>();
    QSharedPointer<AudioCapturer> held = manager->acquireCapturer(kSink);
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->isRunning());
    manager.reset();
    EXPECT_TRUE(held->isFinished());
}

// A server that does not answer in time leaves the stream being made when its hold ends: it is
// ended as soon as the server makes it, not left recording for nobody.
TEST(AudioServerLoss, AStreamMadeAfterItsHoldEndedIsEndedOnceMade) {
    PulseServerProcess server;
    ASSERT_TRUE(server.start());
    qputenv("PULSE_SERVER", server.address().toLocal8Bit());
    auto manager = std::make_unique<AudioCapManager>();
    ASSERT_TRUE(manager->allCapturers().contains(kSink));
    LogCapture log;

    ASSERT_EQ(::kill(static_cast<pid_t>(server.pid()), SIGSTOP), 0);
    QSharedPointer<AudioCapturer> held = manager->acquireCapturer(kSink);
    ASSERT_TRUE(held);
    const bool asked = log.waitFor(QStringLiteral("starts: an effect listens"));
    held.reset();
    manager->releaseCapturer(kSink);
    const bool parked = asked && log.waitFor(QStringLiteral("is still being made"));
    ASSERT_EQ(::kill(static_cast<pid_t>(server.pid()), SIGCONT), 0);
    ASSERT_TRUE(parked);
    EXPECT_TRUE(log.waitFor(QStringLiteral("was made after its hold ended")));
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return recordStreams(QCoreApplication::applicationPid(), kSink + ".monitor") == 0;
    }));
    // And the capturer records when held again.
    held = manager->acquireCapturer(kSink);
    ASSERT_TRUE(held);
    CapturerRecorder recorder(held.data());
    EXPECT_TRUE(recorder.waitForBlocks(2));
    held.reset();
    manager->releaseCapturer(kSink);
}

} // namespace
