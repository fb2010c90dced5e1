// Its own program: the whole process talks to a sound server of the test's own, which the test
// kills and starts again.
#include "AudioCapManager.h"
#include "AudioTestSupport.h"
#include "LogCapture.h"
#include "QueuedSignalSpy.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace AudioTest;

namespace {

const QString kSink = QStringLiteral("restart_sink");

// The server takes this many connections at most and ends every one beyond them at once.
constexpr int kServerConnections = 64;

// Connections to the sound server that never introduce themselves: the server counts them as
// clients until its log-in time-out (a minute) ends them.
class HeldConnections {
public:
    explicit HeldConnections(const QString &address)
        : m_path(address.mid(address.indexOf(QLatin1Char(':')) + 1).toLocal8Bit()) {}
    ~HeldConnections() { release(); }
    HeldConnections(const HeldConnections &) = delete;
    HeldConnections &operator=(const HeldConnections &) = delete;

    // Holds this many in all.
    bool holdUpTo(int count) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (static_cast<size_t>(m_path.size()) >= sizeof(address.sun_path)) {
            return false;
        }
        memcpy(address.sun_path, m_path.constData(), static_cast<size_t>(m_path.size()));
        while (static_cast<int>(m_fds.size()) < count) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                return false;
            }
            m_fds.push_back(fd);
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
                return false;
            }
        }
        return true;
    }
    void release() {
        for (const int fd : m_fds) {
            ::close(fd);
        }
        m_fds.clear();
    }

private:
    QByteArray m_path;
    std::vector<int> m_fds;
};

int serverClients() {
    bool ok = false;
    const QString list =
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("clients")}, &ok);
    return ok ? list.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size() : -1;
}

TEST(AudioServerLoss, AServerThatGoesAndComesBackEndsWithAWorkingCapturer) {
    PulseServerProcess server;
    ASSERT_TRUE(server.start());
    qputenv("PULSE_SERVER", server.address().toLocal8Bit());

    auto manager = std::make_unique<AudioCapManager>();
    QueuedSignalSpy ready(manager.get(), &AudioCapManager::capturerReady);
    QueuedSignalSpy lost(manager.get(), &AudioCapManager::capturerLost);
    ASSERT_TRUE(manager->allCapturers().contains(kSink));
    QSharedPointer<AudioCapturer> before = manager->acquireCapturer(kSink);
    ASSERT_TRUE(before);

    server.kill();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !lost.isEmpty(); }));
    EXPECT_EQ(lost.first().at(0).toString(), kSink);
    EXPECT_TRUE(manager->allCapturers().isEmpty());
    EXPECT_TRUE(manager->defaultCapturer().isNull());
    // The old capturer's thread has ended with its device; the object stays valid for its holder.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return before->isFinished(); }));

    ASSERT_TRUE(server.start());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !ready.isEmpty(); }));
    EXPECT_EQ(ready.first().at(0).toString(), kSink);
    QSharedPointer<AudioCapturer> after = manager->acquireCapturer(kSink);
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_EQ(manager->defaultCapturer(), kSink);
    CapturerRecorder recorder(after.data());
    EXPECT_TRUE(recorder.waitForBlocks(2));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return recorder.peakCount() >= 2; }));
}

TEST(AudioServerLoss, NoServerAtTheStartIsLoggedAndTheDevicesComeWhenItAnswers) {
    PulseServerProcess server;
    qputenv("PULSE_SERVER", server.address().toLocal8Bit());
    auto manager = std::make_unique<AudioCapManager>();
    QueuedSignalSpy ready(manager.get(), &AudioCapManager::capturerReady);
    EXPECT_TRUE(manager->allCapturers().isEmpty());
    EXPECT_FALSE(manager->isConnected());

    ASSERT_TRUE(server.start());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !ready.isEmpty(); }));
    EXPECT_TRUE(manager->allCapturers().contains(kSink));
}

TEST(AudioServerLoss, FollowsTheDefaultSinkAsTheServerChangesIt) {
    PulseServerProcess server;
    ASSERT_TRUE(server.start());
    qputenv("PULSE_SERVER", server.address().toLocal8Bit());
    auto manager = std::make_unique<AudioCapManager>();
    EXPECT_EQ(manager->defaultCapturer(), kSink);
    EXPECT_EQ(manager->defaultCaptureDeviceId(), kSink + QStringLiteral(".monitor"));

    NullSink second(QStringLiteral("second"), QStringLiteral("Second"));
    ASSERT_TRUE(second.isLoaded());
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return manager->allCapturers().contains(second.name()); }));
    bool ok = false;
    pactl({QStringLiteral("set-default-sink"), second.name()}, &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(
        TestSupport::waitUntil([&] { return manager->defaultCapturer() == second.name(); }));
    second.unload();
    // The server falls back to the sink that is left.
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return manager->defaultCapturer() == kSink &&
               manager->allCapturers() == QList<QString>{kSink};
    }));
}

