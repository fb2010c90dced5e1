#include "ControlPage.h"

#include "EffectWorkerButton.h"
#include "ImageWidget.h"
#include "ScrollWheelGuard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace {
const QSize kPageSize(1053, 680);
constexpr int kLeftColumnStretch = 21;
constexpr int kRightColumnStretch = 35;
constexpr int kScrollAreaWidth = 480;
constexpr int kHeaderMinHeight = 40;
constexpr int kHeaderMaxHeight = 50;
constexpr int kSwitchMinHeight = 30;
constexpr int kStepButtonSize = 25;
constexpr int kSmallPanelHolderWidth = 443;
const char *const kStepButtonStyle =
    " color: rgb(212,212,212);background-color:transparent;font: 14px;";
// The brightness buttons step like the brightness hotkeys: a tenth of the range.
constexpr int kBrightnessStep = 10;
constexpr float kPercent = 100.0f;

constexpr int kGroupsPerRow = 3;
constexpr int kGroupMargin = 20;
constexpr int kGroupHSpacing = 10;
constexpr int kGroupVSpacing = 15;
constexpr int kWorkersPerRow = 4;
const QSize kWorkerButtonSize(100, 100);
constexpr int kWorkerToolTipDurationMs = 30000;
const char *const kWorkerIconPath = "images/icons/%1.png";

const char *const kClassProperty = "class";
const char *const kGroupContext = "GroupInformation";
const char *const kEffectContext = "EffectNames";

// Entries are placed by their order; an order that is taken moves to the hash of the entry's
// id, and should that be taken too, to the next free order after it, so every entry gets a
// cell.
template <typename Button>
int placementOrder(const QMap<int, Button *> &placement, int order, const QString &id) {
    if (!placement.contains(order)) {
        return order;
    }
    int hashed = static_cast<int>(qHash(id, 0));
    while (placement.contains(hashed)) {
        hashed = static_cast<int>(static_cast<unsigned>(hashed) + 1u);
    }
    return hashed;
}

QLabel *makeHeader(QWidget *parent, const char *objectName) {
    auto *header = new QLabel(parent);
    header->setObjectName(QString::fromLatin1(objectName));
    header->setMinimumHeight(kHeaderMinHeight);
    header->setMaximumHeight(kHeaderMaxHeight);
    header->setProperty(kClassProperty, QStringLiteral("regionHeader"));
    return header;
}

QWidget *makeRegionWidget(QWidget *parent, const char *objectName) {
    auto *widget = new QWidget(parent);
    widget->setObjectName(QString::fromLatin1(objectName));
    widget->setProperty(kClassProperty, QStringLiteral("regionWidget"));
    return widget;
}

// A header above its region widget, the two flush, in a widget of their own that can be shown
// and hidden as one.
struct HeadedRegion {
    QWidget *region;
    QLabel *header;
    QWidget *content;
};

HeadedRegion makeHeadedRegion(QWidget *parent, const char *regionName, const char *headerName,
                              const char *contentName) {
    auto *region = new QWidget(parent);
    region->setObjectName(QString::fromLatin1(regionName));
    auto *layout = new QVBoxLayout(region);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QLabel *header = makeHeader(region, headerName);
    layout->addWidget(header);
    QWidget *content = makeRegionWidget(region, contentName);
    layout->addWidget(content);
    return {region, header, content};
}

QRadioButton *makeRadioButton(QWidget *parent, const char *objectName) {
    auto *button = new QRadioButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setProperty(kClassProperty, QStringLiteral("RadioButton1"));
    return button;
}

// A list may be replaced from inside the toggled handler of one of its own buttons (the
// application answers a choice by refilling the page). The old button is therefore cut off and
// hidden at once and deleted when control is back in the event loop. It also stops excluding
// its new siblings, which share its parent until then.
void retireButton(QAbstractButton *button, QObject *page) {
    QObject::disconnect(button, nullptr, page, nullptr);
    button->setAutoExclusive(false);
    button->hide();
}
} // namespace

