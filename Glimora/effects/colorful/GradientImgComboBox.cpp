/*
 * Lets QComboBox draw itself, then covers the face left of the arrow with the current row's
 * gradient, taken from the delegate that also paints the list rows.
 */
#include "GradientImgComboBox.h"

#include "ComboBoxDelegate.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>

GradientImgComboBox::GradientImgComboBox(QWidget *parent)
    : QComboBox(parent) {}

void GradientImgComboBox::paintEvent(QPaintEvent *event) {
    QComboBox::paintEvent(event);
    const auto *delegate = dynamic_cast<const ComboBoxDelegate *>(itemDelegate());
    if (!delegate) {
        return;
    }
    const int row = currentIndex();
    // An empty box, or a row without a gradient yet, keeps the plain face.
    if (row < 0 || row >= delegate->gradients.size()) {
        return;
    }
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    const QRect arrow =
        style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, this);
    // Both corners are inclusive: a box 200 wide and 30 high with a 20-pixel arrow gives a bar of
    // 179 x 29, starting at (1, 1).
    const QRect target(QPoint(1, 1), QPoint(width() - arrow.width() - 1, height() - 1));
    if (target.width() <= 0 || target.height() <= 0) {
        return;
    }
    const QPixmap bar =
        ComboBoxDelegate::gradientBar(target.size(), target.width(), delegate->gradients.at(row));
    QPainter painter(this);
    painter.drawPixmap(target.topLeft(), bar);
}
