/*
 * Drives a real ControlPage, shown in a window, from both sides: through its setters, as the
 * application does, and through simulated clicks and keys, as a user does. Signal spies on the
 * page's five change signals tell the two apart: setters must leave them silent, while a user's
 * change is reported once. Small builders turn id and order lists into the maps of groups and
 * effects the page is filled with, and buttons are then looked up by their shown text. The later
 * tests cover what happens around the lists: rebuilding them from inside a button's own signal,
 * hosting option panels of changing height, and translation.
 */
#include "ControlPage.h"
#include "EffectWorkerButton.h"
#include "ImageWidget.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

namespace {

class ControlPageTest : public ::testing::Test {
protected:
    // A fresh page for each test, so no state carries over. When the window isn't exposed in time,
    // the fatal assertion makes the framework skip the test body, which would otherwise use spies
    // that are still null. The spies are attached after the page is shown, so anything emitted
    // while it is built or first displayed isn't counted.
    void SetUp() override {
        page = std::make_unique<ControlPage>();
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), TestSupport::kWaitMs));
        dirSpy = std::make_unique<QSignalSpy>(page.get(), &ControlPage::dirChanged);
        enableSpy = std::make_unique<QSignalSpy>(page.get(), &ControlPage::enableChanged);
        brightnessSpy = std::make_unique<QSignalSpy>(page.get(), &ControlPage::brightnessChanged);
        groupSpy = std::make_unique<QSignalSpy>(page.get(), &ControlPage::workGoupChanged);
        workerSpy = std::make_unique<QSignalSpy>(page.get(), &ControlPage::workerChanged);
    }

    // Counts can't be negative, so a sum of 0 proves that each of the five signals stayed silent.
    // The spies are not cleared during a test: the sum covers everything since SetUp.
    int signalCount() const {
        return dirSpy->count() + enableSpy->count() + brightnessSpy->count() + groupSpy->count() +
               workerSpy->count();
    }

    // Finds a widget at any depth below the page by its object name and type. The names must match
    // those the page gives its widgets, as findChild returns null for an unknown name or a
    // different type.
    template <typename T>
    T *child(const char *name) const {
        return page->findChild<T *>(QString::fromLatin1(name));
    }

    // The visible group or effect button showing this text.
    template <typename T>
    T *button(const QString &text) const {
        // Lists may hold groups and effects with the same text, and findChildren also returns
        // subclasses, so the type check keeps an effect button out of a search for plain radio
        // buttons. Buttons replaced by a rebuild are hidden but may live on for a while;
        // isHidden() skips them. It looks at the button's own flag, unlike isVisible(), so a
        // button inside a hidden region is still found.
        for (T *candidate : page->findChildren<T *>()) {
            const bool effect = qobject_cast<EffectWorkerButton *>(candidate) != nullptr;
            const bool wantEffect = std::is_same<T, EffectWorkerButton>::value;
            if (candidate->text() == text && !candidate->isHidden() && effect == wantEffect) {
                return candidate;
            }
        }
        // Null tells the caller that no such button is on show, which several tests check for
        // directly.
        return nullptr;
    }

    QRadioButton *groupButton(const QString &text) const { return button<QRadioButton>(text); }
    EffectWorkerButton *effectButton(const QString &text) const {
        return button<EffectWorkerButton>(text);
    }

    // A click where a radio button takes it: on its indicator.
    static void clickRadio(QAbstractButton *radio) {
        // Without a position mouseClick aims at the widget's centre, which in a wide radio button
        // may lie beyond the part that reacts to clicks.
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, radio->height() / 2));
    }

    // Declared before the spies and therefore destroyed after them. Panels and buttons the page
    // has adopted are deleted with it.
    std::unique_ptr<ControlPage> page;
    std::unique_ptr<QSignalSpy> dirSpy, enableSpy, brightnessSpy, groupSpy, workerSpy;
};

// Each id doubles as the button's text, which is how groupButton() finds it again. The map sorts
// by id, whatever order the list is written in, and a repeated id would keep its last entry.
QMap<QString, WorkGroupModel> groupsOf(const QList<QPair<QString, int>> &idsAndOrders) {
    QMap<QString, WorkGroupModel> groups;
    for (const auto &entry : idsAndOrders) {
        groups.insert(
            entry.first,
            WorkGroupModel{entry.first, QStringLiteral("desc ") + entry.first, entry.second});
    }
    return groups;
}

