/*
 * Tests of the path from a serial port to an announced controller: which ports are probed and
 * when, how the reply to the query is parsed, and which settings the new controller starts with. A
 * helper names the ports in an environment variable, starts an enumerator and collects what it
 * announces, while fake devices behind temporary links play the hardware. Ports that fail are
 * followed through the retry set, the list of refusals and the log. Further tests call the reply
 * parser, the permission logic and the port catalogue directly, or check the shipped defaults
 * file. Many expectations are exact log counts, so the wording and number of log lines is part of
 * what is tested.
 */
#include "ConfigurationManager.h"
#include "ControllerTestSupport.h"
#include "FakeSerialDevice.h"
#include "GMController.h"
#include "GMControllerEnumerator.h"
#include "GMHandshake.h"
#include "OrdinaryUserAccess.h"
#include "SerialPortAccess.h"
#include "SerialPortCatalogue.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <grp.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace ControllerTest;
using TestSupport::waitUntil;
using Script = FakeSerialDevice::Script;

namespace {

// An enumerator that sees exactly the given ports, and what it announced.
struct Discovery {
    // Has to stay the first member: it is set before the enumerator is made and put back after the
    // enumerator has gone.
    ScopedEnv env;
    std::unique_ptr<GMControllerEnumerator> enumerator;
    QList<AbsRGBControllerPtr> announced;

    explicit Discovery(const QStringList &ports)
        : env(SerialPortCatalogue::kEnvironmentVariable, ports.join(':').toLocal8Bit()) {
        enumerator = std::make_unique<GMControllerEnumerator>();
        // The connection has no context object and the lambda holds this, so it must end with the
        // enumerator, which the destructor resets first.
        QObject::connect(enumerator.get(), &IDeviceEnumerator::deviceEnabled,
                         [this](AbsRGBControllerPtr c) { announced.append(c); });
    }
    ~Discovery() {
        // The order matters: without the enumerator no further controller is announced, clearing
        // the list then drops the test's references, and the deletions this queues run last, while
        // the fake device declared before the discovery still exists.
        enumerator.reset();
        announced.clear();
        runDeferredDeletes();
    }
    // The index must be in range, so a test first waits for or asserts the number of announced
    // controllers.
    const ControlOptions &options(int i = 0) const { return announced.at(i)->controlOptions(); }
};

class Enumerator : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_links.isValid()); }
    QString link(const QString &name) const { return m_links.filePath(name); }

    QTemporaryDir m_links;
    // The defaults file and the product pictures are named relative to the current folder, so the
    // tests run in the folder that holds them unless they set up one of their own.
    ScopedCurrentDir m_programFolder{TestSupport::binDir()};
    DeviceLogCapture m_log;
};

// The colon of the id becomes an underscore in the file name: "GM6120:61200001" is stored as
// controllers/GM6120_61200001.json below the configuration path.
QString settingsFile(QString id) {
    EXPECT_TRUE(TestSupport::settingsOnDisk());
    return ConfigurationManager::instance()->configPath() + "/controllers/" + id.replace(':', '_') +
           ".json";
}

} // namespace

