#include "MainWindow.h"
#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "ControlPage.h"
#include "HomePage.h"
#include "ImageWidget.h"
#include "LanguageManager.h"
#include "TestSupport.h"
#include "TrayAvailability.h"
#include "UiTestSupport.h"
#include "XTestPointer.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QX11Info>

#include <private/qlocale_p.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <utility>

namespace {

// The system's locale settings as the test sets them, while the object exists.
class FakeSystemLocale : public QSystemLocale {
public:
    FakeSystemLocale(QLocale::Language language, QLocale::Country country)
        : m_language(language)
        , m_country(country) {}

    QVariant query(QueryType type, QVariant) const override {
        switch (type) {
        case LanguageId:
            return int(m_language);
        case CountryId:
            return int(m_country);
        default:
            return QVariant();
        }
    }

private:
    QLocale::Language m_language;
    QLocale::Country m_country;
};

// How far past the screen's bottom edge the desktop places the window in the fit's test.
constexpr int kPastTheEdge = 14;

// Notes the width of every resize the window is told of.
class ResizeWatch : public QObject {
public:
    ResizeWatch(QWidget *window, QList<int> *widths)
        : m_window(window)
        , m_widths(widths) {
        window->installEventFilter(this);
    }
    ~ResizeWatch() override { m_window->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == m_window && event->type() == QEvent::Resize) {
            m_widths->append(static_cast<QResizeEvent *>(event)->size().width());
        }
        return false;
    }

private:
    QWidget *m_window;
    QList<int> *m_widths;
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<MainWindow>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), TestSupport::kWaitMs));
    }

    void TearDown() override {
        window.reset();
        qApp->setStyleSheet(QString());
    }

    template <typename T>
    T *child(const char *name) const {
        return window->findChild<T *>(QString::fromLatin1(name));
    }

    QSystemTrayIcon *tray() const { return window->findChild<QSystemTrayIcon *>(); }

    QAction *trayAction(int index) const { return tray()->contextMenu()->actions().at(index); }

    // Answers the message box that the window is about to run with the button of this text.
    static void answerQuestion(const QString &buttonText) {
        QTimer::singleShot(0, [buttonText] {
            ASSERT_TRUE(TestSupport::waitUntil([] {
                return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr;
            }));
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == buttonText) {
                    button->click();
                    return;
                }
            }
            box->reject();
        });
    }

    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, CommandButtonsAndShortcutsSignalOnce) {
    QSignalSpy onOff(window.get(), &MainWindow::allStrapOnOff);
    QSignalSpy help(window.get(), &MainWindow::requestShowHelpDlg);
    QSignalSpy settings(window.get(), &MainWindow::settingsBtnTriggered);

    QTest::mouseClick(child<QPushButton>("pushButton_on"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("pushButton_off"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("pushButton_help"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("pushButton_settings"), Qt::LeftButton);
    ASSERT_EQ(onOff.count(), 2);
    EXPECT_TRUE(onOff.at(0).at(0).toBool());
    EXPECT_FALSE(onOff.at(1).at(0).toBool());
    EXPECT_EQ(help.count(), 1);
    EXPECT_EQ(settings.count(), 1);

    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), TestSupport::kWaitMs));
    // A shortcut clicks its button the animated way, a moment later.
    QTest::keyClick(window.get(), Qt::Key_O, Qt::AltModifier);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return onOff.count() == 3; }));
    QTest::keyClick(window.get(), Qt::Key_N, Qt::AltModifier);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return onOff.count() == 4; }));
    TestSupport::spin(300);
    ASSERT_EQ(onOff.count(), 4);
    EXPECT_TRUE(onOff.at(2).at(0).toBool());
    EXPECT_FALSE(onOff.at(3).at(0).toBool());

    for (const char *name : {"pushButton_home", "pushButton_settings", "pushButton_help",
                             "pushButton_off", "pushButton_on"}) {
        EXPECT_EQ(child<QPushButton>(name)->property("class").toString(), "MenuBtn") << name;
    }
    EXPECT_EQ(window->windowTitle(), "Glimora");
}