ControlPage::ControlPage(QWidget *parent)
    : QWidget(parent) {
    buildForm();
    retranslateUi();

    connect(m_ltrButton, &QRadioButton::toggled, this, &ControlPage::onInstallDirRadioBtnChanged);
    connect(m_enableButton, &QRadioButton::toggled, this, &ControlPage::onLEDSwitchBtnChanged);
    connect(m_brightnessSlider, &QSlider::valueChanged, this, &ControlPage::onBrightnessChanged);
    connect(m_brightnessSubButton, &QPushButton::clicked, this, [this] {
        m_brightnessSlider->setValue(m_brightnessSlider->value() - kBrightnessStep);
    });
    connect(m_brightnessAddButton, &QPushButton::clicked, this, [this] {
        m_brightnessSlider->setValue(m_brightnessSlider->value() + kBrightnessStep);
    });
}

ControlPage::~ControlPage() {
    releaseWorkerButtons();
    releaseGroupButtons();
}

void ControlPage::buildForm() {
    setObjectName(QStringLiteral("ControlPage"));
    resize(kPageSize);
    auto *grid = new QGridLayout(this);
    grid->setColumnStretch(0, kLeftColumnStretch);
    grid->setColumnStretch(1, kRightColumnStretch);

    auto *scrollArea = new QScrollArea(this);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    scrollArea->setFixedWidth(kScrollAreaWidth);
    scrollArea->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // What does not fit the window's height (a third row of effects, a tall options panel, a
    // small screen) is reached with a scroll bar that shows.
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollArea->setWidgetResizable(true);
    // Scrolling the page with the wheel must not change the brightness or an option that comes
    // under the pointer on the way.
    ScrollWheelGuard::guard(scrollArea);
    auto *contents = new QWidget();
    contents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    auto *column = new QVBoxLayout(contents);
    column->setSpacing(0);

    // Install direction.
    m_installDirHeader = makeHeader(contents, "installDirHeader");
    column->addWidget(m_installDirHeader);
    auto *installDirWidget = makeRegionWidget(contents, "installDirWidget");
    auto *installDirLayout = new QHBoxLayout(installDirWidget);
    m_ltrButton = makeRadioButton(installDirWidget, "installDirectionLTRButton");
    m_ltrButton->setChecked(true);
    m_rtlButton = makeRadioButton(installDirWidget, "installDirectionRTLButton");
    installDirLayout->addWidget(m_ltrButton);
    installDirLayout->addWidget(m_rtlButton);
    column->addWidget(installDirWidget);

    // Effect groups.
    m_workModeHeader = makeHeader(contents, "workModeHeader");
    column->addWidget(m_workModeHeader);
    m_workGroupContainer = makeRegionWidget(contents, "workGroupContainer");
    column->addWidget(m_workGroupContainer);

    // On and off.
    m_workStateHeader = makeHeader(contents, "workStateHeader");
    column->addWidget(m_workStateHeader);
    auto *workStateWidget = makeRegionWidget(contents, "workStateWidget");
    auto *workStateLayout = new QHBoxLayout(workStateWidget);
    m_enableButton = makeRadioButton(workStateWidget, "LEDEnableButton");
    m_enableButton->setChecked(true);
    m_enableButton->setMinimumHeight(kSwitchMinHeight);
    m_disableButton = makeRadioButton(workStateWidget, "LEDDisableButton");
    m_disableButton->setMinimumHeight(kSwitchMinHeight);
    workStateLayout->addWidget(m_enableButton);
    workStateLayout->addWidget(m_disableButton);
    column->addWidget(workStateWidget);

    // Brightness.
    m_brightnessHeader = makeHeader(contents, "brightnessHeader");
    column->addWidget(m_brightnessHeader);
    auto *brightnessWidget = makeRegionWidget(contents, "brightnessWidget");
    auto *brightnessLayout = new QHBoxLayout(brightnessWidget);
    m_brightnessSubButton = new QPushButton(brightnessWidget);
    m_brightnessSubButton->setObjectName(QStringLiteral("brightnessSubButton"));
    m_brightnessSubButton->setFixedSize(kStepButtonSize, kStepButtonSize);
    m_brightnessSubButton->setStyleSheet(QString::fromLatin1(kStepButtonStyle));
    m_brightnessSlider = new QSlider(Qt::Horizontal, brightnessWidget);
    m_brightnessSlider->setObjectName(QStringLiteral("brightnessSlider"));
    m_brightnessSlider->setRange(0, 100);
    m_brightnessSlider->setValue(0);
    m_brightnessAddButton = new QPushButton(brightnessWidget);
    m_brightnessAddButton->setObjectName(QStringLiteral("brightnessAddButton"));
    m_brightnessAddButton->setFixedSize(kStepButtonSize, kStepButtonSize);
    m_brightnessAddButton->setStyleSheet(QString::fromLatin1(kStepButtonStyle));
    brightnessLayout->addWidget(m_brightnessSubButton);
    brightnessLayout->addWidget(m_brightnessSlider);
    brightnessLayout->addWidget(m_brightnessAddButton);
    column->addWidget(brightnessWidget);

    // Effects of the current group, above the effect's options: the options panels differ in
    // height from effect to effect, and a panel above the buttons would move them under the
    // pointer at every choice.
    const HeadedRegion workers =
        makeHeadedRegion(contents, "workersRegion", "subModeHeader", "workerContainer");
    m_workersRegion = workers.region;
    m_subModeHeader = workers.header;
    m_workerContainer = workers.content;
    column->addWidget(m_workersRegion);

    // Other options: the effect's small panel.
    const HeadedRegion other =
        makeHeadedRegion(contents, "otherOptionsWidget_3", "otherHeader", "otherOptionsWidget");
    m_otherOptionsRegion = other.region;
    m_otherHeader = other.header;
    m_otherOptionsWidget = other.content;
    auto *otherLayout = new QGridLayout(m_otherOptionsWidget);
    otherLayout->setContentsMargins(0, 0, 0, 0);
    auto *placeholder = new QStackedWidget(m_otherOptionsWidget);
    placeholder->setObjectName(QStringLiteral("sOperateWidContainer"));
    placeholder->setProperty(kClassProperty, QStringLiteral("regionWidget"));
    placeholder->setFixedWidth(kSmallPanelHolderWidth);
    otherLayout->addWidget(placeholder, 0, 0);
    column->addWidget(m_otherOptionsRegion);

    column->addStretch(1);

    scrollArea->setWidget(contents);
    grid->addWidget(scrollArea, 0, 0);

    // Right-hand side: the large panel or the product picture.
    auto *right = new QVBoxLayout();
    m_modelImageHeader = makeHeader(this, "modelImageHeader");
    right->addWidget(m_modelImageHeader);
    m_lOperateWidContainer = new QStackedWidget(this);
    m_lOperateWidContainer->setObjectName(QStringLiteral("lOperateWidConatiner"));
    m_lOperateWidContainer->setProperty(kClassProperty, QStringLiteral("regionWidget"));
    m_productImgWid = new ImageWidget(m_lOperateWidContainer);
    m_productImgWid->setObjectName(QStringLiteral("productImgWid"));
    m_lOperateWidContainer->addWidget(m_productImgWid);
    right->addWidget(m_lOperateWidContainer);
    grid->addLayout(right, 0, 1);
}

