/*
 * Declares a panel that shows its worker's speed and passes slider moves on to it.
 */
#pragma once

#include "AbsWorkerWidget.h"

class QGridLayout;
class QLabel;
class QSlider;

// Options panel of the flowing effect: one speed slider.
class FrmFlowingEffect : public AbsWorkerWidget {
    Q_OBJECT
public:
    explicit FrmFlowingEffect(QWidget *parent = nullptr);
    ~FrmFlowingEffect() override;

protected:
    void connectToWorker(IEffectWorkerPtr worker) override;
    void changeEvent(QEvent *event) override;

private Q_SLOTS:
    void onSpeedSliderChanged(int value);

private:
    void setupUi();
    void retranslateUi();

    // The layout, label and slider are created in setupUi as children of this widget, which
    // deletes them.
    QGridLayout *gridLayout = nullptr;
    QLabel *label = nullptr;
    QSlider *speedSlider = nullptr;
};