TEST_F(MainWindowTest, DeviceButtonSwitchesToTheControlPageBeforeTheApplicationHandler) {
    bool homeShownInHandler = true;
    QObject::connect(window->homePage(), &HomePage::controllerEntryOrdered, window.get(),
                     [&] { homeShownInHandler = window->isHomePageShown(); });
    QHash<QString, DeviceModel> list;
    list.insert("GM5100:1", DeviceModel{"Strip", "GM5100:1", QIcon(), false});
    window->homePage()->setControllerList(list);
    QToolButton *device = nullptr;
    for (QToolButton *button : window->homePage()->findChildren<QToolButton *>()) {
        if (button->property("controllerId").toString() == "GM5100:1") {
            device = button;
        }
    }
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(window->isHomePageShown());
    QTest::mouseClick(device, Qt::LeftButton, {}, QPoint(55, 50));
    EXPECT_FALSE(homeShownInHandler);
    EXPECT_FALSE(window->isHomePageShown());

    QTest::mouseClick(child<QPushButton>("pushButton_home"), Qt::LeftButton);
    EXPECT_TRUE(window->isHomePageShown());
}

TEST_F(MainWindowTest, ClosingHidesToTheTrayAndTheTrayBringsTheWindowBack) {
    QSignalSpy settings(window.get(), &MainWindow::settingsBtnTriggered);
    ASSERT_NE(tray(), nullptr);
    EXPECT_TRUE(tray()->isVisible());
    // The tray shows the program's icon, the one the window carries.
    const QImage programIcon = QIcon(":/images/icon.png").pixmap(22).toImage();
    ASSERT_FALSE(programIcon.isNull());
    EXPECT_EQ(tray()->icon().pixmap(22).toImage(), programIcon);
    EXPECT_EQ(window->windowIcon().pixmap(22).toImage(), programIcon);

    QTest::mouseClick(child<QToolButton>("toolButton_close"), Qt::LeftButton);
    EXPECT_TRUE(window->isHidden());
    EXPECT_TRUE(tray()->isVisible());

    Q_EMIT tray()->activated(QSystemTrayIcon::Trigger);
    Q_EMIT tray()->activated(QSystemTrayIcon::Context);
    EXPECT_TRUE(window->isHidden());
    Q_EMIT tray()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(window->isHidden());

    // The system's close request (Alt+F4) is refused and hides the window as well.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isHidden());

    // The tray's settings entry brings the window back first, then asks for the settings.
    bool shownWhenAsked = false;
    QObject::connect(window.get(), &MainWindow::settingsBtnTriggered, window.get(),
                     [&] { shownWhenAsked = !window->isHidden(); });
    ASSERT_EQ(tray()->contextMenu()->actions().size(), 3);
    EXPECT_TRUE(trayAction(1)->isSeparator());
    trayAction(0)->trigger();
    EXPECT_EQ(settings.count(), 1);
    EXPECT_TRUE(shownWhenAsked);

    QTest::mouseClick(child<QToolButton>("toolButton_min"), Qt::LeftButton);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return window->isMinimized(); }));
    EXPECT_FALSE(window->isHidden());
    EXPECT_TRUE(tray()->isVisible());

    // A double click brings a minimised window back as well; a single click does not.
    Q_EMIT tray()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window->isMinimized());
    Q_EMIT tray()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_FALSE(window->isHidden());
}

