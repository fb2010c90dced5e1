#include "FakeSerialDevice.h"
#include "GlimoraProcess.h"
#include "TestSupport.h"
#include "XKeyboardClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>
#include <sys/types.h>

namespace {

constexpr quint16 kHotkeyModifiers =
    XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT; // ctrl+alt+shift
constexpr int kLeds = 30;
// A disk under write-back or a network home: every flush of a file takes this long.
constexpr int kFlushMs = 2000;
// Far below one flush: a strip or a hotkey that waited on the disk shows a gap of a whole
// flush at least.
constexpr int64_t kLargestAllowedGapMs = kFlushMs / 2;
constexpr int kPressIntervalMs = 1000;
// Longer than the end waits for the settings files.
constexpr int kStuckFlushMs = 8000;
// How long the end waits for the settings files at most, and what the rest of the end (the
// strips going dark, the log closing) may add on a busy machine: far below the stuck flush.
constexpr int64_t kEndBoundMs = 5000;
constexpr int64_t kRestOfTheEndMs = 2000;
// Two of these one after the other do not fit in the end's wait for the settings files (5 s),
// one does with room to spare.
constexpr int kLongFlushMs = 3500;
constexpr int kSecondChangeAfterMs = 500;

void writeJson(const QString &path, const QJsonObject &object) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(object).toJson());
}

// Every LED of the frame has this value in each colour.
bool uniform(const QByteArray &frame, uint8_t value) {
    return frame.size() == 6 + 3 * kLeds &&
           std::all_of(frame.begin() + 6, frame.end(),
                       [&](char b) { return static_cast<uint8_t>(b) == value; });
}

// Whether the program's main thread has ended (it has called exit_group): the process itself
// may stay a while longer, until strace lets go of the threads it holds in a slowed flush.
bool mainThreadEnded(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/task/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    // The state follows the name, which is in parentheses and may hold anything.
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close < 0 || close + 2 >= text.size() || text.at(close + 2) == 'Z' ||
           text.at(close + 2) == 'X';
}

// The program strace started; 0 before it runs (strace first starts short-lived children of
// its own to try out the kernel's tracing).
qint64 tracedProgram(const QProcess &strace) {
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(strace.processId()));
    if (!children.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &child : children.readAll().split(' ')) {
        QFile name(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(child)));
        if (!child.isEmpty() && name.open(QIODevice::ReadOnly) &&
            name.readAll().trimmed() == "Glimora") {
            return child.toLongLong();
        }
    }
    return 0;
}

// A settings file as the next start reads it: a whole JSON object, or a failure saying why not.
QJsonObject readSettings(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError)
        << path.toStdString() << ": " << error.errorString().toStdString();
    EXPECT_TRUE(document.isObject()) << path.toStdString();
    return document.object();
}

struct Strip {
    const char *serialHex;
    const char *workMode;
    const char *subMode;
};
const Strip kFlowing{"F10A", "com.glimora.colorful", "com.glimora.colorful.flowingEffect"};
const Strip kWhite{"5C0B", "com.glimora.singleColor", "com.glimora.singleColor.singleColor1"};

