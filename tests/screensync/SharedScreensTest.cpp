#include "DeskDuplManager.h"
#include "FakeScreenCastPortal.h"
#include "RandrScreen.h"
#include "ScreenCastPortal.h"
#include "ScreenSyncSOptWidget.h"
#include "ShareDialogParent.h"
#include "TestSupport.h"
#include "XServerProcess.h"
#include "XcbDisplay.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTranslator>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

const QRect kLeft(0, 0, 960, 540);
const QRect kRight(960, 0, 960, 540);

// A Wayland desktop of two monitors side by side, "Left" and "Right", whose screen-cast portal
// (the test's own, on a bus of its own) shares what the test says the user chose. The program's
// capture manager is made on it once for the process, in the portal's hands; the user shared
// the left monitor only.
class PortalDesk : public ::testing::Environment {
public:
    void SetUp() override {
        portal = new FakeScreenCastPortal;
        // The user's first choice: the left monitor alone.
        portal->shares = {kLeft};
        if (!portal->start()) {
            error = portal->error();
            return;
        }

        server = new XServerProcess;
        screen = new RandrScreen;
        if (!server->start(QStringLiteral("Xvfb"),
                           {QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("1920x540x24"), QStringLiteral("+extension"),
                            QStringLiteral("RANDR"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp"), QStringLiteral("-noreset")}) ||
            !screen->open(server->display()) ||
            !screen->setMonitors({{QStringLiteral("Left"), kLeft, true},
                                  {QStringLiteral("Right"), kRight, false}})) {
            error = QStringLiteral("no X screen of two monitors: ") + screen->error();
            return;
        }
        qApp->setProperty(DeskDuplManager::kWaylandSessionProperty, true);
        const QByteArray desktop = qgetenv("DISPLAY");
        qputenv("DISPLAY", server->display().toLocal8Bit());
        DeskDuplManager::instance();
        qputenv("DISPLAY", desktop);
        ready = true;
    }
    void TearDown() override {
        delete screen;
        delete server;
        delete portal;
    }

    static inline FakeScreenCastPortal *portal = nullptr;
    static inline XServerProcess *server = nullptr;
    static inline RandrScreen *screen = nullptr;
    static inline bool ready = false;
    // Why the desktop or its portal is not there.
    static inline QString error;
};

[[maybe_unused]] ::testing::Environment *const gDesk =
    ::testing::AddGlobalTestEnvironment(new PortalDesk);

int idOf(const char *name) {
    return XcbDisplay::monitorIdForName(QString::fromLatin1(name));
}

QStringList entries(const QComboBox *combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) {
        texts << combo->itemText(i);
    }
    return texts;
}

// The screen-sync panel on a Wayland desktop: the monitors the desktop shares are the ones to
// choose, the others are listed as not shared, and both the button and such an entry open the
// desktop's dialog.
class SharedScreens : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PortalDesk::ready)
            << "no desktop with a portal of the test's own: " << PortalDesk::error.toStdString();
        // Each case starts from the user's first choice: the left monitor alone.
        FakeScreenCastPortal *fake = PortalDesk::portal;
        if (fake->shares != QList<QRect>{kLeft}) {
            fake->shares = {kLeft};
            ScreenCastPortal::instance()->askAgain();
        }
        ASSERT_TRUE(listed({idOf("Left")}, {QStringLiteral("Right")}))
            << entries(combo).join(QStringLiteral(" | ")).toStdString();
    }

    // Waits until the panel lists these monitors to choose and these as not shared, in order.
    bool listed(const QVector<qintptr> &ids, const QStringList &unshared) {
        return TestSupport::waitUntil([&] {
            if (ScreenCastPortal::instance()->state() != ScreenCastPortal::State::Granted ||
                panel->sourceIds() != ids || combo->count() != ids.size() + unshared.size()) {
                return false;
            }
            for (int i = 0; i < unshared.size(); ++i) {
                if (!combo->itemText(ids.size() + i)
                         .startsWith(unshared.at(i) + QLatin1Char(' '))) {
                    return false;
                }
            }
            return true;
        });
    }

    ScreenSyncSOptWidget *panel = ScreenSyncSOptWidget::instance();
    QComboBox *combo = panel->findChild<QComboBox *>(QStringLiteral("comboBox"));
    QPushButton *button = panel->findChild<QPushButton *>(QStringLiteral("shareScreensButton"));
};