void ControlPage::retranslateUi() {
    m_installDirHeader->setText(tr("  安装方式"));
    m_ltrButton->setText(tr("从左至右"));
    m_rtlButton->setText(tr("从右至左"));
    m_workModeHeader->setText(tr("  工作模式"));
    m_workStateHeader->setText(tr("  工作状态"));
    m_enableButton->setText(tr("开灯"));
    m_disableButton->setText(tr("关灯"));
    m_brightnessHeader->setText(tr("  亮度"));
    m_brightnessSubButton->setText(tr("-"));
    m_brightnessAddButton->setText(tr("+"));
    m_otherHeader->setText(tr("  其他选项"));
    m_subModeHeader->setText(tr("  子模式"));
    m_modelImageHeader->setText(QString());
}

void ControlPage::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange) {
        return;
    }
    retranslateUi();
    for (const GroupEntry &entry : qAsConst(m_groupButtons)) {
        entry.button->setText(
            QCoreApplication::translate(kGroupContext, entry.name.toUtf8().constData()));
    }
    for (const WorkerEntry &entry : qAsConst(m_workerButtons)) {
        entry.button->setText(
            QCoreApplication::translate(kEffectContext, entry.name.toUtf8().constData()));
    }
    updateHeader();
}

void ControlPage::updateHeader() {
    m_modelImageHeader->setText(QStringLiteral("  %1 (%2)").arg(m_controllerName, m_controllerId));
}

