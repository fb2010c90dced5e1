// Its own program: the whole process talks to a sound server of the test's own, which the test
// kills and starts again.
#include "AudioCapManager.h"
#include "AudioTestSupport.h"
#include "LogCapture.h"
#include "QueuedSignalSpy.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSet>

#include <csignal>
#include <functional>
#include <pulse/pulseaudio.h>

using namespace AudioTest;

namespace {

const QString kSink = QStringLiteral("restart_sink");

// A client of the test's own on the server, made before the connections are used up, through
// which the test changes the server while nobody else gets in.
class ServerControl {
public:
    ServerControl()
        : m_loop(pa_mainloop_new()) {}
    ~ServerControl() {
        if (m_context != nullptr) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        pa_mainloop_free(m_loop);
    }
    ServerControl(const ServerControl &) = delete;
    ServerControl &operator=(const ServerControl &) = delete;

    bool connect() {
        m_context = pa_context_new(pa_mainloop_get_api(m_loop), "restart test control");
        if (m_context == nullptr ||
            pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return false;
        }
        return runUntil([this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; });
    }
    // The index of the module loaded, or PA_INVALID_INDEX.
    uint32_t loadModule(const char *name, const char *arguments) {
        Reply reply;
        finish(pa_context_load_module(
                   m_context, name, arguments,
                   [](pa_context *, uint32_t index, void *self) {
                       static_cast<Reply *>(self)->index = index;
                       static_cast<Reply *>(self)->done = true;
                   },
                   &reply),
               reply);
        return reply.index;
    }
    bool unloadModule(uint32_t index) {
        Reply reply;
        finish(pa_context_unload_module(
                   m_context, index,
                   [](pa_context *, int success, void *self) {
                       static_cast<Reply *>(self)->index = success ? 0 : PA_INVALID_INDEX;
                       static_cast<Reply *>(self)->done = true;
                   },
                   &reply),
               reply);
        return reply.done && reply.index == 0;
    }

private:
    struct Reply {
        bool done = false;
        uint32_t index = PA_INVALID_INDEX;
    };
    void finish(pa_operation *op, Reply &reply) {
        if (op == nullptr) {
            return;
        }
        if (!runUntil([&reply] { return reply.done; })) {
            // No answer: the reply must not reach a record that is gone.
            pa_operation_cancel(op);
        }
        pa_operation_unref(op);
    }
    bool runUntil(const std::function<bool()> &done) {
        const QDeadlineTimer deadline(TestSupport::kWaitMs);
        while (!done()) {
            if (deadline.hasExpired() || !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
                return false;
            }
            if (pa_mainloop_prepare(m_loop, 100 * 1000) < 0 || pa_mainloop_poll(m_loop) < 0 ||
                pa_mainloop_dispatch(m_loop) < 0) {
                return false;
            }
        }
        return true;
    }

    pa_mainloop *m_loop;
    pa_context *m_context = nullptr;
};

// This process's threads of the name.
QSet<QString> threadsNamed(const QString &name) {
    QSet<QString> found;
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name.toUtf8()) {
            found.insert(tid);
        }
    }
    return found;
}

// How often the thread went to sleep so far: each of its wake-ups ends one such sleep.
qint64 sleepsOf(const QString &tid) {
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:")) {
            return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return -1;
}

// Without a sound server the connection's thread wakes for a few tries whose pauses grow (once a
// second, it cost more than the rest of an idle program); the server's start is seen at once,
// long before the next try would come.
TEST(AudioServerWait, NoServerCostsAFewWakeUpsAndOneThatStartsIsConnectedAtOnce) {
    constexpr int kNoServerMs = 20000;
    // Tries after 0, 1, 3, 7 and 15 s, with a wake-up or two each; once a second would be 20 or
    // more. Only fewer can come from a loaded machine.
    constexpr qint64 kFewWakeUps = 12;
    // The next try would come 31 s after the first.
    constexpr int kAMomentMs = 5000;
    PulseServerProcess server;
    qputenv("PULSE_SERVER", server.address().toLocal8Bit());
    const QSet<QString> before = threadsNamed(QStringLiteral("GlimoraPulse"));
    auto manager = std::make_unique<AudioCapManager>();
    QueuedSignalSpy ready(manager.get(), &AudioCapManager::capturerReady);
    // The manager starts its connection on a thread of its own.
    QSet<QString> started;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        started = threadsNamed(QStringLiteral("GlimoraPulse")) - before;
        return !started.isEmpty();
    }));
    ASSERT_EQ(started.size(), 1);
    const QString thread = *started.begin();

    TestSupport::spin(kNoServerMs);
    const qint64 wakeUps = sleepsOf(thread);
    EXPECT_GE(wakeUps, 0);
    EXPECT_LE(wakeUps, kFewWakeUps);
    EXPECT_FALSE(manager->isConnected());

    ASSERT_TRUE(server.start());
    EXPECT_TRUE(TestSupport::waitUntil([&] { return manager->isConnected(); }, kAMomentMs))
        << "not connected to a server that started " << kNoServerMs / 1000
        << " s after the first try";
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !ready.isEmpty(); }));
}