QMap<QString, WorkerModel> workersOf(const QList<QPair<QString, int>> &idsAndOrders) {
    QMap<QString, WorkerModel> workers;
    for (const auto &entry : idsAndOrders) {
        // A real icon, so that the page has no cause to look for an icon file for these effects.
        QPixmap icon(8, 8);
        icon.fill(Qt::blue);
        workers.insert(entry.first,
                       WorkerModel{entry.first, QStringLiteral("desc"), QIcon(icon), entry.second});
    }
    return workers;
}

TEST_F(ControlPageTest, BrightnessSetterShowsRoundedPercentAndStaysQuiet) {
    struct Case {
        float brightness;
        int slider;
    };
    // Rounding and clamping: 0.999f is 99.9 percent and shows 100, 0.994f is 99.4 and shows 99.
    // 0.7f - 0.4f falls just short of 0.3, so cutting off the fraction would show 29 instead of
    // 30. 1.5f and -0.2f stop at the ends of the slider.
    const Case cases[] = {
        {0.5f, 50},   {0.3f, 30}, {0.1f + 0.2f, 30}, {0.7f - 0.4f, 30}, {0.29f, 29}, {0.999f, 100},
        {0.994f, 99}, {0.0f, 0},  {1.0f, 100},       {1.5f, 100},       {-0.2f, 0},
    };
    auto *slider = child<QSlider>("brightnessSlider");
    for (const Case &c : cases) {
        page->setBrightness(c.brightness);
        EXPECT_EQ(slider->value(), c.slider) << "brightness " << c.brightness;
        // The getter gives back what the slider shows, not the number that was set: after 0.999f
        // it reads 1.0.
        EXPECT_FLOAT_EQ(page->brightness(), c.slider / 100.0f);
    }
    EXPECT_EQ(signalCount(), 0);
}

TEST_F(ControlPageTest, DirectionAndSwitchSettersStayQuiet) {
    auto *ltr = child<QRadioButton>("installDirectionLTRButton");
    auto *rtl = child<QRadioButton>("installDirectionRTLButton");
    auto *on = child<QRadioButton>("LEDEnableButton");
    auto *off = child<QRadioButton>("LEDDisableButton");
    // A new page starts left to right and switched on, before any setter is called.
    EXPECT_TRUE(ltr->isChecked());
    EXPECT_TRUE(on->isChecked());

    struct DirCase {
        int dir;
        bool rtlChecked;
    };
    // Anything other than 0 means right to left, and dir() reports it as 1: setting 7 reads back
    // as 1. The repeated 7 checks that setting the same value again changes nothing.
    for (const DirCase &c : {DirCase{1, true}, DirCase{0, false}, DirCase{7, true},
                             DirCase{7, true}, DirCase{0, false}}) {
        page->setDir(c.dir);
        EXPECT_EQ(rtl->isChecked(), c.rtlChecked) << "dir " << c.dir;
        EXPECT_EQ(ltr->isChecked(), !c.rtlChecked);
        EXPECT_EQ(page->dir(), c.rtlChecked ? 1 : 0);
    }
    // The first value differs from the initial state and the second repeats it, so both a real
    // change and an empty one are covered.
    for (bool enable : {false, false, true, false}) {
        page->setEnable(enable);
        EXPECT_EQ(on->isChecked(), enable);
        EXPECT_EQ(off->isChecked(), !enable);
        EXPECT_EQ(page->enable(), enable);
    }
    EXPECT_EQ(signalCount(), 0);
}

