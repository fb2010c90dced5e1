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
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace AudioTest;

namespace {

constexpr int kLeds = 60;
const char *const kController = "GM5100:01AB02CD";

void writeJson(const QString &path, const QJsonObject &object) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(object).toJson());
}

QJsonObject fragment(int begin, int end, double minF, double maxF) {
    return QJsonObject{
        {"beginIndex", begin},  {"endIndex", end},      {"dbEnhance", 0.0},  {"mulEnhance", 1.0},
        {"minFrequency", minF}, {"maxFrequency", maxF}, {"soundChannel", 0}, {"dir", 0}};
}

// Which LEDs of a frame on the wire are lit (any colour byte above 0).
QList<int> litLeds(const QByteArray &frame) {
    QList<int> lit;
    for (int led = 0; 6 + 3 * led + 2 < frame.size(); ++led) {
        const char *p = frame.constData() + 6 + 3 * led;
        if (p[0] || p[1] || p[2]) {
            lit.append(led);
        }
    }
    return lit;
}

// The real program on the test desktop with a strip on a pseudo-terminal, bound to music mode
// 1 and listening to a null sink of the test's own; the sound server kills its record stream
// on the way.
TEST(MusicEndToEnd, AToneLightsTheFragmentOfItsBandAndSilenceDarkensTheStrip) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    NullSink sink("music_e2e", "MusicEndToEnd");
    ASSERT_TRUE(sink.isLoaded());
    FakeSerialDevice device(FakeSerialDevice::Script::Right, "GM5100",
                            QByteArray::fromHex("01AB02CD"));
    ASSERT_TRUE(device.open(home.path() + "/music-strip"));

    const QString config = home.path() + "/config/Glimora";
    writeJson(config + "/controllers/GM5100_01AB02CD.json",
              QJsonObject{{"nbLeds", kLeds},
                          {"lines", QJsonArray{30, 30}},
                          {"brightness", 1.0},
                          {"workMode", "com.glimora.dynamicMusic"},
                          {"subMode", "com.glimora.dynamicMusic.mode_1"}});
    // The tone of 1500 Hz is bin 64, which the capturer labels 64 / 1025 x 48000 = 2997 Hz.
    writeJson(config + "/effects/com_glimora_dynamicMusic_mode_1.json",
              QJsonObject{{kController,
                           QJsonObject{{"audioSource", sink.name()},
                                       {"strength", 1.0},
                                       {"fragments",
                                        QJsonObject{{"tone", fragment(0, 30, 2800, 3200)},
                                                    {"other", fragment(30, 60, 6000, 9000)}}}}}});

    QProcessEnvironment env = TestSupport::privateHomeEnvironment(home.path());
    env.insert("GLIMORA_SERIAL_PORTS", device.portName());
    GlimoraProcess glimora(env);
    ASSERT_TRUE(glimora.start({"--auto_startup"}));
    QProcess &program = glimora.process();

    const auto lastLit = [&] {
        const auto frames = device.frames();
        return frames.isEmpty() ? QList<int>{-1} : litLeds(frames.last().bytes);
    };
    // The program is up and the strip bound once the strip hears from it; on a busy machine
    // that may take longer than the tone would play.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return device.frameCount() > 0; }));
    TonePlayer player;
    ASSERT_TRUE(player.play(sink.name(), 0.5, 0.5, kToneHz, TestSupport::kWaitMs / 1000));
    // The tone's fragment grows from its first LED; the other stays dark.
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        const QList<int> lit = lastLit();
        return !lit.isEmpty() && lit.first() == 0 && lit.last() < 30 && lit.size() >= 5;
    })) << "lit: "
        << lastLit().size() << " frames: " << device.frameCount();
    const QList<int> lit = lastLit();
    for (int i = 0; i < lit.size(); ++i) {
        EXPECT_EQ(lit.at(i), i);
    }

    // The sound server ends the program's record stream: the program asks for it again, so the
    // silence after the tone darkens the strip and a tone after that lights it once more.
    const QList<RecordStream> streams =
        listRecordStreams(program.processId(), sink.name() + ".monitor");
    ASSERT_EQ(streams.size(), 1);
    ASSERT_TRUE(serverCommand({"kill-source-output", QString::number(streams.first().index)}));
    player.stop();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return lastLit().isEmpty(); }))
        << "after the kill, lit: " << lastLit().size() << " frames: " << device.frameCount();
    ASSERT_TRUE(player.play(sink.name(), 0.5, 0.5, kToneHz, TestSupport::kWaitMs / 1000));
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        const QList<int> again = lastLit();
        return !again.isEmpty() && again.first() == 0 && again.last() < 30;
    })) << "the tone after the kill, lit: "
        << lastLit().size() << " frames: " << device.frameCount();
    EXPECT_EQ(listRecordStreams(program.processId(), sink.name() + ".monitor").size(), 1);
    player.stop();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return lastLit().isEmpty(); }));

    // A long silence lets the program's stream rest; the next tone wakes it and lights the
    // strip again.
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        const QList<RecordStream> resting =
            listRecordStreams(program.processId(), sink.name() + ".monitor");
        return resting.size() == 1 && resting.first().corked;
    }));
    ASSERT_TRUE(player.play(sink.name(), 0.5, 0.5, kToneHz, TestSupport::kWaitMs / 1000));
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        const QList<int> woken = lastLit();
        return !woken.isEmpty() && woken.first() == 0 && woken.last() < 30;
    })) << "the tone after a rest, lit: "
        << lastLit().size() << " frames: " << device.frameCount();
    player.stop();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return lastLit().isEmpty(); }));

    GlimoraProcess::sendSignal(program, SIGTERM);
    ASSERT_TRUE(program.waitForFinished(TestSupport::kWaitMs));
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace
