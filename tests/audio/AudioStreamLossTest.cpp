// Its own program: it kills the record streams and the connections of its own process on the
// test desktop's sound server, and counts them; no other test's streams may be among them.
#include "AudioCapManager.h"
#include "AudioTestSupport.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <functional>
#include <memory>

using namespace AudioTest;

namespace {

// The capturer's longest back-off, and a window that holds a few of them.
constexpr int kLongestRetryMs = 4000;
constexpr int kWindowMs = 13000;

qint64 self() {
    return QCoreApplication::applicationPid();
}

// The one record stream of the process on the source, once the server lists it.
RecordStream theStream(const QString &source) {
    RecordStream found{-1, -1, false, -1};
    TestSupport::waitUntil([&] {
        bool ok = false;
        const QList<RecordStream> streams = listRecordStreams(self(), source, &ok);
        if (ok && streams.size() == 1) {
            found = streams.first();
        }
        return found.index >= 0;
    });
    return found;
}

struct Loss {
    const char *id;
    const char *name;
    // What befalls the held capturer's recording; false when it could not be done.
    std::function<bool(const NullSink &sink)> inflict;
};

// The server ends the stream, or the whole connection under the capture thread.
const Loss kLosses[] = {
    {"Killed", "the server kills the stream",
     [](const NullSink &sink) {
         const RecordStream stream = theStream(sink.monitor());
         return stream.index >= 0 && serverCommand({QStringLiteral("kill-source-output"),
                                                    QString::number(stream.index)});
     }},
    {"Disconnected", "the server drops the connection",
     [](const NullSink &sink) {
         const RecordStream stream = theStream(sink.monitor());
         return stream.index >= 0 &&
                serverCommand({QStringLiteral("kill-client"), QString::number(stream.client)});
     }},
    {"WatchKilled", "the server kills the watch beside the stream",
     [](const NullSink &sink) {
         const RecordStream stream = theStream(sink.monitor());
         return stream.watch >= 0 && serverCommand({QStringLiteral("kill-source-output"),
                                                    QString::number(stream.watch)});
     }},
};

class AudioStreamLoss : public ::testing::TestWithParam<Loss> {};

TEST_P(AudioStreamLoss, AHeldCapturerRecordsAgainAndHearsTheTone) {
    AudioCapManager *manager = AudioCapManager::instance();
    NullSink sink(QStringLiteral("loss"), QStringLiteral("Loss"));
    ASSERT_TRUE(sink.isLoaded());
    QSharedPointer<AudioCapturer> held = holdCapturer(sink);
    ASSERT_TRUE(held);
    TonePlayer player;
    ASSERT_TRUE(player.play(sink.name(), 0.5, 0.5));
    CapturerRecorder before(held.data());
    ASSERT_GE(before.waitForTone(10.0f), 0);

    ASSERT_TRUE(GetParam().inflict(sink)) << GetParam().name;

    // The same capturer, still held, makes its stream again: the tone comes through once more,
    // from one stream, and the capturer is still the device's.
    CapturerRecorder after(held.data());
    const int toneBlock = after.waitForTone(10.0f);
    ASSERT_GE(toneBlock, 1) << GetParam().name;
    EXPECT_EQ(loudestBin(after.block(toneBlock - 1)[0]), kToneBin);
    EXPECT_TRUE(waitForOwnStreams(sink.monitor(), 1));
    EXPECT_TRUE(held->isRunning());
    EXPECT_EQ(manager->acquireCapturer(sink.name()), held);
    manager->releaseCapturer(sink.name());

    letGoAndUnload(held, sink);
}

INSTANTIATE_TEST_SUITE_P(Losses, AudioStreamLoss, ::testing::ValuesIn(kLosses),
                         [](const ::testing::TestParamInfo<Loss> &info) {
                             return std::string(info.param.id);
                         });

// A stream that rests in silence is lost like any other: whichever of the two the server
// kills, the capturer records again, rests again, and the next sound still wakes it.
TEST(AudioStreamLoss, AStreamKilledWhileRestingHearsTheNextSound) {
    for (const bool killWatch : {false, true}) {
        SCOPED_TRACE(killWatch ? "the watch killed" : "the resting stream killed");
        NullSink sink(QStringLiteral("restloss"), QStringLiteral("RestLoss"));
        ASSERT_TRUE(sink.isLoaded());
        QSharedPointer<AudioCapturer> held = holdCapturer(sink);
        ASSERT_TRUE(held);
        CapturerRecorder recorder(held.data(), true, false);
        const RecordStream first = waitForRest(sink.monitor(), true);
        ASSERT_GE(first.index, 0);
        ASSERT_TRUE(serverCommand({QStringLiteral("kill-source-output"),
                                   QString::number(killWatch ? first.watch : first.index)}));

        const RecordStream again = waitForRest(sink.monitor(), true);
        ASSERT_GE(again.index, 0);
        EXPECT_NE(again.index, first.index);
        TonePlayer player;
        ASSERT_TRUE(player.play(sink.name(), 0.5, 0.5));
        const int toneBlock = recorder.waitForTone(10.0f);
        ASSERT_GE(toneBlock, 1);
        EXPECT_EQ(loudestBin(recorder.block(toneBlock - 1)[0]), kToneBin);
        player.stop();
        letGoAndUnload(held, sink);
    }
}

TEST(AudioStreamRefusal, StreamsEndedAsSoonAsMadeFromTheFirstAskAreAskedForAgain) {
    NullSink sink(QStringLiteral("refused"), QStringLiteral("Refused"));
    ASSERT_TRUE(sink.isLoaded());
    StreamKiller killer(sink.monitor(), 3);
    QSharedPointer<AudioCapturer> held = holdCapturer(sink);
    ASSERT_TRUE(held);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return killer.killed() == 3; }));
    CapturerRecorder recorder(held.data());
    EXPECT_TRUE(recorder.waitForBlocks(2));
    EXPECT_TRUE(waitForOwnStreams(sink.monitor(), 1));
    letGoAndUnload(held, sink);
}

