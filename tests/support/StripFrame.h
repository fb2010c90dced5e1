#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// What one frame the program sent a GM5100 strip shows: the colour of each LED, the frame's
// header skipped.
class StripFrame {
public:
    struct Rgb {
        int r, g, b;
        bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
    };

    static QVector<Rgb> leds(const QByteArray &frame);
    // "r,g,b r,g,b ...", for a failure message.
    static QString describe(const QVector<Rgb> &leds);
};
