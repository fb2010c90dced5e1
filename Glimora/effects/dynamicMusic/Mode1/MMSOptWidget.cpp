/*
 * Shows the audio source row and a strength slider, and carries the strength between slider and
 * bound effect. Binding a worker passes it on to the source row and then moves the slider to the
 * effect's strength; a move by the user goes the other way, through strengthOf to
 * MusicMode1::applyStrength, which also saves it.
 */
#include "MMSOptWidget.h"

#include "LogManager.h"
#include "MediaSourceOptWidget.h"
#include "MusicMode1.h"

#include <QDebug>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpacerItem>

#include <cmath>

#include <log4cplus/loggingmacros.h>

namespace {
constexpr int kRowMargin = 9;
constexpr int kSpacerRow = 10;
constexpr int kMiddle = 100;

MMSOptWidget *gInstance = nullptr;
} // namespace

MMSOptWidget::MMSOptWidget(QWidget *parent)
    : AbsWorkerWidget(parent) {
    auto *grid = new QGridLayout(this);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    chooser = new MediaSourceOptWidget(this);
    grid->addWidget(chooser, 0, 0);

    label = new QLabel(tr("强度："), this);
    slider = new QSlider(Qt::Horizontal, this);
    slider->setMinimum(kSliderMin);
    slider->setMaximum(kSliderMax);
    // The slider bounds this to its minimum of 1. It comes before the connect below, so building
    // the panel changes no effect.
    slider->setValue(0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(kRowMargin, kRowMargin, kRowMargin, kRowMargin);
    row->addWidget(label);
    row->addWidget(slider);
    grid->addLayout(row, 1, 0);
    connect(slider, &QSlider::valueChanged, this, &MMSOptWidget::onStrengthSliderChanged);
    grid->addItem(new QSpacerItem(1, 1, QSizePolicy::Fixed, QSizePolicy::Expanding), kSpacerRow, 0);
    setFixedHeight(kHeight);
}

MMSOptWidget::~MMSOptWidget() = default;

MMSOptWidget *MMSOptWidget::instance() {
    if (!gInstance) {
        // Widgets belong to the GUI thread, so the first call has to come from there.
        gInstance = new MMSOptWidget(nullptr);
    }
    return gInstance;
}

double MMSOptWidget::strengthOf(int value) {
    // Both lines meet at 100: a step is worth 0.005 below it and 0.03 from there on, so 150 gives
    // 2.5.
    return value < kMiddle ? value * 0.005 + 0.5 : value * 0.03 - 2.0;
}

int MMSOptWidget::sliderValueOf(double strength) {
    // The inverse of strengthOf: 2.5 gives 4.5 / 0.03 = 150, and a strength of 0 gives -100, which
    // ends at the minimum.
    const double v = strength < 1.0 ? (strength - 0.5) / 0.005 : (strength + 2.0) / 0.03;
    // A stored strength outside the slider's reach puts the slider at its end.
    if (!(v >= kSliderMin)) {
        // The negated comparison also brings NaN here, keeping it from the int conversion below.
        return kSliderMin;
    }
    return v > kSliderMax ? kSliderMax : int(v);
}

void MMSOptWidget::connectToWorker(IEffectWorkerPtr worker) {
    chooser->setEffectWorker(worker);
    // The cast also succeeds for the subclasses MusicMode3 and MusicMode4, which is how one panel
    // serves them.
    auto *mode = qobject_cast<MusicMode1 *>(worker.data());
    if (!mode) {
        qCritical() << "[MMSOptWidget]: The worker is no fragment meter.";
        return;
    }
    // Without the blocker, setting the slider would call onStrengthSliderChanged, which overwrites
    // every fragment's factor and saves it merely because a panel was bound.
    const QSignalBlocker blocker(slider);
    slider->setValue(sliderValueOf(mode->strength()));
}

void MMSOptWidget::onStrengthSliderChanged(int value) {
    auto *mode = qobject_cast<MusicMode1 *>(effectWorker().data());
    if (!mode) {
        qWarning() << "[MMSOptWidget]: No fragment meter is bound; the strength is not applied.";
        return;
    }
    const double s = strengthOf(value);
    mode->applyStrength(s);
    LOG4CPLUS_INFO(Loggers::usrOptions(), "Strength changed to " << s);
}

void MMSOptWidget::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        label->setText(tr("强度："));
    }
    AbsWorkerWidget::changeEvent(event);
}
