/*
 * Maps a two-slope speed curve between one slider and the speed of a ColorMap worker. Binding a
 * worker reads its speed and places the slider silently; moving the slider afterwards converts the
 * position back and writes it to whichever worker effectWorker() returns at that moment. The panel
 * keeps no speed of its own, so the worker stays the only holder of the exact value.
 */
#include "SFrmColorMap.h"

#include "ColorMap.h"

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>

#include <algorithm>
#include <cmath>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace {
const char *const kUserLogger = "usrOptions";
constexpr int kWidth = 443;
constexpr int kHeight = 50;
constexpr int kMaximumWidth = 16775123;
constexpr double kLevelLimit = 1e9;
} // namespace

SFrmColorMap::SFrmColorMap(QWidget *parent)
    : AbsWorkerWidget(parent) {
    setupUi();
    connect(speedSlider, &QSlider::valueChanged, this, &SFrmColorMap::onSpeedSliderChanged);
}

SFrmColorMap::~SFrmColorMap() = default;

void SFrmColorMap::setupUi() {
    setObjectName(QStringLiteral("SFrmColorMap"));
    resize(kWidth, kHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMinimumSize(0, kHeight);
    setMaximumSize(kMaximumWidth, kHeight);

    horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    const int side = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    horizontalLayout->setContentsMargins(side, 0,
                                         style()->pixelMetric(QStyle::PM_LayoutRightMargin), 18);

    speedLabel = new QLabel(this);
    speedLabel->setObjectName(QStringLiteral("speedLabel"));
    horizontalLayout->addWidget(speedLabel);

    speedSlider = new QSlider(Qt::Horizontal, this);
    speedSlider->setObjectName(QStringLiteral("speedSlider"));
    speedSlider->setRange(0, 200);
    speedSlider->setValue(0);
    horizontalLayout->addWidget(speedSlider);

    retranslateUi();
}

void SFrmColorMap::retranslateUi() {
    setWindowTitle(tr("Form"));
    speedLabel->setText(tr("速度："));
}

void SFrmColorMap::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
    }
    AbsWorkerWidget::changeEvent(event);
}

double SFrmColorMap::speedOfLevel(int level) {
    return level < 100 ? level * 0.005 + 0.5 : level * 0.03 - 2.0;
}

// Inverse of speedOfLevel, split at speed 1.0 instead of level 100; the two must change together.
// The conversion drops fractions, so 0.7525 (level 50.5) shows as 50.
int SFrmColorMap::levelOfSpeed(double speed) {
    const double level = speed < 1.0 ? (speed - 0.5) / 0.005 : (speed + 2.0) / 0.03;
    // The stored speed is not clamped and a hand-edited file can hold any number: a level far
    // outside the slider is limited by the slider anyway, but must not overflow the conversion.
    if (std::isnan(level)) {
        return 0;
    }
    return int(std::clamp(level, -kLevelLimit, kLevelLimit));
}

void SFrmColorMap::connectToWorker(IEffectWorkerPtr worker) {
    auto *colorMap = qobject_cast<ColorMap *>(worker.data());
    if (!colorMap) {
        qCritical() << "[SFrmColorMap]: The worker is empty.";
        return;
    }
    // Without the blocker, setValue would run onSpeedSliderChanged and write the rounded slider
    // speed over the exact stored one.
    const QSignalBlocker blocker(speedSlider);
    speedSlider->setValue(levelOfSpeed(colorMap->speed()));
}

void SFrmColorMap::onSpeedSliderChanged(int value) {
    const double speed = speedOfLevel(value);
    auto *colorMap = qobject_cast<ColorMap *>(effectWorker().data());
    if (!colorMap) {
        qCritical() << "[SFrmColorMap]: The worker is empty.";
        return;
    }
    colorMap->setSpeed(speed);
    LOG4CPLUS_INFO(log4cplus::Logger::getInstance(kUserLogger), "Speed changed to " << speed);
}
