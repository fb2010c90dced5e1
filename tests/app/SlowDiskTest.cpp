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

// The real program with every flush of a file slowed down (strace delays each fdatasync and
// fsync of every thread): a flowing strip keeps flowing, brightness hotkeys reach a
// single-colour strip at once, and a termination right after the last change leaves it in
// both strips' files.
TEST(SlowDisk, StripsAndHotkeysDoNotWaitForTheSettingsFiles) {
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    ASSERT_FALSE(strace.isEmpty()) << "strace is missing (scripts/install-deps installs it)";
    XKeyboardClient keyboard;
    ASSERT_TRUE(keyboard.isConnected());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString config = home.path() + "/config/Glimora";

    struct Strip {
        const char *serialHex;
        const char *workMode;
        const char *subMode;
    };
    const Strip kFlowing{"F10A", "com.glimora.colorful", "com.glimora.colorful.flowingEffect"};
    const Strip kWhite{"5C0B", "com.glimora.singleColor", "com.glimora.singleColor.singleColor1"};
    QStringList ports;
    std::vector<std::unique_ptr<FakeSerialDevice>> devices;
    for (const Strip &strip : {kFlowing, kWhite}) {
        devices.push_back(std::make_unique<FakeSerialDevice>(
            FakeSerialDevice::Script::Right, "GM6120", QByteArray::fromHex(strip.serialHex)));
        ASSERT_TRUE(devices.back()->open(home.path() + "/tty" + strip.serialHex));
        ports << devices.back()->portName();
        writeJson(config + "/controllers/GM6120_" + strip.serialHex + ".json",
                  QJsonObject{{"nbLeds", kLeds},
                              {"lines", QJsonArray{kLeds}},
                              {"brightness", 0.8},
                              {"workMode", strip.workMode},
                              {"subMode", strip.subMode}});
    }
    FakeSerialDevice &flowing = *devices.at(0);
    FakeSerialDevice &white = *devices.at(1);

    QProcessEnvironment env = TestSupport::privateHomeEnvironment(home.path());
    env.insert("GLIMORA_SERIAL_PORTS", ports.join(':'));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString delay = QString::number(kFlushMs * 1000);
    program.start(strace, {"-f", "--seccomp-bpf", "-qq", "-o", "/dev/null", "-e",
                           "trace=fdatasync,fsync", "-e", "inject=fdatasync:delay_enter=" + delay,
                           "-e", "inject=fsync:delay_enter=" + delay,
                           TestSupport::binDir() + "/Glimora", "--auto_startup"});
    ASSERT_TRUE(program.waitForStarted(TestSupport::kWaitMs))
        << program.errorString().toStdString();
    qint64 pid = 0;
    // However the test ends, the program goes with strace: a killed strace leaves it running.
    const std::shared_ptr<void> ending(nullptr, [&](void *) {
        const bool running = program.state() != QProcess::NotRunning;
        GlimoraProcess::end(program);
        if (running && pid > 0) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return (pid = tracedProgram(program)) > 0; }))
        << "strace started no program";

    // Both strips light up: the flowing one with changing colours, the other white at 0.8.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const auto frames = white.frames();
        return !frames.isEmpty() && uniform(frames.last().bytes, 204);
    })) << GlimoraProcess::report(program).toStdString();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return flowing.frameCount() > 10; }));

    struct Press {
        xcb_keysym_t key;
        uint8_t expected; // every LED of the white strip afterwards
    };
    const Press presses[] = {{XK_Up, 229}, {XK_Down, 204}, {XK_Up, 229}};
    const int64_t firstPressMs = FakeSerialDevice::nowMs();
    std::vector<int64_t> delays;
    for (const Press &press : presses) {
        const int64_t pressedMs = FakeSerialDevice::nowMs();
        keyboard.type({press.key, kHotkeyModifiers});
        int64_t shownMs = 0;
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            for (const FakeSerialDevice::Frame &frame : white.frames()) {
                if (frame.atMs >= pressedMs && uniform(frame.bytes, press.expected)) {
                    shownMs = frame.atMs;
                    return true;
                }
            }
            return false;
        })) << "the white strip never showed "
            << int(press.expected);
        delays.push_back(shownMs - pressedMs);
        // The next press comes a second after this one, as a person's would.
        if (&press != &presses[std::size(presses) - 1]) {
            TestSupport::spin(int(
                std::max<int64_t>(0, pressedMs + kPressIntervalMs - FakeSerialDevice::nowMs())));
        }
    }
    // Right after the last change: the end, as the desktop session gives it.
    const int64_t terminatedMs = FakeSerialDevice::nowMs();
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(TestSupport::kWaitMs))
        << GlimoraProcess::report(program).toStdString();
    const int64_t endedMs = FakeSerialDevice::nowMs();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    int64_t largestGapMs = 0;
    int64_t previousMs = -1;
    for (const FakeSerialDevice::Frame &frame : flowing.frames()) {
        if (frame.atMs >= firstPressMs && previousMs >= 0 && frame.atMs < endedMs &&
            !uniform(frame.bytes, 0)) {
            largestGapMs = std::max(largestGapMs, frame.atMs - previousMs);
        }
        previousMs = frame.atMs;
    }
    std::cout << "with every flush taking " << kFlushMs << " ms: hotkey delays";
    for (int64_t d : delays) {
        std::cout << ' ' << d << " ms";
    }
    std::cout << "; largest gap of the flowing strip " << largestGapMs << " ms; ended "
              << endedMs - terminatedMs << " ms after the termination" << std::endl;
    for (int64_t d : delays) {
        EXPECT_LT(d, kLargestAllowedGapMs);
    }
    EXPECT_LT(largestGapMs, kLargestAllowedGapMs);

    for (const Strip &strip : {kFlowing, kWhite}) {
        SCOPED_TRACE(strip.serialHex);
        const QJsonObject saved =
            readSettings(config + "/controllers/GM6120_" + strip.serialHex + ".json");
        EXPECT_NEAR(saved.value("brightness").toDouble(), 0.9, 1e-4);
        EXPECT_EQ(saved.value("nbLeds").toInt(), kLeds);
    }
}

} // namespace