// On a desktop without a tray (or once it has gone), a hidden window could not be found again:
// closing it minimises it instead, and the first time the user is told why, in their language.
// With the tray back, closing hides it to the tray again.
TEST_F(MainWindowTest, WithoutATrayClosingMinimisesTheWindowAndSaysWhyOnce) {
    const auto noTrayMessages = [] {
        QList<QMessageBox *> shown;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (box != nullptr && box->objectName() == "noTrayMessage" && box->isVisible()) {
                shown << box;
            }
        }
        return shown;
    };
    const auto closeEach = [&] {
        for (QMessageBox *box : noTrayMessages()) {
            box->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    const auto showAgain = [&] {
        window->showNormal();
        window->activateWindow();
        return TestSupport::waitUntil(
            [&] { return !window->isMinimized() && window->isVisible(); });
    };
    struct Language {
        const char *code;
        QString message;
    };
    const Language languages[] = {
        {"zh", "这个桌面没有系统托盘：窗口已最小化到任务栏，Glimora 仍在运行。"},
        {"en", "This desktop has no system tray: the window was minimised to the task bar, and "
               "Glimora keeps running."},
    };
    QTranslator english;
    ASSERT_TRUE(english.load(TestSupport::binDir() + "/languages/glimora_en.qm"));
    for (const Language &language : languages) {
        SCOPED_TRACE(language.code);
        if (qstrcmp(language.code, "en") == 0) {
            UiTest::installTranslation(english);
        }
        window = std::make_unique<MainWindow>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), TestSupport::kWaitMs));
        auto *trays = window->findChild<TrayAvailability *>();
        ASSERT_NE(trays, nullptr);
        ASSERT_TRUE(window->isTrayAvailable()) << "the test desktop has a tray";
        Q_EMIT trays->availabilityChanged(false);
        EXPECT_FALSE(window->isTrayAvailable());

        const std::pair<const char *, std::function<void()>> closings[] = {
            {"the close button",
             [&] {
                 QTest::mouseClick(child<QToolButton>("toolButton_close"), Qt::LeftButton);
             }},
            {"the system's close request",
             [&] {
                 EXPECT_FALSE(window->close());
             }},
        };
        for (const auto &closing : closings) {
            SCOPED_TRACE(closing.first);
            ASSERT_TRUE(showAgain());
            closing.second();
            EXPECT_TRUE(TestSupport::waitUntil([&] { return window->isMinimized(); }))
                << "the window was neither minimised nor left as it was";
            EXPECT_FALSE(window->isHidden());
        }
        // Told once, however often the window is closed.
        ASSERT_EQ(noTrayMessages().size(), 1);
        EXPECT_EQ(noTrayMessages().first()->text(), language.message);
        EXPECT_EQ(noTrayMessages().first()->windowTitle(), "Glimora");
        // It only tells: the window can still be used and closed while it is up.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        closeEach();

        // The tray is back: closing hides the window to it again, and a tray that goes while
        // the window is there brings it back minimised.
        Q_EMIT trays->availabilityChanged(true);
        ASSERT_TRUE(showAgain());
        QTest::mouseClick(child<QToolButton>("toolButton_close"), Qt::LeftButton);
        EXPECT_TRUE(window->isHidden());
        Q_EMIT trays->availabilityChanged(false);
        EXPECT_FALSE(window->isHidden());
        EXPECT_TRUE(TestSupport::waitUntil([&] { return window->isMinimized(); }));
        EXPECT_TRUE(noTrayMessages().isEmpty()) << "told a second time";
        closeEach();
    }
    UiTest::removeTranslation(english);
}

TEST_F(MainWindowTest, TrayExitEndsTheEventLoop) {
    QTimer::singleShot(0, [&] { trayAction(2)->trigger(); });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    giveUp.start(20000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(MainWindowTest, NewVersionQuestion) {
    QSignalSpy update(window.get(), &MainWindow::requestUpdateAppVersion);
    auto *button = child<QPushButton>("newVersionBtn");
    EXPECT_TRUE(button->isHidden());
    window->showNewVersionButton();
    EXPECT_FALSE(button->isHidden());

    answerQuestion("否");
    button->click();
    EXPECT_EQ(update.count(), 0);
    EXPECT_FALSE(button->isHidden());

    answerQuestion("是");
    button->click();
    EXPECT_EQ(update.count(), 1);
    EXPECT_TRUE(button->isHidden());
}

// The notices of a Wayland desktop, as they behave: a line whose text grows and shrinks with
// what the desktop did, and a button that shows only after a refusal. The window takes their
// lines beside the pages at every change: on a screen that holds it, the pages never scroll.
TEST_F(MainWindowTest, NoticesThatChangeTakeTheirRoomBesideThePages) {
    const QSize before = window->size();
    auto *notice = new QLabel(QStringLiteral("A short word."));
    notice->setWordWrap(true);
    auto *button = new QPushButton(QStringLiteral("Ask again"));
    button->setVisible(false);
    window->showNotice(notice);
    window->showNotice(button);
    auto *pages = child<QScrollArea>("pageScrollArea");
    ASSERT_NE(pages, nullptr);
    const auto noScrollBars = [&] {
        return !pages->verticalScrollBar()->isVisible() &&
               !pages->horizontalScrollBar()->isVisible();
    };
    const auto scrollBars = [&] {
        return QStringLiteral("window %1x%2, pages %3 high, scroll bars: up and down %4, "
                              "across %5")
            .arg(window->width())
            .arg(window->height())
            .arg(pages->viewport()->height())
            .arg(pages->verticalScrollBar()->isVisible() ? "shown" : "hidden")
            .arg(pages->horizontalScrollBar()->isVisible() ? "shown" : "hidden")
            .toStdString();
    };
    const QString longText =
        QStringLiteral("A long word about the desktop's screen sharing. ").repeated(6);
    const struct {
        const char *step;
        std::function<void()> change;
    } steps[] = {
        {"the text grows to several lines",
         [&] {
             notice->setText(longText);
         }},
        {"the button shows",
         [&] {
             button->setVisible(true);
         }},
        {"the text shrinks",
         [&] {
             notice->setText(QStringLiteral("A short word."));
         }},
        {"the text grows again",
         [&] {
             notice->setText(longText);
         }},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.step);
        step.change();
        // Twice the layout's turn: the window's resize lays the pages out once more. On a loaded
        // machine a scroll bar can still show for a turn or two after that, before the window's
        // new height reaches the pages; what the user is left with has none.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_TRUE(TestSupport::waitUntil(noScrollBars)) << scrollBars();
        EXPECT_EQ(window->width(), before.width());
    }
    // The desktop reports an earlier height of the window (a busy desktop catches up with the
    // sizes the window asked for one by one): the window still goes back to its own height.
    const uint32_t earlier = static_cast<uint32_t>(window->height() - 16);
    xcb_configure_window(QX11Info::connection(), static_cast<xcb_window_t>(window->winId()),
                         XCB_CONFIG_WINDOW_HEIGHT, &earlier);
    xcb_flush(QX11Info::connection());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window->height() == int(earlier); }))
        << window->width() << "x" << window->height();
    // Both gone: the window is as it was.
    notice->setVisible(false);
    button->setVisible(false);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return window->size() == before; }))
        << window->width() << "x" << window->height();
}

