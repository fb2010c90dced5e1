/*
 * Drives the help dialog through its view model and reads the outcome from the dialog's widgets,
 * which are found by object name. What is set on the model comes out as texts, visibility and
 * enabled states; clicks and keystrokes go the other way, into the model's properties and
 * commands. Each test starts with a fresh model, and dialogs built on the same model follow it
 * together. The expected texts are Chinese unless the English translator is installed, which each
 * test that installs it removes again. Tests that compare pixels, positions or pictures show the
 * dialog in its style first.
 */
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
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

namespace {

// The version the offers are measured against: the tests count 1.0.0 as older and 1.0.0.231122 as
// newer.
const QString kRunning = QStringLiteral("1.0.0.231121");

// Types the text the way an input method hands it over: one key event per character.
void type(QWidget *widget, const QString &text) {
    // The key is unknown and only the text is set, so the widget has to go by the text.
    // sendEvent() delivers at once and to this very widget: no focus is needed, and the result can
    // be read straight after the call.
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
        // The application's version is global and is set before the model is made, so that each
        // test begins with the same running version, whatever ran before it.
        QCoreApplication::setApplicationVersion(kRunning);
        m_model = std::make_shared<HelpDialogViewModel>();
    }
    // A widget that is missing or of another type fails the test with its name, but does not stop
    // it: the caller gets null.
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
    // isVisibleTo() tells whether a widget would be seen if the dialog were shown. Most tests
    // never show it, and isVisible() would then be false for everything.
    static VersionPage versionPage(HelpDialog &dialog) {
        auto *latest = child<QLabel>(dialog, "latestVerLabel");
        return {child<QLabel>(dialog, "latestVerDescLabel")->text(),
                latest->isVisibleTo(&dialog) ? latest->text() : QString(),
                child<QPushButton>(dialog, "updateBtn")->isVisibleTo(&dialog)};
    }

    // Shows the dialog on the desktop in the program's own style; false when it never appears.
    static bool showStyled(HelpDialog &dialog) {
        // The style comes before the first show, so that sizes and colours are the styled ones
        // from the start. Tests that measure or take pictures must assert the result, as without a
        // window there is nothing to measure.
        dialog.setStyleSheet(UiTest::defaultStyleSheet());
        dialog.show();
        return QTest::qWaitForWindowExposed(&dialog, TestSupport::kWaitMs);
    }

    std::shared_ptr<HelpDialogViewModel> m_model;
};

TEST_F(HelpDialogTest, TheVersionPageOffersTheUpdateOnlyForANewerVersion) {
    // Versions are compared part by part, not by length: "1.1" is shorter than the running
    // 1.0.0.231121 but newer, as 1 > 0 in its second part, while "1.0.0" is not. An empty version
    // means that none is known, and reads as being up to date.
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
        // Set before the dialog is built, so these rows check the page as first filled in; the
        // next test covers a change while it is open.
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
    // No events are processed before the checks: the page has to change within this call.
    m_model->setLatestVersion("2.0");
    EXPECT_EQ(versionPage(dialog).latest, "2.0");
    EXPECT_TRUE(versionPage(dialog).offer);
}

// The brightest pixel of the widget as drawn: the text of a button.
int brightest(QWidget *widget) {
    // Takes the highest grey value, from 0 to 255, over all pixels. On a button whose text is
    // lighter than its ground that is the text; an empty picture gives 0.
    const QImage image = widget->grab().toImage();
    int most = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            most = std::max(most, qGray(image.pixel(x, y)));
        }
    }
    return most;
}

