/*
 * Builds the settings window in code, a side bar next to a stack of pages, and ties its controls
 * straight to what they change: the stored configuration, the program's language, the autostart
 * entry and the capture option. The constructor runs in a fixed order: build the widgets, load the
 * stored state, connect the handlers. The advanced page turns this round and connects first, which
 * its choice of signals allows for. A change is passed on as soon as it is made, so closing the
 * dialog has nothing to apply or undo. The bar's index picks the page directly, so both must keep
 * the same order. A change of language arrives in changeEvent(), which writes the translated texts
 * anew.
 */
#include "SettingsDialog.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "DeskCaptureOption.h"
#include "DeskDuplManager.h"
#include "DialogStyle.h"
#include "GlimoraResources.h"
#include "HotKeyEditWidget.h"
#include "LanguageManager.h"
#include "ScrollWheelGuard.h"
#include "SliderBar.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtDebug>

#include <cmath>

namespace {
const QSize kInitialSize(584, 394);
constexpr int kHeaderSize = 30;
const QString kLanguagesFolder = QStringLiteral("languages");
const QString kLanguageFilePattern = QStringLiteral("glimora_*.qm");
constexpr int kLanguageCodeStart = 8; // after "glimora_"
// Two letters are read whatever follows them: "glimora_de.qm" gives "de", and a name such as
// "glimora_pt_BR.qm" also fits the pattern and gives "pt".
constexpr int kLanguageCodeLength = 2;
// The language the tr() texts below are written in; fillLanguages() puts it at the top of the
// list.
const QString kSourceLanguage = QStringLiteral("zh");
// Slider positions are hundredths of gamma: 1 to 200 stand for 0.01 to 2.00, and the initial 100
// for 1.00. Starting at 1 keeps a gamma of 0 out of reach.
constexpr int kGamaMin = 1;
constexpr int kGamaMax = 200;
constexpr int kGamaInitial = 100;
constexpr double kGamaScale = 100.0;
constexpr int kGamaValueGap = 8;
const char *const kAppTitle = "Glimora";

// The name is UTF-8 and written in the language itself, so it needs no translation and stays the
// same when the program's language changes.
struct LanguageName {
    const char *code;
    const char *name;
};
// A language is offered only when it has an entry here and a translation file in the languages
// folder; a new one needs both.
const LanguageName kLanguages[] = {
    {"zh", "中文"},   {"en", "English"}, {"fr", "français"},  {"de", "Deutsch"}, {"ja", "日本語"},
    {"ko", "한국어"}, {"es", "español"}, {"pt", "português"}, {"ru", "русский"}, {"ar", "العربية"},
};

const char *const kPushButtonStyle =
    "QPushButton{background-color: rgb(54, 54, 54); border: 2px solid rgb(61, 61, 61);"
    " border-radius: 5px; padding: 10px; color: rgb(248, 248, 248);}"
    "QPushButton:hover{background-color: rgb(61, 61, 61);}"
    "QPushButton:pressed{background-color: rgb(41, 41, 41);}";

const QColor kBarColor(61, 66, 77);
const QColor kBarBackground(41, 44, 51);
const QColor kBarText(187, 187, 188);
const QColor kBarSelectedText(231, 150, 26);
const QColor kBarLine(250, 160, 14);
const char *const kRefusalStyle = "color: rgb(250, 160, 14);";

// The parent owns the label. Wrapping lets a long translation grow downwards instead of widening
// the page.
QLabel *wrappedLabel(QWidget *parent, const char *name) {
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    return label;
}

// A deliberate fault, so that the crash handler, the dump and the reporter are exercised
// exactly as by a real crash: it must reach the processor also in a build whose null check
// would end the program first (never inlined into a function that is checked).
[[noreturn]] __attribute__((noinline, no_sanitize("null"))) void crashOnPurpose() {
    // Volatile on both sides: the store may not be dropped before the abort below, which is
    // only there should the write not fault.
    volatile int *volatile nowhere = nullptr;
    *nowhere = 1;
    // Also keeps the promise of [[noreturn]]: coming back from such a function would be undefined
    // behaviour.
    std::abort();
}
} // namespace

