#include "AudioCapManager.h"
#include "AudioPeakValues.h"
#include "AudioTestSupport.h"
#include "EffectTestSupport.h"
#include "MediaSourceOptWidget.h"
#include "MusicMode1.h"
#include "MusicMode2.h"
#include "MusicTestSupport.h"
#include "TestSupport.h"

#include <QComboBox>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace MusicTest;
using namespace AudioTest;

namespace {

const QString kMode1 = QStringLiteral("com.glimora.dynamicMusic.mode_1");
const QString kMode2 = QStringLiteral("com.glimora.dynamicMusic.mode_2");
const QString kPeaks1 = QStringLiteral("com.glimora.dynamicMusic.peakValues_1");

bool hasCapturer(const QString &id) {
    return AudioCapManager::instance()->allCapturers().contains(id);
}

// A worker of another kind on a controller of ten LEDs, its source stored as the device.
template <class Worker>
IEffectWorkerPtr workerOn(const QString &effectId, const QString &controller,
                          const QString &source) {
    ConfigurationManager *config = ConfigurationManager::instance();
    config->setEffectJsonValue(effectId, controller, QString(), QJsonValue(QJsonValue::Null));
    config->setEffectJsonValue(effectId, controller, "audioSource", source);
    ControlOptions options;
    options.id = controller;
    options.nbLeds = 10;
    options.lines = {10};
    auto *worker = new Worker(record(effectId));
    worker->load(options);
    return makeEffectWorkerPtr(worker);
}

// Makes the device the sound server's default output and waits until the process's capture
// manager has heard of it.
bool makeDefault(const QString &sink) {
    bool ok = false;
    pactl({"set-default-sink", sink}, &ok);
    return ok && TestSupport::waitUntil(
                     [&] { return AudioCapManager::instance()->defaultCapturer() == sink; });
}

QString storedSource(const QString &controller) {
    return EffectTest::effectFile(kMode1)
        .value(controller)
        .toObject()
        .value("audioSource")
        .toString();
}

// Two devices of the test's own for the whole program: every device that comes and goes is
// work for each capture manager listening to the sound server.
class MusicSourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        first = new NullSink("srcA", "SourceA");
        second = new NullSink("srcB", "SourceB");
    }
    static void TearDownTestSuite() {
        unloadAndForget(*first);
        unloadAndForget(*second);
        delete first;
        delete second;
    }
    // The sound server's default output is the desktop's, not the test's: a test that moves it
    // and stops at a failed assertion must not leave it moved for the tests after it.
    void SetUp() override {
        m_defaultSink = pactl({"get-default-sink"});
        ASSERT_TRUE(first->isLoaded() && second->isLoaded());
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return hasCapturer(first->name()) && hasCapturer(second->name()); }));
    }
    void TearDown() override {
        if (!m_defaultSink.isEmpty() && pactl({"get-default-sink"}) != m_defaultSink) {
            EXPECT_TRUE(makeDefault(m_defaultSink))
                << "the default output could not be set back to " << m_defaultSink.toStdString();
        }
    }
    QString m_defaultSink;
    static NullSink *first;
    static NullSink *second;
};
NullSink *MusicSourceTest::first = nullptr;
NullSink *MusicSourceTest::second = nullptr;

TEST_F(MusicSourceTest, TheChooserListsDevicesByNameAndShowsTheStoredOne) {
    MediaSourceOptWidget chooser;
    const auto &sources = chooser.sources();
    QStringList ids, names;
    for (const auto &s : sources) {
        ids << s.first;
        names << s.second;
    }
    ASSERT_TRUE(ids.contains(first->name()));
    ASSERT_TRUE(ids.contains(second->name()));
    EXPECT_EQ(names.at(ids.indexOf(first->name())), "SourceA");
    EXPECT_EQ(names.at(ids.indexOf(second->name())), "SourceB");
    ASSERT_EQ(chooser.devicesBox()->count(), sources.size());
    for (int i = 0; i < sources.size(); ++i) {
        EXPECT_EQ(chooser.devicesBox()->itemText(i), sources.at(i).second);
    }

    QSignalSpy changed(&chooser, &MediaSourceOptWidget::capturerChanged);
    const IEffectWorkerPtr worker = meterOn("SRC:SHOW", second->name());
    chooser.setEffectWorker(worker);
    EXPECT_EQ(chooser.devicesBox()->currentIndex(), ids.indexOf(second->name()));
    EffectTest::saveScreenshot(&chooser, "music-source-chooser");
    // Binding the same worker again changes nothing.
    chooser.setEffectWorker(worker);
    EXPECT_EQ(chooser.devicesBox()->currentIndex(), ids.indexOf(second->name()));
    EXPECT_TRUE(changed.isEmpty());

    // A device that is stored but gone selects nothing.
    const IEffectWorkerPtr stale = meterOn("SRC:STALE", "glimora_gone_sink");
    chooser.setEffectWorker(stale);
    EXPECT_EQ(chooser.devicesBox()->currentIndex(), -1);
    EXPECT_FALSE(static_cast<MusicMode1 *>(stale.data())->isBound());
}

