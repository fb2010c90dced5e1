#include "ConfigurationManager.h"
#include "ControlPage.h"
#include "EffectWorkerButton.h"
#include "FakeSerialDevice.h"
#include "FrameItem.h"
#include "GlimoraApp.h"
#include "HomePage.h"
#include "LanguageManager.h"
#include "MainWindow.h"
#include "ScreenSyncEditScene.h"
#include "ScreenSyncEditView.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "XServerProcess.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The screens the program must serve: a common desktop and a common laptop.
const QStringList kScreens = {QStringLiteral("1920x1080"), QStringLiteral("1366x768")};
const QStringList kLanguages = {QStringLiteral("en"), QStringLiteral("zh")};
const char *const kScreenVariable = "GLIMORA_REACH_SCREEN";
const char *const kLanguageVariable = "GLIMORA_REACH_LANGUAGE";
const QString kMoodShadow = QStringLiteral("com.glimora.colorful.moodShadow");
const QString kFullScreen = QStringLiteral("com.glimora.screenSync.fullScreen");
constexpr int kChildTimeoutMs = 240000;

// Wholly on the screen and cut by none of the widgets it lies in.
bool whollyShown(QWidget *widget) {
    if (!widget->isVisible()) {
        return false;
    }
    QWidget *window = widget->window();
    const QRect inWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (QWidget *outer = widget->parentWidget(); outer != nullptr; outer = outer->parentWidget()) {
        const QRect outerRect(outer->mapTo(window, QPoint(0, 0)), outer->size());
        if (!outerRect.contains(inWindow)) {
            return false;
        }
    }
    const QRect onScreen(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    return window->screen()->geometry().contains(onScreen);
}

// What a person can do to bring a widget into sight: move the scroll bars that show, the
// innermost first. True when the widget is then wholly shown.
bool reach(QWidget *widget) {
    if (whollyShown(widget)) {
        return true;
    }
    for (QWidget *outer = widget->parentWidget(); outer != nullptr; outer = outer->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(outer);
        if (area == nullptr) {
            continue;
        }
        QScrollBar *bar = area->verticalScrollBar();
        if (bar->isVisible() && bar->maximum() > 0 && whollyShown(bar)) {
            area->ensureWidgetVisible(widget, 0, 0);
            QCoreApplication::processEvents();
        }
    }
    return whollyShown(widget);
}

// The group or effect buttons a person sees, in reading order.
template <typename Button>
QList<Button *> shownButtons(QWidget *container) {
    QList<Button *> buttons;
    for (Button *button : container->findChildren<Button *>()) {
        if (button->isVisible() && button->parentWidget() == container) {
            buttons.append(button);
        }
    }
    std::sort(buttons.begin(), buttons.end(), [](QWidget *a, QWidget *b) {
        return std::make_pair(a->y(), a->x()) < std::make_pair(b->y(), b->x());
    });
    return buttons;
}

EffectWorkerButton *effectNamed(QWidget *container, const char *sourceName) {
    const QString text = QCoreApplication::translate("EffectNames", sourceName);
    for (EffectWorkerButton *button : shownButtons<EffectWorkerButton>(container)) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

// A click where a person clicks a round effect button: its middle.
void clickEffect(EffectWorkerButton *button) {
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

void expectNoHorizontalScrollBar(QWidget *window, const QString &where) {
    for (QScrollArea *area : window->findChildren<QScrollArea *>()) {
        EXPECT_FALSE(area->horizontalScrollBar()->isVisible())
            << area->objectName().toStdString() << " at " << where.toStdString();
    }
}

// The picture of the screen in the layout editor fills the view in one direction and stays
// within it in the other.
void expectEditorFillsItsView(ControlPage *page, const QString &where) {
    auto *view = page->findChild<ScreenSyncEditView *>(QStringLiteral("strapEditor"));
    ASSERT_NE(view, nullptr) << where.toStdString();
    ASSERT_TRUE(view->isVisible()) << where.toStdString();
    FrameItem *frame = view->editScene()->frameItem();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !frame->frame().isNull(); }, 10000))
        << "no frame reached the editor at " << where.toStdString();
    TestSupport::spin(100);
    const QRect shown = view->mapFromScene(frame->mapRectToScene(frame->rect())).boundingRect();
    const QRect room = view->viewport()->rect();
    EXPECT_TRUE(room.adjusted(-2, -2, 2, 2).contains(shown))
        << where.toStdString() << ": picture " << shown.width() << "x" << shown.height()
        << " in a view of " << room.width() << "x" << room.height();
    EXPECT_TRUE(shown.width() >= room.width() - 3 || shown.height() >= room.height() - 3)
        << where.toStdString() << ": picture " << shown.width() << "x" << shown.height()
        << " in a view of " << room.width() << "x" << room.height();
}