SettingsDialog::SettingsDialog(QWidget *parent)
    : BaseDialog(parent)
    , m_languagesFolder(kLanguagesFolder) {
    glimoraInitResources();
    buildForm();
    connect(m_quitBtn, &QToolButton::clicked, this, &SettingsDialog::reject);
    connect(m_btnOpenConfigDir, &QPushButton::clicked, this,
            &SettingsDialog::on_btnOpenConfigDir_clicked);

    // Every control shows the stored state before its change signal is connected, so opening
    // the dialog writes nothing.
    m_chkStartup->setChecked(m_autostart.isEnabled());
    connect(m_chkStartup, &QCheckBox::stateChanged, this, &SettingsDialog::onCheckBoxStateChanged);

    // Must be filled before fillLanguages(), which looks up each file's code in it and skips the
    // codes it does not find.
    for (const LanguageName &language : kLanguages) {
        m_languageTable.insert(QString::fromLatin1(language.code),
                               QString::fromUtf8(language.name));
    }
    // Adding the first item to an empty combo box moves its index from -1 to 0 and announces that.
    // Were the handler connected by then, the program would switch to whichever language came
    // first, before the current one is selected.
    fillLanguages();
    connect(m_cbxLanguage, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SettingsDialog::onCbxLanguageCurrentIndexChanged);

    retranslateUi();
    setUpSliderBar();
    fillCaptureModes();
    if (DeskCaptureOption *option = captureOption()) {
        // The box's index is handed over as the mode unchanged, so modes count from 0 here
        // although their labels count from 1. The option is the receiver, so the connection ends
        // with whichever of the two goes first.
        connect(m_screenCaptureModeComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged),
                option, &DeskCaptureOption::setCurMode);
    }
    setUpAdvancedPage();
    connect(m_btnDefaultSettings, &QPushButton::clicked, this, &SettingsDialog::onRestoreDefaults);
    if (qApp->property("enableCrashTest").toBool()) {
        connect(m_btnOpenConfigDir, &QPushButton::clicked, this, &SettingsDialog::showCrashMessage);
    }
    // The general page opens first: the keyboard starts at its first control.
    m_cbxLanguage->setFocus();
}

SettingsDialog::~SettingsDialog() = default;

// Creates the widgets without their texts, which retranslateUi() sets later. The stacked widget
// has to exist before the page builders run, as they add their pages to it themselves.
void SettingsDialog::buildForm() {
    setObjectName(QStringLiteral("SettingsDialog"));
    resize(kInitialSize);

    m_gridLayout = new QGridLayout(this);
    m_gridLayout->setObjectName(QStringLiteral("gridLayout"));
    m_gridLayout->setSpacing(0);
    m_gridLayout->setContentsMargins(0, 0, 0, 0);

    m_headerWid = new QWidget(this);
    m_headerWid->setObjectName(QStringLiteral("headerWid"));
    m_headerWid->setMinimumHeight(kHeaderSize);
    m_headerWid->setMaximumHeight(kHeaderSize);
    m_headerWid->setStyleSheet(QString::fromLatin1(DialogStyle::header));
    auto *headerLayout = new QGridLayout(m_headerWid);
    headerLayout->setObjectName(QStringLiteral("gridLayout_3"));
    headerLayout->setSpacing(0);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    // The stretching spacer takes all the spare width and so pushes the close button to the right
    // edge.
    headerLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0,
                          0);
    m_quitBtn = new QToolButton(m_headerWid);
    m_quitBtn->setObjectName(QStringLiteral("quitBtn"));
    m_quitBtn->setFixedSize(kHeaderSize, kHeaderSize);
    m_quitBtn->setIcon(DialogStyle::closeIcon());
    m_quitBtn->setIconSize(QSize(kHeaderSize, kHeaderSize));
    m_quitBtn->setStyleSheet(QString::fromLatin1(DialogStyle::closeButton));
    headerLayout->addWidget(m_quitBtn, 0, 1);
    m_gridLayout->addWidget(m_headerWid, 0, 0, 1, 2);

    m_sliderBar = new SliderBar(this);
    m_sliderBar->setObjectName(QStringLiteral("sliderBar"));
    m_gridLayout->addWidget(m_sliderBar, 1, 0);

    m_stackedWidget = new QStackedWidget(this);
    m_stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    // The order of the next calls fixes the page indexes: 0 general, 1 hotkeys, 2 advanced.
    // setSliderBarItems() must name the pages in the same order.
    buildGeneralPage();
    // Made without a parent; addWidget() on the stack takes ownership, as it does for the other
    // two pages.
    m_hotkeyEditWidget = new HotKeyEditWidget();
    m_hotkeyEditWidget->setObjectName(QStringLiteral("hotkeyEditWidget"));
    m_stackedWidget->addWidget(m_hotkeyEditWidget);
    buildAdvancedPage();
    m_stackedWidget->setCurrentIndex(0);
    m_gridLayout->addWidget(m_stackedWidget, 1, 1);
    // The bar and the pages share the width 3 to 7: about 175 and 409 of the initial 584 pixels,
    // as far as their minimum sizes allow.
    m_gridLayout->setColumnStretch(0, 3);
    m_gridLayout->setColumnStretch(1, 7);
}

