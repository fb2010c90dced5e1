#include "GlimoraApp.h"
#include "AbsWorkerWidget.h"
#include "ConfigurationManager.h"
#include "ControlPage.h"
#include "ControllerConfigDialog.h"
#include "FakeSerialDevice.h"
#include "GMControllerEnumerator.h"
#include "HomePage.h"
#include "ImageWidget.h"
#include "LanguageManager.h"
#include "OrdinaryUserAccess.h"
#include "SingleInstance.h"
#include "TestSupport.h"
#include "TrayAvailability.h"
#include "XKeyboardClient.h"
#include "XTestPointer.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <X11/keysym.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace {

const QString kSingleColor = QStringLiteral("com.glimora.singleColor.singleColor1");
const QString kFlowing = QStringLiteral("com.glimora.colorful.flowingEffect");
// A strip of this model has no count until the user gives one: a stored 0 is no count, and
// the defaults file has none for it either.
const QString kModelWithoutDefaults = QStringLiteral("GM7000");

struct StoredController {
    QByteArray serialHex;
    int nbLeds;
    QVector<int> lines;
    QString workMode;
    QString subMode;
    double brightness;
    QString model = QStringLiteral("GM5100");
    bool enable = true;
};

// The application object on the test desktop with fake strips on pseudo-terminals, each with
// settings stored as an earlier run would have left them.
class Application : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_links.isValid());
        m_previousDir = QDir::currentPath();
        QDir::setCurrent(TestSupport::binDir());
    }
    void TearDown() override {
        dropApp();
        m_ordinary.reset();
        qunsetenv("GLIMORA_SERIAL_PORTS");
        QDir::setCurrent(m_previousDir);
    }

    // The program started on the test's ports with an ordinary user's powers, in Chinese, its
    // window shown; the home page's serial-port notice once it shows.
    void startAsOrdinaryUser(QLabel **notice) {
        LanguageManager::instance()->setLanguage(QStringLiteral("zh"));
        m_ordinary.emplace();
        ASSERT_TRUE(m_ordinary->isActive());
        qputenv("GLIMORA_SERIAL_PORTS", m_ports.join(':').toLocal8Bit());
        m_app = std::make_unique<GlimoraApp>();
        MainWindow &window = m_app->mainWindow();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, TestSupport::kWaitMs));
        *notice = window.homePage()->findChild<QLabel *>("portAccessNotice");
        ASSERT_NE(*notice, nullptr);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return (*notice)->isVisible(); }));
    }

    // Ends the program and unplugs every strip, for the next case of a table.
    void dropApp() {
        m_app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_devices.clear();
        m_ports.clear();
    }

    static QString idOf(const QByteArray &serialHex, const QString &model = "GM5100") {
        return model + ':' + QString::fromLatin1(serialHex).toUpper();
    }

    void addDevice(const StoredController &stored) {
        ASSERT_TRUE(addUnpluggedDevice(stored)->open(m_ports.last()));
    }
    // A strip stored as an earlier run left it, whose port the program watches from its start
    // on; it is plugged in when the test opens it there.
    FakeSerialDevice *addUnpluggedDevice(const StoredController &stored) {
        const QString id = idOf(stored.serialHex, stored.model);
        ConfigurationManager *config = ConfigurationManager::instance();
        QJsonObject &obj = config->controllerJsonObj(id);
        QJsonArray lines;
        for (int n : stored.lines) {
            lines.append(n);
        }
        obj = QJsonObject{{"kindName", id},
                          {"brightness", stored.brightness},
                          {"enable", stored.enable},
                          {"installDirection", 0},
                          {"workMode", stored.workMode},
                          {"subMode", stored.subMode},
                          {"nbLeds", stored.nbLeds},
                          {"lines", lines}};
        config->saveControllerJsonObj(id);

        m_ports << m_links.path() + "/strip" + QString::number(m_devices.size());
        m_devices.push_back(std::make_unique<FakeSerialDevice>(
            FakeSerialDevice::Script::Right, stored.model.toLatin1(),
            QByteArray::fromHex(stored.serialHex)));
        return m_devices.back().get();
    }

    void startApp(int expectedControllers) {
        qputenv("GLIMORA_SERIAL_PORTS", m_ports.join(':').toLocal8Bit());
        m_app = std::make_unique<GlimoraApp>();
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return m_app->deviceManager().controllerIds().size() == expectedControllers; }));
    }

    void pressHotkey(const QString &id) {
        QMetaObject::invokeMethod(m_app.get(), "onHotkeyActived", Qt::DirectConnection,
                                  Q_ARG(QString, id));
    }

    const ControlOptions &options(const QByteArray &serialHex, const QString &model = "GM5100") {
        return m_app->deviceManager().controlOptions(idOf(serialHex, model));
    }

    QToolButton *deviceButton(const QString &id) {
        QToolButton *found = nullptr;
        TestSupport::waitUntil([&] {
            for (auto *b : m_app->mainWindow().homePage()->findChildren<QToolButton *>()) {
                if (b->property("controllerId").toString() == id && b->isVisible()) {
                    found = b;
                }
            }
            return found != nullptr;
        });
        return found;
    }

    // What a second start of the program does, answered by this event loop.
    static void wake() {
        auto answered = std::async(std::launch::async,
                                   [] { return SingleInstance::wakeRunningInstance(5000); });
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        EXPECT_TRUE(answered.get());
    }

    QTemporaryDir m_links;
    QString m_previousDir;
    std::vector<std::unique_ptr<FakeSerialDevice>> m_devices;
    QStringList m_ports; // of m_devices, in order
    std::unique_ptr<GlimoraApp> m_app;
    std::optional<OrdinaryUserAccess> m_ordinary; // for the cases that need one
};

TEST_F(Application, ControllersGetTheirSavedEffectOrTheSingleColour) {
    addDevice({"A001", 60, {30, 30}, "com.glimora.colorful", kFlowing, 0.8});
    addDevice({"A002", 60, {60}, "com.glimora.colorful", "com.glimora.colorful.gone", 0.8});
    addDevice({"A003", 60, {60}, "", "", 0.8});
    startApp(3);

    EffectsManager &effects = m_app->effectsManager();
    EXPECT_EQ(effects.boundEffectId(idOf("A001")), kFlowing);
    EXPECT_EQ(effects.boundEffectId(idOf("A002")), kSingleColor);
    EXPECT_EQ(effects.boundEffectId(idOf("A003")), kSingleColor);
    EXPECT_EQ(options("A003").workMode, "com.glimora.singleColor");
    EXPECT_EQ(options("A003").subMode, kSingleColor);
    // A consistent strip description keeps its lines.
    EXPECT_EQ(options("A001").lines, (QVector<uint32_t>{30, 30}));
}

TEST_F(Application, BrightnessHotkeysStepEveryControllerWithinRange) {
    addDevice({"B001", 10, {10}, "", "", 0.95});
    addDevice({"B002", 10, {10}, "", "", 0.05});
    startApp(2);

    struct Step {
        const char *hotkey;
        float first;
        float second;
    };
    const Step steps[] = {
        {"com_glimora_hotkey_increaseBrightness", 1.0f, 0.15f},
        {"com_glimora_hotkey_increaseBrightness", 1.0f, 0.25f},
        {"com_glimora_hotkey_decreaseBrightness", 0.9f, 0.15f},
        {"com_glimora_hotkey_decreaseBrightness", 0.8f, 0.05f},
        {"com_glimora_hotkey_decreaseBrightness", 0.7f, 0.0f},
        {"com_glimora_hotkey_decreaseBrightness", 0.6f, 0.0f},
    };
    for (const Step &step : steps) {
        pressHotkey(step.hotkey);
        EXPECT_NEAR(options("B001").brightness, step.first, 1e-4) << step.hotkey;
        EXPECT_NEAR(options("B002").brightness, step.second, 1e-4) << step.hotkey;
    }
    // Each change was saved with the controller.
    ConfigurationManager *config = ConfigurationManager::instance();
    EXPECT_NEAR(config->controllerJsonObj(idOf("B002")).value("brightness").toDouble(), 0.0, 1e-4);
}

