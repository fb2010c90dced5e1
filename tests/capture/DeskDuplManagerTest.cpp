/*
 * Checks that the manager hands out one reference-counted capturer per monitor, using the monitors
 * of the X display the tests run on. A test takes an id from the manager's list, acquires the
 * capturer, looks it up again without counting, and releases it as often as it was acquired. The
 * manager is one instance shared by the tests, so those that acquire a capturer also drop their
 * own pointers and wait for the object to be destroyed. That destruction needs events to run on
 * the object's thread, as does an acquisition made from another thread.
 */
#include "DeskDuplManager.h"
#include "CaptureTestSupport.h"
#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

using TestSupport::kWaitMs;

// Gives the id at the front of the manager's list, or 0 when the list is empty; 0 cannot be
// mistaken for a monitor because listed ids are expected to be positive.
int firstMonitor() {
    const QList<int> ids = DeskDuplManager::instance()->allCapturer();
    return ids.isEmpty() ? 0 : ids.first();
}

// Lets the manager's deferred deletions run until the front object is gone.
bool waitUntilDeleted(const QPointer<IDeskCapture> &front) {
    // Deferred deletions wait for the event loop proper; processEvents alone never runs them.
    return TestSupport::waitUntil([&] {
        // A null receiver means the pending deletions of all objects living in the calling thread,
        // so this has to run on the thread that owns the front object.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // QPointer does not keep the object alive and turns null once it is destroyed.
        return front.isNull();
    });
}

TEST(DeskDuplManager, ListsTheDesktopsMonitorsWithTheirLabels) {
    DeskDuplManager *manager = DeskDuplManager::instance();
    const QList<int> ids = manager->allCapturer();
    ASSERT_FALSE(ids.isEmpty());
    // Ascending order makes first() the lowest id and last() the highest, which the label checks
    // below depend on.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    for (int id : ids) {
        EXPECT_GT(id, 0);
    }
    // A separate connection to the X server gives a monitor count that does not come from the
    // manager.
    XcbDisplay display;
    ASSERT_EQ(display.open(QString()), 0);
    EXPECT_EQ(ids.size(), display.monitors().size());

    EXPECT_EQ(manager->capturerDesc(ids.first()), QStringLiteral("1"));
    const QJsonObject labels =
        ConfigurationManager::instance()->globalValue(ConfigKeys::monitorIndexToDesc).toObject();
    // The stored labels are keyed by the id in upper-case hexadecimal: id 42 is found under "2A".
    // A missing key would give an empty string and fail here.
    EXPECT_EQ(labels.value(QString::number(ids.first(), 16).toUpper()).toString(),
              QStringLiteral("1"));
    // One above the highest id is certain not to be listed, and the answer must be a null string,
    // not just an empty one.
    EXPECT_TRUE(manager->capturerDesc(ids.last() + 1).isNull());
}

TEST(DeskDuplManager, UnknownIdsGiveNothingAndTheirReleaseIsLogged) {
    DeskDuplManager *manager = DeskDuplManager::instance();
    // Flipping bits always gives a value other than the first id: 0x2A becomes 0x3C3C16.
    const int unknown = firstMonitor() ^ 0x3C3C3C;
    LogCapture log;
    EXPECT_TRUE(manager->acquireCapturer(unknown).isNull());
    EXPECT_TRUE(manager->capturer(unknown).isNull());
    manager->releaseCapturer(unknown);
    // Exactly one line for three calls: the failed acquisition and the failed lookup must not log
    // this message, only the release does.
    EXPECT_EQ(log.count(QtCriticalMsg,
                        QStringLiteral("[DeskDuplManager]: Not found capturer to release capturer "
                                       "reference count :")),
              1);
}

// Follows the count through 1, 2, 1, 0 by the log lines, with lookups in between to show when the
// manager lets go.
TEST(DeskDuplManager, AcquisitionsShareOneFrontObjectUntilTheLastRelease) {
    DeskDuplManager *manager = DeskDuplManager::instance();
    const int id = firstMonitor();
    // The text stops just before the number, so each check appends the count it expects.
    const QString counted =
        QStringLiteral("[DeskDuplManager]: The capturer %1 references has already changed to ")
            .arg(id);
    const QString released = QStringLiteral("[DeskDuplManager]: The capturer %1does not have any "
                                            "renferences and has been released.")
                                 .arg(id);
    LogCapture log;
    QSharedPointer<IDeskCapture> a = manager->acquireCapturer(id);
    QSharedPointer<IDeskCapture> b = manager->acquireCapturer(id);
    ASSERT_FALSE(a.isNull());
    EXPECT_EQ(a, b);
    EXPECT_EQ(manager->capturer(id), a);
    // Taken while the shared pointers still hold the object, to observe its end without delaying
    // it.
    const QPointer<IDeskCapture> front(a.data());
    EXPECT_EQ(log.count(QtInfoMsg, QStringLiteral("[DeskDuplManager]: Making capturer ")), 1);
    EXPECT_EQ(log.count(QtInfoMsg, counted + QLatin1Char('1')), 1);
    EXPECT_EQ(log.count(QtInfoMsg, counted + QLatin1Char('2')), 1);

    manager->releaseCapturer(id);
    EXPECT_EQ(manager->capturer(id), a) << "one acquisition is still outstanding";
    // Two in total: the count passed 1 on the way up and again on the way down.
    EXPECT_EQ(log.count(QtInfoMsg, counted + QLatin1Char('1')), 2);
    EXPECT_EQ(log.count(QtInfoMsg, released), 0);
    manager->releaseCapturer(id);
    // At zero the manager forgets the capturer at once, even though a and b still point to it.
    EXPECT_TRUE(manager->capturer(id).isNull());
    EXPECT_EQ(log.count(QtInfoMsg, counted + QLatin1Char('0')), 1);
    EXPECT_EQ(log.count(QtInfoMsg, released), 1);
    EXPECT_FALSE(front.isNull()) << "the callers still hold it";
    a.reset();
    b.reset();
    EXPECT_TRUE(waitUntilDeleted(front));

    // A release too many keeps the count at zero: one acquisition and one release clear again.
    manager->releaseCapturer(id);
    // Had the extra release taken the count to -1, this pair would go to 0 and back to -1 instead
    // of to 1 and back to 0.
    QSharedPointer<IDeskCapture> c = manager->acquireCapturer(id);
    ASSERT_FALSE(c.isNull());
    const QPointer<IDeskCapture> second(c.data());
    manager->releaseCapturer(id);
    EXPECT_TRUE(manager->capturer(id).isNull());
    c.reset();
    EXPECT_TRUE(waitUntilDeleted(second));
}