// A held capturer of a device whose every record stream the server ends as soon as it makes
// it, and the log from before the first ask.
class AudioStreamEndedAlways : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sink.isLoaded());
        killer = std::make_unique<StreamKiller>(sink.monitor());
        held = holdCapturer(sink);
        ASSERT_TRUE(held);
    }
    NullSink sink{QStringLiteral("endless"), QStringLiteral("Endless")};
    LogCapture log;
    std::unique_ptr<StreamKiller> killer;
    QSharedPointer<AudioCapturer> held;
};

// Such a server is asked ever less often, down to the longest back-off, and the log holds one
// line per such period, not one per failure. Only a stream that lives lets the back-off start
// afresh.
TEST_F(AudioStreamEndedAlways, TheServerIsAskedEveryFourSecondsAndLoggedOnce) {
    // 250, 500, 1000 and 2000 ms, then the longest: the first failure is logged, the next four
    // in one line.
    ASSERT_TRUE(log.waitFor(QStringLiteral("asked for again in 4000 ms")));
    EXPECT_EQ(log.count(QtCriticalMsg, sink.monitor()), 1);
    EXPECT_EQ(log.count(QStringLiteral("asked for again in 250 ms")), 1);
    EXPECT_EQ(log.count(QStringLiteral("4 more failures, 5 in a row")), 1);

    // Asks are at least the longest back-off apart, however slow the machine: no more of them
    // fit the window, and each writes one line at most, none with a shorter back-off.
    log.clear();
    const int killedBefore = killer->killed();
    QElapsedTimer window;
    window.start();
    TestSupport::spin(kWindowMs);
    const qint64 windowMs = window.elapsed();
    const int asks = killer->killed() - killedBefore;
    EXPECT_GE(asks, 1);
    EXPECT_LE(asks, windowMs / kLongestRetryMs + 1);
    const QStringList lines = log.take().filter(sink.monitor());
    EXPECT_GE(lines.size(), 1);
    EXPECT_LE(lines.size(), asks + 1) << lines.join(QLatin1Char('\n')).toStdString();
    for (const QString &line : lines) {
        EXPECT_TRUE(line.contains(QStringLiteral("asked for again in 4000 ms")))
            << line.toStdString();
        // One ask a period at the longest back-off: each line tells of the one failure since.
        EXPECT_TRUE(line.contains(QStringLiteral(": 1 more failure, "))) << line.toStdString();
    }

    // Left alone, the stream lives and ends the run; the next failure is logged as a first one,
    // with the shortest back-off.
    killer->stop();
    ASSERT_TRUE(log.waitFor(QStringLiteral("runs again after")));
    ASSERT_TRUE(waitForOwnStreams(sink.monitor(), 1));
    log.clear();
    killer = std::make_unique<StreamKiller>(sink.monitor(), 1);
    EXPECT_TRUE(log.waitFor(QStringLiteral("asked for again in 250 ms")));
    EXPECT_EQ(log.count(QtCriticalMsg, sink.monitor()), 1);
    CapturerRecorder recorder(held.data());
    EXPECT_TRUE(recorder.waitForBlocks(2));
    letGoAndUnload(held, sink);
}