TEST_F(Application, AllOnOffHotkeyTogglesEveryStrip) {
    addDevice({"C001", 10, {10}, "", "", 0.8});
    addDevice({"C002", 10, {10}, "", "", 0.8});
    startApp(2);

    pressHotkey("com_glimora_hotkey_turnOffOn");
    EXPECT_FALSE(options("C001").enable);
    EXPECT_FALSE(options("C002").enable);
    pressHotkey("com_glimora_hotkey_turnOffOn");
    EXPECT_TRUE(options("C001").enable);

    // The main window's all-off button counts as the last state too.
    QMetaObject::invokeMethod(&m_app->mainWindow(), "allStrapOnOff", Q_ARG(bool, false));
    pressHotkey("com_glimora_hotkey_turnOffOn");
    EXPECT_TRUE(options("C002").enable);
}

TEST_F(Application, GroupHotkeysMoveAllControllersTogether) {
    addDevice({"D001", 10, {10}, "com.glimora.colorful", kFlowing, 0.8});
    addDevice({"D002", 10, {10}, "com.glimora.colorful", kFlowing, 0.8});
    startApp(2);

    // The colour group has the highest order: the next group wraps to the first.
    pressHotkey("com_glimora_hotkey_nextEffect");
    for (const char *serial : {"D001", "D002"}) {
        EXPECT_EQ(options(serial).workMode, "com.glimora.singleColor");
        EXPECT_EQ(m_app->effectsManager().boundEffectId(idOf(serial)), kSingleColor);
    }
    pressHotkey("com_glimora_hotkey_preEffect");
    EXPECT_EQ(options("D001").workMode, "com.glimora.colorful");
    EXPECT_EQ(options("D001").subMode, kFlowing);

    // Controllers in different groups all go to screen sync.
    m_app->deviceManager().controller(idOf("D002"))->setWorkMode("com.glimora.singleColor");
    pressHotkey("com_glimora_hotkey_nextEffect");
    EXPECT_EQ(options("D001").workMode, "com.glimora.screenSync");
    EXPECT_EQ(options("D002").workMode, "com.glimora.screenSync");
}

TEST_F(Application, HotkeyRebindingRefusesAKeyOfAnotherAction) {
    addDevice({"E001", 10, {10}, "", "", 0.8});
    startApp(1);
    const QString up = "com_glimora_hotkey_increaseBrightness";
    const QKeySequence downKey =
        m_app->hotkeyActions().value("com_glimora_hotkey_decreaseBrightness").sequence;
    const QKeySequence upKey = m_app->hotkeyActions().value(up).sequence;

    EXPECT_FALSE(m_app->rebindHotkey(downKey, up));
    EXPECT_EQ(m_app->hotkeyActions().value(up).sequence, upKey);
    EXPECT_TRUE(m_app->rebindHotkey(upKey, up));
    EXPECT_FALSE(m_app->rebindHotkey(upKey, "com_glimora_hotkey_unknown"));

    const QJsonObject stored =
        ConfigurationManager::instance()->globalValue("hotkeyBinding").toObject();
    EXPECT_EQ(stored.size(), 5);
    EXPECT_EQ(stored.value(up).toString(), upKey.toString(QKeySequence::PortableText));
}

void saveArtifact(QWidget &widget, const QString &name) {
    const QString path = TestSupport::artifactPath(name + ".png");
    if (!path.isEmpty()) {
        // Layouts settle in posted events: let them, so the picture shows what a person sees.
        TestSupport::spin(300);
        widget.grab().save(path);
    }
}

bool isUniform(const QByteArray &frame, uint8_t value) {
    for (int i = 6; i < frame.size(); ++i) {
        if (static_cast<uint8_t>(frame.at(i)) != value) {
            return false;
        }
    }
    return true;
}

TEST_F(Application, ADeviceButtonOpensItsControlPageWhereAGroupChangesTheEffect) {
    addDevice({"AB01", 20, {20}, "", "", 0.8});
    startApp(1);
    const QString id = idOf("AB01");
    FakeSerialDevice &device = *m_devices.front();
    MainWindow &window = m_app->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, TestSupport::kWaitMs));

    // White at the default brightness: every byte 0.8 * 255.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return !device.frames().isEmpty() && isUniform(device.frames().last().bytes, 204);
    }));

    QToolButton *deviceButton = nullptr;
    TestSupport::waitUntil([&] {
        for (auto *b : window.homePage()->findChildren<QToolButton *>()) {
            if (b->property("controllerId").toString() == id && b->isVisible()) {
                deviceButton = b;
            }
        }
        return deviceButton != nullptr;
    });
    ASSERT_NE(deviceButton, nullptr);
    saveArtifact(window, "app-home-page");
    QTest::mouseClick(deviceButton, Qt::LeftButton);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !window.isHomePageShown(); }));
    EXPECT_EQ(window.controlPage()->controllerId(), id);
    EXPECT_EQ(window.controlPage()->currentWorker(), kSingleColor);

    const QString colourful = QCoreApplication::translate("GroupInformation", "炫彩");
    QRadioButton *group = nullptr;
    for (auto *b : window.controlPage()->findChildren<QRadioButton *>()) {
        if (b->text() == colourful) {
            group = b;
        }
    }
    ASSERT_NE(group, nullptr) << colourful.toStdString();
    QTest::mouseClick(group, Qt::LeftButton, Qt::NoModifier, QPoint(8, group->height() / 2));
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return m_app->effectsManager().boundEffectId(id) == kFlowing; }));
    EXPECT_EQ(window.controlPage()->currentWorker(), kFlowing);
    EXPECT_EQ(options("AB01").subMode, kFlowing);
    saveArtifact(window, "app-control-page");

    // The flowing hue reaches the wire: frames are no longer plain white.
    device.resetObservations();
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return device.frameCount() >= 3 && !isUniform(device.frames().last().bytes, 204); }));
}

// The page's on/off buttons show what the strip does after every way of switching it: "All
// off", "All on" and the on/off hotkey pressed on the keyboard. A click on the other button then
// always reaches the strip. In both languages.
TEST_F(Application, TheControlPageOnOffFollowsAllOnOffAndTheHotkey) {
    addDevice({"AC01", 10, {10}, "", "", 0.8});
    startApp(1);
    const QString id = idOf("AC01");
    FakeSerialDevice &device = *m_devices.front();
    MainWindow &window = m_app->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, TestSupport::kWaitMs));
    Q_EMIT window.homePage()->controllerEntryOrdered(id);
    ASSERT_FALSE(window.isHomePageShown());
    ControlPage *page = window.controlPage();
    auto *on = page->findChild<QRadioButton *>("LEDEnableButton");
    auto *off = page->findChild<QRadioButton *>("LEDDisableButton");
    auto *allOff = window.findChild<QPushButton *>("pushButton_off");
    auto *allOn = window.findChild<QPushButton *>("pushButton_on");
    ASSERT_TRUE(on && off && allOff && allOn);
    XKeyboardClient keyboard;
    ASSERT_TRUE(keyboard.isConnected());
    const XKeyboardClient::Combo hotkey{XK_F10,
                                        XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT};
    const QString previousLanguage = LanguageManager::instance()->currentLanguage();

    auto click = [](QAbstractButton *button) {
        return [button] {
            QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier,
                              QPoint(8, button->height() / 2));
        };
    };
    const struct Step {
        const char *name;
        std::function<void()> act;
        bool lit;
        const char *picture;
    } steps[] = {
        {"the hotkey", [&] { keyboard.type(hotkey); }, false, "after-hotkey-off"},
        {"On on the page", click(on), true, nullptr},
        {"All off", click(allOff), false, "after-all-off"},
        {"On on the page", click(on), true, nullptr},
        {"Off on the page", click(off), false, nullptr},
        {"All on", click(allOn), true, "after-all-on"},
        {"the hotkey", [&] { keyboard.type(hotkey); }, false, nullptr},
        {"the hotkey", [&] { keyboard.type(hotkey); }, true, "after-hotkey-on"},
    };
    for (const char *language : {"zh", "en"}) {
        LanguageManager::instance()->setLanguage(language);
        for (const Step &step : steps) {
            SCOPED_TRACE(std::string(language) + ", " + step.name);
            step.act();
            EXPECT_TRUE(TestSupport::waitUntil([&] {
                const auto frames = device.frames();
                return options("AC01").enable == step.lit && on->isChecked() == step.lit &&
                       off->isChecked() == !step.lit && !frames.isEmpty() &&
                       isUniform(frames.last().bytes, 0) == !step.lit;
            })) << "enable "
                << options("AC01").enable << ", page shows " << (on->isChecked() ? "On" : "Off");
            if (step.picture != nullptr) {
                saveArtifact(window,
                             QStringLiteral("control-page-%1-%2").arg(step.picture, language));
            }
        }
    }
    LanguageManager::instance()->setLanguage(previousLanguage);
}