// A desktop that places the window past the screen's bottom edge (room for its frame and
// shadow) gets a window that much shorter, whose pages scroll up and down with their scroll bar
// beside them: the window grows by the bar's width, once. A busy desktop carries out the sizes
// asked for one by one and reports earlier ones late: the window's last width stays the one it
// chose, neither a bar narrower (the pages then scroll sideways too) nor a bar wider.
TEST_F(MainWindowTest, AWindowPlacedPastTheBottomEdgeTakesTheScrollBarsWidthOnce) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize before = window->size();
    auto *pages = child<QScrollArea>("pageScrollArea");
    ASSERT_NE(pages, nullptr);
    const auto state = [&] {
        return QStringLiteral("window %1x%2 at %3,%4 (%5 wide before), scroll bars: up and down "
                              "%6, across %7")
            .arg(window->width())
            .arg(window->height())
            .arg(window->x())
            .arg(window->y())
            .arg(before.width())
            .arg(pages->verticalScrollBar()->isVisible() ? "shown" : "hidden")
            .arg(pages->horizontalScrollBar()->isVisible() ? "shown" : "hidden")
            .toStdString();
    };
    auto *notice = new QLabel(QStringLiteral("A notice of the desktop's."));
    window->showNotice(notice);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window->height() > before.height(); }))
        << state();
    const int tall = window->height();
    ASSERT_LT(tall + 40, available.height());

    // The desktop places it with its last lines past the edge.
    const uint32_t placed[] = {uint32_t(available.left() + 20),
                               uint32_t(available.bottom() + 1 - tall + kPastTheEdge)};
    xcb_configure_window(QX11Info::connection(), static_cast<xcb_window_t>(window->winId()),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, placed);
    xcb_flush(QX11Info::connection());
    const auto fitted = [&] {
        return window->width() >= before.width() && window->height() == tall - kPastTheEdge &&
               pages->verticalScrollBar()->isVisible() &&
               !pages->horizontalScrollBar()->isVisible();
    };
    ASSERT_TRUE(TestSupport::waitUntil(fitted)) << state();
    const int widened = window->width();

    // The desktop reports the width from before the fit, then the window's own again.
    QList<int> widths;
    ResizeWatch watch(window.get(), &widths);
    const uint32_t earlier = static_cast<uint32_t>(before.width());
    xcb_configure_window(QX11Info::connection(), static_cast<xcb_window_t>(window->winId()),
                         XCB_CONFIG_WINDOW_WIDTH, &earlier);
    xcb_flush(QX11Info::connection());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return widths.contains(before.width()); })) << state();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return fitted() && window->width() == widened; }))
        << state() << ", " << widened << " wide when fitted";
}

