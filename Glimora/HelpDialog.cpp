/*
 * Builds the help dialog, with its pages for version, feedback and contact, and keeps it in step
 * with a shared view model. The constructor creates the widgets, fills in their texts, loads the
 * view model's present values and then connects its change signals. From there data flows in a
 * circle: clicks and edits go to the view model as commands or setters, and its signals come back
 * to slots that read its state anew and redraw the part concerned. The slots keep no copy of that
 * state, so they may run at any time and in any order once the form is built.
 */
#include "HelpDialog.h"

#include "DialogStyle.h"
#include "GlimoraResources.h"
#include "HelpDialogViewModel.h"
#include "SliderBar.h"
#include "Utils.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRegExp>
#include <QRegExpValidator>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kTitleBarHeight = 30;
constexpr int kSliderBarWidth = 120;
const QSize kInitialSize(526, 397);
// The three page names in one string, in the order in which buildForm adds the pages. The macro
// only marks the text for translation; tr(kPageItems) looks it up at run time. A translation has
// to keep the order, since the chosen item's index is used as the page's index.
const char *const kPageItems = QT_TRANSLATE_NOOP("HelpDialog", "版本信息;问题反馈;联系我们");
// 4 to 20 characters: ASCII letters and digits, Chinese characters, '@' and '.'.
const char *const kContactPattern = "^[a-zA-Z0-9\u4e00-\u9fa5@.]{4,20}$";
const char *const kWebSite = "https://www.glimora.example";
const char *const kSupportMail = "support@glimora.example";

const char *const kEditStyle = "border-radius: 5px; border: 2px solid rgb(61, 61, 61); font: 9pt;"
                               " color: rgb(248, 248, 248);";
// %1 is the link's target and %2 the text shown for it. linkLabel escapes both before they go in.
const char *const kLinkTemplate = "<a href=\"%1\" style=\"color: rgb(248, 248, 248);\">%2</a>";
// Over the application's button style: a button that cannot be pressed looks like one.
const char *const kDisabledButtonStyle =
    "QPushButton:disabled{background-color: rgb(45, 45, 45); border: 2px solid rgb(52, 52, 52);"
    " color: rgb(115, 115, 115);}";
const char *const kNoticeStyle = "color: rgb(231, 150, 26);";
// The row of the latest version: its description, the version, then the rest of the row.
constexpr int kDescriptionInRow = 0;
// Both numbers are item positions within the row's layout, so they depend on the order in which
// versionRow adds title, version and stretch.
constexpr int kStretchInRow = 2;
// The progress bar counts in thousandths: an installer's size in bytes does not fit its int.
constexpr int kProgressSteps = 1000;
constexpr int kProgressBarHeight = 16;

// Why an update check or download failed, in the user's words.
QString failureText(NetRCManager::Failure failure) {
    // None leaves the switch for the empty string at the end. With no default label, a compiler
    // that warns about unhandled enumerators can point out a Failure value added later.
    switch (failure) {
    case NetRCManager::Failure::None:
        break;
    case NetRCManager::Failure::NoService:
        return HelpDialog::tr("未设置服务地址");
    case NetRCManager::Failure::Unreachable:
        return HelpDialog::tr("无法连接到服务");
    case NetRCManager::Failure::TooSlow:
        return HelpDialog::tr("服务响应太慢");
    case NetRCManager::Failure::Interrupted:
        return HelpDialog::tr("传输中断");
    case NetRCManager::Failure::BadAnswer:
        return HelpDialog::tr("服务的回复无法使用");
    case NetRCManager::Failure::NotHttps:
        return HelpDialog::tr("更新未通过 https 提供，已拒绝下载");
    case NetRCManager::Failure::DigestMismatch:
        return HelpDialog::tr("安装文件与公布的校验值不符，已拒绝");
    case NetRCManager::Failure::FileError:
        return HelpDialog::tr("无法保存安装文件");
    }
    return QString();
}

// Makes a centred label that shows the text as a link to href. The caller passes both as plain
// text, not as HTML.
QLabel *linkLabel(const QString &objectName, const QString &href, const QString &text,
                  QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::RichText);
    label->setAlignment(Qt::AlignCenter);
    // Makes the label hand a clicked link to the desktop's browser or mail program; without it a
    // click would only emit linkActivated.
    label->setOpenExternalLinks(true);
    // The two-argument form of arg fills both places in one pass. With two chained calls, a
    // sequence such as "%2" within the address would itself be taken for a place to fill.
    label->setText(
        QString::fromLatin1(kLinkTemplate).arg(href.toHtmlEscaped(), text.toHtmlEscaped()));
    return label;
}
} // namespace