// The program folder's style sheet is the person's to edit: a change shows at once, also when
// the editor saves by writing a new file and renaming it over the old one.
TEST(ApplicationStyleSheet, EditingTheFileChangesTheLookAtOnce) {
    // A program folder of the test's own, with the real data beside its own style sheet.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDir bin(TestSupport::binDir());
    for (const QString &entry : bin.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (entry != "styles") {
            QFile::link(bin.filePath(entry), folder.filePath(entry));
        }
    }
    QDir(folder.path()).mkpath("styles");
    const QString sheet = folder.filePath("styles/default.qss");
    QFile::copy(bin.filePath("styles/default.qss"), sheet);
    const QString previousDir = QDir::currentPath();
    QDir::setCurrent(folder.path());
    qputenv("GLIMORA_SERIAL_PORTS", "");
    {
        GlimoraApp app;
        auto write = [](const QString &path, const QByteArray &text) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
        };
        // The sheet is the application's, which every window takes; none keeps a copy of it.
        write(sheet, "QWidget { color: rgb(1, 2, 3); }");
        EXPECT_TRUE(
            TestSupport::waitUntil([&] { return qApp->styleSheet().contains("rgb(1, 2, 3)"); }));
        EXPECT_TRUE(app.mainWindow().styleSheet().isEmpty());

        write(sheet + ".new", "QWidget { color: rgb(4, 5, 6); }");
        QFile::remove(sheet);
        QFile::rename(sheet + ".new", sheet);
        EXPECT_TRUE(
            TestSupport::waitUntil([&] { return qApp->styleSheet().contains("rgb(4, 5, 6)"); }));

        write(sheet, "QWidget { color: rgb(7, 8, 9); }");
        EXPECT_TRUE(
            TestSupport::waitUntil([&] { return qApp->styleSheet().contains("rgb(7, 8, 9)"); }));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qApp->setStyleSheet(QString());
    qunsetenv("GLIMORA_SERIAL_PORTS");
    QDir::setCurrent(previousDir);
}

// Runs the action on the LED-count dialog once it is up (the dialog runs its own event loop).
void whenLedCountDialogOpens(std::function<void(ControllerConfigDialog *)> action) {
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, action] {
        auto *dialog = qobject_cast<ControllerConfigDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        action(dialog);
    });
    poll->start(20);
}

// Answers the LED-count dialog once it is up: sets the values in turn, then accepts or rejects.
void answerLedCountDialog(const QList<int> &values, bool accept) {
    whenLedCountDialogOpens([values, accept](ControllerConfigDialog *dialog) {
        auto *box = dialog->findChild<QSpinBox *>();
        for (int v : values) {
            box->setValue(v);
        }
        if (accept) {
            dialog->accept();
        } else {
            dialog->reject();
        }
    });
}

// How many LEDs a frame carries and how many of them, from the first on, are red; -1 when a
// red LED follows a dark one or any LED is neither red nor dark.
struct PreviewFrame {
    int leds;
    int red;
    bool operator==(const PreviewFrame &other) const {
        return leds == other.leds && red == other.red;
    }
};

PreviewFrame previewOf(const QByteArray &frame) {
    const int leds = (frame.size() - 6) / 3;
    int red = 0;
    bool darkSeen = false;
    for (int i = 0; i < leds; ++i) {
        const auto r = static_cast<uint8_t>(frame.at(6 + 3 * i));
        const auto g = static_cast<uint8_t>(frame.at(7 + 3 * i));
        const auto b = static_cast<uint8_t>(frame.at(8 + 3 * i));
        if (r == 255 && g == 0 && b == 0 && !darkSeen) {
            ++red;
        } else if (r == 0 && g == 0 && b == 0) {
            darkSeen = true;
        } else {
            return {leds, -1};
        }
    }
    return {leds, red};
}

TEST_F(Application, AStripWithoutLedCountIsAskedForItAndTheCountReachesTheWire) {
    addDevice({"F001", 0, {}, "", "", 1.0, kModelWithoutDefaults});
    answerLedCountDialog({150, 250, 45}, true);
    startApp(1);

    EXPECT_EQ(options("F001", kModelWithoutDefaults).nbLeds, 45u);
    EXPECT_EQ(options("F001", kModelWithoutDefaults).lines, (QVector<uint32_t>{45}));
    FakeSerialDevice &device = *m_devices.front();
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const auto frames = device.frames();
        return !frames.isEmpty() && frames.last().bytes.size() == 6 + 45 * 3;
    }));
    // White at full brightness.
    EXPECT_EQ(static_cast<uint8_t>(device.frames().last().bytes.at(6)), 255);
}

// While the dialog runs, each value lights that many LEDs red; the strip keeps the longest length
// chosen so far (at least 200), the rest of it dark. Each value is set once the previous preview
// reached the wire, since the port sends only the newest of the frames waiting for the line.
TEST_F(Application, TheLedCountPreviewLightsTheChosenCountRedAgainstADarkTail) {
    addDevice({"F004", 0, {}, "", "", 1.0, kModelWithoutDefaults});
    FakeSerialDevice &device = *m_devices.front();
    const struct {
        int value;
        PreviewFrame frame;
    } steps[] = {{150, {200, 150}}, {250, {250, 250}}, {100, {250, 100}}};
    auto seen = std::make_shared<QStringList>();
    whenLedCountDialogOpens([&device, &steps, seen](ControllerConfigDialog *dialog) {
        auto *box = dialog->findChild<QSpinBox *>();
        for (const auto &step : steps) {
            device.resetObservations();
            box->setValue(step.value);
            const bool onWire = TestSupport::waitUntil([&] {
                const auto frames = device.frames();
                return !frames.isEmpty() && previewOf(frames.last().bytes) == step.frame;
            });
            const auto frames = device.frames();
            const PreviewFrame last =
                frames.isEmpty() ? PreviewFrame{0, 0} : previewOf(frames.last().bytes);
            seen->append(QStringLiteral("%1: %2/%3%4")
                             .arg(step.value)
                             .arg(last.leds)
                             .arg(last.red)
                             .arg(onWire ? "" : " (expected otherwise)"));
        }
        dialog->accept();
    });
    startApp(1);

    EXPECT_EQ(seen->join(", "), "150: 200/150, 250: 250/250, 100: 250/100");
    EXPECT_EQ(options("F004", kModelWithoutDefaults).nbLeds, 100u);
    EXPECT_EQ(options("F004", kModelWithoutDefaults).lines, (QVector<uint32_t>{100}));
}

