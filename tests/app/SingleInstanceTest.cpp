/*
 * Checks that a running instance can be woken through a local socket and that SIGTERM, SIGINT and
 * SIGHUP each end the Qt event loop with code 0. The socket tests share the path from
 * serverPath(), so each receiver lives only as long as its scope. Receivers and watchers belong to
 * the test's own thread, whose event loop has to run for signals and slots to arrive.
 */
#include "SingleInstance.h"
#include "TerminationSignals.h"
#include "TestSupport.h"

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <csignal>
#include <future>

namespace {

TEST(SingleInstance, LockAndSocketLiveInTheUsersRuntimeFolder) {
    EXPECT_TRUE(SingleInstance::lockPath().endsWith("/GlimoraSingleApp.lock"));
    // Rules out a lock directly in /tmp; a path such as /tmp/x/GlimoraSingleApp.lock would still
    // pass.
    EXPECT_FALSE(SingleInstance::lockPath().startsWith("/tmp/GlimoraSingleApp"));
}

TEST(SingleInstance, NobodyListeningMeansNoWindowToWake) {
    EXPECT_FALSE(SingleInstance::wakeRunningInstance(200));
}

TEST(SingleInstance, WakeUpReachesTheReceiverAndIsAnswered) {
    WakeUpReceiver receiver;
    ASSERT_TRUE(receiver.isListening());
    QSignalSpy spy(&receiver, &WakeUpReceiver::wakeUpRequested);

    // The call blocks until it has its result, so it gets its own thread while this one runs the
    // receiver's events.
    auto answered =
        std::async(std::launch::async, [] { return SingleInstance::wakeRunningInstance(5000); });
    // A zero wait only polls; calling get() here first would stop the event loop.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(answered.get());
    EXPECT_EQ(spy.count(), 1);
}

TEST(SingleInstance, ForeignMessagesAreIgnored) {
    WakeUpReceiver receiver;
    QSignalSpy spy(&receiver, &WakeUpReceiver::wakeUpRequested);
    QLocalSocket socket;
    socket.connectToServer(SingleInstance::serverPath());
    ASSERT_TRUE(socket.waitForConnected(TestSupport::kWaitMs));
    socket.write("HELO");
    socket.flush();
    TestSupport::waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; });
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(socket.bytesAvailable(), 0);
}

TEST(SingleInstance, ASocketLeftByAKilledInstanceIsTakenOver) {
    {
        WakeUpReceiver first;
        ASSERT_TRUE(first.isListening());
    }
    // A crashed instance leaves its socket file behind.
    QFile stale(SingleInstance::serverPath());
    // Opening for writing creates a plain file that occupies the path.
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    WakeUpReceiver second;
    EXPECT_TRUE(second.isListening());
}

TEST(TerminationSignals, EachSignalEndsTheEventLoop) {
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        TerminationSignals watcher;
        ASSERT_TRUE(watcher.isInstalled());
        // Raised from inside exec(), since a quit requested before the loop starts would have no
        // effect.
        QTimer::singleShot(0, [signo] { ::raise(signo); });
        QTimer failSafe;
        bool timedOut = false;
        QObject::connect(&failSafe, &QTimer::timeout, [&] {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        failSafe.start(10000);
        EXPECT_EQ(QCoreApplication::exec(), 0) << signo;
        EXPECT_FALSE(timedOut) << signo;
    }
}

} // namespace
