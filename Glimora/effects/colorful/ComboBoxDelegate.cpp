/*
 * Paints combo box rows as gradient bars, matching each row to the gradient at the same index;
 * such rows show neither text nor selection.
 */
#include "ComboBoxDelegate.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

QPixmap ComboBoxDelegate::gradientBar(const QSize &size, int gradientWidth,
                                      const QList<QGradientStop> &stops) {
    QPixmap pixmap(size);
    // The gradient may be wider than the bar: paint passes the full row width, so a 200-pixel bar
    // in a 202-pixel row stops just short of the last colour.
    QLinearGradient gradient(0, 0, gradientWidth, 0);
    for (const QGradientStop &stop : stops) {
        gradient.setColorAt(stop.first, stop.second);
    }
    // A new pixmap's content is undefined and would show through translucent stops.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.fillRect(pixmap.rect(), QBrush(gradient));
    return pixmap;
}

void ComboBoxDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const {
    const int row = index.row();
    // A row the panel has not given a gradient yet is drawn as a plain row.
    if (row < 0 || row >= gradients.size()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QRect target = opt.rect.adjusted(1, 1, -1, -1);
    if (target.width() <= 0 || target.height() <= 0) {
        return;
    }
    const QPixmap bar = gradientBar(target.size(), opt.rect.width(), gradients.at(row));
    painter->save();
    painter->drawPixmap(target, bar);
    painter->restore();
}