// Opening the dialog lights nothing red: the strip turns red at the first change of the count.
TEST_F(Application, TheStripTurnsRedAtTheFirstChangeOfTheCountNotWhenTheDialogOpens) {
    addDevice({"F005", 0, {}, "", "", 1.0, kModelWithoutDefaults});
    FakeSerialDevice &device = *m_devices.front();
    auto redBeforeChange = std::make_shared<int>(-1);
    auto redAfterChange = std::make_shared<bool>(false);
    whenLedCountDialogOpens([&device, redBeforeChange, redAfterChange](ControllerConfigDialog *d) {
        TestSupport::spin(1000);
        int red = 0;
        for (const auto &frame : device.frames()) {
            red += previewOf(frame.bytes).red > 0 ? 1 : 0;
        }
        *redBeforeChange = red;
        d->findChild<QSpinBox *>()->setValue(30);
        *redAfterChange = TestSupport::waitUntil([&] {
            const auto frames = device.frames();
            return !frames.isEmpty() && previewOf(frames.last().bytes).red == 30;
        });
        d->accept();
    });
    startApp(1);
    EXPECT_EQ(*redBeforeChange, 0);
    EXPECT_TRUE(*redAfterChange);
}

TEST_F(Application, CancellingTheLedCountDialogLeavesOneLed) {
    addDevice({"F002", 0, {}, "", "", 0.8, kModelWithoutDefaults});
    answerLedCountDialog({30}, false);
    startApp(1);
    EXPECT_EQ(options("F002", kModelWithoutDefaults).nbLeds, 1u);
    EXPECT_EQ(options("F002", kModelWithoutDefaults).lines, (QVector<uint32_t>{1}));
    EXPECT_EQ(m_app->effectsManager().boundEffectId(idOf("F002", kModelWithoutDefaults)),
              kSingleColor);
}

QJsonObject storedControllerFile(const QString &id) {
    EXPECT_TRUE(TestSupport::settingsOnDisk());
    QFile file(ConfigurationManager::instance()->configPath() + "/controllers/" +
               QString(id).replace(':', '_') + ".json");
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                          : QJsonObject();
}

// Unplugging the strip while its LED-count dialog is open closes the dialog as cancelled: no
// count is kept for a strip that is gone, the preview is taken back, nothing is bound. Both
// ways the dialog opens: a strip without a count arriving, and the configuration button.
TEST_F(Application, TheLedCountDialogGoesAsCancelledWithItsStrip) {
    const struct Road {
        const char *name;
        StoredController stored;
        bool atArrival;
    } roads[] = {
        {"arrival", {"F003", 0, {}, "", "", 1.0, kModelWithoutDefaults}, true},
        {"configuration button",
         {"F006", 60, {30, 30}, "com.glimora.colorful", kFlowing, 1.0},
         false},
    };
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        addDevice(road.stored);
        const QString id = idOf(road.stored.serialHex, road.stored.model);
        const QJsonObject before = storedControllerFile(id);
        FakeSerialDevice *device = m_devices.front().get();
        auto result = std::make_shared<int>(-1);
        auto previewSeen = std::make_shared<bool>(false);
        whenLedCountDialogOpens([device, result, previewSeen](ControllerConfigDialog *dialog) {
            QObject::connect(dialog, &QDialog::finished, [result](int r) { *result = r; });
            // A count chosen and shown on the strip (red at full brightness), then the strip goes.
            dialog->findChild<QSpinBox *>()->setValue(30);
            *previewSeen = TestSupport::waitUntil([&] {
                const auto frames = device->frames();
                return !frames.isEmpty() && previewOf(frames.last().bytes).red == 30;
            });
            device->hangUp();
        });

        if (road.atArrival) {
            qputenv("GLIMORA_SERIAL_PORTS", device->portName().toLocal8Bit());
            m_app = std::make_unique<GlimoraApp>();
        } else {
            startApp(1);
            Q_EMIT m_app->mainWindow().homePage()->controllerOptOrdered(id);
        }
        ASSERT_TRUE(TestSupport::waitUntil([&] { return *result != -1; })) << "the dialog stayed";
        EXPECT_TRUE(*previewSeen);
        EXPECT_EQ(*result, int(QDialog::Rejected));
        TestSupport::spin(200);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(m_app->deviceManager().controllerIds().isEmpty());
        EXPECT_TRUE(m_app->effectsManager().boundEffectId(id).isEmpty());
        const QJsonObject after = storedControllerFile(id);
        EXPECT_EQ(after.value("nbLeds"), before.value("nbLeds"));
        EXPECT_EQ(after.value("lines"), before.value("lines"));

        dropApp();
    }
}

// The configuration button of a strip: no effect draws while the dialog is open, the strip
// gets the new count, and the effect it had comes back.
TEST_F(Application, ConfiguringADeviceSetsItsCountAndKeepsItsEffect) {
    addDevice({"C0F2", 60, {30, 30}, "com.glimora.colorful", kFlowing, 0.8});
    startApp(1);
    const QString id = idOf("C0F2");
    ASSERT_EQ(m_app->effectsManager().boundEffectId(id), kFlowing);

    int presetCount = -1;
    QString boundDuringDialog = QStringLiteral("<no dialog>");
    whenLedCountDialogOpens([&](ControllerConfigDialog *dialog) {
        presetCount = dialog->nbLeds();
        boundDuringDialog = m_app->effectsManager().boundEffectId(id);
        dialog->findChild<QSpinBox *>()->setValue(30);
        dialog->accept();
    });
    Q_EMIT m_app->mainWindow().homePage()->controllerOptOrdered(id);

    EXPECT_EQ(presetCount, 60);
    EXPECT_EQ(boundDuringDialog, QString());
    EXPECT_EQ(options("C0F2").nbLeds, 30u);
    EXPECT_EQ(options("C0F2").lines, (QVector<uint32_t>{30}));
    EXPECT_EQ(m_app->effectsManager().boundEffectId(id), kFlowing);
    EXPECT_EQ(options("C0F2").workMode, "com.glimora.colorful");
    EXPECT_EQ(options("C0F2").subMode, kFlowing);
}

TEST_F(Application, AFailingControllerOnTheControlPageSendsTheWindowHome) {
    addDevice({"C0F1", 10, {10}, "", "", 0.8});
    startApp(1);
    const QString id = idOf("C0F1");
    MainWindow &window = m_app->mainWindow();
    Q_EMIT window.homePage()->controllerEntryOrdered(id);
    ASSERT_FALSE(window.isHomePageShown());
    ASSERT_EQ(window.controlPage()->controllerId(), id);

    m_devices.front()->hangUp();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window.isHomePageShown(); }));
    EXPECT_TRUE(m_app->deviceManager().controllerIds().isEmpty());
    EXPECT_TRUE(m_app->effectsManager().boundEffectId(id).isEmpty());
    TestSupport::spin(100);
    for (auto *button : window.homePage()->findChildren<QToolButton *>()) {
        EXPECT_FALSE(button->property("controllerId").toString() == id && button->isVisible())
            << "the failed device is still listed";
    }
}

// Saved bindings are the user's keys; what cannot be read falls back to the action's default,
// and every action's key is stored back.
TEST_F(Application, SavedHotkeyBindingsAreUsedAndUnreadableOnesFallBack) {
    ConfigurationManager *config = ConfigurationManager::instance();
    config->setGlobalValue(QStringLiteral("hotkeyBinding"),
                           QJsonObject{{"com_glimora_hotkey_nextEffect", "Ctrl+Alt+Shift+N"},
                                       {"com_glimora_hotkey_preEffect", 5},
                                       {"com_glimora_hotkey_decreaseBrightness", ""}});
    startApp(0);

    const struct {
        const char *id;
        const char *sequence;
    } expected[] = {
        {"com_glimora_hotkey_turnOffOn", "Ctrl+Alt+Shift+F10"},
        {"com_glimora_hotkey_nextEffect", "Ctrl+Alt+Shift+N"},
        {"com_glimora_hotkey_preEffect", "Ctrl+Alt+Shift+Left"},
        {"com_glimora_hotkey_decreaseBrightness", "Ctrl+Alt+Shift+Down"},
        {"com_glimora_hotkey_increaseBrightness", "Ctrl+Alt+Shift+Up"},
    };
    const QJsonObject stored = config->globalValue(QStringLiteral("hotkeyBinding")).toObject();
    EXPECT_EQ(m_app->hotkeyActions().size(), 5);
    EXPECT_EQ(stored.size(), 5);
    for (const auto &row : expected) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(m_app->hotkeyActions().value(row.id).sequence.toString(),
                  QString::fromLatin1(row.sequence));
        EXPECT_EQ(stored.value(row.id).toString(), QString::fromLatin1(row.sequence));
    }
    EXPECT_EQ(m_app->hotkeyActions().value("com_glimora_hotkey_decreaseBrightness").name,
              QStringLiteral("降低亮度"));

    // Back to the defaults for the tests that follow.
    m_app.reset();
    config->AppConfigJsonObj().remove(QStringLiteral("hotkeyBinding"));
}

