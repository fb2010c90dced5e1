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

#include <QAbstractItemView>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QTest>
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

// What happens to the devices in a step.
enum class Change {
    None,
    LoadSink,
    UnloadSink,
    RestartServer,
    // The sink goes and the capture manager drops it, while the panel has not heard of it yet:
    // the user picks it from the list as it was.
    UnloadUnheard,
};

// One step of the desk's life under the panel, and what the panel and the strip show after it.
struct Step {
    const char *name;
    Change change;
    QString pick; // picked from the list after the change; none: no pick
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
    // The devices reach the manager from its own thread once the server has answered.
    ASSERT_TRUE(TestSupport::waitUntil([] { return managerHas(kServerSink); }));

    const IEffectWorkerPtr worker = meterOn(QStringLiteral("LIST:STRIP"), QString());
    auto *meter = static_cast<AbsMusicEffect *>(worker.data());
    ASSERT_TRUE(meter->isBound());
    MediaSourceOptWidget chooser;
    chooser.setEffectWorker(worker);

    std::unique_ptr<NullSink> bars;
    const QString b = NullSink::nameOf(kBarsTag);
    const QString r = kServerSink;
    const QString bEntry = QStringLiteral("Bars (%1)").arg(b);
    const QString rEntry = QStringLiteral("Restart (%1)").arg(r);
    const QString picked = QStringLiteral("Audio input source changed to") + b;
    const QString refused = QStringLiteral("stays with");
    const auto change = [&](Change what) {
        switch (what) {
        case Change::None:
            return true;
        case Change::LoadSink:
            bars = std::make_unique<NullSink>(kBarsTag, QStringLiteral("Bars"));
            return bars->isLoaded() && TestSupport::waitUntil([&] { return managerHas(b); });
        case Change::UnloadSink:
            bars->unload();
            return TestSupport::waitUntil([&] { return !managerHas(b); });
        case Change::UnloadUnheard:
            bars->unload();
            return waitForManagerOnly([&] { return !managerHas(b); });
        case Change::RestartServer:
            // A new server has only its own sink: the one the test loaded went with the old one.
            if (bars) {
                bars->forgetServer();
            }
            return server.start() && TestSupport::waitUntil([&] { return managerHas(r); });
        }
        return false;
    };

    const Step steps[] = {
        {"at the start", Change::None, {}, {rEntry}, r, r, r, {}},
        {"a sink is loaded and picked", Change::LoadSink, b, {bEntry, rEntry}, b, b, b, picked},
        {"the chosen sink is unloaded", Change::UnloadSink, {}, {rEntry}, {}, b, {}, {}},
        {"the chosen sink is loaded again", Change::LoadSink, {}, {bEntry, rEntry}, b, b, b, {}},
        {"the server restarts without it", Change::RestartServer, r, {rEntry}, r, r, r, {}},
        {"the server restarts again", Change::RestartServer, {}, {rEntry}, r, r, r, {}},
        {"a sink is loaded", Change::LoadSink, {}, {bEntry, rEntry}, r, r, {}, {}},
        {"a sink is picked as it leaves", Change::UnloadUnheard, b, {rEntry}, r, r, r, refused},
    };

