#pragma once

#include "AbsWorkerWidget.h"

#include <QGradientStop>
#include <QList>
#include <QMetaObject>

#include <memory>

class ComboBoxDelegate;
class GradientImgComboBox;
class GradientWidget;
class MoodShadow;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

// Options panel of the mood-shadow effect: the gradient list, the gradient editor, add and
// remove buttons and the speed and range sliders of the current gradient.
class SFrmMoodShadow : public AbsWorkerWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 443;
    static constexpr int kHeight = 180;

    explicit SFrmMoodShadow(QWidget *parent = nullptr);
    ~SFrmMoodShadow() override;

    // Slider positions of a speed (0..1 in hundredths) and a range (0..1 in thousandths).
    static int speedLevel(double speed);
    static int rangeLevel(double range);

protected:
    void changeEvent(QEvent *event) override;
    void connectToWorker(IEffectWorkerPtr worker) override;

private Q_SLOTS:
    void onAddBtnClicked();
    void onRmBtnClicked();
    void onStrapChanged(int strapIdx);
    void onStrapNameChanged(QString name);
    void onGradientKeyColorChanged(QList<QGradientStop> colors);

private:
    void setupUi();
    void retranslateUi();
    MoodShadow *shownWorker() const;
    static QList<QGradientStop> stopsOf(const MoodShadow *worker);

    QVBoxLayout *verticalLayout = nullptr;
    QHBoxLayout *horizontalLayout_3 = nullptr;
    QWidget *gradientEditLayout_2 = nullptr;
    GradientImgComboBox *colorStrapBox = nullptr;
    GradientWidget *gradientEditor = nullptr;
    QGridLayout *gridLayout_2 = nullptr;
    QGridLayout *gridLayout_5 = nullptr;
    QPushButton *addBtn = nullptr;
    QPushButton *rmBtn = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QLabel *label = nullptr;
    QSlider *speedSlider = nullptr;
    QHBoxLayout *horizontalLayout_2 = nullptr;
    QLabel *label_2 = nullptr;
    QSlider *rangeSlider = nullptr;

    std::unique_ptr<ComboBoxDelegate> delegate;
    // The slider handlers of the shown worker; cut whenever another worker is shown.
    QList<QMetaObject::Connection> workerConnections;
};
