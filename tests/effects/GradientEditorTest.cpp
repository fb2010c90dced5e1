/*
 * Drives the gradient editor and the gradient list box with real widget events and checks the
 * resulting stops and pixels. The editor keeps two end markers of one shared colour plus any
 * number of key markers, and reports user edits by a signal carrying the whole stop list, ends
 * first and keys after them. Menus and colour dialogs block the event that opens them, so their
 * answers are registered before that event is sent. The list box part paints through a delegate
 * whose gradients are matched to rows by index.
 */
#include "ComboBoxDelegate.h"
#include "GradientImgComboBox.h"
#include "GradientWidget.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QGraphicsView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTest>

#include <gtest/gtest.h>

using EffectTest::onNextModal;

namespace {

using Stops = QList<QGradientStop>;

// A drag step straight to the widget: a moved pointer reaches the widget only later.
void moveTo(QWidget *widget, const QPoint &pos) {
    // A move is caused by no button, so the first argument is NoButton; the held left button goes
    // into the second one, which is what marks the move as part of a drag.
    QMouseEvent event(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

class GradientEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixed width lets the tests turn pixels into key positions: x / 330.
        editor.setFixedSize(330, 25);
        editor.show();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return editor.isVisible(); }));
    }

    // Centre of a marker in the coordinates of the view's viewport.
    QPoint centreOf(GradientHandler *handler) const {
        // A marker's position is its top left corner, with the centre 10 pixels further in on both
        // axes. The result is in viewport coordinates because the mouse and menu events are sent
        // there.
        return editor.view()->mapFromScene(handler->pos() + QPointF(10, 10));
    }

    // Opens a marker's context menu and picks the entry with the given text (or none).
    QStringList openMenu(GradientHandler *handler, const QString &pick) {
        QStringList entries;
        // Registered first because sendEvent below returns only after the menu has closed. For the
        // same reason the lambda may hold a reference to the local list: it runs before this
        // method returns.
        onNextModal("QMenu", [&entries, pick](QWidget *widget) {
            auto *menu = static_cast<QMenu *>(widget);
            QAction *chosen = nullptr;
            for (QAction *action : menu->actions()) {
                entries.append(action->text());
                if (action->text() == pick) {
                    chosen = action;
                }
            }
            if (chosen) {
                menu->setActiveAction(chosen);
                chosen->trigger();
            }
            // Closing ends the menu's own event loop, also when no entry matched; otherwise the
            // test would hang in sendEvent.
            menu->close();
        });
        QWidget *viewport = editor.view()->viewport();
        const QPoint local = centreOf(handler);
        QContextMenuEvent event(QContextMenuEvent::Mouse, local, viewport->mapToGlobal(local));
        QApplication::sendEvent(viewport, &event);
        return entries;
    }

    GradientWidget editor;
};

TEST_F(GradientEditorTest, LoadingAGradientEmitsNothing) {
    QSignalSpy spy(&editor, &GradientWidget::keyColorChanged);
    editor.setKeyColors({{0.2, Qt::green}, {0.5, Qt::blue}, {1.5, Qt::yellow}});
    editor.setEndsColor(Qt::red);
    const Stops stops = editor.stops();
    // Two end stops come first, at 0 and 1, followed by the three keys. Callers rely on this order
    // and read the first key at index 2.
    ASSERT_EQ(stops.size(), 5);
    EXPECT_EQ(stops[0], QGradientStop(0.0, QColor(Qt::red)));
    EXPECT_EQ(stops[1], QGradientStop(1.0, QColor(Qt::red)));
    EXPECT_TRUE(stops.contains(QGradientStop(1.5, QColor(Qt::yellow)))); // kept unclamped
    EXPECT_EQ(spy.count(), 0);
    // The end markers are not counted among the key handlers.
    EXPECT_EQ(editor.keyHandlers().size(), 3);

    editor.setKeyColors({});
    EXPECT_EQ(editor.stops().size(), 2);
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(GradientEditorTest, ALeftClickOnTheStripAddsAKeyWithTheChosenColour) {
    QSignalSpy spy(&editor, &GradientWidget::keyColorChanged);
    // The click blocks while the colour dialog is open, so the answer has to be waiting before the
    // click.
    onNextModal("QColorDialog", [](QWidget *dialog) {
        static_cast<QColorDialog *>(dialog)->setCurrentColor(QColor(0, 128, 0));
        static_cast<QColorDialog *>(dialog)->accept();
    });
    // x 165 of the 330-wide editor, wherever the view's frame puts its viewport.
    QWidget *viewport = editor.view()->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, viewport->mapFrom(&editor, QPoint(165, 12)));
    ASSERT_EQ(spy.count(), 1);
    const Stops stops = spy.at(0).at(0).value<Stops>();
    ASSERT_EQ(stops.size(), 3);
    EXPECT_EQ(stops[2], QGradientStop(0.5, QColor(0, 128, 0)));

    // A cancelled dialog or a right click adds nothing.
    onNextModal("QColorDialog",
                [](QWidget *dialog) { static_cast<QColorDialog *>(dialog)->reject(); });
    // Both clicks are well away from the marker at 165, so they hit the bare strip and not the key
    // added above.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(60, 12));
    QTest::mouseClick(viewport, Qt::RightButton, {}, QPoint(250, 12));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(editor.keyHandlers().size(), 1);
}

