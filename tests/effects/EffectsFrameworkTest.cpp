/*
 * Checks the ground that effects stand on, without a real effect: how an effect id yields its
 * group id, when an animated effect ticks, and how a panel is wired to the worker it shows. The
 * animation tests store the seconds passed to each tick and run against the real clock, so their
 * bounds leave room for a busy machine. The panel test pairs a probe worker with a probe panel,
 * counts what crosses in either direction, and walks the panel through a table of workers whose
 * order matters.
 */
#include "AbsAnimatedEffect.h"
#include "AbsWorkerWidget.h"
#include "EffectTestSupport.h"
#include "IEffectWorker.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

TEST(EffectGroupIdTest, GroupIsTheTextBeforeTheLastDot) {
    // The cut is made at the last dot even when nothing follows it, so "com." gives "com". An id
    // without a dot is its own group, and the empty id stays empty.
    const struct {
        const char *effectId;
        const char *groupId;
    } cases[] = {
        {"com.glimora.colorful.ColorMap_3", "com.glimora.colorful"},
        {"com.glimora.dynamicMusic.peakValues_8", "com.glimora.dynamicMusic"},
        {"com.glimora.singleColor.singleColor1", "com.glimora.singleColor"},
        {"plain", "plain"},
        {"com.", "com"},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(effectGroupId(QString::fromLatin1(c.effectId)), QString::fromLatin1(c.groupId))
            << c.effectId;
    }
}

class TickRecorder : public AbsAnimatedEffect {
public:
    int load(const ControlOptions &) override { return 0; }
    EffectWorkerOptions options() override { return EffectWorkerOptions(); }
    void unload() override {}
    void tick(double seconds) override { ticks.append(seconds); }

    QVector<double> ticks;
};

TEST(AnimatedEffectTest, FirstTickCountsFromConstructionThenEveryFrame) {
    // Started before the effect is built, so the total read later can't be shorter than the time
    // the effect has lived, which the upper bound on the sum relies on.
    QElapsedTimer clock;
    clock.start();
    TickRecorder effect;
    // Busy without the event loop: the timer cannot fire, but the clock runs.
    QThread::msleep(200);
    // Eleven ticks are the long first one plus the ten that the median check below takes.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return effect.ticks.size() >= 11; }));
    const double total = clock.elapsed() / 1000.0;
    EXPECT_GE(effect.ticks[0], 0.2);
    // The ticks account for the time since construction (whole milliseconds each).
    double sum = 0.0;
    for (double t : effect.ticks) {
        sum += t;
    }
    EXPECT_LE(sum, total + 0.001);
    // The lower bound allows 0.2 s for the time between the last tick and the clock reading, and
    // up to 1 ms lost per tick to whole milliseconds: with 11 ticks, 0.211 s in total.
    EXPECT_GE(sum, total - 0.2 - 0.001 * effect.ticks.size());
    // A late tick shortens the next one, but the typical tick is one frame.
    QVector<double> later = effect.ticks.mid(1, 10);
    std::sort(later.begin(), later.end());
    // Index 5 of ten sorted values is the upper median, so a few delayed or shortened ticks don't
    // decide the result.
    EXPECT_GE(later[5], 0.030);
    EXPECT_LT(later[5], 0.2);
}

TEST(AnimatedEffectTest, StopEndsTheTicks) {
    TickRecorder effect;
    // Without a first tick the equal counts below would also hold for a timer that had never
    // started.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !effect.ticks.isEmpty(); }));
    effect.stop();
    const int seen = effect.ticks.size();
    TestSupport::spin(150);
    EXPECT_EQ(effect.ticks.size(), seen);
}

// A worker with one slot the panel drives and one signal the panel listens to.
class ProbeWorker : public IEffectWorker {
    Q_OBJECT
public:
    int load(const ControlOptions &) override { return 0; }
    EffectWorkerOptions options() override { return EffectWorkerOptions(); }
    void unload() override {}
    void onCtlDirChanged(uint32_t) override {}
    void onCtlBrightnessChanged(float) override {}
    void onCtlKindNameChanged(QString) override {}
    void onCtlEnableChanged(bool) override {}

