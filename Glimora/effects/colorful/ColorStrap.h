#pragma once

#include <QColor>
#include <QGradientStop>
#include <QList>
#include <QString>

// One gradient of the mood-shadow effect: key colours between two ends of one colour, with the
// speed and length of its movement.
struct ColorStrap {
    QString name;
    QString uuid; // text form of a QUuid with braces; keys the per-controller settings
    QList<QGradientStop> keyColors;
    QColor endsColor;
    double speed = 0.0;
    double range = 0.5;
};