TEST_F(HelpDialogTest, WithoutAServiceNothingCanBeCheckedOrSentAndThePagesSaySo) {
    m_model->setLatestVersion("2.0");
    HelpDialog dialog(m_model);
    // The brightness measured below comes from the style sheet, so the dialog has to be shown with
    // it.
    ASSERT_TRUE(showStyled(dialog));
    auto *send = child<QPushButton>(dialog, "pushButton_send");
    auto *notice = child<QLabel>(dialog, "noServiceLabel");
    // The send button and the notice are on this page, which must be the current one for the
    // notice to count as visible.
    child<QStackedWidget>(dialog, "stackedWidget")->setCurrentIndex(1);
    EXPECT_TRUE(send->isEnabled());
    EXPECT_FALSE(notice->isVisibleTo(&dialog));
    // Taken before the service goes, as the counterpart of the dimmed text.
    const int enabledText = brightest(send);

    m_model->setServiceAvailable(false);
    // A missing service outweighs a known newer version: 2.0 is set, yet neither its number nor
    // the offer remains.
    EXPECT_EQ(versionPage(dialog).description, "未设置服务地址，无法检查更新");
    EXPECT_FALSE(versionPage(dialog).offer);
    EXPECT_FALSE(send->isEnabled());
    EXPECT_TRUE(notice->isVisibleTo(&dialog));
    EXPECT_EQ(notice->text(), "未设置服务地址，无法发送反馈");
    // Drawn as a button that cannot be pressed: its text is dimmed, not white.
    const int disabledText = brightest(send);
    // The gap between 200 and 160 leaves room for differences in drawing, while no single
    // brightness can pass as both states.
    EXPECT_GE(enabledText, 200);
    EXPECT_LE(disabledText, 160);
    UiTest::saveArtifact(&dialog, "help-feedback-no-service.png");
}

