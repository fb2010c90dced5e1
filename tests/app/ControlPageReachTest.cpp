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
#include "XTestPointer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

// The screens the program must serve: a common desktop and a common laptop.
const QStringList kScreens = {QStringLiteral("1920x1080"), QStringLiteral("1366x768")};
const QStringList kLanguages = {QStringLiteral("en"), QStringLiteral("zh")};
const char *const kScreenVariable = "GLIMORA_REACH_SCREEN";
const char *const kLanguageVariable = "GLIMORA_REACH_LANGUAGE";
const QString kMoodShadow = QStringLiteral("com.glimora.colorful.moodShadow");
const QString kFullScreen = QStringLiteral("com.glimora.screenSync.fullScreen");
// Only a guard against a child that hangs: the four run side by side, on a busy two-core machine
// under the sanitizers each takes minutes.
constexpr int kChildTimeoutMs = 600000;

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

// The scroll areas a widget lies in, the innermost first.
QList<QScrollArea *> scrollAreasAround(QWidget *widget) {
    QList<QScrollArea *> areas;
    for (QWidget *outer = widget->parentWidget(); outer != nullptr; outer = outer->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(outer)) {
            areas.append(area);
        }
    }
    return areas;
}

// How far the pages around the widget are scrolled, all together.
int scrolledBy(QWidget *widget) {
    int offset = 0;
    for (QScrollArea *area : scrollAreasAround(widget)) {
        offset += area->verticalScrollBar()->value();
    }
    return offset;
}

bool canScrollFurtherDown(QWidget *widget) {
    for (QScrollArea *area : scrollAreasAround(widget)) {
        const QScrollBar *bar = area->verticalScrollBar();
        if (bar->value() < bar->maximum()) {
            return true;
        }
    }
    return false;
}

// Where a person leaves the page: every scroll area around the widget at the same share of its
// way, 0 at the top and 1 at the end.
void scrollTo(QWidget *widget, double share) {
    for (QScrollArea *area : scrollAreasAround(widget)) {
        QScrollBar *bar = area->verticalScrollBar();
        bar->setValue(static_cast<int>(std::lround(bar->maximum() * share)));
    }
    QCoreApplication::processEvents();
}

// The brightness the controller's file holds.
QJsonValue savedBrightness(const QString &controllerId) {
    QString name = controllerId;
    name.replace(QLatin1Char(':'), QLatin1Char('_'));
    EXPECT_TRUE(TestSupport::settingsOnDisk());
    QFile file(ConfigurationManager::instance()->configPath() + QStringLiteral("/controllers/") +
               name + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QJsonValue(QJsonValue::Undefined);
    }
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("brightness"));
}

// Counts the wheel events the X server delivers to the program's widgets.
class WheelCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Wheel && event->spontaneous()) {
            ++count;
        }
        return false;
    }
};

// Turns the real wheel one notch down with the pointer where it is, and waits until the program
// has it.
void turnWheel(WheelCounter &counter) {
    const int before = counter.count;
    XTestPointer::wheelDown();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return counter.count > before; }));
    // The notch reaches the widget under the pointer first and then its parents.
    TestSupport::spin(100);
}

// Scrolling the page with the wheel passes over the brightness slider without changing it; once
// the user has clicked into the slider, the wheel is the slider's.
void expectWheelScrollsThePageUntilTheSliderIsClicked(ControlPage *page, const QString &id,
                                                      const QString &where) {
    auto *slider = page->findChild<QSlider *>(QStringLiteral("brightnessSlider"));
    ASSERT_NE(slider, nullptr);
    WheelCounter counter;
    qApp->installEventFilter(&counter);
    scrollTo(slider, 0);
    ASSERT_TRUE(reach(slider)) << where.toStdString();
    const int value = slider->value();
    const QJsonValue saved = savedBrightness(id);
    ASSERT_TRUE(saved.isDouble()) << where.toStdString();

    // The pointer rests on the slider while the page scrolls under it: each notch either moves
    // the page on or, at its end, nothing.
    XTestPointer::moveTo(slider->mapToGlobal(slider->rect().center()));
    for (int notch = 0; notch < 3; ++notch) {
        const bool canScroll = canScrollFurtherDown(slider);
        const int scrolled = scrolledBy(slider);
        turnWheel(counter);
        if (canScroll) {
            EXPECT_GT(scrolledBy(slider), scrolled) << where.toStdString() << " notch " << notch;
        }
        EXPECT_EQ(slider->value(), value) << where.toStdString() << " notch " << notch;
        EXPECT_EQ(savedBrightness(id), saved) << where.toStdString() << " notch " << notch;
    }

    // A click into the slider gives it the wheel; the page stays where it is.
    scrollTo(slider, 0);
    ASSERT_TRUE(reach(slider)) << where.toStdString();
    XTestPointer::moveTo(slider->mapToGlobal(slider->rect().center()));
    XTestPointer::pressLeft();
    XTestPointer::releaseLeft();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return slider->hasFocus(); })) << where.toStdString();
    TestSupport::spin(100);
    const int clicked = slider->value();
    const int scrolled = scrolledBy(slider);
    turnWheel(counter);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return slider->value() != clicked; }))
        << where.toStdString();
    EXPECT_EQ(scrolledBy(slider), scrolled) << where.toStdString();
    // Saved as the float the controller holds.
    EXPECT_NEAR(savedBrightness(id).toDouble(), slider->value() / 100.0, 1e-6)
        << where.toStdString();
    qApp->removeEventFilter(&counter);
    // Out of the way of the clicks that follow.
    XTestPointer::moveTo(QPoint(0, 0));
}

