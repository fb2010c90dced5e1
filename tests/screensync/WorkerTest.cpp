#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "DeskDuplManager.h"
#include "LeftHalfScreen.h"
#include "LogCapture.h"
#include "LogManager.h"
#include "ScreenSyncTestSupport.h"
#include "TestSupport.h"
#include "TopHalfScreen.h"
#include "X11Painter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

using namespace ScreenSyncTest;

namespace {

const QString kEffect = QStringLiteral("com.glimora.screenSync.leftHalfScreen");

QJsonValue stored(const QString &ctlId, const char *key) {
    return ConfigurationManager::instance()->effectJsonValue(kEffect, ctlId,
                                                             QString::fromLatin1(key));
}

void store(const QString &ctlId, const char *key, const QJsonValue &value) {
    ConfigurationManager::instance()->setEffectJsonValue(kEffect, ctlId, QString::fromLatin1(key),
                                                         value);
}

class ScreenSyncWorker : public ::testing::Test {
protected:
    void SetUp() override {
        monitors = DeskDuplManager::instance()->allCapturer();
        ASSERT_FALSE(monitors.isEmpty()) << "the test desktop has a monitor";
    }
    void TearDown() override { EXPECT_TRUE(allWorkersGone()); }

    QList<int> monitors;
};

TEST(ScreenSyncThread, TheFirstWorkerStartsTheThreadAndTheLastEndsIt) {
    ASSERT_TRUE(allWorkersGone());
    EXPECT_EQ(AbsScreenSync::screenSyncThread(), nullptr);
    auto *a = new TopHalfScreen(effectRecord("com.glimora.screenSync.topHalfScreen"));
    auto *b = new LeftHalfScreen(effectRecord(kEffect));
    QPointer<QThread> thread = AbsScreenSync::screenSyncThread();
    ASSERT_FALSE(thread.isNull());
    EXPECT_TRUE(thread->isRunning());
    EXPECT_EQ(a->thread(), thread.data());
    EXPECT_EQ(b->thread(), thread.data());
    EXPECT_EQ(AbsScreenSync::instanceCount(), 2);

    a->deleteLater();
    ASSERT_TRUE(TestSupport::waitUntil([] { return AbsScreenSync::instanceCount() == 1; }));
    EXPECT_EQ(AbsScreenSync::screenSyncThread(), thread.data());
    EXPECT_TRUE(thread->isRunning());

    // The last worker goes on the thread itself: the thread ends and its object goes with it.
    b->deleteLater();
    ASSERT_TRUE(allWorkersGone());
    EXPECT_EQ(AbsScreenSync::screenSyncThread(), nullptr);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return thread.isNull(); }));

    // The next worker gets a thread of its own.
    WorkerHandle<TopHalfScreen> c(new TopHalfScreen(effectRecord("x")));
    ASSERT_NE(AbsScreenSync::screenSyncThread(), nullptr);
    EXPECT_TRUE(AbsScreenSync::screenSyncThread()->isRunning());
    EXPECT_EQ(c->thread(), AbsScreenSync::screenSyncThread());
}

// The main thread that lets the last worker go still wakes the thread after the deletion is
// queued. A thread that ended on its own in that moment left the main thread a freed dispatcher to
// wake (a crash seen on busy machines), so it may end only once the main thread is back in its
// loop.
TEST(ScreenSyncThread, TheLastWorkerEndsTheThreadOnlyThroughTheMainThreadsEventLoop) {
    ASSERT_TRUE(allWorkersGone());
    auto *last = new TopHalfScreen(effectRecord("x"));
    const QPointer<QThread> thread = AbsScreenSync::screenSyncThread();
    ASSERT_FALSE(thread.isNull());
    // Of the thread's own, to post it a job; deleted here once the thread has ended.
    auto *probe = new QObject;
    probe->moveToThread(thread);
    last->deleteLater();

    // Away from the event loop, as a main thread preempted inside the post would be.
    QElapsedTimer waited;
    waited.start();
    while (AbsScreenSync::instanceCount() != 0 && waited.elapsed() < TestSupport::kWaitMs) {
        QThread::msleep(1);
    }
    ASSERT_EQ(AbsScreenSync::instanceCount(), 0) << "the worker was not deleted on its thread";
    // Posted once the last worker is on its way out: a thread that still runs its loop carries
    // it out, one that ended on its own never does.
    std::atomic<bool> answered{false};
    QMetaObject::invokeMethod(
        probe, [&answered] { answered = true; }, Qt::QueuedConnection);
    while (!answered && !thread->isFinished() && waited.elapsed() < 2 * TestSupport::kWaitMs) {
        QThread::msleep(1);
    }
    EXPECT_TRUE(answered) << "the thread ended with the main thread out of its loop";
    EXPECT_TRUE(thread->isRunning());

    EXPECT_TRUE(allWorkersGone());
    if (thread.isNull() || thread->isFinished()) {
        delete probe;
    } else {
        // The running thread deletes it, at the latest as it ends.
        probe->deleteLater();
    }
}

