/*
 * Exercises the SliderBar widget without showing it on a screen: clicks, key presses and direct
 * calls go in, and item rectangles, signals and painted pixels come out. Items have no rectangles
 * until the bar has been resized and painted, so the tests that click or read rectangles render
 * the bar with grab() first. Selecting an item announces it through currentItemChanged and starts
 * a slide, which the UprightBar fixture runs tick by tick where the bar's place matters. Expected
 * lengths come from the font of the machine, not from fixed numbers.
 */
#include "SliderBar.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

// Compares each colour channel on its own and ignores alpha. Needed where a gradient is sampled:
// its last row comes close to the end colour without having to equal it.
bool near(const QColor &a, const QColor &b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

const QString kThreeItems = QStringLiteral("通用设置;快捷键设置;高级设置");

// The length every item gets along an upright bar: the bold application font's height plus the
// default space of 25.
int uprightExtent() {
    // A default-constructed QFont is the application font. With a bold height of 17, for example,
    // every item is 17 + 25 = 42 pixels long.
    QFont font;
    font.setWeight(QFont::Bold);
    return QFontMetrics(font).height() + 25;
}

// An upright bar of width 200 with three items, painted once so its items have their places.
class UprightBar : public ::testing::Test {
protected:
    // The paint comes last because it gives the items their rectangles for the width, direction
    // and texts set before it.
    void SetUp() override {
        bar = std::make_unique<SliderBar>();
        bar->setHorizontal(false);
        bar->setItems(kThreeItems);
        bar->resize(200, 300);
        paint();
    }

    // grab() renders the hidden widget at once and delivers its pending resize event first, so no
    // window or event loop is needed.
    void paint() { image = bar->grab().toImage(); }

    // Runs the slide to its end one tick at a time and returns the bar's position after each.
    QList<int> ticksToEnd() {
        QList<int> positions;
        // The limit ends the loop when a slide never finishes; the caller's comparison then fails
        // instead of the test hanging.
        for (int i = 0; i < 1000 && bar->isSliding(); ++i) {
            // The slot is looked up by its name at run time. If it were renamed this would still
            // compile, but the bar would no longer move here.
            QMetaObject::invokeMethod(bar.get(), "slide");
            positions << static_cast<int>(bar->barRect().y());
        }
        return positions;
    }

    // Valid only after a paint. The centre belongs to one item alone, while a point on a border
    // selects two.
    QPoint centreOf(int index) const { return bar->itemRect(index).center().toPoint(); }

    std::unique_ptr<SliderBar> bar;
    QImage image;
};

TEST(SliderBarItems, SplitsAtEverySeparatorKeepingEmptyItems) {
    struct Case {
        QString items;
        QStringList expected;
    };
    const Case cases[] = {
        {"", {""}},
        {"通用设置", {"通用设置"}},
        {"a;;b", {"a", "", "b"}},
        {"a;b;", {"a", "b", ""}},
        {kThreeItems, {"通用设置", "快捷键设置", "高级设置"}},
    };
    for (const Case &c : cases) {
        // A new bar for each case, so that no current item or rectangle is carried over from the
        // case before.
        SliderBar bar;
        bar.setItems(c.items);
        bar.resize(200, 300);
        bar.grab();
        ASSERT_EQ(bar.itemCount(), c.expected.size()) << c.items.toStdString();
        EXPECT_EQ(bar.items(), c.items);
        // The items are those texts in order: a click on each announces its text.
        QSignalSpy changed(&bar, &SliderBar::currentItemChanged);
        for (int i = 0; i < c.expected.size(); ++i) {
            QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.itemRect(i).center().toPoint());
            // One signal per click, not more. This must stop the test on failure, because the next
            // line reads entry i of the spy.
            ASSERT_EQ(changed.count(), i + 1);
            EXPECT_EQ(changed.at(i).at(1).toString(), c.expected.at(i));
        }
    }
}