void SettingsDialog::buildGeneralPage() {
    m_generalWid = new QWidget();
    m_generalWid->setObjectName(QStringLiteral("generalWid"));
    m_generalWid->setStyleSheet(QString::fromLatin1(DialogStyle::page));
    auto *layout = new QVBoxLayout(m_generalWid);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(6);
    // Only the sides are set; top and bottom keep the margins the style gave the layout.
    layout->setContentsMargins(30, layout->contentsMargins().top(), 30,
                               layout->contentsMargins().bottom());

    auto *languageGrid = new QGridLayout();
    languageGrid->setObjectName(QStringLiteral("gridLayout_2"));
    m_label = new QLabel(m_generalWid);
    m_label->setObjectName(QStringLiteral("label"));
    languageGrid->addWidget(m_label, 0, 0);
    m_cbxLanguage = new QComboBox(m_generalWid);
    m_cbxLanguage->setObjectName(QStringLiteral("cbxLanguage"));
    languageGrid->addWidget(m_cbxLanguage, 1, 0);
    layout->addLayout(languageGrid);

    auto *generalGrid = new QGridLayout();
    generalGrid->setObjectName(QStringLiteral("gridLayout_4"));
    m_labGeneralSettings = new QLabel(m_generalWid);
    m_labGeneralSettings->setObjectName(QStringLiteral("labGeneralSettings"));
    generalGrid->addWidget(m_labGeneralSettings, 0, 0, 1, 2);
    m_chkStartup = new QCheckBox(m_generalWid);
    m_chkStartup->setObjectName(QStringLiteral("chkStartup"));
    generalGrid->addWidget(m_chkStartup, 1, 0, 1, 2);
    m_labStartupRefused = wrappedLabel(m_generalWid, "labStartupRefused");
    // It shows a path, which may hold anything: never read as markup.
    m_labStartupRefused->setTextFormat(Qt::PlainText);
    m_labStartupRefused->setStyleSheet(QString::fromLatin1(kRefusalStyle));
    // A hidden widget takes no room in the grid, so the buttons below move down only when
    // showStartupNote() has something to report.
    m_labStartupRefused->hide();
    generalGrid->addWidget(m_labStartupRefused, 2, 0, 1, 2);
    m_btnDefaultSettings = new QPushButton(m_generalWid);
    m_btnDefaultSettings->setObjectName(QStringLiteral("btnDefaultSettings"));
    m_btnDefaultSettings->setStyleSheet(QString::fromLatin1(kPushButtonStyle));
    generalGrid->addWidget(m_btnDefaultSettings, 3, 0);
    m_btnOpenConfigDir = new QPushButton(m_generalWid);
    m_btnOpenConfigDir->setObjectName(QStringLiteral("btnOpenConfigDir"));
    m_btnOpenConfigDir->setStyleSheet(QString::fromLatin1(kPushButtonStyle));
    generalGrid->addWidget(m_btnOpenConfigDir, 3, 1);
    layout->addLayout(generalGrid);

    m_screenCaptureModeView = new QWidget(m_generalWid);
    m_screenCaptureModeView->setObjectName(QStringLiteral("screenCaptureModeView"));
    auto *captureGrid = new QGridLayout(m_screenCaptureModeView);
    captureGrid->setObjectName(QStringLiteral("gridLayout_5"));
    captureGrid->setContentsMargins(0, captureGrid->contentsMargins().top(), 0,
                                    captureGrid->contentsMargins().bottom());
    m_label5 = new QLabel(m_screenCaptureModeView);
    m_label5->setObjectName(QStringLiteral("label_5"));
    m_label5->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    captureGrid->addWidget(m_label5, 0, 0);
    m_screenCaptureModeComboBox = new QComboBox(m_screenCaptureModeView);
    m_screenCaptureModeComboBox->setObjectName(QStringLiteral("screenCaptureModeComboBox"));
    captureGrid->addWidget(m_screenCaptureModeComboBox, 1, 0);
    // On a Wayland desktop the screen comes through the desktop's screen sharing, whatever the
    // mode; the mode stays chosen for an X11 session.
    m_captureModeNote = new QLabel(m_screenCaptureModeView);
    m_captureModeNote->setObjectName(QStringLiteral("captureModeNote"));
    m_captureModeNote->setWordWrap(true);
    // Decided once, when the dialog is built. Before the dialog is on screen this only marks the
    // note as wanted, and it appears together with its parents.
    m_captureModeNote->setVisible(
        qApp->property(DeskDuplManager::kWaylandSessionProperty).toBool());
    captureGrid->addWidget(m_captureModeNote, 2, 0);
    layout->addWidget(m_screenCaptureModeView);
    layout->addStretch();

    m_stackedWidget->addWidget(m_generalWid);
}