TEST_F(ControlPageTest, UserInputSignalsOncePerChange) {
    auto *ltr = child<QRadioButton>("installDirectionLTRButton");
    auto *rtl = child<QRadioButton>("installDirectionRTLButton");
    // Unlike the setters, a click has to be reported. The spies keep all earlier signals, so the
    // indexes below run on through the test.
    clickRadio(rtl);
    ASSERT_EQ(dirSpy->count(), 1);
    EXPECT_EQ(dirSpy->at(0).at(0).toInt(), 1);
    clickRadio(rtl); // already chosen
    EXPECT_EQ(dirSpy->count(), 1);
    clickRadio(ltr);
    ASSERT_EQ(dirSpy->count(), 2);
    EXPECT_EQ(dirSpy->at(1).at(0).toInt(), 0);

    clickRadio(child<QRadioButton>("LEDDisableButton"));
    clickRadio(child<QRadioButton>("LEDEnableButton"));
    ASSERT_EQ(enableSpy->count(), 2);
    EXPECT_FALSE(enableSpy->at(0).at(0).toBool());
    EXPECT_TRUE(enableSpy->at(1).at(0).toBool());

    // The slider tracks: every step of the user's drag or key press reports at once.
    auto *slider = child<QSlider>("brightnessSlider");
    // Setting the start value emits nothing, so the key press that follows is the first entry in
    // brightnessSpy. One key step moves the slider by one percent, from 52 to 53.
    page->setBrightness(0.52f);
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    ASSERT_EQ(brightnessSpy->count(), 1);
    EXPECT_FLOAT_EQ(brightnessSpy->at(0).at(0).toFloat(), 0.53f);

    // The step buttons move a tenth of the range, like the brightness hotkeys.
    QTest::mouseClick(child<QPushButton>("brightnessAddButton"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("brightnessSubButton"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("brightnessSubButton"), Qt::LeftButton);
    // One signal from the key and three from the buttons. The values run 0.53, then 0.63 after the
    // add button, 0.53 after the first subtract and 0.43 after the second, which is entry 3.
    ASSERT_EQ(brightnessSpy->count(), 4);
    EXPECT_FLOAT_EQ(brightnessSpy->at(1).at(0).toFloat(), 0.63f);
    EXPECT_FLOAT_EQ(brightnessSpy->at(3).at(0).toFloat(), 0.43f);
    EXPECT_EQ(groupSpy->count() + workerSpy->count(), 0);
}

TEST_F(ControlPageTest, GroupsArePlacedByOrderThreePerRow) {
    // The orders differ from the alphabetical order of the map, so a page that simply followed the
    // map would fail: sorted by order the groups are B, C, A, D.
    page->setWorkGroups(groupsOf({{"A", 2}, {"B", 0}, {"C", 1}, {"D", 3}}));
    struct Case {
        const char *id;
        QPoint cell;
    };
    for (const Case &c :
         {Case{"B", {0, 0}}, Case{"C", {1, 0}}, Case{"A", {2, 0}}, Case{"D", {0, 1}}}) {
        QRadioButton *radio = groupButton(QString::fromLatin1(c.id));
        ASSERT_NE(radio, nullptr) << c.id;
        // A cell is written as column, then row. The fourth group has index 3 and starts the
        // second row at (0, 1).
        EXPECT_EQ(UiTest::gridCell(radio), c.cell) << c.id;
        EXPECT_EQ(radio->toolTip(), QStringLiteral("desc ") + QLatin1String(c.id));
        EXPECT_EQ(radio->property("class").toString(), QStringLiteral("RadioButton1"));
        // No current id was given, so the page checks none of the buttons by itself.
        EXPECT_FALSE(radio->isChecked());
    }
    EXPECT_EQ(signalCount(), 0);
}

// Order clashes: the later id takes the hash of its id as its order; a second clash takes the
// next free order after that hash.
TEST_F(ControlPageTest, OrderClashesStillPlaceEveryEntry) {
    // The seed is given as 0 so that the value doesn't vary between runs, and it has to agree with
    // the hash the page computes. Cast to int the hash may be negative, which is why the expected
    // order below depends on it.
    const int hashOfB = static_cast<int>(qHash(QStringLiteral("B"), 0));
    const int hashOfE = static_cast<int>(qHash(QStringLiteral("E"), 0));
    struct Case {
        const char *name;
        QList<QPair<QString, int>> entries;
        QStringList expectedOrder; // ids in placement order
    };
    // Entries are taken in id order. In the first case A keeps 0 and B moves to its hash, so B
    // comes first if that is negative. In the second A keeps 5 and D already holds the hash of E;
    // E finds 5 taken, then its hash taken, and goes to the order behind D.
    const Case cases[] = {
        {"same order",
         {{"A", 0}, {"B", 0}},
         hashOfB < 0 ? QStringList{"B", "A"} : QStringList{"A", "B"}},
        {"hashed order taken as well",
         {{"A", 5}, {"D", hashOfE}, {"E", 5}},
         hashOfE < 5 ? QStringList{"D", "E", "A"} : QStringList{"A", "D", "E"}},
    };
    for (const Case &c : cases) {
        // Groups and effects get the same entries, so one table checks that both lists settle
        // clashes alike. The page is reused, so the second case also replaces the lists of the
        // first.
        page->setWorkGroups(groupsOf(c.entries));
        page->setWorkers(workersOf(c.entries));
        for (int k = 0; k < c.expectedOrder.size(); ++k) {
            const QString id = c.expectedOrder.at(k);
            QRadioButton *radio = groupButton(id);
            EffectWorkerButton *effect = effectButton(id);
            ASSERT_NE(radio, nullptr) << c.name << " " << qPrintable(id);
            ASSERT_NE(effect, nullptr) << c.name << " " << qPrintable(id);
            // The place in the sorted list decides the cell, not the order number itself: large or
            // negative hashes leave no gaps in the grid.
            EXPECT_EQ(UiTest::gridCell(radio), QPoint(k % 3, k / 3))
                << c.name << " " << qPrintable(id);
            EXPECT_EQ(UiTest::gridCell(effect), QPoint(k % 4, k / 4))
                << c.name << " " << qPrintable(id);
        }
    }
}

TEST_F(ControlPageTest, EffectsArePlacedFourPerRowAndASingleEffectHidesTheRegion) {
    auto *region = child<QWidget>("workersRegion");
    // Orders run against the ids: e5 has order 0 and takes the first cell, e2 with order 3 ends
    // the first row, and e1 with order 4 is the fifth and opens the second row.
    page->setWorkers(workersOf({{"e1", 4}, {"e2", 3}, {"e3", 2}, {"e4", 1}, {"e5", 0}}));
    EXPECT_EQ(UiTest::gridCell(effectButton("e5")), QPoint(0, 0));
    EXPECT_EQ(UiTest::gridCell(effectButton("e2")), QPoint(3, 0));
    EXPECT_EQ(UiTest::gridCell(effectButton("e1")), QPoint(0, 1));
    EXPECT_EQ(effectButton("e1")->size(), QSize(100, 100));
    EXPECT_EQ(effectButton("e1")->toolTipDuration(), 30000);

    struct Case {
        int effects;
        bool regionVisible;
    };
    // One effect leaves nothing to choose, so the region goes away, while an empty list leaves it
    // shown. The last case returns to one effect to check that the region hides again after having
    // been shown.
    for (const Case &c : {Case{1, false}, Case{0, true}, Case{2, true}, Case{1, false}}) {
        QList<QPair<QString, int>> entries;
        for (int i = 0; i < c.effects; ++i) {
            entries.append({QStringLiteral("x%1").arg(i), i});
        }
        page->setWorkers(workersOf(entries));
        EXPECT_EQ(!region->isHidden(), c.regionVisible) << c.effects << " effects";
    }
}

TEST_F(ControlPageTest, EffectWithoutIconUsesTheIconFileNamedAfterItsId) {
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("images/icons")));
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::green);
    ASSERT_TRUE(
        picture.save(folder.filePath(QStringLiteral("images/icons/com_glimora_g_withFile.png"))));
    // This effect brings its own icon too; the file is here to show that the given icon wins over
    // it.
    ASSERT_TRUE(
        picture.save(folder.filePath(QStringLiteral("images/icons/com_glimora_g_given.png"))));
    const QString previous = QDir::currentPath();
    // The page looks for icon files relative to the working directory, so that has to point at the
    // folder before setWorkers runs. It belongs to the whole process and is put back right after
    // the call.
    ASSERT_TRUE(QDir::setCurrent(folder.path()));

    QPixmap given(8, 8);
    given.fill(Qt::red);
    const QIcon givenIcon(given);
    QMap<QString, WorkerModel> workers;
    // The map's key is the id, and its dots become underscores in the file name; the model's name
    // is the text on the button, by which the checks find it.
    workers.insert("com.glimora.g.withFile", WorkerModel{"withFile", "", QIcon(), 0});
    workers.insert("com.glimora.g.noFile", WorkerModel{"noFile", "", QIcon(), 1});
    workers.insert("com.glimora.g.given", WorkerModel{"given", "", givenIcon, 2});
    page->setWorkers(workers);
    QDir::setCurrent(previous);

    EXPECT_FALSE(effectButton("withFile")->icon().isNull());
    EXPECT_TRUE(effectButton("noFile")->icon().isNull());
    // Copies of a QIcon share its cache key, so equal keys mean that the page kept this very icon
    // rather than loading another.
    EXPECT_EQ(effectButton("given")->icon().cacheKey(), givenIcon.cacheKey());
}

