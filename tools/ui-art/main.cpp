// Draws the pictures of the main window, its pages and the dialogs. Everything is computed here,
// so the program carries no picture that is not ours.
#include <QConicalGradient>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

const QColor kLight(212, 212, 212);
const QColor kMuted(153, 153, 153);
const QColor kDark(34, 34, 34);
const int kIconGrid = 256;
// The hue ring of the scalable icon is this many sectors of one colour each, a little wider than
// their share so that no seam shows between neighbours.
const int kRingSectors = 120;
const double kSectorOverlapDegrees = 0.4;

QImage transparent(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void antialias(QPainter &p) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

// The ring's hue stops, evenly spaced around it from twelve o'clock.
const double kRingStartDegrees = 90;
const int kRingStops = 6;

QColor ringStop(int i) {
    return QColor::fromHsvF(std::fmod(double(i) / kRingStops, 1.0), 0.85, 1.0);
}

// The ring's colour at that fraction of the way round, blended between its stops as the conical
// gradient blends them.
QColor ringColour(double fraction) {
    const double place = fraction * kRingStops;
    const int stop = std::min(int(place), kRingStops - 1);
    const double along = place - stop;
    const QColor a = ringStop(stop);
    const QColor b = ringStop(stop + 1);
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * along,
                            a.greenF() + (b.greenF() - a.greenF()) * along,
                            a.blueF() + (b.blueF() - a.blueF()) * along);
}

// The hue ring that stands for a lit strip: the program's mark.
void drawRing(QPainter &p, const QPointF &centre, double radius, double thickness) {
    QConicalGradient hues(centre, kRingStartDegrees);
    for (int i = 0; i <= kRingStops; ++i) {
        hues.setColorAt(double(i) / kRingStops, ringStop(i));
    }
    QPainterPath ring;
    ring.addEllipse(centre, radius, radius);
    ring.addEllipse(centre, radius - thickness, radius - thickness);
    ring.setFillRule(Qt::OddEvenFill);
    p.setPen(Qt::NoPen);
    p.setBrush(hues);
    p.drawPath(ring);
}