// The panel shows with one shared monitor, without the advanced options: the way to share the
// other one is there, in both languages, and the unshared monitor is marked as such.
TEST_F(SharedScreens, TheUnsharedMonitorIsMarkedBesideTheWayToShareIt) {
    ASSERT_NE(button, nullptr);
    panel->setVisible(true);
    EXPECT_TRUE(panel->isVisible()) << "the panel has a row to show: the way to share";
    EXPECT_TRUE(button->isVisibleTo(panel));
    EXPECT_TRUE(combo->isVisibleTo(panel));
    const struct {
        const char *language;
        const char *button;
        const char *unshared;
    } languages[] = {
        {"zh", "选择共享的屏幕…", "Right (未共享，选择即可共享)"},
        {"en", "Choose the shared screens…", "Right (not shared: pick it to share it)"},
    };
    for (const auto &language : languages) {
        SCOPED_TRACE(language.language);
        QTranslator translator;
        if (qstrcmp(language.language, "en") == 0) {
            ASSERT_TRUE(translator.load(TestSupport::binDir() +
                                        QStringLiteral("/languages/glimora_en.qm")));
            QCoreApplication::installTranslator(&translator);
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(button->text().toStdString(), language.button);
        ASSERT_EQ(combo->count(), 2);
        EXPECT_EQ(combo->itemText(1).toStdString(), language.unshared);
        QCoreApplication::removeTranslator(&translator);
        QCoreApplication::processEvents();
    }
    panel->setVisible(false);
}

// The button and the unshared monitor's entry each open the desktop's dialog (the stored choice
// is not restored silently); what the user shares there is what the panel lists afterwards.
TEST_F(SharedScreens, TheButtonAndTheUnsharedEntryAskTheDesktopAgain) {
    FakeScreenCastPortal *fake = PortalDesk::portal;
    const struct {
        const char *way;
        std::function<void()> ask;
    } ways[] = {
        {"the button",
         [this] {
             button->click();
         }},
        {"the unshared monitor's entry",
         [this] {
             combo->setCurrentIndex(1);
             Q_EMIT combo->activated(1);
         }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.way);
        fake->shares = {kLeft, kRight};
        const int sessions = fake->sessions;
        way.ask();
        ASSERT_TRUE(listed({idOf("Left"), idOf("Right")}, {}))
            << entries(combo).join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(fake->sessions, sessions + 1);
        EXPECT_EQ(fake->restoreTokens.last().toStdString(), "")
            << "the stored choice, not the dialog";

        // The user shares the left one alone again.
        fake->shares = {kLeft};
        ScreenCastPortal::instance()->askAgain();
        ASSERT_TRUE(listed({idOf("Left")}, {QStringLiteral("Right")}));
    }
}

// Picking the unshared monitor chooses no capturer: nothing is sent to a worker, and the list
// does not stay on an entry the strip does not show.
TEST_F(SharedScreens, PickingTheUnsharedMonitorChoosesNoSource) {
    PortalDesk::portal->shares = {kLeft};
    int chosen = 0;
    const QMetaObject::Connection spy =
        QObject::connect(panel, &ScreenSyncSOptWidget::frameSourcesChanged, [&] { ++chosen; });
    combo->setCurrentIndex(1);
    Q_EMIT combo->activated(1);
    // Until the desktop answers, the list holds what is known to be shared, which is nothing.
    EXPECT_FALSE(combo->currentText().contains(QStringLiteral("未共享")))
        << combo->currentText().toStdString();
    ASSERT_TRUE(listed({idOf("Left")}, {QStringLiteral("Right")}));
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(chosen, 0);
    QObject::disconnect(spy);
}

// While the desktop's answer is awaited (its dialog up) no monitor is listed as left out: the
// user has not answered yet, and such an entry would only ask a second time.
TEST_F(SharedScreens, NothingIsListedAsNotSharedWhileTheAnswerIsAwaited) {
    FakeScreenCastPortal *fake = PortalDesk::portal;
    ScreenCastPortal *portal = ScreenCastPortal::instance();
    fake->holdRemotes = true;
    fake->shares = {kLeft, kRight};
    const int asked = fake->remotesAsked;
    button->click();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return fake->remotesAsked > asked; }))
        << "the portal was not asked for a share";
    EXPECT_EQ(portal->state(), ScreenCastPortal::State::Asking);
    EXPECT_EQ(portal->unsharedMonitors(), QStringList());
    for (const QString &entry : entries(combo)) {
        EXPECT_FALSE(entry.contains(QStringLiteral("未共享"))) << entry.toStdString();
    }
    fake->answerRemotes();
    fake->holdRemotes = false;
    EXPECT_TRUE(listed({idOf("Left"), idOf("Right")}, {}))
        << entries(combo).join(QStringLiteral(" | ")).toStdString();
}

