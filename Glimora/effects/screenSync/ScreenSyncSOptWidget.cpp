#include "ScreenSyncSOptWidget.h"

#include "AbsScreenSync.h"
#include "ComboPopupFollower.h"
#include "DeskDuplManager.h"
#include "LogManager.h"
#include "PanelStyles.h"
#include "ScreenCastPortal.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <log4cplus/loggingmacros.h>

namespace {
const char *const kTransparent = "background-color: transparent;";
// The source row alone is see-through: a sheet without a selector reaches every child, down to the
// combo box's popup, a window of its own that then has no background at all, so that its light
// entries stood on white.
const char *const kTransparentSourceRow = "#inputSourcesWidget { background-color: transparent; }";
constexpr int kBlurSteps = 100;
constexpr int kSaturationSteps = 100; // each side of "no change"

ScreenSyncSOptWidget *gInstance = nullptr;
} // namespace

ScreenSyncSOptWidget *ScreenSyncSOptWidget::instance() {
    if (gInstance == nullptr) {
        gInstance = new ScreenSyncSOptWidget(nullptr);
        DeskDuplManager *manager = DeskDuplManager::instance();
        connect(manager, &DeskDuplManager::capturerFailed, gInstance,
                &ScreenSyncSOptWidget::onCapturerReady);
        connect(manager, &DeskDuplManager::capturerReady, gInstance,
                &ScreenSyncSOptWidget::onCapturerReady);
        // A monitor that left, a new primary or a new order.
        connect(manager, &DeskDuplManager::monitorsChanged, gInstance,
                [] { gInstance->onCapturerReady(0); });
        if (manager->capturesThroughPortal()) {
            gInstance->followPortal(ScreenCastPortal::instance());
        }
        gInstance->onCapturerReady(0);
    }
    return gInstance;
}

ScreenSyncSOptWidget::ScreenSyncSOptWidget(QWidget *parent)
    : AbsWorkerWidget(parent) {
    setupUi();
    qRegisterMetaType<qintptr>("qintptr");
    const bool advanced = qApp->property("isAdvanced").toBool();
    blurWidget->setVisible(advanced);
    saturationWidget->setVisible(advanced);
    // Only the user's picks: the entry shown may be the primary monitor standing in for a choice
    // that is away, and picking it makes it the choice.
    connect(comboBox, qOverload<int>(&QComboBox::activated), this,
            &ScreenSyncSOptWidget::onComboBoxChanged);
    connect(blurStrengthSlider, &QSlider::valueChanged, this, &ScreenSyncSOptWidget::onBlurChanged);
    connect(saturationStrengthSlider, &QSlider::valueChanged, this,
            &ScreenSyncSOptWidget::onSaturationChanged);
}

ScreenSyncSOptWidget::~ScreenSyncSOptWidget() = default;

