// The real program with a flowing colour strip and a music strip, on a sound server of the
// test's own that hangs or refuses connections: the colour strip never waits for the server, and
// the music comes back once the server answers again.
#include "AudioTestSupport.h"
#include "FakeSerialDevice.h"
#include "GlimoraProcess.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace AudioTest;

namespace {

constexpr int kLeds = 60;
const QString kSink = QStringLiteral("restart_sink");
// Frames of the flowing strip that show it going on; about a second of them.
constexpr int kFramesGoingOn = 30;

void writeJson(const QString &path, const QJsonObject &object) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(QJsonDocument(object).toJson());
}

// Whether the last frame on the wire lights any LED.
bool lastFrameLit(const FakeSerialDevice &device) {
    const auto frames = device.frames();
    if (frames.isEmpty()) {
        return false;
    }
    const QByteArray &bytes = frames.last().bytes;
    for (int i = 6; i < bytes.size(); ++i) {
        if (bytes.at(i) != 0) {
            return true;
        }
    }
    return false;
}

enum class Trouble {
    StoppedBeforeTheStart, // the server hangs (SIGSTOP) before the program starts
    StoppedWhileRunning,   // it hangs while the music plays
    ConnectionsUsedUp,     // it refuses the capturer's connection at the start
};

struct Case {
    const char *name;
    Trouble trouble;
};

const Case kCases[] = {
    {"StoppedBeforeTheStart", Trouble::StoppedBeforeTheStart},
    {"StoppedWhileRunning", Trouble::StoppedWhileRunning},
    {"ConnectionsUsedUp", Trouble::ConnectionsUsedUp},
};

class SoundServerTrouble : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(server.start());
        // The tone player and pactl of this test talk to the same server as the program.
        qputenv("PULSE_SERVER", server.address().toLocal8Bit());
        const QString config = home.path() + "/config/Glimora";
        const struct {
            QByteArray serial;
            QString effect;
        } strips[] = {{QByteArray::fromHex("5A01"), "com.glimora.colorful.flowingEffect"},
                      {QByteArray::fromHex("5A02"), "com.glimora.dynamicMusic.mode_1"}};
        QStringList ports;
        for (const auto &strip : strips) {
            auto device = std::make_unique<FakeSerialDevice>(FakeSerialDevice::Script::Right,
                                                             "GM5100", strip.serial);
            ASSERT_TRUE(device->open(home.path() + "/strip" + strip.serial.toHex()));
            ports << device->portName();
            const QString id = "GM5100:" + QString::fromLatin1(strip.serial.toHex().toUpper());
            ASSERT_TRUE(TestSupport::writeStripSettings(config, id, kLeds, strip.effect));
            if (strip.effect.contains("Music")) {
                // No stored source: the strip follows the server's default output, the one
                // sink, whose capturer may come long after the program knows the device.
                const QJsonObject all{{"beginIndex", 0},    {"endIndex", kLeds},
                                      {"dbEnhance", 0.0},   {"mulEnhance", 1.0},
                                      {"minFrequency", 10}, {"maxFrequency", 20000},
                                      {"soundChannel", 0},  {"dir", 0}};
                writeJson(config + "/effects/" + QString(strip.effect).replace('.', '_') + ".json",
                          QJsonObject{{id, QJsonObject{{"strength", 1.0},
                                                       {"fragments", QJsonObject{{"all", all}}}}}});
                music = std::move(device);
            } else {
                colour = std::move(device);
            }
        }
        env = TestSupport::privateHomeEnvironment(home.path());
        env.insert("GLIMORA_SERIAL_PORTS", ports.join(':'));
        env.insert("PULSE_SERVER", server.address());
    }

    void TearDown() override {
        // A server left stopped would outlive the test.
        ::kill(static_cast<pid_t>(server.pid()), SIGCONT);
    }

    bool signalServer(int number) { return ::kill(static_cast<pid_t>(server.pid()), number) == 0; }

    // The program's log so far, every file of it.
    QString programLog() const {
        const QString folder = home.path() + "/config/Glimora/logs";
        QString all;
        for (const QString &name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
            QFile file(folder + "/" + name);
            if (file.open(QIODevice::ReadOnly)) {
                all += QString::fromUtf8(file.readAll());
            }
        }
        return all;
    }

    // The flowing strip takes this many more frames than it has had so far.
    bool colourGoesOn(int frames = kFramesGoingOn) {
        const int from = colour->frameCount();
        return TestSupport::waitUntil([&] { return colour->frameCount() >= from + frames; });
    }

    // The tone stops and the music strip goes dark, then a tone lights it again: the capture
    // works.
    void expectTheMusicToFollowTheTone() {
        tone.stop();
        EXPECT_TRUE(TestSupport::waitUntil([&] { return !lastFrameLit(*music); }))
            << "the music strip stayed lit without a tone; frames: " << music->frameCount();
        ASSERT_TRUE(tone.play(kSink, 0.5, 0.5, kToneHz, TestSupport::kWaitMs / 1000));
        EXPECT_TRUE(TestSupport::waitUntil([&] { return lastFrameLit(*music); }))
            << "the tone did not light the music strip; frames: " << music->frameCount();
    }

    QTemporaryDir home;
    PulseServerProcess server;
    TonePlayer tone;
    std::unique_ptr<FakeSerialDevice> colour;
    std::unique_ptr<FakeSerialDevice> music;
    QProcessEnvironment env;
};

