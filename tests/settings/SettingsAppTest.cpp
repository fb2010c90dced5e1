#include "GlimoraApp.h"

#include "ConfigurationManager.h"
#include "DesktopWindows.h"
#include "HotKeyEditWidget.h"
#include "LanguageManager.h"
#include "LogCapture.h"
#include "SettingsDialog.h"
#include "SliderBar.h"
#include "TestSupport.h"
#include "XKeyboardClient.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

constexpr quint16 kHotkeyModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT;
const QString kOnOff = QStringLiteral("com_glimora_hotkey_turnOffOn");
const QString kNext = QStringLiteral("com_glimora_hotkey_nextEffect");

// The application object on the test desktop, without strips; the settings are opened the way
// the main window's settings button and the tray's entry do.
class SettingsFromTheApplication : public ::testing::Test {
protected:
    void SetUp() override {
        m_previousDir = QDir::currentPath();
        QDir::setCurrent(TestSupport::binDir());
        qputenv("GLIMORA_SERIAL_PORTS", "");
        m_app = std::make_unique<GlimoraApp>();
        LanguageManager::instance()->setLanguage("zh");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    }
    void TearDown() override {
        LanguageManager::instance()->setLanguage("zh");
        m_app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qunsetenv("GLIMORA_SERIAL_PORTS");
        QDir::setCurrent(m_previousDir);
    }