void SettingsDialog::buildAdvancedPage() {
    m_advancedOptWidget = new QWidget();
    m_advancedOptWidget->setObjectName(QStringLiteral("advancedOptWidget"));
    auto *outer = new QGridLayout(m_advancedOptWidget);
    outer->setObjectName(QStringLiteral("gridLayout_51"));
    m_scrollArea = new QScrollArea(m_advancedOptWidget);
    m_scrollArea->setObjectName(QStringLiteral("scrollArea"));
    m_scrollArea->setWidgetResizable(true);
    // The guard leaves a mark on the scroll area, and its filter searches the parents for that
    // mark at each event, so it can be set before the slider exists. A wheel turned over the gamma
    // slider then scrolls the page and does not change the stored gamma, unless the user has
    // picked the slider first.
    ScrollWheelGuard::guard(m_scrollArea);
    auto *contents = new QWidget();
    contents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    auto *groups = new QVBoxLayout(contents);
    groups->setObjectName(QStringLiteral("verticalLayout_2"));

    // Stacks a control above its description and adds the pair to the page. The groups appear in
    // the order of the calls.
    const auto group = [groups](const char *name, QWidget *control, QLabel *description) {
        auto *layout = new QVBoxLayout();
        layout->setObjectName(QString::fromLatin1(name));
        layout->addWidget(control);
        layout->addWidget(description);
        groups->addLayout(layout);
    };
    m_gamaSliderBar = new QSlider(Qt::Horizontal, contents);
    m_gamaSliderBar->setObjectName(QStringLiteral("gamaSliderBar"));
    // The range has to come before the value: a new slider goes from 0 to 99 and would cut the
    // initial 100 down to 99.
    m_gamaSliderBar->setRange(kGamaMin, kGamaMax);
    m_gamaSliderBar->setValue(kGamaInitial);
    // The slider alone does not tell which gamma the strips get.
    m_gamaValueLabel = new QLabel(contents);
    m_gamaValueLabel->setObjectName(QStringLiteral("gamaValueLabel"));
    m_gamaValueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Keeps room for the text of the highest position, "2.00", and a small gap, so that the slider
    // beside it does not change its length while the number changes.
    m_gamaValueLabel->setMinimumWidth(
        m_gamaValueLabel->fontMetrics().horizontalAdvance(gamaText(kGamaMax)) + kGamaValueGap);
    const auto showGama = [this](int value) {
        m_gamaValueLabel->setText(gamaText(value));
    };
    // Connected here, ahead of the handler that stores the value, so the number also follows when
    // setUpAdvancedPage() loads the stored gamma.
    connect(m_gamaSliderBar, &QSlider::valueChanged, m_gamaValueLabel, showGama);
    // The signal comes only with a change, and the initial value was set before the connection.
    // Without this call the label would stay empty for a stored gamma of 1.00, which leaves the
    // slider where it is.
    showGama(m_gamaSliderBar->value());
    auto *gamaRow = new QWidget(contents);
    gamaRow->setObjectName(QStringLiteral("gamaRow"));
    auto *gamaRowLayout = new QHBoxLayout(gamaRow);
    gamaRowLayout->setContentsMargins(0, 0, 0, 0);
    gamaRowLayout->addWidget(m_gamaSliderBar, 1);
    gamaRowLayout->addWidget(m_gamaValueLabel);
    m_label6 = wrappedLabel(contents, "label_6");
    group("verticalLayout_6", gamaRow, m_label6);

    m_screenEditCheckBox = new QCheckBox(contents);
    m_screenEditCheckBox->setObjectName(QStringLiteral("screenEditCheckBox"));
    m_label2 = wrappedLabel(contents, "label_2");
    m_label2->setTextFormat(Qt::PlainText);
    group("verticalLayout_5", m_screenEditCheckBox, m_label2);

    m_screenshotCheckBox = new QCheckBox(contents);
    m_screenshotCheckBox->setObjectName(QStringLiteral("screenshotCheckBox"));
    m_label3 = wrappedLabel(contents, "label_3");
    group("verticalLayout_4", m_screenshotCheckBox, m_label3);

    m_loopLogCheckBox = new QCheckBox(contents);
    m_loopLogCheckBox->setObjectName(QStringLiteral("loopLogCheckBox"));
    m_label4 = wrappedLabel(contents, "label_4");
    group("verticalLayout_3", m_loopLogCheckBox, m_label4);
    groups->addStretch();

    // The scroll area takes ownership of the contents. They are handed over after their layout is
    // in place, because a layout added later would leave them invisible.
    m_scrollArea->setWidget(contents);
    outer->addWidget(m_scrollArea, 0, 0);
    m_stackedWidget->addWidget(m_advancedOptWidget);
}

