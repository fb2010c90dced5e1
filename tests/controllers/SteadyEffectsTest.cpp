#include "AudioTestSupport.h"
#include "FakeSerialDevice.h"
#include "GlimoraProcess.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr int kLeds = 60;
constexpr int kKeepAliveMs = 800;
// Enough frames that a strip fed every 500 ms (the single colour's refresh) would show more
// of them than the keep-alive can write in the time they took.
constexpr int kFramesWatched = 6;

void writeJson(const QString &path, const QJsonObject &object) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(QJsonDocument(object).toJson());
}

struct Strip {
    QByteArray serial;
    QString effect;
    std::unique_ptr<FakeSerialDevice> device;
};

// The real program with a music effect listening to a player that streams silence and a
// colour effect that never changes: neither strip is written more often than the controller's
// keep-alive, and every frame a strip gets is the same.
TEST(SteadyEffects, AnEffectThatShowsNothingNewWritesTheKeepAliveOnly) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    AudioTest::NullSink sink("steady_effects", "SteadyEffects");
    ASSERT_TRUE(sink.isLoaded());
    AudioTest::TonePlayer silence;
    ASSERT_TRUE(
        silence.play(sink.name(), 0.0, 0.0, AudioTest::kToneHz, TestSupport::kWaitMs / 1000));

    std::vector<Strip> strips;
    strips.push_back({QByteArray::fromHex("5E01"), "com.glimora.dynamicMusic.mode_1", nullptr});
    strips.push_back(
        {QByteArray::fromHex("5E02"), "com.glimora.singleColor.singleColor1", nullptr});
    const QString config = home.path() + "/config/Glimora";
    QStringList ports;
    for (Strip &strip : strips) {
        strip.device = std::make_unique<FakeSerialDevice>(FakeSerialDevice::Script::Right, "GM5100",
                                                          strip.serial);
        ASSERT_TRUE(strip.device->open(home.path() + "/strip" + strip.serial.toHex()));
        ports << strip.device->portName();
        const QString id = "GM5100:" + QString::fromLatin1(strip.serial.toHex().toUpper());
        ASSERT_TRUE(TestSupport::writeStripSettings(config, id, kLeds, strip.effect));
        if (strip.effect.contains("Music")) {
            writeJson(config + "/effects/" + QString(strip.effect).replace('.', '_') + ".json",
                      QJsonObject{{id, QJsonObject{{"audioSource", sink.name()}}}});
        }
    }

    QProcessEnvironment env = TestSupport::privateHomeEnvironment(home.path());
    env.insert("GLIMORA_SERIAL_PORTS", ports.join(':'));
    GlimoraProcess program(env);
    ASSERT_TRUE(program.start({"--auto_startup"}));
    // Bound once the strip hears from the program; the effect's own first frames may differ
    // from what it settles on.
    for (const Strip &strip : strips) {
        ASSERT_TRUE(TestSupport::waitUntil([&] { return strip.device->frameCount() >= 2; }))
            << strip.effect.toStdString();
    }

    for (Strip &strip : strips) {
        SCOPED_TRACE(strip.effect.toStdString());
        strip.device->resetObservations();
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            return strip.device->frameCount() >= kFramesWatched;
        })) << strip.device->frameCount()
            << " frames";
        const auto frames = strip.device->frames();
        const qint64 elapsed = clock.elapsed();
        // The first frame may have been written just before the watch began and read after.
        EXPECT_LE(frames.size(), 2 + elapsed / kKeepAliveMs) << elapsed << " ms";
        for (const auto &frame : frames) {
            EXPECT_EQ(frame.bytes, frames.first().bytes);
        }
    }
    EXPECT_TRUE(program.stop());
    silence.stop();
}

} // namespace