// The real program on a flowing strip and a white one (at brightness 0.8), with every flush of
// a file slowed down: strace delays each fdatasync and fsync of every thread.
class SlowDisk : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_keyboard.isConnected());
        ASSERT_TRUE(m_home.isValid());
        QStringList ports;
        for (const Strip &strip : {kFlowing, kWhite}) {
            m_devices.push_back(std::make_unique<FakeSerialDevice>(
                FakeSerialDevice::Script::Right, "GM6120", QByteArray::fromHex(strip.serialHex)));
            ASSERT_TRUE(m_devices.back()->open(m_home.path() + "/tty" + strip.serialHex));
            ports << m_devices.back()->portName();
            writeJson(settingsFile(strip), QJsonObject{{"nbLeds", kLeds},
                                                       {"lines", QJsonArray{kLeds}},
                                                       {"brightness", 0.8},
                                                       {"workMode", strip.workMode},
                                                       {"subMode", strip.subMode}});
        }
        QProcessEnvironment env = TestSupport::privateHomeEnvironment(m_home.path());
        env.insert("GLIMORA_SERIAL_PORTS", ports.join(':'));
        m_program.setProcessEnvironment(env);
        m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    // However the test ends, the program goes with strace: a killed strace leaves it running.
    void TearDown() override {
        const bool running = m_program.state() != QProcess::NotRunning;
        GlimoraProcess::end(m_program);
        if (running && m_pid > 0) {
            ::kill(static_cast<pid_t>(m_pid), SIGKILL);
        }
    }

    QString settingsFile(const Strip &strip) const {
        return m_home.path() + "/config/Glimora/controllers/GM6120_" + strip.serialHex + ".json";
    }
    FakeSerialDevice &flowing() { return *m_devices.at(0); }
    FakeSerialDevice &white() { return *m_devices.at(1); }

    // Starts the program and waits until both strips are lit.
    void start(int flushMs) {
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        ASSERT_FALSE(strace.isEmpty()) << "strace is missing (scripts/install-deps installs it)";
        const QString delay = QString::number(flushMs * 1000);
        m_program.start(strace,
                        {"-f", "--seccomp-bpf", "-qq", "-o", "/dev/null", "-e",
                         "trace=fdatasync,fsync", "-e", "inject=fdatasync:delay_enter=" + delay,
                         "-e", "inject=fsync:delay_enter=" + delay,
                         TestSupport::binDir() + "/Glimora", "--auto_startup"});
        ASSERT_TRUE(m_program.waitForStarted(TestSupport::kWaitMs))
            << m_program.errorString().toStdString();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return (m_pid = tracedProgram(m_program)) > 0; }))
            << "strace started no program";
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            const auto frames = white().frames();
            return !frames.isEmpty() && uniform(frames.last().bytes, 204);
        })) << GlimoraProcess::report(m_program).toStdString();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return flowing().frameCount() > 10; }));
    }

    // Presses the brightness hotkey and waits until every LED of the white strip has the value;
    // the time from the press to that frame.
    int64_t press(xcb_keysym_t key, uint8_t expected) {
        const int64_t pressedMs = FakeSerialDevice::nowMs();
        m_keyboard.type({key, kHotkeyModifiers});
        int64_t shownMs = -1;
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            for (const FakeSerialDevice::Frame &frame : white().frames()) {
                if (frame.atMs >= pressedMs && uniform(frame.bytes, expected)) {
                    shownMs = frame.atMs;
                    return true;
                }
            }
            return false;
        })) << "the white strip never showed "
            << int(expected);
        return shownMs - pressedMs;
    }

    // Ends the program as the desktop session does; the time it took, up to the end of its
    // main thread.
    int64_t terminate() {
        const int64_t terminatedMs = FakeSerialDevice::nowMs();
        ::kill(static_cast<pid_t>(m_pid), SIGTERM);
        int64_t endedMs = -1;
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            if (!mainThreadEnded(m_pid)) {
                return false;
            }
            endedMs = FakeSerialDevice::nowMs();
            return true;
        })) << "the program did not end: "
            << GlimoraProcess::report(m_program).toStdString();
        // The wait above runs the event loop, which may have seen strace's end already.
        EXPECT_TRUE(GlimoraProcess::waitForEnd(m_program, TestSupport::kWaitMs))
            << GlimoraProcess::report(m_program).toStdString();
        EXPECT_EQ(m_program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_program.exitCode(), 0);
        return endedMs - terminatedMs;
    }

    // The files of the settings folders that are not settings files.
    QStringList strayFiles() const {
        QStringList stray;
        const QString config = m_home.path() + "/config/Glimora";
        for (const char *sub : {"", "/controllers", "/effects"}) {
            for (const QString &name :
                 QDir(config + sub).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
                if (!name.endsWith(".json")) {
                    stray.append(config + sub + '/' + name);
                }
            }
        }
        return stray;
    }

    QString log() const {
        const QDir logs(m_home.path() + "/config/Glimora/logs");
        QString text;
        for (const QString &name : logs.entryList({"*.log"}, QDir::Files)) {
            QFile file(logs.filePath(name));
            if (file.open(QIODevice::ReadOnly)) {
                text += QString::fromUtf8(file.readAll());
            }
        }
        return text;
    }

    XKeyboardClient m_keyboard;
    QTemporaryDir m_home;
    std::vector<std::unique_ptr<FakeSerialDevice>> m_devices;
    QProcess m_program;
    qint64 m_pid = 0;
};