// A second start brings back a window that is closed to the tray or was never shown after an
// automatic start; a minimised window stays as the user left it, unless there is no tray to
// close the window to.
TEST_F(Application, ASecondStartShowsAHiddenWindowButLeavesAMinimisedOne) {
    qApp->setProperty("isAutoStartup", true);
    startApp(0);
    qApp->setProperty("isAutoStartup", false);
    MainWindow &window = m_app->mainWindow();
    TestSupport::spin(100);
    EXPECT_TRUE(window.isHidden()) << "an automatic start shows no window";

    wake();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window.isVisible(); }));
    EXPECT_FALSE(window.isMinimized());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, TestSupport::kWaitMs));

    window.showMinimized();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window.isMinimized(); }));
    wake();
    TestSupport::spin(200);
    EXPECT_TRUE(window.isMinimized());

    // Without a tray, closing minimises the window: a second start opens it again.
    auto *trays = window.findChild<TrayAvailability *>();
    ASSERT_NE(trays, nullptr);
    Q_EMIT trays->availabilityChanged(false);
    wake();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !window.isMinimized(); }))
        << "the window closed to the task bar stayed there";
    EXPECT_FALSE(window.isHidden());
}

// In the tray nothing of the window is shown, so none of its pictures is decoded, nor the strip's
// product picture, which its record only names. Opened, the window shows them all as ever.
TEST_F(Application, InTheTrayNoPictureIsDecodedUntilTheWindowShowsIt) {
    addDevice({"AD01", 20, {20}, "", "", 0.8});
    qApp->setProperty("isAutoStartup", true);
    startApp(1);
    qApp->setProperty("isAutoStartup", false);
    MainWindow &window = m_app->mainWindow();
    auto *adBox = window.findChild<ImageWidget *>("ADBox1");
    auto *product = window.findChild<QWidget *>("widget_01");
    auto *stripPicture = window.findChild<ImageWidget *>("productImgWid");
    ASSERT_NE(adBox, nullptr);
    ASSERT_NE(product, nullptr);
    ASSERT_NE(stripPicture, nullptr);
    TestSupport::spin(200);
    EXPECT_TRUE(window.isHidden());
    EXPECT_TRUE(adBox->img().isNull());
    EXPECT_TRUE(product->styleSheet().isEmpty());
    EXPECT_EQ(options("AD01").imageFile, "images/products/GM5100.jpg");

    wake();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window.isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, TestSupport::kWaitMs));
    EXPECT_EQ(adBox->img().size(), QSize(298, 798));
    EXPECT_FALSE(product->styleSheet().isEmpty());
    EXPECT_TRUE(stripPicture->img().isNull()); // the control page is not open yet

    // The single colour has no large panel: the control page shows the strip's picture.
    QToolButton *button = deviceButton(idOf("AD01"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !window.isHomePageShown(); }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !stripPicture->img().isNull(); }));
    EXPECT_EQ(stripPicture->img(), QImage(options("AD01").imageFile));
}

// A strip whose count the user may still have to set keeps its configuration button: the
// GM5100, a model the defaults file does not describe, and any strip left at the single LED of
// a cancelled dialog. A controller that comes with its strip does not offer it.
TEST_F(Application, AStripWhoseCountWasNeverConfirmedStaysConfigurable) {
    struct Case {
        StoredController stored;
        bool dialogCancelled;
        bool configurable;
    };
    const Case cases[] = {
        {{"A0C1", 0, {}, "", "", 0.8, "GM7000"}, true, true},
        {{"A0C2", 1, {1}, "", "", 0.8, "GM6120"}, false, true},
        {{"A0C3", 120, {20, 40, 20, 40}, "", "", 0.8, "GM6120"}, false, false},
        {{"A0C4", 90, {90}, "", "", 0.8, "GM7000"}, false, true},
        {{"A0C5", 60, {30, 30}, "", "", 0.8, "GM5100"}, false, true},
    };
    for (const Case &c : cases) {
        const QString id = idOf(c.stored.serialHex, c.stored.model);
        SCOPED_TRACE(id.toStdString());
        addDevice(c.stored);
        if (c.dialogCancelled) {
            answerLedCountDialog({}, false);
        }
        startApp(1);
        QToolButton *button = deviceButton(id);
        ASSERT_NE(button, nullptr);
        auto *config = button->findChild<QToolButton *>();
        ASSERT_NE(config, nullptr);
        QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), QPointF(50, 50));
        QApplication::sendEvent(button, &enter);
        EXPECT_EQ(!config->isHidden(), c.configurable);

        if (c.dialogCancelled) {
            // The count that fell back to 1 can be given from the interface.
            EXPECT_EQ(options(c.stored.serialHex, c.stored.model).nbLeds, 1u);
            answerLedCountDialog({30}, true);
            QTest::mouseClick(config, Qt::LeftButton);
            EXPECT_EQ(options(c.stored.serialHex, c.stored.model).nbLeds, 30u);
            EXPECT_EQ(options(c.stored.serialHex, c.stored.model).lines, (QVector<uint32_t>{30}));
        }
        dropApp();
    }
}

// Once the LED-count dialog is up: waits until the window manager has placed it, drags it by
// its title bar with the real pointer as a person does (press at (150, 15), move by
// (150, 90)), records how far it went on the desktop and cancels it.
void dragLedCountDialogThenCancel(std::shared_ptr<QPoint> moved) {
    whenLedCountDialogOpens([moved](ControllerConfigDialog *dialog) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog, TestSupport::kWaitMs));
        // Placed once the window manager has put it somewhere other than the corner and it
        // stays there.
        QPoint before;
        TestSupport::waitUntil([&] {
            before = XTestPointer::serverPos(dialog);
            TestSupport::spin(300);
            return before != QPoint(0, 0) && before == XTestPointer::serverPos(dialog);
        });
        const QPoint start = before + QPoint(150, 15);
        XTestPointer::moveTo(start);
        TestSupport::waitUntil([&] { return QCursor::pos() == start; });
        XTestPointer::pressLeft();
        TestSupport::spin(100);
        for (int i = 1; i <= 10; ++i) {
            XTestPointer::moveTo(start + QPoint(150, 90) * i / 10);
            TestSupport::spin(20);
        }
        XTestPointer::releaseLeft();
        TestSupport::waitUntil(
            [&] { return XTestPointer::serverPos(dialog) == before + QPoint(150, 90); });
        *moved = XTestPointer::serverPos(dialog) - before;
        dialog->reject();
    });
}