QImage logo() {
    QImage image = transparent(264, 40);
    QPainter p(&image);
    antialias(p);
    drawRing(p, QPointF(20, 20), 15, 5);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(26);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(230, 230, 230));
    p.drawText(QRectF(44, 0, 220, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Glimora"));
    return image;
}

// The program's icon on a 256-pixel grid: a dark tile, a warm glow, the hue ring and a white
// centre. The picture and the scalable icon are drawn from these same numbers.
const QRectF kIconTile(8, 8, 240, 240);
const double kIconTileRadius = 48;
const QPointF kIconCentre(128, 128);
const double kIconGlowRadius = 110;
const struct {
    double at;
    QColor colour;
} kIconGlowStops[] = {{0.55, QColor(255, 255, 255, 0)},
                      {0.75, QColor(255, 190, 90, 90)},
                      {1.0, QColor(255, 190, 90, 0)}};
const double kIconRingRadius = 84;
const double kIconRingThickness = 26;
const double kIconDotRadius = 14;
const QColor kIconDot(248, 248, 248);

// The icon scaled to the size asked for: the window's and the tray's picture, and the desktop's
// icon theme at each size a menu uses.
QImage appIcon(int size) {
    QImage image = transparent(size, size);
    QPainter p(&image);
    antialias(p);
    p.scale(size / double(kIconGrid), size / double(kIconGrid));
    p.setPen(Qt::NoPen);
    p.setBrush(kDark);
    p.drawRoundedRect(kIconTile, kIconTileRadius, kIconTileRadius);
    QRadialGradient glow(kIconCentre, kIconGlowRadius);
    for (const auto &stop : kIconGlowStops) {
        glow.setColorAt(stop.at, stop.colour);
    }
    p.setBrush(glow);
    p.drawEllipse(kIconCentre, kIconGlowRadius, kIconGlowRadius);
    drawRing(p, kIconCentre, kIconRingRadius, kIconRingThickness);
    p.setBrush(kIconDot);
    p.drawEllipse(kIconCentre, kIconDotRadius, kIconDotRadius);
    return image;
}

QString svgNumber(double value) {
    return QString::number(value, 'f', 3);
}

QString svgColour(const QColor &colour) {
    return colour.name(QColor::HexRgb);
}

// The point of a circle around the icon's centre at the angle (degrees, counter-clockwise from
// three o'clock as seen on the screen, as the conical gradient runs).
QString svgPoint(double radius, double degrees) {
    const double radians = qDegreesToRadians(degrees);
    return svgNumber(kIconCentre.x() + radius * std::cos(radians)) + QLatin1Char(',') +
           svgNumber(kIconCentre.y() - radius * std::sin(radians));
}

// The same icon as an SVG document. SVG has no conical gradient, so the hue ring is a fan of
// sectors, each of the colour the gradient gives its middle.
QByteArray appIconSvg() {
    QString svg;
    svg += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" "
                          "viewBox=\"0 0 %1 %1\">\n")
               .arg(kIconGrid);
    svg += QStringLiteral("<defs><radialGradient id=\"glow\" gradientUnits=\"userSpaceOnUse\" "
                          "cx=\"%1\" cy=\"%2\" r=\"%3\">")
               .arg(svgNumber(kIconCentre.x()), svgNumber(kIconCentre.y()),
                    svgNumber(kIconGlowRadius));
    for (const auto &stop : kIconGlowStops) {
        svg +=
            QStringLiteral("<stop offset=\"%1\" stop-color=\"%2\" stop-opacity=\"%3\"/>")
                .arg(svgNumber(stop.at), svgColour(stop.colour), svgNumber(stop.colour.alphaF()));
    }
    svg += QStringLiteral("</radialGradient></defs>\n");
    svg +=
        QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\" "
                       "fill=\"%6\"/>\n")
            .arg(svgNumber(kIconTile.x()), svgNumber(kIconTile.y()), svgNumber(kIconTile.width()),
                 svgNumber(kIconTile.height()), svgNumber(kIconTileRadius), svgColour(kDark));
    svg += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"%3\" fill=\"url(#glow)\"/>\n")
               .arg(svgNumber(kIconCentre.x()), svgNumber(kIconCentre.y()),
                    svgNumber(kIconGlowRadius));
    const double outer = kIconRingRadius;
    const double inner = kIconRingRadius - kIconRingThickness;
    for (int i = 0; i < kRingSectors; ++i) {
        const double from = kRingStartDegrees + 360.0 * i / kRingSectors - kSectorOverlapDegrees;
        const double to =
            kRingStartDegrees + 360.0 * (i + 1) / kRingSectors + kSectorOverlapDegrees;
        // Counter-clockwise on the screen is SVG's negative sweep, both ways round.
        svg +=
            QStringLiteral("<path d=\"M%1 A%2,%2 0 0 0 %3 L%4 A%5,%5 0 0 1 %6 Z\" fill=\"%7\"/>\n")
                .arg(svgPoint(outer, from), svgNumber(outer), svgPoint(outer, to),
                     svgPoint(inner, to), svgNumber(inner), svgPoint(inner, from),
                     svgColour(ringColour((i + 0.5) / kRingSectors)));
    }
    svg += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"%3\" fill=\"%4\"/>\n</svg>\n")
               .arg(svgNumber(kIconCentre.x()), svgNumber(kIconCentre.y()),
                    svgNumber(kIconDotRadius), svgColour(kIconDot));
    return svg.toUtf8();
}

QImage minimise() {
    QImage image = transparent(30, 30);
    QPainter p(&image);
    antialias(p);
    p.setPen(QPen(kLight, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9, 15), QPointF(21, 15));
    return image;
}

QImage quit() {
    QImage image = transparent(30, 30);
    QPainter p(&image);
    antialias(p);
    p.setPen(QPen(kLight, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10, 10), QPointF(20, 20));
    p.drawLine(QPointF(20, 10), QPointF(10, 20));
    return image;
}

