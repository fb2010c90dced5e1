#pragma once

#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QVector>

// The product pictures of the LED controllers: a small icon (shown on the home page's device
// buttons) and a large picture (shown on the control page), each carrying the model code on
// the controller's box.
namespace ProductArt {

struct Model {
    QString code;       // the whole model code, such as "GM5100"; empty draws no code
    QVector<int> lines; // LEDs drawn per edge of the ring: left, top, right, bottom
};

constexpr int kIconSize = 96;
constexpr int kPictureWidth = 480;
constexpr int kPictureHeight = 320;

// Where the code goes on a box drawn in the given rectangle: right of the status light.
QRectF labelArea(const QRectF &box);
// A bold font as large as the label area allows, at which the whole code fits it.
QFont labelFont(const QRectF &area, const QString &code);

// The boxes drawn in the icon and in the picture.
QRectF iconBox();
QRectF pictureBox();
// The line around the screen in the picture that the LEDs sit on, in the order of a model's
// lines: the left edge upwards, the top rightwards, the right downwards, the bottom leftwards.
QRectF ledRing();

QImage icon(const Model &model);
QImage picture(const Model &model);

} // namespace ProductArt