// Checks the parser alone, without a port. A valid reply is a model code starting with GM in
// either case, optionally a comma and a serial of raw bytes, then \r\n. The serial becomes
// upper-case hex, so 01 AB 02 CD reads "01AB02CD".
TEST(EnumeratorReply, ParsesTheIdentificationReply) {
    struct Case {
        const char *name;
        QByteArray reply;
        bool valid;
        QString model, serial, id;
    };
    // Lengths are given where a literal holds raw bytes, since a zero byte would otherwise end it
    // early. The limits are tried from both sides: 32 serial bytes of 0x55 pass and give 64
    // digits, 33 are refused. Path characters have to fail because the id later names the settings
    // file.
    const QList<Case> cases = {
        {"serial", QByteArray("GM5100,\x01\xAB\x02\xCD\r\n", 13), true, "GM5100", "01AB02CD",
         "GM5100:01AB02CD"},
        {"lower-case prefix keeps the model's case", QByteArray("gm5100,\x01\xAB\x02\xCD\r\n", 13),
         true, "gm5100", "01AB02CD", "GM5100:01AB02CD"},
        {"no serial uses the reply as id", "Gm6120\r\n", true, "GM6120", "", "GM6120"},
        {"no serial, longer code", "GM6120ab\r\n", true, "GM6120AB", "", "GM6120AB"},
        {"empty", "", false, {}, {}, {}},
        {"wrong prefix", QByteArray("XM5100,\x01\r\n", 10), false, {}, {}, {}},
        {"shorter than a model code and tail", "GM51\r\n", false, {}, {}, {}},
        {"separator without serial", "GM5100,\r\n", false, {}, {}, {}},
        {"path characters without serial", "GM/../..\r\n", false, {}, {}, {}},
        {"path characters in the model", QByteArray("GM../,\x01\x02\r\n", 10), false, {}, {}, {}},
        {"blank in the model", "GM51 0\r\n", false, {}, {}, {}},
        {"control bytes in the model", QByteArray("GM51\x00\x01\r\n", 8), false, {}, {}, {}},
        {"without the tail", QByteArray("GM5100,\x01\xAB\x02\xCD\x0F\x0F", 13), false, {}, {}, {}},
        {"longest serial", "GM5100," + QByteArray(32, '\x55') + "\r\n", true, "GM5100",
         QString(64, '5'), "GM5100:" + QString(64, '5')},
        {"serial too long", "GM5100," + QByteArray(33, '\x55') + "\r\n", false, {}, {}, {}},
        {"model of a megabyte", "GM" + QByteArray(1 << 20, 'a') + "\r\n", false, {}, {}, {}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        const auto identity = GMControllerEnumerator::parseReply(test.reply);
        // An assertion, so that a case with the wrong verdict stops here and the fields are not
        // compared.
        ASSERT_EQ(identity.has_value(), test.valid);
        if (identity) {
            EXPECT_EQ(identity->model, test.model);
            EXPECT_EQ(identity->serial, test.serial);
            EXPECT_EQ(identity->id, test.id);
        }
    }
}

TEST_F(Enumerator, AnswersFromRealDevicesBecomeControllersOrRetries) {
    struct Case {
        const char *name;
        Script script;
        QByteArray custom;
        QString id; // empty: the device fails verification
        QString logged;
    };
    // The case without a serial takes the bare model as its id. An empty id marks the replies that
    // must end in a failed verification.
    const QList<Case> cases = {
        {"serial", Script::Right, {}, "GM5100:01AB02CD", "Loading device serial and model: "},
        {"no serial", Script::NoSerial, {}, "GM5100", "The device has no serial: "},
        {"lower-case prefix", Script::LowerPrefix, {}, "GM5100:01AB02CD", "found a device:"},
        {"wrong prefix", Script::WrongPrefix, {}, {}, "Failed to verify deviece "},
        {"short", Script::Short, {}, {}, "Failed to verify deviece "},
        {"path characters", Script::Custom, "GM/../../x\r\n", {}, "Failed to verify deviece "},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        m_log.clear();
        // Each round has a device and a discovery of its own on the same link name; the discovery
        // is declared later and so ends before its device does.
        FakeSerialDevice device(test.script);
        device.setReply(test.custom);
        ASSERT_TRUE(device.open(link("ttyGM0")));
        Discovery discovery({device.portName()});
        // Waits for either outcome, so a wrong one is reported by the checks below at once instead
        // of running into the time limit.
        ASSERT_TRUE(waitUntil([&] {
            return !discovery.announced.isEmpty() || m_log.contains("Failed to verify deviece");
        }));
        EXPECT_TRUE(m_log.contains(test.logged));
        if (test.id.isEmpty()) {
            EXPECT_TRUE(discovery.announced.isEmpty());
            // A device that answered wrongly may answer properly later, so its port is kept for
            // another try and the retry rounds go on.
            EXPECT_TRUE(discovery.enumerator->retrySet().contains(device.portName()));
            EXPECT_TRUE(discovery.enumerator->retrying());
        } else {
            ASSERT_EQ(discovery.announced.size(), 1);
            EXPECT_EQ(discovery.options().id, test.id);
            EXPECT_EQ(discovery.options().portName, device.portName());
            EXPECT_FALSE(discovery.enumerator->retrySet().contains(device.portName()));
            // Nothing waits for a retry: no round wakes the program every few seconds.
            EXPECT_FALSE(discovery.enumerator->retrying());
        }
        // One query per case, also after a failed verification: the retry must not follow at once.
        // The times are printed so that an early second query can be told from a slow machine.
        EXPECT_EQ(device.queryTimesMs().size(), 1)
            << "queries at " << device.queryTimesMs().value(0) << ", "
            << device.queryTimesMs().value(1) << " ms, now " << FakeSerialDevice::nowMs()
            << "; log:\n"
            << m_log.device().join('\n').toStdString();
        EXPECT_EQ(device.received().left(GMHandshake::queryLength), QByteArray("GMINFO"));
    }
}

// A USB bridge hands a reply over in pieces as it likes; the id is the same as from one piece.
// What never ends, or runs on past any real reply, is no controller.
TEST_F(Enumerator, RepliesAreCollectedUntilTheirTail) {
    struct Case {
        const char *name;
        QByteArray reply; // empty: the right reply of the default device
        int splitAt;
        int pauseMs;
        QString id; // empty: the device fails verification
    };
    // The two numbers are the place where the reply is cut and the pause in milliseconds; 0 and 0
    // belong to the replies given without a cut. The endless and oversized ones check that
    // collecting stops by itself, and the unfinished one that a started reply does not wait for
    // its tail for ever.
    const QList<Case> cases = {
        {"first 4 bytes, the rest 2 ms later", {}, 4, 2, "GM5100:01AB02CD"},
        {"split inside the serial", {}, 11, 2, "GM5100:01AB02CD"},
        {"split inside the tail", {}, 12, 50, "GM5100:01AB02CD"},
        {"no serial, in pieces", "GM6120\r\n", 3, 20, "GM6120"},
        {"a megabyte without a tail", QByteArray(1 << 20, 'x'), 0, 0, {}},
        {"the prefix and a megabyte of letters",
         "GM" + QByteArray(1 << 20, 'a') + "\r\n",
         0,
         0,
         {}},
        {"a serial of 33 bytes", "GM5100," + QByteArray(33, '\x01') + "\r\n", 0, 0, {}},
        {"never finished", "GM5100,\x01\x02", 0, 0, {}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        m_log.clear();
        // An empty reply in the table selects the device's standard answer, any other text is sent
        // as it stands.
        FakeSerialDevice device(test.reply.isEmpty() ? Script::Right : Script::Custom);
        device.setReply(test.reply);
        device.setReplySplit(test.splitAt, test.pauseMs);
        ASSERT_TRUE(device.open(link("ttySplit")));
        Discovery discovery({device.portName()});
        // The unfinished reply is decided when the reply time has run out, so the limit is that
        // time plus the usual patience.
        ASSERT_TRUE(waitUntil(
            [&] {
                return !discovery.announced.isEmpty() ||
                       discovery.enumerator->retrySet().contains(device.portName());
            },
            GMControllerEnumerator::kReplyTimeoutMs + TestSupport::kWaitMs));
        if (test.id.isEmpty()) {
            EXPECT_TRUE(discovery.announced.isEmpty());
            EXPECT_EQ(m_log.count("Failed to verify deviece " + device.portName()), 1);
            // Something was received, so this counts as a failed verification; the timeout message
            // is kept for devices that sent nothing.
            EXPECT_FALSE(m_log.contains("device response timeout"));
        } else {
            ASSERT_EQ(discovery.announced.size(), 1);
            EXPECT_EQ(discovery.options().id, test.id);
            EXPECT_FALSE(m_log.contains("Failed to verify deviece"));
        }
    }
}

// A serial is raw bytes: line ends and terminal escapes in it reach the log as text.
TEST_F(Enumerator, DeviceBytesAreEscapedInTheLog) {
    FakeSerialDevice device(Script::Custom);
    // Built without a length, which works since none of the bytes is zero.
    device.setReply(QByteArray("GM5100,\x1b]2;owned\x07\nFORGED\\\xe9\x9b\r\n"));
    ASSERT_TRUE(device.open(link("ttyEscapes")));
    Discovery discovery({device.portName()});
    ASSERT_TRUE(waitUntil([&] { return discovery.announced.size() == 1; }));
    // The serial's 20 raw bytes give 40 hex digits, from 1B for the escape to E99B at the end; the
    // \r\n of the tail is no part of it.
    EXPECT_EQ(discovery.options().id, "GM5100:1B5D323B6F776E6564070A464F524745445CE99B");
    // In the log the escape byte becomes \x1b, the line feed \x0a, and a backslash is doubled, so
    // that a device cannot send text that looks like an escape made here. Printable characters
    // stay as they are.
    EXPECT_TRUE(m_log.contains("\" removed the raw string tail: "
                               "\"GM5100,\\x1b]2;owned\\x07\\x0aFORGED\\\\\\xe9\\x9b\""));
    // Holds for the whole log of the device logger, not just the line above: nothing outside of
    // 0x20 to 0x7E, which also rules out a line feed that would start a forged entry.
    for (const QString &line : m_log.device()) {
        for (const QChar c : line) {
            EXPECT_TRUE(c.unicode() >= 0x20 && c.unicode() < 0x7F) << line.toStdString();
        }
    }
}

TEST_F(Enumerator, ProbesThePortsPresentAtStartHundredMillisecondsApart) {
    // Different serials, as three devices with one id could not be told apart in the list of
    // controllers.
    FakeSerialDevice a(Script::Right, "GM5100", "\x01");
    FakeSerialDevice b(Script::Right, "GM5100", "\x02");
    FakeSerialDevice c(Script::Right, "GM5100", "\x03");
    ASSERT_TRUE(a.open(link("ttyA")) && b.open(link("ttyB")) && c.open(link("ttyC")));
    Discovery discovery({a.portName(), b.portName(), c.portName()});
    ASSERT_TRUE(waitUntil([&] { return discovery.announced.size() == 3; }));
    ASSERT_TRUE(waitUntil([&] { return m_log.contains("End scan devices list"); }));

    // One port per step, in the order of the list, a step never shorter than 100 ms however
    // late the previous one ran. Measured where the probes start, on the enumerator's thread:
    // when a device's own thread notices its query depends on how busy the machine is.
    const QStringList ports = {a.portName(), b.portName(), c.portName()};
    QList<qint64> started;
    for (const QString &port : ports) {
        const QList<qint64> times = m_log.deviceTimesMs("Start verifying device: " + port);
        // Exactly one start per port: a second one would make the distances below meaningless.
        ASSERT_EQ(times.size(), 1) << port.toStdString() << m_log.device().join('\n').toStdString();
        started.append(times.first());
    }
    EXPECT_GE(started.at(1) - started.at(0), GMControllerEnumerator::kScanStepMs);
    EXPECT_GE(started.at(2) - started.at(1), GMControllerEnumerator::kScanStepMs);
    for (FakeSerialDevice *device : {&a, &b, &c}) {
        EXPECT_EQ(device->queryTimesMs().size(), 1);
    }
    QStringList ids;
    for (const auto &controller : discovery.announced) {
        ids.append(controller->controlOptions().id);
    }
    // Replies may come in any order, since a probe can still be waiting when the next one starts;
    // the order of the list is checked through the start times.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"GM5100:01", "GM5100:02", "GM5100:03"}));
    const QStringList log = m_log.device();
    EXPECT_LT(log.indexOf("Begin scan devices list"), log.indexOf("End scan devices list"));
}

// A device that accepts the query and says nothing. The probe has to end by its own time limit,
// release the port and leave it for a later round.
TEST_F(Enumerator, SilentDeviceTimesOutAndIsProbedAgain) {
    FakeSerialDevice device(Script::Silent);
    ASSERT_TRUE(device.open(link("ttySilent")));
    Discovery discovery({device.portName()});
    ASSERT_TRUE(waitUntil([&] { return m_log.contains("device response timeout"); }));
    EXPECT_TRUE(m_log.contains(QStringLiteral("device response timeout：") + device.portName()));
    EXPECT_TRUE(discovery.enumerator->retrySet().contains(device.portName()));

    ASSERT_TRUE(waitUntil([&] { return device.queryTimesMs().size() >= 2; }));
    const auto times = device.queryTimesMs();
    // The second query can follow no earlier than the end of the first probe, so the distance is
    // at least the reply time.
    EXPECT_GE(times.at(1) - times.at(0), GMControllerEnumerator::kReplyTimeoutMs);
    // The second probe could open the port: the first one let it go.
    EXPECT_FALSE(m_log.contains("Failed to init the serial port"));
    EXPECT_TRUE(discovery.announced.isEmpty());
}

TEST_F(Enumerator, VanishedPortLeavesTheRetrySet) {
    FakeSerialDevice device(Script::WrongPrefix);
    ASSERT_TRUE(device.open(link("ttyGone")));
    Discovery discovery({device.portName()});
    // The wrong prefix is the means to get the port into the retry set; the hang-up then takes
    // away the path, and the next round has to notice that.
    ASSERT_TRUE(
        waitUntil([&] { return discovery.enumerator->retrySet().contains(device.portName()); }));
    device.hangUp();
    ASSERT_TRUE(waitUntil([&] { return discovery.enumerator->retrySet().isEmpty(); }));
    EXPECT_TRUE(m_log.contains("The port is gone, no more retries: " + device.portName()));
    // With the last port gone the rounds have to stop as well, otherwise the program would go on
    // waking for nothing.
    EXPECT_FALSE(discovery.enumerator->retrying());
}

// Input that goes on after the identification must not be taken for a second reply, which would
// announce the port twice or send a working controller back to verification.
TEST_F(Enumerator, ChattyDeviceGivesOneControllerThatKeepsWorking) {
    FakeSerialDevice device(Script::Chatty);
    ASSERT_TRUE(device.open(link("ttyChatty")));
    Discovery discovery({device.portName()});
    ASSERT_TRUE(waitUntil([&] { return discovery.announced.size() == 1; }));
    TestSupport::spin(500); // the device talks every 10 ms meanwhile
    EXPECT_EQ(discovery.announced.size(), 1);
    EXPECT_EQ(m_log.count("GMControllerEnumerator found a device:"), 1);
    EXPECT_FALSE(m_log.contains("Failed to verify deviece"));

    // A frame reaching the device shows that the port still works after all the unasked input.
    discovery.announced.first()->update(QVector<GM_RGB>(60, GM_RGB{1, 2, 3}));
    ASSERT_TRUE(waitUntil([&] { return device.frameCount() >= 1; }));
}

TEST_F(Enumerator, OneProbePerPortAtATime) {
    FakeSerialDevice device(Script::Right);
    ASSERT_TRUE(device.open(link("ttyOnce")));
    Discovery discovery({device.portName()});
    // Before the start-up scan reaches it, and twice.
    discovery.enumerator->makeController(device.portName());
    // Both calls come before the test waits for anything, so the first probe is still open when
    // the second call and later the start-up scan reach the same port. Each of them has to leave
    // it alone.
    discovery.enumerator->makeController(device.portName());
    ASSERT_TRUE(waitUntil([&] { return discovery.announced.size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return m_log.contains("End scan devices list"); }));
    // A later arrival of the working port does not disturb it either.
    Q_EMIT discovery.enumerator->deviceArrival(device.portName());
    ASSERT_TRUE(waitUntil([&] { return m_log.contains("The device is working already: "); }));
    // One query in all, out of two direct calls, the scan and the arrival. A further one would
    // write into a port that a controller is using.
    EXPECT_EQ(device.queryTimesMs().size(), 1);
    EXPECT_EQ(discovery.announced.size(), 1);
    // A port passed over because it is busy or working has not failed and must not be put down for
    // a retry.
    EXPECT_TRUE(discovery.enumerator->retrySet().isEmpty());
}

TEST_F(Enumerator, ArrivalIsProbedHalfASecondLaterAndNotAfterTheEnumeratorIsGone) {
    FakeSerialDevice device(Script::Right);
    {
        // The port is named although nothing is there yet, so the discovery is the work of the
        // arrival and not of the start-up scan.
        Discovery discovery({link("ttyLater")});
        TestSupport::spin(300); // the start-up scan found nothing
        ASSERT_TRUE(device.open(link("ttyLater")));
        const int64_t arrived = FakeSerialDevice::nowMs();
        ASSERT_TRUE(waitUntil([&] { return discovery.announced.size() == 1; }));
        // The time is read after the open, so a part of the delay may have passed already; the
        // bound stays 50 ms below the half second.
        EXPECT_GE(device.queryTimesMs().value(0) - arrived, 450);
        EXPECT_TRUE(m_log.contains("Received a new device from system event: " + link("ttyLater")));
    }
    // Forgets the query of the first part, so that the check at the end sees just what follows.
    device.resetObservations();
    {
        Discovery discovery({link("ttyLater")});
        Q_EMIT discovery.enumerator->deviceArrival(device.portName());
        TestSupport::spin(50);
        // Goes 50 ms after the arrival, long before the delayed probe is due. A timer that
        // outlived the enumerator would send its query during the second that follows.
        discovery.enumerator.reset();
    }
    TestSupport::spin(1000);
    EXPECT_TRUE(device.queryTimesMs().isEmpty());
}

// Two devices of one model. The first has no stored settings and gets the model's defaults, the
// second finds its own values stored and these win.
TEST_F(Enumerator, AppliesModelDefaultsThenStoredSettings) {
    FakeSerialDevice fresh(Script::Right, "GM6120", QByteArray::fromHex("61200001"));
    ASSERT_TRUE(fresh.open(link("ttyFresh")));
    {
        Discovery discovery({fresh.portName()});
        ASSERT_TRUE(waitUntil([&] { return discovery.announced.size() == 1; }));
        const ControlOptions &o = discovery.options();
        EXPECT_EQ(o.id, "GM6120:61200001");
        EXPECT_EQ(o.nbLeds, 120u);
        // The four sides add up to the 120 LEDs above.
        EXPECT_EQ(o.lines, (QVector<uint32_t>{20, 40, 20, 40}));
        EXPECT_FLOAT_EQ(o.brightness, 0.8f);
        EXPECT_EQ(o.kindName, fresh.portName());
        EXPECT_FALSE(o.icon.isNull());
        EXPECT_EQ(o.imageFile, "images/products/GM6120.jpg");
        EXPECT_FALSE(QImage(o.imageFile).isNull());
        EXPECT_TRUE(QFile::exists(settingsFile(o.id))); // written at once
        EXPECT_FALSE(m_log.contains("Incorrect configuration"));
    }

    const QString id = "GM6120:61200002";
    // Saved before the device appears, because the settings are applied when its controller is
    // made. They differ from the defaults on purpose: 30 LEDs against 120, brightness 0.3 against
    // 0.8.
    ConfigurationManager::instance()->controllerJsonObj(id) = QJsonObject{
        {"kindName", "Desk"}, {"brightness", 0.3}, {"nbLeds", 30}, {"lines", QJsonArray{10, 20}}};
    ConfigurationManager::instance()->saveControllerJsonObj(id);
    FakeSerialDevice known(Script::Right, "GM6120", QByteArray::fromHex("61200002"));
    ASSERT_TRUE(known.open(link("ttyKnown")));
    Discovery discovery({known.portName()});
    ASSERT_TRUE(waitUntil([&] { return discovery.announced.size() == 1; }));
    const ControlOptions &o = discovery.options();
    EXPECT_EQ(o.kindName, "Desk");
    EXPECT_FLOAT_EQ(o.brightness, 0.3f);
    EXPECT_EQ(o.nbLeds, 30u);
    EXPECT_EQ(o.lines, (QVector<uint32_t>{10, 20}));
    EXPECT_FALSE(o.icon.isNull()); // pictures are not stored settings

    // The device's frames carry the stored count.
    discovery.announced.first()->update(QVector<GM_RGB>{});
    ASSERT_TRUE(waitUntil([&] { return known.frameCount() >= 1; }));
    // The header is "Ada" and a zero byte, then the count with the high byte first: 30 is 00 1E.
    // It comes from the settings, as the update carried no colours at all.
    EXPECT_EQ(known.frames().first().bytes.left(6), QByteArray::fromHex("41646100001E"));
}

// The large product picture is only named by the record, and decoded by whoever shows it; the
// name is the model's picture when that file holds one, else the picture of the model family.
TEST_F(Enumerator, TheProductPictureIsNamedAndDecodedOnlyOnDemand) {
    struct Case {
        const char *name;
        QString named;        // the "image" of the model in the defaults file
        bool familyPicture;   // images/products/GM61.jpg exists
        QString expectedFile; // empty: no picture
        QSize expectedSize;   // invalid: no picture
    };
    const QString own = QStringLiteral("pictures/own.png");
    const QString family = QStringLiteral("images/products/GM61.jpg");
    const QList<Case> cases = {
        {"the model's own picture", own, true, own, {48, 32}},
        {"a missing file falls back to the family", "pictures/missing.png", true, family, {30, 20}},
        {"a file that is no picture falls back", "pictures/text.png", true, family, {30, 20}},
        {"none named falls back", QString(), true, family, {30, 20}},
        {"no picture anywhere", "pictures/missing.png", false, QString(), {}},
    };
    // Each round builds a whole program folder of its own, so a picture left by one case cannot
    // serve as the fallback of the next.
    for (int i = 0; i < cases.size(); ++i) {
        const Case &test = cases.at(i);
        SCOPED_TRACE(test.name);
        QTemporaryDir program;
        QDir folder(program.path());
        ASSERT_TRUE(folder.mkpath("controler_config") && folder.mkpath("pictures"));
        QJsonObject model{{"nbLeds", 60}, {"lines", QJsonArray{60}}};
        // A null name leaves the key out of the file, which is another case than a name that leads
        // nowhere.
        if (!test.named.isNull()) {
            model.insert("image", test.named);
        }
        QFile defaults(program.filePath("controler_config/GMController.json"));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
        defaults.write(QJsonDocument(QJsonObject{{"GM6120", model}}).toJson());
        defaults.close();
        QImage picture(48, 32, QImage::Format_RGB32);
        picture.fill(Qt::cyan);
        // Written in every case, also where the model does not name it, so a fallback is due to
        // the name and not to a missing file.
        ASSERT_TRUE(picture.save(program.filePath(own)));
        QFile text(program.filePath("pictures/text.png"));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("no picture here");
        text.close();
        if (test.familyPicture) {
            ASSERT_TRUE(folder.mkpath("images/products"));
            // Scaled to 30 by 20, so the size alone tells which of the two pictures was chosen.
            ASSERT_TRUE(picture.scaled(30, 20).save(program.filePath(family)));
        }
        ScopedCurrentDir elsewhere(program.path());
        // The last serial byte is 0x20 plus the case number, so each case has an id without stored
        // settings: the first is GM6120:61200020. The faulty-defaults test counts from 0x10 and
        // stays clear of these.
        FakeSerialDevice device(Script::Right, "GM6120",
                                QByteArray::fromHex("612000") + char(0x20 + i));
        ASSERT_TRUE(device.open(link("ttyPicture")));
        Discovery discovery({device.portName()});
        ASSERT_TRUE(waitUntil([&] { return discovery.announced.size() == 1; }));
        const ControlOptions &o = discovery.options();
        EXPECT_EQ(o.imageFile, test.expectedFile);
        // The name is relative, so it has to be decoded while the case's folder is still the
        // current one.
        const QImage decoded = o.imageFile.isEmpty() ? QImage() : QImage(o.imageFile);
        EXPECT_EQ(decoded.isNull(), test.expectedFile.isEmpty());
        // A null image has the size 0 by 0, while a default QSize is -1 by -1 and invalid, so the
        // expected value is translated here.
        EXPECT_EQ(decoded.size(), test.expectedSize.isValid() ? test.expectedSize : QSize(0, 0));
    }
}

TEST_F(Enumerator, FaultyDefaultsFileStillGivesAController) {
    struct Case {
        const char *name;
        QByteArray file; // null: there is no defaults file
        QString logged;  // empty: nothing is wrong with the file
        uint32_t nbLeds;
        QVector<uint32_t> lines;
        float brightness;
    };
    // Whatever is wrong with the file, the device still becomes a controller. Sides of 20 and 40
    // do not make 120 LEDs, yet they are kept and just logged, and a brightness of 3.0 is cut to
    // 1.0. The fallback brightness differs: 0.5 when no file could be read, 0.8 when it was read
    // but does not list the model.
    const QList<Case> cases = {
        {"missing",
         QByteArray(),
         "[GMControllerEnumerator]: Failed to open \"controler_config/GMController.json\", "
         "errStr: ",
         0,
         {},
         0.5f},
        {"damaged",
         R"({"GM6120": {"nbLeds": 120, "lines": [60, 60])",
         "[GMControllerEnumerator]: Failed to parse json document from GMController.json, errStr: ",
         0,
         {},
         0.5f},
        {"lines do not add up, used all the same",
         R"({"GM6120": {"nbLeds": 120, "lines": [20, 40], "brightness": 0.4}})",
         "[GMControllerEnumerator]: Incorrect configuration from default configuration file",
         120,
         {20, 40},
         0.4f},
        {"model not listed",
         R"({"GM5100": {"nbLeds": 60, "lines": [30, 30]}})",
         "[GMControllerEnumerator]: Incorrect configuration from default configuration file",
         0,
         {},
         0.8f},
        {"brightness beyond full is full",
         R"({"GM6120": {"nbLeds": 120, "lines": [60, 60], "brightness": 3.0}})",
         {},
         120,
         {60, 60},
         1.0f},
    };
    for (int i = 0; i < cases.size(); ++i) {
        const Case &test = cases.at(i);
        SCOPED_TRACE(test.name);
        m_log.clear();
        QTemporaryDir program;
        if (!test.file.isNull()) {
            ASSERT_TRUE(QDir(program.path()).mkpath("controler_config"));
            // The file object ends with this block, which flushes and closes it before the
            // enumerator reads it.
            QFile file(program.filePath("controler_config/GMController.json"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(test.file);
        }
        ScopedCurrentDir elsewhere(program.path());
        // A serial of its own per case, so that no stored settings hide the defaults.
        FakeSerialDevice device(Script::Right, "GM6120",
                                QByteArray::fromHex("612000") + char(0x10 + i));
        ASSERT_TRUE(device.open(link("ttyDefaults")));
        Discovery discovery({device.portName()});
        ASSERT_TRUE(waitUntil([&] { return discovery.announced.size() == 1; }));
        const ControlOptions &o = discovery.options();
        if (test.logged.isEmpty()) {
            // The sound file must cause no complaint; this checks the common prefix instead of one
            // certain message.
            EXPECT_FALSE(m_log.contains("[GMControllerEnumerator]: "));
        } else {
            EXPECT_EQ(m_log.count(test.logged), 1);
        }
        EXPECT_EQ(o.nbLeds, test.nbLeds);
        EXPECT_EQ(o.lines, test.lines);
        EXPECT_FLOAT_EQ(o.brightness, test.brightness);
        EXPECT_EQ(o.kindName, device.portName());
        EXPECT_FALSE(o.icon.isNull()); // the picture of a controller whose model brings none
        // The settings are stored at once even if the defaults were missing or damaged.
        EXPECT_TRUE(QFile::exists(settingsFile(o.id)));
    }
}

TEST_F(Enumerator, PortThatIsNoLedControllerIsLeftAlone) {
    // No port is named here, so the one passed below is unknown to the catalogue. It has to be
    // turned down before it is opened, and as it is no controller that may recover, no retry is
    // noted.
    Discovery discovery({});
    const QString name = link("ttyNoController");
    discovery.enumerator->makeController(name);
    EXPECT_TRUE(m_log.contains("Unknown device " + name));
    EXPECT_FALSE(m_log.contains("Failed to init the serial port"));
    EXPECT_FALSE(discovery.enumerator->retrySet().contains(name));
}

// Named ports that are no serial device are told once, cost nothing while they stay as they
// are, and are looked at again when they change.
TEST_F(Enumerator, PathsThatAreNoSerialDeviceAreRefusedOnceUntilTheyChange) {
    const QString file = link("plainFile");
    const QString folder = link("folder");
    const QString pipe = link("pipe");
    const QString missing = link("notYet");
    {
        QFile plain(file);
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir().mkdir(folder));
    // A named pipe is the awkward one of these: an ordinary open for one direction waits until
    // somebody opens the other end, so the kind of the path has to be looked at first.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QStringList paths{file, folder, pipe, "/dev/null", missing};

    Discovery discovery(paths);
    ASSERT_TRUE(waitUntil([&] { return m_log.contains("End scan devices list"); }));
    // Long enough for two full rounds, so a path that is told again in each of them would show as
    // a count above one.
    TestSupport::spin(2 * GMControllerEnumerator::kRetryIntervalMs + 1000); // two retry rounds
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        // Counts every line that holds the path, whatever it says, so one is the total number of
        // times the path is mentioned.
        EXPECT_EQ(m_log.count(path), 1);
        EXPECT_FALSE(m_log.contains("Start verifying device: " + path));
    }
    EXPECT_TRUE(m_log.contains("The port is no serial device and is not probed again until it "
                               "changes: " +
                               file + " (not a character device)"));
    EXPECT_TRUE(m_log.contains("changes: /dev/null (a character device, but no terminal)"));
    EXPECT_TRUE(
        m_log.contains("The port does not exist, it is probed when it appears: " + missing));
    // These paths are watched for a change and not retried, so the set that keeps the rounds going
    // stays empty.
    EXPECT_TRUE(discovery.enumerator->retrySet().isEmpty());

    // The file is replaced by a device, and the missing one appears.
    FakeSerialDevice replacing(Script::Right, "GM5100", "\x0A");
    FakeSerialDevice appearing(Script::Right, "GM5100", "\x0B");
    // The plain file has to go first, so that the device's link can take its name.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(replacing.open(file));
    ASSERT_TRUE(appearing.open(missing));
    ASSERT_TRUE(waitUntil([&] { return discovery.announced.size() == 2; },
                          2 * GMControllerEnumerator::kRetryIntervalMs));
    // The rounds that found the two devices passed /dev/null as well, and it has not changed, so
    // it is still told just once.
    EXPECT_EQ(m_log.count("changes: /dev/null"), 1);
}

// A port the user may not open is told with the owner, group and mode read from the device and
// what the user can do about it; it is told until the port opens or goes away.
TEST_F(Enumerator, PortsTheUserMayNotOpenAreToldWithTheDevicesOwnGroup) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a device to another owner and group needs the superuser";
    }
    const struct group *uucp = ::getgrnam("uucp");
    ASSERT_NE(uucp, nullptr);
    // Copied at once, since getgrnam returns static storage that a later lookup may overwrite.
    const gid_t uucpGroup = uucp->gr_gid;
    using Remedy = SerialPortAccess::Remedy;
    // Owned by nobody and by no group of the superuser's, whose bits would let it pass.
    const struct Device {
        const char *name;
        gid_t group;
        mode_t mode;
        const char *groupName, *modeText;
        Remedy remedy;
    } devices[] = {
        {"ttyGroup", uucpGroup, 0660, "uucp", "660", Remedy::JoinGroup},
        {"ttyGroupMayRead", 65534, 0640, "nogroup", "640", Remedy::AskAdministrator},
        {"ttyOwnerOnly", uucpGroup, 0600, "uucp", "600", Remedy::AskAdministrator},
    };
    std::vector<std::unique_ptr<FakeSerialDevice>> plugged;
    QStringList ports;
    for (const Device &device : devices) {
        // The size is read before the element is added, so the serials are the bytes 0x30, 0x31
        // and 0x32.
        plugged.push_back(std::make_unique<FakeSerialDevice>(
            Script::Right, "GM5100", QByteArray(1, char(0x30 + plugged.size()))));
        ASSERT_TRUE(plugged.back()->open(link(device.name)));
        const QByteArray tty = QFile::encodeName(plugged.back()->ttyPath());
        // Owner, group and mode are set while the process still has its full powers, before the
        // ordinary access below begins.
        ASSERT_EQ(::chown(tty.constData(), 65534, device.group), 0);
        ASSERT_EQ(::chmod(tty.constData(), device.mode), 0);
        ports << link(device.name);
    }

    // Without this the superuser would pass every permission check and no port would be refused.
    OrdinaryUserAccess ordinary;
    ASSERT_TRUE(ordinary.isActive());
    Discovery discovery(ports);
    QList<QList<SerialPortAccess::Refusal>> told;
    QObject::connect(
        discovery.enumerator.get(), &GMControllerEnumerator::portRefusalsChanged,
        [&](const QList<SerialPortAccess::Refusal> &refusals) { told.append(refusals); });
    ASSERT_TRUE(waitUntil([&] { return discovery.enumerator->portRefusals().size() == 3; }))
        << (m_log.device() + m_log.qt()).join('\n').toStdString();
    const QList<SerialPortAccess::Refusal> refusals = discovery.enumerator->portRefusals();
    for (int i = 0; i < 3; ++i) {
        const Device &device = devices[i];
        SCOPED_TRACE(device.name);
        // Looked up by port, since the order of the refusals is not part of what is tested.
        const auto refusal =
            std::find_if(refusals.begin(), refusals.end(),
                         [&](const SerialPortAccess::Refusal &r) { return r.port == ports.at(i); });
        ASSERT_NE(refusal, refusals.end());
        // The name stays root: the ordinary access takes away the power to pass the checks, while
        // the user told is still the one running the test.
        EXPECT_EQ(refusal->user, "root");
        EXPECT_EQ(refusal->owner, "nobody");
        EXPECT_EQ(refusal->group, device.groupName);
        EXPECT_EQ(refusal->mode, device.modeText);
        // Group membership helps just for mode 660. With 640 the group could not write, and with
        // 600 it has no access at all, so an administrator has to act.
        EXPECT_EQ(refusal->remedy, device.remedy);
        EXPECT_EQ(m_log.count("Permission denied on the serial port " + ports.at(i) + ": "), 1);
    }
    EXPECT_TRUE(m_log.contains("Permission denied on the serial port " + ports.at(0) +
                               ": the user needs read and write access to the device (nobody:uucp, "
                               "mode 660): membership of the \"uucp\" group, then a new login."));
    // The group in the advice has to be the one read from the device; a fixed customary name would
    // send the user to the wrong group.
    EXPECT_FALSE(m_log.contains("dialout"));
    EXPECT_TRUE(discovery.announced.isEmpty());

    // Opened once its permissions allow: found, and no longer told.
    ASSERT_EQ(::chmod(QFile::encodeName(plugged.at(0)->ttyPath()).constData(), 0666), 0);
    // Nothing announces a change of mode, so the port is found by a retry; opening it takes it off
    // the list, and two refusals remain.
    ASSERT_TRUE(waitUntil([&] { return discovery.announced.size() == 1; }))
        << (m_log.device() + m_log.qt()).join('\n').toStdString();
    EXPECT_EQ(discovery.options().portName, ports.at(0));
    EXPECT_EQ(discovery.enumerator->portRefusals().size(), 2);
    // Gone: no longer told either.
    plugged.at(1)->hangUp();
    plugged.at(2)->hangUp();
    ASSERT_TRUE(waitUntil([&] { return discovery.enumerator->portRefusals().isEmpty(); }))
        << (m_log.device() + m_log.qt()).join('\n').toStdString();
    ASSERT_FALSE(told.isEmpty());
    // The last signal has to carry the empty list, otherwise a window fed by it would go on
    // showing ports that are gone.
    EXPECT_TRUE(told.last().isEmpty());
}

// A port another program holds for itself (TIOCEXCL, as a killed program's hold left on the
// terminal) is refused although its permissions let the user in: it is told as in use, not as a
// matter of permissions, once however often it is retried, and found once the hold is released.
TEST_F(Enumerator, APortHeldByAnotherProgramIsToldAsInUseUntilItIsReleased) {
    FakeSerialDevice device(Script::Right, "GM5100", "\x0C");
    ASSERT_TRUE(device.open(link("ttyHeld")));
    // Set before the discovery starts, so that the first probe already meets the hold.
    ASSERT_TRUE(device.setHeldExclusively(true));
    const QString port = device.portName();

    OrdinaryUserAccess ordinary;
    ASSERT_TRUE(ordinary.isActive());
    Discovery discovery({port});
    QList<QList<SerialPortAccess::Refusal>> told;
    QObject::connect(
        discovery.enumerator.get(), &GMControllerEnumerator::portRefusalsChanged,
        [&](const QList<SerialPortAccess::Refusal> &refusals) { told.append(refusals); });
    ASSERT_TRUE(waitUntil([&] { return discovery.enumerator->portRefusals().size() == 1; }))
        << (m_log.device() + m_log.qt()).join('\n').toStdString();
    // The permissions would let the user in, so advice about groups or modes would be wrong here;
    // what helps is closing the other program.
    EXPECT_EQ(discovery.enumerator->portRefusals().value(0).remedy,
              SerialPortAccess::Remedy::CloseOtherProgram);
    const QString inUse = "The serial port " + port + " is in use by another program: ";
    EXPECT_EQ(m_log.count(inUse), 1) << (m_log.device() + m_log.qt()).join('\n').toStdString();
    EXPECT_FALSE(m_log.contains("Permission denied")) << m_log.qt().join('\n').toStdString();
    EXPECT_FALSE(m_log.contains("permissions have to be changed"));

    // Retried while held, and told no more often for it: not in the window, not in the log
    // (a line or three every few seconds for as long as the hold lasts).
    EXPECT_TRUE(discovery.enumerator->retrying());
    for (int round = 0; round < 3; ++round) {
        // Called by name to force three further rounds without waiting for the interval; the
        // assertion catches a method that can no longer be invoked.
        ASSERT_TRUE(QMetaObject::invokeMethod(discovery.enumerator.get(), "scanCH340Devices"));
    }
    EXPECT_EQ(m_log.count(inUse), 1);
    // The signal reports changes of the list, and a retry that is refused for the same reason
    // changes nothing.
    EXPECT_EQ(told.size(), 1);
    EXPECT_TRUE(discovery.announced.isEmpty());
    // Each step of a failed open is logged by the first attempt; the forced rounds must add to
    // none of the three.
    for (const QString &line :
         {"Start verifying device: " + port, "Failed to open the serial port " + port,
          "Failed to init the serial port " + port}) {
        EXPECT_EQ(m_log.count(line), 1) << line.toStdString() << "\n"
                                        << (m_log.device() + m_log.qt()).join('\n').toStdString();
    }

    ASSERT_TRUE(device.setHeldExclusively(false));
    ASSERT_TRUE(waitUntil([&] { return discovery.announced.size() == 1; }))
        << (m_log.device() + m_log.qt()).join('\n').toStdString();
    EXPECT_EQ(discovery.options().portName, port);
    EXPECT_TRUE(discovery.enumerator->portRefusals().isEmpty());
    ASSERT_FALSE(told.isEmpty());
    EXPECT_TRUE(told.last().isEmpty());
    // The quiet retries leave the found device's verification in the log.
    EXPECT_EQ(m_log.count("Start verifying device: " + port), 2);
}

// What stands between the user and a device: only a group that may read and write it, and is not
// the superuser's, is worth joining; a membership this session does not have yet needs a new
// login; a refusal although the session has the group, or everyone may, is not the group's
// doing.
TEST(SerialPortAccessRemedy, FollowsTheDevicesGroupAndTheUsersMemberships) {
    using Remedy = SerialPortAccess::Remedy;
    // The first list holds the groups the user belongs to by the system's records, the second
    // those the running session has. Group 20 in the first alone means that the user joined after
    // the login, so a new login is enough. In both, or with mode 0666, the permissions already
    // allow the access, and joining would change nothing.
    const struct Case {
        const char *what;
        unsigned group, mode;
        QList<unsigned> memberOf, session;
        Remedy remedy;
    } cases[] = {
        {"outside the group", 20, 0660, {1000}, {1000}, Remedy::JoinGroup},
        {"joined after the login", 20, 0660, {1000, 20}, {1000}, Remedy::NewLogin},
        {"in the group in this session",
         20,
         0660,
         {1000, 20},
         {1000, 20},
         Remedy::AskAdministrator},
        {"group may only read", 20, 0640, {1000}, {1000}, Remedy::AskAdministrator},
        {"group may only write", 20, 0620, {1000}, {1000}, Remedy::AskAdministrator},
        {"owner only", 20, 0600, {1000}, {1000}, Remedy::AskAdministrator},
        {"superuser's group", 0, 0660, {1000}, {1000}, Remedy::AskAdministrator},
        {"everyone may, something else refuses",
         20,
         0666,
         {1000},
         {1000},
         Remedy::AskAdministrator},
    };
    for (const Case &c : cases) {
        // Works on plain numbers, so the rules are checked without devices, accounts or special
        // powers.
        EXPECT_EQ(SerialPortAccess::remedy(c.group, c.mode, c.memberOf, c.session), c.remedy)
            << c.what;
    }
}

// Refused although the device's permissions let the process in (with the ids and powers it
// opens with: the superuser's are given up here), the device is held by another program; refused
// by them, the remedy follows its group and mode. A device owned by others needs the superuser
// to make; without it, only the caller's own files are tried.
TEST(SerialPortAccessExplain, ToldApartByWhetherThePermissionsLetTheProcessIn) {
    using Remedy = SerialPortAccess::Remedy;
    const bool superuser = ::geteuid() == 0;
    const struct group *uucp = superuser ? ::getgrnam("uucp") : nullptr;
    // An ordinary user can go on without the group, as the cases that need it are skipped; for the
    // superuser it has to exist.
    ASSERT_TRUE(uucp || !superuser);
    const gid_t uucpGroup = uucp ? uucp->gr_gid : 0;
    // For the caller's own files the owner and group fields are not used. Mode 0400 is a refusal
    // by permissions too, since a port has to be opened for reading and writing.
    const struct Case {
        const char *what;
        bool asSuperuser; // owner and group given away
        uid_t owner;
        gid_t group;
        mode_t mode;
        Remedy remedy;
    } cases[] = {
        {"own, owner may", false, 0, 0, 0600, Remedy::CloseOtherProgram},
        {"own, nobody may", false, 0, 0, 0000, Remedy::AskAdministrator},
        {"own, only read", false, 0, 0, 0400, Remedy::AskAdministrator},
        {"others', the group may", true, 65534, uucpGroup, 0660, Remedy::JoinGroup},
        {"others', everyone may", true, 65534, uucpGroup, 0666, Remedy::CloseOtherProgram},
        {"others', owner only", true, 65534, uucpGroup, 0600, Remedy::AskAdministrator},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    int tried = 0;
    for (const Case &c : cases) {
        if (c.asSuperuser && !superuser) {
            continue;
        }
        SCOPED_TRACE(c.what);
        // Numbered files, so no case meets the owner or mode left by an earlier one; skipped cases
        // use up no number.
        const QString path = folder.filePath(QString::number(tried++));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        const QByteArray name = QFile::encodeName(path);
        if (c.asSuperuser) {
            ASSERT_EQ(::chown(name.constData(), c.owner, c.group), 0);
        }
        ASSERT_EQ(::chmod(name.constData(), c.mode), 0);
        // Begins after chown and chmod, which need the full powers, and ends with the round, so
        // that the next case can give its file away again.
        OrdinaryUserAccess ordinary;
        ASSERT_TRUE(ordinary.isActive());
        const SerialPortAccess::Refusal refusal = SerialPortAccess::explain("port", path);
        EXPECT_EQ(refusal.remedy, c.remedy);
        // The mode is told in octal with at least three digits: 0600 is "600", and 0000 is filled
        // up from "0" to "000".
        EXPECT_EQ(refusal.mode, QString::number(c.mode, 8).rightJustified(3, '0'));
    }
}

// Checks the defaults file that lies beside the test program, so that a model added to it with a
// wrong sum, a missing picture or a brightness out of range is noticed here and not on a device.
TEST(EnumeratorData, ModelDefaultsAreConsistent) {
    QFile file(TestSupport::binDir() + "/controler_config/GMController.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject models = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_TRUE(models.contains("GM5100"));
    EXPECT_TRUE(models.contains("GM6120"));
    for (auto it = models.begin(); it != models.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const QJsonObject model = it.value().toObject();
        int sum = 0;
        for (const QJsonValue &line : model.value("lines").toArray()) {
            EXPECT_GT(line.toInt(), 0);
            sum += line.toInt();
        }
        // Turns down a model without lines, for which a sum of 0 would otherwise match a missing
        // LED count.
        EXPECT_GT(sum, 0);
        EXPECT_EQ(sum, model.value("nbLeds").toInt());
        EXPECT_LE(sum, int(AbsRGBController::kMaxStripLeds));
        // The fallback of -1 lies outside of the range, so a model without a brightness fails the
        // next check.
        const double brightness = model.value("brightness").toDouble(-1);
        EXPECT_TRUE(brightness >= 0 && brightness <= 1);
        for (const char *key : {"icon", "image"}) {
            // Both pictures are required: without the key the path is just the folder, which gives
            // a null image.
            EXPECT_FALSE(QImage(TestSupport::binDir() + "/" + model.value(key).toString()).isNull())
                << key;
        }
    }
}

TEST(PortCatalogue, RecognisesTheBridgeAndListsExtraPortsThatExist) {
    struct Ids {
        quint16 vendor, product;
        bool ch340;
    };
    // Vendor and product have to match together: the last two pairs each have one number right and
    // are still refused.
    for (const Ids &ids : {Ids{0x1a86, 0x7523, true}, Ids{0x1a86, 0x5523, true},
                           Ids{0x1a86, 0x7522, false}, Ids{0x0403, 0x7523, false}}) {
        EXPECT_EQ(SerialPortCatalogue::isCh340(ids.vendor, ids.product), ids.ch340)
            << std::hex << ids.vendor << ":" << ids.product;
    }

    QTemporaryDir folder;
    const QString present = folder.filePath("ttyPresent");
    QFile file(present);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString absent = folder.filePath("ttyAbsent");
    // Five entries, of which two are kept: the relative path and the empty entry are dropped, and
    // the repeated one is listed once.
    ScopedEnv env(SerialPortCatalogue::kEnvironmentVariable,
                  (absent + ":relative/tty:" + present + "::" + present).toLocal8Bit());
    // The absent path stays in this list, in the order given, so that it can be picked up when it
    // appears; find() below answers just for paths that exist.
    EXPECT_EQ(SerialPortCatalogue::extraPortPaths(), (QStringList{absent, present}));
    const auto port = SerialPortCatalogue::find(present);
    ASSERT_TRUE(port.has_value());
    EXPECT_EQ(port->location, present);
    // A port named in the variable is described like the real bridge, although it is a plain file
    // here: the catalogue does not look at what kind of file it is.
    EXPECT_EQ(port->description, "USB-SERIAL CH340");
    EXPECT_FALSE(SerialPortCatalogue::find(absent).has_value());
}