// The dialog moves by its title bar whichever way it opened: for a strip present at the start,
// for one plugged in later, and from the configuration button.
TEST_F(Application, TheLedCountDialogMovesByItsTitleBarOnEveryRoad) {
    const QString later = m_links.path() + "/later";
    const struct Road {
        const char *name;
        std::function<void()> open;
    } roads[] = {
        {"present at the start",
         [&] {
             addDevice({"D0A1", 0, {}, "", "", 0.8, "GM7000"});
             startApp(1);
         }},
        {"plugged in later",
         [&] {
             qputenv("GLIMORA_SERIAL_PORTS", later.toLocal8Bit());
             m_app = std::make_unique<GlimoraApp>();
             ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_app->mainWindow(), TestSupport::kWaitMs));
             TestSupport::spin(500);
             auto device = std::make_unique<FakeSerialDevice>(
                 FakeSerialDevice::Script::Right, "GM7000", QByteArray::fromHex("D0A2"));
             ASSERT_TRUE(device->open(later));
             m_devices.push_back(std::move(device));
             ASSERT_TRUE(TestSupport::waitUntil(
                 [&] { return m_app->deviceManager().controllerIds().size() == 1; }));
         }},
        {"configuration button",
         [&] {
             addDevice({"D0A3", 60, {30, 30}, "", "", 0.8});
             startApp(1);
             Q_EMIT m_app->mainWindow().homePage()->controllerOptOrdered(idOf("D0A3"));
         }},
    };
    for (const Road &road : roads) {
        auto moved = std::make_shared<QPoint>(-1, -1);
        dragLedCountDialogThenCancel(moved);
        road.open();
        EXPECT_TRUE(TestSupport::waitUntil([&] { return *moved != QPoint(-1, -1); }))
            << road.name << ": no dialog";
        EXPECT_EQ(*moved, QPoint(150, 90)) << road.name;
        dropApp();
    }
}

// Every plugging makes a new controller, and the home page draws its picture on the device
// button; a picture decoded and drawn anew each time stays in Qt's pixmap cache long after its
// controller is gone. Plugged in 200 times with the page shown, the heap in use after the last
// is what it was after the 20th. The plugging goes the real way (the port hung up, a new device
// on the same name, its probe, the device list rebuilt), only without the wait of an arrival:
// the port is the business of a serial enumerator of the test's own, which the program's device
// manager listens to as it listens to a plug-in's, and which probes the port when told.
TEST_F(Application, TheHeapStaysFlatOverHundredsOfReplugs) {
    constexpr int kReplugs = 200;
    constexpr int kSettledAfter = 20;
    constexpr qint64 kMostGrowth = 1024 * 1024;
    addDevice({"AE01", 20, {20}, "", "", 0.8});
    const QString port = m_devices.front()->portName();
    // The program's own enumerator is not told of the port, so no probe of its own competes.
    qputenv("GLIMORA_SERIAL_PORTS", "");
    m_app = std::make_unique<GlimoraApp>();
    DeviceManager &devices = m_app->deviceManager();
    qputenv("GLIMORA_SERIAL_PORTS", port.toLocal8Bit());
    // A child of the device manager, it goes with it as the built-in enumerator does.
    auto *enumerator = new GMControllerEnumerator(&devices);
    ASSERT_TRUE(QObject::connect(enumerator, SIGNAL(deviceEnabled(AbsRGBControllerPtr)), &devices,
                                 SLOT(addController(AbsRGBControllerPtr)), Qt::QueuedConnection));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return devices.controllerIds().size() == 1; }));
    const QString id = idOf("AE01");
    MainWindow &window = m_app->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, TestSupport::kWaitMs));
    ASSERT_TRUE(window.isHomePageShown());

    qint64 settled = 0;
    for (int n = 1; n <= kReplugs; ++n) {
        // The port is free for the next device once the controller that had it is deleted.
        const QPointer<AbsRGBController> gone = m_app->deviceManager().controller(id).data();
        m_devices.front()->hangUp();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return gone.isNull(); })) << "replug " << n;
        m_devices.front() = std::make_unique<FakeSerialDevice>(
            FakeSerialDevice::Script::Right, "GM5100", QByteArray::fromHex("AE01"));
        ASSERT_TRUE(m_devices.front()->open(port));
        enumerator->makeController(port);
        QToolButton *button = deviceButton(id);
        ASSERT_NE(button, nullptr) << "replug " << n;
        button->repaint();
        if (n == kSettledAfter) {
            settled = TestSupport::heapInUseBytes();
        }
    }
    const qint64 growth = TestSupport::heapInUseBytes() - settled;
    EXPECT_LT(growth, kMostGrowth) << "the heap grew by " << growth << " bytes over "
                                   << kReplugs - kSettledAfter << " replugs";
}

// The name under a device's picture and the control page's heading are the port's until the
// user names the strip: a strip that comes back on another port shows the port it is on now,
// a name the user gave stays.
TEST_F(Application, TheDeviceLabelFollowsThePortUnlessTheUserNamedIt) {
    const struct Case {
        const char *serialHex;
        QString userName; // empty: never renamed
    } cases[] = {{"E0A1", QString()}, {"E0A2", QStringLiteral("Desk")}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.serialHex);
        const QString id = idOf(c.serialHex);
        const QString first = m_links.path() + "/first";
        const QString second = m_links.path() + "/second";
        const auto plugIn = [&](const QString &port) {
            m_devices.clear();
            m_devices.push_back(std::make_unique<FakeSerialDevice>(
                FakeSerialDevice::Script::Right, "GM5100", QByteArray::fromHex(c.serialHex)));
            return m_devices.front()->open(port);
        };
        ASSERT_TRUE(plugIn(first));
        qputenv("GLIMORA_SERIAL_PORTS", (first + ':' + second).toLocal8Bit());
        m_app = std::make_unique<GlimoraApp>();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return options(c.serialHex).portName == first; }));
        MainWindow &window = m_app->mainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, TestSupport::kWaitMs));
        QToolButton *button = deviceButton(id);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text().toStdString(), first.toStdString());
        if (!c.userName.isEmpty()) {
            Q_EMIT window.homePage()->controllerNameChanged(id, c.userName);
        }

        m_devices.front()->hangUp();
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return m_app->deviceManager().controllerIds().isEmpty(); }));
        ASSERT_TRUE(plugIn(second));
        ASSERT_TRUE(
            TestSupport::waitUntil([&] { return options(c.serialHex).portName == second; }));

        const QString expected = c.userName.isEmpty() ? second : c.userName;
        button = deviceButton(id);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text().toStdString(), expected.toStdString());
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !window.isHomePageShown(); }));
        auto *heading = window.controlPage()->findChild<QLabel *>("modelImageHeader");
        ASSERT_NE(heading, nullptr);
        EXPECT_EQ(heading->text().trimmed().toStdString(),
                  QStringLiteral("%1 (%2)").arg(expected, id).toStdString());

        dropApp();
    }
}

// A strip the user may not open is told on the home page, in the language shown, with the group
// read from the device and what to do; the notice goes once the strip opens and is found.
TEST_F(Application, AStripTheUserMayNotOpenIsToldOnTheHomePageUntilItIsFound) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a device to another owner and group needs the superuser";
    }
    const struct group *uucp = ::getgrnam("uucp");
    ASSERT_NE(uucp, nullptr);
    FakeSerialDevice *device = addUnpluggedDevice({"C0DE", 60, {60}, "", "", 1.0});
    ASSERT_TRUE(device->open(m_ports.last()));
    const QByteArray tty = QFile::encodeName(device->ttyPath());
    // Owned by nobody: the superuser, as the owner, would pass the owner's bits.
    ASSERT_EQ(::chown(tty.constData(), 65534, uucp->gr_gid), 0);
    ASSERT_EQ(::chmod(tty.constData(), 0660), 0);

    QLabel *notice = nullptr;
    ASSERT_NO_FATAL_FAILURE(startAsOrdinaryUser(&notice));
    const QString port = m_ports.last();
    const struct {
        const char *language;
        QString text;
    } languages[] = {
        {"zh", "无法打开串口 " + port +
                   "：当前用户没有读写权限。设备属于“uucp”组：请把用户 root "
                   "加入该组（以 root 身份运行：usermod -aG uucp root），然后注销并重新登录。"},
        {"en", "The serial port " + port +
                   " cannot be opened: your user may not read and write it. "
                   "The device belongs to the group “uucp”: add the user root to that group (as "
                   "root: usermod -aG uucp root), then log out and log in again."},
    };
    for (const auto &language : languages) {
        SCOPED_TRACE(language.language);
        LanguageManager::instance()->setLanguage(QString::fromLatin1(language.language));
        QCoreApplication::processEvents();
        EXPECT_EQ(notice->text().toStdString(), language.text.toStdString());
        EXPECT_EQ(notice->textFormat(), Qt::PlainText);
    }
    EXPECT_TRUE(m_app->deviceManager().controllerIds().isEmpty());

    ASSERT_EQ(::chmod(tty.constData(), 0666), 0);
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return m_app->deviceManager().controllerIds() == QStringList{idOf("C0DE")}; }));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return notice->isHidden(); }))
        << notice->text().toStdString();
    EXPECT_NE(deviceButton(idOf("C0DE")), nullptr);
    LanguageManager::instance()->setLanguage(QStringLiteral("zh"));
}

