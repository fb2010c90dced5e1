#include "ControllerConfigDialog.h"

#include "AbsRGBController.h"
#include "DialogStyle.h"
#include "GlimoraResources.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>

namespace {
constexpr int kMinLeds = 1;
// The dialog offers what a controller accepts from a file.
constexpr int kMaxLeds = int(AbsRGBController::kMaxStripLeds);
constexpr int kTitleBarHeight = 30;
const QSize kInitialSize(387, 146);

const char *const kSpinBoxStyle =
    "QSpinBox{border-radius: 5px; border: 2px solid rgb(61, 61, 61); font: 9pt;"
    " color: rgb(248, 248, 248);}";
// OK refuses a count outside the range: it has to look refused.
const char *const kDisabledButtonStyle =
    "QPushButton:disabled{background-color: rgb(45, 45, 45); border-color: rgb(51, 51, 51);"
    " color: rgb(110, 110, 110);}";
const char *const kRangeStyle = "color: rgb(187, 187, 188);";
const char *const kOutOfRangeStyle = "color: rgb(250, 160, 14);";
} // namespace

ControllerConfigDialog::ControllerConfigDialog(QWidget *parent)
    : BaseDialog(parent) {
    glimoraInitResources();
    buildForm();
    retranslateUi();

    connect(m_closeButton, &QToolButton::clicked, this, &ControllerConfigDialog::reject);
    connect(m_okBtn, &QPushButton::clicked, this, &ControllerConfigDialog::accept);
    connect(m_rejectBtn, &QPushButton::clicked, this, &ControllerConfigDialog::reject);
    connect(m_nbLEDBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &ControllerConfigDialog::nbLEDChanged);
    // The box lets 0 or an empty text stand while the user types; OK would then take the last
    // count in range, which is not what the box shows. The box's own text signal follows only
    // accepted values, so its editor is watched.
    if (auto *editor = m_nbLEDBox->findChild<QLineEdit *>()) {
        connect(editor, &QLineEdit::textChanged, this, &ControllerConfigDialog::showCountState);
    }
    m_nbLEDBox->installEventFilter(this);
    // The dialog asks for one number: typing goes straight into it.
    m_nbLEDBox->setFocus();
}

ControllerConfigDialog::~ControllerConfigDialog() = default;

void ControllerConfigDialog::buildForm() {
    setObjectName(QStringLiteral("ControllerConfigDialog"));
    resize(kInitialSize);
    setStyleSheet(QString::fromLatin1(DialogStyle::page));

    auto *outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout_3"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);

    auto *titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("widget"));
    titleBar->setMinimumHeight(kTitleBarHeight);
    titleBar->setMaximumHeight(kTitleBarHeight);
    titleBar->setStyleSheet(QString::fromLatin1(DialogStyle::header));
    auto *titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setObjectName(QStringLiteral("horizontalLayout"));
    titleLayout->setSpacing(0);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->addSpacerItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_deviceNameLabel = new QLabel(titleBar);
    m_deviceNameLabel->setObjectName(QStringLiteral("deviceNameLabel"));
    m_deviceNameLabel->setMinimumWidth(200);
    titleLayout->addWidget(m_deviceNameLabel);
    titleLayout->addSpacerItem(
        new QSpacerItem(330, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_closeButton = new QToolButton(titleBar);
    m_closeButton->setObjectName(QStringLiteral("toolButton"));
    m_closeButton->setFixedSize(kTitleBarHeight, kTitleBarHeight);
    m_closeButton->setIcon(DialogStyle::closeIcon());
    m_closeButton->setIconSize(QSize(kTitleBarHeight, kTitleBarHeight));
    m_closeButton->setStyleSheet(QString::fromLatin1(DialogStyle::closeButton));
    titleLayout->addWidget(m_closeButton);
    outer->addWidget(titleBar, 0, 0, 1, 2);

    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("widget_2"));
    auto *bodyLayout = new QGridLayout(body);
    bodyLayout->setObjectName(QStringLiteral("gridLayout_2"));
    m_totalLabel = new QLabel(body);
    m_totalLabel->setObjectName(QStringLiteral("totalLabel"));
    bodyLayout->addWidget(m_totalLabel, 0, 0, 1, 3);
    m_nbLEDBox = new QSpinBox(body);
    m_nbLEDBox->setObjectName(QStringLiteral("nbLEDBox"));
    m_nbLEDBox->setRange(kMinLeds, kMaxLeds);
    m_nbLEDBox->setValue(kMinLeds);
    m_nbLEDBox->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_nbLEDBox->setStyleSheet(QString::fromLatin1(kSpinBoxStyle));
    bodyLayout->addWidget(m_nbLEDBox, 1, 0, 1, 4);
    m_rangeLabel = new QLabel(body);
    m_rangeLabel->setObjectName(QStringLiteral("rangeLabel"));
    bodyLayout->addWidget(m_rangeLabel, 2, 0, 1, 4);
    bodyLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3,
                        0);
    m_okBtn = new QPushButton(body);
    m_okBtn->setObjectName(QStringLiteral("okBtn"));
    m_okBtn->setMinimumHeight(23);
    m_okBtn->setStyleSheet(QString::fromLatin1(DialogStyle::pushButton) +
                           QString::fromLatin1(kDisabledButtonStyle));
    bodyLayout->addWidget(m_okBtn, 4, 2);
    m_rejectBtn = new QPushButton(body);
    m_rejectBtn->setObjectName(QStringLiteral("rejectBtn"));
    m_rejectBtn->setMinimumHeight(23);
    m_rejectBtn->setStyleSheet(QString::fromLatin1(DialogStyle::pushButton));
    bodyLayout->addWidget(m_rejectBtn, 4, 3);
    outer->addWidget(body, 1, 0, 1, 2);
}