// Brightness hotkeys a second apart, as a person presses them: the flowing strip keeps
// flowing, the white strip follows each press at once, and a termination right after the last
// change leaves it in both strips' files.
TEST_F(SlowDisk, StripsAndHotkeysDoNotWaitForTheSettingsFiles) {
    ASSERT_NO_FATAL_FAILURE(start(kFlushMs));
    struct Press {
        xcb_keysym_t key;
        uint8_t expected; // every LED of the white strip afterwards
    };
    const Press presses[] = {{XK_Up, 229}, {XK_Down, 204}, {XK_Up, 229}};
    const int64_t firstPressMs = FakeSerialDevice::nowMs();
    std::vector<int64_t> delays;
    for (const Press &press : presses) {
        const int64_t pressedMs = FakeSerialDevice::nowMs();
        delays.push_back(this->press(press.key, press.expected));
        // The next press comes a second after this one.
        if (&press != &presses[std::size(presses) - 1]) {
            TestSupport::spin(int(
                std::max<int64_t>(0, pressedMs + kPressIntervalMs - FakeSerialDevice::nowMs())));
        }
    }
    const int64_t lastChangeMs = FakeSerialDevice::nowMs();
    const int64_t endMs = terminate();

    int64_t largestGapMs = 0;
    int64_t previousMs = -1;
    for (const FakeSerialDevice::Frame &frame : flowing().frames()) {
        if (frame.atMs >= firstPressMs && frame.atMs <= lastChangeMs && previousMs >= 0) {
            largestGapMs = std::max(largestGapMs, frame.atMs - previousMs);
        }
        previousMs = frame.atMs;
    }
    std::cout << "with every flush taking " << kFlushMs << " ms: hotkey delays";
    for (int64_t d : delays) {
        std::cout << ' ' << d << " ms";
    }
    std::cout << "; largest gap of the flowing strip " << largestGapMs << " ms; ended " << endMs
              << " ms after the termination" << std::endl;
    for (int64_t d : delays) {
        EXPECT_GE(d, 0);
        EXPECT_LT(d, kLargestAllowedGapMs);
    }
    EXPECT_LT(largestGapMs, kLargestAllowedGapMs);

    for (const Strip &strip : {kFlowing, kWhite}) {
        SCOPED_TRACE(strip.serialHex);
        const QJsonObject saved = readSettings(settingsFile(strip));
        EXPECT_NEAR(saved.value("brightness").toDouble(), 0.9, 1e-4);
        EXPECT_EQ(saved.value("nbLeds").toInt(), kLeds);
    }
}

// A change that comes while the file is flushed with the one before: its own flush starts at
// once beside it, so a termination right after it still finds it saved. Waiting for the flush
// under way would take two flushes, more than the end waits.
TEST_F(SlowDisk, AChangeDuringTheFlushOfTheOneBeforeIsSavedByTheEnd) {
    ASSERT_NO_FATAL_FAILURE(start(kLongFlushMs));
    // The start's own files are through before the first change, so its flush is the one that
    // runs when the second change comes.
    TestSupport::spin(kLongFlushMs);
    EXPECT_GE(press(XK_Up, 229), 0);
    TestSupport::spin(kSecondChangeAfterMs);
    EXPECT_GE(press(XK_Up, 255), 0);
    const int64_t endMs = terminate();
    std::cout << "with every flush taking " << kLongFlushMs << " ms: ended " << endMs
              << " ms after the termination" << std::endl;
    EXPECT_FALSE(log().contains("Not written within")) << log().toStdString();
    for (const Strip &strip : {kFlowing, kWhite}) {
        SCOPED_TRACE(strip.serialHex);
        const QJsonObject saved = readSettings(settingsFile(strip));
        EXPECT_NEAR(saved.value("brightness").toDouble(), 1.0, 1e-4);
        EXPECT_EQ(saved.value("nbLeds").toInt(), kLeds);
    }
    // No write on the way is left behind beside the files.
    EXPECT_EQ(QDir(m_home.path() + "/config/Glimora/controllers").entryList(QDir::Files),
              (QStringList{"GM6120_5C0B.json", "GM6120_F10A.json"}));
}

// A disk that does not get through a flush before the end's bound: the program ends anyway,
// says which files it could not write, and every settings file still holds what it held.
TEST_F(SlowDisk, TheEndWaitsOnlyItsBoundForTheSettingsFiles) {
    ASSERT_NO_FATAL_FAILURE(start(kStuckFlushMs));
    EXPECT_GE(press(XK_Up, 229), 0);
    const int64_t endMs = terminate();
    std::cout << "with every flush taking " << kStuckFlushMs << " ms: ended " << endMs
              << " ms after the termination" << std::endl;
    EXPECT_TRUE(log().contains("Not written within 5000 ms")) << log().toStdString();
    EXPECT_GE(endMs, kEndBoundMs);
    EXPECT_LT(endMs, kEndBoundMs + kRestOfTheEndMs);
    // The writes given up leave no temporary file behind.
    EXPECT_EQ(strayFiles(), QStringList());
    for (const Strip &strip : {kFlowing, kWhite}) {
        SCOPED_TRACE(strip.serialHex);
        const QJsonObject saved = readSettings(settingsFile(strip));
        EXPECT_EQ(saved.value("nbLeds").toInt(), kLeds);
    }
}

} // namespace
