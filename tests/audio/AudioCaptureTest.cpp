/*
 * Exercises device listing, the capture manager and single capturers against a running sound
 * server, with null sinks as devices and played tones as input. Server events arrive on other
 * threads, so a test acts, polls with waitUntil() until the effect shows, and then checks the
 * state. The manager is one shared instance, so its capturers outlive a single test and are asked
 * for by sink name. The tone fixture loads a sink, acquires its capturer and attaches a recorder,
 * whose spectrum blocks and peak texts the tests read back.
 */
#include "AudioCapManager.h"
#include "AudioDeviceEnumerator.h"
#include "AudioTestSupport.h"
#include "QueuedSignalSpy.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QMetaType>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <cmath>

using namespace AudioTest;

namespace {

// An enumerator that notes what its hooks are told.
class RecordingEnumerator : public AudioDeviceEnumerator {
public:
    // Loading starts in this constructor's body because the object is by then a
    // RecordingEnumerator with its members built. Started from the base constructor, the virtual
    // hooks would not reach the overrides below.
    RecordingEnumerator() { loadResult = loadCurrentDevices(); }
    // Shut down here, while the mutex and the lists still exist. By the time the base destructor
    // runs they are destroyed, and a hook on the enumerator's thread could no longer use them.
    ~RecordingEnumerator() override { shutdown(); }

    // Returns a copy taken under the lock, so the caller can search it while the hooks go on
    // appending.
    QStringList ready() const {
        QMutexLocker lock(&m_mutex);
        return m_ready;
    }
    QStringList lost() const {
        QMutexLocker lock(&m_mutex);
        return m_lost;
    }
    // Whether a hook ran on the thread that made the enumerator.
    bool hookOnMakingThread() const {
        QMutexLocker lock(&m_mutex);
        return m_hookOnMakingThread;
    }
    long loadResult = -1;

protected:
    void onDeviceReady(const AudioEndpoint &device, const QString &id) override {
        QMutexLocker lock(&m_mutex);
        EXPECT_EQ(device.id, id);
        m_ready.append(id);
        // Sticky: one call on the making thread sets it for good, and later calls elsewhere do not
        // clear it. thread() is the thread this QObject lives on, which is the one that made it.
        m_hookOnMakingThread = m_hookOnMakingThread || QThread::currentThread() == thread();
    }
    void onDeviceLost(const QString &id) override {
        QMutexLocker lock(&m_mutex);
        m_lost.append(id);
    }

private:
    // Guards the fields below, written by the hooks and read by the test's thread. It is mutable
    // so that the const getters can lock it.
    mutable QMutex m_mutex;
    QStringList m_ready;
    QStringList m_lost;
    bool m_hookOnMakingThread = false;
};

TEST(AudioDeviceEnumerator, ListsTheDesktopsNullSinkWithItsDescriptionAndTheDefaults) {
    RecordingEnumerator enumerator;
    ASSERT_EQ(enumerator.loadResult, 0);
    // The devices come from the enumerator's own thread once the server has answered.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return enumerator.ready().contains(QStringLiteral("glimora_null")); }));
    EXPECT_TRUE(enumerator.isConnected());
    EXPECT_TRUE(enumerator.deviceIds().contains(QStringLiteral("glimora_null")));
    // Listing the devices (and, in the manager, making their capturers) waits on the server:
    // never on the thread that made the enumerator, the main thread in the program.
    EXPECT_FALSE(enumerator.hookOnMakingThread());
    const AudioEndpoint sink = enumerator.endpoint(QStringLiteral("glimora_null"));
    EXPECT_EQ(sink.description, QStringLiteral("GlimoraNull"));
    EXPECT_EQ(sink.monitorSource, QStringLiteral("glimora_null.monitor"));
    EXPECT_GT(sink.sampleRate, 0);
    EXPECT_GT(sink.channels, 0);
    // Sources (the monitors among them) are never output devices.
    for (const QString &id : enumerator.deviceIds()) {
        EXPECT_FALSE(id.endsWith(QLatin1String(".monitor"))) << id.toStdString();
    }
    // The defaults are compared with what the server itself reports, so the test does not depend
    // on which sink or source the desktop has as its default.
    EXPECT_EQ(enumerator.defaultRenderDeviceId(), pactl({QStringLiteral("get-default-sink")}));
    EXPECT_EQ(enumerator.defaultCaptureDeviceId(), pactl({QStringLiteral("get-default-source")}));
    EXPECT_FALSE(enumerator.endpoint(QStringLiteral("no_such_sink")).isValid());
}

TEST(AudioDeviceEnumerator, FollowsSinksThatComeAndGoInOrder) {
    RecordingEnumerator enumerator;
    ASSERT_EQ(enumerator.loadResult, 0);
    QString name;
    {
        NullSink sink(QStringLiteral("follow"), QStringLiteral("Follow"));
        ASSERT_TRUE(sink.isLoaded());
        // The name is copied out because the checks after this block need it when the sink object
        // is gone.
        name = sink.name();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return enumerator.deviceIds().contains(name); }));
        EXPECT_EQ(enumerator.endpoint(name).description, QStringLiteral("Follow"));
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] { return enumerator.lost().contains(name); }));
    EXPECT_FALSE(enumerator.deviceIds().contains(name));
    // Counted after the loss has arrived, so a device announced twice at any point of its life
    // shows up here as 2.
    EXPECT_EQ(enumerator.ready().count(name), 1);
    EXPECT_EQ(enumerator.lost().count(name), 1);
}

