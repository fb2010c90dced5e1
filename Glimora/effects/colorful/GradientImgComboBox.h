#pragma once

#include <QComboBox>

// A combo box whose closed face shows the current row's gradient bar over its text.
class GradientImgComboBox : public QComboBox {
public:
    explicit GradientImgComboBox(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