TEST(DeskDuplManager, SharedCapturerDeliversSyncSizedFrames) {
    X11Painter painter;
    ASSERT_TRUE(painter.open());
    DeskDuplManager *manager = DeskDuplManager::instance();
    const int id = firstMonitor();
    XcbDisplay display;
    ASSERT_EQ(display.open(QString()), 0);
    const QRect monitor = display.monitor(id).rect;
    paintGrid(painter, monitor);
    // QRect's bottomRight is still inside the rectangle, so the pointer rests on the monitor's
    // last pixel.
    painter.warpPointer(monitor.bottomRight());

    QSharedPointer<IDeskCapture> capturer = manager->acquireCapturer(id);
    ASSERT_FALSE(capturer.isNull());
    EXPECT_EQ(capturer->originSize(), monitor.size());
    // Attached before the output size is set, so that no frame of that size can be missed.
    FrameCollector frames(capturer.data());
    capturer->setOutputSize(QSize(120, 67));
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        // The size is tested first, so the grid is compared only on a frame of the requested size;
        // an empty mismatch text means the grid was found.
        return frames.last().size() == QSize(120, 67) && gridMismatch(frames.last()).isEmpty();
    })) << gridMismatch(frames.last()).toStdString();
    const QPointer<IDeskCapture> front(capturer.data());
    manager->releaseCapturer(id);
    capturer.reset();
    EXPECT_TRUE(waitUntilDeleted(front));
}

TEST(DeskDuplManager, AcquisitionFromAnotherThreadLeavesTheManagerUsable) {
    DeskDuplManager *manager = DeskDuplManager::instance();
    const int id = firstMonitor();
    std::atomic<bool> done{false};
    QSharedPointer<IDeskCapture> acquired;
    std::thread worker([&] {
        acquired = manager->acquireCapturer(id);
        done = true;
    });
    // The worker waits for this thread to make the capturer; meanwhile this thread uses the
    // manager, which would hang if the worker held the table lock through its wait.
    int uses = 0;
    while (!done.load()) {
        EXPECT_EQ(manager->capturerDesc(id), QStringLiteral("1"));
        // The result does not matter here; the call is made for the lock it takes.
        manager->capturer(id);
        ++uses;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // After the join, the worker's write to the shared pointer is complete and can be read here.
    worker.join();
    ASSERT_FALSE(acquired.isNull());
    EXPECT_GT(uses, 0);
    EXPECT_EQ(manager->capturer(id), acquired);
    EXPECT_EQ(acquired->thread(), manager->thread()) << "front objects live on the main thread";
    const QPointer<IDeskCapture> front(acquired.data());
    manager->releaseCapturer(id);
    acquired.reset();
    EXPECT_TRUE(waitUntilDeleted(front));
}

// Six threads acquire the same id at once, then release in two steps, five and one, so that a lost
// or doubled count shows up at one of the two checks.
TEST(DeskDuplManager, RacingAcquisitionsGetOneFrontObjectAndAnExactCount) {
    DeskDuplManager *manager = DeskDuplManager::instance();
    const int id = firstMonitor();
    constexpr int kThreads = 6;
    QSemaphore holding;
    QSemaphore letGo;
    // Sized before the threads start: each one writes only its own element, so no lock is needed
    // and nothing is reallocated.
    std::vector<QSharedPointer<IDeskCapture>> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing i while the threads
        // run.
        threads.emplace_back([&, i] {
            got[i] = manager->acquireCapturer(id);
            holding.release();
            letGo.acquire();
            manager->releaseCapturer(id);
        });
    }
    // This thread makes the capturer for them: keep its event loop going while they wait.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return holding.available() == kThreads; }));
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_FALSE(got[i].isNull());
        EXPECT_EQ(got[i], got[0]) << "thread " << i;
    }
    EXPECT_EQ(manager->capturer(id), got[0]);
    const QPointer<IDeskCapture> front(got[0].data());
    letGo.release(kThreads - 1);
    // No permits left only means that five threads have woken; the spin after it gives them time
    // to finish their releases.
    TestSupport::waitUntil([&] { return letGo.available() == 0; });
    TestSupport::spin(50);
    EXPECT_EQ(manager->capturer(id), got[0]) << "one acquisition is still outstanding";
    letGo.release(1);
    for (std::thread &t : threads) {
        // Joining runs no events, so a release that waited for this thread would hang here. Once
        // all are joined, six releases stand against six acquisitions.
        t.join();
    }
    EXPECT_TRUE(manager->capturer(id).isNull());
    got.clear();
    EXPECT_TRUE(waitUntilDeleted(front));
}

} // namespace