TEST(AudioCapManager, RegistersTheTypesTheProgramConnectsBy) {
    AudioCapManager::instance();
    for (const char *name : {"QVector<SoundChannel>", "QVector<Spectrum>",
                             "QVector<QVector<QString>>", "QSharedPointer<AudioCapturer>"}) {
        // QMetaType::type() gives 0 for a name that is not registered. Queued connections look
        // argument types up by name, so these strings have to match the spelling used in the
        // signals.
        EXPECT_NE(QMetaType::type(name), 0) << name;
    }
    EXPECT_EQ(AudioCapManager::instance(), AudioCapManager::instance());
}

TEST(AudioCapManager, HasACapturerPerSinkOnceTheServerHasAnswered) {
    AudioCapManager *manager = AudioCapManager::instance();
    ASSERT_TRUE(waitForCapturer(manager, QStringLiteral("glimora_null")));
    EXPECT_EQ(manager->capturerDesc(QStringLiteral("glimora_null")), QStringLiteral("GlimoraNull"));
    EXPECT_EQ(manager->defaultCapturer(), pactl({QStringLiteral("get-default-sink")}));
    // The returned pointer is a temporary that dies with this statement, but the manager's hold
    // does not end with it: releaseCapturer() below ends it by name.
    EXPECT_TRUE(manager->acquireCapturer(QStringLiteral("glimora_null")));
    // A monitor is a source, not an output device, so its name has no capturer and the result is a
    // null pointer.
    EXPECT_FALSE(manager->acquireCapturer(QStringLiteral("glimora_null.monitor")));
    EXPECT_TRUE(manager->capturerDesc(QStringLiteral("no_such_sink")).isNull());
    manager->releaseCapturer(QStringLiteral("glimora_null"));
    EXPECT_TRUE(manager->acquireCapturer(QStringLiteral("glimora_null")));
}

TEST(AudioCapManager, ASinkLoadedLaterGetsACapturerAndLosesItWhenUnloaded) {
    AudioCapManager *manager = AudioCapManager::instance();
    // Both spies are connected before the sink is loaded. Connected later, they could miss a
    // signal that came in between.
    QueuedSignalSpy ready(manager, &AudioCapManager::capturerReady);
    QueuedSignalSpy lost(manager, &AudioCapManager::capturerLost);
    QString name;
    // Watches the capturer without owning it: a QPointer turns null when its object is destroyed,
    // so it shows the deletion without delaying it.
    QPointer<AudioCapturer> held;
    {
        NullSink sink(QStringLiteral("later"), QStringLiteral("LaterSink"));
        ASSERT_TRUE(sink.isLoaded());
        name = sink.name();
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            // Searches all the signals noted so far, since another device may have been announced
            // before or after this one.
            for (const QList<QVariant> &args : ready) {
                if (args.at(0).toString() == name) {
                    return true;
                }
            }
            return false;
        }));
        EXPECT_TRUE(manager->allCapturers().contains(name));
        EXPECT_EQ(manager->capturerDesc(name), QStringLiteral("LaterSink"));
        // Declared after the sink, so it is destroyed first at the end of the block: the test's
        // pointer is gone before the sink is unloaded.
        QSharedPointer<AudioCapturer> capturer = manager->acquireCapturer(name);
        ASSERT_TRUE(capturer);
        held = capturer.data();
        EXPECT_TRUE(capturer->isRunning());
        // It lives on the manager's thread, where its deferred deletion runs.
        EXPECT_EQ(capturer->thread(), manager->thread());
    }
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return !lost.isEmpty() && lost.last().at(0).toString() == name; }));
    EXPECT_FALSE(manager->allCapturers().contains(name));
    EXPECT_FALSE(manager->acquireCapturer(name));
    // Nobody holds it any more: it goes on the manager's thread.
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        // Deferred deletions are posted events that plain event processing can leave queued, so
        // each poll sends them explicitly for objects of the calling thread.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return held.isNull();
    }));
}