// A strip another program holds for itself (a killed program's hold left on the terminal) is
// refused although its permissions let the user in: the home page says it is in use, in the
// language shown, and not that permissions are missing; the notice goes once the hold is
// released and the strip is found.
TEST_F(Application, AStripHeldByAnotherProgramIsToldAsInUseOnTheHomePageUntilItIsFound) {
    FakeSerialDevice *device = addUnpluggedDevice({"C0DF", 60, {60}, "", "", 1.0});
    ASSERT_TRUE(device->open(m_ports.last()));
    ASSERT_TRUE(device->setHeldExclusively(true));

    QLabel *notice = nullptr;
    ASSERT_NO_FATAL_FAILURE(startAsOrdinaryUser(&notice));
    const QString port = m_ports.last();
    const struct {
        const char *language;
        QString text;
        QString permissions; // what the notice says of a refusal by the device's permissions
    } languages[] = {
        {"zh", "串口 " + port + " 正被另一个程序独占使用：请关闭该程序，或拔下设备后重新插上。",
         "权限"},
        {"en",
         "The serial port " + port +
             " is in use by another program, which holds it for itself: close that program, "
             "or unplug the device and plug it in again.",
         "permission"},
    };
    for (const auto &language : languages) {
        SCOPED_TRACE(language.language);
        LanguageManager::instance()->setLanguage(QString::fromLatin1(language.language));
        QCoreApplication::processEvents();
        EXPECT_EQ(notice->text().toStdString(), language.text.toStdString());
        EXPECT_FALSE(notice->text().contains(language.permissions));
    }
    EXPECT_TRUE(m_app->deviceManager().controllerIds().isEmpty());

    ASSERT_TRUE(device->setHeldExclusively(false));
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return m_app->deviceManager().controllerIds() == QStringList{idOf("C0DF")}; }));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return notice->isHidden(); }))
        << notice->text().toStdString();
    EXPECT_NE(deviceButton(idOf("C0DF")), nullptr);
    LanguageManager::instance()->setLanguage(QStringLiteral("zh"));
}

// The colour of a frame whose LEDs all show one; nothing for any other frame.
std::optional<QRgb> uniformColour(const QByteArray &frame) {
    if (frame.size() < 9) {
        return std::nullopt;
    }
    const auto led = [&frame](int i) {
        return qRgb(static_cast<uint8_t>(frame.at(i)), static_cast<uint8_t>(frame.at(i + 1)),
                    static_cast<uint8_t>(frame.at(i + 2)));
    };
    for (int i = 9; i + 2 < frame.size(); i += 3) {
        if (led(i) != led(6)) {
            return std::nullopt;
        }
    }
    return led(6);
}

std::string colourText(const std::optional<QRgb> &colour) {
    return colour ? QStringLiteral("(%1,%2,%3)")
                        .arg(qRed(*colour))
                        .arg(qGreen(*colour))
                        .arg(qBlue(*colour))
                        .toStdString()
                  : std::string("not one colour");
}

// The page shows strip A (red) and there is another strip B (blue), both on the single colour.
// Whatever way B gets bound or unbound, and when A itself is replugged, the page's panels stay
// A's: they show A's colour, and a colour set there reaches A's wire and no other.
TEST_F(Application, ThePagePanelsDriveThePageStripWhateverBecomesOfAnother) {
    const QString nextGroup = QStringLiteral("com_glimora_hotkey_nextEffect");
    const QString previousGroup = QStringLiteral("com_glimora_hotkey_preEffect");
    // At brightness 0.8.
    const QRgb yellow = qRgb(204, 204, 0);
    const QRgb blue = qRgb(0, 0, 204);

    FakeSerialDevice *pageStrip = nullptr;
    FakeSerialDevice *other = nullptr;
    QString pageId;
    QString otherId;
    const auto waitBound = [&](const QString &id) {
        return TestSupport::waitUntil(
            [&] { return m_app->effectsManager().boundEffectId(id) == kSingleColor; });
    };
    const struct Road {
        const char *name;
        bool otherAtStart;
        bool otherWithoutCount; // its LED count is asked when it arrives
        std::function<void()> act;
        bool otherStays;
    } roads[] = {
        {"the other strip is plugged in", false, false,
         [&] {
             ASSERT_TRUE(other->open(m_ports.last()));
             ASSERT_TRUE(waitBound(otherId));
         },
         true},
        {"the other strip's LED count is asked and answered", false, true,
         [&] {
             answerLedCountDialog({20}, true);
             ASSERT_TRUE(other->open(m_ports.last()));
             ASSERT_TRUE(waitBound(otherId));
         },
         true},
        {"the other strip is unplugged", true, false,
         [&] {
             other->hangUp();
             ASSERT_TRUE(TestSupport::waitUntil(
                 [&] { return !m_app->deviceManager().controllerIds().contains(otherId); }));
         },
         false},
        {"the next-group hotkey, then the previous-group one", true, false,
         [&] {
             pressHotkey(nextGroup);
             pressHotkey(previousGroup);
         },
         true},
        {"the previous-group hotkey, then the next-group one", true, false,
         [&] {
             pressHotkey(previousGroup);
             pressHotkey(nextGroup);
         },
         true},
        {"the all on/off hotkey twice", true, false,
         [&] {
             pressHotkey("com_glimora_hotkey_turnOffOn");
             pressHotkey("com_glimora_hotkey_turnOffOn");
         },
         true},
        {"the page's own strip is replugged", true, false,
         [&] {
             const QPointer<AbsRGBController> gone =
                 m_app->deviceManager().controller(pageId).data();
             pageStrip->hangUp();
             ASSERT_TRUE(TestSupport::waitUntil([&] { return gone.isNull(); }));
             m_devices.front() = std::make_unique<FakeSerialDevice>(
                 FakeSerialDevice::Script::Right, "GM5100", QByteArray::fromHex("0AA1"));
             pageStrip = m_devices.front().get();
             ASSERT_TRUE(pageStrip->open(m_ports.first()));
             ASSERT_TRUE(waitBound(pageId));
         },
         true},
    };
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        // The page's strip sorts before the other, so that the other is the last one bound.
        addDevice({"0AA1", 10, {10}, "com.glimora.singleColor", kSingleColor, 0.8});
        const StoredController otherStored =
            road.otherWithoutCount
                ? StoredController{"0AB2", 0, {}, "", "", 0.8, kModelWithoutDefaults}
                : StoredController{"0AB2", 10, {10}, "com.glimora.singleColor", kSingleColor, 0.8};
        other = addUnpluggedDevice(otherStored);
        if (road.otherAtStart) {
            ASSERT_TRUE(other->open(m_ports.last()));
        }
        pageStrip = m_devices.front().get();
        pageId = idOf("0AA1");
        otherId = idOf(otherStored.serialHex, otherStored.model);
        ConfigurationManager *config = ConfigurationManager::instance();
        config->setEffectJsonValue(kSingleColor, pageId, "color", double(qRgb(255, 0, 0)));
        config->setEffectJsonValue(kSingleColor, otherId, "color", double(qRgb(0, 0, 255)));
        startApp(road.otherAtStart ? 2 : 1);
        MainWindow &window = m_app->mainWindow();
        ControlPage *page = window.controlPage();
        Q_EMIT window.homePage()->controllerEntryOrdered(pageId);
        ASSERT_EQ(page->controllerId(), pageId);

        road.act();

        ASSERT_EQ(page->controllerId(), pageId);
        auto *panel = qobject_cast<AbsWorkerWidget *>(page->sOperateWidget());
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(panel->effectWorker()) << "the page's panel drives nothing";
        auto *redBox = panel->findChild<QSpinBox *>("Rbox");
        auto *greenBox = panel->findChild<QSpinBox *>("Gbox");
        auto *blueBox = panel->findChild<QSpinBox *>("Bbox");
        ASSERT_TRUE(redBox && greenBox && blueBox) << "not the single colour's panel";
        EXPECT_EQ(QColor(redBox->value(), greenBox->value(), blueBox->value()), QColor(255, 0, 0))
            << "the panel shows another strip's colour";

        // Each strip shows its own colour before the change (frames sent before may still be on
        // their way).
        const auto showing = [](FakeSerialDevice *strip, QRgb colour) {
            return TestSupport::waitUntil([&] {
                const auto frames = strip->frames();
                return !frames.isEmpty() && uniformColour(frames.last().bytes) == colour;
            });
        };
        ASSERT_TRUE(showing(pageStrip, qRgb(204, 0, 0)));
        if (road.otherStays) {
            // A frame the road sent (the dark one of the all on/off hotkey) can still be on its
            // way when an older blue frame has arrived: frames keep their order, so two more
            // frames ending in blue mean that everything sent before has arrived.
            other->resetObservations();
            ASSERT_TRUE(TestSupport::waitUntil([&] {
                const auto frames = other->frames();
                return frames.size() >= 2 && uniformColour(frames.last().bytes) == blue;
            }));
            other->resetObservations();
        }
        pageStrip->resetObservations();
        greenBox->setValue(255);
        EXPECT_TRUE(showing(pageStrip, yellow))
            << "the page's strip shows "
            << (pageStrip->frames().isEmpty()
                    ? std::string("nothing new")
                    : colourText(uniformColour(pageStrip->frames().last().bytes)));
        if (road.otherStays) {
            // The single colour sends its frame twice a second: what the other strip showed
            // meanwhile is what it shows.
            ASSERT_TRUE(TestSupport::waitUntil([&] { return other->frameCount() >= 3; }));
            QStringList shown;
            for (const auto &frame : other->frames()) {
                const QString colour =
                    QString::fromStdString(colourText(uniformColour(frame.bytes)));
                if (!shown.contains(colour)) {
                    shown << colour;
                }
            }
            EXPECT_EQ(shown.join(", ").toStdString(), colourText(blue));
        }
        dropApp();
    }
}