TEST_F(MainWindowTest, PublishesItselfAndItsNativeWindow) {
    QObject *published = qApp->property("mainWindowPointer").value<QObject *>();
    EXPECT_EQ(qobject_cast<MainWindow *>(published), window.get());

    ASSERT_TRUE(TestSupport::settingsOnDisk());
    QFile global(ConfigurationManager::instance()->configPath() + "/global.json");
    ASSERT_TRUE(global.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(global.readAll()).object();
    const QString handle = saved.value(ConfigKeys::mainWindowHandler).toString();
    bool isNumber = false;
    EXPECT_EQ(handle.toULongLong(&isNumber), static_cast<qulonglong>(window->winId()));
    EXPECT_TRUE(isNumber);
}

// The window keeps its own copy of the sheet, which wins over the application's: a changed
// sheet must reach that copy too.
TEST_F(MainWindowTest, ChangedStyleSheetReachesTheWindowsOwnCopy) {
    // An empty stretch of the device area, where only the plain background shows.
    auto *devices = window->homePage()->findChild<QWidget *>("devicesContainer");
    const QPoint inPage = devices->mapTo(window.get(), QPoint(500, 200));
    EXPECT_EQ(UiTest::pixel(window.get(), inPage), QColor(34, 34, 34));

    const QString red = UiTest::defaultStyleSheet().replace("background-color: rgb(34,34,34);",
                                                            "background-color: rgb(200,10,10);");
    ASSERT_NE(red, UiTest::defaultStyleSheet());
    window->applyStyleSheet(red);
    EXPECT_EQ(UiTest::pixel(window.get(), inPage), QColor(200, 10, 10));
    EXPECT_EQ(qApp->styleSheet(), red);
}

TEST_F(MainWindowTest, LanguageChangeRetranslatesTitleBarAndTray) {
    UiTest::MarkingTranslator translator;
    UiTest::installTranslation(translator);
    EXPECT_EQ(child<QPushButton>("pushButton_home")->text(), "[MainWindow]首页");
    EXPECT_EQ(trayAction(0)->text(), "[MainWindow]设置");
    EXPECT_EQ(trayAction(2)->text(), "[MainWindow]退出");
    UiTest::removeTranslation(translator);
    EXPECT_EQ(child<QPushButton>("pushButton_home")->text(), "首页");
}

// A changed system locale asks for its language without the country; a locale name without a
// country asks for no language at all.
TEST_F(MainWindowTest, SystemLocaleChangeAsksForItsLanguageAlone) {
    // An empty translation for "de" in the current folder, so a request for "de" succeeds and
    // the texts stay as they are.
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("languages")));
    QFile qm(folder.filePath(QStringLiteral("languages/glimora_de.qm")));
    ASSERT_TRUE(qm.open(QIODevice::WriteOnly));
    const char magic[] = "\x3c\xb8\x64\x18\xca\xef\x9c\x95\xcd\x21\x1c\xbf\x60\xa1\xbd\xdd";
    qm.write(magic, sizeof(magic) - 1);
    qm.close();
    const QString previousFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.path()));

    LanguageManager *languages = LanguageManager::instance();
    QSignalSpy changed(languages, &LanguageManager::languageChanged);
    const QString before = languages->currentLanguage();
    ASSERT_NE(before, "de");
    struct Case {
        QLocale::Language language;
        QLocale::Country country;
        QString localeName;
        QStringList asked; // the languages switched to
    };
    const Case cases[] = {
        {QLocale::German, QLocale::AnyCountry, "de", {}},
        {QLocale::German, QLocale::Germany, "de_DE", {"de"}},
    };
    for (const Case &c : cases) {
        changed.clear();
        {
            FakeSystemLocale system(c.language, c.country);
            ASSERT_EQ(QLocale::system().name(), c.localeName);
            QEvent localeChange(QEvent::LocaleChange);
            QApplication::sendEvent(window.get(), &localeChange);
        }
        QStringList asked;
        for (const QList<QVariant> &arguments : changed) {
            asked << arguments.at(0).toString();
        }
        EXPECT_EQ(asked, c.asked) << qPrintable(c.localeName);
        EXPECT_EQ(languages->currentLanguage(), c.asked.isEmpty() ? before : c.asked.last())
            << qPrintable(c.localeName);
    }
    QDir::setCurrent(previousFolder);
    // The empty translation leaves every text as it was.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    EXPECT_EQ(child<QPushButton>("pushButton_home")->text(), "首页");
}