// After the program's event loop no loop carries the quit out: the end waits for the workers
// being deleted, ends the thread itself and deletes its object.
TEST(ScreenSyncThread, TheEndOfTheProgramEndsTheThreadWithoutAnEventLoop) {
    ASSERT_TRUE(allWorkersGone());
    // A thread whose quit still waits in this thread's queue (the earlier tests') is ended too.
    EXPECT_TRUE(AbsScreenSync::endThreadAtExit(TestSupport::kWaitMs));
    EXPECT_TRUE(AbsScreenSync::endThreadAtExit(0)) << "no thread left to end";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto *first = new TopHalfScreen(effectRecord("x"));
        auto *last = new TopHalfScreen(effectRecord("y"));
        const QPointer<QThread> thread = AbsScreenSync::screenSyncThread();
        ASSERT_FALSE(thread.isNull());
        first->deleteLater();
        last->deleteLater();
        // No event loop runs on this thread from here on.
        ASSERT_TRUE(AbsScreenSync::endThreadAtExit(TestSupport::kWaitMs));
        EXPECT_EQ(AbsScreenSync::instanceCount(), 0);
        EXPECT_EQ(AbsScreenSync::screenSyncThread(), nullptr);
        EXPECT_TRUE(thread.isNull()) << "the thread object outlived the end";
    }

    // Workers that came and went twice before the end left two threads to end.
    QList<QPointer<QThread>> threads;
    for (int round = 0; round < 2; ++round) {
        auto *worker = new TopHalfScreen(effectRecord("x"));
        threads.append(AbsScreenSync::screenSyncThread());
        worker->deleteLater();
        QElapsedTimer waited;
        waited.start();
        while (AbsScreenSync::instanceCount() != 0 && waited.elapsed() < TestSupport::kWaitMs) {
            QThread::msleep(1);
        }
        ASSERT_EQ(AbsScreenSync::instanceCount(), 0) << "round " << round;
    }
    ASSERT_NE(threads.first(), threads.last());
    ASSERT_TRUE(AbsScreenSync::endThreadAtExit(TestSupport::kWaitMs));
    EXPECT_TRUE(threads.first().isNull()) << "the first thread outlived the end";
    EXPECT_TRUE(threads.last().isNull()) << "the second thread outlived the end";

    // What the main thread still had queued for the threads went with their objects.
    QCoreApplication::processEvents();
    EXPECT_TRUE(allWorkersGone());
}

// Workers coming and going from several threads at once always land on a running thread.
TEST(ScreenSyncThread, WorkersMadeWhileTheLastGoesLandOnARunningThread) {
    for (int round = 0; round < 20; ++round) {
        auto *old = new TopHalfScreen(effectRecord("x"));
        old->deleteLater();
        WorkerHandle<TopHalfScreen> fresh(new TopHalfScreen(effectRecord("y")));
        QThread *thread = fresh->thread();
        ASSERT_EQ(thread, AbsScreenSync::screenSyncThread());
        // A worker on a thread that is ending would never see this call.
        ASSERT_TRUE(TestSupport::waitForQueuedCalls(fresh.get())) << "round " << round;
    }
    EXPECT_TRUE(allWorkersGone());
}

