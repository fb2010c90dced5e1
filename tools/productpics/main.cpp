// Draws the product pictures of the LED controllers: a small icon and a large picture per
// model family, named by the first four letters of the model code.
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

struct Family {
    const char *code;
    QVector<int> lines; // LEDs per strip line: left, top, right, bottom
};

const Family kFamilies[] = {
    {"GM51", {8, 0, 8, 0}},
    {"GM61", {6, 12, 6, 12}},
    {"GM62", {8, 16, 8, 16}},
};

QColor ledColour(int index, int total) {
    return QColor::fromHsvF(double(index) / std::max(1, total), 0.85, 1.0);
}

void drawBox(QPainter &p, const QRectF &box, const QString &label) {
    QLinearGradient shade(box.topLeft(), box.bottomLeft());
    shade.setColorAt(0, QColor(70, 74, 82));
    shade.setColorAt(1, QColor(28, 30, 35));
    p.setPen(QPen(QColor(120, 126, 138), box.height() * 0.03));
    p.setBrush(shade);
    p.drawRoundedRect(box, box.height() * 0.18, box.height() * 0.18);

    // Status light and the model family.
    const double r = box.height() * 0.08;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(80, 230, 120));
    p.drawEllipse(QPointF(box.left() + box.width() * 0.14, box.center().y()), r, r);
    QFont font;
    font.setBold(true);
    font.setPixelSize(int(box.height() * 0.34));
    p.setFont(font);
    p.setPen(QColor(235, 238, 245));
    p.drawText(box.adjusted(box.width() * 0.22, 0, 0, 0), Qt::AlignCenter, label);
}

QImage icon(const Family &family) {
    QImage image(96, 96, QImage::Format_RGB32);
    image.fill(QColor(245, 246, 250));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawBox(p, QRectF(10, 30, 76, 36), QString::fromLatin1(family.code));
    // A short strip leaving the box.
    const int leds = 7;
    for (int i = 0; i < leds; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(ledColour(i, leds));
        p.drawEllipse(QPointF(16 + i * 11, 80), 4, 4);
    }
    return image;
}

QImage picture(const Family &family) {
    QImage image(480, 320, QImage::Format_RGB32);
    image.fill(QColor(245, 246, 250));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // The screen the strips go around.
    const QRectF screen(110, 30, 260, 160);
    p.setPen(QPen(QColor(40, 42, 48), 8));
    p.setBrush(QColor(22, 24, 30));
    p.drawRoundedRect(screen, 6, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 42, 48));
    p.drawRect(QRectF(225, 194, 30, 28));
    p.drawRoundedRect(QRectF(190, 220, 100, 10), 4, 4);

    // Left upwards, top rightwards, right downwards, bottom leftwards.
    const QRectF ring = screen.adjusted(-12, -12, 12, 12);
    const QLineF edges[] = {{ring.bottomLeft(), ring.topLeft()},
                            {ring.topLeft(), ring.topRight()},
                            {ring.topRight(), ring.bottomRight()},
                            {ring.bottomRight(), ring.bottomLeft()}};
    int total = 0;
    for (int n : family.lines) {
        total += n;
    }
    int index = 0;
    for (int e = 0; e < 4 && e < family.lines.size(); ++e) {
        const int n = family.lines.at(e);
        for (int i = 0; i < n; ++i) {
            p.setBrush(ledColour(index++, total));
            p.drawEllipse(edges[e].pointAt((i + 0.5) / n), 5, 5);
        }
    }

    drawBox(p, QRectF(150, 250, 180, 56), QString::fromLatin1(family.code));
    p.setPen(QPen(QColor(90, 94, 104), 4));
    p.drawLine(QPointF(330, 278), QPointF(440, 278));
    return image;
}

} // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <program folder>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (const Family &family : kFamilies) {
        const QString code = QString::fromLatin1(family.code);
        const QString iconPath = out.filePath("images/productIcons/" + code + ".jpg");
        const QString picturePath = out.filePath("images/products/" + code + ".jpg");
        for (const QString &path : {iconPath, picturePath}) {
            QDir().mkpath(QFileInfo(path).path());
        }
        if (!icon(family).save(iconPath, "JPG", 92) ||
            !picture(family).save(picturePath, "JPG", 92)) {
            std::fprintf(stderr, "cannot write the pictures of %s\n", family.code);
            return 1;
        }
    }
    return 0;
}