TEST_F(MusicSourceTest, PickingADeviceSwitchesTheWorkerOnTheNextTurnAndStoresIt) {
    MediaSourceOptWidget chooser;
    const IEffectWorkerPtr worker = meterOn("SRC:PICK", first->name());
    auto *meter = static_cast<MusicMode1 *>(worker.data());
    ASSERT_TRUE(meter->isBound());
    chooser.setEffectWorker(worker);
    int target = -1;
    for (int i = 0; i < chooser.sources().size(); ++i) {
        if (chooser.sources().at(i).first == second->name()) {
            target = i;
        }
    }
    ASSERT_GE(target, 0);
    EffectTest::UserLogCapture log;
    chooser.devicesBox()->setCurrentIndex(target);
    EXPECT_EQ(meter->capturerId(), first->name());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return meter->capturerId() == second->name(); }));
    EXPECT_TRUE(meter->isBound());
    EXPECT_EQ(storedSource("SRC:PICK"), second->name());
    EXPECT_EQ(log.messages(), QStringList{"Audio input source changed to" + second->name()});
}

TEST_F(MusicSourceTest, AChoiceForAWorkerAlreadyGoneDoesNothing) {
    MediaSourceOptWidget chooser;
    IEffectWorkerPtr worker = meterOn("SRC:GONE", first->name());
    QPointer<IEffectWorker> watch = worker.data();
    chooser.setEffectWorker(worker);
    for (int i = 0; i < chooser.sources().size(); ++i) {
        if (chooser.sources().at(i).first == second->name()) {
            chooser.devicesBox()->setCurrentIndex(i);
        }
    }
    // The panel lets go and the worker is deleted before the queued switch runs.
    chooser.setEffectWorker(IEffectWorkerPtr());
    worker.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
    TestSupport::spin(100);
    EXPECT_EQ(storedSource("SRC:GONE"), first->name());
}

TEST_F(MusicSourceTest, ADeviceThatComesLaterIsAddedAtTheEnd) {
    MediaSourceOptWidget chooser;
    const IEffectWorkerPtr worker = meterOn("SRC:LATER", first->name());
    chooser.setEffectWorker(worker);
    const int selected = chooser.devicesBox()->currentIndex();
    const int before = chooser.devicesBox()->count();
    NullSink later("srcC", "SourceC");
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return chooser.devicesBox()->count() == before + 1; }));
    EXPECT_EQ(chooser.devicesBox()->itemText(before), "SourceC");
    EXPECT_EQ(chooser.devicesBox()->currentIndex(), selected);
}

TEST_F(MusicSourceTest, AWorkerFollowsItsDeviceAwayAndBack) {
    auto away = std::make_unique<NullSink>("srcAway", "SourceAway");
    ASSERT_TRUE(away->isLoaded());
    const QString name = away->name();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return hasCapturer(name); }));
    const IEffectWorkerPtr worker = meterOn("SRC:AWAY", name);
    auto *meter = static_cast<MusicMode1 *>(worker.data());
    ASSERT_TRUE(meter->isBound());
    away.reset();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !meter->isBound(); }));
    EXPECT_EQ(meter->capturerId(), name);
    // The same device again (same name): the worker listens to it without being told.
    away = std::make_unique<NullSink>("srcAway", "SourceAway");
    ASSERT_EQ(away->name(), name);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return meter->isBound(); }));
    FrameRecorder frames(meter);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return frames.flat.size() >= 2; }));
    meter->unload();
}

