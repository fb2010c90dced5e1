/*
 * Tests of how the device manager registers controllers, drops them and finds its enumerators.
 * Most of the cases feed it hand-made controllers through its addController slot and watch the
 * signals newController and controllerFailed together with the log. The others let the manager
 * discover something itself: a plug-in copied into the program folder, or a fake serial device
 * named in an environment variable. The fixture therefore sets the current folder and that
 * variable before a manager exists, and a test that needs other values nests its own guards on
 * top.
 */
#include "DeviceManager.h"
#include "ControllerTestSupport.h"
#include "FakeSerialDevice.h"
#include "SerialPortCatalogue.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ControllerTest;
using TestSupport::waitUntil;

namespace {

class TestController : public AbsRGBController {
public:
    explicit TestController(const QString &id) {
        m_options.id = id;
        m_options.model = QStringLiteral("GM5100");
        // All that follows the first colon: "GM5100:01" gives the serial "01", and an id without a
        // colon gives an empty one.
        m_options.serial = id.section(':', 1);
    }
    void writeColors(const QVector<QVector<GM_RGB>> &) override {}
    void applyLedCount() override {}
    // Sets the status without emitting statusChanged, so the manager can learn of the failure just
    // by looking at the record when the controller is added.
    void fail() { m_options.status = IoError; }
};

AbsRGBControllerPtr controllerWithId(const QString &id) {
    // With deleteLater as the deleter, dropping the last reference merely queues the deletion;
    // runDeferredDeletes has to carry it out.
    return AbsRGBControllerPtr(new TestController(id), &QObject::deleteLater);
}

void announce(DeviceManager &manager, const AbsRGBControllerPtr &controller) {
    // Called by name, so a renamed slot or a changed argument type still compiles and fails at run
    // time. The direct connection makes the manager finish its work before this returns, which
    // lets the tests check the result at once.
    QMetaObject::invokeMethod(&manager, "addController", Qt::DirectConnection,
                              Q_ARG(AbsRGBControllerPtr, controller));
}

class Manager : public ::testing::Test {
protected:
    // Runs after the test body's locals are gone, so it also catches the controllers released by
    // the manager's destructor.
    void TearDown() override { runDeferredDeletes(); }

    QTemporaryDir m_programFolder; // no "deviceEnumerators" here
    // Declared after the folder and so destroyed before it: the process leaves the temporary
    // folder before that is removed.
    ScopedCurrentDir m_current{m_programFolder.path()};
    ScopedEnv m_noExtraPorts{SerialPortCatalogue::kEnvironmentVariable, ""};
    DeviceLogCapture m_log;
};

} // namespace

TEST_F(Manager, RegistersOnlyValidNewControllers) {
    DeviceManager manager;
    QSignalSpy added(&manager, &DeviceManager::newController);
    struct Case {
        const char *name;
        AbsRGBControllerPtr controller;
        const char *warning; // null: registered
    };
    const AbsRGBControllerPtr first = controllerWithId("GM5100:01");
    const AbsRGBControllerPtr failedController = controllerWithId("GM5100:0F");
    static_cast<TestController *>(failedController.data())->fail();
    // The order matters, since all cases share one manager: "same id again" is a duplicate just
    // because the first case registered GM5100:01.
    const QList<Case> cases = {
        {"new controller", first, nullptr},
        {"null pointer", AbsRGBControllerPtr(), "[DeviceManager]: Cannot add an empty controller"},
        {"same id again", controllerWithId("GM5100:01"),
         "[DeviceManager]: The controller already exists"},
        {"empty id", controllerWithId(""),
         "[DeviceManager]: Cannot add a controller with an invalid ID"},
        {"failed before it was added", failedController,
         "[DeviceManager]: The controller has failed before it was added"},
        {"second controller", controllerWithId("GM5100:02"), nullptr},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        m_log.clear();
        added.clear();
        announce(manager, test.controller);
        if (test.warning) {
            EXPECT_TRUE(m_log.contains(test.warning));
            EXPECT_EQ(added.size(), 0);
        } else {
            ASSERT_EQ(added.size(), 1);
            const QString id = added.first().first().toString();
            EXPECT_EQ(manager.controller(id), test.controller);
            // Compares addresses: the manager has to hand out the controller's own record, as a
            // copy would miss later changes.
            EXPECT_EQ(&manager.controlOptions(id), &test.controller->controlOptions());
            EXPECT_TRUE(m_log.contains("A new controller has been added to manager"));
        }
    }
    EXPECT_EQ(manager.controller("GM5100:01"), first); // the duplicate did not replace it
    QStringList ids = manager.controllerIds();
    // Sorted first, so that the test does not depend on the order in which the manager lists its
    // ids.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"GM5100:01", "GM5100:02"}));
}

TEST_F(Manager, UnknownIdGivesTheDefaultRecord) {
    DeviceManager manager;
    const ControlOptions &o = manager.controlOptions("nobody");
    EXPECT_TRUE(o.id.isEmpty());
    EXPECT_FLOAT_EQ(o.brightness, 0.5f);
    EXPECT_FLOAT_EQ(o.gama, 1.0f);
    EXPECT_TRUE(o.enable);
    EXPECT_TRUE(manager.controller("nobody").isNull());
}

