#include "ProductArt.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

QJsonObject shippedModels() {
    QFile file(TestSupport::binDir() + "/controler_config/GMController.json");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Every model the program knows shows pictures of its own, named and labelled by its whole
// code, not by its family's first four letters.
TEST(ProductPictures, EveryKnownModelHasPicturesOfItsWholeCode) {
    const QJsonObject models = shippedModels();
    ASSERT_FALSE(models.isEmpty());
    for (auto it = models.constBegin(); it != models.constEnd(); ++it) {
        const QString code = it.key();
        SCOPED_TRACE(code.toStdString());
        const QJsonObject model = it.value().toObject();
        const struct {
            const char *key;
            QSize size;
        } pictures[] = {{"icon", {ProductArt::kIconSize, ProductArt::kIconSize}},
                        {"image", {ProductArt::kPictureWidth, ProductArt::kPictureHeight}}};
        for (const auto &picture : pictures) {
            const QString path = model.value(picture.key).toString();
            EXPECT_EQ(QFileInfo(path).completeBaseName(), code) << picture.key;
            const QImage image(TestSupport::binDir() + "/" + path);
            EXPECT_EQ(image.size(), picture.size) << picture.key << " " << path.toStdString();
        }
    }
}

// The code is drawn whole, at a readable size, inside the box in the icon and in the picture.
TEST(ProductPictures, TheWholeCodeFitsItsLabelAtEverySize) {
    const QJsonObject models = shippedModels();
    for (const QString &code : models.keys() + QStringList{"GM9999", "WW8888"}) {
        for (const QRectF &box : {ProductArt::iconBox(), ProductArt::pictureBox()}) {
            SCOPED_TRACE(code.toStdString() + " in a box " + std::to_string(box.width()));
            const QRectF area = ProductArt::labelArea(box);
            EXPECT_TRUE(box.contains(area));
            const QFont font = ProductArt::labelFont(area, code);
            const QFontMetricsF metrics(font);
            EXPECT_LE(metrics.boundingRect(code).width(), area.width());
            EXPECT_LE(metrics.horizontalAdvance(code), area.width());
            EXPECT_LE(metrics.height(), area.height());
            // Readable on a 100-pixel device button.
            EXPECT_GE(font.pixelSize(), 10);
        }
    }
    const QRectF icon(0, 0, ProductArt::kIconSize, ProductArt::kIconSize);
    const QRectF picture(0, 0, ProductArt::kPictureWidth, ProductArt::kPictureHeight);
    EXPECT_TRUE(icon.contains(ProductArt::iconBox()));
    EXPECT_TRUE(picture.contains(ProductArt::pictureBox()));
}

// The edges of the screen (left, top, right, bottom) that hold LEDs in a model's layout file:
// each LED counts for the edge of the sampling grid it lies closest to.
QVector<bool> layoutEdges(const QString &code) {
    QFile file(TestSupport::binDir() + "/controler_config/" + code + ".json");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << code.toStdString();
    const QJsonObject layout = QJsonDocument::fromJson(file.readAll()).object();
    const int width = layout.value("screenWidth").toInt();
    const int height = layout.value("screenHeight").toInt();
    QVector<bool> edges(4, false);
    const QJsonArray leds = layout.value("ledMap").toArray();
    EXPECT_FALSE(leds.isEmpty()) << code.toStdString();
    for (const QJsonValue &led : leds) {
        const int x = led.toObject().value("x").toInt();
        const int y = led.toObject().value("y").toInt();
        const int distances[] = {x, y, width - 1 - x, height - 1 - y};
        edges[int(std::min_element(std::begin(distances), std::end(distances)) - distances)] = true;
    }
    return edges;
}

// Whether LEDs are drawn along one edge of the ring: the coloured dots against the grey
// background and the dark frame.
bool ledsAlong(const QImage &picture, const QLineF &edge) {
    for (int i = 0; i <= 100; ++i) {
        const QColor colour = picture.pixelColor(edge.pointAt(0.05 + 0.9 * i / 100).toPoint());
        if (colour.hsvSaturationF() > 0.5 && colour.valueF() > 0.5) {
            return true;
        }
    }
    return false;
}

// The large picture shows the LEDs where the model's layout (and so the virtual strip and the
// full-screen effects) puts them, and nowhere else.
TEST(ProductPictures, TheLedsAreDrawnOnTheEdgesOfTheModelsLayout) {
    const QJsonObject models = shippedModels();
    ASSERT_FALSE(models.isEmpty());
    const QRectF ring = ProductArt::ledRing();
    const QLineF edges[] = {{ring.bottomLeft(), ring.topLeft()},
                            {ring.topLeft(), ring.topRight()},
                            {ring.topRight(), ring.bottomRight()},
                            {ring.bottomRight(), ring.bottomLeft()}};
    const char *const names[] = {"left", "top", "right", "bottom"};
    for (auto it = models.constBegin(); it != models.constEnd(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const QVector<bool> expected = layoutEdges(it.key());
        const QImage picture(TestSupport::binDir() + "/" +
                             it.value().toObject().value("image").toString());
        ASSERT_FALSE(picture.isNull());
        for (int e = 0; e < 4; ++e) {
            EXPECT_EQ(ledsAlong(picture, edges[e]), expected.at(e)) << names[e] << " edge";
        }
    }
}

} // namespace