// Whatever the service named as its version is shown as the characters it is made of.
TEST_F(HelpDialogTest, EveryTextIsShownAsPlainText) {
    // Read as rich text this would show a bold x and ask for an image. The label has to show the
    // tags themselves.
    const QString hostile = QStringLiteral("9.0<b>x</b><img src=\"/dev/zero\">");
    m_model->setLatestVersion(hostile);
    HelpDialog dialog(m_model);
    EXPECT_EQ(versionPage(dialog).latest, hostile);
    // QLabel guesses the format by default and takes text like the above for rich text. Every
    // label of the dialog is looked at, so a new one must be set to plain text as well, or be
    // named among the exceptions.
    for (QLabel *label : dialog.findChildren<QLabel *>()) {
        if (label->objectName() == "label_web" || label->objectName() == "label_email") {
            continue; // the maker's own links
        }
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
}

TEST_F(HelpDialogTest, TheVersionPageTellsWhatBecameOfTheCheckAndTheDownload) {
    using Activity = HelpDialogViewModel::UpdateActivity;
    using Failure = NetRCManager::Failure;
    // The activity chooses the sentence and the failure its ending. A failed check goes into the
    // description, as there is no version to name; a failed download goes into the status line and
    // leaves the version standing.
    const struct {
        const char *latest;
        Activity activity;
        Failure failure;
        const char *description;
        // While downloading or installing, the button stays in view but cannot be pressed, which
        // keeps a second download from starting. After a failure it can be pressed again to retry.
        bool offerEnabled; // only with a newer version
        const char *status;
    } cases[] = {
        {"", Activity::Checking, Failure::None, "正在检查更新…", false, ""},
        {"", Activity::Idle, Failure::None, "已是最新版本", false, ""},
        {"", Activity::CheckFailed, Failure::Unreachable, "无法检查更新：无法连接到服务", false,
         ""},
        {"", Activity::CheckFailed, Failure::TooSlow, "无法检查更新：服务响应太慢", false, ""},
        {"", Activity::CheckFailed, Failure::Interrupted, "无法检查更新：传输中断", false, ""},
        {"", Activity::CheckFailed, Failure::BadAnswer, "无法检查更新：服务的回复无法使用", false,
         ""},
        {"9.0", Activity::Idle, Failure::None, "最新版本号：", true, ""},
        {"9.0", Activity::Downloading, Failure::None, "最新版本号：", false, "正在下载更新…"},
        {"9.0", Activity::DownloadFailed, Failure::NoService, "最新版本号：", true,
         "更新未下载：未设置服务地址"},
        {"9.0", Activity::DownloadFailed, Failure::Unreachable, "最新版本号：", true,
         "更新未下载：无法连接到服务"},
        {"9.0", Activity::DownloadFailed, Failure::TooSlow, "最新版本号：", true,
         "更新未下载：服务响应太慢"},
        {"9.0", Activity::DownloadFailed, Failure::Interrupted, "最新版本号：", true,
         "更新未下载：传输中断"},
        {"9.0", Activity::DownloadFailed, Failure::BadAnswer, "最新版本号：", true,
         "更新未下载：服务的回复无法使用"},
        {"9.0", Activity::DownloadFailed, Failure::NotHttps, "最新版本号：", true,
         "更新未下载：更新未通过 https 提供，已拒绝下载"},
        {"9.0", Activity::DownloadFailed, Failure::DigestMismatch, "最新版本号：", true,
         "更新未下载：安装文件与公布的校验值不符，已拒绝"},
        {"9.0", Activity::DownloadFailed, Failure::FileError, "最新版本号：", true,
         "更新未下载：无法保存安装文件"},
        {"9.0", Activity::Installing, Failure::None, "最新版本号：", false,
         "更新已下载，正在启动安装程序，程序即将退出…"},
    };
    // The page follows the model while it is open.
    HelpDialog dialog(m_model);
    auto *update = child<QPushButton>(dialog, "updateBtn");
    auto *status = child<QLabel>(dialog, "updateStatusLabel");
    // The one dialog goes through all rows, so each row also checks that nothing is left of the
    // one before, such as a status line that has to disappear.
    for (const auto &c : cases) {
        // Rows without a status are named by their description, so that no trace is empty.
        SCOPED_TRACE(c.status[0] ? c.status : c.description);
        m_model->setLatestVersion(QString::fromLatin1(c.latest));
        m_model->setUpdateStatus(c.activity, c.failure);
        const VersionPage page = versionPage(dialog);
        EXPECT_EQ(page.description, QString::fromUtf8(c.description));
        EXPECT_EQ(page.offer, c.latest[0] != '\0');
        // Joined with the offer, because a hidden button may be enabled or not without anyone
        // seeing it.
        EXPECT_EQ(page.offer && update->isEnabled(), c.offerEnabled);
        EXPECT_EQ(status->isVisibleTo(&dialog) ? status->text() : QString(),
                  QString::fromUtf8(c.status));
    }

    ASSERT_TRUE(showStyled(dialog));
    UiTest::saveArtifact(&dialog, "help-download-refused-zh.png");

    // The same in English, in a dialog opened in that language.
    QTranslator english;
    ASSERT_TRUE(english.load(TestSupport::binDir() + "/languages/glimora_en.qm"));
    // Installed before the second dialog is built, so that its texts are translated from the
    // start. Should an assertion leave the test early, the translator's destructor takes it out of
    // the application.
    QCoreApplication::installTranslator(&english);
    HelpDialog inEnglish(m_model);
    // Both dialogs share the model, so the state left by the last row is replaced before the
    // English one is read.
    m_model->setLatestVersion(QString());
    m_model->setUpdateStatus(Activity::CheckFailed, Failure::TooSlow);
    EXPECT_EQ(versionPage(inEnglish).description,
              "Cannot check for updates: the service is too slow to answer");
    m_model->setLatestVersion("9.0");
    m_model->setUpdateStatus(Activity::DownloadFailed, Failure::DigestMismatch);
    EXPECT_EQ(child<QLabel>(inEnglish, "updateStatusLabel")->text(),
              "The update was not downloaded: refused: the installer does not match its "
              "announced digest");
    ASSERT_TRUE(showStyled(inEnglish));
    UiTest::saveArtifact(&inEnglish, "help-download-refused-en.png");
    QCoreApplication::removeTranslator(&english);
}

// A running download shows how far it is: the amount beside the text and a bar, which only
// moves while the size is unknown; the bar goes with the download's end or failure, and the
// next download starts again from nothing.
TEST_F(HelpDialogTest, ARunningDownloadShowsHowFarItIs) {
    using Activity = HelpDialogViewModel::UpdateActivity;
    using Failure = NetRCManager::Failure;
    const qint64 mb = 1024 * 1024;
    const QLocale locale;
    // Words an amount as the page is expected to: units of 1024 with the traditional names and one
    // decimal, so 8 * mb reads "8.0 MB" in an English locale. Going through the locale keeps the
    // test independent of the machine's decimal sign.
    const auto size = [&locale](qint64 bytes) {
        return locale.formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
    };
    const QString downloading = QString::fromUtf8("正在下载更新…");
    m_model->setLatestVersion("9.0");
    HelpDialog dialog(m_model);
    auto *status = child<QLabel>(dialog, "updateStatusLabel");
    auto *bar = child<QProgressBar>(dialog, "updateProgressBar");
    // Text, visibility, maximum and value are compared as one, so that a step cannot get one right
    // at the cost of another.
    const auto shown = [&] {
        return std::make_tuple(status->isVisibleTo(&dialog) ? status->text() : QString(),
                               bar->isVisibleTo(&dialog), bar->maximum(), bar->value());
    };

    // Before the size is known the bar only moves: it has no value, which a progress bar
    // keeps as one below its minimum.
    const int noValue = -1;
    m_model->setUpdateStatus(Activity::Downloading);
    // A progress bar whose minimum and maximum are both 0 is drawn as busy, without a share done.
    EXPECT_EQ(shown(), std::make_tuple(downloading, true, 0, noValue));
    EXPECT_EQ(bar->minimum(), 0);
    // A total of -1 means that the size is unknown: the amount is shown alone and the bar stays
    // busy. With a size the bar runs to 1000 and not to the bytes, which may exceed its int range:
    // 1 of 8 MB is 1000 / 8 = 125, and 6 of 8 is 750.
    const struct {
        qint64 received;
        qint64 total;
        QString text;
        int maximum;
        int value;
    } steps[] = {
        {mb, -1, downloading + ' ' + size(mb), 0, noValue},
        {mb, 8 * mb, downloading + ' ' + size(mb) + " / " + size(8 * mb), 1000, 125},
        {6 * mb, 8 * mb, downloading + ' ' + size(6 * mb) + " / " + size(8 * mb), 1000, 750},
        {8 * mb, 8 * mb, downloading + ' ' + size(8 * mb) + " / " + size(8 * mb), 1000, 1000},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.received);
        m_model->setDownloadProgress(step.received, step.total);
        const auto [text, visible, maximum, value] = shown();
        EXPECT_EQ(text, step.text);
        EXPECT_TRUE(visible);
        EXPECT_EQ(maximum, step.maximum);
        EXPECT_EQ(value, step.value);
    }

    m_model->setUpdateStatus(Activity::DownloadFailed, Failure::Interrupted);
    EXPECT_FALSE(bar->isVisibleTo(&dialog));
    EXPECT_TRUE(status->text().startsWith(QString::fromUtf8("更新未下载：")))
        << status->text().toStdString();
    // Progress that comes in late for a download that is over changes nothing.
    m_model->setDownloadProgress(9 * mb, 10 * mb);
    EXPECT_TRUE(status->text().startsWith(QString::fromUtf8("更新未下载：")));

    // Starting a download resets the counts in the model itself, to 0 received and an unknown size
    // of -1, before any progress is told.
    m_model->setUpdateStatus(Activity::Downloading);
    EXPECT_EQ(m_model->downloadedBytes(), 0);
    EXPECT_EQ(m_model->downloadSize(), -1);
    // The bar of the last download stood full; the new one shows nothing of it.
    EXPECT_EQ(shown(), std::make_tuple(downloading, true, 0, noValue));
    m_model->setUpdateStatus(Activity::Idle);
    EXPECT_FALSE(bar->isVisibleTo(&dialog));
    EXPECT_FALSE(status->isVisibleTo(&dialog));
}