// Sets the fixed texts, at start and again after each change of language, so a new translated
// widget needs its line here and not in the builders. The items of the side bar and of the capture
// mode box are refilled separately by changeEvent().
void SettingsDialog::retranslateUi() {
    setWindowTitle(tr("设置"));
    m_label->setText(tr("语言"));
    m_labGeneralSettings->setText(tr("通用设置"));
    m_chkStartup->setText(tr("开机时自动启动"));
    showStartupNote();
    m_btnDefaultSettings->setText(tr("恢复默认设置"));
    m_btnOpenConfigDir->setText(tr("打开用户配置目录"));
    m_label5->setText(tr("场景捕获模式"));
    m_captureModeNote->setText(
        tr("在 Wayland 桌面上，屏幕同步通过桌面的屏幕共享获取画面，捕获模式在此不适用。"));
    m_label6->setText(tr("设置灯光gama值，注意这会影响所有灯带设备。"));
    m_screenEditCheckBox->setText(tr("全屏模式编辑器"));
    m_label2->setText(tr("选中开启全屏模式的编辑器，允许用户编辑每个LED灯珠的采样位置。"));
    m_screenshotCheckBox->setText(tr("屏幕快照"));
    m_label3->setText(tr("间断性保存屏幕捕获器中抓取的快照。"));
    m_loopLogCheckBox->setText(tr("端口数据摘要日志"));
    m_label4->setText(tr("保存端口数据的部分内容到日志。"));
}