void ControlPage::setControllerName(const QString &name) {
    m_controllerName = name;
    updateHeader();
}

void ControlPage::setControllerId(const QString &id) {
    m_controllerId = id;
    updateHeader();
}

void ControlPage::setProductImage(const QString &imageFile) {
    m_productImageFile = imageFile;
}

float ControlPage::brightness() const {
    return m_brightnessSlider->value() / kPercent;
}

int ControlPage::dir() const {
    return m_ltrButton->isChecked() ? 0 : 1;
}

bool ControlPage::enable() const {
    return m_enableButton->isChecked();
}

void ControlPage::setDir(int dir) {
    {
        const QSignalBlocker blocker(this);
        (dir == 0 ? m_ltrButton : m_rtlButton)->setChecked(true);
    }
    update();
}

void ControlPage::setEnable(bool enable) {
    {
        const QSignalBlocker blocker(this);
        (enable ? m_enableButton : m_disableButton)->setChecked(true);
    }
    update();
}

void ControlPage::setBrightness(float brightness) {
    // Rounded, not truncated: a brightness reached in tenths (0.1 + 0.2) is a hair below 0.3
    // and must still read 30.
    const double percent = std::isfinite(brightness) ? double(brightness) * double(kPercent) : 0.0;
    const int value = static_cast<int>(std::lround(std::clamp(percent, 0.0, double(kPercent))));
    {
        const QSignalBlocker blocker(this);
        m_brightnessSlider->setValue(value);
    }
    update();
}

void ControlPage::onInstallDirRadioBtnChanged(bool dir) {
    Q_EMIT dirChanged(dir ? 0 : 1);
}

void ControlPage::onLEDSwitchBtnChanged(bool enable) {
    Q_EMIT enableChanged(enable);
}

void ControlPage::onBrightnessChanged(int value) {
    Q_EMIT brightnessChanged(value / kPercent);
}

void ControlPage::releaseGroupButtons() {
    for (const GroupEntry &entry : qAsConst(m_groupButtons)) {
        retireButton(entry.button.data(), this);
    }
    m_groupButtons.clear();
}

void ControlPage::releaseWorkerButtons() {
    for (const WorkerEntry &entry : qAsConst(m_workerButtons)) {
        retireButton(entry.button.data(), this);
    }
    m_workerButtons.clear();
}

