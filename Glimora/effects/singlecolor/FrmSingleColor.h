/*
 * Declares a panel whose controls all show one colour and whose single outgoing signal carries
 * each change to the bound worker.
 */
#pragma once

#include "AbsWorkerWidget.h"

#include <QColor>

class ColorWheel;
class QGridLayout;
class QLabel;
class QPushButton;
class QSpinBox;

// Options panel of the single-colour effect: colour wheel, red/green/blue boxes and the system
// colour dialog. One panel for all controllers.
class FrmSingleColor : public AbsWorkerWidget {
    Q_OBJECT
public:
    explicit FrmSingleColor(QWidget *parent = nullptr);
    ~FrmSingleColor() override;

Q_SIGNALS:
    // Sent for changes made by the user, and held back while a worker's colour is loaded.
    void colorChanged(QColor color);

protected:
    void connectToWorker(IEffectWorkerPtr worker) override;
    void changeEvent(QEvent *event) override;

private Q_SLOTS:
    void onColorWheelChanged(QColor color);
    void onRGBBoxChanged(int value);
    void onSelectColorBtnClicked();

private:
    void setupUi();
    void retranslateUi();
    // Fills the three boxes without triggering onRGBBoxChanged().
    void setBoxes(const QColor &color);
    QColor boxesColor() const;

    QGridLayout *gridLayout = nullptr;
    // This and the other controls are children of the panel, so Qt deletes them with it.
    ColorWheel *colorWheel = nullptr;
    QPushButton *selectColorBtn = nullptr;
    QLabel *label = nullptr;
    QLabel *label_2 = nullptr;
    QLabel *label_3 = nullptr;
    QSpinBox *Rbox = nullptr;
    QSpinBox *Gbox = nullptr;
    QSpinBox *Bbox = nullptr;
};