TEST(SliderBarItems, DefaultsAreThoseOfAFreshBar) {
    SliderBar bar;
    EXPECT_EQ(bar.bgColorStart(), QColor(121, 121, 121));
    EXPECT_EQ(bar.bgColorEnd(), QColor(78, 78, 78));
    EXPECT_EQ(bar.barColorStart(), QColor(46, 132, 243));
    EXPECT_EQ(bar.barColorEnd(), QColor(39, 110, 203));
    EXPECT_EQ(bar.textNormalColor(), QColor(230, 230, 230));
    EXPECT_EQ(bar.textSelectColor(), QColor(255, 255, 255));
    EXPECT_EQ(bar.lineColor(), QColor(255, 107, 107));
    // Setting no items and painting nothing leaves the index at -1, with an empty current text.
    EXPECT_EQ(bar.currentIndex(), -1);
    EXPECT_TRUE(bar.currentItem().isEmpty());
    EXPECT_EQ(bar.space(), 25);
    EXPECT_EQ(bar.lineWidth(), 3);
    EXPECT_EQ(bar.barStyle(), SliderBar::BarStyle_Rect);
    EXPECT_TRUE(bar.horizontal());
    EXPECT_FALSE(bar.keyMove());
    EXPECT_FALSE(bar.flat());
    EXPECT_EQ(bar.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(bar.sizeHint(), QSize(500, 30));
    EXPECT_EQ(bar.minimumSizeHint(), QSize(30, 30));
    // The dialogs set the bar up through its properties alone.
    EXPECT_TRUE(bar.setProperty("barStyle", SliderBar::BarStyle_Line_Left));
    EXPECT_EQ(bar.barStyle(), SliderBar::BarStyle_Line_Left);
}

// The items keep their own length and do not stretch to the bar's height: with 42 pixels each,
// three fill 126 of the 300.
TEST_F(UprightBar, ItemsTakeEqualLengthsOneBelowTheOther) {
    const int extent = uprightExtent();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bar->itemRect(i), QRectF(0, i * extent, 200, extent)) << i;
    }
    // The first paint lays the bar on the first item.
    EXPECT_EQ(bar->barRect(), bar->itemRect(0));
}

TEST_F(UprightBar, AClickSelectsTheItemOnceAndTheBarSlowsDownToIt) {
    QSignalSpy changed(bar.get(), &SliderBar::currentItemChanged);
    QTest::mouseClick(bar.get(), Qt::LeftButton, {}, centreOf(2));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 2);
    EXPECT_EQ(changed.at(0).at(1).toString(), "高级设置");
    EXPECT_EQ(bar->currentIndex(), 2);
    EXPECT_EQ(bar->currentItem(), "高级设置");
    ASSERT_TRUE(bar->isSliding());

    // One pixel less each tick, from one less than the first step, until the item is reached.
    const int end = 2 * uprightExtent();
    // Finds the smallest n whose square is greater than the distance: for 84, 9 * 9 = 81 is not
    // enough, so n becomes 10.
    int n = 1;
    while (n * n <= end) {
        ++n;
    }
    int step = static_cast<int>(n * 1.4); // 84 pixels: n = 10, a first tick of 13
    QList<int> expected;
    int y = 0;
    // For 84 pixels the steps run from 13 down to 4 and give 13, 25, 36, 46, 55, 63, 70, 76, 81
    // and 84. The last step would reach 85 and is cut to the end. A step never falls below 1, so
    // the loop always gets there.
    while (y < end) {
        step = std::max(step - 1, 1);
        y = std::min(y + step, end);
        expected << y;
    }
    EXPECT_EQ(ticksToEnd(), expected);
    EXPECT_FALSE(bar->isSliding());
    EXPECT_EQ(bar->barRect(), bar->itemRect(2));
    // The count is still that of the click: the slide itself announces nothing.
    EXPECT_EQ(changed.count(), 1);

    // And back up again.
    QTest::mouseClick(bar.get(), Qt::LeftButton, {}, centreOf(0));
    // Only finishes the slide, so that the bar's rectangle can be compared with the item's.
    ticksToEnd();
    EXPECT_EQ(bar->barRect(), bar->itemRect(0));
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(UprightBar, ClickingTheCurrentItemAnnouncesItAgainAndTheBarStays) {
    QSignalSpy changed(bar.get(), &SliderBar::currentItemChanged);
    QTest::mouseClick(bar.get(), Qt::LeftButton, {}, centreOf(0));
    QTest::mouseClick(bar.get(), Qt::LeftButton, {}, centreOf(0));
    ASSERT_EQ(changed.count(), 2);
    // Even a click on the current item starts a slide. It takes a single tick that leaves the bar
    // at 0, hence one entry and not an empty list.
    EXPECT_EQ(ticksToEnd(), QList<int>{0});
    EXPECT_EQ(bar->barRect(), bar->itemRect(0));
}