// The order matters: buildForm has to come first, since everything after it uses the widgets it
// creates. The dialog shares ownership of the view model, which therefore lives at least as long
// as the dialog's connections to it. The parameter is empty after the move, so the body uses
// m_viewModel.
HelpDialog::HelpDialog(std::shared_ptr<HelpDialogViewModel> viewModel, QWidget *parent)
    : BaseDialog(parent)
    , m_viewModel(std::move(viewModel)) {
    glimoraInitResources();
    buildForm();
    retranslateUi();

    connect(m_closeButton, &QToolButton::clicked, this, &HelpDialog::reject);
    connect(m_updateBtn, &QPushButton::clicked, this, &HelpDialog::onUpdateBtnClicked);
    connect(m_sendButton, &QPushButton::clicked, this, &HelpDialog::onSendFeedbackBtnClicked);
    m_stackedWidget->setCurrentIndex(0);

    // Style sheet rules can select on this dynamic property. Qt does not apply the rules anew by
    // itself if the property changes after the button has been styled.
    m_sendButton->setProperty("class", QStringLiteral("Button1"));
    setUpSliderBar();

    m_currentVerLabel->setText(m_viewModel->currentVersion());
    // The signals below tell only of later changes, so the state reached before the dialog was
    // made is drawn by hand once. A download already running then shows its progress at once.
    onLatestVersionChanged();
    connect(m_viewModel.get(), &HelpDialogViewModel::latestVersionChanged, this,
            &HelpDialog::onLatestVersionChanged);
    connect(m_viewModel.get(), &HelpDialogViewModel::serviceAvailableChanged, this,
            &HelpDialog::onLatestVersionChanged);
    connect(m_viewModel.get(), &HelpDialogViewModel::updateStatusChanged, this,
            &HelpDialog::onLatestVersionChanged);
    // Progress has a slot of its own, which touches just the status text and the bar instead of
    // redrawing the whole page for each piece received.
    connect(m_viewModel.get(), &HelpDialogViewModel::downloadProgressChanged, this,
            &HelpDialog::showDownloadProgress);

    // Set before the connection is made, so that loading the stored contact does not write it
    // straight back to the view model.
    m_userContactInfoEdit->setText(m_viewModel->userContactInfo());
    connect(m_userContactInfoEdit, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_viewModel->setUserContactInfo(text); });
    // The pattern holds Chinese characters and so is decoded as UTF-8. The validator refuses a key
    // that could not lead to a match but lets an unfinished text stand: "abc" can be typed
    // although four characters are needed, while the '-' of "abc-" is refused.
    m_contactValidator = new QRegExpValidator(
        QRegExp(QString::fromUtf8(kContactPattern), Qt::CaseSensitive, QRegExp::RegExp),
        m_userContactInfoEdit);
    m_userContactInfoEdit->setValidator(m_contactValidator);

    // Replaces the checked state given by buildForm with the view model's, again before
    // connecting, so that it is not reported back as a choice of the user.
    m_attachLogsBox->setChecked(m_viewModel->attachLogs());
    connect(m_attachLogsBox, &QCheckBox::toggled, this,
            [this](bool checked) { m_viewModel->setAttachLogs(checked); });
    updateSendButton();
    connect(m_viewModel.get(), &HelpDialogViewModel::sendingFeedbackChanged, this,
            &HelpDialog::updateSendButton);
    connect(m_viewModel.get(), &HelpDialogViewModel::serviceAvailableChanged, this,
            &HelpDialog::updateSendButton);
}

// Nothing is deleted by hand: the widgets, layouts and validator go with their Qt parents, and the
// dialog's share in the view model is released with the member.
HelpDialog::~HelpDialog() = default;