TEST_F(ControlPageTest, CurrentGroupAndEffectAreCheckedQuietly) {
    page->setWorkGroups(groupsOf({{"g1", 0}, {"g2", 1}}), "g2");
    EXPECT_TRUE(groupButton("g2")->isChecked());
    EXPECT_EQ(page->currentGroup(), "g2");

    // Checking one button must uncheck the other, though no click is involved and no signal may be
    // sent.
    page->setCurrentGroup("g1");
    EXPECT_TRUE(groupButton("g1")->isChecked());
    EXPECT_FALSE(groupButton("g2")->isChecked());

    // An unknown id is stored but checks nothing.
    page->setCurrentGroup("missing");
    EXPECT_EQ(page->currentGroup(), "missing");
    EXPECT_TRUE(groupButton("g1")->isChecked());

    // A rebuild without a current id keeps the stored one and checks nothing.
    page->setCurrentGroup("g2");
    page->setWorkGroups(groupsOf({{"g1", 0}, {"g2", 1}}));
    EXPECT_EQ(page->currentGroup(), "g2");
    EXPECT_FALSE(groupButton("g1")->isChecked());
    EXPECT_FALSE(groupButton("g2")->isChecked());

    // Effects follow the same rules as groups: the second argument selects at build time,
    // setCurrentWorker later.
    page->setWorkers(workersOf({{"w1", 0}, {"w2", 1}}), "w2");
    EXPECT_TRUE(effectButton("w2")->isChecked());
    page->setCurrentWorker("w1");
    EXPECT_TRUE(effectButton("w1")->isChecked());
    EXPECT_FALSE(effectButton("w2")->isChecked());
    EXPECT_EQ(page->currentWorker(), "w1");
    EXPECT_EQ(signalCount(), 0);
}