void ControllerConfigDialog::retranslateUi() {
    setWindowTitle(tr("灯带配置"));
    m_totalLabel->setText(tr("调整LED数量，使所有LED全部亮起。"));
    m_okBtn->setText(tr("确定"));
    m_rejectBtn->setText(tr("取消"));
    showCountState();
}

bool ControllerConfigDialog::holdsCountInRange() const {
    bool isNumber = false;
    const int count = m_nbLEDBox->locale().toInt(m_nbLEDBox->cleanText(), &isNumber);
    return isNumber && count >= kMinLeds && count <= kMaxLeds;
}

void ControllerConfigDialog::showCountState() {
    const bool inRange = holdsCountInRange();
    m_okBtn->setEnabled(inRange);
    m_rangeLabel->setText(inRange ? tr("允许范围：%1 到 %2 个LED").arg(kMinLeds).arg(kMaxLeds)
                                  : tr("请输入 %1 到 %2 之间的数量").arg(kMinLeds).arg(kMaxLeds));
    m_rangeLabel->setStyleSheet(QString::fromLatin1(inRange ? kRangeStyle : kOutOfRangeStyle));
}

bool ControllerConfigDialog::eventFilter(QObject *watched, QEvent *event) {
    // Enter would put the last count in range back into the box and press OK with it: a count
    // out of range stays in the box, marked, until the user mends it.
    if (watched == m_nbLEDBox && event->type() == QEvent::KeyPress && !holdsCountInRange()) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            return true;
        }
    }
    return BaseDialog::eventFilter(watched, event);
}

void ControllerConfigDialog::setDeviceName(const QString &name) {
    m_deviceName = name;
    m_deviceNameLabel->setText(name);
}

void ControllerConfigDialog::setNbLeds(int nbLeds) {
    if (nbLeds == m_nbLeds) {
        return;
    }
    m_nbLeds = nbLeds;
    {
        const QSignalBlocker blocker(m_nbLEDBox);
        m_nbLEDBox->setValue(nbLeds);
    }
    // The count reported is the one the box shows: a strip set to a count outside 1..300 (0
    // LEDs, or more than the dialog lets the user confirm) would differ from what the user sees
    // and accepts.
    Q_EMIT nbLEDChanged(m_nbLEDBox->value());
}

int ControllerConfigDialog::nbLeds() const {
    return m_nbLEDBox->value();
}
