#pragma once

#include "AbsWorkerWidget.h"

class QHBoxLayout;
class QLabel;
class QSlider;

// Options panel shared by all colour-map effects: one speed slider.
class SFrmColorMap : public AbsWorkerWidget {
    Q_OBJECT
public:
    explicit SFrmColorMap(QWidget *parent = nullptr);
    ~SFrmColorMap() override;

    // Slider position 0..200 to speed: 0.5 at 0, 1.0 at 100, 4.0 at 200, and back.
    static double speedOfLevel(int level);
    static int levelOfSpeed(double speed);

protected:
    void connectToWorker(IEffectWorkerPtr worker) override;
    void changeEvent(QEvent *event) override;

private Q_SLOTS:
    void onSpeedSliderChanged(int value);

private:
    void setupUi();
    void retranslateUi();

    QHBoxLayout *horizontalLayout = nullptr;
    QLabel *speedLabel = nullptr;
    QSlider *speedSlider = nullptr;
};
