#pragma once

#include <QGradientStop>
#include <QList>
#include <QStyledItemDelegate>

// Paints each row of the gradient list as a bar of that row's gradient; no text.
class ComboBoxDelegate : public QStyledItemDelegate {
public:
    ComboBoxDelegate() = default;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

    // Fills a pixmap of the given size with a horizontal gradient of the stops, set in list
    // order so that a later stop at the same position wins.
    static QPixmap gradientBar(const QSize &size, int gradientWidth,
                               const QList<QGradientStop> &stops);

    // Entry r is the stop list of row r: (0, ends), (1, ends), then the key stops.
    QList<QList<QGradientStop>> gradients;
};