// The application object drops the deletions still queued as it goes: a capturer the job thread
// let go after the program's last turn of the event loop would never be deleted.
TEST(AudioCapManager, ACapturerDroppedAfterTheLastTurnOfTheEventLoopIsDeletedAsTheProgramEnds) {
    // Runs as a process of its own because the application object has to be destroyed, which this
    // test program cannot do to itself midway.
    QProcess probe;
    probe.start(QStringLiteral(GLIMORA_AUDIO_EXIT_PROBE), QStringList());
    // Twice the usual wait, because the probe itself may spend a full kWaitMs waiting for the
    // loss, on top of its setup.
    ASSERT_TRUE(probe.waitForFinished(2 * TestSupport::kWaitMs)) << "the probe did not end";
    const QByteArray said = probe.readAllStandardOutput().trimmed();
    // A failed setup exits with 2 and explains itself on standard error. A capturer left undeleted
    // still exits with 0 and is told apart by the printed word.
    ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    EXPECT_EQ(said.toStdString(), "deleted");
}

// The capturer of a sink of the test's own, with a recorder attached.
class ToneCapture : public ::testing::Test {
protected:
    // A failed ASSERT leaves this method early and skips the test body, but TearDown() still runs,
    // so it may find later members null.
    void SetUp() override {
        sink = std::make_unique<NullSink>(QStringLiteral("tone"), QStringLiteral("Tone"));
        ASSERT_TRUE(sink->isLoaded());
        AudioCapManager *manager = AudioCapManager::instance();
        ASSERT_TRUE(
            TestSupport::waitUntil([&] { return manager->allCapturers().contains(sink->name()); }));
        capturer = manager->acquireCapturer(sink->name());
        ASSERT_TRUE(capturer);
        recorder = std::make_unique<CapturerRecorder>(capturer.data());
    }
    void TearDown() override {
        player.stop();
        // The recorder was given the bare capturer pointer, so it goes before the capturer does.
        recorder.reset();
        if (capturer) {
            capturer.reset();
            // The hold is ended by name, so this comes while the sink still exists, and just when
            // acquiring had succeeded.
            AudioCapManager::instance()->releaseCapturer(sink->name());
        }
        if (sink) {
            unloadAndForget(*sink);
        }
        sink.reset();
    }

    // The magnitude of the tone's bin once it holds still over three blocks in a row.
    float steadyToneMagnitude(int channel) {
        // Stays -1 if the tone never settles in time, which fails the callers' comparisons.
        float steady = -1;
        int seen = recorder->blockCount();
        TestSupport::waitUntil([&] {
            // Here seen is the index of the newest of three blocks. With 10 blocks recorded at the
            // start, the first comparison waits for block 10 and takes blocks 8, 9 and 10.
            for (; seen >= 2 && seen < recorder->blockCount(); ++seen) {
                const float a = recorder->block(seen - 2)[channel].spectrums[kToneBin].magnitude;
                const float b = recorder->block(seen - 1)[channel].spectrums[kToneBin].magnitude;
                const float c = recorder->block(seen)[channel].spectrums[kToneBin].magnitude;
                // The first condition keeps out silence. The others allow 0.5 % of drift: with a =
                // 100, b and c must both lie within 0.5 of it.
                if (a > 1 && std::abs(a - b) < 0.005 * a && std::abs(a - c) < 0.005 * a) {
                    steady = c;
                    return true;
                }
            }
            // Started with fewer than two blocks, the loop above would never be entered. Raising
            // seen to 2 lets it begin once block 2 exists.
            seen = qMax(seen, 2);
            return false;
        });
        return steady;
    }

    std::unique_ptr<NullSink> sink;
    QSharedPointer<AudioCapturer> capturer;
    std::unique_ptr<CapturerRecorder> recorder;
    TonePlayer player;
};