TEST_F(GradientEditorTest, DraggingMovesAKeySidewaysOnlyAndStopsAtTheEdge) {
    editor.setKeyColors({{0.5, Qt::blue}});
    GradientHandler *handler = editor.keyHandlers().first();
    const double y = handler->y();
    QSignalSpy spy(&editor, &GradientWidget::keyColorChanged);
    QWidget *viewport = editor.view()->viewport();
    const QPoint start = centreOf(handler);
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    // The small vertical offsets check that y is ignored. The second step would put the centre at
    // 165 + 400 = 565, far beyond the width of 330, so the key has to stop at 1.0.
    moveTo(viewport, start + QPoint(40, 3));
    moveTo(viewport, start + QPoint(400, 8));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, start + QPoint(400, 8));
    // At least one signal, since the test does not depend on whether each move step reports a
    // change.
    ASSERT_GE(spy.count(), 1);
    EXPECT_EQ(handler->keyPos(), 1.0);
    EXPECT_EQ(handler->x() + 10, 330.0); // the centre on the right edge
    EXPECT_EQ(handler->y(), y);
    EXPECT_EQ(spy.last().at(0).value<Stops>().at(2).first, 1.0);
}

TEST_F(GradientEditorTest, EndMarkersOfferOnlyTheChangeAction) {
    editor.setKeyColors({{0.5, Qt::blue}});
    // A null text picks no entry, so the menu is only read and closed. The entries mean change and
    // delete; an end marker has no delete entry because both ends must exist in every gradient.
    EXPECT_EQ(openMenu(editor.leftEndHandler(), QString()), (QStringList{"修改"}));
    EXPECT_EQ(openMenu(editor.keyHandlers().first(), QString()), (QStringList{"修改", "删除"}));
}

TEST_F(GradientEditorTest, DeletingAMarkerFromItsOwnMenuIsSafe) {
    editor.setKeyColors({{0.5, Qt::blue}});
    // The QPointer turns null when the marker is destroyed, which lets the test tell removal from
    // destruction.
    QPointer<GradientHandler> handler = editor.keyHandlers().first();
    QSignalSpy spy(&editor, &GradientWidget::keyColorChanged);
    openMenu(handler, "删除");
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<Stops>().size(), 2);
    EXPECT_TRUE(editor.keyHandlers().isEmpty());
    // Out of the scene at once, destroyed once its own event handling is over.
    EXPECT_TRUE(handler);
    EXPECT_EQ(handler->scene(), nullptr);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return handler.isNull(); }));
}

TEST_F(GradientEditorTest, RecolouringAKeyOrTheEnds) {
    editor.setKeyColors({{0.3, Qt::blue}});
    QSignalSpy spy(&editor, &GradientWidget::keyColorChanged);
    // The dialog opens from within the menu's choice, so its answer is registered before openMenu,
    // which returns only when both are closed.
    onNextModal("QColorDialog", [](QWidget *dialog) {
        static_cast<QColorDialog *>(dialog)->setCurrentColor(QColor(1, 2, 3));
        static_cast<QColorDialog *>(dialog)->accept();
    });
    openMenu(editor.keyHandlers().first(), "修改");
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(editor.stops().at(2), QGradientStop(0.3, QColor(1, 2, 3)));

    onNextModal("QColorDialog", [](QWidget *dialog) {
        static_cast<QColorDialog *>(dialog)->setCurrentColor(QColor(4, 5, 6));
        static_cast<QColorDialog *>(dialog)->accept();
    });
    openMenu(editor.rightEndHandler(), "修改");
    ASSERT_EQ(spy.count(), 2);
    // Recolouring the right end also changes the stop at 0 and the left marker, since the ends
    // share one colour.
    EXPECT_EQ(editor.stops().at(0), QGradientStop(0.0, QColor(4, 5, 6)));
    EXPECT_EQ(editor.leftEndHandler()->color(), QColor(4, 5, 6));

    onNextModal("QColorDialog",
                [](QWidget *dialog) { static_cast<QColorDialog *>(dialog)->reject(); });
    openMenu(editor.leftEndHandler(), "修改");
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(GradientEditorTest, ResizingKeepsMarkersAtTheirPositions) {
    editor.setKeyColors({{0.25, Qt::blue}, {0.75, Qt::green}});
    editor.setFixedSize(200, 25);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return editor.width() == 200; }));
    for (GradientHandler *handler : editor.keyHandlers()) {
        // At width 200 the keys at 0.25 and 0.75 have their centres at 50 and 150. The stored key
        // position stays and the pixel position is worked out from it again.
        EXPECT_DOUBLE_EQ(handler->x() + 10, handler->keyPos() * 200);
    }
    EXPECT_EQ(editor.rightEndHandler()->x() + 10, 200.0);
    EXPECT_EQ(editor.leftEndHandler()->x() + 10, 0.0);
}

