// Draws the pictures the effects show and the icons of the effect groups and effects. Everything
// is computed here, so the program folder holds no picture that is not ours.
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// As one row is one frame, the height is also the length of the loop: 240 frames until the colours
// repeat.
constexpr int kMapSize = 240;
constexpr int kIconSize = 64;
// One full turn in radians. A wave multiplied by this closes on itself over the height only if t
// has a whole number as its factor.
const double kTau = 2.0 * std::acos(-1.0);

// Blends the three channels on a straight line from a at t = 0 to b at t = 1. Alpha is not carried
// over, so the result is opaque. Halfway between (90, 0, 0) and (255, 200, 20) lies about (172,
// 100, 10).
QColor mix(const QColor &a, const QColor &b, double t) {
    // Rounding in the sine sums can push a weight just past 0 or 1. Clamped, it gives an end
    // colour instead of a channel outside its range.
    t = std::fmin(1.0, std::fmax(0.0, t));
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                            a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

// A colour map is played one row per frame and wraps from the last row to the first, so every
// picture is periodic in y: u runs over the width, t over the height, both 0..1.
QImage colorMap(const std::function<QColor(double u, double t)> &at) {
    QImage image(kMapSize, kMapSize, QImage::Format_RGB888);
    for (int y = 0; y < kMapSize; ++y) {
        for (int x = 0; x < kMapSize; ++x) {
            // Dividing by the size, not by the size minus one, keeps both coordinates below 1. The
            // last row is t = 239/240, so the step back to row 0 is as large as any other and no
            // frame is shown twice.
            image.setPixelColor(x, y, at(double(x) / kMapSize, double(y) / kMapSize));
        }
    }
    return image;
}

QImage rainbowDrift() {
    return colorMap([](double u, double t) {
        // The sum nears 2 in the far corner, and fromHsvF takes a hue of 0..1 only: 0.75 + 0.5 =
        // 1.25 becomes 0.25. Each row shifts the hues by one pixel, which makes the rainbow travel
        // sideways.
        const double h = std::fmod(u + t, 1.0);
        return QColor::fromHsvF(h, 1.0, 1.0);
    });
}

QImage embers() {
    return colorMap([](double u, double t) {
        // The two waves travel in opposite directions, which makes the flicker look irregular.
        // Their amplitudes of 0.25 around 0.5 keep v within 0..1, and the whole factors of t, 1
        // and -2, keep the loop seamless.
        const double v = 0.5 + 0.25 * std::sin(kTau * (2.0 * u + t)) +
                         0.25 * std::sin(kTau * (3.0 * u - 2.0 * t));
        return mix(QColor(90, 0, 0), QColor(255, 200, 20), v);
    });
}

QImage tide() {
    return colorMap([](double u, double t) {
        // Three crests lie across the width and move two periods per loop, against the slower
        // swell below, which goes the other way.
        const double wave = 0.5 + 0.5 * std::sin(kTau * (u * 3.0 - t * 2.0));
        const double swell = 0.5 + 0.5 * std::cos(kTau * (u + t));
        const QColor deep(0, 30, 110);
        const QColor foam(140, 240, 255);
        // The swell picks the water colour first and the foam goes on top. Squaring narrows the
        // crests: a wave of 0.5 adds only 0.25 foam, while 1.0 still gives full foam.
        return mix(mix(deep, QColor(0, 140, 200), swell), foam, wave * wave);
    });
}

QImage aurora() {
    return colorMap([](double u, double t) {
        // The inner sine sways the bands by up to 0.3 of a period. It and the plain t each
        // complete one turn over the height, so the bend closes at the wrap as well.
        const double band = 0.5 + 0.5 * std::sin(kTau * (u * 2.0 + 0.3 * std::sin(kTau * t) + t));
        const double glow = 0.5 + 0.5 * std::sin(kTau * (u - t));
        // The factor 0.6 caps the violet, so that the green bands still show through where the
        // glow is strongest.
        return mix(mix(QColor(10, 0, 40), QColor(40, 255, 140), band), QColor(170, 60, 255),
                   glow * 0.6);
    });
}

QImage dusk() {
    return colorMap([](double u, double t) {
        const double phase = std::fmod(u * 1.5 + t, 1.0);
        // The last stop repeats the first, so the jump of phase from 1 back to 0 cannot be seen. A
        // new stop has to go between them, and the factor 3.0 below must stay the number of gaps.
        const QColor stops[] = {QColor(255, 120, 40), QColor(255, 60, 120), QColor(110, 40, 200),
                                QColor(255, 120, 40)};
        const double scaled = phase * 3.0;
        // As phase stays below 1, i is 0, 1 or 2 and i + 1 stays inside the array. For u = 0.5 and
        // t = 0.5 the phase is 0.25 and scaled is 0.75: three quarters of the way from the first
        // stop to the second, (255, 75, 100).
        const int i = int(scaled);
        return mix(stops[i], stops[i + 1], scaled - i);
    });
}

QImage breathe() {
    return colorMap([](double u, double t) {
        // The brightness does not depend on u, so a whole row brightens and dims together: 0.25 at
        // t = 0, 1.0 at t = 0.5 and back. It does not go fully dark.
        const double level = 0.25 + 0.75 * (0.5 - 0.5 * std::cos(kTau * t));
        // The hue starts at 0.55, spreads by 0.35 over the width and sways by 0.1 either way,
        // which keeps it between 0.45 and 1.
        const double h = std::fmod(0.55 + 0.35 * u + 0.1 * std::sin(kTau * t), 1.0);
        return QColor::fromHsvF(h, 0.85, level);
    });
}

// Prepares the canvas and lends its painter to draw, which runs before this returns. The drawings
// use fixed coordinates for a 64 pixel square, so another kIconSize would not scale them.
QImage icon(const std::function<void(QPainter &)> &draw) {
    QImage image(kIconSize, kIconSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before anything is painted over
    // it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    return image;
}

QImage bulbIcon() {
    return icon([](QPainter &p) {
        QRadialGradient glow(32, 30, 30);
        glow.setColorAt(0.0, QColor(255, 255, 255));
        glow.setColorAt(0.5, QColor(255, 230, 150));
        // With an alpha of 0 at the radius of the ellipse, the halo fades out instead of ending in
        // a hard rim.
        glow.setColorAt(1.0, QColor(255, 180, 40, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(QPointF(32, 30), 30, 30);
        p.setBrush(QColor(255, 214, 80));
        p.drawEllipse(QPointF(32, 28), 14, 14);
        p.setBrush(QColor(150, 150, 160));
        p.drawRoundedRect(QRectF(25, 44, 14, 10), 2, 2);
    });
}

QImage rainbowIcon() {
    return icon([](QPainter &p) {
        const QColor bands[] = {Qt::red, QColor(255, 140, 0), Qt::yellow, Qt::green, Qt::cyan,
                                Qt::blue};
        p.setBrush(Qt::NoBrush);
        for (int i = 0; i < 6; ++i) {
            p.setPen(QPen(bands[i], 4, Qt::SolidLine, Qt::FlatCap));
            // The radii go 28, 24, 20 and so on down to 8. The step equals the pen width of 4, so
            // the bands touch without a gap; change both together.
            const double r = 28.0 - i * 4.0;
            // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
            // 180 * 16 is therefore the upper half of the circle, and the flat caps end it on the
            // line y = 48.
            p.drawArc(QRectF(32 - r, 48 - r, 2 * r, 2 * r), 0, 180 * 16);
        }
    });
}

// A soft band running through a gradient, as the mood-shadow strip glows.
QImage moodIcon() {
    return icon([](QPainter &p) {
        QLinearGradient band(6, 0, 58, 0);
        band.setColorAt(0.0, QColor(255, 70, 140));
        band.setColorAt(0.5, QColor(120, 80, 255));
        band.setColorAt(1.0, QColor(40, 210, 255));
        p.setPen(Qt::NoPen);
        p.setBrush(band);
        p.drawRoundedRect(QRectF(6, 24, 52, 16), 8, 8);
        // The translucent white is larger than the strip, so it lightens the middle of the band
        // and fades out towards its ends.
        QRadialGradient glow(32, 32, 30);
        glow.setColorAt(0.0, QColor(255, 255, 255, 90));
        glow.setColorAt(1.0, QColor(255, 255, 255, 0));
        p.setBrush(glow);
        p.drawEllipse(QPointF(32, 32), 30, 30);
    });
}

// The colour map's own picture in a disc, so each map's button shows the colours it plays.
QImage mapIcon(const QImage &map) {
    return icon([&map](QPainter &p) {
        QPainterPath disc;
        disc.addEllipse(QPointF(32, 32), 28, 28);
        // The clip has to be set before the image is drawn; it cuts the square map, shrunk from
        // 240 to 56 pixels, to the disc.
        p.setClipPath(disc);
        p.drawImage(QRectF(4, 4, 56, 56), map);
    });
}

// Leaves the painter with no pen and a light brush, so a caller that draws on must set its own.
void drawMonitor(QPainter &p) {
    p.setPen(QPen(QColor(210, 210, 220), 3));
    p.setBrush(QColor(40, 40, 50));
    p.drawRoundedRect(QRectF(8, 10, 48, 32), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(210, 210, 220));
    p.drawRect(QRectF(28, 43, 8, 7));
    p.drawRoundedRect(QRectF(20, 50, 24, 4), 2, 2);
}

// A monitor whose lit edges show which part of the screen the effect follows.
QImage screenIcon(bool top, bool bottom, bool left, bool right, bool cinemaBars = false) {
    return icon([=](QPainter &p) {
        drawMonitor(p);
        const QColor lit(80, 200, 255);
        p.setPen(QPen(lit, 4, Qt::SolidLine, Qt::RoundCap));
        if (top) {
            p.drawLine(QPointF(10, 6), QPointF(54, 6));
        }
        if (bottom) {
            // The lower line is split to leave room for the stand, whose neck covers 28 to 36. The
            // round caps add 2 pixels, so the halves end exactly at its sides.
            p.drawLine(QPointF(10, 46), QPointF(26, 46));
            p.drawLine(QPointF(38, 46), QPointF(54, 46));
        }
        if (left) {
            p.drawLine(QPointF(4, 12), QPointF(4, 40));
        }
        if (right) {
            p.drawLine(QPointF(60, 12), QPointF(60, 40));
        }
        if (cinemaBars) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            // The bars and the picture fill the inside of the monitor: 6 + 16 + 6 pixels make up
            // the height from 12 to 40.
            p.drawRect(QRectF(10, 12, 44, 6));
            p.drawRect(QRectF(10, 34, 44, 6));
            p.setBrush(QColor(255, 170, 60));
            p.drawRect(QRectF(10, 18, 44, 16));
        }
    });
}

// Heights are fractions of the full 48 pixels and should lie in 0..1. An empty list gives an empty
// icon, since the loop does not run.
QImage barsIcon(const QVector<double> &heights, const QColor &from, const QColor &to) {
    return icon([=](QPainter &p) {
        // Five heights get 10.4 pixels each. The bar itself is 2 pixels narrower, which leaves the
        // gap to its neighbour.
        const double barWidth = 52.0 / heights.size();
        p.setPen(Qt::NoPen);
        for (int i = 0; i < heights.size(); ++i) {
            const double h = heights[i] * 48.0;
            // The gradient spans the full height for every bar, not the bar's own. A bar of 0.5
            // ends at y = 32 and so reaches only the middle colour.
            QLinearGradient g(0, 56, 0, 8);
            g.setColorAt(0.0, from);
            g.setColorAt(1.0, to);
            p.setBrush(g);
            p.drawRoundedRect(QRectF(6 + i * barWidth + 1, 56 - h, barWidth - 2, h), 2, 2);
        }
    });
}

QImage waveIcon() {
    return icon([](QPainter &p) {
        QPainterPath path;
        path.moveTo(4, 32);
        for (int x = 4; x <= 60; ++x) {
            const double t = (x - 4) / 56.0;
            // Two full sine periods are multiplied by a half period that is 0 at both ends and 1
            // in the middle. The wave thus starts and ends on the centre line and swells in
            // between, by less than 20 pixels.
            path.lineTo(x, 32 - 20 * std::sin(kTau * 2 * t) * std::sin(kTau * 0.5 * t));
        }
        QLinearGradient g(4, 0, 60, 0);
        g.setColorAt(0.0, QColor(255, 60, 160));
        g.setColorAt(1.0, QColor(60, 160, 255));
        p.setPen(QPen(QBrush(g), 4, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(path);
    });
}

QImage ringIcon() {
    return icon([](QPainter &p) {
        for (int i = 0; i < 3; ++i) {
            p.setPen(QPen(QColor::fromHsv(30 + i * 100, 220, 255), 4));
            // Radii of 8, 17 and 26 with a 4 pixel pen leave 5 pixels between the rings, and the
            // outermost still fits the icon.
            const double r = 8.0 + i * 9.0;
            p.drawEllipse(QPointF(32, 32), r, r);
        }
    });
}

} // namespace

// Draws the files named on the command line. It stops at the first unknown name or failed write
// with 1, leaving the files already written in place; missing arguments give 2.
int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <program folder> <file>...\n", argv[0]);
        return 2;
    }
    // The key is both the name asked for and the path below the program folder. The values are
    // functions, so only the pictures asked for are computed.
    const QHash<QString, std::function<QImage()>> drawings = {
        {"effects/colorful/ColorMap_3.png", rainbowDrift},
        {"effects/colorful/ColorMap_4.png", embers},
        {"effects/colorful/ColorMap_5.png", tide},
        {"effects/colorful/ColorMap_6.png", aurora},
        {"effects/colorful/ColorMap_7.png", dusk},
        {"effects/colorful/ColorMap_8.png", breathe},
        {"images/groups/com_glimora_singleColor.png", bulbIcon},
        {"images/icons/com_glimora_singleColor_singleColor1.png", bulbIcon},
        {"images/icons/com_glimora_colorful_flowingEffect.png", rainbowIcon},
        {"images/icons/com_glimora_colorful_moodShadow.png", moodIcon},
        {"images/icons/com_glimora_colorful_ColorMap_3.png",
         [] {
             return mapIcon(rainbowDrift());
         }},
        {"images/icons/com_glimora_colorful_ColorMap_4.png",
         [] {
             return mapIcon(embers());
         }},
        {"images/icons/com_glimora_colorful_ColorMap_5.png",
         [] {
             return mapIcon(tide());
         }},
        {"images/icons/com_glimora_colorful_ColorMap_6.png",
         [] {
             return mapIcon(aurora());
         }},
        {"images/icons/com_glimora_colorful_ColorMap_7.png",
         [] {
             return mapIcon(dusk());
         }},
        {"images/icons/com_glimora_colorful_ColorMap_8.png",
         [] {
             return mapIcon(breathe());
         }},
        {"images/groups/com_glimora_colorful.png", rainbowIcon},
        {"images/groups/com_glimora_screenSync.png",
         [] {
             return screenIcon(true, true, true, true);
         }},
        {"images/groups/com_glimora_dynamicMusic.png",
         [] {
             return barsIcon({0.4, 0.8, 0.6, 1.0, 0.5}, QColor(0, 200, 120), QColor(255, 230, 0));
         }},
        {"images/fullScreen.png",
         [] {
             return screenIcon(true, true, true, true);
         }},
        {"images/04-fpng.png",
         [] {
             return screenIcon(true, true, false, false, true);
         }},
        {"images/05-fpng.png",
         [] {
             return screenIcon(true, false, false, false);
         }},
        {"images/06-fpng.png",
         [] {
             return screenIcon(false, true, false, false);
         }},
        {"images/07-fpng.png",
         [] {
             return screenIcon(false, false, true, false);
         }},
        {"images/08-fpng.png",
         [] {
             return screenIcon(false, false, false, true);
         }},
        {"images/icons/com_glimora_dynamicMusic_mode_1.png",
         [] {
             return barsIcon({0.3, 0.6, 0.9, 0.6, 0.3}, QColor(60, 120, 255), QColor(255, 80, 200));
         }},
        {"images/icons/com_glimora_dynamicMusic_mode_2.png", waveIcon},
        {"images/icons/com_glimora_dynamicMusic_mode_3.png",
         [] {
             return barsIcon({1.0, 0.7, 0.45, 0.25, 0.1}, QColor(255, 90, 0), QColor(255, 240, 80));
         }},
        {"images/icons/com_glimora_dynamicMusic_mode_4.png", ringIcon},
    };

    const QDir root(QString::fromLocal8Bit(argv[1]));
    for (int i = 2; i < argc; ++i) {
        const QString name = QString::fromLocal8Bit(argv[i]);
        // The name must match a key exactly; even a leading "./" makes it unknown.
        const auto drawing = drawings.constFind(name);
        if (drawing == drawings.constEnd()) {
            std::fprintf(stderr, "effect-art: no drawing for %s\n", argv[i]);
            return 1;
        }
        const QString path = root.filePath(name);
        // Saving does not create folders. If one cannot be made here, the save below fails and
        // reports it.
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!(*drawing)().save(path, "PNG")) {
            std::fprintf(stderr, "effect-art: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
