#include "ControllerConfigDialog.h"
#include "MainWindow.h"
#include "TestSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

// Runs on a platform without a window manager: the windows follow the pointer by hand.
namespace {

void sendMouse(QWidget *target, QEvent::Type type, const QPoint &local, Qt::MouseButton button,
               Qt::MouseButtons held) {
    QMouseEvent event(type, local, target->mapToGlobal(local), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Presses at `at` (window coordinates) with `button`, moves the pointer by `by` (in four equal
// steps) with that button held, releases, then moves again without a button; returns how far the
// window went.
QPoint dragBy(QWidget *window, const QPoint &at, const QPoint &by,
              Qt::MouseButton button = Qt::LeftButton) {
    const QPoint before = window->pos();
    sendMouse(window, QEvent::MouseButtonPress, at, button, button);
    QPoint pointer = at;
    for (int i = 0; i < 4; ++i) {
        // The window moves under the pointer, so the pointer's window position stays put.
        const QPoint global = window->mapToGlobal(at) + by / 4;
        pointer = window->mapFromGlobal(global);
        QMouseEvent move(QEvent::MouseMove, pointer, global, Qt::NoButton, button, Qt::NoModifier);
        QApplication::sendEvent(window, &move);
    }
    sendMouse(window, QEvent::MouseButtonRelease, pointer, button, Qt::NoButton);
    QMouseEvent after(QEvent::MouseMove, pointer, window->mapToGlobal(pointer) + QPoint(30, 30),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(window, &after);
    return window->pos() - before;
}

TEST(FramelessFallbackTest, MainWindowMovesByItsTopFiftyRowsWithTheLeftButton) {
    struct Case {
        const char *name;
        QPoint press;
        Qt::MouseButton button;
        QPoint moved;
    };
    const Case cases[] = {
        {"left press at y 50", {600, 50}, Qt::LeftButton, {40, 20}},
        {"left press at y 3", {600, 3}, Qt::LeftButton, {40, 20}},
        {"left press at y 51", {600, 51}, Qt::LeftButton, {0, 0}},
        {"right press in the title bar", {600, 20}, Qt::RightButton, {0, 0}},
    };
    MainWindow window;
    window.move(100, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, TestSupport::kWaitMs));
    for (const Case &c : cases) {
        EXPECT_EQ(dragBy(&window, c.press, QPoint(40, 20), c.button), c.moved) << c.name;
    }
}

TEST(FramelessFallbackTest, DialogMovesByItsHeaderOnly) {
    struct Case {
        const char *name;
        QPoint press;
        QPoint moved;
    };
    const Case cases[] = {
        {"header", {100, 15}, {-32, 24}},
        {"last row of the header", {100, 29}, {-32, 24}},
        {"body", {100, 60}, {0, 0}},
    };
    ControllerConfigDialog dialog;
    dialog.move(400, 400);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, TestSupport::kWaitMs));
    for (const Case &c : cases) {
        EXPECT_EQ(dragBy(&dialog, c.press, QPoint(-32, 24)), c.moved) << c.name;
    }
}

} // namespace