    void ping() { Q_EMIT pinged(); }
    int poked = 0;

Q_SIGNALS:
    void pinged();

public Q_SLOTS:
    void poke() { ++poked; }
};

class ProbePanel : public AbsWorkerWidget {
    Q_OBJECT
public:
    QVector<IEffectWorker *> connected;
    int pings = 0;
    // What the panel could still reach of every earlier worker when the next one came.
    QVector<int> pokesSeenByPrevious;

    void sendPoke() { Q_EMIT pokeRequested(); }

Q_SIGNALS:
    void pokeRequested();

public Q_SLOTS:
    void onPinged() { ++pings; }

protected:
    void connectToWorker(IEffectWorkerPtr worker) override {
        // By the time this runs, the base class must already have cut off the earlier worker. The
        // poke goes out before the new connections are made, so a rise in the earlier worker's
        // count can only come from a connection left behind.
        if (!connected.isEmpty()) {
            auto *previous = static_cast<ProbeWorker *>(connected.last());
            const int before = previous->poked;
            sendPoke();
            pokesSeenByPrevious.append(previous->poked - before);
        }
        connected.append(worker.data());
        auto *probe = static_cast<ProbeWorker *>(worker.data());
        connect(this, &ProbePanel::pokeRequested, probe, &ProbeWorker::poke);
        connect(probe, &ProbeWorker::pinged, this, &ProbePanel::onPinged);
    }
};

IEffectWorkerPtr probe() {
    return makeEffectWorkerPtr(new ProbeWorker);
}

TEST(WorkerWidgetTest, SetEffectWorkerConnectsAndDisconnectsBothWays) {
    const IEffectWorkerPtr a = probe();
    const IEffectWorkerPtr b = probe();
    auto *workerA = static_cast<ProbeWorker *>(a.data());
    auto *workerB = static_cast<ProbeWorker *>(b.data());

    // The two counts are running totals, not amounts per step. Clearing the panel neither calls
    // connectToWorker nor emits the change signal, so both stay at 2 through the two null steps
    // and reach 3 when A returns.
    const struct Step {
        const char *what;
        IEffectWorkerPtr worker;
        int connectCalls;
        int changedSignals;
        bool aReachable;
        bool bReachable;
    } steps[] = {
        {"first worker", a, 1, 1, true, false},
        {"the same worker again", a, 1, 1, true, false},
        {"another worker", b, 2, 2, false, true},
        {"no worker", IEffectWorkerPtr(), 2, 2, false, false},
        {"no worker again", IEffectWorkerPtr(), 2, 2, false, false},
        {"back to the first", a, 3, 3, true, false},
    };

    ProbePanel panel;
    QSignalSpy changed(&panel, &AbsWorkerWidget::effectWorkerChanged);
    for (const Step &step : steps) {
        panel.setEffectWorker(step.worker);
        EXPECT_EQ(panel.effectWorker(), step.worker) << step.what;
        EXPECT_EQ(panel.connected.size(), step.connectCalls) << step.what;
        EXPECT_EQ(changed.count(), step.changedSignals) << step.what;

        const int aPokes = workerA->poked;
        const int bPokes = workerB->poked;
        panel.sendPoke();
        EXPECT_EQ(workerA->poked - aPokes, step.aReachable ? 1 : 0) << step.what;
        EXPECT_EQ(workerB->poked - bPokes, step.bReachable ? 1 : 0) << step.what;

        const int pings = panel.pings;
        workerA->ping();
        workerB->ping();
        EXPECT_EQ(panel.pings - pings, (step.aReachable ? 1 : 0) + (step.bReachable ? 1 : 0))
            << step.what;
    }
    // When B was connected, A no longer heard the panel.
    ASSERT_FALSE(panel.pokesSeenByPrevious.isEmpty());
    EXPECT_EQ(panel.pokesSeenByPrevious.first(), 0);
}

} // namespace

#include "EffectsFrameworkTest.moc"