// Creates the widgets and layouts, once per dialog. Most texts are left empty here, for
// retranslateUi and showLatestVersion to fill in.
void HelpDialog::buildForm() {
    setObjectName(QStringLiteral("HelpDialog"));
    resize(kInitialSize);

    auto *outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);

    auto *titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("widget"));
    titleBar->setFixedHeight(kTitleBarHeight);
    titleBar->setStyleSheet(QString::fromLatin1(DialogStyle::header));
    auto *titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setSpacing(0);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    // The stretch takes up the free width and so pushes the close button to the right edge.
    titleLayout->addStretch();
    m_closeButton = new QToolButton(titleBar);
    m_closeButton->setObjectName(QStringLiteral("toolButton"));
    m_closeButton->setFixedSize(kTitleBarHeight, kTitleBarHeight);
    m_closeButton->setIcon(DialogStyle::closeIcon());
    m_closeButton->setIconSize(QSize(kTitleBarHeight, kTitleBarHeight));
    m_closeButton->setStyleSheet(QString::fromLatin1(DialogStyle::closeButton));
    titleLayout->addWidget(m_closeButton);
    outer->addWidget(titleBar);

    auto *body = new QHBoxLayout;
    body->setSpacing(0);
    body->setContentsMargins(0, 0, 0, 0);
    m_sliderBar = new SliderBar(this);
    m_sliderBar->setObjectName(QStringLiteral("sliderBar"));
    m_sliderBar->setFixedWidth(kSliderBarWidth);
    body->addWidget(m_sliderBar);
    m_stackedWidget = new QStackedWidget(this);
    m_stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    body->addWidget(m_stackedWidget, 1);
    outer->addLayout(body, 1);

    // Adds an empty page to the stack and returns it to be filled. The order of the calls gives
    // the index: version 0, feedback 1, contact 2. A page inserted between them needs its name at
    // the same place in kPageItems.
    auto page = [this](const char *name) {
        auto *widget = new QWidget(m_stackedWidget);
        widget->setObjectName(QString::fromLatin1(name));
        widget->setStyleSheet(QString::fromLatin1(DialogStyle::page));
        m_stackedWidget->addWidget(widget);
        return widget;
    };

    // Version information. Each version follows its own title on a row of its own: in a grid
    // shared with the longer texts of a failed check or download, the column of the titles
    // would widen with those texts and carry the version numbers off to the right.
    QWidget *versionPage = page("page");
    auto *versionLayout = new QVBoxLayout(versionPage);
    versionLayout->setContentsMargins(30, 30, 30, 30);
    versionLayout->setSpacing(15);
    // Returns the row so that its stretch factors can be changed later, which
    // onLatestVersionChanged does for the latest version. The items are the title at 0, the
    // version at 1 and the stretch at 2.
    const auto versionRow = [versionLayout](QLabel *title, QLabel *version) {
        auto *row = new QHBoxLayout;
        row->addWidget(title);
        row->addWidget(version);
        row->addStretch(1);
        versionLayout->addLayout(row);
        return row;
    };
    m_currentVerTitle = new QLabel(versionPage);
    m_currentVerTitle->setObjectName(QStringLiteral("label_12"));
    m_currentVerLabel = new QLabel(QStringLiteral("v1.0.0"), versionPage);
    m_currentVerLabel->setObjectName(QStringLiteral("currentVerLabel"));
    versionRow(m_currentVerTitle, m_currentVerLabel);
    m_latestVerDescLabel = new QLabel(versionPage);
    m_latestVerDescLabel->setObjectName(QStringLiteral("latestVerDescLabel"));
    // This label also carries the reason of a failed check, which may be too long for one line.
    m_latestVerDescLabel->setWordWrap(true);
    m_latestVerLabel = new QLabel(QStringLiteral("v1.1.0"), versionPage);
    m_latestVerLabel->setObjectName(QStringLiteral("latestVerLabel"));
    m_latestVerRow = versionRow(m_latestVerDescLabel, m_latestVerLabel);
    m_updateBtn = new QPushButton(versionPage);
    m_updateBtn->setObjectName(QStringLiteral("updateBtn"));
    m_updateBtn->setMinimumHeight(30);
    // Both parts go into one call because setStyleSheet replaces the widget's earlier sheet
    // instead of adding to it.
    m_updateBtn->setStyleSheet(QString::fromLatin1(DialogStyle::pushButton) +
                               QString::fromLatin1(kDisabledButtonStyle));
    versionLayout->addWidget(m_updateBtn, 0, Qt::AlignLeft);
    m_updateStatusLabel = new QLabel(versionPage);
    m_updateStatusLabel->setObjectName(QStringLiteral("updateStatusLabel"));
    m_updateStatusLabel->setWordWrap(true);
    m_updateStatusLabel->setStyleSheet(QString::fromLatin1(kNoticeStyle));
    versionLayout->addWidget(m_updateStatusLabel);
    m_updateProgress = new QProgressBar(versionPage);
    m_updateProgress->setObjectName(QStringLiteral("updateProgressBar"));
    m_updateProgress->setFixedHeight(kProgressBarHeight);
    m_updateProgress->hide();
    versionLayout->addWidget(m_updateProgress);
    versionLayout->addStretch(1);

    // Feedback.
    QWidget *feedbackPage = page("page_2");
    auto *feedbackLayout = new QVBoxLayout(feedbackPage);
    feedbackLayout->setContentsMargins(20, 15, 20, 15);
    m_msgTitle = new QLabel(feedbackPage);
    m_msgTitle->setObjectName(QStringLiteral("label_4"));
    m_msgTitle->setWordWrap(true);
    feedbackLayout->addWidget(m_msgTitle);
    m_userMsgEdit = new QTextEdit(feedbackPage);
    m_userMsgEdit->setObjectName(QStringLiteral("userMsgEdit"));
    m_userMsgEdit->setStyleSheet(QString::fromLatin1(kEditStyle));
    // Pasted text loses its formatting on entry, so the user sees what is sent: the message is
    // read with toPlainText.
    m_userMsgEdit->setAcceptRichText(false);
    // Tab leads on to the contact field, as in any form.
    m_userMsgEdit->setTabChangesFocus(true);
    feedbackLayout->addWidget(m_userMsgEdit, 1);
    m_contactTitle = new QLabel(feedbackPage);
    m_contactTitle->setObjectName(QStringLiteral("label"));
    feedbackLayout->addWidget(m_contactTitle);
    m_userContactInfoEdit = new QLineEdit(feedbackPage);
    m_userContactInfoEdit->setObjectName(QStringLiteral("userContactInfoEdit"));
    m_userContactInfoEdit->setStyleSheet(QString::fromLatin1(kEditStyle));
    feedbackLayout->addWidget(m_userContactInfoEdit);
    m_attachLogsBox = new QCheckBox(feedbackPage);
    m_attachLogsBox->setObjectName(QStringLiteral("checkBox_2"));
    m_attachLogsBox->setChecked(true);
    feedbackLayout->addWidget(m_attachLogsBox);
    m_noServiceLabel = new QLabel(feedbackPage);
    m_noServiceLabel->setObjectName(QStringLiteral("noServiceLabel"));
    m_noServiceLabel->setWordWrap(true);
    m_noServiceLabel->setStyleSheet(QString::fromLatin1(kNoticeStyle));
    feedbackLayout->addWidget(m_noServiceLabel);
    m_sendButton = new QPushButton(feedbackPage);
    m_sendButton->setObjectName(QStringLiteral("pushButton_send"));
    m_sendButton->setMinimumHeight(30);
    m_sendButton->setMaximumWidth(150);
    // Only the disabled look is set here; the rest is left to the style that the "class" property,
    // set in the constructor, selects.
    m_sendButton->setStyleSheet(QString::fromLatin1(kDisabledButtonStyle));
    feedbackLayout->addWidget(m_sendButton, 0, Qt::AlignRight);

    // Contact.
    QWidget *contactPage = page("page_3");
    auto *contactLayout = new QVBoxLayout(contactPage);
    contactLayout->addStretch();
    m_webLabel = linkLabel(QStringLiteral("label_web"), QString::fromLatin1(kWebSite),
                           QString::fromLatin1(kWebSite), contactPage);
    contactLayout->addWidget(m_webLabel);
    m_emailLabel = linkLabel(QStringLiteral("label_email"),
                             QStringLiteral("mailto:") + QString::fromLatin1(kSupportMail),
                             QString::fromLatin1(kSupportMail), contactPage);
    contactLayout->addWidget(m_emailLabel);
    contactLayout->addStretch();

    // Versions and the texts around them may come from the service: whatever markup they hold
    // is shown as the characters it is made of, never rendered or followed.
    for (QLabel *label :
         {m_currentVerTitle, m_currentVerLabel, m_latestVerDescLabel, m_latestVerLabel,
          m_updateStatusLabel, m_msgTitle, m_contactTitle, m_noServiceLabel}) {
        // QLabel's default, Qt::AutoText, would guess from the text itself whether to render it as
        // HTML. The two link labels are not in the list, as they need rich text and escape what
        // they insert.
        label->setTextFormat(Qt::PlainText);
    }
}

