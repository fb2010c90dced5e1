// The real program, faulted in each of its threads by a debugger that sends the thread to
// address 0: a real fault of that thread, as a wild call in its code would make.
#include "DebuggerFault.h"
#include "FakeSerialDevice.h"
#include "GlimoraProcess.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kCrashDir = QStringLiteral(GLIMORA_CRASH_DIR);
constexpr int kLeds = 60;

struct ThreadCase {
    const char *name;
    // The thread's name; null for the main thread, empty for the first thread after it (the
    // logging library's pool, made as the library is loaded, keeps the program's name).
    const char *thread;
    // A line of the log that says the thread has begun its work.
    const char *ready;
    // A strip is attached and bound to screen sync, and the thread waits for its first frames:
    // the controller's, the screen-sync and the capture threads exist only with an effect.
    bool screenSync = false;
    // The capture mode saved in the settings; the default one when negative.
    int captureMode = -1;
};

void PrintTo(const ThreadCase &threadCase, std::ostream *out) {
    *out << threadCase.name;
}

const char *const kSoundServer = "[AudioDeviceEnumerator]: Connected to the sound server";

const ThreadCase kThreads[] = {
    {"TheMainThread", nullptr, nullptr},
    {"TheLoggingPool", "", nullptr},
    {"TheDisplayReader", "QXcbEventQueue", nullptr},
    {"TheSessionBus", "QDBusConnection", nullptr},
    {"TheSettingsWriter", "SettingsWriter", nullptr},
    {"TheSoundServerConnection", "GlimoraPulse", kSoundServer},
    {"TheAudioDeviceJobs", "AudioDeviceJobs", kSoundServer},
    {"TheAudioCapturer", "AudioCapturer", kSoundServer},
    {"TheStripController", "GMController", nullptr, true},
    {"TheScreenSyncWorker", "ScreenSync", nullptr, true},
    {"TheScreenCapture", "CaptureThread", nullptr, true},
    {"TheDamageDrivenScreenCapture", "CaptureThread", nullptr, true, 1},
};

QString readText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The thread of the program the case names, by its id; 0 while there is none.
qint64 findThread(qint64 pid, const ThreadCase &threadCase) {
    if (threadCase.thread == nullptr) {
        return pid;
    }
    const QList<qint64> ids = DebuggerFault::threads(
        pid, *threadCase.thread == '\0' ? QString() : QString::fromLatin1(threadCase.thread));
    return ids.isEmpty() ? 0 : ids.first();
}

class ThreadFault : public ::testing::TestWithParam<ThreadCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(QDir().mkpath(recordDir()));
        m_env = TestSupport::privateHomeEnvironment(m_home.path());
        m_env.insert("GLIMORA_SERIAL_PORTS", "");
        if (GetParam().screenSync) {
            ASSERT_TRUE(m_device.open(m_home.path() + "/strip"));
            m_env.insert("GLIMORA_SERIAL_PORTS", m_device.portName());
            ASSERT_TRUE(TestSupport::writeStripSettings(
                configDir(), "GM5100:51AB", kLeds, "com.glimora.screenSync.fullScreen", {30, 30}));
        }
        if (GetParam().captureMode >= 0) {
            ASSERT_TRUE(QDir().mkpath(configDir()));
            QFile global(configDir() + "/global.json");
            ASSERT_TRUE(global.open(QIODevice::WriteOnly));
            global.write(
                QJsonDocument(QJsonObject{{"screenCaptureMode", GetParam().captureMode}}).toJson());
        }
        m_env.insert("GLIMORA_TEST_COURIER_DIR", recordDir());
        // The stand-in reporter is the one on the path: none lies beside the program.
        m_env.insert("PATH", kCrashDir + ":/usr/bin:/bin");
    }

    QString configDir() const { return m_home.path() + "/config/Glimora"; }
    QString recordDir() const { return m_home.path() + "/records"; }

    QString log() const {
        const QStringList logs =
            QDir(configDir() + "/logs").entryList({"*.log"}, QDir::Files, QDir::Name);
        return logs.isEmpty() ? QString() : readText(configDir() + "/logs/" + logs.last());
    }

    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    FakeSerialDevice m_device{FakeSerialDevice::Script::Right, "GM5100",
                              QByteArray::fromHex("51AB")};
};

TEST_P(ThreadFault, LeavesOneDumpOfThatThreadAndStartsTheReporter) {
    const ThreadCase threadCase = GetParam();
    GlimoraProcess program(m_env);
    ASSERT_TRUE(program.start({"--auto_startup"}));
    const qint64 pid = program.process().processId();
    qint64 tid = 0;
    // Its start is over once it listens for a second instance; the thread has begun its work
    // once the log says so, or once the strip has its first frames.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        if (program.process().state() == QProcess::NotRunning) {
            return true;
        }
        tid = findThread(pid, threadCase);
        return tid != 0 && QFile::exists(m_home.path() + "/runtime/GlimoraSingleApp.socket") &&
               (threadCase.ready == nullptr || log().contains(threadCase.ready)) &&
               (!threadCase.screenSync || m_device.frameCount() > 0);
    })) << "no thread "
        << threadCase.name << " ready";
    ASSERT_EQ(program.process().state(), QProcess::Running);
    ASSERT_NE(tid, 0);

    QString said;
    ASSERT_TRUE(DebuggerFault::fault(pid, tid, &said)) << said.toStdString();
    EXPECT_TRUE(
        DebuggerFault::leftOneDumpAndReporter(program.process(), configDir(), recordDir(), tid))
        << said.toStdString() << "\n"
        << log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(EveryThread, ThreadFault, ::testing::ValuesIn(kThreads),
                         [](const ::testing::TestParamInfo<ThreadCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