// A finished download hands over to the installer and the program ends a moment later: the
// bar goes, and the page says why, in the user's language.
TEST_F(HelpDialogTest, AFinishedDownloadSaysTheInstallerIsStarting) {
    using Activity = HelpDialogViewModel::UpdateActivity;
    const qint64 size = 8 * 1024 * 1024;
    m_model->setLatestVersion("9.0");
    HelpDialog dialog(m_model);
    auto *status = child<QLabel>(dialog, "updateStatusLabel");
    auto *bar = child<QProgressBar>(dialog, "updateProgressBar");
    auto *update = child<QPushButton>(dialog, "updateBtn");
    m_model->setUpdateStatus(Activity::Downloading);
    // A full bar, so that its disappearance below cannot come from a download that never showed
    // one.
    m_model->setDownloadProgress(size, size);
    ASSERT_TRUE(bar->isVisibleTo(&dialog));

    // As the application tells it: the download ends, then the installer is started.
    m_model->setUpdateStatus(Activity::Idle);
    // Installing follows Idle directly. The page must not stay with what Idle shows, which is no
    // status line at all.
    m_model->setUpdateStatus(Activity::Installing);
    EXPECT_FALSE(bar->isVisibleTo(&dialog));
    ASSERT_TRUE(status->isVisibleTo(&dialog));
    EXPECT_EQ(status->text(), QString::fromUtf8("更新已下载，正在启动安装程序，程序即将退出…"));
    // Nothing more to download while the program makes way for the installer.
    EXPECT_TRUE(update->isVisibleTo(&dialog));
    EXPECT_FALSE(update->isEnabled());
    // Progress arriving late changes nothing.
    m_model->setDownloadProgress(size / 2, size);
    EXPECT_FALSE(bar->isVisibleTo(&dialog));
    EXPECT_EQ(status->text(), QString::fromUtf8("更新已下载，正在启动安装程序，程序即将退出…"));

    QTranslator english;
    ASSERT_TRUE(english.load(TestSupport::binDir() + "/languages/glimora_en.qm"));
    QCoreApplication::installTranslator(&english);
    // Built when the state is already Installing: no change is announced to it, so it has to read
    // the state from the model as it is made.
    HelpDialog inEnglish(m_model);
    EXPECT_EQ(child<QLabel>(inEnglish, "updateStatusLabel")->text(),
              "The update has been downloaded: starting the installer, the program will close…");
    ASSERT_TRUE(showStyled(inEnglish));
    UiTest::saveArtifact(&inEnglish, "help-installer-starting-en.png");
    QCoreApplication::removeTranslator(&english);
}