TEST_F(ScreenSyncWorker, LoadCapturesTheFirstMonitorAtTheSyncSizeAndUnloadGivesItBack) {
    const QString ctl = QStringLiteral("T:LOAD");
    const int first = monitors.first();
    WorkerHandle<LeftHalfScreen> worker(new LeftHalfScreen(effectRecord(kEffect)));
    int frames = 0;
    QObject receiver;
    QObject::connect(worker.get(), qOverload<const ColorFrame &>(&IEffectWorker::updateColors),
                     &receiver, [&frames](const ColorFrame &colors) {
                         frames += colors.size() == 2 && colors[0].size() == 10 ? 1 : 0;
                     });

    EXPECT_EQ(worker->load(strip(ctl, {10, 10}, 20)), 0);
    EXPECT_TRUE(worker->hasCapturer());
    EXPECT_EQ(worker->inputSourceIdx(), first);
    const QSharedPointer<IDeskCapture> capturer = DeskDuplManager::instance()->capturer(first);
    ASSERT_FALSE(capturer.isNull());
    EXPECT_EQ(capturer->outputSize(),
              QSize(120, AbsScreenSync::frameHeightFor(capturer->originSize())));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return frames >= 1; })) << frames;
    // Each change of the screen is a frame; a small window in a corner changes it.
    X11Painter painter;
    ASSERT_TRUE(painter.open());
    const xcb_window_t corner = painter.fill(QRect(0, 0, 16, 16), qRgb(10, 20, 30));
    painter.sync();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return frames >= 2; })) << frames;
    painter.recolor(corner, qRgb(30, 20, 10));
    painter.sync();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return frames >= 3; })) << frames;
    // Nobody chose a monitor: none is stored, so the strip follows whichever is primary.
    EXPECT_TRUE(TestSupport::waitForQueuedCalls(ConfigurationManager::instance()));
    EXPECT_TRUE(stored(ctl, "sourceIndex").isUndefined()) << "no choice was made";

    worker->unload();
    EXPECT_FALSE(worker->hasCapturer());
    EXPECT_TRUE(DeskDuplManager::instance()->capturer(first).isNull())
        << "the only acquisition was given back";
    EXPECT_EQ(stored(ctl, "blurStrength").toDouble(), 0.5);
    EXPECT_EQ(stored(ctl, "saturationStrength").toDouble(), 1.0);
    EXPECT_TRUE(stored(ctl, "sourceIndex").isUndefined());
    ASSERT_TRUE(TestSupport::settingsOnDisk());
    const QJsonObject file =
        QJsonDocument::fromJson([&] {
            QFile f(ConfigurationManager::instance()->configPath() + "/effects/" +
                    QString(kEffect).replace('.', '_') + ".json");
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }())
            .object();
    EXPECT_TRUE(file.value(ctl).toObject().contains("blurStrength"));
    EXPECT_FALSE(file.value(ctl).toObject().contains("sourceIndex"));
}

// A monitor that is not on the screen stays the choice (it may only be switched off today): the
// first monitor stands in for it and the stored id is kept.
TEST_F(ScreenSyncWorker, StoredSettingsAreReadAndTheFirstMonitorStandsInForAnUnknownOne) {
    const QString ctl = QStringLiteral("T:STORED");
    store(ctl, "blurStrength", 0.3);
    store(ctl, "saturationStrength", -0.5);
    store(ctl, "sourceIndex", 7654321);
    WorkerHandle<LeftHalfScreen> worker(new LeftHalfScreen(effectRecord(kEffect)));
    worker->load(strip(ctl, {10}, 10));
    EXPECT_DOUBLE_EQ(worker->blurStrength(), 0.3);
    EXPECT_DOUBLE_EQ(worker->saturationStrength(), -0.5);
    EXPECT_EQ(worker->inputSourceIdx(), monitors.first());
    EXPECT_EQ(worker->chosenSourceIdx(), 7654321);
    worker->unload();
    EXPECT_EQ(stored(ctl, "sourceIndex").toInt(), 7654321);

    // Out of range or not numbers: clamped or the defaults.
    const QString other = QStringLiteral("T:BAD");
    store(other, "blurStrength", 4.0);
    store(other, "saturationStrength", "high");
    store(other, "sourceIndex", -1);
    WorkerHandle<LeftHalfScreen> second(new LeftHalfScreen(effectRecord(kEffect)));
    second->load(strip(other, {10}, 10));
    EXPECT_DOUBLE_EQ(second->blurStrength(), 1.0);
    EXPECT_DOUBLE_EQ(second->saturationStrength(), 1.0);
    EXPECT_EQ(second->inputSourceIdx(), monitors.first());
    second->unload();
}

