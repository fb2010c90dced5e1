#include "AbsRGBController.h"
#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "ControllerTestSupport.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace ControllerTest;

namespace {

using Frame = QVector<QVector<GM_RGB>>;

// Records what the base hands to the device.
class RecordingController : public AbsRGBController {
public:
    // The count and lines stand for what the model's defaults gave before the settings load.
    explicit RecordingController(const QString &id, uint32_t nbLeds = 4,
                                 const QVector<uint32_t> &lines = {}) {
        m_options.id = id;
        m_options.portName = QStringLiteral("ttyTEST");
        m_options.nbLeds = nbLeds;
        m_options.lines = lines;
    }
    void writeColors(const Frame &colors) override { written.append(colors); }
    void applyLedCount() override { ++ledCountCalls; }

    QList<Frame> written;
    int ledCountCalls = 0;
};

ConfigurationManager *store() {
    return ConfigurationManager::instance();
}

QString settingsFile(QString id) {
    return store()->configPath() + "/controllers/" + id.replace(':', '_') + ".json";
}

QJsonObject storedSettings(const QString &id) {
    EXPECT_TRUE(TestSupport::settingsOnDisk());
    QFile file(settingsFile(id));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

void setGama(double gama) {
    store()->setAppConfig(ConfigKeys::runtimeGama, gama);
}

QString uniqueId() {
    static int n = 0;
    return QStringLiteral("GM5100:%1").arg(++n, 8, 10, QLatin1Char('0'));
}

uint8_t corrected(RecordingController &controller, uint8_t value) {
    controller.update(QVector<GM_RGB>{{value, value, value}});
    return controller.written.last().at(0).at(0).r;
}

class ControllerBase : public ::testing::Test {
protected:
    void TearDown() override {
        setGama(1.0);
        TestSupport::spin(20);
    }
};

} // namespace

TEST_F(ControllerBase, CorrectsBrightnessThenGamma) {
    struct Case {
        float brightness;
        double gama;
        uint8_t in;
        uint8_t out;
    };
    const QList<Case> cases = {
        {0.8f, 1.0, 255, 204}, {0.8f, 1.0, 10, 8},    {1.0f, 2.0, 255, 254},
        {1.0f, 2.0, 128, 64},  {1.0f, 0.5, 255, 255}, {1.0f, 0.5, 64, 128},
        {0.5f, 1.0, 255, 127}, {0.0f, 0.5, 255, 0},   {1.0f, 1.0, 0, 0},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(testing::Message() << "brightness " << test.brightness << " gamma "
                                        << test.gama << " byte " << int(test.in));
        setGama(test.gama);
        RecordingController controller(uniqueId());
        controller.loadConfig();
        controller.setBrightness(test.brightness);
        EXPECT_EQ(corrected(controller, test.in), test.out);
    }
}

// A gamma is a user's choice (2.5 is a common one for LEDs) and is used as stored; only one
// that no correction can use is replaced by the default. Brightness is bounded: above 1 the
// byte truncation would wrap bright colours to dark ones.
TEST_F(ControllerBase, TheStoredGammaIsUsedUnlessItCannotWorkAndBrightnessIsBounded) {
    const QString id = uniqueId();
    store()->controllerJsonObj(id) = QJsonObject{{"brightness", 3.0}};
    store()->saveControllerJsonObj(id);

    struct Case {
        QJsonValue stored;
        float gama;
        uint8_t white; // 255 corrected
        uint8_t half;  // 128 corrected
    };
    const Case cases[] = {
        {2.5, 2.5f, 253, 45},
        {9.0, 9.0f, 247, 0},
        {0.3, 0.3f, 255, 207},
        // So close to 0 that the power rounds to 1: still white, not wrapped to black.
        {1e-20, 1e-20f, 255, 255},
        {0.0, 1.0f, 255, 128},
        {-3.0, 1.0f, 255, 128},
        {1e300, 1.0f, 255, 128},  // beyond any float
        {1e-300, 1.0f, 255, 128}, // a float would hold 0
        {"2.5", 1.0f, 255, 128},
        {QJsonValue::Null, 1.0f, 255, 128},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(QJsonDocument(QJsonArray{test.stored}).toJson(QJsonDocument::Compact).data());
        store()->setAppConfig(ConfigKeys::runtimeGama, test.stored);
        RecordingController controller(id);
        ASSERT_TRUE(controller.loadConfig());
        EXPECT_FLOAT_EQ(controller.controlOptions().brightness, 1.0f);
        EXPECT_FLOAT_EQ(controller.controlOptions().gama, test.gama);
        EXPECT_EQ(corrected(controller, 255), test.white);
        EXPECT_EQ(corrected(controller, 128), test.half);
    }
    // What JSON cannot hold but a double can.
    for (double unusable : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        EXPECT_FLOAT_EQ(AbsRGBController::usableGama(unusable), 1.0f) << unusable;
    }

    RecordingController controller(uniqueId());
    controller.setBrightness(1.7f);
    EXPECT_FLOAT_EQ(controller.controlOptions().brightness, 1.0f);
    controller.setBrightness(-0.5f);
    EXPECT_FLOAT_EQ(controller.controlOptions().brightness, 0.0f);
}

// The count a controller is given is the count it loads at the next start: the bound of a
// count that is set is the bound of a count read back from the file.
TEST_F(ControllerBase, ASavedLedCountLoadsBackAsSaved) {
    struct Case {
        uint32_t nbLeds;
        QVector<uint32_t> lines;
        uint32_t saved;
        QVector<uint32_t> savedLines;
    };
    const Case cases[] = {
        {1, {1}, 1, {1}},
        {60, {30, 30}, 60, {30, 30}},
        {300, {300}, 300, {300}},
        {301, {301}, 300, {300}},
        {65535, {65535}, 300, {300}},
        {70000, {70000}, 300, {300}},
        {400, {200, 200}, 300, {200, 100}},
        {500, {300, 200}, 300, {300}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(testing::Message() << "nbLeds " << test.nbLeds);
        const QString id = uniqueId();
        {
            RecordingController controller(id);
            controller.setNbLeds(test.nbLeds, test.lines);
            EXPECT_EQ(controller.controlOptions().nbLeds, test.saved);
            EXPECT_EQ(controller.controlOptions().lines, test.savedLines);
        }
        // The next start reads the file.
        EXPECT_EQ(storedSettings(id).value("nbLeds").toInt(), int(test.saved));
        store()->controllerJsonObj(id) = storedSettings(id);
        // Another model count, so that a count refused at load would show.
        RecordingController next(id, 120, {120});
        ASSERT_TRUE(next.loadConfig());
        EXPECT_EQ(next.controlOptions().nbLeds, test.saved);
        EXPECT_EQ(next.controlOptions().lines, test.savedLines);
        EXPECT_TRUE(next.controlOptions().hasConsistentStrip());
    }
}

// A stored LED count is a whole number from 1 to 300 and a direction is 0 or 1; anything else
// counts as not stored: the model's count and lines stay (no question to the user for a
// strip the program knows), and the direction is 0.
TEST_F(ControllerBase, StoredCountAndDirectionOutsideTheirRangeCountAsNotStored) {
    const QVector<uint32_t> modelLines{20, 40, 20, 40};
    struct Case {
        QJsonValue stored;
        uint32_t nbLeds; // 120: the model's, with its lines
    };
    const Case counts[] = {
        {1, 1},
        {60, 60},
        {300, 300},
        {-3, 120},
        {0, 120},
        {301, 120},
        {100000, 120},
        {1e300, 120},
        {-1e300, 120},
        {59.7, 120},
        {"60", 120},
        {QJsonValue::Null, 120},
        {QJsonValue::Undefined, 120},
    };
    for (const Case &test : counts) {
        SCOPED_TRACE(QJsonDocument(QJsonArray{test.stored}).toJson(QJsonDocument::Compact).data());
        const QString id = uniqueId();
        QJsonObject stored{{"lines", QJsonArray{7}}};
        stored.insert("nbLeds", test.stored);
        store()->controllerJsonObj(id) = stored;
        RecordingController controller(id, 120, modelLines);
        ASSERT_TRUE(controller.loadConfig());
        EXPECT_EQ(controller.controlOptions().nbLeds, test.nbLeds);
        EXPECT_EQ(controller.controlOptions().lines,
                  test.nbLeds == 120 ? modelLines : QVector<uint32_t>{7});
    }

    struct DirectionCase {
        QJsonValue stored;
        uint32_t direction;
    };
    const DirectionCase directions[] = {
        {0, 0}, {1, 1}, {7, 0}, {2, 0}, {-1, 0}, {0.5, 0}, {1e300, 0}, {"1", 0}, {true, 0},
    };
    for (const DirectionCase &test : directions) {
        SCOPED_TRACE(QJsonDocument(QJsonArray{test.stored}).toJson(QJsonDocument::Compact).data());
        const QString id = uniqueId();
        store()->controllerJsonObj(id) = QJsonObject{{"installDirection", test.stored}};
        RecordingController controller(id);
        ASSERT_TRUE(controller.loadConfig());
        EXPECT_EQ(controller.controlOptions().installDirection, test.direction);
    }
}

TEST_F(ControllerBase, NewControllerFollowsGammaChanges) {
    RecordingController controller(uniqueId());
    EXPECT_FALSE(controller.loadConfig()); // nothing stored yet
    controller.setBrightness(1.0f);
    EXPECT_EQ(corrected(controller, 128), 128);
    const int frames = controller.written.size();

    setGama(2.0);
    TestSupport::spin(50);
    EXPECT_EQ(controller.written.size(), frames); // nothing is re-sent for it
    EXPECT_EQ(corrected(controller, 128), 64);
}

TEST_F(ControllerBase, SettersSaveBeforeTheySignal) {
    struct Case {
        const char *key;
        std::function<void(RecordingController &)> set;
        QJsonValue stored;
        std::function<QMetaObject::Connection(RecordingController &, std::function<void()>)> watch;
    };
    using C = RecordingController;
    const QList<Case> cases = {
        {"brightness", [](C &c) { c.setBrightness(0.25f); }, 0.25,
         [](C &c, auto f) {
             return QObject::connect(&c, &C::brightnessChanged, f);
         }},
        {"enable", [](C &c) { c.setEnable(false); }, false,
         [](C &c, auto f) {
             return QObject::connect(&c, &C::enableChanged, f);
         }},
        {"installDirection", [](C &c) { c.setInstallDirection(1); }, 1,
         [](C &c, auto f) {
             return QObject::connect(&c, &C::installDirectionChanged, f);
         }},
        {"kindName", [](C &c) { c.setKindName("Desk"); }, "Desk",
         [](C &c, auto f) {
             return QObject::connect(&c, &C::kindNameChanged, f);
         }},
        {"subMode", [](C &c) { c.setSubMode("com.glimora.a.b"); }, "com.glimora.a.b",
         [](C &c, auto f) {
             return QObject::connect(&c, &C::subModeChanged, f);
         }},
        {"workMode", [](C &c) { c.setWorkMode("com.glimora.a"); }, "com.glimora.a",
         [](C &c, auto f) {
             return QObject::connect(&c, &C::workModeChanged, f);
         }},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.key);
        RecordingController controller(uniqueId());
        int emitted = 0;
        QJsonValue seenAtSignal;
        test.watch(controller, [&] {
            ++emitted;
            seenAtSignal = storedSettings(controller.controlOptions().id).value(test.key);
        });
        test.set(controller);
        EXPECT_EQ(emitted, 1);
        EXPECT_EQ(seenAtSignal, test.stored);

        // The same value again: no save, no signal.
        QFile::remove(settingsFile(controller.controlOptions().id));
        test.set(controller);
        EXPECT_EQ(emitted, 1);
        EXPECT_FALSE(QFile::exists(settingsFile(controller.controlOptions().id)));
    }
}

TEST_F(ControllerBase, UnchangedBrightnessSendsNoFrame) {
    RecordingController controller(uniqueId());
    controller.setBrightness(0.5f); // the default
    EXPECT_TRUE(controller.written.isEmpty());
    EXPECT_FALSE(QFile::exists(settingsFile(controller.controlOptions().id)));
    controller.setBrightness(0.6f);
    EXPECT_EQ(controller.written.size(), 1);
}

TEST_F(ControllerBase, SetNbLedsAlwaysAppliesAndSaves) {
    RecordingController controller(uniqueId(), 60);
    controller.setNbLeds(60, {});
    controller.setNbLeds(60, {30, 30});
    EXPECT_EQ(controller.ledCountCalls, 2);
    const QJsonObject stored = storedSettings(controller.controlOptions().id);
    EXPECT_EQ(stored.value("nbLeds").toInt(), 60);
    EXPECT_EQ(stored.value("lines").toArray(), (QJsonArray{30, 30}));
    for (const char *key :
         {"kindName", "brightness", "enable", "installDirection", "workMode", "subMode"}) {
        EXPECT_TRUE(stored.contains(key)) << key;
    }
}

TEST_F(ControllerBase, DisabledControllerSendsBlackButKeepsTheFrame) {
    RecordingController controller(uniqueId(), 3);
    controller.setBrightness(1.0f);
    controller.setEnable(false);
    const QVector<GM_RGB> colours = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
    controller.update(colours);
    EXPECT_EQ(controller.written.last(), (Frame{QVector<GM_RGB>(3)}));
    controller.setEnable(true);
    EXPECT_EQ(controller.written.last(), (Frame{colours}));
}

TEST_F(ControllerBase, FlatUpdateReplacesTheLines) {
    RecordingController controller(uniqueId());
    controller.setBrightness(1.0f);
    controller.update(Frame{colours(5, 1), colours(5, 50)});
    controller.update(colours(10, 9));
    EXPECT_EQ(controller.written.last(), (Frame{colours(10, 9)}));
}

TEST_F(ControllerBase, LoadsStoredSettings) {
    const QString id = uniqueId();
    store()->controllerJsonObj(id) = QJsonObject{
        {"brightness", 0.3}, {"enable", false}, {"installDirection", 1},    {"workMode", "g"},
        {"subMode", "g.e"},  {"nbLeds", 12},    {"lines", QJsonArray{5, 7}}};
    store()->saveControllerJsonObj(id);
    setGama(0.5);
    RecordingController controller(id);
    ASSERT_TRUE(controller.loadConfig());
    const ControlOptions &o = controller.controlOptions();
    EXPECT_EQ(o.kindName, "ttyTEST"); // none stored: the port name
    EXPECT_FLOAT_EQ(o.brightness, 0.3f);
    EXPECT_FALSE(o.enable);
    EXPECT_EQ(o.installDirection, 1u);
    EXPECT_EQ(o.workMode, "g");
    EXPECT_EQ(o.subMode, "g.e");
    EXPECT_EQ(o.nbLeds, 12u);
    EXPECT_EQ(o.lines, (QVector<uint32_t>{5, 7}));
    EXPECT_FLOAT_EQ(o.gama, 0.5f);
}

// A frame the device already shows is not handed over again; whatever changes the corrected
// bytes (colours, brightness, gamma, on/off) is, and so is the first frame after the LED count
// was set, since the frame header carries the count.
TEST_F(ControllerBase, OnlyFramesThatChangeWhatTheDeviceShowsAreWritten) {
    // Bright enough to stay lit at half brightness and a gamma of 2.
    const QVector<GM_RGB> a = colours(4, 150);
    const QVector<GM_RGB> b = colours(4, 200);
    const QVector<GM_RGB> black(4);
    struct Step {
        const char *name;
        std::function<void(RecordingController &)> act;
        bool written;
    };
    const Step steps[] = {
        {"first frame", [&](auto &c) { c.update(a); }, true},
        {"same frame", [&](auto &c) { c.update(a); }, false},
        {"same frame as lines", [&](auto &c) { c.update(Frame{a}); }, false},
        {"new colours", [&](auto &c) { c.update(b); }, true},
        {"brightness", [&](auto &c) { c.setBrightness(0.5f); }, true},
        {"same frame at that brightness", [&](auto &c) { c.update(b); }, false},
        {"gamma, seen on the next frame",
         [&](auto &c) {
             setGama(2.0);
             TestSupport::spin(20);
             c.update(b);
         },
         true},
        {"off", [&](auto &c) { c.setEnable(false); }, true},
        {"new colours while off", [&](auto &c) { c.update(a); }, false},
        {"on", [&](auto &c) { c.setEnable(true); }, true},
        {"LED count set to the same", [&](auto &c) { c.setNbLeds(4, {4}); }, false},
        {"same frame after the count was set", [&](auto &c) { c.update(a); }, true},
        {"black", [&](auto &c) { c.update(black); }, true},
        {"black again", [&](auto &c) { c.update(black); }, false},
        {"brightness that leaves black black", [&](auto &c) { c.setBrightness(0.9f); }, false},
    };
    RecordingController controller(uniqueId(), 4, {4});
    controller.loadConfig();
    controller.setBrightness(1.0f);
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        const int before = controller.written.size();
        step.act(controller);
        EXPECT_EQ(controller.written.size(), before + (step.written ? 1 : 0));
    }
}

// An effect that keeps sending the same frame (a music effect in silence, 23 frames a second)
// gets the keep-alive only: a write at most every 800 ms, and the device never left dark.
TEST_F(ControllerBase, AFrameSentOverAndOverIsWrittenByTheKeepAliveOnly) {
    RecordingController controller(uniqueId(), 4, {4});
    controller.setBrightness(1.0f);
    const QVector<GM_RGB> black(4);
    QElapsedTimer clock;
    clock.start();
    controller.update(black);
    ASSERT_EQ(controller.written.size(), 2); // the brightness, then the frame
    const bool kept = TestSupport::waitUntil([&] {
        controller.update(black);
        TestSupport::spin(43);
        return controller.written.size() >= 5;
    });
    const qint64 elapsed = clock.elapsed();
    ASSERT_TRUE(kept) << controller.written.size() << " writes";
    // The keep-alive writes once the device has had no frame for 800 ms, by the monotonic clock.
    EXPECT_LE(controller.written.size() - 2, elapsed / AbsRGBController::kRefreshIntervalMs);
    for (const Frame &frame : controller.written.mid(1)) {
        EXPECT_EQ(frame, (Frame{black}));
    }
}