TEST_P(SoundServerTrouble, TheColourStripNeverWaitsAndTheMusicComesBackWithTheServer) {
    const Trouble trouble = GetParam().trouble;
    ASSERT_TRUE(tone.play(kSink, 0.5, 0.5, kToneHz, TestSupport::kWaitMs / 1000));
    HeldConnections held(server.address());
    if (trouble == Trouble::ConnectionsUsedUp) {
        // All but one connection taken, the tone player's among them: the program's device
        // list gets the last, its capturer none. Counted once the server's start-up probe has
        // gone (pactl is a client while it counts).
        ASSERT_TRUE(held.holdUpTo(kServerConnections - 3));
        ASSERT_TRUE(
            TestSupport::waitUntil([] { return serverClients() == kServerConnections - 1; }));
        ASSERT_TRUE(held.holdUpTo(kServerConnections - 2));
    }
    if (trouble == Trouble::StoppedBeforeTheStart) {
        ASSERT_TRUE(signalServer(SIGSTOP));
    }

    GlimoraProcess program(env);
    ASSERT_TRUE(program.start({"--auto_startup"}));
    // The colour strip starts, and goes on, whatever the server does.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return colour->frameCount() > 0; }))
        << "no first frame";
    EXPECT_TRUE(colourGoesOn());

    switch (trouble) {
    case Trouble::StoppedBeforeTheStart:
        // All that while the server has not answered the program once.
        EXPECT_FALSE(programLog().contains("Connected to the sound server"));
        ASSERT_TRUE(signalServer(SIGCONT));
        break;
    case Trouble::StoppedWhileRunning:
        ASSERT_TRUE(TestSupport::waitUntil([&] { return lastFrameLit(*music); }))
            << "the tone did not light the music strip";
        ASSERT_TRUE(signalServer(SIGSTOP));
        EXPECT_TRUE(colourGoesOn()) << "the colour strip stopped with the server";
        ASSERT_TRUE(signalServer(SIGCONT));
        break;
    case Trouble::ConnectionsUsedUp:
        // Refused past the fourth try, after which it used to be given up for good.
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            return programLog().contains("The capturer of " + kSink + " failed");
        })) << programLog().toStdString();
        EXPECT_FALSE(lastFrameLit(*music));
        held.release();
        break;
    }
    EXPECT_TRUE(TestSupport::waitUntil([&] { return lastFrameLit(*music); }))
        << "the tone did not light the music strip; frames: " << music->frameCount();
    expectTheMusicToFollowTheTone();
    EXPECT_EQ(programLog().count("新的音频捕获器已经准备好 " + kSink), 1)
        << programLog().toStdString();
    EXPECT_TRUE(colourGoesOn());
    EXPECT_TRUE(program.stop());
}

INSTANTIATE_TEST_SUITE_P(Troubles, SoundServerTrouble, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