    LogCapture log;
    EffectTest::UserLogCapture userLog;
    int shot = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        log.clear();
        ASSERT_TRUE(change(step.change)) << "the devices did not change";
        const auto listed = [&] {
            return entriesOf(chooser) == step.entries;
        };
        if (!step.pick.isEmpty()) {
            if (step.change != Change::UnloadUnheard) {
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
        EXPECT_TRUE(TestSupport::waitUntil([&] { return litLeds(frames.last()).isEmpty(); }))
            << "the strip stayed lit after the tone on " << step.tone.toStdString();
    }
    meter->unload();
    chooser.setEffectWorker(IEffectWorkerPtr());
    // The server goes while the test still turns the event loop: the capturers it takes along
    // are deleted here, not left to a program that has stopped carrying out deletions.
    server.kill();
    EXPECT_TRUE(TestSupport::waitUntil([] {
        return AudioCapManager::instance()->allCapturers().isEmpty();
    })) << "the capture manager did not let go of the server's devices";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // One line per pick that took: none for the refused one.
    EXPECT_EQ(userLog.messages(),
              QStringList({picked, QStringLiteral("Audio input source changed to") + r}));
}

// The list open while devices come and go: one that comes is listed whole, with no scroll arrow
// and no entry cut off, one that goes leaves no blank row, and the entry the user highlighted
// stays highlighted through every change, so that Return picks it.
TEST(MusicSourceList, AnOpenListFollowsTheDevicesAndKeepsTheHighlightedEntry) {
    PulseServerProcess server;
    ASSERT_TRUE(server.start());
    qputenv("PULSE_SERVER", server.address().toLocal8Bit());
    ASSERT_TRUE(TestSupport::waitUntil([] { return managerHas(kServerSink); }));
    NullSink bars(kBarsTag, QStringLiteral("Bars"));
    ASSERT_TRUE(bars.isLoaded());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return managerHas(bars.name()); }));

    const IEffectWorkerPtr worker = meterOn(QStringLiteral("OPENLIST:STRIP"), QString());
    auto *meter = static_cast<AbsMusicEffect *>(worker.data());
    MediaSourceOptWidget chooser;
    chooser.setEffectWorker(worker);
    chooser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser, TestSupport::kWaitMs));
    QComboBox *combo = chooser.devicesBox();
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return combo->count() == 2 && selectedId(chooser) == kServerSink;
    })) << entriesOf(chooser).join(", ").toStdString();

    combo->showPopup();
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return TestSupport::openListTrouble(combo).isEmpty();
    })) << TestSupport::openListTrouble(combo).toStdString();
    QAbstractItemView *view = combo->view();
    const auto highlighted = [&] {
        const int row = view->currentIndex().row();
        return row >= 0 && row < chooser.sources().size() ? chooser.sources().at(row).first
                                                          : QString();
    };
    // From the device the strip listens to, to the other one.
    view->setCurrentIndex(combo->model()->index(combo->currentIndex(), 0));
    QTest::keyClick(view, combo->currentIndex() == 0 ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(highlighted(), bars.name());

    std::unique_ptr<NullSink> chimes;
    const struct Row {
        const char *what;
        std::function<bool()> change;
        int entries;
    } rows[] = {
        {"a device comes",
         [&] {
             chimes =
                 std::make_unique<NullSink>(QStringLiteral("chimes"), QStringLiteral("Chimes"));
             return chimes->isLoaded() &&
                    TestSupport::waitUntil([&] { return managerHas(chimes->name()); });
         },
         3},
        {"a device goes",
         [&] {
             chimes->unload();
             return TestSupport::waitUntil([&] { return !managerHas(chimes->name()); });
         },
         2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(row.change()) << "the devices did not change";
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            return combo->count() == row.entries && TestSupport::openListTrouble(combo).isEmpty() &&
                   highlighted() == bars.name();
        })) << "the open list holds "
            << entriesOf(chooser).join(", ").toStdString() << "; "
            << TestSupport::openListTrouble(combo).toStdString() << "; highlighted "
            << highlighted().toStdString();
    }
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_FALSE(view->isVisible()) << "Return did not close the list";
    ASSERT_TRUE(TestSupport::waitForQueuedCalls(meter));
    EXPECT_EQ(selectedId(chooser), bars.name());
    EXPECT_EQ(meter->capturerId(), bars.name()) << "Return did not pick the highlighted device";

    combo->hidePopup();
    meter->unload();
    chooser.setEffectWorker(IEffectWorkerPtr());
    bars.forgetServer();
    server.kill();
    EXPECT_TRUE(TestSupport::waitUntil([] {
        return AudioCapManager::instance()->allCapturers().isEmpty();
    })) << "the capture manager did not let go of the server's devices";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