// Without a stored source the worker takes the default device and stores no choice, so that
// it follows the default from then on; choosing the device it is on makes it the user's choice
// without switching.
TEST_F(MusicSourceTest, NoStoredSourceTakesTheDefaultDeviceAndStoresNoChoice) {
    const IEffectWorkerPtr worker = meterOn("SRC:DEFAULT", QString());
    auto *meter = static_cast<MusicMode1 *>(worker.data());
    const QString expected = AudioCapManager::instance()->defaultCapturer();
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(meter->capturerId(), expected);
    EXPECT_TRUE(meter->isBound());
    EXPECT_EQ(storedSource("SRC:DEFAULT"), QString());
    FrameRecorder frames(meter);
    meter->setCapturerId(expected);
    EXPECT_TRUE(frames.lines.isEmpty());
    EXPECT_TRUE(meter->isBound());
    EXPECT_EQ(storedSource("SRC:DEFAULT"), expected);
    meter->unload();
    EXPECT_EQ(storedSource("SRC:DEFAULT"), expected);
}

// The default output moves (headphones plugged in, the user's setting): a worker whose device
// nobody chose goes with it, now and at its next start; one whose device was chosen in the panel
// and one whose file an earlier version wrote with a device stay on theirs.
TEST_F(MusicSourceTest, AWorkerWithoutAChosenDeviceFollowsTheDefaultOutput) {
    ASSERT_TRUE(makeDefault(first->name()));
    const IEffectWorkerPtr follower = meterOn("SRC:FOLLOW", QString());
    const IEffectWorkerPtr chosen = meterOn("SRC:CHOSEN", QString());
    static_cast<MusicMode1 *>(chosen.data())->setCapturerId(first->name());
    const IEffectWorkerPtr earlier = meterOn("SRC:EARLIER", first->name());
    struct Case {
        const char *name;
        const char *controller;
        AbsMusicEffect *worker;
        QString stored;
        QString after;
    };
    const Case cases[] = {
        {"nobody chose", "SRC:FOLLOW", static_cast<AbsMusicEffect *>(follower.data()), "",
         second->name()},
        {"chosen in the panel", "SRC:CHOSEN", static_cast<AbsMusicEffect *>(chosen.data()),
         first->name(), first->name()},
        {"an earlier version's file", "SRC:EARLIER", static_cast<AbsMusicEffect *>(earlier.data()),
         first->name(), first->name()},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.worker->capturerId(), first->name()) << c.name;
        EXPECT_TRUE(c.worker->isBound()) << c.name;
    }

    // The panel of the follower shows where it went.
    MediaSourceOptWidget chooser;
    chooser.setEffectWorker(follower);
    QSignalSpy picked(&chooser, &MediaSourceOptWidget::capturerChanged);
    const auto shown = [&] {
        const int i = chooser.devicesBox()->currentIndex();
        return i < 0 ? QString() : chooser.sources().at(i).first;
    };
    EXPECT_EQ(shown(), first->name());

    ASSERT_TRUE(makeDefault(second->name()));
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return cases[0].worker->capturerId() == second->name() && cases[0].worker->isBound();
    }));
    EXPECT_EQ(shown(), second->name());
    EXPECT_TRUE(picked.isEmpty());
    for (const Case &c : cases) {
        ASSERT_TRUE(TestSupport::waitForQueuedCalls(c.worker)) << c.name;
        EXPECT_EQ(c.worker->capturerId(), c.after) << c.name;
        EXPECT_TRUE(c.worker->isBound()) << c.name;
        EXPECT_EQ(storedSource(c.controller), c.stored) << c.name;
    }
    // It hears what the new default plays.
    {
        FrameRecorder frames(cases[0].worker);
        TonePlayer player;
        ASSERT_TRUE(player.play(second->name(), 0.5, 0.5));
        EXPECT_TRUE(TestSupport::waitUntil([&] { return !litLeds(frames.last()).isEmpty(); }));
    }
    for (const Case &c : cases) {
        c.worker->unload();
    }

    // Its next start takes whatever the default is then.
    ASSERT_TRUE(makeDefault(first->name()));
    const IEffectWorkerPtr again = meterOn("SRC:FOLLOW", storedSource("SRC:FOLLOW"));
    EXPECT_EQ(static_cast<MusicMode1 *>(again.data())->capturerId(), first->name());
    again->unload();
}

