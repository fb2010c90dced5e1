#include "EffectWorkerButton.h"
#include "ImageWidget.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QColor kChosen(247, 175, 55);
const QColor kNotChosen(211, 212, 211);

// Release positions against the circle inscribed in the button: centre ((w-1)/2, (h-1)/2),
// radius min(w, h)/2.
TEST(EffectWorkerButtonTest, OnlyAReleaseInsideTheCircleChoosesTheButton) {
    struct Case {
        QSize size;
        QPoint release;
        bool chosen;
    };
    const Case cases[] = {
        {{100, 100}, {99, 49}, true},  // exactly the radius to the right
        {{100, 100}, {49, 99}, true},  // exactly the radius below
        {{100, 100}, {49, 49}, true},  // the centre
        {{100, 100}, {1, 1}, false},   // next to the corner, about 67.9 away
        {{100, 100}, {85, 85}, false}, // 50.9 away
        {{120, 80}, {99, 39}, true},   // 40 to the right of (59, 39)
        {{120, 80}, {100, 39}, false}, // 41
        {{120, 80}, {59, 79}, true},   {{120, 80}, {19, 39}, true}, {{120, 80}, {18, 39}, false},
    };
    QWidget parent;
    parent.resize(200, 200);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent, TestSupport::kWaitMs));
    for (const Case &c : cases) {
        EffectWorkerButton button(&parent);
        button.setFixedSize(c.size);
        button.show();
        QSignalSpy clicked(&button, &EffectWorkerButton::clicked);
        QSignalSpy released(&button, &EffectWorkerButton::released);
        QSignalSpy toggled(&button, &EffectWorkerButton::toggled);
        QTest::mouseClick(&button, Qt::LeftButton, {}, c.release);
        EXPECT_EQ(button.isChecked(), c.chosen) << c.size.width() << "x" << c.size.height()
                                                << " at " << c.release.x() << "," << c.release.y();
        EXPECT_EQ(toggled.count(), c.chosen ? 1 : 0);
        EXPECT_EQ(clicked.count() + released.count(), 0);
        EXPECT_FALSE(button.isDown());
    }
}

// (QTest reads the point (0, 0) as "the middle of the widget", so the corner itself is checked on
// the rule alone.)
TEST(EffectWorkerButtonTest, TheCornerIsOutsideTheCircle) {
    EXPECT_FALSE(EffectWorkerButton::isInsideCircle(QSize(100, 100), QPoint(0, 0)));
    EXPECT_TRUE(EffectWorkerButton::isInsideCircle(QSize(100, 100), QPoint(99, 49)));
    EXPECT_FALSE(EffectWorkerButton::isInsideCircle(QSize(120, 80), QPoint(0, 0)));
}

TEST(EffectWorkerButtonTest, ChoosingOneUnchoosesItsSibling) {
    QWidget parent;
    EffectWorkerButton first(&parent);
    EffectWorkerButton second(&parent);
    for (EffectWorkerButton *button : {&first, &second}) {
        button->setFixedSize(100, 100);
    }
    second.move(100, 0);
    parent.resize(200, 100);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent, TestSupport::kWaitMs));

    first.setChecked(true);
    QSignalSpy firstToggled(&first, &EffectWorkerButton::toggled);
    QSignalSpy secondToggled(&second, &EffectWorkerButton::toggled);
    QSignalSpy clicked(&second, &EffectWorkerButton::clicked);

    QTest::mouseClick(&second, Qt::LeftButton, {}, QPoint(1, 1)); // outside the circle
    EXPECT_TRUE(first.isChecked());
    EXPECT_FALSE(second.isChecked());

    QTest::mouseClick(&second, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_FALSE(first.isChecked());
    EXPECT_TRUE(second.isChecked());
    EXPECT_EQ(firstToggled.count(), 1);
    EXPECT_EQ(secondToggled.count(), 1);
    EXPECT_EQ(clicked.count(), 0);

    // A release outside the circle leaves a chosen button chosen.
    QTest::mouseClick(&second, Qt::LeftButton, {}, QPoint(99, 99));
    EXPECT_TRUE(second.isChecked());
}

