/*
 * Builds a fixed-size panel with a label and a slider and ties the slider to a FlowingEffect
 * worker. connectToWorker brings the worker's speed into the slider, and onSpeedSliderChanged
 * sends user changes back through setSpeed. Both cast the worker first and leave everything
 * unchanged if it is of another type.
 */
#include "FrmFlowingEffect.h"

#include "FlowingEffect.h"
#include "PanelStyles.h"

#include <QDebug>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace {
const char *const kUserLogger = "usrOptions";
constexpr int kWidth = 443;
constexpr int kHeight = 50;
} // namespace

FrmFlowingEffect::FrmFlowingEffect(QWidget *parent)
    : AbsWorkerWidget(parent) {
    setupUi();
    // Connected after setupUi, so the initial setValue(50) there does not reach the slot and
    // change a worker's speed.
    connect(speedSlider, &QSlider::valueChanged, this, &FrmFlowingEffect::onSpeedSliderChanged);
}

FrmFlowingEffect::~FrmFlowingEffect() = default;

void FrmFlowingEffect::setupUi() {
    setObjectName(QStringLiteral("FrmFlowingEffect"));
    resize(kWidth, kHeight);
    setFixedSize(kWidth, kHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(9, 0, 9, 18);

    label = new QLabel(this);
    label->setObjectName(QStringLiteral("label"));
    gridLayout->addWidget(label, 0, 1);

    speedSlider = new QSlider(Qt::Horizontal, this);
    speedSlider->setObjectName(QStringLiteral("speedSlider"));
    speedSlider->setStyleSheet(QString::fromLatin1(PanelStyles::kSlider));
    speedSlider->setRange(0, 100);
    speedSlider->setValue(50);
    gridLayout->addWidget(speedSlider, 0, 2);

    retranslateUi();
}

// Holds the visible texts apart from the layout code, so that setupUi and a language change set
// them the same way.
void FrmFlowingEffect::retranslateUi() {
    setWindowTitle(tr("Form"));
    label->setText(tr("速度："));
}

void FrmFlowingEffect::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
    }
    AbsWorkerWidget::changeEvent(event);
}

void FrmFlowingEffect::connectToWorker(IEffectWorkerPtr worker) {
    auto *flowing = qobject_cast<FlowingEffect *>(worker.data());
    if (!flowing) {
        qCritical() << "[FrmFlowingEffect]: The worker is empty.";
        return;
    }
    // Without the blocker, showing the stored speed would count as a user change: the slot would
    // write it back, rounded to a whole slider step, and save it.
    const QSignalBlocker blocker(speedSlider);
    speedSlider->setValue(flowing->speedLevel());
}

void FrmFlowingEffect::onSpeedSliderChanged(int value) {
    auto *flowing = qobject_cast<FlowingEffect *>(effectWorker().data());
    if (!flowing) {
        qCritical() << "[FrmFlowingEffect]: The worker is empty.";
        return;
    }
    flowing->setSpeed(value);
    LOG4CPLUS_DEBUG(log4cplus::Logger::getInstance(kUserLogger), "Speed changed to " << value);
}