    // Asks for the settings and runs what the test does while the modal dialog is up; the
    // dialog is closed afterwards.
    void withSettingsOpen(const std::function<void(SettingsDialog *)> &whileOpen,
                          const std::function<void()> &ask = {}) {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            SettingsDialog *dialog = nullptr;
            const bool up = TestSupport::waitUntil([&] {
                dialog = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget());
                return dialog != nullptr && dialog->isVisible();
            });
            EXPECT_TRUE(up);
            if (up) {
                whileOpen(dialog);
                ran = true;
                dialog->reject();
            }
        });
        if (ask) {
            ask();
        } else {
            Q_EMIT m_app->mainWindow().settingsBtnTriggered();
        }
        EXPECT_TRUE(ran);
    }

    static int rowOf(HotKeyEditWidget *page, const QString &description) {
        for (int row = 0; row < page->model()->rowCount(); ++row) {
            if (page->model()->index(row, 1).data().toString() == description) {
                return row;
            }
        }
        return -1;
    }

    // Presses the keys in the key cell of the row, as a person does after a double click.
    static void typeInKeyCell(HotKeyEditWidget *page, int row, Qt::Key key) {
        page->tableView()->edit(page->model()->index(row, 0));
        QLineEdit *editor = page->tableView()->viewport()->findChild<QLineEdit *>();
        ASSERT_NE(editor, nullptr);
        QTest::keyClick(editor, key, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString m_previousDir;
    std::unique_ptr<GlimoraApp> m_app;
    XKeyboardClient m_keyboard;
};

TEST_F(SettingsFromTheApplication, TheDialogOpensModallyOverTheMainWindowWithEveryHotkey) {
    auto *settingsButton = m_app->mainWindow().findChild<QPushButton *>("pushButton_settings");
    ASSERT_NE(settingsButton, nullptr);
    withSettingsOpen(
        [&](SettingsDialog *dialog) {
            EXPECT_TRUE(dialog->isModal());
            EXPECT_EQ(dialog->parentWidget(), &m_app->mainWindow());
            HotKeyEditWidget *page = dialog->hotkeyEditWidget();
            const auto &actions = m_app->hotkeyActions();
            ASSERT_EQ(page->model()->rowCount(), actions.size());
            int row = 0;
            for (auto it = actions.constBegin(); it != actions.constEnd(); ++it, ++row) {
                EXPECT_EQ(page->model()->index(row, 0).data().toString(),
                          it->sequence.toString(QKeySequence::PortableText));
                EXPECT_EQ(page->model()->index(row, 1).data().toString(), it->name);
            }
        },
        [&] { QTest::mouseClick(settingsButton, Qt::LeftButton); });
    // Destroyed when it closed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(m_app->mainWindow().findChild<SettingsDialog *>(), nullptr);

    // The tray's settings entry asks for the same.
    const QList<QAction *> trayEntries = m_app->mainWindow().findChildren<QAction *>();
    QAction *settingsEntry = nullptr;
    for (QAction *action : trayEntries) {
        if (action->text() == "设置") {
            settingsEntry = action;
        }
    }
    ASSERT_NE(settingsEntry, nullptr);
    bool opened = false;
    QTimer::singleShot(0, [&] {
        opened = TestSupport::waitUntil([] {
            return qobject_cast<SettingsDialog *>(QApplication::activeModalWidget()) != nullptr;
        });
        if (opened) {
            QApplication::activeModalWidget()->close();
        }
    });
    settingsEntry->trigger();
    EXPECT_TRUE(opened);
}

TEST_F(SettingsFromTheApplication, PressingKeysInTheKeyCellRebindsTheActionAndFreesTheOldKeys) {
    ASSERT_TRUE(m_keyboard.isConnected());
    const XKeyboardClient::Combo oldCombo{XK_F10, kHotkeyModifiers};
    const XKeyboardClient::Combo newCombo{XK_F9, kHotkeyModifiers};
    ASSERT_FALSE(m_keyboard.isFree(oldCombo));
    ASSERT_TRUE(m_keyboard.isFree(newCombo));

    withSettingsOpen([&](SettingsDialog *dialog) {
        HotKeyEditWidget *page = dialog->hotkeyEditWidget();
        const int onOffRow = rowOf(page, "全开全关切换");
        ASSERT_GE(onOffRow, 0);
        typeInKeyCell(page, onOffRow, Qt::Key_F9);
        EXPECT_EQ(page->model()->index(onOffRow, 0).data().toString(), "Ctrl+Alt+Shift+F9");
        EXPECT_EQ(m_app->hotkeyActions().value(kOnOff).sequence, QKeySequence("Ctrl+Alt+Shift+F9"));
        EXPECT_TRUE(m_keyboard.isFree(oldCombo));
        EXPECT_FALSE(m_keyboard.isFree(newCombo));
        EXPECT_EQ(ConfigurationManager::instance()
                      ->globalValue("hotkeyBinding")
                      .toObject()
                      .value(kOnOff)
                      .toString(),
                  "Ctrl+Alt+Shift+F9");
        // On disk at once, as the window's other choices: a crash now keeps the new key.
        ASSERT_TRUE(TestSupport::settingsOnDisk());
        QFile global(ConfigurationManager::instance()->configPath() + "/global.json");
        ASSERT_TRUE(global.open(QIODevice::ReadOnly)) << global.fileName().toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(global.readAll())
                      .object()
                      .value("hotkeyBinding")
                      .toObject()
                      .value(kOnOff)
                      .toString(),
                  "Ctrl+Alt+Shift+F9");

        // Another action may not take the keys the first one holds now.
        const int nextRow = rowOf(page, "切换到下一个模式");
        ASSERT_GE(nextRow, 0);
        typeInKeyCell(page, nextRow, Qt::Key_F9);
        EXPECT_EQ(page->model()->index(nextRow, 0).data().toString(), "Ctrl+Alt+Shift+Right");
        EXPECT_EQ(m_app->hotkeyActions().value(kNext).sequence,
                  QKeySequence("Ctrl+Alt+Shift+Right"));
    });
}