// A still screen sends no frames, yet a setting changed meanwhile shows on the strip at once:
// the worker asks its capturer for the newest picture again.
TEST_F(ScreenSyncWorker, ASettingChangedWhileTheScreenStandsStillShowsAtOnce) {
    const QString ctl = QStringLiteral("T:STILL");
    WorkerHandle<LeftHalfScreen> worker(new LeftHalfScreen(effectRecord(kEffect)));
    ColorFrame last;
    QObject receiver;
    QObject::connect(worker.get(), qOverload<const ColorFrame &>(&IEffectWorker::updateColors),
                     &receiver, [&last](const ColorFrame &colors) { last = colors; });
    const auto grey = [](GM_RGB c) {
        return c.r == c.g && c.g == c.b;
    };
    const auto leds = [&last](bool every, const std::function<bool(GM_RGB)> &test) {
        if (last.isEmpty() || last[0].isEmpty()) {
            return false;
        }
        return every ? std::all_of(last[0].begin(), last[0].end(), test)
                     : std::any_of(last[0].begin(), last[0].end(), test);
    };
    X11Painter painter;
    ASSERT_TRUE(painter.open());
    painter.fill(painter.rootRect(), qRgb(200, 40, 40));
    painter.sync();

    worker->load(strip(ctl, {10}, 10));
    // Other tests' windows may cover part of the edge: some LEDs show the red.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return leds(false, [](GM_RGB c) { return c.r > c.g && c.g == c.b; }); }, 10000));
    QMetaObject::invokeMethod(worker.get(), "setSaturationStrength", Q_ARG(float, -1.0f));
    // Whatever the screen shows, no saturation at all makes every LED grey.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return leds(true, grey); }, 10000));
    worker->unload();
}

// The panel's setters run on the screen-sync thread; what they store reaches the store on the
// main thread.
TEST_F(ScreenSyncWorker, SettersOnTheSyncThreadStoreTheirValues) {
    const QString ctl = QStringLiteral("T:SET");
    WorkerHandle<LeftHalfScreen> worker(new LeftHalfScreen(effectRecord(kEffect)));
    worker->load(strip(ctl, {10}, 10));
    QMetaObject::invokeMethod(worker.get(), "setBlurStrength", Q_ARG(float, 0.25f));
    QMetaObject::invokeMethod(worker.get(), "setSaturationStrength", Q_ARG(float, -1.0f));
    QMetaObject::invokeMethod(worker.get(), "setInputSourceIdx", Q_ARG(qintptr, monitors.last()));
    // With one monitor the source asked for is the one in use already, so nothing the test can
    // see changes: the calls are known to be done only once the sync thread has run them.
    ASSERT_TRUE(TestSupport::waitForQueuedCalls(worker.get()));
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return stored(ctl, "blurStrength").toDouble() == 0.25 &&
               stored(ctl, "saturationStrength").toDouble() == -1.0;
    }));
    EXPECT_EQ(worker->inputSourceIdx(), monitors.last());
    worker->unload();
    EXPECT_TRUE(DeskDuplManager::instance()->capturer(monitors.last()).isNull());
}

// A worker that never captured anything keeps the stored monitor choice, and after unload it
// takes no monitor any more.
TEST_F(ScreenSyncWorker, NoMonitorChoiceIsStoredWithoutACapturerAndNoneIsTakenAfterUnload) {
    const QString ctl = QStringLiteral("T:NONE");
    store(ctl, "sourceIndex", 42);
    WorkerHandle<Probe<LeftHalfScreen>> probe(new Probe<LeftHalfScreen>(kEffect));
    probe->use(strip(ctl, {10}, 10));
    EXPECT_EQ(probe->inputSourceIdx(), AbsScreenSync::kNoSource);
    probe->unload();
    EXPECT_EQ(stored(ctl, "sourceIndex").toInt(), 42);
    EXPECT_EQ(stored(ctl, "blurStrength").toDouble(), 0.5);

    probe->setInputSourceIdx(monitors.first());
    EXPECT_FALSE(probe->hasCapturer());
    EXPECT_TRUE(DeskDuplManager::instance()->capturer(monitors.first()).isNull());
}

TEST(ScreenSyncStatistics, TheMeanFrameIntervalIsLoggedOnceEveryNinetyOneFrames) {
    WorkerHandle<Probe<TopHalfScreen>> probe(new Probe<TopHalfScreen>);
    probe->use(strip("T:STATS", {5}, 5));
    const QImage frame = filled(QSize(120, 67), Qt::red);
    LogCapture log;
    const QString line = QStringLiteral("[[loop]][AbsScreenSync]: T:STATS");
    for (int i = 0; i < 90; ++i) {
        probe->run(frame);
    }
    EXPECT_EQ(log.count(line), 0);
    probe->run(frame);
    EXPECT_EQ(log.count(line), 1);
    for (int i = 0; i < 91; ++i) {
        probe->run(i % 2 ? frame : filled(QSize(120, 67), Qt::blue));
    }
    EXPECT_EQ(log.count(line), 2);
    // Null frames are no frames.
    for (int i = 0; i < 100; ++i) {
        probe->run(QImage());
    }
    EXPECT_EQ(log.count(line), 2);
}