// A monitor plugged in while the left one is shared is not shared, and is listed as such at
// once: the shared monitors did not change, the screen did.
TEST_F(SharedScreens, AMonitorPluggedInLaterIsListedAsNotShared) {
    const QRect narrowRight(960, 0, 480, 540);
    const QRect third(1440, 0, 480, 540);
    ASSERT_TRUE(PortalDesk::screen->setMonitors({{QStringLiteral("Left"), kLeft, true},
                                                 {QStringLiteral("Right"), narrowRight, false},
                                                 {QStringLiteral("Third"), third, false}}))
        << PortalDesk::screen->error().toStdString();
    EXPECT_TRUE(listed({idOf("Left")}, {QStringLiteral("Right"), QStringLiteral("Third")}))
        << entries(combo).join(QStringLiteral(" | ")).toStdString();
    // Unplugged again.
    ASSERT_TRUE(PortalDesk::screen->setMonitors(
        {{QStringLiteral("Left"), kLeft, true}, {QStringLiteral("Right"), kRight, false}}));
    EXPECT_TRUE(listed({idOf("Left")}, {QStringLiteral("Right")}))
        << entries(combo).join(QStringLiteral(" | ")).toStdString();
}

// The desktop's dialog is given the window it is for, asked for at each start of a share.
TEST_F(SharedScreens, TheDialogGetsTheParentWindowOfTheMoment) {
    FakeScreenCastPortal *fake = PortalDesk::portal;
    ScreenCastPortal *portal = ScreenCastPortal::instance();
    ASSERT_FALSE(fake->parentWindows.isEmpty());
    EXPECT_EQ(fake->parentWindows.first().toStdString(), "") << "no window was given at the start";
    QString handle = QStringLiteral("x11:4a00003");
    portal->setParentWindow([&handle] { return handle; });
    for (const QString &window : {QStringLiteral("x11:4a00003"), QStringLiteral("x11:1c0000b")}) {
        handle = window;
        const int starts = fake->parentWindows.size();
        portal->askAgain();
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            return fake->parentWindows.size() > starts &&
                   portal->state() == ScreenCastPortal::State::Granted;
        }));
        EXPECT_EQ(fake->parentWindows.last().toStdString(), window.toStdString());
    }
    portal->setParentWindow({});
}

// The program's window is the dialog's parent while the user sees it; while it is not made,
// minimised, hidden or gone the dialog has none, or the desktop would bring the window up over
// whatever the user looks at.
TEST_F(SharedScreens, TheDialogStandsOverTheProgramsWindowOnlyWhileItIsShown) {
    FakeScreenCastPortal *fake = PortalDesk::portal;
    ScreenCastPortal *portal = ScreenCastPortal::instance();
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Glimora"));
    ShareDialogParent::give(portal, window.get());
    const auto shown = [&] {
        return TestSupport::waitUntil([&] { return window->testAttribute(Qt::WA_Mapped); });
    };
    const auto own = [&] {
        return QStringLiteral("x11:%1").arg(quint64(window->winId()), 0, 16);
    };
    const struct {
        const char *window;
        std::function<bool()> make;
        bool parent;
    } states[] = {
        {"not made yet", [] { return true; }, false},
        {"shown",
         [&] {
             window->show();
             return shown();
         },
         true},
        {"minimised",
         [&] {
             window->showMinimized();
             return true;
         },
         false},
        {"shown again",
         [&] {
             window->showNormal();
             return shown();
         },
         true},
        {"hidden",
         [&] {
             window->hide();
             return true;
         },
         false},
        {"deleted",
         [&] {
             window.reset();
             return true;
         },
         false},
    };
    for (const auto &state : states) {
        SCOPED_TRACE(state.window);
        ASSERT_TRUE(state.make()) << "the window did not map";
        const QString expected = state.parent ? own() : QString();
        const int starts = fake->parentWindows.size();
        portal->askAgain();
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            return fake->parentWindows.size() > starts &&
                   portal->state() == ScreenCastPortal::State::Granted;
        })) << "no share started; the portal is "
            << ScreenCastPortal::stateText(portal->state()).toStdString();
        EXPECT_EQ(fake->parentWindows.last().toStdString(), expected.toStdString());
    }
    portal->setParentWindow({});
}

} // namespace