// The title bar moves the window the way a framed window's title bar would.
TEST_F(MainWindowTest, TitleBarMovesTheWindow) {
    window->move(100, 80);
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return XTestPointer::serverPos(window.get()) == QPoint(100, 80); }));
    auto *logo = child<QLabel>("label_logo");
    const QPoint start = logo->mapToGlobal(logo->rect().center());
    XTestPointer::moveTo(start);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QCursor::pos() == start; }));
    XTestPointer::pressLeft();
    TestSupport::spin(100);
    for (int i = 1; i <= 10; ++i) {
        XTestPointer::moveTo(start + QPoint(15 * i, 10 * i));
        TestSupport::spin(20);
    }
    XTestPointer::releaseLeft();
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return XTestPointer::serverPos(window.get()) == QPoint(250, 180) &&
               window->pos() == QPoint(250, 180);
    })) << window->pos().x()
        << "," << window->pos().y();
}

// Letting go at once (a touchpad tap, a flick quicker than the program) leaves the window where
// it was, not on the pointer until the next click.
TEST_F(MainWindowTest, TitleBarLetGoAtOnceEndsTheMove) {
    const struct {
        const char *name;
        QPoint by;
    } cases[] = {
        {"tap", QPoint(0, 0)},
        {"flick", QPoint(40, 30)},
    };
    auto *logo = child<QLabel>("label_logo");
    for (const auto &c : cases) {
        window->move(100, 80);
        const QPoint from = logo->mapTo(window.get(), logo->rect().center());
        EXPECT_EQ(XTestPointer::letGoAtOnce(window.get(), from, c.by).toStdString(), "") << c.name;
    }
}

// The columns of the widget's area in the window picture that hold text: pixels far brighter
// than the title bar's dark background. (-1, -1) when there are none.
QPair<int, int> inkColumns(const QImage &picture, const QRect &area) {
    int first = -1;
    int last = -1;
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if (qGray(picture.pixel(x, y)) > 120) {
                first = first < 0 ? x : first;
                last = x;
                break;
            }
        }
    }
    return {first, last};
}

// In English the five text buttons of the title bar read as separate words, and the one under
// the pointer shows it.
TEST_F(MainWindowTest, TitleBarTextButtonsStandApartAndShowTheHover) {
    QTranslator english;
    ASSERT_TRUE(english.load(TestSupport::binDir() + "/languages/glimora_en.qm"));
    UiTest::installTranslation(english);
    window->move(60, 60);
    TestSupport::spin(100);
    const char *names[] = {"pushButton_home", "pushButton_settings", "pushButton_help",
                           "pushButton_off", "pushButton_on"};
    ASSERT_EQ(child<QPushButton>("pushButton_off")->text(), "All off");

    const QImage picture = window->grab().toImage();
    UiTest::saveArtifact(window.get(), "title_bar_english.png");
    int previousInkEnd = -1;
    for (const char *name : names) {
        auto *button = child<QPushButton>(name);
        const QRect area(button->mapTo(window.get(), QPoint(0, 0)), button->size());
        const QPair<int, int> ink = inkColumns(picture, area);
        ASSERT_GE(ink.first, 0) << name;
        if (previousInkEnd >= 0) {
            EXPECT_GE(ink.first - previousInkEnd, 20)
                << name << " follows its neighbour too closely";
        }
        previousInkEnd = ink.second;
    }

    auto *settings = child<QPushButton>("pushButton_settings");
    const QPoint padding(3, settings->height() / 2);
    const QColor idle = UiTest::pixel(settings, padding);
    XTestPointer::moveTo(settings->mapToGlobal(settings->rect().center()));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return settings->underMouse(); }));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return UiTest::pixel(settings, padding) != idle; }))
        << "the hovered button looks the same as the others";
    UiTest::saveArtifact(window.get(), "title_bar_hover.png");
    XTestPointer::moveTo(QPoint(0, 0));
    UiTest::removeTranslation(english);
}