TEST(AudioServerLoss, AServerThatGoesAndComesBackEndsWithAWorkingCapturer) {
    PulseServerProcess server;
    ASSERT_TRUE(server.start());
    qputenv("PULSE_SERVER", server.address().toLocal8Bit());

    auto manager = std::make_unique<AudioCapManager>();
    QueuedSignalSpy ready(manager.get(), &AudioCapManager::capturerReady);
    QueuedSignalSpy lost(manager.get(), &AudioCapManager::capturerLost);
    ASSERT_TRUE(waitForCapturer(manager.get(), kSink));
    QSharedPointer<AudioCapturer> before = manager->acquireCapturer(kSink);
    ASSERT_TRUE(before);

    server.kill();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !lost.isEmpty(); }));
    EXPECT_EQ(lost.first().at(0).toString(), kSink);
    const int readyBeforeRestart = ready.size();
    EXPECT_TRUE(manager->allCapturers().isEmpty());
    EXPECT_TRUE(manager->defaultCapturer().isNull());
    // The old capturer's thread has ended with its device; the object stays valid for its holder.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return before->isFinished(); }));

    ASSERT_TRUE(server.start());
    ASSERT_TRUE(waitForCapturer(manager.get(), kSink));
    // Announced anew. The spy may have heard the first announcement too, which came before the
    // loss, queued ahead of it.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return ready.size() > readyBeforeRestart; }));
    EXPECT_EQ(ready.last().at(0).toString(), kSink);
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
    ASSERT_TRUE(waitForCapturer(manager.get(), kSink));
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
    ASSERT_TRUE(waitForCapturer(manager.get(), kSink));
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
    ASSERT_TRUE(waitForCapturer(manager.get(), kSink));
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

// A capturer the server refuses, its connections used up, is tried again with pauses that grow
// for as long as the server refuses: here past the fourth try, after which it used to be given
// up for good. Once the server takes connections again the device gets its capturer, which
// records. A refused device that goes away meanwhile is tried no more.
TEST(AudioServerRefusal, ARefusedCapturerIsTriedAgainUntilItIsMadeOrItsDeviceIsGone) {
    PulseServerProcess server;
    ASSERT_TRUE(server.start());
    qputenv("PULSE_SERVER", server.address().toLocal8Bit());
    ServerControl control;
    ASSERT_TRUE(control.connect());
    const QString goneSink = QStringLiteral("refused_sink");
    const uint32_t goneModule = control.loadModule(
        "module-null-sink", "sink_name=refused_sink sink_properties=device.description=Refused");
    ASSERT_NE(goneModule, PA_INVALID_INDEX);
    // All but one connection taken (the control's among them): the enumerator gets the last,
    // the capturers none. Counted once the server's start-up probe has gone (pactl is a client
    // while it counts).
    HeldConnections held(server.address());
    ASSERT_TRUE(held.holdUpTo(kServerConnections - 3));
    ASSERT_TRUE(TestSupport::waitUntil([] { return serverClients() == kServerConnections - 1; }));
    ASSERT_TRUE(held.holdUpTo(kServerConnections - 2));

    LogCapture log;
    auto manager = std::make_unique<AudioCapManager>();
    QueuedSignalSpy ready(manager.get(), &AudioCapManager::capturerReady);
    ASSERT_TRUE(log.waitFor(QStringLiteral("在加载音频捕获器时发生错误 ") + goneSink))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(control.unloadModule(goneModule));
    EXPECT_TRUE(log.waitFor(QStringLiteral("No more tries for the capturer of ") + goneSink));
    // The line of the fifth failure in a row, the first at the longest pause.
    ASSERT_TRUE(log.waitFor(QStringLiteral("The capturer of ") + kSink + QStringLiteral(" failed")))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(manager->isConnected());
    EXPECT_TRUE(manager->allCapturers().isEmpty());

    held.release();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !ready.isEmpty(); }))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(ready.first().at(0).toString(), kSink);
    EXPECT_EQ(manager->allCapturers(), QList<QString>{kSink});
    EXPECT_TRUE(log.contains(QStringLiteral("The capturer of ") + kSink + " is made after"));
    QSharedPointer<AudioCapturer> capturer = manager->acquireCapturer(kSink);
    ASSERT_TRUE(capturer);
    CapturerRecorder recorder(capturer.data());
    EXPECT_TRUE(recorder.waitForBlocks(2));
    capturer.reset();
    manager->releaseCapturer(kSink);
    // The gone device's tries ended for good: none of them made a capturer afterwards.
    EXPECT_EQ(ready.size(), 1);
}

} // namespace