// The top edge of item 1 is also the bottom edge of item 0, and a point on it counts as inside
// both. Both are announced, the lower index first, and the later one stays current.
TEST_F(UprightBar, TheBorderOfTwoItemsSelectsBothInOrder) {
    // By the pointer, and by every move that selects through an item's top-left corner.
    const std::function<void()> selections[] = {
        [&] {
            QTest::mouseClick(bar.get(), Qt::LeftButton, {},
                              QPoint(50, static_cast<int>(bar->itemRect(1).top())));
        },
        [&] { bar->moveTo(1); },
        [&] { bar->setCurrentIndex(1); },
        [&] { bar->setCurrentItem("快捷键设置"); },
        [&] {
            // The earlier selections left item 1 current, so the bar goes back to 0 before it
            // steps on. That announces item 0 once more, which is why only the last two signals
            // are checked below.
            bar->moveTo(0);
            bar->moveNext();
        },
    };
    for (const auto &select : selections) {
        QSignalSpy changed(bar.get(), &SliderBar::currentItemChanged);
        select();
        ASSERT_GE(changed.count(), 2);
        EXPECT_EQ(changed.at(changed.count() - 2).at(0).toInt(), 0);
        EXPECT_EQ(changed.last().at(0).toInt(), 1);
        EXPECT_EQ(bar->currentIndex(), 1);
    }
}

TEST_F(UprightBar, MovesOutsideTheListChangeNothing) {
    // The resize before the first paint made the first item current, silently.
    ASSERT_EQ(bar->currentIndex(), 0);
    QSignalSpy changed(bar.get(), &SliderBar::currentItemChanged);
    bar->moveTo(5);
    bar->moveTo(-1);
    bar->moveTo(QStringLiteral("关于"));
    // With items of 42 pixels this is y = 131: below the last item but still inside the 300 pixel
    // high widget.
    bar->moveTo(QPointF(50, 3 * uprightExtent() + 5));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(bar->currentIndex(), 0);
    EXPECT_FALSE(bar->isSliding());
}

// Setting the items is not enough: without a paint neither an index nor a point finds an item, and
// the index stays at -1.
TEST(SliderBarBeforePaint, SelectingDoesNothingUntilTheItemsHavePlaces) {
    SliderBar bar;
    bar.setItems(kThreeItems);
    QSignalSpy changed(&bar, &SliderBar::currentItemChanged);
    bar.setCurrentIndex(1);
    bar.moveTo(QPointF(0, 0));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(bar.currentIndex(), -1);
}

TEST_F(UprightBar, ArrowKeysMoveTheBarOnlyWhenAllowedAndStopAtTheEnds) {
    QSignalSpy changed(bar.get(), &SliderBar::currentItemChanged);
    // Announces item 0 once, its corner touching no other item, and so sets the count from which
    // the table below goes on.
    bar->moveTo(0);
    ASSERT_EQ(changed.count(), 1);

    QTest::keyClick(bar.get(), Qt::Key_Down);
    EXPECT_EQ(bar->currentIndex(), 0);
    EXPECT_EQ(changed.count(), 1);

    bar->setKeyMove(true);
    EXPECT_EQ(bar->focusPolicy(), Qt::StrongFocus);
    // The emitted field is the running total of signals after the press, not the number that press
    // adds.
    struct Press {
        Qt::Key key;
        int index;
        int emitted;
    };
    // Reaching item 1 or 2 adds two signals, since their corners lie on a border, and reaching
    // item 0 adds one: 1, 3, 5, then 7 and 8 on the way back. A press at either end, or of another
    // key, adds none. Left and Right work like Up and Down on an upright bar too.
    const Press presses[] = {
        {Qt::Key_Up, 0, 1},    {Qt::Key_Left, 0, 1}, {Qt::Key_Down, 1, 3},
        {Qt::Key_Right, 2, 5}, {Qt::Key_Down, 2, 5}, {Qt::Key_Right, 2, 5},
        {Qt::Key_Up, 1, 7},    {Qt::Key_Left, 0, 8}, {Qt::Key_A, 0, 8},
    };
    for (const Press &press : presses) {
        QTest::keyClick(bar.get(), press.key);
        EXPECT_EQ(bar->currentIndex(), press.index) << press.key;
        EXPECT_EQ(changed.count(), press.emitted) << press.key;
    }
    bar->moveLast();
    EXPECT_EQ(bar->currentIndex(), 2);
    bar->setKeyMove(false);
    EXPECT_EQ(bar->focusPolicy(), Qt::NoFocus);
}

