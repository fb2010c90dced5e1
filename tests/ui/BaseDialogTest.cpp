#include "BaseDialog.h"
#include "ControllerConfigDialog.h"
#include "HelpDialog.h"
#include "HelpDialogViewModel.h"
#include "SettingsDialog.h"
#include "TestSupport.h"
#include "XTestPointer.h"

#include <QCursor>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// The header strip: less than headerSize below the window's top edge, and left of the last
// headerSize pixels (the close button's square).
TEST(BaseDialogTest, HeaderHitTestTable) {
    struct Case {
        const char *name;
        QRect window;
        int headerSize;
        QPoint cursor;
        bool caption;
    };
    const QRect dialog(100, 200, 387, 146);
    const QRect leftAbove(-1920, -300, 387, 146); // a monitor left of and above the primary
    const Case cases[] = {
        {"top left corner", dialog, 30, {100, 200}, true},
        {"last row of the strip", dialog, 30, {200, 229}, true},
        {"first row below the strip", dialog, 30, {200, 230}, false},
        {"left of the close button", dialog, 30, {456, 210}, true},
        {"left edge of the close button", dialog, 30, {457, 210}, false},
        {"inside the close button", dialog, 30, {480, 210}, false},
        {"body", dialog, 30, {200, 300}, false},
        {"negative coordinates, strip", leftAbove, 30, {-1900, -290}, true},
        {"negative coordinates, last row", leftAbove, 30, {-1900, -271}, true},
        {"negative coordinates, below", leftAbove, 30, {-1900, -270}, false},
        {"negative coordinates, close button", leftAbove, 30, {-1563, -290}, false},
        {"no header", dialog, 0, {100, 200}, false},
        {"window narrower than the header", QRect(100, 200, 20, 146), 30, {105, 205}, false},
        {"taller header", dialog, 50, {200, 249}, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(BaseDialog::isCaption(c.window, c.cursor, c.headerSize), c.caption) << c.name;
    }
}

TEST(BaseDialogTest, HeaderSizeSignalsOnlyRealChanges) {
    BaseDialog dialog;
    QSignalSpy spy(&dialog, &BaseDialog::headerSizeChanged);
    EXPECT_EQ(dialog.headerSize(), 30);
    dialog.setHeaderSize(30);
    EXPECT_EQ(spy.count(), 0);
    dialog.setHeaderSize(40);
    EXPECT_EQ(spy.count(), 1);
    // Reachable through the meta-object, e.g. from a style sheet.
    EXPECT_TRUE(dialog.setProperty("headerSize", 25));
    EXPECT_EQ(dialog.headerSize(), 25);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(dialog.windowFlags(), Qt::Window | Qt::FramelessWindowHint);
}

// The dialogs opened one after another share one close-button picture: with a picture of its
// own for each opening, the pixmap cache kept a copy of every one after the dialog was gone
// (about 4 kB for each opening of the settings or help window).
TEST(BaseDialogTest, OpeningsShareTheCloseButtonsPicture) {
    const struct {
        const char *name;
        std::function<std::unique_ptr<BaseDialog>()> make;
        const char *closeButton;
    } cases[] = {
        {"settings", [] { return std::make_unique<SettingsDialog>(); }, "quitBtn"},
        {"help",
         [] {
             return std::make_unique<HelpDialog>(std::make_shared<HelpDialogViewModel>(), nullptr);
         },
         "toolButton"},
        {"LED count", [] { return std::make_unique<ControllerConfigDialog>(); }, "toolButton"},
    };
    for (const auto &c : cases) {
        const auto shownPicture = [&c] {
            const std::unique_ptr<BaseDialog> dialog = c.make();
            auto *close = dialog->findChild<QToolButton *>(QString::fromLatin1(c.closeButton));
            return close != nullptr ? close->icon().pixmap(close->iconSize()).cacheKey() : 0;
        };
        const qint64 first = shownPicture();
        ASSERT_NE(first, 0) << c.name;
        EXPECT_EQ(shownPicture(), first) << c.name;
    }
}

class DialogDragTest : public ::testing::Test {
protected:
    void TearDown() override { XTestPointer::releaseLeft(); }

    // Presses the real pointer at `from` (dialog coordinates), moves it by `by` in steps and
    // releases it.
    void drag(QWidget &dialog, const QPoint &from, const QPoint &by) {
        const QPoint start = dialog.mapToGlobal(from);
        XTestPointer::moveTo(start);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return QCursor::pos() == start; }));
        XTestPointer::pressLeft();
        TestSupport::spin(100);
        constexpr int kSteps = 10;
        for (int i = 1; i <= kSteps; ++i) {
            XTestPointer::moveTo(start + by * i / kSteps);
            TestSupport::spin(20);
        }
        XTestPointer::releaseLeft();
    }
};

// The header moves the dialog the way a title bar moves a framed window.
TEST_F(DialogDragTest, HeaderMovesTheDialogAndTheBodyDoesNot) {
    ControllerConfigDialog dialog;
    dialog.setDeviceName("Strip");
    dialog.move(300, 300);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, TestSupport::kWaitMs));
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return XTestPointer::serverPos(&dialog) == QPoint(300, 300); }));

    drag(dialog, QPoint(200, 60), QPoint(120, 80)); // on the body
    TestSupport::spin(300);
    EXPECT_EQ(XTestPointer::serverPos(&dialog), QPoint(300, 300));

    drag(dialog, QPoint(100, 15), QPoint(120, 80)); // on the header's name
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return XTestPointer::serverPos(&dialog) == QPoint(420, 380) &&
               dialog.pos() == QPoint(420, 380);
    })) << dialog.pos().x()
        << "," << dialog.pos().y();
    EXPECT_TRUE(dialog.isVisible());
}

// A tap or a flick on the header that lets go at once leaves the dialog where it was, not on the
// pointer until the next click.
TEST_F(DialogDragTest, HeaderLetGoAtOnceEndsTheMove) {
    ControllerConfigDialog dialog;
    dialog.setDeviceName("Strip");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, TestSupport::kWaitMs));
    const struct {
        const char *name;
        QPoint by;
    } cases[] = {
        {"tap", QPoint(0, 0)},
        {"flick", QPoint(-40, 30)},
    };
    for (const auto &c : cases) {
        dialog.move(300, 300);
        EXPECT_EQ(XTestPointer::letGoAtOnce(&dialog, QPoint(100, 15), c.by).toStdString(), "")
            << c.name;
    }
}

} // namespace