QImage paintRow(const ComboBoxDelegate &delegate, int row, const QSize &size) {
    QStandardItemModel model(3, 1);
    model.setData(model.index(0, 0), "text");
    QImage image(size, QImage::Format_RGB32);
    // A black ground makes untouched pixels recognisable: whatever is still black was not painted
    // by the delegate.
    image.fill(Qt::black);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), size);
    delegate.paint(&painter, option, model.index(row, 0));
    return image;
}

TEST(GradientListBoxTest, RowsArePaintedAsBarsOfTheirGradient) {
    ComboBoxDelegate delegate;
    // Two gradients for a model of three rows, so row 2 has none. The stops are in the editor's
    // order, ends before keys.
    delegate.gradients = {{{0.0, Qt::blue}, {1.0, Qt::blue}, {0.5, Qt::red}},
                          {{0.0, Qt::blue}, {1.0, Qt::blue}, {0.0, Qt::green}}};
    const QImage bar = paintRow(delegate, 0, QSize(101, 10));
    EXPECT_EQ(bar.pixelColor(0, 5), QColor(Qt::black)); // one pixel inside the row
    EXPECT_EQ(bar.pixelColor(1, 0), QColor(Qt::black));
    // Width 101 gives columns 0 to 100 with column 50 exactly in the middle. Thresholds are used
    // instead of exact colours because the pixels beside a stop are already blended.
    EXPECT_GT(bar.pixelColor(1, 5).blue(), 230);
    EXPECT_GT(bar.pixelColor(50, 5).red(), 230);
    EXPECT_LT(bar.pixelColor(50, 5).blue(), 25);
    EXPECT_GT(bar.pixelColor(99, 5).blue(), 230);

    // A key stop at 0 comes after the end stop and wins there.
    const QImage keyAtEnd = paintRow(delegate, 1, QSize(101, 10));
    EXPECT_GT(keyAtEnd.pixelColor(1, 5).green(), 230);

    // A row without a gradient is a plain row, not a crash.
    const QImage plain = paintRow(delegate, 2, QSize(101, 10));
    EXPECT_EQ(plain.pixelColor(50, 5), QColor(Qt::black));
}

TEST(GradientListBoxTest, TheClosedBoxShowsTheCurrentBarOrStaysPlain) {
    ComboBoxDelegate delegate; // outlives the box that paints with it
    GradientImgComboBox box;
    box.setItemDelegate(&delegate);
    box.resize(350, 40);
    box.addItems({"first", "second"});
    box.show();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return box.isVisible(); }));

    // No gradients yet for the rows: the plain face.
    const QImage plain = box.grab().toImage();
    delegate.gradients = {{{0.0, Qt::red}, {1.0, Qt::red}}, {{0.0, Qt::blue}, {1.0, Qt::blue}}};
    // Picking row 1 must show blue; red would mean that the face still used row 0.
    box.setCurrentIndex(1);
    const QImage bar = box.grab().toImage();
    EXPECT_EQ(bar.pixelColor(100, 20), QColor(Qt::blue));
    // Rules out that the plain face happens to be blue at this spot, which would make the check
    // above pass without a gradient.
    EXPECT_NE(plain.pixelColor(100, 20), QColor(Qt::blue));
    EffectTest::saveScreenshot(&box, "GradientImgComboBox");

    // The delegate still holds two gradients here, so the paint code has to cope with index -1
    // itself and cannot rely on an empty list.
    box.clear();
    EXPECT_EQ(box.currentIndex(), -1);
    box.grab(); // an empty box paints as a plain box
}

} // namespace