// The mark inside a ticked check box, dark on the accent colour the style sheet fills it with.
// Drawn at twice the size it is shown at, so it stays sharp on high-density screens.
QImage checkMark() {
    QImage image = transparent(28, 28);
    QPainter p(&image);
    antialias(p);
    p.setPen(QPen(kDark, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF tick[] = {QPointF(6, 14.5), QPointF(11.5, 20), QPointF(22, 8)};
    p.drawPolyline(tick, 3);
    return image;
}

QImage gear() {
    // Drawn at twice the size it is shown at, so it stays sharp on high-density screens.
    QImage image = transparent(40, 40);
    QPainter p(&image);
    antialias(p);
    const QPointF c(20, 20);
    QPainterPath teeth;
    constexpr int kTeeth = 8;
    for (int i = 0; i < kTeeth; ++i) {
        QPainterPath tooth;
        tooth.addRoundedRect(QRectF(-4, -17, 8, 10), 1.5, 1.5);
        QTransform turn;
        turn.translate(c.x(), c.y());
        turn.rotate(i * 360.0 / kTeeth);
        teeth.addPath(turn.map(tooth));
    }
    QPainterPath body;
    body.addEllipse(c, 12, 12);
    QPainterPath hole;
    hole.addEllipse(c, 5, 5);
    const QPainterPath shape = teeth.united(body).subtracted(hole);
    p.setPen(Qt::NoPen);
    p.setBrush(kLight);
    p.drawPath(shape);
    return image;
}

// A monitor seen from the front with the strip's light spilling onto the wall behind it.
void drawLitMonitor(QPainter &p, const QRectF &screen) {
    const QPointF centre = screen.center();
    const double reach = screen.width() * 0.85;
    QConicalGradient hues(centre, 0);
    for (int i = 0; i <= 6; ++i) {
        hues.setColorAt(i / 6.0, QColor::fromHsvF(std::fmod(i / 6.0 + 0.55, 1.0), 0.8, 1.0));
    }
    // The halo: the hue wheel faded out with the distance from the screen's edge.
    QImage halo(p.device()->width(), p.device()->height(), QImage::Format_ARGB32_Premultiplied);
    halo.fill(Qt::transparent);
    {
        QPainter h(&halo);
        antialias(h);
        h.setPen(Qt::NoPen);
        h.setBrush(hues);
        h.drawRoundedRect(screen.adjusted(-reach * 0.25, -reach * 0.2, reach * 0.25, reach * 0.2),
                          40, 40);
        h.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        QRadialGradient fade(centre, reach * 0.62);
        fade.setColorAt(0.35, QColor(0, 0, 0, 200));
        fade.setColorAt(1.0, QColor(0, 0, 0, 0));
        h.setBrush(fade);
        h.drawRect(halo.rect());
    }
    p.drawImage(0, 0, halo);

    p.setPen(QPen(QColor(70, 70, 70), 3));
    p.setBrush(QColor(16, 16, 18));
    p.drawRoundedRect(screen, 6, 6);
    QLinearGradient sheen(screen.topLeft(), screen.bottomRight());
    sheen.setColorAt(0.0, QColor(60, 70, 90));
    sheen.setColorAt(1.0, QColor(20, 22, 30));
    p.setPen(Qt::NoPen);
    p.setBrush(sheen);
    p.drawRect(screen.adjusted(8, 8, -8, -8));
    // Stand.
    p.setBrush(QColor(60, 60, 60));
    const double neckW = screen.width() * 0.08;
    p.drawRect(QRectF(centre.x() - neckW / 2, screen.bottom(), neckW, screen.height() * 0.18));
    p.drawRoundedRect(QRectF(centre.x() - screen.width() * 0.2,
                             screen.bottom() + screen.height() * 0.18, screen.width() * 0.4, 8),
                      4, 4);
}

void drawStripDots(QPainter &p, const QRectF &along, int count) {
    p.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        const double t = (i + 0.5) / count;
        p.setBrush(QColor::fromHsvF(t, 0.8, 1.0));
        p.drawEllipse(QPointF(along.left() + t * along.width(), along.center().y()),
                      along.height() / 2, along.height() / 2);
    }
}

QImage adPicture() {
    QImage image(298, 798, QImage::Format_RGB32);
    QPainter p(&image);
    antialias(p);
    QLinearGradient back(0, 0, 0, 798);
    back.setColorAt(0.0, QColor(28, 30, 40));
    back.setColorAt(1.0, QColor(12, 12, 16));
    p.fillRect(image.rect(), back);
    drawLitMonitor(p, QRectF(44, 250, 210, 130));
    drawStripDots(p, QRectF(34, 560, 230, 10), 18);
    drawRing(p, QPointF(149, 120), 40, 10);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(30);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(235, 235, 235));
    p.drawText(QRectF(0, 620, 298, 50), Qt::AlignCenter, QStringLiteral("Glimora"));
    return image;
}

QImage productPicture() {
    QImage image(915, 310, QImage::Format_RGB32);
    QPainter p(&image);
    antialias(p);
    QLinearGradient back(0, 0, 915, 310);
    back.setColorAt(0.0, QColor(24, 24, 30));
    back.setColorAt(1.0, QColor(38, 36, 44));
    p.fillRect(image.rect(), back);
    drawLitMonitor(p, QRectF(330, 50, 255, 150));
    // The desk edge with a second strip along it.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(50, 46, 44));
    p.drawRect(QRectF(0, 262, 915, 48));
    drawStripDots(p, QRectF(60, 270, 795, 8), 48);
    return image;
}