// Sets the texts that do not depend on any state. Those of the latest version and of the update's
// progress come from showLatestVersion, the page names from setUpSliderBar.
void HelpDialog::retranslateUi() {
    setWindowTitle(tr("帮助"));
    m_currentVerTitle->setText(tr("当前版本号："));
    m_updateBtn->setText(tr("点击更新"));
    m_msgTitle->setText(tr("请写下您的建议或遇到的问题"));
    m_contactTitle->setText(tr("您的联系方式"));
    m_attachLogsBox->setText(tr("附带日志，以便我们了解程序的故障原因。"));
    m_sendButton->setText(tr("发送反馈"));
    m_noServiceLabel->setText(tr("未设置服务地址，无法发送反馈"));
}

void HelpDialog::setUpSliderBar() {
    m_sliderBar->setItems(tr(kPageItems));
    m_sliderBar->setHorizontal(false);
    m_sliderBar->setBarStyle(SliderBar::BarStyle_Line_Left);
    m_sliderBar->setBarColorStart(QColor(61, 66, 77));
    m_sliderBar->setBarColorEnd(QColor(61, 66, 77));
    m_sliderBar->setBgColorStart(QColor(41, 44, 51));
    m_sliderBar->setBgColorEnd(QColor(41, 44, 51));
    m_sliderBar->setTextNormalColor(QColor(187, 187, 188));
    m_sliderBar->setTextSelectColor(QColor(231, 150, 26));
    m_sliderBar->setLineColor(QColor(250, 160, 14));
    // Connected last, so that nothing the setters above might emit switches the page or moves the
    // focus during set-up.
    connect(m_sliderBar, &SliderBar::currentItemChanged, this, &HelpDialog::currentItemChanged);
}