// The sound server can name a new default output before that device's capturer is ready (when
// it comes back it lists the default before the devices); the test fixes that order by giving
// the announcement first. The follower's panel shows the device once its capturer is there.
TEST_F(MusicSourceTest, TheChooserShowsANewDefaultWhoseCapturerCameAfterIt) {
    ASSERT_TRUE(makeDefault(first->name()));
    const IEffectWorkerPtr worker = meterOn("SRC:LATE", QString());
    auto *follower = static_cast<MusicMode1 *>(worker.data());
    MediaSourceOptWidget chooser;
    chooser.setEffectWorker(worker);
    QSignalSpy picked(&chooser, &MediaSourceOptWidget::capturerChanged);
    const auto shown = [&] {
        const int i = chooser.devicesBox()->currentIndex();
        return i < 0 ? QString() : chooser.sources().at(i).first;
    };
    ASSERT_EQ(shown(), first->name());

    const QString name = NullSink::nameOf("srcLate");
    Q_EMIT AudioCapManager::instance()->defaultCapturerChanged(name);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return follower->capturerId() == name; }))
        << "the worker did not go after the new default output";
    EXPECT_FALSE(follower->isBound());
    EXPECT_EQ(shown(), QString());

    NullSink late("srcLate", "SourceLate");
    ASSERT_TRUE(late.isLoaded());
    ASSERT_TRUE(makeDefault(name));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return follower->isBound(); }))
        << "the worker did not take the device's capturer";
    EXPECT_TRUE(TestSupport::waitUntil([&] { return shown() == name; }))
        << "the panel shows " << shown().toStdString();
    EXPECT_EQ(chooser.devicesBox()->currentText(), "SourceLate");
    EXPECT_TRUE(picked.isEmpty());
    follower->unload();
    chooser.setEffectWorker(IEffectWorkerPtr());
    unloadAndForget(late);
}

// The kinds of music worker, each with what silence looks like on it: the spectrum meters go
// dark, the mood shadow dims to its quiet level, the peak bars go dark.
struct Kind {
    const char *name;
    IEffectWorkerPtr (*make)(const QString &controller, const QString &source);
    bool (*lit)(AbsMusicEffect *worker, const FrameRecorder &frames);
};
const Kind kKinds[] = {
    {"spectrum meter", [](const QString &c, const QString &s) { return meterOn(c, s); },
     [](AbsMusicEffect *, const FrameRecorder &frames) {
         return !litLeds(frames.last()).isEmpty();
     }},
    {"mood shadow",
     [](const QString &c, const QString &s) { return workerOn<MusicMode2>(kMode2, c, s); },
     [](AbsMusicEffect *worker, const FrameRecorder &) {
         return static_cast<MusicMode2 *>(worker)->loudnessScale() > MusicMode2::kQuietScale;
     }},
    {"peak bars",
     [](const QString &c, const QString &s) { return workerOn<AudioPeakValues>(kPeaks1, c, s); },
     [](AbsMusicEffect *, const FrameRecorder &frames) {
         return !litLeds(frames.last()).isEmpty();
     }},
};

// A device that goes away while the music plays: the worker shows silence rather than its last
// level, which the strip would otherwise keep until the device returns.
TEST_F(MusicSourceTest, AWorkerWhoseDeviceGoesAwayWhilePlayingShowsSilence) {
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        NullSink lost("srcLost", "SourceLost");
        ASSERT_TRUE(lost.isLoaded());
        ASSERT_TRUE(TestSupport::waitUntil([&] { return hasCapturer(lost.name()); }));
        const IEffectWorkerPtr worker = kind.make("SRC:LOST", lost.name());
        auto *effect = static_cast<AbsMusicEffect *>(worker.data());
        ASSERT_TRUE(effect->isBound());
        FrameRecorder frames(effect);
        TonePlayer player;
        ASSERT_TRUE(player.play(lost.name(), 0.5, 0.5));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return kind.lit(effect, frames); }));

        // The music goes on playing elsewhere; the device does not come back.
        const QString name = lost.name();
        unloadAndForget(lost);
        EXPECT_TRUE(TestSupport::waitUntil([&] { return !effect->isBound(); }));
        EXPECT_TRUE(TestSupport::waitUntil([&] { return !kind.lit(effect, frames); }));
        EXPECT_EQ(effect->capturerId(), name);
        player.stop();
        effect->unload();
    }
}