TEST(AudioServerLoss, DestroyingTheManagerEndsEveryCaptureThread) {
    PulseServerProcess server;
    ASSERT_TRUE(server.start());
    qputenv("PULSE_SERVER", server.address().toLocal8Bit());
    auto manager = std::make_unique<AudioCapManager>();
    QSharedPointer<AudioCapturer> held = manager->acquireCapturer(kSink);
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->isRunning());
    manager.reset();
    EXPECT_TRUE(held->isFinished());
}

// A server that does not answer in time leaves the stream being made when its hold ends: it is
// ended as soon as the server makes it, not left recording for nobody.
TEST(AudioServerLoss, AStreamMadeAfterItsHoldEndedIsEndedOnceMade) {
    PulseServerProcess server;
    ASSERT_TRUE(server.start());
    qputenv("PULSE_SERVER", server.address().toLocal8Bit());
    auto manager = std::make_unique<AudioCapManager>();
    ASSERT_TRUE(manager->allCapturers().contains(kSink));
    LogCapture log;

    ASSERT_EQ(::kill(static_cast<pid_t>(server.pid()), SIGSTOP), 0);
    QSharedPointer<AudioCapturer> held = manager->acquireCapturer(kSink);
    ASSERT_TRUE(held);
    const bool asked = log.waitFor(QStringLiteral("starts: an effect listens"));
    held.reset();
    manager->releaseCapturer(kSink);
    const bool parked = asked && log.waitFor(QStringLiteral("is still being made"));
    ASSERT_EQ(::kill(static_cast<pid_t>(server.pid()), SIGCONT), 0);
    ASSERT_TRUE(parked);
    EXPECT_TRUE(log.waitFor(QStringLiteral("was made after its hold ended")));
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return recordStreams(QCoreApplication::applicationPid(), kSink + ".monitor") == 0;
    }));
    // And the capturer records when held again.
    held = manager->acquireCapturer(kSink);
    ASSERT_TRUE(held);
    CapturerRecorder recorder(held.data());
    EXPECT_TRUE(recorder.waitForBlocks(2));
    held.reset();
    manager->releaseCapturer(kSink);
}

// A capturer the server refuses at the start is tried again without holding up the thread
// that made the manager (the main thread at log-in): the constructor comes back after the one
// refused try, the event loop turns while the next one waits, and that one gets the capturer.
TEST(AudioServerRefusal, ACapturerRefusedAtTheStartIsTriedAgainWhileTheEventLoopTurns) {
    PulseServerProcess server;
    ASSERT_TRUE(server.start());
    qputenv("PULSE_SERVER", server.address().toLocal8Bit());
    // All but one connection taken: the enumerator gets the last, the capturer none. Counted
    // once the server's start-up probe has gone (pactl is a client while it counts).
    HeldConnections held(server.address());
    ASSERT_TRUE(held.holdUpTo(kServerConnections - 2));
    ASSERT_TRUE(TestSupport::waitUntil([] { return serverClients() == kServerConnections - 1; }));
    ASSERT_TRUE(held.holdUpTo(kServerConnections - 1));

    LogCapture log;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(10);
    auto manager = std::make_unique<AudioCapManager>();
    QueuedSignalSpy ready(manager.get(), &AudioCapManager::capturerReady);
    ASSERT_TRUE(manager->isConnected());
    // One refused try on this thread, none waited for.
    EXPECT_EQ(log.count(QtCriticalMsg, QStringLiteral("激活音频客户端时发生错误")), 1)
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(manager->allCapturers().contains(kSink));

    held.release();
    const int ticksBefore = ticks;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !ready.isEmpty(); }));
    EXPECT_GT(ticks, ticksBefore);
    EXPECT_EQ(ready.first().at(0).toString(), kSink);
    EXPECT_TRUE(manager->allCapturers().contains(kSink));
    EXPECT_EQ(log.count(QtCriticalMsg, QStringLiteral("在加载音频捕获器时发生错误")), 0);
    QSharedPointer<AudioCapturer> capturer = manager->acquireCapturer(kSink);
    ASSERT_TRUE(capturer);
    CapturerRecorder recorder(capturer.data());
    EXPECT_TRUE(recorder.waitForBlocks(2));
    capturer.reset();
    manager->releaseCapturer(kSink);
}

} // namespace