void HelpDialog::currentItemChanged(int index, QString) {
    // Takes the item's index as the page's index and ignores the name, which changes with the
    // language. The test that follows knows the feedback page as the parent of the message field,
    // not by its number, so it holds even if the pages are reordered.
    m_stackedWidget->setCurrentIndex(index);
    // The feedback page is there to be written on: the cursor waits in the message.
    if (m_stackedWidget->currentWidget() == m_userMsgEdit->parentWidget()) {
        m_userMsgEdit->setFocus();
    }
}

void HelpDialog::onLatestVersionChanged() {
    // showLatestVersion returns early in several cases, so the widths are settled here, after it,
    // for all of them. It has to run first because the version label's hidden state decides the
    // layout. isHidden also works in the constructor, where isVisible would be false for every
    // label since the dialog is not shown yet.
    showLatestVersion();
    // Without a version beside it the description has the row to itself: a reason why the
    // check failed reads as one line, not as a narrow column.
    const bool alone = m_latestVerLabel->isHidden();
    // Alone, the factors are 1 and 0 and the description gets the free width. Otherwise they are 0
    // and 1: the free width goes to the end of the row, and the version stays next to its title.
    m_latestVerRow->setStretch(kDescriptionInRow, alone ? 1 : 0);
    m_latestVerRow->setStretch(kStretchInRow, alone ? 0 : 1);
}

// Draws one of three cases: no service, no newer version known, or a newer version on offer. The
// method runs again on each change, so every case sets the visibility of the version label and the
// button itself and relies on nothing left from the case before.
void HelpDialog::showLatestVersion() {
    using Activity = HelpDialogViewModel::UpdateActivity;
    const Activity activity = m_viewModel->updateActivity();
    // Both start hidden and are shown again only by the activities that need them, so the early
    // returns below leave no old progress or failure on the page.
    m_updateStatusLabel->hide();
    m_updateProgress->hide();
    // Without a web service there is nothing to compare with: say so rather than claim the
    // running version is the newest.
    if (!m_viewModel->serviceAvailable()) {
        m_latestVerLabel->hide();
        m_latestVerDescLabel->setText(tr("未设置服务地址，无法检查更新"));
        m_updateBtn->hide();
        return;
    }
    const QString latest = m_viewModel->latestVersion();
    // A true result of compareVersion is taken to mean that the latest version is newer than the
    // running one. The empty string, when no version is known, is sorted out before the
    // comparison.
    if (latest.isEmpty() || !compareVersion(latest, m_viewModel->currentVersion())) {
        m_latestVerLabel->hide();
        m_updateBtn->hide();
        // Only an answered check may claim that this is the newest version.
        if (activity == Activity::Checking) {
            m_latestVerDescLabel->setText(tr("正在检查更新…"));
        } else if (activity == Activity::CheckFailed) {
            m_latestVerDescLabel->setText(
                tr("无法检查更新：%1").arg(failureText(m_viewModel->updateFailure())));
        } else {
            // The second argument of tr is a disambiguation and takes part in the lookup, so it
            // has to agree with the entry in the translation files.
            m_latestVerDescLabel->setText(tr("已是最新版本", "HelpDialog"));
        }
        return;
    }
    // A newer version is known from here on. It stays on offer even if a later check fails:
    // CheckFailed has no branch below, and the button remains enabled.
    m_latestVerDescLabel->setText(tr("最新版本号：", "HelpDialog"));
    m_latestVerLabel->setText(latest);
    m_latestVerLabel->show();
    m_updateBtn->show();
    // A running download keeps the button; a failed one gives it back with the reason. Once
    // the installer runs there is nothing more to download.
    m_updateBtn->setEnabled(activity != Activity::Downloading && activity != Activity::Installing);
    if (activity == Activity::Installing) {
        // The program ends a moment later to make way for the installer: say so, rather than
        // let the finished download vanish without a word.
        m_updateStatusLabel->setText(tr("更新已下载，正在启动安装程序，程序即将退出…"));
        m_updateStatusLabel->show();
    } else if (activity == Activity::Downloading) {
        // Fills the label and the bar with the present figures before they are shown, so they do
        // not appear with an earlier text or range until the next progress signal.
        showDownloadProgress();
        m_updateStatusLabel->show();
        m_updateProgress->show();
    } else if (activity == Activity::DownloadFailed) {
        m_updateStatusLabel->setText(
            tr("更新未下载：%1").arg(failureText(m_viewModel->updateFailure())));
        m_updateStatusLabel->show();
    }
}

