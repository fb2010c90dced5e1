#pragma once

#include "AutostartEntry.h"
#include "BaseDialog.h"

#include <QMap>
#include <QString>

class DeskCaptureOption;
class HotKeyEditWidget;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;
class QStackedWidget;
class QToolButton;
class SliderBar;

// The settings window: the general page (language, start with the desktop session, restore the
// default configuration, open the configuration folder, capture mode), the hotkey page and,
// with --advanced, the advanced page (gamma of all strips and the diagnostic switches). Every
// change is written through at once; closing only ends the dialog. Built for one showing.
class SettingsDialog : public BaseDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget *parent = nullptr);
    ~SettingsDialog() override;

    HotKeyEditWidget *hotkeyEditWidget() const { return m_hotkeyEditWidget; }

    // Stored gamma to slider position and back; positions run 1..200 for 0.01..2.00.
    static int gamaToSliderValue(double gama);
    static double sliderValueToGama(int value);
    // The gamma a slider position stands for, as the page shows it ("1.00").
    static QString gamaText(int sliderValue);

protected:
    void changeEvent(QEvent *event) override;

private Q_SLOTS:
    void onCheckBoxStateChanged(int state);
    void onCbxLanguageCurrentIndexChanged(int index);
    void on_btnOpenConfigDir_clicked();
    void onSliderBarCurItemChanged(int index, const QString &item);
    void onGamaChanged(int value);
    void onScreenEditStatChanged(bool status);
    void onScreenshotStatChanged(bool status);
    void onLoopLogStatChanged(bool status);

private:
    void buildForm();
    void buildGeneralPage();
    void buildAdvancedPage();
    void retranslateUi();
    void fillLanguages();
    void setUpSliderBar();
    void setSliderBarItems();
    void fillCaptureModes();
    void fillCaptureModeItems(DeskCaptureOption *option);
    void setUpAdvancedPage();
    void onRestoreDefaults();
    void showCrashMessage();
    void showStartupNote();
    static DeskCaptureOption *captureOption();

    // Why the start-with-the-session box does not show what the user last asked for.
    enum class StartupNote { None, Foreign, NotWritten, NotRemoved };

    AutostartEntry m_autostart;
    StartupNote m_startupNote = StartupNote::None;
    QString m_languagesFolder;
    // Two-letter code to the language's own name.
    QMap<QString, QString> m_languageTable;

    QGridLayout *m_gridLayout = nullptr;
    QWidget *m_headerWid = nullptr;
    QToolButton *m_quitBtn = nullptr;
    SliderBar *m_sliderBar = nullptr;
    QStackedWidget *m_stackedWidget = nullptr;

    QWidget *m_generalWid = nullptr;
    QLabel *m_label = nullptr;
    QComboBox *m_cbxLanguage = nullptr;
    QLabel *m_labGeneralSettings = nullptr;
    QCheckBox *m_chkStartup = nullptr;
    // Says why m_chkStartup does not show what the user asked for; hidden while it does.
    QLabel *m_labStartupRefused = nullptr;
    QPushButton *m_btnDefaultSettings = nullptr;
    QPushButton *m_btnOpenConfigDir = nullptr;
    QWidget *m_screenCaptureModeView = nullptr;
    QLabel *m_label5 = nullptr;
    QLabel *m_captureModeNote = nullptr;
    QComboBox *m_screenCaptureModeComboBox = nullptr;

    HotKeyEditWidget *m_hotkeyEditWidget = nullptr;

    QWidget *m_advancedOptWidget = nullptr;
    QScrollArea *m_scrollArea = nullptr;
    QSlider *m_gamaSliderBar = nullptr;
    QLabel *m_gamaValueLabel = nullptr;
    QLabel *m_label6 = nullptr;
    QCheckBox *m_screenEditCheckBox = nullptr;
    QLabel *m_label2 = nullptr;
    QCheckBox *m_screenshotCheckBox = nullptr;
    QLabel *m_label3 = nullptr;
    QCheckBox *m_loopLogCheckBox = nullptr;
    QLabel *m_label4 = nullptr;
};
