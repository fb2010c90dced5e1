#include "ProductArt.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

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

} // namespace