// The keys of another action, pressed in a key cell, are recorded there instead of running
// that action; the edit is refused with the reason shown, and afterwards the keys run their
// action again. In both languages, with real key events from another X client.
TEST_F(SettingsFromTheApplication, ABoundCombinationIsRecordedAndRefusedWithItsReason) {
    ASSERT_TRUE(m_keyboard.isConnected());
    const XKeyboardClient::Combo down{XK_Down, kHotkeyModifiers};
    const QString ranDown = QStringLiteral("The hotkey action has executed");
    const struct {
        const char *lang;
        const char *nextEffect;
        const char *brightnessDown;
    } languages[] = {
        {"zh", "切换到下一个模式", "降低亮度"},
        {"en", "Switch to the next mode", "Decrease brightness"},
    };
    for (const auto &language : languages) {
        SCOPED_TRACE(language.lang);
        LanguageManager::instance()->setLanguage(QString::fromLatin1(language.lang));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        ASSERT_FALSE(m_keyboard.isFree(down));
        LogCapture log;
        withSettingsOpen([&](SettingsDialog *dialog) {
            auto *bar = dialog->findChild<SliderBar *>("sliderBar");
            ASSERT_TRUE(TestSupport::waitUntil([&] { return !bar->itemRect(1).isEmpty(); }));
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->itemRect(1).center().toPoint());
            HotKeyEditWidget *page = dialog->hotkeyEditWidget();
            ASSERT_TRUE(TestSupport::waitUntil([&] { return page->isVisible(); }));
            const int row = rowOf(page, QString::fromUtf8(language.nextEffect));
            ASSERT_GE(row, 0);
            QTableView *view = page->tableView();
            view->edit(page->model()->index(row, 0));
            auto *editor = view->viewport()->findChild<QLineEdit *>();
            ASSERT_NE(editor, nullptr);
            dialog->activateWindow();
            ASSERT_TRUE(TestSupport::waitUntil(
                [&] { return dialog->isActiveWindow() && QApplication::focusWidget() == editor; }));
            // Recording: the program's keys are free for its own window.
            EXPECT_TRUE(m_keyboard.isFree(down));

            m_keyboard.type(down);
            EXPECT_TRUE(TestSupport::waitUntil([&] {
                return editor->text() == QLatin1String("Ctrl+Alt+Shift+Down");
            })) << editor->text().toStdString();
            m_keyboard.type({XK_Return, 0});
            ASSERT_TRUE(TestSupport::waitUntil([&] { return page->messageLabel()->isVisible(); }));
            const QString reason = page->messageLabel()->text();
            EXPECT_TRUE(reason.contains("Ctrl+Alt+Shift+Down")) << reason.toStdString();
            EXPECT_TRUE(reason.contains(QString::fromUtf8(language.brightnessDown)))
                << reason.toStdString();
            EXPECT_EQ(page->model()->index(row, 0).data().toString(), "Ctrl+Alt+Shift+Right");
            EXPECT_EQ(m_app->hotkeyActions().value(kNext).sequence,
                      QKeySequence("Ctrl+Alt+Shift+Right"));
            EXPECT_FALSE(log.contains(ranDown)) << "the recorded keys ran their action";
            saveScreen(QStringLiteral("hotkey-refused-") + QLatin1String(language.lang));

            // The editor is gone: the program holds its keys again and they do their work.
            ASSERT_TRUE(TestSupport::waitUntil([&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return view->viewport()->findChild<QLineEdit *>() == nullptr;
            }));
            EXPECT_FALSE(m_keyboard.isFree(down));
            m_keyboard.type(down);
            EXPECT_TRUE(log.waitFor(ranDown, 10000));
        });
    }
}

TEST_F(SettingsFromTheApplication, ChoosingEnglishRetranslatesTheMainWindowAtOnce) {
    auto *settingsButton = m_app->mainWindow().findChild<QPushButton *>("pushButton_settings");
    ASSERT_NE(settingsButton, nullptr);
    EXPECT_EQ(settingsButton->text(), "设置");
    withSettingsOpen([&](SettingsDialog *dialog) {
        auto *languages = dialog->findChild<QComboBox *>("cbxLanguage");
        ASSERT_NE(languages, nullptr);
        EXPECT_EQ(languages->itemText(0), "中文");
        languages->setCurrentIndex(languages->findData("en"));
        // While the dialog is still open.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return settingsButton->text() == "Settings"; }));
        EXPECT_EQ(dialog->windowTitle(), "Settings");
    });
    EXPECT_EQ(LanguageManager::instance()->currentLanguage(), "en");
    EXPECT_EQ(ConfigurationManager::instance()->globalValue("language").toString(), "en");
}

} // namespace