TEST(EffectWorkerButtonTest, PaintsAnOrangeOrGreyCircleWithTheIconOfItsState) {
    QPixmap normal(40, 40);
    normal.fill(Qt::red);
    QPixmap active(40, 40);
    active.fill(Qt::blue);
    QIcon icon;
    icon.addPixmap(normal, QIcon::Normal, QIcon::On);
    icon.addPixmap(active, QIcon::Active, QIcon::On);

    EffectWorkerButton plain;
    plain.setFixedSize(100, 100);
    EffectWorkerButton withIcon;
    withIcon.setFixedSize(100, 100);
    withIcon.setIcon(icon);
    withIcon.setIconSize(QSize(40, 40));
    withIcon.setText("not drawn");

    struct Case {
        EffectWorkerButton *button;
        bool checked;
        QColor ring; // between the icon and the circle's edge
        QColor centre;
    };
    const Case cases[] = {
        {&plain, false, kNotChosen, kNotChosen},
        {&plain, true, kChosen, kChosen},
        {&withIcon, false, kNotChosen, QColor(Qt::red)},
        {&withIcon, true, kChosen, QColor(Qt::blue)},
    };
    for (const Case &c : cases) {
        c.button->setChecked(c.checked);
        const QImage image = c.button->grab().toImage();
        EXPECT_EQ(image.pixelColor(50, 10), c.ring) << "checked " << c.checked;
        EXPECT_EQ(image.pixelColor(50, 50), c.centre) << "checked " << c.checked;
        EXPECT_NE(image.pixelColor(1, 1), c.ring); // outside the circle
    }
}

TEST(ImageWidgetTest, StretchesThePictureOverTheWholeWidget) {
    QImage picture(100, 50, QImage::Format_RGB32);
    picture.fill(Qt::red);
    for (int y = 0; y < 50; ++y) {
        for (int x = 50; x < 100; ++x) {
            picture.setPixelColor(x, y, Qt::blue);
        }
    }
    ImageWidget widget;
    widget.setFixedSize(298, 798);
    widget.setImg(picture);
    const QImage shown = widget.grab().toImage();
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(140, 797), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(158, 0), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(297, 797), QColor(Qt::blue));

    widget.setImg(QImage());
    const QImage cleared = widget.grab().toImage();
    EXPECT_NE(cleared.pixelColor(10, 10), QColor(Qt::red));
    EXPECT_NE(cleared.pixelColor(290, 790), QColor(Qt::blue));
}

// A picture file is decoded by the first paint, not before: a widget that is never shown holds
// no picture, and the first paint already shows it.
TEST(ImageWidgetTest, APictureFileIsDecodedByTheFirstPaint) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage picture(100, 50, QImage::Format_RGB32);
    picture.fill(Qt::green);
    const QString path = folder.filePath("picture.png");
    ASSERT_TRUE(picture.save(path));

    ImageWidget widget;
    widget.setFixedSize(298, 798);
    widget.setImgFile(path);
    TestSupport::spin(50);
    EXPECT_TRUE(widget.img().isNull()); // built, never painted
    EXPECT_EQ(widget.imgFile(), path);

    EXPECT_EQ(widget.grab().toImage().pixelColor(290, 790), QColor(Qt::green));
    ASSERT_EQ(widget.img().size(), QSize(100, 50));
    const qint64 decoded = widget.img().cacheKey();
    widget.setImgFile(path); // the same file keeps its picture
    widget.grab();
    EXPECT_EQ(widget.img().cacheKey(), decoded);

    // A picture given directly replaces the file; a file again drops that picture until painted.
    QImage red(10, 10, QImage::Format_RGB32);
    red.fill(Qt::red);
    widget.setImg(red);
    EXPECT_TRUE(widget.imgFile().isEmpty());
    EXPECT_EQ(widget.grab().toImage().pixelColor(10, 10), QColor(Qt::red));
    widget.setImgFile(path);
    EXPECT_TRUE(widget.img().isNull());
    EXPECT_EQ(widget.grab().toImage().pixelColor(10, 10), QColor(Qt::green));

    // A file that is no picture paints nothing and is not read again on every paint.
    const QString broken = folder.filePath("broken.png");
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    widget.setImgFile(broken);
    EXPECT_NE(widget.grab().toImage().pixelColor(10, 10), QColor(Qt::green));
    EXPECT_TRUE(widget.img().isNull());
    ASSERT_TRUE(picture.save(broken, "PNG"));
    widget.grab();
    EXPECT_TRUE(widget.img().isNull());
}

} // namespace