// However long the text of a failed check or download, the running version stays beside its
// title, and so does the newer one while it is offered.
TEST_F(HelpDialogTest, TheVersionNumbersKeepTheirPlaceWhateverThePageTells) {
    using Activity = HelpDialogViewModel::UpdateActivity;
    using Failure = NetRCManager::Failure;
    // The texts range from none to the longest refusals. A layout that shares the row's width by
    // the length of the text would move the numbers between these states.
    const struct {
        const char *latest;
        Activity activity;
        Failure failure;
    } states[] = {
        {"", Activity::Idle, Failure::None},
        {"", Activity::Checking, Failure::None},
        {"", Activity::CheckFailed, Failure::BadAnswer},
        {"9.0", Activity::Idle, Failure::None},
        {"9.0", Activity::Downloading, Failure::None},
        {"9.0", Activity::DownloadFailed, Failure::DigestMismatch},
        {"9.0", Activity::DownloadFailed, Failure::NotHttps},
    };
    // Loaded once and kept outside the loop: the application holds only a pointer to an installed
    // translator, which has to live as long as it is installed.
    QTranslator english;
    ASSERT_TRUE(english.load(TestSupport::binDir() + "/languages/glimora_en.qm"));
    for (const char *language : {"zh", "en"}) {
        SCOPED_TRACE(language);
        const bool inEnglish = qstrcmp(language, "en") == 0;
        if (inEnglish) {
            QCoreApplication::installTranslator(&english);
        }
        // The second language would otherwise start in the last state of the first, with 9.0 and a
        // failed download, and take its reference position from there.
        m_model->setLatestVersion(QString());
        m_model->setUpdateStatus(Activity::Idle);
        HelpDialog dialog(m_model);
        ASSERT_TRUE(showStyled(dialog));
        auto *current = child<QLabel>(dialog, "currentVerLabel");
        auto *currentTitle = child<QLabel>(dialog, "label_12");
        auto *latest = child<QLabel>(dialog, "latestVerLabel");
        auto *latestTitle = child<QLabel>(dialog, "latestVerDescLabel");
        // A changed text only queues a new layout. Processing the events carries it out, so that
        // the position read is the one the user would see; without that the old place would be
        // reported and the test would pass for nothing.
        const auto place = [&dialog](QLabel *label) {
            QCoreApplication::processEvents();
            return label->mapTo(&dialog, QPoint(0, 0));
        };
        // The reference is taken with the short text of the up-to-date page, and the states below
        // are held against it.
        const QPoint currentPlace = place(current);
        for (const auto &state : states) {
            // Activity and failure in one number: activity 2 with failure 3 gives 203.
            SCOPED_TRACE(int(state.activity) * 100 + int(state.failure));
            m_model->setLatestVersion(QString::fromLatin1(state.latest));
            m_model->setUpdateStatus(state.activity, state.failure);
            EXPECT_EQ(place(current), currentPlace);
            // Right after its title, not at the far end of the row.
            EXPECT_LT(place(current).x() - (place(currentTitle).x() + currentTitle->width()), 20);
            // Without a newer version the number is hidden and its place means nothing.
            // isVisible() will do here, as the dialog is shown.
            if (latest->isVisible()) {
                EXPECT_LT(place(latest).x() - (place(latestTitle).x() + latestTitle->width()), 20);
            }
            // Pictures are kept of the failures only. Kind, failure and language all go into the
            // name, so that no picture replaces another.
            if (state.failure != Failure::None) {
                UiTest::saveArtifact(&dialog, QStringLiteral("help-version-%1-%2-%3.png")
                                                  .arg(state.activity == Activity::CheckFailed
                                                           ? QStringLiteral("check-failed")
                                                           : QStringLiteral("download-failed"))
                                                  .arg(int(state.failure))
                                                  .arg(QString::fromLatin1(language)));
            }
        }
        if (inEnglish) {
            QCoreApplication::removeTranslator(&english);
        }
    }
}