void ControlPage::setWorkGroups(const QMap<QString, WorkGroupModel> &groups,
                                const QString &currentGroup) {
    releaseGroupButtons();
    delete m_workGroupContainer->layout();
    auto *grid = new QGridLayout(m_workGroupContainer);
    grid->setContentsMargins(kGroupMargin, kGroupMargin, kGroupMargin, kGroupMargin);
    grid->setHorizontalSpacing(kGroupHSpacing);
    grid->setVerticalSpacing(kGroupVSpacing);

    QMap<int, QRadioButton *> placement;
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
        const QString id = it.key();
        const WorkGroupModel &model = it.value();
        QSharedPointer<QRadioButton> button(new QRadioButton(m_workGroupContainer),
                                            &QObject::deleteLater);
        button->setProperty(kClassProperty, QStringLiteral("RadioButton1"));
        button->setText(
            QCoreApplication::translate(kGroupContext, model.name.toUtf8().constData()));
        // The description comes from the group files, in the source language like the name.
        button->setToolTip(
            QCoreApplication::translate(kGroupContext, model.desc.toUtf8().constData()));
        placement.insert(placementOrder(placement, model.order, id), button.data());
        connect(button.data(), &QRadioButton::toggled, this, [this, id](bool checked) {
            if (checked) {
                m_currentGroup = id;
                Q_EMIT workGoupChanged(id);
            }
        });
        m_groupButtons.insert(id, GroupEntry{model.name, model.desc, button});
    }

    int k = 0;
    for (QRadioButton *button : qAsConst(placement)) {
        grid->addWidget(button, k / kGroupsPerRow, k % kGroupsPerRow,
                        Qt::AlignLeft | Qt::AlignHCenter);
        button->show();
        ++k;
    }
    m_workGroupContainer->adjustSize();

    if (!currentGroup.isEmpty()) {
        setCurrentGroup(currentGroup);
    }
}

void ControlPage::setWorkers(const QMap<QString, WorkerModel> &workers,
                             const QString &currentWorker) {
    releaseWorkerButtons();
    delete m_workerContainer->layout();
    auto *grid = new QGridLayout(m_workerContainer);

    QMap<int, EffectWorkerButton *> placement;
    for (auto it = workers.constBegin(); it != workers.constEnd(); ++it) {
        const QString id = it.key();
        const WorkerModel &model = it.value();
        QSharedPointer<EffectWorkerButton> button(new EffectWorkerButton(m_workerContainer),
                                                  &QObject::deleteLater);
        button->setText(
            QCoreApplication::translate(kEffectContext, model.name.toUtf8().constData()));
        QIcon icon = model.icon;
        if (icon.isNull()) {
            QString fileId = id;
            fileId.replace(QLatin1Char('.'), QLatin1Char('_'));
            const QString path = QString::fromLatin1(kWorkerIconPath).arg(fileId);
            if (QFileInfo::exists(path)) {
                icon = QIcon(path);
            }
        }
        button->setIcon(icon);
        button->setIconSize(kWorkerButtonSize);
        button->setFixedSize(kWorkerButtonSize);
        button->setToolTip(
            QCoreApplication::translate(kEffectContext, model.desc.toUtf8().constData()));
        button->setToolTipDuration(kWorkerToolTipDurationMs);
        const int order = placementOrder(placement, model.order, id);
        placement.insert(order, button.data());
        connect(button.data(), &EffectWorkerButton::toggled, this, [this, id](bool checked) {
            if (checked) {
                m_currentWorker = id;
                // The application answers with the effect's panels before the emission returns.
                const QScopedValueRollback<bool> choosing(m_choosingEffect, true);
                Q_EMIT workerChanged(id);
            }
        });
        m_workerButtons.insert(id, WorkerEntry{model.name, model.desc, model.icon, order, button});
    }

    int k = 0;
    for (EffectWorkerButton *button : qAsConst(placement)) {
        grid->addWidget(button, k / kWorkersPerRow, k % kWorkersPerRow, Qt::AlignCenter);
        button->show();
        ++k;
    }
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 100, 0);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Expanding, QSizePolicy::Minimum), 0,
                  kWorkersPerRow);

    if (!currentWorker.isEmpty()) {
        setCurrentWorker(currentWorker);
    }
    // A group with a single effect has nothing to choose.
    m_workersRegion->setVisible(m_workerButtons.size() != 1);
}

void ControlPage::setCurrentGroup(const QString &groupId) {
    m_currentGroup = groupId;
    const auto entry = m_groupButtons.constFind(groupId);
    if (entry != m_groupButtons.constEnd()) {
        const QSignalBlocker blocker(this);
        entry->button->setChecked(true);
    }
}

void ControlPage::setCurrentWorker(const QString &workerId) {
    m_currentWorker = workerId;
    const auto entry = m_workerButtons.constFind(workerId);
    if (entry != m_workerButtons.constEnd()) {
        const QSignalBlocker blocker(this);
        entry->button->setChecked(true);
    }
}