void HelpDialog::showDownloadProgress() {
    // A progress signal outside a download must not overwrite the label, which may by then hold
    // the failure reason or the notice that the installer is starting.
    if (m_viewModel->updateActivity() != HelpDialogViewModel::UpdateActivity::Downloading) {
        return;
    }
    const qint64 received = m_viewModel->downloadedBytes();
    const qint64 total = m_viewModel->downloadSize();
    const QLocale locale;
    // One decimal, in steps of 1024 with the customary unit names: 1572864 bytes become "1.5 MB",
    // with the decimal sign of the default locale.
    const auto size = [&locale](qint64 bytes) {
        return locale.formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
    };
    // Nothing to count before the first bytes.
    QString text = tr("正在下载更新…");
    // The text grows with what is known: the plain notice first, then the amount received, then "
    // / " and the total if a size was announced.
    if (received > 0) {
        text += QLatin1Char(' ') + size(received);
    }
    if (total > 0) {
        if (received > 0) {
            text += QStringLiteral(" / ") + size(total);
        }
        // Set on each call, because an earlier one without a known size may have left the range at
        // 0 to 0.
        m_updateProgress->setRange(0, kProgressSteps);
        // Multiplying before dividing keeps the fraction: 3000000 of 12000000 bytes gives
        // 3000000000 / 12000000 = 250, where dividing first would give 0. The product is computed
        // in 64 bits. The min holds the value at 1000 if more arrives than was announced.
        m_updateProgress->setValue(
            static_cast<int>(std::min(received, total) * kProgressSteps / total));
    } else {
        // No size announced: the bar only moves to tell that the download runs.
        m_updateProgress->setRange(0, 0);
    }
    m_updateStatusLabel->setText(text);
}

void HelpDialog::updateSendButton() {
    // One feedback at a time: the button comes back with the answer or the failure.
    m_sendButton->setEnabled(m_viewModel->serviceAvailable() && !m_viewModel->sendingFeedback());
    // The notice depends on the service alone: while a feedback is being sent the button is
    // disabled without it.
    m_noServiceLabel->setVisible(!m_viewModel->serviceAvailable());
}

void HelpDialog::onSendFeedbackBtnClicked() {
    // The local copy is what gets called, so replacing the view model's command during the call
    // does not disturb it. With no command set, the click does nothing. The message and contact
    // are passed on just as they stand, even when empty.
    const auto command = m_viewModel->sendFeedbackCommand();
    if (command) {
        command(m_userMsgEdit->toPlainText(), m_userContactInfoEdit->text());
    }
}

void HelpDialog::onUpdateBtnClicked() {
    // The button is not disabled here: that follows when the view model reports the download
    // through updateStatusChanged. After a failed download the same path starts another try.
    const auto command = m_viewModel->updateCommand();
    if (command) {
        command();
    }
}

void HelpDialog::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        // Qt sends this event when a translator is installed or removed, so tr already gives the
        // names in the new language.
        m_sliderBar->setItems(tr(kPageItems));
    }
    // The base class gets every event, the language change included, so its own handling is not
    // cut off.
    BaseDialog::changeEvent(event);
}