TEST_F(MusicSourceTest, OnlyBoundWorkersKeepARecordStreamAndOnePerDevice) {
    const qint64 self = QCoreApplication::applicationPid();
    const QString firstMonitor = first->name() + ".monitor";
    const QString secondMonitor = second->name() + ".monitor";
    const auto streams = [&](const QString &source, int count) {
        return TestSupport::waitUntil([&] { return recordStreams(self, source) == count; },
                                      kWaitMs);
    };
    // The workers of the tests before are gone once their deferred deletion has run, and so
    // are their streams.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(streams(QString(), 0));

    const IEffectWorkerPtr a = meterOn("SRC:REC:A", first->name());
    IEffectWorkerPtr b = meterOn("SRC:REC:B", first->name());
    ASSERT_TRUE(static_cast<MusicMode1 *>(a.data())->isBound());
    ASSERT_TRUE(streams(firstMonitor, 1));
    EXPECT_EQ(recordStreams(self), 1);

    static_cast<MusicMode1 *>(b.data())->setCapturerId(second->name());
    ASSERT_TRUE(streams(secondMonitor, 1));
    EXPECT_EQ(recordStreams(self, firstMonitor), 1);

    a->unload();
    ASSERT_TRUE(streams(firstMonitor, 0));
    EXPECT_EQ(recordStreams(self, secondMonitor), 1);
    // A worker that goes without being unloaded lets go of its device too.
    b.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(streams(QString(), 0));
}

TEST_F(MusicSourceTest, AWorkerHearsAgainAfterItsStreamWasKilledAndTheNextTwoToo) {
    const qint64 self = QCoreApplication::applicationPid();
    const QString monitor = first->name() + ".monitor";
    const IEffectWorkerPtr worker = meterOn("SRC:LOSS", first->name());
    auto *meter = static_cast<MusicMode1 *>(worker.data());
    ASSERT_TRUE(meter->isBound());
    {
        FrameRecorder frames(meter);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return frames.flat.size() >= 2; }));
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recordStreams(self, monitor) == 1; }));
    // The server ends the stream, then the next two asked for in its place as soon as it
    // makes them.
    StreamKiller killer(monitor, 3);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return killer.killed() == 3; }));
    ASSERT_TRUE(TestSupport::waitForQueuedCalls(meter));

    FrameRecorder frames(meter);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return frames.flat.size() >= 2; }));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return recordStreams(self, monitor) == 1; }));
    EXPECT_TRUE(meter->isBound());
    meter->unload();
}

// The capturer analyses and meters only for listeners: a spectrum mode takes no peaks, a peak
// variant no spectra.
TEST_F(MusicSourceTest, AWorkerListensOnlyToWhatItDrawsOn) {
    ConfigurationManager *config = ConfigurationManager::instance();
    config->setEffectJsonValue(kPeaks1, "SRC:PEAKS", "audioSource", first->name());
    ControlOptions options;
    options.id = "SRC:PEAKS";
    options.nbLeds = 10;
    options.lines = {10};
    const IEffectWorkerPtr peaks = makeEffectWorkerPtr(new AudioPeakValues(record(kPeaks1)));
    auto *variant = static_cast<AudioPeakValues *>(peaks.data());
    variant->load(options);
    ASSERT_TRUE(variant->isBound());
    const IEffectWorkerPtr spectra = meterOn("SRC:SPECTRA", first->name());
    auto *meter = static_cast<MusicMode1 *>(spectra.data());
    ASSERT_TRUE(meter->isBound());

    // The variant lights its bars from the peaks of a tone.
    TonePlayer player;
    ASSERT_TRUE(player.play(first->name(), 0.5, 0.5));
    FrameRecorder frames(variant);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !litLeds(frames.last()).isEmpty(); }));

    QSharedPointer<AudioCapturer> capturer =
        AudioCapManager::instance()->acquireCapturer(first->name());
    ASSERT_TRUE(capturer);
    const char *const peaksSignal = SIGNAL(channelsPeakValuesChanged(QVector<QVector<QString>>));
    const char *const peaksSlot = SLOT(peakValuesChanged(QVector<QVector<QString>>));
    const char *const spectraSignal = SIGNAL(spectrumsChanged(QVector<SoundChannel>));
    const char *const spectraSlot = SLOT(spectrumUpdate(QVector<SoundChannel>));
    // A connection that exists is what disconnect reports as cut.
    EXPECT_FALSE(QObject::disconnect(capturer.data(), peaksSignal, meter, peaksSlot));
    EXPECT_TRUE(QObject::disconnect(capturer.data(), spectraSignal, meter, spectraSlot));
    EXPECT_TRUE(QObject::disconnect(capturer.data(), peaksSignal, variant, peaksSlot));
    EXPECT_FALSE(QObject::disconnect(capturer.data(), spectraSignal, variant, spectraSlot));
    capturer.reset();
    AudioCapManager::instance()->releaseCapturer(first->name());
    variant->unload();
    meter->unload();
}

} // namespace