bool ControlPage::eventFilter(QObject *watched, QEvent *event) {
    // A panel may keep itself hidden while it has nothing to offer, and come or go while it is
    // on the page (a second monitor plugged in): the region follows it.
    if (!m_settingOperateWidget && watched == m_sOperateWidget &&
        (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
        const bool shown = !m_sOperateWidget->isHidden();
        if (shown) {
            // It had no height of its own while hidden.
            m_sOperateWidget->adjustSize();
            hostOptionsPanel(m_sOperateWidget, false);
        }
        m_otherOptionsRegion->setVisible(shown);
    }
    // A panel on show may also gain or lose rows (a second monitor plugged in while the blur and
    // saturation rows are there): the holder, of fixed height, would squeeze it.
    if (!m_settingOperateWidget && watched == m_sOperateWidget &&
        event->type() == QEvent::LayoutRequest && !m_sOperateWidget->isHidden() &&
        m_sOperateWidget->layout() != nullptr) {
        const QSize wanted = m_sOperateWidget->sizeHint()
                                 .expandedTo(m_sOperateWidget->minimumSize())
                                 .boundedTo(m_sOperateWidget->maximumSize());
        if (wanted.height() != m_sOperateWidget->height()) {
            m_sOperateWidget->adjustSize();
            hostOptionsPanel(m_sOperateWidget, false);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ControlPage::hostOptionsPanel(QWidget *panel, bool keepRoom) {
    auto *holder = static_cast<QGridLayout *>(m_otherOptionsWidget->layout());
    QLayoutItem *previous = holder->itemAtPosition(0, 0);
    if (previous != nullptr && previous->widget() != panel) {
        holder->removeItem(previous);
        if (previous->widget() != nullptr) {
            previous->widget()->hide();
        }
        delete previous;
        previous = nullptr;
    }
    if (previous == nullptr) {
        holder->addWidget(panel, 0, 0);
    }
    // While the user chooses among the effects the holder only grows. A shorter panel would
    // shorten the page below the effect buttons; scrolled to its end, the page would then follow
    // the shorter end and carry the buttons down, away from under the pointer that just chose
    // one. A new list starts at its panel's own height.
    const int kept = keepRoom ? m_otherOptionsWidget->minimumHeight() : 0;
    m_otherOptionsWidget->setFixedHeight(std::max(kept, panel->height()));
    // The panel keeps its own height at the top; what the holder keeps beyond it stays empty
    // below the panel.
    holder->setRowMinimumHeight(0, panel->height());
    holder->setRowStretch(1, 1);
}

void ControlPage::setOperateWidget(QWidget *sOperateWidget, QWidget *lOperateWidget) {
    m_sOperateWidget = sOperateWidget;
    m_lOperateWidget = lOperateWidget;

    if (sOperateWidget != nullptr) {
        const QScopedValueRollback<bool> setting(m_settingOperateWidget, true);
        if (sOperateWidget->parentWidget() == nullptr) {
            sOperateWidget->setParent(m_otherOptionsWidget);
        }
        // A panel with nothing to offer stays hidden: the page is then as without one.
        sOperateWidget->show();
        if (!sOperateWidget->isHidden()) {
            hostOptionsPanel(sOperateWidget, m_choosingEffect);
        }
        sOperateWidget->installEventFilter(this);
    }
    m_otherOptionsRegion->setVisible(sOperateWidget != nullptr && !sOperateWidget->isHidden());

    if (lOperateWidget != nullptr) {
        if (m_lOperateWidContainer->indexOf(lOperateWidget) < 0) {
            m_lOperateWidContainer->addWidget(lOperateWidget);
        }
        m_lOperateWidContainer->setCurrentWidget(lOperateWidget);
    } else {
        m_lOperateWidContainer->setCurrentWidget(m_productImgWid);
        m_productImgWid->setImgFile(m_productImageFile);
    }
    update();
}
