// Its own program: it counts the record streams its process has open on the test desktop's
// sound server, and holds left behind by other tests of the same process would count too.
#include "AudioCapManager.h"
#include "AudioTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <memory>

using namespace AudioTest;

namespace {

qint64 self() {
    return QCoreApplication::applicationPid();
}

TEST(AudioCaptureOnDemand, RecordsOnlyWhileSomeoneHoldsTheCapturer) {
    AudioCapManager *manager = AudioCapManager::instance();
    NullSink sink(QStringLiteral("hold"), QStringLiteral("Hold"));
    ASSERT_TRUE(sink.isLoaded());
    ASSERT_TRUE(waitForCapturer(manager, sink.name(), true));
    // Every device has its capturer, and none of them records: not the desktop's sink either.
    EXPECT_TRUE(manager->allCapturers().contains(QStringLiteral("glimora_null")));
    EXPECT_EQ(recordStreams(self()), 0);

    // Two holders share one stream.
    QSharedPointer<AudioCapturer> first = manager->acquireCapturer(sink.name());
    QSharedPointer<AudioCapturer> second = manager->acquireCapturer(sink.name());
    ASSERT_TRUE(first);
    ASSERT_EQ(first, second);
    ASSERT_TRUE(waitForOwnStreams(sink.monitor(), 1));
    EXPECT_EQ(recordStreams(self()), 1);
    CapturerRecorder recorder(first.data());
    TonePlayer player;
    ASSERT_TRUE(player.play(sink.name(), 0.5, 0.5));
    ASSERT_GE(recorder.waitForTone(10.0f), 0);

    // One holder lets go: the other still hears the tone. Blocks after the release are looked
    // at until one carries it: a player kept waiting by a busy machine leaves silent gaps.
    second.reset();
    manager->releaseCapturer(sink.name());
    EXPECT_EQ(recordStreams(self(), sink.monitor()), 1);
    CapturerRecorder afterRelease(first.data());
    const int toneBlock = afterRelease.waitForTone(10.0f);
    ASSERT_GE(toneBlock, 1);
    const QVector<SoundChannel> heardAfter = afterRelease.block(toneBlock - 1);
    ASSERT_EQ(heardAfter.size(), 2);
    EXPECT_EQ(loudestBin(heardAfter[0]), kToneBin);

    // The last one lets go: the stream is gone, though the capturer stays for the device.
    ASSERT_TRUE(letGo(first, sink.name()));
    EXPECT_TRUE(manager->allCapturers().contains(sink.name()));
    // A release nobody owes changes nothing: the next hold records again.
    manager->releaseCapturer(sink.name());
    manager->releaseCapturer(QStringLiteral("no_such_sink"));
    QSharedPointer<AudioCapturer> again = manager->acquireCapturer(sink.name());
    ASSERT_TRUE(again);
    ASSERT_TRUE(waitForOwnStreams(sink.monitor(), 1));
    CapturerRecorder heard(again.data());
    EXPECT_GE(heard.waitForTone(10.0f), 0);
    letGoAndUnload(again, sink);
}

TEST(AudioCaptureOnDemand, ADeviceThatComesBackWhileHeldRecordsAndANewOneDoesNot) {
    AudioCapManager *manager = AudioCapManager::instance();
    auto held = std::make_unique<NullSink>(QStringLiteral("back"), QStringLiteral("Back"));
    ASSERT_TRUE(held->isLoaded());
    const QString name = held->name();
    const QString monitor = held->monitor();
    ASSERT_TRUE(waitForCapturer(manager, name, true));
    QSharedPointer<AudioCapturer> old = manager->acquireCapturer(name);
    ASSERT_TRUE(old);
    ASSERT_TRUE(waitForOwnStreams(monitor, 1));

    // The device goes: its stream goes with it, while the hold stays.
    held.reset();
    ASSERT_TRUE(waitForCapturer(manager, name, false));
    EXPECT_TRUE(waitForOwnStreams(QString(), 0));
    NullSink other(QStringLiteral("other"), QStringLiteral("Other"));
    ASSERT_TRUE(other.isLoaded());
    ASSERT_TRUE(waitForCapturer(manager, other.name(), true));

    // The same device again: it records with nobody asking anew; the other one stays silent.
    held = std::make_unique<NullSink>(QStringLiteral("back"), QStringLiteral("Back"));
    ASSERT_EQ(held->name(), name);
    ASSERT_TRUE(waitForCapturer(manager, name, true));
    ASSERT_TRUE(waitForOwnStreams(monitor, 1));
    EXPECT_EQ(recordStreams(self(), other.monitor()), 0);
    QSharedPointer<AudioCapturer> now = manager->acquireCapturer(name);
    ASSERT_TRUE(now);
    EXPECT_NE(now, old);
    CapturerRecorder recorder(now.data());
    EXPECT_TRUE(recorder.waitForBlocks(2));

    // Both holds end, the old one too, which was taken before the device went away.
    old.reset();
    manager->releaseCapturer(name);
    EXPECT_EQ(recordStreams(self(), monitor), 1);
    EXPECT_TRUE(letGo(now, name));
    unloadAndForget(*held);
    unloadAndForget(other);
}

TEST(AudioCaptureOnDemand, HoldsTooShortForTheStreamToComeUpLeaveNoStreamBehind) {
    AudioCapManager *manager = AudioCapManager::instance();
    NullSink sink(QStringLiteral("brief"), QStringLiteral("Brief"));
    ASSERT_TRUE(sink.isLoaded());
    ASSERT_TRUE(waitForCapturer(manager, sink.name(), true));
    // The server may still be making the stream when the hold ends.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(manager->acquireCapturer(sink.name()));
        manager->releaseCapturer(sink.name());
        QThread::msleep(i);
    }
    EXPECT_TRUE(waitForOwnStreams(QString(), 0));
    // And the capturer still records when held again.
    QSharedPointer<AudioCapturer> held = manager->acquireCapturer(sink.name());
    ASSERT_TRUE(held);
    CapturerRecorder recorder(held.data());
    EXPECT_TRUE(recorder.waitForBlocks(2));
    EXPECT_EQ(recordStreams(self(), sink.monitor()), 1);
    letGoAndUnload(held, sink);
}