void ScreenSyncSOptWidget::setupUi() {
    setObjectName(QStringLiteral("ScreenSyncSOptWidget"));
    resize(kWidth, kMaxHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinimumSize(kWidth, kMinHeight);
    setMaximumSize(kWidth, kMaxHeight);

    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    QMargins margins = verticalLayout->contentsMargins();
    margins.setBottom(9);
    verticalLayout->setContentsMargins(margins);

    inputSourcesWidget = new QWidget(this);
    inputSourcesWidget->setObjectName(QStringLiteral("inputSourcesWidget"));
    inputSourcesWidget->setStyleSheet(QString::fromLatin1(kTransparentSourceRow));
    formLayout = new QFormLayout(inputSourcesWidget);
    formLayout->setObjectName(QStringLiteral("formLayout"));
    label = new QLabel(inputSourcesWidget);
    label->setObjectName(QStringLiteral("label"));
    label->setFrameShape(QFrame::NoFrame);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setWordWrap(false);
    comboBox = new QComboBox(inputSourcesWidget);
    comboBox->setObjectName(QStringLiteral("comboBox"));
    new ComboPopupFollower(comboBox);
    formLayout->setWidget(0, QFormLayout::LabelRole, label);
    formLayout->setWidget(0, QFormLayout::FieldRole, comboBox);
    shareButton = new QPushButton(inputSourcesWidget);
    shareButton->setObjectName(QStringLiteral("shareScreensButton"));
    shareButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // Only a desktop that shares its screen through the portal has a dialog to choose in.
    shareButton->setVisible(false);
    formLayout->setWidget(1, QFormLayout::FieldRole, shareButton);
    connect(shareButton, &QPushButton::clicked, this, &ScreenSyncSOptWidget::askForScreens);
    verticalLayout->addWidget(inputSourcesWidget);

    blurWidget = new QWidget(this);
    blurWidget->setObjectName(QStringLiteral("blurWidget"));
    blurWidget->setStyleSheet(QString::fromLatin1(kTransparent));
    gridLayout = new QGridLayout(blurWidget);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    label_2 = new QLabel(blurWidget);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label_2->setMargin(0);
    blurStrengthSlider = new QSlider(Qt::Horizontal, blurWidget);
    blurStrengthSlider->setObjectName(QStringLiteral("blurStrengthSlider"));
    blurStrengthSlider->setRange(0, kBlurSteps);
    blurStrengthSlider->setValue(0);
    blurStrengthSlider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    blurStrengthSlider->setStyleSheet(QString::fromLatin1(PanelStyles::kSlider));
    gridLayout->addWidget(label_2, 0, 0);
    gridLayout->addWidget(blurStrengthSlider, 0, 1);
    verticalLayout->addWidget(blurWidget);

    saturationWidget = new QWidget(this);
    saturationWidget->setObjectName(QStringLiteral("saturationWidget"));
    saturationWidget->setMinimumSize(0, 0);
    saturationWidget->setStyleSheet(QString::fromLatin1(kTransparent));
    gridLayout_2 = new QGridLayout(saturationWidget);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    saturationStrengthSlider = new QSlider(Qt::Horizontal, saturationWidget);
    saturationStrengthSlider->setObjectName(QStringLiteral("saturationStrengthSlider"));
    saturationStrengthSlider->setRange(0, 2 * kSaturationSteps);
    saturationStrengthSlider->setValue(kSaturationSteps);
    saturationStrengthSlider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    saturationStrengthSlider->setStyleSheet(QString::fromLatin1(PanelStyles::kSlider));
    label_3 = new QLabel(saturationWidget);
    label_3->setObjectName(QStringLiteral("label_3"));
    label_3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    gridLayout_2->addWidget(saturationStrengthSlider, 2, 1);
    gridLayout_2->addWidget(label_3, 2, 0);
    verticalLayout->addWidget(saturationWidget);

    retranslateUi();
}

void ScreenSyncSOptWidget::retranslateUi() {
    setWindowTitle(tr("Form"));
    label->setText(tr("视频源"));
    label_2->setText(tr("  模糊"));
    label_3->setText(tr("饱和度"));
    shareButton->setText(tr("选择共享的屏幕…"));
}

QString ScreenSyncSOptWidget::sourceText(qintptr id) const {
    DeskDuplManager *manager = DeskDuplManager::instance();
    const MonitorGeometry monitor = manager->monitorInfo(int(id));
    const QString desc = manager->capturerDesc(int(id));
    // The label alone says nothing of which monitor it is: the output name and the primary mark
    // tell them apart.
    return monitor.primary ? tr("屏幕%1 (%2, 主显示器)").arg(desc, monitor.name)
                           : tr("屏幕%1 (%2)").arg(desc, monitor.name);
}

QString ScreenSyncSOptWidget::awaySourceText(qintptr id) const {
    DeskDuplManager *manager = DeskDuplManager::instance();
    return tr("屏幕%1 (%2, 已断开)")
        .arg(manager->capturerDesc(int(id)), manager->monitorInfo(int(id)).name);
}

QString ScreenSyncSOptWidget::unsharedSourceText(const QString &outputName) const {
    return tr("%1 (未共享，选择即可共享)").arg(outputName);
}

void ScreenSyncSOptWidget::followPortal(ScreenCastPortal *portal) {
    m_portal = portal;
    shareButton->setVisible(true);
    // What the desktop shares changes with every grant, end and refusal.
    connect(portal, &ScreenCastPortal::stateChanged, this, [this] { onCapturerReady(0); });
}

void ScreenSyncSOptWidget::askForScreens() {
    if (m_portal == nullptr) {
        return;
    }
    LOG4CPLUS_INFO(Loggers::usrOptions(), "Shared screens to be chosen in the desktop's dialog");
    m_portal->askAgain();
}

void ScreenSyncSOptWidget::onCapturerReady(qintptr) {
    const QSignalBlocker blocker(comboBox);
    // The entry shown stays the monitor it was, not whichever comes first now; with a worker
    // bound it is the monitor the worker captures.
    const int current = comboBox->currentIndex();
    qintptr shown = current >= 0 && current < m_sourceIds.size() ? m_sourceIds.at(current) : -1;
    if (auto *sync = qobject_cast<AbsScreenSync *>(effectWorker().data())) {
        shown = sync->inputSourceIdx();
    }
    comboBox->clear();
    m_sourceIds.clear();
    m_unsharedNames.clear();
    DeskDuplManager *manager = DeskDuplManager::instance();
    const QList<int> ids = manager->allCapturer();
    for (int id : ids) {
        comboBox->addItem(sourceText(id), QVariant::fromValue<qlonglong>(id));
        m_sourceIds.append(id);
    }
    const QStringList unshared = m_portal != nullptr ? m_portal->unsharedMonitors() : QStringList();
    const QString shownName = shown >= 0 ? manager->monitorInfo(int(shown)).name : QString();
    // A worker whose monitor went during its run keeps that monitor's last colours on the strip
    // until it loads again: the list shows that monitor, marked as away, rather than the primary
    // the strip does not show. A monitor still on the screen but no longer shared is listed as
    // not shared instead.
    if (qobject_cast<AbsScreenSync *>(effectWorker().data()) != nullptr && shown >= 0 &&
        !m_sourceIds.contains(shown) && !shownName.isEmpty() && !unshared.contains(shownName)) {
        comboBox->addItem(awaySourceText(shown), QVariant::fromValue<qlonglong>(shown));
        m_sourceIds.append(shown);
    }
    for (const QString &name : unshared) {
        comboBox->addItem(unsharedSourceText(name));
        m_unsharedNames.append(name);
    }
    inputSourcesWidget->setVisible(m_sourceIds.size() > 1 || m_portal != nullptr);
    showSource(shown);
    if (!m_sourceIds.contains(shown) && unshared.contains(shownName)) {
        comboBox->setCurrentIndex(int(m_sourceIds.size() + m_unsharedNames.indexOf(shownName)));
    }
    if (m_wanted && isHidden() == hasRows()) {
        AbsWorkerWidget::setVisible(hasRows());
    }
}

bool ScreenSyncSOptWidget::hasRows() const {
    // The blur and saturation rows are there for good when they are there at all, and so is the
    // way to share monitors.
    return m_sourceIds.size() > 1 || m_portal != nullptr || !blurWidget->isHidden();
}

void ScreenSyncSOptWidget::setVisible(bool visible) {
    m_wanted = visible;
    AbsWorkerWidget::setVisible(visible && hasRows());
}

void ScreenSyncSOptWidget::showSource(qintptr id) {
    const int index = m_sourceIds.indexOf(id);
    if (index >= 0) {
        const QSignalBlocker blocker(comboBox);
        comboBox->setCurrentIndex(index);
    }
}

void ScreenSyncSOptWidget::onComboBoxChanged(int idx) {
    // A monitor the desktop does not share is shared through the desktop's dialog; until then
    // the list shows what the strip shows.
    if (idx >= m_sourceIds.size() && idx - m_sourceIds.size() < m_unsharedNames.size()) {
        onCapturerReady(0);
        askForScreens();
        return;
    }
    // An emptied list has no entry: that is no choice of monitor.
    if (idx < 0 || idx >= m_sourceIds.size()) {
        return;
    }
    const qintptr id = m_sourceIds.at(idx);
    Q_EMIT frameSourcesChanged(id);
    LOG4CPLUS_INFO(Loggers::usrOptions(), "Video input source changed to " << qint64(id));
}

void ScreenSyncSOptWidget::onBlurChanged(int value) {
    const float strength = float(value) / float(kBlurSteps);
    Q_EMIT blurChanged(strength);
    LOG4CPLUS_INFO(Loggers::usrOptions(), "Blur changed to " << strength);
}

void ScreenSyncSOptWidget::onSaturationChanged(int value) {
    const float strength = float(value - kSaturationSteps) / float(kSaturationSteps);
    Q_EMIT saturationChanged(strength);
    LOG4CPLUS_INFO(Loggers::usrOptions(), "Saturation changed to " << strength);
}

void ScreenSyncSOptWidget::connectToWorker(IEffectWorkerPtr worker) {
    auto *sync = qobject_cast<AbsScreenSync *>(worker.data());
    if (sync == nullptr) {
        return;
    }
    // Lists the worker's monitor also when it is away.
    onCapturerReady(0);
    {
        const QSignalBlocker blocker(this);
        blurStrengthSlider->setValue(int(float(sync->blurStrength()) * float(kBlurSteps)));
        saturationStrengthSlider->setValue(
            int(float(sync->saturationStrength()) * float(kSaturationSteps) + kSaturationSteps));
    }
    // The worker lives on the screen-sync thread: each change reaches it queued.
    connect(this, &ScreenSyncSOptWidget::blurChanged, sync, &AbsScreenSync::setBlurStrength);
    connect(this, &ScreenSyncSOptWidget::saturationChanged, sync,
            &AbsScreenSync::setSaturationStrength);
    connect(this, &ScreenSyncSOptWidget::frameSourcesChanged, sync,
            &AbsScreenSync::setInputSourceIdx);
    // The worker goes back to its chosen monitor or follows a new primary by itself: the list
    // shows the monitor it captures, and no longer one that is away.
    connect(sync, &AbsScreenSync::inputSourceChanged, this, [this] { onCapturerReady(0); });
}

void ScreenSyncSOptWidget::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
        // Keeps the entry shown.
        onCapturerReady(0);
    }
    QWidget::changeEvent(event);
}

void ScreenSyncSOptWidget::resizeEvent(QResizeEvent *event) {
    AbsWorkerWidget::resizeEvent(event);
    adjustSize();
}