TEST_F(HelpDialogTest, SendingPassesMessageAndContactAndWaitsForTheAnswer) {
    QStringList sent;
    // Plays the application's part: it records what it is handed and reports that the sending has
    // begun. The button is disabled by that report to the model, not by the click itself.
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
    // Each send adds two entries, message and contact.
    EXPECT_EQ(sent, QStringList({"", "tester@example.com"}));
    EXPECT_FALSE(send->isEnabled());
    // A click on a disabled button does nothing, so the list stays at the two entries of the first
    // send.
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_EQ(sent.size(), 2);

    // The answer has come in. Whatever it was, the user may send again.
    m_model->setSendingFeedback(false);
    EXPECT_TRUE(send->isEnabled());
    child<QTextEdit>(dialog, "userMsgEdit")->setPlainText("灯不亮\nsecond line");
    QTest::mouseClick(send, Qt::LeftButton);
    // The first two entries are those of the first send. The line break and the Chinese characters
    // have to arrive unchanged.
    EXPECT_EQ(sent.mid(2), QStringList({"灯不亮\nsecond line", "tester@example.com"}));
    // The dialog keeps both texts.
    EXPECT_EQ(child<QTextEdit>(dialog, "userMsgEdit")->toPlainText(), "灯不亮\nsecond line");
}