TEST_F(ToneCapture, AToneAt1500HzPeaksAtBin64OnBothChannelsLeftFirst) {
    // A bin's width follows from the sample rate, so at another rate the tone would not fall on
    // kToneBin.
    EXPECT_EQ(capturer->Format().sampleRate, kToneRate);
    ASSERT_TRUE(player.play(sink->name(), 0.5, 0.25));
    const int first = recorder->waitForTone(10.0f);
    // A negative result means that no tone was heard in time, and it could not serve as a block
    // index.
    ASSERT_GE(first, 0);
    ASSERT_TRUE(recorder->waitForBlocks(3));
    for (int i = first; i < first + 3; ++i) {
        const QVector<SoundChannel> block = recorder->block(i);
        ASSERT_EQ(block.size(), 2);
        // Channel numbers start at 1 while the block is indexed from 0.
        EXPECT_EQ(block[0].channel, 1u);
        EXPECT_EQ(block[1].channel, 2u);
        EXPECT_EQ(block[0].spectrums.size(), 341);
        EXPECT_EQ(block[1].spectrums.size(), 341);
        EXPECT_EQ(loudestBin(block[0]), kToneBin);
        EXPECT_EQ(loudestBin(block[1]), kToneBin);
        // The left channel plays twice as loud as the right.
        EXPECT_NEAR(block[0].spectrums[kToneBin].magnitude / block[1].spectrums[kToneBin].magnitude,
                    2.0, 0.05);
    }
}

TEST_F(ToneCapture, SilenceGivesNearZeroMagnitudes) {
    ASSERT_TRUE(recorder->waitForBlocks(3));
    const QVector<SoundChannel> block = recorder->block(recorder->blockCount() - 1);
    ASSERT_EQ(block.size(), 2);
    for (const SoundChannel &channel : block) {
        EXPECT_LT(largestMagnitude(channel), 1e-3f);
    }
}

TEST_F(ToneCapture, PeakTextsOfAFullScaleToneAndOfSilence) {
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder->peakCount() >= 3; }));
    const QVector<QVector<QString>> silent = recorder->lastPeaks();
    ASSERT_EQ(silent.size(), 2);
    for (const QVector<QString> &channel : silent) {
        // Each channel has two texts, the linear peak and its logarithm. Silence has no finite
        // logarithm and reads -200.000 instead.
        EXPECT_EQ(channel, (QVector<QString>{QStringLiteral("0.000"), QStringLiteral("-200.000")}));
    }
    ASSERT_TRUE(player.play(sink->name(), 1.0, 0.5));
    // The second text is ten times the natural logarithm: 10 * ln(1.0) = 0.000 and 10 * ln(0.5) =
    // -6.931, where 20 * log10(0.5) would give -6.021.
    const QVector<QVector<QString>> loud{{QStringLiteral("1.000"), QStringLiteral("0.000")},
                                         {QStringLiteral("0.500"), QStringLiteral("-6.931")}};
    // Polls for the exact texts, since peaks from before the tone may still come first. value()
    // gives an empty default where nothing is recorded, so the message cannot index out of range.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return recorder->lastPeaks() == loud; }))
        << recorder->lastPeaks().value(0).value(0).toStdString();
}

TEST_F(ToneCapture, TheSpectrumDoesNotDependOnTheSinkVolume) {
    ASSERT_TRUE(sink->setVolumePercent(100));
    ASSERT_TRUE(player.play(sink->name(), 0.5, 0.5));
    ASSERT_GE(recorder->waitForTone(10.0f), 0);
    const float full = steadyToneMagnitude(0);
    ASSERT_GT(full, 0);
    ASSERT_TRUE(sink->setVolumePercent(50));
    // The monitor hears the volume: the peaks (taken from the recorded samples) drop to an
    // eighth (50 % on the server's cubic scale), while the spectrum stays.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const float peak = recorder->lastPeaks().value(0).value(0).toFloat();
        // The expected peak is 0.5 * 0.5^3 = 0.0625, against 0.5 at full volume. Waiting for it
        // makes sure the new volume has taken effect before the spectrum is measured again.
        return peak > 0.05f && peak < 0.08f;
    }));
    const float half = steadyToneMagnitude(0);
    EXPECT_NEAR(half, full, 0.03 * full);
    // Both channels play at 0.5, so the right one can be held against the left one's value at full
    // volume.
    EXPECT_NEAR(steadyToneMagnitude(1), full, 0.03 * full);
}

TEST(AudioCapturer, PeaksArriveWithoutSpectrumListenersAndSpectraOnlyWithThem) {
    AudioCapManager *manager = AudioCapManager::instance();
    ASSERT_TRUE(waitForCapturer(manager, QStringLiteral("glimora_null")));
    QSharedPointer<AudioCapturer> capturer =
        manager->acquireCapturer(QStringLiteral("glimora_null"));
    ASSERT_TRUE(capturer);
    // The false leaves the spectra out, so this recorder listens to the peaks alone.
    CapturerRecorder peaksOnly(capturer.data(), false);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return peaksOnly.peakCount() >= 5; }));
    EXPECT_EQ(peaksOnly.blockCount(), 0);
    // Attached to the same running capturer, which has to begin delivering spectra to a listener
    // that comes later.
    CapturerRecorder both(capturer.data());
    EXPECT_TRUE(both.waitForBlocks(2));
}

} // namespace