TEST_F(Manager, FailedOrRemovedControllerLeavesOnce) {
    DeviceManager manager;
    QSignalSpy failed(&manager, &DeviceManager::controllerFailed);
    // The test keeps its own reference, so the controller can still emit after the manager has
    // dropped it.
    const AbsRGBControllerPtr broken = controllerWithId("GM5100:0B");
    announce(manager, broken);
    Q_EMIT broken->statusChanged(Normal, "fine");
    EXPECT_EQ(failed.size(), 0);
    // The first failure removes the controller and is reported; the second signal comes from one
    // that is no longer registered and must not be reported again.
    Q_EMIT broken->statusChanged(IoError, "unplugged");
    Q_EMIT broken->statusChanged(Unavailable, "still unplugged");
    EXPECT_EQ(failed.size(), 1);
    EXPECT_TRUE(manager.controller("GM5100:0B").isNull());
    EXPECT_TRUE(m_log.contains(QStringLiteral("Device has failed: GM5100:0B, Reason：unplugged")));

    failed.clear();
    announce(manager, controllerWithId("GM5100:0C"));
    manager.removeController("GM5100:0C");
    // A removal is reported through controllerFailed too, and the repeated one finds nothing to
    // remove: one signal in all.
    manager.removeController("GM5100:0C");
    EXPECT_EQ(failed.size(), 1);
    EXPECT_TRUE(manager.controllerIds().isEmpty());
}

TEST_F(Manager, LoadsEnumeratorPluginsAndSkipsOtherFiles) {
    QDir folder(m_programFolder.path());
    ASSERT_TRUE(folder.mkpath("deviceEnumerators"));
    const QString plugin = folder.filePath("deviceEnumerators/libFakeEnumerator.so");
    // Both files have to be in place before the manager is made, since it looks for the folder
    // relative to the current one when it starts.
    ASSERT_TRUE(QFile::copy(QStringLiteral(CONTROLLER_TEST_PLUGIN), plugin));
    QFile junk(folder.filePath("deviceEnumerators/libNotAPlugin.so"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("this is not a shared library");
    junk.close();

    DeviceManager manager;
    QSignalSpy added(&manager, &DeviceManager::newController);
    ASSERT_TRUE(waitUntil([&] { return added.size() == 1; }));
    EXPECT_EQ(added.first().first().toString(), "PLUGIN:0001");
    EXPECT_EQ(manager.controlOptions("PLUGIN:0001").model, "PLUGIN");
    // One line for two files: the junk file must not be told as loaded.
    EXPECT_EQ(m_log.count(QStringLiteral("载入dll：")), 1);
    EXPECT_TRUE(m_log.contains(QStringLiteral("成功从文件<libFakeEnumerator.so>中加载了枚举器")));
    EXPECT_TRUE(manager.enumeratorKeys().contains(QFileInfo(plugin).absoluteFilePath()));
    EXPECT_TRUE(manager.enumeratorKeys().contains(DeviceManager::kInternalEnumeratorKey));
}

// The plug-in folder is optional: its absence is told, but as no error.
TEST_F(Manager, MissingPluginFolderStillStartsTheSerialEnumerator) {
    const QString told = "Not found Dir: deviceEnumerators, Unable to load external enumerators";
    DeviceManager manager;
    EXPECT_EQ(m_log.qtCount(QtInfoMsg, told), 1);
    for (QtMsgType type : {QtWarningMsg, QtCriticalMsg}) {
        EXPECT_EQ(m_log.qtCount(type, told), 0) << "message type " << type;
    }
    EXPECT_EQ(manager.enumeratorKeys(), QStringList{DeviceManager::kInternalEnumeratorKey});
    // The end of the scan shows that the built-in enumerator ran although no plug-in folder was
    // found.
    ASSERT_TRUE(waitUntil([&] { return m_log.contains("End scan devices list"); }));
}

TEST_F(Manager, DeviceThatHangsUpLeavesAndComesBack) {
    QTemporaryDir links;
    const QString link = links.filePath("ttyBack");
    ScopedEnv ports(SerialPortCatalogue::kEnvironmentVariable, link.toLocal8Bit());
    // Overrides the fixture's empty folder for this test, so that the enumerator finds the
    // defaults kept beside the test program.
    ScopedCurrentDir program(TestSupport::binDir());
    FakeSerialDevice device;
    ASSERT_TRUE(device.open(link));

    DeviceManager manager;
    QSignalSpy added(&manager, &DeviceManager::newController);
    QSignalSpy failed(&manager, &DeviceManager::controllerFailed);
    ASSERT_TRUE(waitUntil([&] { return added.size() == 1; }));
    const QString id = added.first().first().toString();
    EXPECT_EQ(id, "GM5100:01AB02CD");

    device.hangUp();
    ASSERT_TRUE(waitUntil([&] { return failed.size() == 1; }));
    EXPECT_EQ(failed.first().first().toString(), id);
    EXPECT_TRUE(manager.controller(id).isNull());
    // Carries out the deletion of the failed controller before the device returns under the same
    // path; the waiting loops would leave it queued.
    runDeferredDeletes();

    ASSERT_TRUE(device.open(link));
    ASSERT_TRUE(waitUntil([&] { return added.size() == 2; }));
    EXPECT_EQ(added.last().first().toString(), id);
    // A frame that arrives shows that the second controller really writes to the reopened device,
    // beyond being registered under the old id.
    manager.controller(id)->update(QVector<GM_RGB>(60, GM_RGB{7, 7, 7}));
    ASSERT_TRUE(waitUntil([&] { return device.frameCount() >= 1; }));
}