// One run of the program's application object on a screen of the size the parent chose: every
// group, every effect, each chosen by a click where a person clicks.
TEST(OnOneScreen, DISABLED_EveryEffectButtonIsReachableAndStaysUnderThePointer) {
    const QString screen = qEnvironmentVariable(kScreenVariable);
    const QString language = qEnvironmentVariable(kLanguageVariable);
    ASSERT_FALSE(screen.isEmpty());
    const QString where = screen + QLatin1Char('-') + language;
    qApp->setProperty("isAdvanced", true);
    const QString previousDir = QDir::currentPath();
    QDir::setCurrent(TestSupport::binDir());

    const QString id = QStringLiteral("GM5100:C0DE");
    ConfigurationManager *config = ConfigurationManager::instance();
    config->controllerJsonObj(id) = QJsonObject{{"kindName", id},
                                                {"brightness", 0.5},
                                                {"enable", true},
                                                {"installDirection", 0},
                                                {"workMode", "com.glimora.screenSync"},
                                                {"subMode", kFullScreen},
                                                {"nbLeds", 120},
                                                {"lines", QJsonArray{60, 60}}};
    config->saveControllerJsonObj(id);
    QTemporaryDir links;
    FakeSerialDevice device(FakeSerialDevice::Script::Right, "GM5100", QByteArray::fromHex("C0DE"));
    ASSERT_TRUE(device.open(links.path() + QStringLiteral("/strip")));
    qputenv("GLIMORA_SERIAL_PORTS", device.portName().toLocal8Bit());

    {
        GlimoraApp app;
        MainWindow &window = app.mainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, TestSupport::kWaitMs));
        LanguageManager::instance()->setLanguage(language);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return app.deviceManager().controllerIds().size() == 1; }, 20000));

        QToolButton *deviceButton = nullptr;
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] {
                for (auto *b : window.homePage()->findChildren<QToolButton *>()) {
                    if (b->property("controllerId").toString() == id && b->isVisible()) {
                        deviceButton = b;
                    }
                }
                return deviceButton != nullptr;
            },
            10000));
        QTest::mouseClick(deviceButton, Qt::LeftButton);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !window.isHomePageShown(); }));
        ControlPage *page = window.controlPage();
        auto *groupContainer = page->findChild<QWidget *>(QStringLiteral("workGroupContainer"));
        auto *effectContainer = page->findChild<QWidget *>(QStringLiteral("workerContainer"));
        ASSERT_NE(groupContainer, nullptr);
        ASSERT_NE(effectContainer, nullptr);
        EXPECT_TRUE(window.screen()->geometry().contains(window.frameGeometry()))
            << where.toStdString();
        // The strip was left on the full-screen mode: its layout editor was bound at the start,
        // while the page was hidden, and shows now for the first time.
        ASSERT_EQ(page->currentWorker(), kFullScreen);
        expectEditorFillsItsView(page, where);
        UiTest::saveArtifact(&window, QStringLiteral("layout-editor-first-show-") + where +
                                          QStringLiteral(".png"));

        const QList<QRadioButton *> groups = shownButtons<QRadioButton>(groupContainer);
        ASSERT_EQ(groups.size(), 4) << where.toStdString();
        for (QRadioButton *group : groups) {
            ASSERT_TRUE(reach(group))
                << group->text().toStdString() << " at " << where.toStdString();
            QTest::mouseClick(group, Qt::LeftButton, Qt::NoModifier,
                              QPoint(8, group->height() / 2));
            TestSupport::spin(300);
            const QString groupId = page->currentGroup();
            const QString shot = groupId.section(QLatin1Char('.'), -1) + QLatin1Char('-') + where;
            QList<EffectWorkerButton *> effects = shownButtons<EffectWorkerButton>(effectContainer);
            if (groupId == QLatin1String("com.glimora.colorful")) {
                // The tallest options panel: every effect of the group must stay within reach
                // while it is shown.
                EffectWorkerButton *mood = effectNamed(effectContainer, "影随心动");
                ASSERT_NE(mood, nullptr) << where.toStdString();
                effects.removeOne(mood);
                effects.prepend(mood);
            }
            for (EffectWorkerButton *effect : effects) {
                const std::string name = (shot + QLatin1Char(' ') + effect->text()).toStdString();
                ASSERT_TRUE(reach(effect)) << name;
                const QPoint before = effect->mapToGlobal(QPoint(0, 0));
                clickEffect(effect);
                TestSupport::spin(200);
                EXPECT_TRUE(effect->isChecked()) << name;
                const QPoint after = effect->mapToGlobal(QPoint(0, 0));
                EXPECT_EQ(after, before)
                    << name << ": the button moved from " << before.x() << "," << before.y()
                    << " to " << after.x() << "," << after.y() << ", away from under the pointer";
                for (EffectWorkerButton *other : effects) {
                    EXPECT_TRUE(reach(other))
                        << name << ": " << other->text().toStdString() << " cannot be reached";
                }
                expectNoHorizontalScrollBar(&window, QString::fromStdString(name));
                if (page->currentWorker() == kMoodShadow) {
                    UiTest::saveArtifact(&window, QStringLiteral("control-page-moodShadow-") +
                                                      where + QStringLiteral(".png"));
                }
            }
            UiTest::saveArtifact(&window,
                                 QStringLiteral("control-page-") + shot + QStringLiteral(".png"));
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qunsetenv("GLIMORA_SERIAL_PORTS");
    QDir::setCurrent(previousDir);
}

// Each screen size and language in a program of its own on an X server of that size, since a
// window takes its size from the screen it opens on.
TEST(ControlPageReach, EveryEffectButtonIsReachableOnADesktopAndALaptopScreen) {
    for (const QString &screen : kScreens) {
        for (const QString &language : kLanguages) {
            SCOPED_TRACE((screen + QLatin1Char(' ') + language).toStdString());
            XServerProcess server;
            ASSERT_TRUE(server.start(QStringLiteral("Xvfb"),
                                     {"-screen", "0", screen + QStringLiteral("x24"), "-nolisten",
                                      "tcp", "+extension", "RANDR", "-noreset"}))
                << server.errors().toStdString();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), server.display());
            env.insert(QString::fromLatin1(kScreenVariable), screen);
            env.insert(QString::fromLatin1(kLanguageVariable), language);
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
            QProcess child;
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=OnOneScreen.*"),
                         QStringLiteral("--gtest_also_run_disabled_tests")});
            ASSERT_TRUE(child.waitForStarted(10000));
            ASSERT_TRUE(child.waitForFinished(kChildTimeoutMs));
            EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(child.exitCode(), 0);
        }
    }
}

} // namespace
