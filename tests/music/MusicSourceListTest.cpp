// Its own program: the whole process talks to a sound server of the test's own, whose sinks the
// test loads and unloads and which it kills and starts again under a music panel's list.
#include "AudioCapManager.h"
#include "AudioTestSupport.h"
#include "EffectTestSupport.h"
#include "LogCapture.h"
#include "MediaSourceOptWidget.h"
#include "MusicTestSupport.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace MusicTest;
using namespace AudioTest;

namespace {

// The sink every start of the test's server has (PulseServerProcess), and the one the test
// loads and unloads.
const QString kServerSink = QStringLiteral("restart_sink");
const QString kBarsTag = QStringLiteral("bars");

// The box's entries as "description (id)", sorted: the panel lists devices in the order they
// came, which a restarted server does not keep.
QStringList entriesOf(const MediaSourceOptWidget &chooser) {
    QStringList entries;
    for (int i = 0; i < chooser.devicesBox()->count(); ++i) {
        entries << QStringLiteral("%1 (%2)").arg(chooser.devicesBox()->itemText(i),
                                                 chooser.sources().at(i).first);
    }
    entries.sort();
    return entries;
}

QString selectedId(const MediaSourceOptWidget &chooser) {
    const int i = chooser.devicesBox()->currentIndex();
    return i < 0 ? QString() : chooser.sources().at(i).first;
}

// Waits for the capture manager alone, the event loop standing still: the panel hears of
// nothing meanwhile, as when the user picks before the news has reached it.
bool waitForManagerOnly(const std::function<bool()> &done) {
    QDeadlineTimer deadline(TestSupport::kWaitMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(10);
    }
    return true;
}

bool managerHas(const QString &id) {
    return AudioCapManager::instance()->allCapturers().contains(id);
}

// One step of the desk's life under the panel, and what the panel and the strip show after it.
struct Step {
    const char *name;
    std::function<bool()> act;
    // Picked from the list once it shows the step (or, with pickAtOnce, right after the act).
    QString pick;
    bool pickAtOnce;
    QStringList entries;
    QString selected;   // none: no entry is selected
    QString listensTo;  // the device the strip's effect is on
    QString tone;       // a tone played there lights the strip; none: nothing played
    QString loggedLine; // a line the step writes to the log
};

// The panel of a music strip whose device nobody chose, on a server with one sink: a sink is
// loaded, picked, unloaded and loaded again, the server restarts twice, and a sink leaves just
// before the user picks it. The list holds each present device once, the chosen device stays
// chosen while away, and no pick leaves the strip deaf.
TEST(MusicSourceList, TheDeviceListFollowsTheDevicesAndEveryPickReachesTheStrip) {
    PulseServerProcess server;
    ASSERT_TRUE(server.start());
    qputenv("PULSE_SERVER", server.address().toLocal8Bit());
    ASSERT_TRUE(managerHas(kServerSink));

    const IEffectWorkerPtr worker = meterOn(QStringLiteral("LIST:STRIP"), QString());
    auto *meter = static_cast<AbsMusicEffect *>(worker.data());
    ASSERT_TRUE(meter->isBound());
    MediaSourceOptWidget chooser;
    chooser.setEffectWorker(worker);
    chooser.show();

    std::unique_ptr<NullSink> bars;
    const QString barsId = NullSink::nameOf(kBarsTag);
    const QString server1 = QStringLiteral("Restart (%1)").arg(kServerSink);
    const QString bars1 = QStringLiteral("Bars (%1)").arg(barsId);
    const auto loadBars = [&] {
        bars = std::make_unique<NullSink>(kBarsTag, QStringLiteral("Bars"));
        return bars->isLoaded() && TestSupport::waitUntil([&] { return managerHas(barsId); });
    };
    const auto unloadBars = [&] {
        bars->unload();
        return TestSupport::waitUntil([&] { return !managerHas(barsId); });
    };
    const auto restartServer = [&] {
        // A new server has only its own sink: the one the test loaded goes with the old one.
        if (bars) {
            bars->forgetServer();
        }
        const bool started = server.start();
        return started && TestSupport::waitUntil([&] { return managerHas(kServerSink); });
    };

    const Step steps[] = {
        {"at the start",
         [] { return true; },
         {},
         false,
         {server1},
         kServerSink,
         kServerSink,
         kServerSink,
         {}},
        {"a sink is loaded and picked",
         loadBars,
         barsId,
         false,
         {bars1, server1},
         barsId,
         barsId,
         barsId,
         QStringLiteral("Audio input source changed to") + barsId},
        {"the chosen sink is unloaded", unloadBars, {}, false, {server1}, {}, barsId, {}, {}},
        {"the chosen sink is loaded again",
         loadBars,
         {},
         false,
         {bars1, server1},
         barsId,
         barsId,
         barsId,
         {}},
        {"the sound server restarts without it",
         restartServer,
         kServerSink,
         false,
         {server1},
         kServerSink,
         kServerSink,
         kServerSink,
         {}},
        {"the sound server restarts again",
         restartServer,
         {},
         false,
         {server1},
         kServerSink,
         kServerSink,
         kServerSink,
         {}},
        {"a sink is loaded",
         loadBars,
         {},
         false,
         {bars1, server1},
         kServerSink,
         kServerSink,
         {},
         {}},
        {"a sink leaves just before it is picked",
         [&] {
             bars->unload();
             return waitForManagerOnly([&] { return !managerHas(barsId); });
         },
         barsId,
         true,
         {server1},
         kServerSink,
         kServerSink,
         kServerSink,
         QStringLiteral("stays with")},
    };

    LogCapture log;
    EffectTest::UserLogCapture userLog;
    int shot = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        log.clear();
        ASSERT_TRUE(step.act()) << "the devices did not change";
        const auto listed = [&] {
            return entriesOf(chooser) == step.entries;
        };
        if (!step.pick.isEmpty()) {
            if (!step.pickAtOnce) {
                ASSERT_TRUE(TestSupport::waitUntil(listed))
                    << entriesOf(chooser).join(", ").toStdString();
            }
            int entry = -1;
            for (int i = 0; i < chooser.sources().size(); ++i) {
                if (chooser.sources().at(i).first == step.pick) {
                    entry = i;
                }
            }
            ASSERT_GE(entry, 0) << "nothing to pick";
            chooser.devicesBox()->setCurrentIndex(entry);
        }
        EXPECT_TRUE(TestSupport::waitUntil(listed))
            << "the list holds " << entriesOf(chooser).join(", ").toStdString();
        ASSERT_TRUE(TestSupport::waitForQueuedCalls(meter));
        EXPECT_EQ(selectedId(chooser), step.selected);
        EXPECT_EQ(meter->capturerId(), step.listensTo);
        if (!step.loggedLine.isEmpty()) {
            EXPECT_TRUE(log.contains(step.loggedLine) ||
                        userLog.messages().contains(step.loggedLine))
                << log.lines().join('\n').toStdString();
        }
        // A device that goes, with the server or alone, is no error.
        EXPECT_EQ(log.count(QtCriticalMsg, QStringLiteral("An error was happended")), 0)
            << log.lines().join('\n').toStdString();
        EffectTest::saveScreenshot(&chooser, QStringLiteral("music-source-list-%1").arg(++shot));
        if (step.tone.isEmpty()) {
            continue;
        }
        FrameRecorder frames(meter);
        TonePlayer player;
        ASSERT_TRUE(player.play(step.tone, 0.5, 0.5));
        EXPECT_TRUE(TestSupport::waitUntil([&] { return !litLeds(frames.last()).isEmpty(); }))
            << "the tone on " << step.tone.toStdString() << " did not reach the strip";
        player.stop();
        // Dark again before the next step, so that no lit frame of this one counts for it.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return litLeds(frames.last()).isEmpty(); }));
    }
    meter->unload();
    chooser.setEffectWorker(IEffectWorkerPtr());
    // One line per pick that took: none for the refused one.
    EXPECT_EQ(userLog.messages(),
              QStringList({QStringLiteral("Audio input source changed to") + barsId,
                           QStringLiteral("Audio input source changed to") + kServerSink}));
}

} // namespace
