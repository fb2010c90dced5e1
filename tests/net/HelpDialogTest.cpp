#include "NetTestSupport.h"

#include "HelpDialog.h"
#include "HelpDialogViewModel.h"
#include "SliderBar.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kRunning = QStringLiteral("1.0.0.231121");

// Types the text the way an input method hands it over: one key event per character.
void type(QWidget *widget, const QString &text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &release);
    }
}

class HelpDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        QCoreApplication::setApplicationVersion(kRunning);
        m_model = std::make_shared<HelpDialogViewModel>();
    }
    template <class T>
    static T *child(HelpDialog &dialog, const char *name) {
        T *widget = dialog.findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // What the version page tells: its description, the version shown (empty when hidden)
    // and whether the update button is there.
    struct VersionPage {
        QString description;
        QString latest;
        bool offer;
    };
    static VersionPage versionPage(HelpDialog &dialog) {
        auto *latest = child<QLabel>(dialog, "latestVerLabel");
        return {child<QLabel>(dialog, "latestVerDescLabel")->text(),
                latest->isVisibleTo(&dialog) ? latest->text() : QString(),
                child<QPushButton>(dialog, "updateBtn")->isVisibleTo(&dialog)};
    }

    std::shared_ptr<HelpDialogViewModel> m_model;
};

