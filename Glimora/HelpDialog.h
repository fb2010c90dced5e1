#pragma once

#include "BaseDialog.h"

#include <QString>

#include <memory>

class HelpDialogViewModel;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRegExpValidator;
class QStackedWidget;
class QTextEdit;
class QToolButton;
class SliderBar;

// The help window: the running version and, when a newer one is known, the offer to update;
// what became of the update check and the download; a feedback message with the user's
// contact info; the maker's contact links. Three pages
// chosen by an upright page bar. It talks to nothing but its view model: what the user does
// reaches the model or its commands at once.
class HelpDialog : public BaseDialog {
    Q_OBJECT
public:
    explicit HelpDialog(std::shared_ptr<HelpDialogViewModel> viewModel, QWidget *parent = nullptr);
    ~HelpDialog() override;

protected:
    void changeEvent(QEvent *event) override;

private Q_SLOTS:
    void currentItemChanged(int index, QString item);
    void onSendFeedbackBtnClicked();
    void onLatestVersionChanged();
    void onUpdateBtnClicked();

private:
    void buildForm();
    void retranslateUi();
    void setUpSliderBar();
    void updateSendButton();
    void showLatestVersion();
    // How far the running download is, beside the text that tells that it runs.
    void showDownloadProgress();

    std::shared_ptr<HelpDialogViewModel> m_viewModel;
    QRegExpValidator *m_contactValidator = nullptr;

    QToolButton *m_closeButton = nullptr;
    SliderBar *m_sliderBar = nullptr;
    QStackedWidget *m_stackedWidget = nullptr;
    QLabel *m_currentVerTitle = nullptr; // label_12
    QLabel *m_currentVerLabel = nullptr;
    QLabel *m_latestVerDescLabel = nullptr;
    QLabel *m_latestVerLabel = nullptr;
    QPushButton *m_updateBtn = nullptr;
    QHBoxLayout *m_latestVerRow = nullptr;
    QLabel *m_updateStatusLabel = nullptr;
    QProgressBar *m_updateProgress = nullptr;
    QLabel *m_msgTitle = nullptr; // label_4
    QTextEdit *m_userMsgEdit = nullptr;
    QLabel *m_contactTitle = nullptr; // label
    QLineEdit *m_userContactInfoEdit = nullptr;
    QCheckBox *m_attachLogsBox = nullptr; // checkBox_2
    QLabel *m_noServiceLabel = nullptr;
    QPushButton *m_sendButton = nullptr; // pushButton_send
    QLabel *m_webLabel = nullptr;
    QLabel *m_emailLabel = nullptr;
};