// A strip whose LED count is being asked shows the count in red until the answer: the hotkeys
// pass it by (no effect, not switched off, its brightness kept) while they reach the others,
// and it gets its effect when the question ends.
TEST_F(Application, HotkeysPassByAStripWhoseCountIsAsked) {
    addDevice({"0DA1", 10, {10}, "", "", 0.8});
    FakeSerialDevice *asked =
        addUnpluggedDevice({"0DC1", 0, {}, "", "", 1.0, kModelWithoutDefaults});
    startApp(1);
    const QString askedId = idOf("0DC1", kModelWithoutDefaults);

    bool previewSeen = false;
    QString boundWhileAsked = QStringLiteral("<no dialog>");
    QStringList shownAfterHotkeys;
    whenLedCountDialogOpens([&](ControllerConfigDialog *dialog) {
        dialog->findChild<QSpinBox *>()->setValue(30);
        previewSeen = TestSupport::waitUntil([&] {
            const auto frames = asked->frames();
            return !frames.isEmpty() && previewOf(frames.last().bytes) == PreviewFrame{200, 30};
        });
        for (const char *hotkey :
             {"com_glimora_hotkey_nextEffect", "com_glimora_hotkey_preEffect",
              "com_glimora_hotkey_turnOffOn", "com_glimora_hotkey_decreaseBrightness"}) {
            pressHotkey(hotkey);
        }
        boundWhileAsked = m_app->effectsManager().boundEffectId(askedId);
        // The strip's keep-alive sends again what it shows.
        asked->resetObservations();
        TestSupport::waitUntil([&] { return asked->frameCount() >= 2; });
        for (const auto &frame : asked->frames()) {
            const PreviewFrame shown = previewOf(frame.bytes);
            shownAfterHotkeys << QStringLiteral("%1/%2").arg(shown.leds).arg(shown.red);
        }
        dialog->accept();
    });
    ASSERT_TRUE(asked->open(m_ports.last()));
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return m_app->effectsManager().boundEffectId(askedId) == kSingleColor;
    })) << "not bound once the question ended";

    EXPECT_TRUE(previewSeen);
    EXPECT_EQ(boundWhileAsked.toStdString(), "");
    EXPECT_EQ(shownAfterHotkeys.join(", ").toStdString(), "200/30, 200/30");
    EXPECT_TRUE(options("0DC1", kModelWithoutDefaults).enable);
    EXPECT_NEAR(options("0DC1", kModelWithoutDefaults).brightness, 1.0, 1e-4);
    // The other strip got every hotkey.
    EXPECT_FALSE(options("0DA1").enable);
    EXPECT_NEAR(options("0DA1").brightness, 0.7, 1e-4);
    EXPECT_EQ(options("0DA1").workMode, "com.glimora.singleColor");
}

// The first press of the all on/off hotkey changes the strips whatever they were at the start:
// it lights them when all were off, and switches them off when any was on.
TEST_F(Application, TheFirstAllOnOffHotkeyAfterTheStartChangesTheStrips) {
    const struct Case {
        const char *name;
        bool firstOn;
        bool secondOn;
        bool afterPress;
    } cases[] = {
        {"all off", false, false, true},
        {"one on", false, true, false},
        {"all on", true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        addDevice({"0EA1", 10, {10}, "", "", 0.8, "GM5100", c.firstOn});
        addDevice({"0EA2", 10, {10}, "", "", 0.8, "GM5100", c.secondOn});
        startApp(2);
        pressHotkey("com_glimora_hotkey_turnOffOn");
        EXPECT_EQ(options("0EA1").enable, c.afterPress);
        EXPECT_EQ(options("0EA2").enable, c.afterPress);
        pressHotkey("com_glimora_hotkey_turnOffOn");
        EXPECT_EQ(options("0EA1").enable, !c.afterPress);
        EXPECT_EQ(options("0EA2").enable, !c.afterPress);
        dropApp();
    }
}

// Each plugging may come with its own decoded copy of the device's picture. The icon table
// keeps one icon per picture shown, finds it again for a fresh copy, and drops the icons of
// pictures no device shows any more: it does not grow over replugs.
TEST(DeviceIcons, OneIconPerPictureShownWhateverCopyAPluggingBrings) {
    const QString file = QStringLiteral(":/images/icon.png");
    const QImage first(file);
    ASSERT_FALSE(first.isNull());
    DeviceIconTable table;
    const qint64 icon = table.iconsFor({first}).at(0).cacheKey();
    for (int replug = 0; replug < 200; ++replug) {
        const QImage fresh(file);
        ASSERT_NE(fresh.cacheKey(), first.cacheKey());
        EXPECT_EQ(table.iconsFor({fresh}).at(0).cacheKey(), icon) << "replug " << replug;
        EXPECT_EQ(table.size(), 1) << "replug " << replug;
    }

    // Two models side by side, then one of them unplugged, then none.
    const QImage other = first.scaled(first.size() / 2);
    const QVector<QIcon> icons = table.iconsFor({first, other, QImage(file)});
    ASSERT_EQ(icons.size(), 3);
    EXPECT_EQ(icons.at(0).cacheKey(), icon);
    EXPECT_NE(icons.at(1).cacheKey(), icon);
    EXPECT_EQ(icons.at(2).cacheKey(), icon);
    EXPECT_EQ(table.size(), 2);
    table.iconsFor({other});
    EXPECT_EQ(table.size(), 1);
    table.iconsFor({});
    EXPECT_EQ(table.size(), 0);
}

} // namespace