// Clicks the effect where a person clicks it and expects it chosen and still under the pointer.
void expectChosenInPlace(EffectWorkerButton *effect, const std::string &name) {
    const QPoint before = effect->mapToGlobal(QPoint(0, 0));
    clickEffect(effect);
    TestSupport::spin(200);
    EXPECT_TRUE(effect->isChecked()) << name;
    const QPoint after = effect->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(after, before) << name << ": the button moved from " << before.x() << ","
                             << before.y() << " to " << after.x() << "," << after.y()
                             << ", away from under the pointer";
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

        expectWheelScrollsThePageUntilTheSliderIsClicked(page, id, where);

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
            std::map<EffectWorkerButton *, int> panelHeights;
            for (EffectWorkerButton *effect : effects) {
                const std::string name = (shot + QLatin1Char(' ') + effect->text()).toStdString();
                ASSERT_TRUE(reach(effect)) << name;
                expectChosenInPlace(effect, name);
                panelHeights[effect] = page->sOperateWidget() != nullptr
                                           ? page->sOperateWidget()->sizeHint().height()
                                           : 0;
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

            // From wherever the page was left, top, middle or end, the choice between the
            // tallest options panel and each other one leaves the button under the pointer.
            if (effects.size() < 2) {
                continue;
            }
            EffectWorkerButton *tallest =
                std::max_element(panelHeights.begin(), panelHeights.end(),
                                 [](const auto &a, const auto &b) { return a.second < b.second; })
                    ->first;
            const struct {
                const char *name;
                double share;
            } positions[] = {{"top", 0.0}, {"middle", 0.5}, {"end", 1.0}};
            std::map<EffectWorkerButton *, int> clickedFrom;
            for (const auto &position : positions) {
                for (EffectWorkerButton *effect : effects) {
                    if (effect == tallest) {
                        continue;
                    }
                    for (EffectWorkerButton *from : {tallest, effect}) {
                        EffectWorkerButton *to = from == tallest ? effect : tallest;
                        const std::string name =
                            (shot + QLatin1Char(' ') + from->text() + QStringLiteral(" to ") +
                             to->text() + QStringLiteral(" from the ") +
                             QLatin1String(position.name))
                                .toStdString();
                        if (!from->isChecked()) {
                            ASSERT_TRUE(reach(from)) << name;
                            clickEffect(from);
                            TestSupport::spin(200);
                            ASSERT_TRUE(from->isChecked()) << name;
                        }
                        scrollTo(to, position.share);
                        if (!whollyShown(to)) {
                            continue; // out of sight from there: not a place it is clicked from
                        }
                        expectChosenInPlace(to, name);
                        ++clickedFrom[to];
                    }
                }
                if (qstrcmp(position.name, "end") == 0) {
                    UiTest::saveArtifact(&window, QStringLiteral("control-page-end-") + shot +
                                                      QStringLiteral(".png"));
                }
            }
            for (EffectWorkerButton *effect : effects) {
                EXPECT_GT(clickedFrom[effect], 0)
                    << shot.toStdString() << " " << effect->text().toStdString()
                    << " was never in sight to be clicked";
            }
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qunsetenv("GLIMORA_SERIAL_PORTS");
    QDir::setCurrent(previousDir);
}

// Each screen size and language in a program of its own on an X server of that size, since a
// window takes its size from the screen it opens on. The programs share nothing (each has its
// own server, configuration folder and strip), so they run side by side.
TEST(ControlPageReach, EveryEffectButtonIsReachableOnADesktopAndALaptopScreen) {
    struct Run {
        QString where;
        std::unique_ptr<XServerProcess> server = std::make_unique<XServerProcess>();
        std::unique_ptr<QProcess> child = std::make_unique<QProcess>();
    };
    std::vector<Run> runs;
    for (const QString &screen : kScreens) {
        for (const QString &language : kLanguages) {
            Run run;
            run.where = screen + QLatin1Char(' ') + language;
            SCOPED_TRACE(run.where.toStdString());
            ASSERT_TRUE(run.server->start(QStringLiteral("Xvfb"),
                                          {"-screen", "0", screen + QStringLiteral("x24"),
                                           "-nolisten", "tcp", "+extension", "RANDR", "-noreset"}))
                << run.server->errors().toStdString();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), run.server->display());
            env.insert(QString::fromLatin1(kScreenVariable), screen);
            env.insert(QString::fromLatin1(kLanguageVariable), language);
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
            run.child->setProcessEnvironment(env);
            run.child->setProcessChannelMode(QProcess::ForwardedChannels);
            run.child->start(QCoreApplication::applicationFilePath(),
                             {QStringLiteral("--gtest_filter=OnOneScreen.*"),
                              QStringLiteral("--gtest_also_run_disabled_tests")});
            ASSERT_TRUE(run.child->waitForStarted(10000));
            runs.push_back(std::move(run));
        }
    }
    for (Run &run : runs) {
        SCOPED_TRACE(run.where.toStdString());
        ASSERT_TRUE(run.child->waitForFinished(kChildTimeoutMs));
        EXPECT_EQ(run.child->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.child->exitCode(), 0);
    }
}

} // namespace
