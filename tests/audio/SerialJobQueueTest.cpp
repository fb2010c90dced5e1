#include "SerialJobQueue.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

constexpr int kIdleEndMs = 200;

int threadsNamed(const QByteArray &name) {
    int count = 0;
    for (const QString &task :
         QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) {
            ++count;
        }
    }
    return count;
}

// Device changes come seldom: the queue's thread ends once idle, and comes back for the next job,
// which still runs in order after the others.
TEST(SerialJobQueue, ItsThreadEndsWhenIdleAndComesBackForTheNextJob) {
    SerialJobQueue queue("IdleJobsTest", kIdleEndMs);
    std::mutex mutex;
    std::vector<int> order;
    const auto record = [&](int n) {
        return [&, n] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(n);
        };
    };
    const auto ran = [&](size_t n) {
        std::lock_guard<std::mutex> lock(mutex);
        return order.size() == n;
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        queue.post(record(round * 2));
        queue.post(record(round * 2 + 1));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return ran(size_t(round * 2 + 2)); }))
            << "the jobs of the round never ran";
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            return !queue.isRunning() && threadsNamed("IdleJobsTest") == 0;
        })) << "the idle thread never ended";
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// A job waiting for its delay is work to come: the thread waits with it, past the idle end.
TEST(SerialJobQueue, ADelayedJobKeepsTheThreadUntilItHasRun) {
    SerialJobQueue queue("DelayedJobsTest", kIdleEndMs);
    std::atomic<bool> ran{false};
    queue.post([&] { ran = true; }, kIdleEndMs * 3);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ran.load(); })) << "the delayed job never ran";
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !queue.isRunning(); }));
}

// The stop ends the thread, running or not, and drops what comes after.
TEST(SerialJobQueue, AStopEndsTheThreadAndDropsLaterJobs) {
    SerialJobQueue queue("StoppedJobsTest", kIdleEndMs);
    std::atomic<int> runs{0};
    queue.post([&] { ++runs; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return runs == 1; }));
    queue.stop();
    EXPECT_FALSE(queue.isRunning());
    // The system thread leaves a moment after the thread object says it has finished.
    EXPECT_TRUE(TestSupport::waitUntil([] { return threadsNamed("StoppedJobsTest") == 0; }));
    queue.post([&] { ++runs; });
    queue.stop();
    EXPECT_EQ(runs, 1);
}

} // namespace