void SettingsDialog::fillLanguages() {
    // The folder is a relative path and is looked up from the working directory. If it is missing,
    // the list of files is empty and so is the box. Unsorted means that the languages after the
    // first follow the order the file system gives.
    const QStringList files =
        QDir(m_languagesFolder)
            .entryList(QStringList{kLanguageFilePattern}, QDir::Files, QDir::Unsorted);
    for (const QString &file : files) {
        const QString code = file.mid(kLanguageCodeStart, kLanguageCodeLength);
        const auto name = m_languageTable.constFind(code);
        if (name == m_languageTable.constEnd()) {
            continue;
        }
        // Goes to the top whenever its file turns up: files met in the order de, zh, en are listed
        // as zh, de, en. The code travels along as item data, since the position says nothing
        // about the language.
        if (code == kSourceLanguage) {
            m_cbxLanguage->insertItem(0, *name, code);
        } else {
            m_cbxLanguage->addItem(*name, code);
        }
    }
    // Gives -1 when the current language has no file in the folder; the selection is then left as
    // the insertions made it, and the language itself is not touched.
    const int current = m_cbxLanguage->findText(
        m_languageTable.value(LanguageManager::instance()->currentLanguage()),
        Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (current >= 0) {
        m_cbxLanguage->setCurrentIndex(current);
    }
}

void SettingsDialog::setUpSliderBar() {
    setSliderBarItems();
    m_sliderBar->setHorizontal(false);
    m_sliderBar->setBarStyle(SliderBar::BarStyle_Line_Left);
    m_sliderBar->setBarColorStart(kBarColor);
    m_sliderBar->setBarColorEnd(kBarColor);
    m_sliderBar->setBgColorStart(kBarBackground);
    m_sliderBar->setBgColorEnd(kBarBackground);
    m_sliderBar->setTextNormalColor(kBarText);
    m_sliderBar->setTextSelectColor(kBarSelectedText);
    m_sliderBar->setLineColor(kBarLine);
    connect(m_sliderBar, &SliderBar::currentItemChanged, this,
            &SettingsDialog::onSliderBarCurItemChanged);
}

// The items are one string parted by semicolons. A translation must keep their number and order,
// because the item's index is used as the page's index.
void SettingsDialog::setSliderBarItems() {
    // Without --advanced the advanced page exists but has no item to reach it by.
    m_sliderBar->setItems(qApp->property("isAdvanced").toBool() ? tr("通用设置;快捷键设置;高级设置")
                                                                : tr("通用设置;快捷键设置"));
}

// Looked up anew at each call and not kept. The result is null when the property is unset or holds
// an object of another type, so every caller has to check it.
DeskCaptureOption *SettingsDialog::captureOption() {
    return qobject_cast<DeskCaptureOption *>(
        qApp->property(DeskDuplManager::kOptionProperty).value<QObject *>());
}

void SettingsDialog::fillCaptureModes() {
    DeskCaptureOption *option = captureOption();
    if (option == nullptr) {
        // Hides the label, the box and the Wayland note together, as they are all children of this
        // view.
        m_screenCaptureModeView->hide();
        qWarning() << "[SettingsDialog]: Cannot found deskCaptureOption instance.";
        return;
    }
    fillCaptureModeItems(option);
}

// Runs at start and again after a change of language, when the labels have to be translated anew.
// The selection is taken from the option, so the rebuilt box shows the same mode as before.
void SettingsDialog::fillCaptureModeItems(DeskCaptureOption *option) {
    // Filled without announcing it: only the user's choice sets a mode.
    const QSignalBlocker blocker(m_screenCaptureModeComboBox);
    // On a later run the box is already connected to setCurMode(). Unblocked, clearing would send
    // it -1 and the first new item 0, and the chosen mode would be lost.
    m_screenCaptureModeComboBox->clear();
    for (int mode = 1; mode <= option->totalOfMode(); ++mode) {
        m_screenCaptureModeComboBox->addItem(tr("模式 %1").arg(mode));
    }
    m_screenCaptureModeComboBox->setCurrentIndex(option->curMode());
}

// Does not limit the result: a gamma of 5.0 gives 500, and it is the slider's own range that
// brings it down to 200.
int SettingsDialog::gamaToSliderValue(double gama) {
    // Rounded, not cut: 0.57 * 100 lies just below 57 in binary, and a cut would store the
    // lower position back on every opening.
    return static_cast<int>(std::lround(gama * kGamaScale));
}

// The scale is a double, so this is no integer division: 57 gives 0.57, not 0.
double SettingsDialog::sliderValueToGama(int value) {
    return value / kGamaScale;
}

// Two decimals show each position exactly, as one step is 0.01; position 5 reads "0.05".
QString SettingsDialog::gamaText(int sliderValue) {
    return QString::number(sliderValueToGama(sliderValue), 'f', 2);
}

void SettingsDialog::setUpAdvancedPage() {
    connect(m_gamaSliderBar, &QSlider::valueChanged, this, &SettingsDialog::onGamaChanged);
    // The check boxes use clicked, which setChecked() does not emit. Loading the stored flags
    // below therefore writes nothing back, although the handlers are already connected; with
    // stateChanged it would.
    connect(m_screenEditCheckBox, &QCheckBox::clicked, this,
            &SettingsDialog::onScreenEditStatChanged);
    connect(m_screenshotCheckBox, &QCheckBox::clicked, this,
            &SettingsDialog::onScreenshotStatChanged);
    connect(m_loopLogCheckBox, &QCheckBox::clicked, this, &SettingsDialog::onLoopLogStatChanged);

    ConfigurationManager *config = ConfigurationManager::instance();
    // Connected first on purpose: a stored value outside the slider's range is stored back as
    // the value the slider shows.
    const double gama = config->appConfig(QString::fromLatin1(ConfigKeys::runtimeGama))
                            .toDouble(ConfigKeys::runtimeGamaDefault);
    // A stored 5.0 becomes 500, the slider stops at 200, and onGamaChanged() stores 2.0. A value
    // between two positions is settled the same way: 0.574 becomes 57 and is stored as 0.57. A
    // stored 1.0 meets the initial 100, so nothing is announced or written.
    m_gamaSliderBar->setValue(gamaToSliderValue(gama));

    const auto flag = [config](const char *key) {
        return config->appConfig(QString::fromLatin1(key)).toBool(false);
    };
    m_screenEditCheckBox->setChecked(flag(ConfigKeys::runtimeScreenEditEnable));
    m_screenshotCheckBox->setChecked(flag(ConfigKeys::runtimeScreenshotEnable));
    m_loopLogCheckBox->setChecked(flag(ConfigKeys::runtimeLoopLogEnable));
}

// Tries what the box asks for, then asks the autostart entry what became of it and corrects the
// box if the two differ. The correction is made with signals blocked, since otherwise it would
// arrive here as a new request: a refused enable() would be followed at once by a disable() nobody
// asked for.
void SettingsDialog::onCheckBoxStateChanged(int state) {
    const bool wanted = state == Qt::Checked;
    if (wanted) {
        m_autostart.enable();
    } else {
        m_autostart.disable();
    }
    // The box shows what the session will do, whatever became of the attempt, and the text
    // below it why that is not what the user asked for.
    const bool enabled = m_autostart.isEnabled();
    if (enabled != wanted) {
        // setCheckState, not setChecked: inside the click that ticked it, setChecked would
        // leave the box believing it still announced the click's state, and the next click
        // would then announce nothing.
        const QSignalBlocker blocker(m_chkStartup);
        m_chkStartup->setCheckState(enabled ? Qt::Checked : Qt::Unchecked);
    }
    // An attempt that worked also clears the note left by an earlier one that failed.
    if (enabled == wanted) {
        m_startupNote = StartupNote::None;
    } else if (wanted) {
        // Another program's entry is not ours to replace.
        m_startupNote = m_autostart.isForeign() ? StartupNote::Foreign : StartupNote::NotWritten;
    } else {
        m_startupNote = StartupNote::NotRemoved;
    }
    showStartupNote();
}

// The reason is kept as a value and turned into text only here, so retranslateUi() can show the
// same note again in a new language.
void SettingsDialog::showStartupNote() {
    const QString path = QDir::toNativeSeparators(AutostartEntry::filePath());
    switch (m_startupNote) {
    case StartupNote::None:
        m_labStartupRefused->clear();
        break;
    case StartupNote::Foreign:
        m_labStartupRefused->setText(tr("未开启：%1 属于另一个程序，已保持原样。").arg(path));
        break;
    case StartupNote::NotWritten:
        m_labStartupRefused->setText(tr("未开启：无法写入 %1。").arg(path));
        break;
    case StartupNote::NotRemoved:
        m_labStartupRefused->setText(tr("未关闭：无法删除 %1。").arg(path));
        break;
    }
    m_labStartupRefused->setVisible(m_startupNote != StartupNote::None);
}

// Reads the code stored with the item, because the index depends on which files were found.
void SettingsDialog::onCbxLanguageCurrentIndexChanged(int index) {
    LanguageManager::instance()->setLanguage(m_cbxLanguage->itemData(index).toString());
}

void SettingsDialog::on_btnOpenConfigDir_clicked() {
    // fromLocalFile() makes a proper file URL of the path; a space or a "#" in a folder's name
    // would otherwise be misread.
    QDesktopServices::openUrl(QUrl::fromLocalFile(ConfigurationManager::instance()->configPath()));
    if (qApp->property("enableCrashTest").toBool()) {
        qCritical() << "[SettingsDialog]: The crash test ends the program now.";
        crashOnPurpose();
    }
}

void SettingsDialog::showCrashMessage() {
    QMessageBox::information(this, QString::fromLatin1(kAppTitle),
                             QStringLiteral("This is a crash message."), QMessageBox::Ok);
}

// Used without a lookup, which works only while the bar's items and the pages are in the same
// order.
void SettingsDialog::onSliderBarCurItemChanged(int index, const QString &) {
    m_stackedWidget->setCurrentIndex(index);
}

// Stores the gamma itself, 0.57 for position 57, and not the position. The slider announces each
// step while it is dragged, so a single drag stores many values.
void SettingsDialog::onGamaChanged(int value) {
    ConfigurationManager::instance()->setAppConfig(QString::fromLatin1(ConfigKeys::runtimeGama),
                                                   sliderValueToGama(value));
}

void SettingsDialog::onScreenEditStatChanged(bool status) {
    ConfigurationManager::instance()->setAppConfig(
        QString::fromLatin1(ConfigKeys::runtimeScreenEditEnable), status);
}

void SettingsDialog::onScreenshotStatChanged(bool status) {
    ConfigurationManager::instance()->setAppConfig(
        QString::fromLatin1(ConfigKeys::runtimeScreenshotEnable), status);
}

void SettingsDialog::onLoopLogStatChanged(bool status) {
    ConfigurationManager::instance()->setAppConfig(
        QString::fromLatin1(ConfigKeys::runtimeLoopLogEnable), status);
}

void SettingsDialog::onRestoreDefaults() {
    const QMessageBox::StandardButton answer =
        QMessageBox::question(nullptr, QString::fromLatin1(kAppTitle),
                              tr("清理配置文件需要重启应用程序, 这个操作将退出Glimora. "),
                              QMessageBox::Yes | QMessageBox::No);
    // Closing the box or pressing Escape counts as No, so nothing happens without an explicit Yes.
    if (answer != QMessageBox::Yes) {
        return;
    }
    // Requested before quitting. quit() only tells the event loop to end, so this handler still
    // returns normally.
    ConfigurationManager::instance()->EnableCleanStartup();
    QCoreApplication::quit();
}

void SettingsDialog::changeEvent(QEvent *event) {
    // Until buildForm() has made the side bar there are no widgets to write texts to, and
    // retranslateUi() uses them unchecked.
    if (event->type() == QEvent::LanguageChange && m_sliderBar != nullptr) {
        retranslateUi();
        setSliderBarItems();
        // Goes straight to the items: with no option the view was already hidden at start, and
        // going through fillCaptureModes() would log the warning again at each change of language.
        if (DeskCaptureOption *option = captureOption()) {
            fillCaptureModeItems(option);
        }
    }
    // The base class gets every change event, the language change included.
    BaseDialog::changeEvent(event);
}