// Started in the tray the window is built and never shown: its pictures are decoded by the first
// show that needs them, and that first show already paints them.
TEST(MainWindowPictures, AWindowBuiltHiddenDecodesItsPicturesWhenTheyAreFirstShown) {
    const QString adPicture = QStringLiteral(":/images/product00_h.png");
    const QString productStyle = QStringLiteral("border-image: url(:/images/product01_h.png);");
    const QString controllerPicture = TestSupport::binDir() + "/images/products/GM5100.jpg";
    MainWindow window;
    auto *adBox = window.findChild<ImageWidget *>("ADBox1");
    auto *product = window.findChild<QWidget *>("widget_01");
    auto *controllerBox = window.findChild<ImageWidget *>("productImgWid");
    ASSERT_NE(adBox, nullptr);
    ASSERT_NE(product, nullptr);
    ASSERT_NE(controllerBox, nullptr);
    window.controlPage()->setProductImage(controllerPicture);
    window.controlPage()->setOperateWidget(nullptr, nullptr);
    TestSupport::spin(100);
    EXPECT_TRUE(adBox->img().isNull());
    EXPECT_EQ(adBox->imgFile(), adPicture);
    EXPECT_TRUE(product->styleSheet().isEmpty());
    EXPECT_TRUE(controllerBox->img().isNull());

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, TestSupport::kWaitMs));
    const QImage expectedAd = QImage(adPicture).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(expectedAd.size(), adBox->size()); // drawn one to one
    EXPECT_EQ(adBox->img().convertToFormat(QImage::Format_RGB32), expectedAd);
    EXPECT_EQ(adBox->grab().toImage().convertToFormat(QImage::Format_RGB32), expectedAd);
    EXPECT_EQ(product->styleSheet(), productStyle);
    // What the product box shows against a widget of the same size drawn with its style sheet
    // from the start.
    QWidget reference;
    reference.setStyleSheet(productStyle);
    reference.resize(product->size());
    EXPECT_EQ(product->grab().toImage().convertToFormat(QImage::Format_RGB32),
              reference.grab().toImage().convertToFormat(QImage::Format_RGB32));
    // The control page is not the current page yet: its picture still waits.
    EXPECT_TRUE(controllerBox->img().isNull());

    window.findChild<QStackedWidget *>("mainStackedWidget")->setCurrentWidget(window.controlPage());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !controllerBox->img().isNull(); }));
    EXPECT_EQ(controllerBox->img(), QImage(controllerPicture));
}

// Pictures of the two pages with the program's style sheet, for the record of the run.
TEST_F(MainWindowTest, Screenshots) {
    QHash<QString, DeviceModel> list;
    const QStringList names = {"书房灯带", "Desk strip", "客厅"};
    QImage deviceIcon(":/images/icon.png");
    for (int i = 0; i < names.size(); ++i) {
        const QString id = QStringLiteral("GM5100:0%1").arg(i);
        list.insert(id,
                    DeviceModel{names.at(i), id, QIcon(QPixmap::fromImage(deviceIcon)), i == 0});
    }
    window->homePage()->setControllerList(list);
    TestSupport::spin(50);
    UiTest::saveArtifact(window.get(), "home_page.png");

    ControlPage *page = window->controlPage();
    QMap<QString, WorkGroupModel> groups;
    groups.insert("com.glimora.singleColor", WorkGroupModel{"单色", "", 0});
    groups.insert("com.glimora.colorful", WorkGroupModel{"炫彩", "", 1});
    groups.insert("com.glimora.screenSync", WorkGroupModel{"屏幕同步", "", 2});
    groups.insert("com.glimora.dynamicMusic", WorkGroupModel{"音乐律动", "", 3});
    QMap<QString, WorkerModel> effects;
    const QStringList effectNames = {"流光", "情景", "彩虹", "呼吸"};
    for (int i = 0; i < effectNames.size(); ++i) {
        effects.insert(QStringLiteral("com.glimora.colorful.e%1").arg(i),
                       WorkerModel{effectNames.at(i), "", QIcon(":/images/icon.png"), i});
    }
    page->setControllerId("GM5100:00");
    page->setDir(0);
    page->setEnable(true);
    page->setBrightness(0.8f);
    page->setControllerName("书房灯带");
    page->setProductImage(":/images/product01_h.png");
    page->setWorkGroups(groups, "com.glimora.colorful");
    page->setWorkers(effects, "com.glimora.colorful.e0");
    page->setOperateWidget(nullptr, nullptr);
    window->findChild<QStackedWidget *>("mainStackedWidget")->setCurrentWidget(page);
    TestSupport::spin(50);
    UiTest::saveArtifact(window.get(), "control_page.png");
}

} // namespace