TEST_F(UprightBar, ResizingPutsTheBarOnTheCurrentItemOrTheFirst) {
    QSignalSpy changed(bar.get(), &SliderBar::currentItemChanged);
    bar->resize(220, 300);
    paint();
    ASSERT_GE(changed.count(), 1);
    // After a resize and a paint the current item is announced again, although nobody selected it.
    EXPECT_EQ(changed.last().at(0).toInt(), 0);
    EXPECT_EQ(bar->currentItem(), "通用设置");

    bar->moveTo(2);
    bar->resize(200, 300);
    paint();
    EXPECT_EQ(changed.last().at(0).toInt(), 2);
}

TEST(SliderBarPainting, FlatPaintsBothGradientsInTheirStartColours) {
    SliderBar bar;
    bar.setItems("a;b");
    bar.resize(300, 60);
    bar.grab();
    const QImage gradient = bar.grab().toImage();
    // x = 250 lies to the right of both short items, so this is background; row 59 is the last
    // one, where the gradient ends.
    EXPECT_TRUE(near(gradient.pixelColor(250, 59), QColor(78, 78, 78)));

    bar.setFlat(true);
    const QImage flat = bar.grab().toImage();
    // Exact comparison works here because a flat area has one colour throughout, even next to its
    // last row.
    EXPECT_EQ(flat.pixelColor(250, 59), QColor(121, 121, 121));
    EXPECT_EQ(flat.pixelColor(2, 58), QColor(46, 132, 243));

    // An end colour given while flat shows at once, and stays when the bar is no longer flat.
    bar.setBarColorEnd(QColor(200, 0, 0));
    // The gradient is back and red runs from 46 to 200, so the last row is only required to come
    // near the end.
    EXPECT_GT(bar.grab().toImage().pixelColor(2, 59).red(), 180);
    bar.setFlat(false);
    // Leaving flat brings back the background's earlier end colour, because none was set in the
    // meantime.
    EXPECT_EQ(bar.bgColorEnd(), QColor(78, 78, 78));
    EXPECT_EQ(bar.barColorEnd(), QColor(200, 0, 0));
}

TEST(SliderBarPainting, TheLeftMarkerLineLiesHalfALineWidthInside) {
    SliderBar bar;
    bar.setHorizontal(false);
    bar.setItems("a;b");
    bar.setBarStyle(SliderBar::BarStyle_Line_Left);
    bar.setLineColor(QColor(250, 160, 14));
    bar.resize(200, 200);
    bar.grab();
    const QImage image = bar.grab().toImage();
    // Halfway down the bar, away from the ends of the line.
    const int middle = static_cast<int>(bar.barRect().center().y());
    // 3 px wide around x = int(1.5) = 1: the pixel there is wholly the marker's.
    EXPECT_EQ(image.pixelColor(1, middle), QColor(250, 160, 14));
    EXPECT_NE(image.pixelColor(5, middle), QColor(250, 160, 14));
}

TEST(SliderBarPainting, TheCurrentItemIsWrittenInTheSelectColour) {
    SliderBar bar;
    bar.setFlat(true);
    bar.setItems("WWWW;MMMM");
    bar.setTextSelectColor(QColor(255, 0, 0));
    bar.setTextNormalColor(QColor(0, 0, 255));
    bar.resize(400, 40);
    bar.grab();
    // No tick is run after this, so the text colour has to follow the current item and not wait
    // for the bar to arrive.
    bar.moveTo(1);
    const QImage image = bar.grab().toImage();
    // Counts exact matches only, so blended pixels at the edges of letters do not count. Items lie
    // side by side here, so the columns of the area tell them apart and the full height can be
    // scanned.
    auto count = [&](const QRectF &area, const QColor &colour) {
        int n = 0;
        for (int x = static_cast<int>(area.left()); x < static_cast<int>(area.right()); ++x) {
            for (int y = 0; y < image.height(); ++y) {
                n += image.pixelColor(x, y) == colour ? 1 : 0;
            }
        }
        return n;
    };
    EXPECT_GT(count(bar.itemRect(1), QColor(255, 0, 0)), 0);
    EXPECT_EQ(count(bar.itemRect(1), QColor(0, 0, 255)), 0);
    EXPECT_GT(count(bar.itemRect(0), QColor(0, 0, 255)), 0);
    EXPECT_EQ(count(bar.itemRect(0), QColor(255, 0, 0)), 0);
}

} // namespace