TEST_F(HelpDialogTest, TheVersionPageOffersTheUpdateOnlyForANewerVersion) {
    const struct {
        const char *latest;
        VersionPage page;
    } cases[] = {
        {"", {"已是最新版本", "", false}},
        {"1.0.0.231121", {"已是最新版本", "", false}},
        {"1.0.0", {"已是最新版本", "", false}},
        {"1.0.0.231122", {"最新版本号：", "1.0.0.231122", true}},
        {"1.1", {"最新版本号：", "1.1", true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.latest);
        m_model->setLatestVersion(QString::fromLatin1(c.latest));
        HelpDialog dialog(m_model);
        EXPECT_EQ(child<QLabel>(dialog, "currentVerLabel")->text(), kRunning);
        const VersionPage page = versionPage(dialog);
        EXPECT_EQ(page.description, c.page.description);
        EXPECT_EQ(page.latest, c.page.latest);
        EXPECT_EQ(page.offer, c.page.offer);
    }
}

TEST_F(HelpDialogTest, AnAnswerArrivingWhileTheDialogIsOpenTurnsThePageIntoTheOffer) {
    HelpDialog dialog(m_model);
    EXPECT_FALSE(versionPage(dialog).offer);
    m_model->setLatestVersion("2.0");
    EXPECT_EQ(versionPage(dialog).latest, "2.0");
    EXPECT_TRUE(versionPage(dialog).offer);
}

TEST_F(HelpDialogTest, WithoutAServiceNothingCanBeCheckedOrSent) {
    m_model->setServiceAvailable(false);
    m_model->setLatestVersion("2.0");
    HelpDialog dialog(m_model);
    EXPECT_EQ(versionPage(dialog).description, "未设置服务地址，无法检查更新");
    EXPECT_FALSE(versionPage(dialog).offer);
    EXPECT_FALSE(child<QPushButton>(dialog, "pushButton_send")->isEnabled());
}

TEST_F(HelpDialogTest, SendingPassesMessageAndContactAndWaitsForTheAnswer) {
    QStringList sent;
    m_model->setSendFeedbackCommand([&](QString msg, QString contact) {
        sent << msg << contact;
        m_model->setSendingFeedback(true);
    });
    m_model->setUserContactInfo("tester@example.com");
    HelpDialog dialog(m_model);
    auto *send = child<QPushButton>(dialog, "pushButton_send");
    EXPECT_EQ(send->property("class").toString(), "Button1");

    // An empty message is sent all the same.
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_EQ(sent, QStringList({"", "tester@example.com"}));
    EXPECT_FALSE(send->isEnabled());
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_EQ(sent.size(), 2);

    m_model->setSendingFeedback(false);
    EXPECT_TRUE(send->isEnabled());
    child<QTextEdit>(dialog, "userMsgEdit")->setPlainText("灯不亮\nsecond line");
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_EQ(sent.mid(2), QStringList({"灯不亮\nsecond line", "tester@example.com"}));
    // The dialog keeps both texts.
    EXPECT_EQ(child<QTextEdit>(dialog, "userMsgEdit")->toPlainText(), "灯不亮\nsecond line");
}

TEST_F(HelpDialogTest, TheAttachLogsChoiceReachesTheModel) {
    HelpDialog dialog(m_model);
    auto *box = child<QCheckBox>(dialog, "checkBox_2");
    EXPECT_TRUE(box->isChecked());
    box->setChecked(false);
    EXPECT_FALSE(m_model->attachLogs());
    box->setChecked(true);
    EXPECT_TRUE(m_model->attachLogs());
}

TEST_F(HelpDialogTest, TheUpdateButtonRunsTheUpdateCommandOnEveryClick) {
    m_model->setLatestVersion("9.0");
    HelpDialog dialog(m_model);
    auto *update = child<QPushButton>(dialog, "updateBtn");
    QTest::mouseClick(update, Qt::LeftButton); // no command yet: nothing
    int runs = 0;
    m_model->setUpdateCommand([&] { ++runs; });
    QTest::mouseClick(update, Qt::LeftButton);
    QTest::mouseClick(update, Qt::LeftButton);
    EXPECT_EQ(runs, 2);
}

TEST_F(HelpDialogTest, TheContactEditTakesOnlyTheAllowedCharactersAndTellsEveryKeystroke) {
    const struct {
        const char *typed;
        const char *kept;
    } cases[] = {
        {"ab cd", "abcd"},
        {"ab-cd_ef", "abcdef"},
        {"éaüb", "ab"},
        {"李雷韩梅梅", "李雷韩梅梅"},
        {"Tester1@example.com", "Tester1@example.com"},
        {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrst"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        m_model->setUserContactInfo(QString());
        HelpDialog dialog(m_model);
        auto *edit = child<QLineEdit>(dialog, "userContactInfoEdit");
        QSignalSpy changes(m_model.get(), &HelpDialogViewModel::userContactInfoChanged);
        type(edit, QString::fromUtf8(c.typed));
        EXPECT_EQ(edit->text(), QString::fromUtf8(c.kept));
        EXPECT_EQ(m_model->userContactInfo(), QString::fromUtf8(c.kept));
        EXPECT_EQ(changes.count(), QString::fromUtf8(c.kept).size());
    }
}

TEST_F(HelpDialogTest, ThePageBarChoosesThePageAndFollowsTheLanguage) {
    m_model->setLatestVersion("1.2.0");
    m_model->setUserContactInfo("tester@example.com");
    HelpDialog dialog(m_model);
    dialog.setStyleSheet(UiTest::defaultStyleSheet());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, TestSupport::kWaitMs));
    auto *bar = child<SliderBar>(dialog, "sliderBar");
    auto *pages = child<QStackedWidget>(dialog, "stackedWidget");
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return bar->itemCount() == 3 && !bar->itemRect(2).isEmpty(); }));
    EXPECT_EQ(bar->items(), "版本信息;问题反馈;联系我们");
    EXPECT_FALSE(bar->horizontal());
    EXPECT_EQ(bar->barStyle(), SliderBar::BarStyle_Line_Left);

    const char *shots[] = {"help-version-page.png", "help-feedback-page.png",
                           "help-contact-page.png"};
    child<QTextEdit>(dialog, "userMsgEdit")->setPlainText("The strip stays dark after resume.");
    for (int page : {2, 1, 0}) {
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                          bar->itemRect(page).center().toPoint());
        EXPECT_EQ(pages->currentIndex(), page);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !bar->isSliding(); }));
        UiTest::saveArtifact(&dialog, QString::fromLatin1(shots[page]));
    }

    QTranslator english;
    ASSERT_TRUE(english.load(TestSupport::binDir() + "/languages/glimora_en.qm"));
    QCoreApplication::installTranslator(&english);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->items(), "Version;Feedback;Contact us");
    QCoreApplication::removeTranslator(&english);
}

} // namespace