// A capturer nobody holds may wait for hours (a colour effect in the tray): its thread ends,
// with its connection to the sound server, and the next hold makes it again and records.
TEST(AudioCaptureOnDemand, AnUnheldCapturersThreadEndsAndTheNextHoldMakesItAgain) {
    AudioCapManager *manager = AudioCapManager::instance();
    NullSink sink(QStringLiteral("idle"), QStringLiteral("Idle"));
    ASSERT_TRUE(sink.isLoaded());
    ASSERT_TRUE(waitForCapturer(manager, sink.name(), true));
    // Held once and let go, the pointer kept to watch the thread.
    QSharedPointer<AudioCapturer> watched = manager->acquireCapturer(sink.name());
    ASSERT_TRUE(watched);
    ASSERT_TRUE(waitForOwnStreams(sink.monitor(), 1));
    manager->releaseCapturer(sink.name());
    EXPECT_TRUE(waitForOwnStreams(QString(), 0));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return watched->isFinished(); }, 60000))
        << "the thread of a capturer nobody holds still runs";

    QSharedPointer<AudioCapturer> held = manager->acquireCapturer(sink.name());
    ASSERT_EQ(held, watched);
    EXPECT_TRUE(held->isRunning());
    ASSERT_TRUE(waitForOwnStreams(sink.monitor(), 1));
    CapturerRecorder recorder(held.data());
    TonePlayer player;
    ASSERT_TRUE(player.play(sink.name(), 0.5, 0.5));
    EXPECT_GE(recorder.waitForTone(10.0f), 0);
    watched.reset();
    letGoAndUnload(held, sink);
}

// In a long digital silence the capturer's stream rests and nothing is analysed; the first
// sound wakes it and is analysed, and the next silence lets it rest again.
TEST(AudioCaptureRest, ASilentStreamRestsUntilTheFirstSoundAndAgainAfterIt) {
    NullSink sink(QStringLiteral("rest"), QStringLiteral("Rest"));
    ASSERT_TRUE(sink.isLoaded());
    QSharedPointer<AudioCapturer> held = holdCapturer(sink);
    ASSERT_TRUE(held);
    CapturerRecorder recorder(held.data(), true, false);
    ASSERT_TRUE(recorder.waitForBlocks(2));
    ASSERT_TRUE(waitForRest(sink.monitor(), true).index >= 0);
    // Blocks already on their way when it came to rest are let in first.
    TestSupport::spin(300);
    const int restingBlocks = recorder.blockCount();
    TestSupport::spin(500);
    EXPECT_EQ(recorder.blockCount(), restingBlocks);

    TonePlayer player;
    ASSERT_TRUE(player.play(sink.name(), 0.5, 0.5));
    const int toneBlock = recorder.waitForTone(10.0f);
    ASSERT_GE(toneBlock, 1);
    EXPECT_EQ(loudestBin(recorder.block(toneBlock - 1)[0]), kToneBin);
    EXPECT_EQ(loudestBin(recorder.block(toneBlock - 1)[1]), kToneBin);
    EXPECT_TRUE(waitForRest(sink.monitor(), false).index >= 0);

    player.stop();
    EXPECT_TRUE(waitForRest(sink.monitor(), true).index >= 0);
    const int silentBlocks = recorder.blockCount();
    ASSERT_TRUE(player.play(sink.name(), 0.5, 0.5));
    EXPECT_GT(recorder.waitForTone(10.0f, kWaitMs, silentBlocks), silentBlocks);

    player.stop();
    letGoAndUnload(held, sink);
}

// The peak effects keep moving in silence: while someone meters the peaks the stream never
// rests, a listener that comes wakes a resting one, and once it leaves the stream rests again.
TEST(AudioCaptureRest, PeakListenersKeepTheStreamAwake) {
    NullSink sink(QStringLiteral("restpeaks"), QStringLiteral("RestPeaks"));
    ASSERT_TRUE(sink.isLoaded());
    QSharedPointer<AudioCapturer> held = holdCapturer(sink);
    ASSERT_TRUE(held);
    CapturerRecorder spectra(held.data(), true, false);
    ASSERT_TRUE(waitForRest(sink.monitor(), true).index >= 0);

    auto peaks = std::make_unique<CapturerRecorder>(held.data(), false);
    EXPECT_TRUE(waitForRest(sink.monitor(), false).index >= 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return peaks->peakCount() >= 5; }));
    // Three seconds of silence later it still delivers the peaks.
    TestSupport::spin(3000);
    const int metered = peaks->peakCount();
    const QList<RecordStream> streams = listRecordStreams(self(), sink.monitor());
    ASSERT_EQ(streams.size(), 1);
    EXPECT_FALSE(streams.first().corked);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return peaks->peakCount() > metered; }));

    peaks.reset();
    EXPECT_TRUE(waitForRest(sink.monitor(), true).index >= 0);
    letGoAndUnload(held, sink);
}

} // namespace