TEST_F(HelpDialogTest, TheAttachLogsChoiceReachesTheModel) {
    HelpDialog dialog(m_model);
    auto *box = child<QCheckBox>(dialog, "checkBox_2");
    EXPECT_TRUE(box->isChecked());
    // Off comes first because the box starts checked: setting it to the state it already has would
    // signal nothing and test nothing.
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
    // The command is set after the dialog was built, so the dialog has to look for it at the click
    // and not when it is made. As this command reports no download to the model, the button stays
    // enabled and the second click counts too.
    m_model->setUpdateCommand([&] { ++runs; });
    QTest::mouseClick(update, Qt::LeftButton);
    QTest::mouseClick(update, Qt::LeftButton);
    EXPECT_EQ(runs, 2);
}

TEST_F(HelpDialogTest, TheContactEditTakesOnlyTheAllowedCharactersAndTellsEveryKeystroke) {
    // Spaces, hyphens, underscores and accented letters are dropped while the characters around
    // them stay; Chinese characters, Latin letters, digits, dots and @ are kept. The alphabet is
    // cut after 20 characters, at the t.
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
        // Emptied before the dialog is built, so that each row types into an empty field.
        m_model->setUserContactInfo(QString());
        HelpDialog dialog(m_model);
        auto *edit = child<QLineEdit>(dialog, "userContactInfoEdit");
        // Starts listening after the model was emptied, and so counts the changes made by typing
        // alone.
        QSignalSpy changes(m_model.get(), &HelpDialogViewModel::userContactInfoChanged);
        type(edit, QString::fromUtf8(c.typed));
        EXPECT_EQ(edit->text(), QString::fromUtf8(c.kept));
        EXPECT_EQ(m_model->userContactInfo(), QString::fromUtf8(c.kept));
        // One change for each character kept and none for one dropped: "ab cd" is five keystrokes
        // but four changes, and the alphabet gives 20 for its 26.
        EXPECT_EQ(changes.count(), QString::fromUtf8(c.kept).size());
    }
}

TEST_F(HelpDialogTest, ThePageBarChoosesThePageAndFollowsTheLanguage) {
    m_model->setLatestVersion("1.2.0");
    m_model->setUserContactInfo("tester@example.com");
    HelpDialog dialog(m_model);
    ASSERT_TRUE(showStyled(dialog));
    auto *bar = child<SliderBar>(dialog, "sliderBar");
    auto *pages = child<QStackedWidget>(dialog, "stackedWidget");
    // The items get their places only once the bar has been laid out. Until the last one has an
    // area, the middle of its rectangle would be no place to click.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return bar->itemCount() == 3 && !bar->itemRect(2).isEmpty(); }));
    EXPECT_EQ(bar->items(), "版本信息;问题反馈;联系我们");
    EXPECT_FALSE(bar->horizontal());
    EXPECT_EQ(bar->barStyle(), SliderBar::BarStyle_Line_Left);

    // In the order of the page numbers, by which the loop picks them, not in the order in which
    // they are taken.
    const char *shots[] = {"help-version-page.png", "help-feedback-page.png",
                           "help-contact-page.png"};
    child<QTextEdit>(dialog, "userMsgEdit")->setPlainText("The strip stays dark after resume.");
    // The dialog opens on the version page, so going from the last page to the first makes each
    // click a real change. A first click on page 0 would pass even if the bar did nothing.
    for (int page : {2, 1, 0}) {
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                          bar->itemRect(page).center().toPoint());
        EXPECT_EQ(pages->currentIndex(), page);
        // The page changes at once but the bar's mark still slides. Waiting keeps the picture from
        // catching it half-way.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !bar->isSliding(); }));
        UiTest::saveArtifact(&dialog, QString::fromLatin1(shots[page]));
    }

    QTranslator english;
    ASSERT_TRUE(english.load(TestSupport::binDir() + "/languages/glimora_en.qm"));
    // Here the language changes under an open dialog. The events processed next bring it the news,
    // and the bar has to name its items anew without being rebuilt.
    QCoreApplication::installTranslator(&english);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->items(), "Version;Feedback;Contact us");
    QCoreApplication::removeTranslator(&english);
}

} // namespace
