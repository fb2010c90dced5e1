#pragma once

#include "AbsWorkerWidget.h"

#include <QCoreApplication>

class MediaSourceOptWidget;
class QLabel;
class QSlider;

// The panel of the fragment meters (music modes 1, 3 and 4): the source chooser and a strength
// slider. One panel serves all three effects.
class MMSOptWidget : public AbsWorkerWidget {
    Q_DECLARE_TR_FUNCTIONS(MMSOptWidget)

public:
    static constexpr int kHeight = 100;
    static constexpr int kSliderMin = 1;
    static constexpr int kSliderMax = 200;

    explicit MMSOptWidget(QWidget *parent = nullptr);
    ~MMSOptWidget() override;

    static MMSOptWidget *instance();

    // The slider's first 99 steps cover 0.505 to 0.995, 100 is 1.0 and 200 is 4.0.
    static double strengthOf(int value);
    static int sliderValueOf(double strength);

    MediaSourceOptWidget *sourceChooser() const { return chooser; }
    QSlider *strengthSlider() const { return slider; }

    void onStrengthSliderChanged(int value);

protected:
    void connectToWorker(IEffectWorkerPtr worker) override;
    void changeEvent(QEvent *event) override;

private:
    MediaSourceOptWidget *chooser = nullptr;
    QLabel *label = nullptr;
    QSlider *slider = nullptr;
};