// A run of failures ends when nobody listens: the next listening is a start of its own, logged
// as such, and its first failure is a first one, at the shortest back-off, not part of a run
// that spans the idle time. Every line of a run is the capturer's.
TEST_F(AudioStreamEndedAlways, ARunOfFailuresEndsWhenNobodyListens) {
    ASSERT_TRUE(log.waitFor(QStringLiteral("asked for again in 250 ms")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return killer->killed() >= 2; }));
    const QStringList run =
        log.lines().filter(sink.monitor()).filter(QStringLiteral("asked for again"));
    ASSERT_FALSE(run.isEmpty());
    for (const QString &line : run) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("[AudioCapturer]: "))) << line.toStdString();
    }

    ASSERT_TRUE(letGo(held, sink.name()));
    EXPECT_TRUE(log.waitFor(QStringLiteral("failures in a row: no effect listens")));
    killer.reset();
    log.clear();
    held = holdCapturer(sink);
    ASSERT_TRUE(held);
    EXPECT_TRUE(log.waitFor(QStringLiteral("starts: an effect listens")));
    ASSERT_TRUE(waitForOwnStreams(sink.monitor(), 1));
    killer = std::make_unique<StreamKiller>(sink.monitor(), 1);
    EXPECT_TRUE(log.waitFor(QStringLiteral("asked for again in 250 ms")));
    CapturerRecorder recorder(held.data());
    EXPECT_TRUE(recorder.waitForBlocks(2));
    // No line counts this failure as one more of an earlier run.
    EXPECT_EQ(log.count(QStringLiteral("more failure")), 0) << log.lines().join('\n').toStdString();
    letGoAndUnload(held, sink);
}

// Peaks are metered only for a listener; one that comes while the capturer records for spectra
// alone gets them from then on, at the tone's level.
TEST(AudioPeakListener, ALateListenerOfThePeaksGetsThem) {
    NullSink sink(QStringLiteral("peaks"), QStringLiteral("Peaks"));
    ASSERT_TRUE(sink.isLoaded());
    QSharedPointer<AudioCapturer> held = holdCapturer(sink);
    ASSERT_TRUE(held);
    TonePlayer player;
    ASSERT_TRUE(player.play(sink.name(), 0.5, 0.5));
    CapturerRecorder spectra(held.data(), true, false);
    ASSERT_GE(spectra.waitForTone(10.0f), 0);

    CapturerRecorder peaks(held.data(), false);
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return peaks.peakCount() > 0 &&
               peaks.lastPeaks().value(0).value(0) == QStringLiteral("0.500");
    }));
    EXPECT_EQ(peaks.lastPeaks().size(), 2);
    letGoAndUnload(held, sink);
}

} // namespace