// With screenshots on, the blurred frame as captured (not mirrored) is saved under the effect
// id, the first once five seconds have passed, then at most one every five seconds.
TEST(ScreenSyncScreenshots, TheBlurredUnmirroredFrameIsSavedEveryFiveSeconds) {
    ConfigurationManager *config = ConfigurationManager::instance();
    config->setAppConfig(ConfigKeys::runtimeScreenshotEnable, true);
    const QString effect = QStringLiteral("com.glimora.screenSync.topHalfScreen");
    WorkerHandle<Probe<TopHalfScreen>> probe(new Probe<TopHalfScreen>(effect));
    config->setAppConfig(ConfigKeys::runtimeScreenshotEnable, false);
    probe->use(strip("T:SHOT", {5}, 5, 1));
    QImage frame = filled(QSize(120, 67), Qt::blue);
    paint(frame, QRect(0, 0, 60, 67), Qt::red);

    const QDir folder(config->configPath() + "/capturerScreenshot");
    ASSERT_TRUE(folder.exists()) << "made when the worker was";
    const auto shots = [&] {
        return folder.entryList({effect + "*.png"}, QDir::Files);
    };
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        probe->run(frame);
        TestSupport::spin(50);
        return !shots().isEmpty();
    }));
    EXPECT_GE(clock.elapsed(), 4500);
    const QString name = shots().first();
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(effect) +
                                   "\\d\\d_\\d\\d_\\d\\d_\\d\\d_\\d\\d\\.png$")
                    .match(name)
                    .hasMatch())
        << name.toStdString();
    QImage shot;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return shot.load(folder.filePath(name)); }));
    EXPECT_EQ(shot.size(), QSize(120, 67));
    EXPECT_EQ(shot.pixelColor(0, 30), QColor(Qt::red)) << "not mirrored";
    EXPECT_NE(shot.pixelColor(59, 30), QColor(Qt::red)) << "blurred";
    // Within the next seconds no second one.
    for (int i = 0; i < 20; ++i) {
        probe->run(frame);
        TestSupport::spin(50);
    }
    EXPECT_EQ(shots().size(), 1);
}

// The folder keeps the newest 100 screenshots: each new one pushes the oldest out, and files
// that are no screenshots stay.
TEST(ScreenSyncScreenshots, OnlyTheNewestHundredAreKept) {
    ConfigurationManager *config = ConfigurationManager::instance();
    const QString folderPath = config->configPath() + "/capturerScreenshot";
    QDir(folderPath).removeRecursively();
    ASSERT_TRUE(TestSupport::makeAgedFiles(folderPath, "old_%1.png", 120));
    ASSERT_TRUE(TestSupport::makeAgedFiles(folderPath, "notes_%1.txt", 1));

    config->setAppConfig(ConfigKeys::runtimeScreenshotEnable, true);
    const QString effect = QStringLiteral("com.glimora.screenSync.leftHalfScreen");
    WorkerHandle<Probe<LeftHalfScreen>> probe(new Probe<LeftHalfScreen>(effect));
    config->setAppConfig(ConfigKeys::runtimeScreenshotEnable, false);
    probe->use(strip("L:SHOT", {5}, 5, 1));
    const QImage frame = filled(QSize(120, 67), Qt::green);

    const QDir folder(folderPath);
    const auto shots = [&] {
        return folder.entryList({"*.png"}, QDir::Files);
    };
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            probe->run(frame);
            TestSupport::spin(50);
            return !folder.entryList({effect + "*.png"}, QDir::Files).isEmpty() &&
                   shots().size() == LogManager::kKeptScreenshots;
        },
        20000))
        << shots().size() << " screenshots";
    const QStringList kept = shots();
    EXPECT_FALSE(kept.contains("old_20.png"));
    EXPECT_TRUE(kept.contains("old_21.png"));
    EXPECT_TRUE(kept.contains("old_119.png"));
    EXPECT_TRUE(folder.exists("notes_00.txt"));
}

} // namespace