TEST_F(ControlPageTest, UserChoiceOfGroupOrEffectSignalsOnce) {
    page->setWorkGroups(groupsOf({{"g1", 0}, {"g2", 1}}), "g1");
    page->setWorkers(workersOf({{"w1", 0}, {"w2", 1}}), "w1");

    clickRadio(groupButton("g2"));
    ASSERT_EQ(groupSpy->count(), 1);
    EXPECT_EQ(groupSpy->at(0).at(0).toString(), "g2");
    EXPECT_EQ(page->currentGroup(), "g2");
    // Choosing what is already chosen is no change, so the count stays at 1.
    clickRadio(groupButton("g2"));
    EXPECT_EQ(groupSpy->count(), 1);

    EffectWorkerButton *w2 = effectButton("w2");
    // The centre of an effect button, which is 100 by 100 pixels.
    QTest::mouseClick(w2, Qt::LeftButton, {}, QPoint(50, 50));
    ASSERT_EQ(workerSpy->count(), 1);
    EXPECT_EQ(workerSpy->at(0).at(0).toString(), "w2");
    EXPECT_EQ(page->currentWorker(), "w2");
    QTest::mouseClick(w2, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(workerSpy->count(), 1);
    EXPECT_EQ(dirSpy->count() + enableSpy->count() + brightnessSpy->count(), 0);
}

// The application answers a choice by refilling the page, from inside the chosen button's own
// signal; the old buttons must outlive that call.
TEST_F(ControlPageTest, ListsRebuiltFromTheirOwnButtonsHandlerAreReleasedLater) {
    const auto groups = groupsOf({{"g1", 0}, {"g2", 1}});
    const auto workers = workersOf({{"w1", 0}, {"w2", 1}});
    page->setWorkGroups(groups, "g1");
    page->setWorkers(workers, "w1");
    // The handler passes the chosen id back, so the rebuilt list shows the choice. If that call
    // emitted workGoupChanged itself, the handler would run again from within its own call; the
    // counts of 1 below rule this out.
    QObject::connect(page.get(), &ControlPage::workGoupChanged, page.get(),
                     [&](const QString &id) { page->setWorkGroups(groups, id); });
    QObject::connect(page.get(), &ControlPage::workerChanged, page.get(),
                     [&](const QString &id) { page->setWorkers(workers, id); });

    // QPointer turns null when its object is deleted, which lets the test tell a button that is
    // merely hidden from one that is gone.
    QPointer<QRadioButton> oldGroup = groupButton("g2");
    QPointer<EffectWorkerButton> oldEffect = effectButton("w2");
    clickRadio(oldGroup);
    QTest::mouseClick(oldEffect, Qt::LeftButton, {}, QPoint(50, 50));

    EXPECT_EQ(groupSpy->count(), 1);
    EXPECT_EQ(workerSpy->count(), 1);
    ASSERT_FALSE(oldGroup.isNull());
    ASSERT_FALSE(oldEffect.isNull());
    EXPECT_TRUE(oldGroup->isHidden());
    EXPECT_TRUE(oldEffect->isHidden());
    // Runs the pending deletions now, so that the checks after it see the page without its old
    // buttons.
    UiTest::flushDeferredDeletes();
    EXPECT_TRUE(oldGroup.isNull());
    EXPECT_TRUE(oldEffect.isNull());

    // The new lists show the choice, and only the new buttons exclude each other.
    ASSERT_NE(groupButton("g2"), nullptr);
    EXPECT_TRUE(groupButton("g2")->isChecked());
    EXPECT_FALSE(groupButton("g1")->isChecked());
    EXPECT_TRUE(effectButton("w2")->isChecked());
    // Two groups, the four direction and switch buttons, and two effects, which count as radio
    // buttons as well. An old button left behind would raise the number.
    EXPECT_EQ(page->findChildren<QRadioButton *>().size(), 2 + 4 + 2);
}

TEST_F(ControlPageTest, OptionsPanelsAreHostedOnceAndFallBackToTheProductPicture) {
    auto *region = child<QWidget>("otherOptionsWidget_3");
    auto *holder = child<QWidget>("otherOptionsWidget");
    auto *stack = child<QStackedWidget>("lOperateWidConatiner");
    auto *productPicture = child<ImageWidget>("productImgWid");

    QTemporaryDir folder;
    QImage product(20, 10, QImage::Format_RGB32);
    product.fill(Qt::yellow);
    const QString productFile = folder.filePath("product.png");
    ASSERT_TRUE(product.save(productFile));
    page->setProductImage(productFile);

    // Panels come without a parent; the page adopts them and they go with it.
    auto *small = new QWidget;
    small->resize(443, 120);
    auto *large = new QWidget;
    page->setOperateWidget(small, large);
    // The same call again must change nothing: the small panel stays the one item in the holder's
    // layout, and the stack holds two pages, the product picture and the large panel.
    page->setOperateWidget(small, large);
    EXPECT_FALSE(region->isHidden());
    EXPECT_EQ(small->parentWidget(), holder);
    EXPECT_EQ(holder->layout()->count(), 1);
    EXPECT_EQ(static_cast<QGridLayout *>(holder->layout())->itemAtPosition(0, 0)->widget(), small);
    // The holder takes the panel's own height, here the 120 it was resized to.
    EXPECT_EQ(holder->height(), 120);
    EXPECT_EQ(stack->count(), 2);
    EXPECT_EQ(stack->currentWidget(), large);
    EXPECT_EQ(page->sOperateWidget(), small);
    EXPECT_EQ(page->lOperateWidget(), large);

    // A second small panel replaces the first, which stays hidden under the holder.
    auto *other = new QWidget;
    other->resize(443, 60);
    page->setOperateWidget(other, nullptr);
    EXPECT_TRUE(small->isHidden());
    EXPECT_EQ(small->parentWidget(), holder);
    EXPECT_EQ(holder->layout()->count(), 1);
    EXPECT_EQ(holder->height(), 60);
    // With no large panel the stack turns to the product picture, though the previous large panel
    // stays among its pages.
    EXPECT_EQ(stack->currentWidget(), productPicture);
    EXPECT_EQ(productPicture->imgFile(), productFile);
    EXPECT_EQ(UiTest::pixel(productPicture, QPoint(5, 5)), QColor(Qt::yellow));
    EXPECT_EQ(productPicture->img(), product);

    page->setOperateWidget(nullptr, nullptr);
    EXPECT_TRUE(region->isHidden());
    EXPECT_EQ(stack->count(), 2);
    EXPECT_EQ(signalCount(), 0);
}

// A panel that shows itself only while it has something to offer, as the screen-sync panel does
// with one monitor.
class OfferingPanel : public QWidget {
public:
    // show(), hide() and setVisible() calls from the host all arrive here. The wish is stored even
    // when there is nothing to offer, so that offer() can fulfil it later without the host asking
    // again.
    void setVisible(bool visible) override {
        m_wanted = visible;
        QWidget::setVisible(visible && m_offers);
    }
    void offer(bool offers) {
        m_offers = offers;
        // Calls the base class directly: going through the override would overwrite m_wanted, and
        // after offer(false) a later offer(true) could no longer bring the panel back.
        QWidget::setVisible(m_wanted && m_offers);
    }

private:
    // What the host last asked for, whether or not the panel could show itself.
    bool m_wanted = false;
    bool m_offers = false;
};

// The panel may come and go while it is on the page (a second monitor plugged in): the region
// follows it and holds it at its own height.
TEST_F(ControlPageTest, TheOptionsRegionFollowsAPanelThatComesAndGoes) {
    auto *region = child<QWidget>("otherOptionsWidget_3");
    auto *holder = child<QWidget>("otherOptionsWidget");
    auto *panel = new OfferingPanel;
    panel->setFixedSize(443, 80);
    page->setOperateWidget(panel, nullptr);
    // The page has asked the panel to show, but it stayed hidden, and the region must follow the
    // panel's real state rather than the request.
    EXPECT_TRUE(region->isHidden()) << "nothing to offer yet";
    panel->offer(true);
    EXPECT_FALSE(region->isHidden());
    EXPECT_FALSE(panel->isHidden());
    EXPECT_EQ(holder->height(), 80);
    panel->offer(false);
    EXPECT_TRUE(region->isHidden());

    // Another page's panel: this one no longer moves the region.
    auto *other = new QWidget;
    other->resize(443, 60);
    page->setOperateWidget(other, nullptr);
    // The region now belongs to the other panel: it must neither take the first one's height of 80
    // nor disappear with it.
    panel->offer(true);
    EXPECT_FALSE(region->isHidden());
    EXPECT_EQ(holder->height(), 60);
    panel->offer(false);
    EXPECT_FALSE(region->isHidden());
}

// A panel already on the page may gain a row (a second monitor plugged in while the blur and
// saturation rows show) or lose it again: the region holds it at its new height, every row whole.
TEST_F(ControlPageTest, TheOptionsRegionFollowsAPanelThatGainsOrLosesARow) {
    auto *holder = child<QWidget>("otherOptionsWidget");
    auto *panel = new QWidget;
    panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    panel->setMinimumSize(443, 60);
    // The upper limit has to leave room for all three rows: 90 pixels of sliders and up to 65 for
    // spacing and margins. With less, the panel could not reach its size hint and rowsWhole would
    // stay false.
    panel->setMaximumSize(443, 155);
    auto *rows = new QVBoxLayout(panel);
    QList<QSlider *> sliders;
    for (int i = 0; i < 3; ++i) {
        auto *slider = new QSlider(Qt::Horizontal, panel);
        slider->setFixedHeight(30);
        rows->addWidget(slider);
        sliders.append(slider);
    }
    QSlider *added = sliders.first();
    // A hidden row takes no room in the layout, so the panel starts out with the height of two
    // rows. The first row is used, so its return pushes the others down.
    added->hide();
    panel->adjustSize();
    page->setOperateWidget(panel, nullptr);
    const int before = holder->height();

    // Holds when no visible row is squeezed and when holder, panel and size hint agree on the
    // height. Layouts settle through the event loop, so the tests below wait for it instead of
    // checking at once.
    const auto rowsWhole = [&] {
        for (QSlider *slider : sliders) {
            if (!slider->isHidden() && slider->height() != 30) {
                return false;
            }
        }
        return holder->height() == panel->height() && panel->height() == panel->sizeHint().height();
    };
    added->show();
    EXPECT_TRUE(TestSupport::waitUntil(rowsWhole))
        << "holder " << holder->height() << ", panel " << panel->height() << " of "
        << panel->sizeHint().height() << ", the new row " << added->height();
    const int grown = holder->height();
    EXPECT_GT(grown, before);
    added->hide();
    EXPECT_TRUE(TestSupport::waitUntil(rowsWhole))
        << "holder " << holder->height() << ", panel " << panel->height() << " of "
        << panel->sizeHint().height();
    EXPECT_LT(holder->height(), grown);
}

// The application answers the choice of an effect with its panels. While the user goes from
// effect to effect the room below the buttons never shrinks: a page scrolled to its end would
// follow a shorter end and carry the buttons away from under the pointer.
TEST_F(ControlPageTest, ChoosingAnEffectWithAShorterPanelKeepsTheRoomBelowTheButtons) {
    auto *holder = child<QWidget>("otherOptionsWidget");
    auto *tall = new QWidget;
    tall->resize(443, 200);
    auto *shorter = new QWidget;
    shorter->resize(443, 50);
    const QMap<QString, QWidget *> panels{{"w1", tall}, {"w2", shorter}};
    // Receiver for the connection, declared after the map the lambda refers to. It is destroyed
    // first and ends the connection before the map goes, while the page lives on.
    QObject application;
    QObject::connect(page.get(), &ControlPage::workerChanged, &application,
                     [&](const QString &id) { page->setOperateWidget(panels.value(id), nullptr); });

    page->setWorkers(workersOf({{"w1", 0}, {"w2", 1}}), "w1");
    page->setOperateWidget(tall, nullptr);
    EXPECT_EQ(holder->height(), 200);
    QTest::mouseClick(effectButton("w2"), Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(page->sOperateWidget(), shorter);
    // The click leads to setOperateWidget from inside workerChanged, and the new panel needs 50
    // pixels, yet the room stays at the 200 of the taller one.
    EXPECT_EQ(holder->height(), 200);
    // The shorter panel at the top of the room, as tall as it is.
    holder->layout()->activate();
    // At the top, not centred: centred in a room of 200, a panel of 50 would start at 75.
    EXPECT_EQ(shorter->geometry(), QRect(0, 0, holder->width(), 50));
    QTest::mouseClick(effectButton("w1"), Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(holder->height(), 200);

    // Another group or controller, in either order of the calls: its panel's own height.
    page->setOperateWidget(shorter, nullptr);
    // A new list of effects ends the kept height. Here the panel comes first and the list after
    // it, so setWorkers itself has to bring the holder down from 200 to 50.
    page->setWorkers(workersOf({{"w2", 0}, {"w3", 1}}), "w2");
    EXPECT_EQ(holder->height(), 50);
    page->setWorkers(workersOf({{"w1", 0}, {"w2", 1}}), "w1");
    page->setOperateWidget(tall, nullptr);
    EXPECT_EQ(holder->height(), 200);
    // The opposite order: the list arrives while the tall panel is still hosted, and the holder
    // has to shrink when the shorter one follows.
    page->setWorkers(workersOf({{"w2", 0}, {"w3", 1}}), "w2");
    page->setOperateWidget(shorter, nullptr);
    EXPECT_EQ(holder->height(), 50);
}

TEST_F(ControlPageTest, HeaderShowsNameAndId) {
    auto *header = child<QLabel>("modelImageHeader");
    // Name and id come in separate calls, and each rebuilds the whole text from both stored parts,
    // so changing one keeps the other.
    page->setControllerName("Desk");
    page->setControllerId("GM5100:01");
    EXPECT_EQ(header->text(), "  Desk (GM5100:01)");
    page->setControllerId("GM5100:02");
    EXPECT_EQ(header->text(), "  Desk (GM5100:02)");
    page->setControllerName("Shelf");
    EXPECT_EQ(header->text(), "  Shelf (GM5100:02)");
    EXPECT_EQ(page->controllerId(), "GM5100:02");
}

// Names and descriptions of groups and effects come from data in the source language: the
// tool tips are translated like the texts.
TEST_F(ControlPageTest, ToolTipsAreTranslatedWhenTheListsAreBuilt) {
    UiTest::MarkingTranslator translator;
    // Installed before the lists are filled, as tool tips get their translation at that moment.
    // The translator puts the context in brackets before the source text, which shows which
    // context each text was looked up in.
    UiTest::installTranslation(translator);
    page->setWorkGroups(groupsOf({{"g1", 0}}));
    QMap<QString, WorkerModel> workers;
    workers.insert("w1", WorkerModel{"w1", "tip", QIcon(), 0});
    page->setWorkers(workers);
    QRadioButton *group = button<QRadioButton>("[GroupInformation]g1");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->toolTip(), "[GroupInformation]desc g1");
    // The single effect hides its region, but the button itself isn't hidden and can still be
    // found.
    EXPECT_EQ(button<EffectWorkerButton>("[EffectNames]w1")->toolTip(), "[EffectNames]tip");
    UiTest::removeTranslation(translator);
}

TEST_F(ControlPageTest, LanguageChangeRetranslatesTextsButNotToolTips) {
    page->setControllerName("Desk");
    page->setControllerId("ID1");
    page->setWorkGroups(groupsOf({{"g1", 0}}));
    QMap<QString, WorkerModel> workers;
    workers.insert("w1", WorkerModel{"w1", "tip", QIcon(), 0});
    page->setWorkers(workers);

    UiTest::MarkingTranslator translator;
    // The lists already exist here: the change of language has to reach the buttons without a
    // rebuild. Their tool tips were set when the lists were built and keep the source text.
    UiTest::installTranslation(translator);
    EXPECT_NE(button<QRadioButton>("[GroupInformation]g1"), nullptr);
    EXPECT_NE(button<EffectWorkerButton>("[EffectNames]w1"), nullptr);
    EXPECT_EQ(child<QLabel>("installDirHeader")->text(), "[ControlPage]  安装方式");
    // The header is put together from the controller's own name and id, so it carries no
    // translation mark.
    EXPECT_EQ(child<QLabel>("modelImageHeader")->text(), "  Desk (ID1)");
    EXPECT_EQ(button<EffectWorkerButton>("[EffectNames]w1")->toolTip(), "tip");
    UiTest::removeTranslation(translator);
    // The plain text is back, so the page translates from the stored source text each time and not
    // from what the button last showed.
    EXPECT_NE(groupButton("g1"), nullptr);
    EXPECT_EQ(signalCount(), 0);
}

} // namespace