// The picture of a controller whose model brings none of its own.
QImage controllerIcon() {
    QImage image(96, 96, QImage::Format_RGB32);
    image.fill(QColor(244, 245, 248));
    QPainter p(&image);
    antialias(p);
    p.setPen(QPen(QColor(90, 90, 100), 1.5));
    p.setBrush(QColor(40, 42, 48));
    p.drawRoundedRect(QRectF(12, 28, 72, 32), 6, 6);
    // No lettering: a part of a code would read as the model's code cut short.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(80, 230, 120));
    p.drawEllipse(QPointF(24, 44), 3, 3);
    drawStripDots(p, QRectF(14, 72, 68, 6), 7);
    return image;
}

QImage triangle(int w, int h, Qt::ArrowType direction, const QColor &colour) {
    QImage image = transparent(w, h);
    QPainter p(&image);
    antialias(p);
    QPolygonF shape;
    switch (direction) {
    case Qt::UpArrow:
        shape << QPointF(0, h) << QPointF(w, h) << QPointF(w / 2.0, 0);
        break;
    case Qt::DownArrow:
        shape << QPointF(0, 0) << QPointF(w, 0) << QPointF(w / 2.0, h);
        break;
    case Qt::LeftArrow:
        shape << QPointF(w, 0) << QPointF(w, h) << QPointF(0, h / 2.0);
        break;
    default:
        shape << QPointF(0, 0) << QPointF(0, h) << QPointF(w, h / 2.0);
        break;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(shape);
    return image;
}

} // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <output folder> <picture>...\n", argv[0]);
        return 2;
    }
    const QHash<QString, std::function<QImage()>> pictures = {
        {QStringLiteral("images/logo.png"), logo},
        {QStringLiteral("images/icon.png"),
         [] {
             return appIcon(kIconGrid);
         }},
        {QStringLiteral("images/min.png"), minimise},
        {QStringLiteral("images/quit.png"), quit},
        {QStringLiteral("images/settings.png"), gear},
        {QStringLiteral("images/checkMark.png"), checkMark},
        {QStringLiteral("images/product00_h.png"), adPicture},
        {QStringLiteral("images/product01_h.png"), productPicture},
        {QStringLiteral("images/Gm6120Icon.jpg"), controllerIcon},
        {QStringLiteral("images/downArrow.png"),
         [] {
             return triangle(12, 8, Qt::DownArrow, kLight);
         }},
        {QStringLiteral("images/icons/upArrow.png"),
         [] {
             return triangle(12, 6, Qt::UpArrow, kMuted);
         }},
        {QStringLiteral("images/icons/downArrow.png"),
         [] {
             return triangle(12, 6, Qt::DownArrow, kMuted);
         }},
        {QStringLiteral("images/icons/leftArrow.png"),
         [] {
             return triangle(6, 12, Qt::LeftArrow, kMuted);
         }},
        {QStringLiteral("images/icons/rightArrow.png"),
         [] {
             return triangle(6, 12, Qt::RightArrow, kMuted);
         }},
    };
    // The desktop's icon theme: the icon at any square size, and scalable.
    const QRegularExpression themeIcon(
        QStringLiteral("^icons/hicolor/(\\d+)x(\\d+)/apps/[^/]+\\.png$"));
    const QRegularExpression scalableIcon(
        QStringLiteral("^icons/hicolor/scalable/apps/[^/]+\\.svg$"));
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (int i = 2; i < argc; ++i) {
        const QString name = QString::fromLocal8Bit(argv[i]);
        const QString path = out.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        const auto draw = pictures.constFind(name);
        const QRegularExpressionMatch sized = themeIcon.match(name);
        bool written = false;
        if (draw != pictures.constEnd()) {
            written = (*draw)().save(path);
        } else if (sized.hasMatch() && sized.captured(1) == sized.captured(2) &&
                   sized.captured(1).toInt() > 0) {
            written = appIcon(sized.captured(1).toInt()).save(path);
        } else if (scalableIcon.match(name).hasMatch()) {
            QSaveFile file(path);
            written =
                file.open(QIODevice::WriteOnly) && file.write(appIconSvg()) >= 0 && file.commit();
        } else {
            std::fprintf(stderr, "no drawing for %s\n", argv[i]);
            return 1;
        }
        if (!written) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
