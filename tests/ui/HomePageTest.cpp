/*
 * Drives a shown home page with made-up device lists and synthetic mouse, key and hover events,
 * then reads the outcome from signal spies, widget state and captured log lines. The fixture gives
 * the test a new page, and its helpers find device buttons by their dynamic properties, since the
 * page rebuilds buttons when a list arrives. Replaced buttons stay alive but hidden until deferred
 * deletes run, so lookups skip hidden ones and tests flush the deletes before checking that
 * widgets are gone. The advertisement tests wait for the page's signal or log line before looking
 * at the picture or clicking it.
 */
#include "HomePage.h"
#include "ImageWidget.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// Stands in for the desktop's browser: records every link the page hands to the desktop.
class LinkRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // Looked up by the name "open" given to setUrlHandler, so it has to stay a slot taking one
    // QUrl; a rename compiles but no link would be recorded.
    void open(const QUrl &url) { opened.append(url); }
};

// The lines the page wrote since the last call; the capture starts empty again.
QStringList takePageLines(LogCapture &log) {
    QStringList lines;
    for (const QString &line : log.take()) {
        // Lines from other parts of the program are dropped, so that a test can demand an exact
        // number of page lines.
        if (line.startsWith(QLatin1String("[HomePage]"))) {
            lines << line;
        }
    }
    return lines;
}

// GoogleTest builds a new fixture object per test, so no device list, open editor or spy count
// carries over from one test to the next.
class HomePageTest : public ::testing::Test {
protected:
    // A fatal failure in here makes GoogleTest skip the test body, so the bodies may use the page
    // and the spies without null checks.
    void SetUp() override {
        page = std::make_unique<HomePage>();
        page->resize(1241, 818);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), TestSupport::kWaitMs));
        entrySpy = std::make_unique<QSignalSpy>(page.get(), &HomePage::controllerEntryOrdered);
        optSpy = std::make_unique<QSignalSpy>(page.get(), &HomePage::controllerOptOrdered);
        nameSpy = std::make_unique<QSignalSpy>(page.get(), &HomePage::controllerNameChanged);
    }

    // Yields ids GM5100:0 up to GM5100:(count-1), named "Strip 0" and so on. Keep count at 10 or
    // less where order matters: as text, "GM5100:10" sorts before "GM5100:2".
    static QHash<QString, DeviceModel> devices(int count, bool configurable = false) {
        QHash<QString, DeviceModel> list;
        for (int i = 0; i < count; ++i) {
            const QString id = QStringLiteral("GM5100:%1").arg(i);
            // The id serves both as the hash key and as the id inside the model; the two have to
            // agree.
            list.insert(id,
                        DeviceModel{QStringLiteral("Strip %1").arg(i), id, QIcon(), configurable});
        }
        return list;
    }

    // Returns null when no shown button carries the id. Callers look the button up again after a
    // new list, because the earlier pointer may belong to a replaced button.
    QToolButton *deviceButton(const QString &id) const {
        for (QToolButton *button : page->findChildren<QToolButton *>()) {
            // isHidden() rather than !isVisible(): it tells whether the button itself was hidden,
            // whatever the state of its parents. Without it, a replaced button awaiting deletion
            // could be found under the same id.
            if (button->property("role").toString() == "deviceButton" &&
                button->property("controllerId").toString() == id && !button->isHidden()) {
                return button;
            }
        }
        return nullptr;
    }

    // The result comes in the order of the object tree, which need not be the order on screen;
    // buttonOrder() reads the grid instead.
    QList<QToolButton *> visibleDeviceButtons() const {
        QList<QToolButton *> buttons;
        for (QToolButton *button : page->findChildren<QToolButton *>()) {
            if (button->property("role").toString() == "deviceButton" && !button->isHidden()) {
                buttons.append(button);
            }
        }
        return buttons;
    }

    // The controller ids of the shown buttons, row by row, joined by commas; a gap in the grid
    // shows as a "gap" before the button after it.
    std::string buttonOrder() const {
        // Keyed by row, then column: pairs compare their first member first, so iterating the map
        // walks the grid row by row.
        QMap<QPair<int, int>, QString> cells;
        for (QToolButton *button : visibleDeviceButtons()) {
            const QPoint cell = UiTest::gridCell(button);
            // A second button in the same cell would overwrite the first, and the missing id then
            // makes the comparison fail.
            cells.insert({cell.y(), cell.x()}, button->property("controllerId").toString());
        }
        QStringList ids;
        int n = 0;
        for (auto it = cells.constBegin(); it != cells.constEnd(); ++it, ++n) {
            // n counts buttons, not cells: button 6 belongs in row 1, column 0. With buttons in
            // columns 0, 2 and 3 of the first row, the second is expected in column 1 and the
            // third in column 2, so one hole puts a "gap" before both.
            if (it.key() != qMakePair(n / 6, n % 6)) {
                ids << QStringLiteral("gap");
            }
            ids << it.value();
        }
        return joined(ids);
    }
    // A std::string, because GoogleTest prints it readably when a comparison fails.
    static std::string joined(const QStringList &ids) { return ids.join(',').toStdString(); }

    // Unlike devices(), takes the ids as given and inserts them in that order. A capacity above 0
    // reserves a larger table, which can change the order in which the hash yields the same
    // entries.
    static QHash<QString, DeviceModel> strips(const QStringList &ids, int capacity = 0) {
        QHash<QString, DeviceModel> list;
        list.reserve(capacity);
        for (const QString &id : ids) {
            list.insert(id, DeviceModel{QStringLiteral("Strip ") + id, id, QIcon(), false});
        }
        return list;
    }

    // Both lookups rest on the editor and the configuration button being children of the device
    // button; they return null if there is none.
    static QLineEdit *editorOf(QToolButton *button) { return button->findChild<QLineEdit *>(); }
    static QToolButton *configButtonOf(QToolButton *button) {
        return button->findChild<QToolButton *>();
    }

    // Activates the window first, since a widget gets keyboard focus only in the active window. A
    // failed ASSERT here leaves just this helper, not the calling test.
    void openEditor(QToolButton *button) {
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get(), TestSupport::kWaitMs));
        // y 121 falls in the name strip at the bottom of the 130-pixel button; a click at y 111
        // still opens the controller.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(55, 121));
        // Callers type straight after this, some of them into whatever widget has the focus, so
        // the editor has to hold it by then.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return editorOf(button)->hasFocus(); }));
    }

    std::unique_ptr<HomePage> page;
    // Declared after the page so that the spies are destroyed before the object they watch.
    std::unique_ptr<QSignalSpy> entrySpy, optSpy, nameSpy;
};

TEST_F(HomePageTest, DevicesFillRowsOfSixInTheTopLeftCorner) {
    const auto list = devices(7);
    page->setControllerList(list);
    ASSERT_EQ(visibleDeviceButtons().size(), 7);
    for (int n = 0; n < 7; ++n) {
        const QString id = QStringLiteral("GM5100:%1").arg(n);
        QToolButton *button = deviceButton(id);
        ASSERT_NE(button, nullptr);
        // Column first, then row: n = 5 gives (5, 0), the end of the first row, and n = 6 gives
        // (0, 1).
        EXPECT_EQ(UiTest::gridCell(button), QPoint(n % 6, n / 6)) << qPrintable(id);
        EXPECT_EQ(button->size(), QSize(110, 130));
        EXPECT_EQ(button->text(), list.value(id).name);
        EXPECT_EQ(button->property("class").toString(), "DeviceButton");
        QLineEdit *editor = editorOf(button);
        ASSERT_NE(editor, nullptr);
        // 108 + 22 = 130, so the editor covers the full width of the button down to its lower
        // edge.
        EXPECT_EQ(editor->geometry(), QRect(0, 108, 110, 22));
        EXPECT_TRUE(editor->isHidden());
        EXPECT_EQ(editor->property("class").toString(), "DeviceRenameEditor");
    }
    // Packed: the first button sits at the container's top left margin.
    QToolButton *first = deviceButton("GM5100:0");
    const QMargins margins = first->parentWidget()->layout()->contentsMargins();
    EXPECT_EQ(first->pos(), QPoint(margins.left(), margins.top()));
}

TEST_F(HomePageTest, ANewListReplacesEveryOldButton) {
    page->setControllerList(devices(5));
    // A QPointer turns null when its object is deleted, which lets the test ask about widgets that
    // no longer exist.
    QList<QPointer<QWidget>> old;
    for (QToolButton *button : visibleDeviceButtons()) {
        old << button << editorOf(button) << configButtonOf(button);
    }
    // Five devices with a button, an editor and a configuration button apiece: 15 widgets. An
    // empty list would let the loop below pass without checking anything.
    ASSERT_EQ(old.size(), 15);

    page->setControllerList(devices(2));
    // Counted before the deferred deletes run: the old buttons have to be out of sight as soon as
    // the new list is set.
    EXPECT_EQ(visibleDeviceButtons().size(), 2);
    UiTest::flushDeferredDeletes();
    for (const QPointer<QWidget> &widget : old) {
        EXPECT_TRUE(widget.isNull());
    }
    page->setControllerList({});
    EXPECT_TRUE(visibleDeviceButtons().isEmpty());
}

TEST_F(HomePageTest, ClickOpensTheControllerAndTheNameStripOpensTheEditor) {
    page->setControllerList(devices(1));
    QToolButton *button = deviceButton("GM5100:0");

    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(55, 50));
    ASSERT_EQ(entrySpy->count(), 1);
    EXPECT_EQ(entrySpy->at(0).at(0).toString(), "GM5100:0");
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(55, 111)); // just above the strip
    EXPECT_EQ(entrySpy->count(), 2);

    QTest::mouseClick(button, Qt::RightButton, {}, QPoint(55, 50));
    QTest::mouseClick(button, Qt::RightButton, {}, QPoint(55, 120));
    EXPECT_EQ(entrySpy->count(), 2);
    EXPECT_TRUE(editorOf(button)->isHidden());

    openEditor(button);
    EXPECT_EQ(entrySpy->count(), 2);
    EXPECT_FALSE(editorOf(button)->isHidden());
    EXPECT_EQ(editorOf(button)->text(), "Strip 0");
    // The press that opened the editor must not leave the button drawn as held down.
    EXPECT_FALSE(button->isDown());
    EXPECT_EQ(nameSpy->count() + optSpy->count(), 0);
}

TEST_F(HomePageTest, RenameCommitsOnceOnReturnEnterOrFocusLoss) {
    struct Case {
        const char *name;
        QString typed;
        std::function<void(QLineEdit *)> finish;
        bool renamed;
    };
    // A second place for the focus inside the same window, so the editor loses it without the
    // window being deactivated.
    QLineEdit elsewhere(page.get());
    elsewhere.move(600, 600);
    elsewhere.show();
    // The cases build on one another in this order: the third leaves the button named "Wall", the
    // empty name does not change that, and so typing "Wall" in the last case is no change.
    const Case cases[] = {
        {"return", "Desk", [](QLineEdit *e) { QTest::keyClick(e, Qt::Key_Return); }, true},
        {"enter", "Shelf", [](QLineEdit *e) { QTest::keyClick(e, Qt::Key_Enter); }, true},
        {"focus elsewhere", "Wall", [&](QLineEdit *) { elsewhere.setFocus(); }, true},
        {"empty", "", [](QLineEdit *e) { QTest::keyClick(e, Qt::Key_Return); }, false},
        {"unchanged", "Wall", [](QLineEdit *e) { QTest::keyClick(e, Qt::Key_Return); }, false},
    };
    page->setControllerList(devices(1));
    QToolButton *button = deviceButton("GM5100:0");
    for (const Case &c : cases) {
        const QString before = button->text();
        nameSpy->clear();
        openEditor(button);
        QLineEdit *editor = editorOf(button);
        editor->selectAll();
        // Needed for the empty case: keyClicks with no characters sends nothing, and the selected
        // old name would stay in the editor.
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClicks(editor, c.typed);
        c.finish(editor);
        EXPECT_TRUE(editor->isHidden()) << c.name;
        if (c.renamed) {
            // Exactly one: hiding the editor after Return also takes its focus away, and that loss
            // must not report the name a second time.
            ASSERT_EQ(nameSpy->count(), 1) << c.name;
            EXPECT_EQ(nameSpy->at(0).at(0).toString(), "GM5100:0");
            EXPECT_EQ(nameSpy->at(0).at(1).toString(), c.typed);
            EXPECT_EQ(button->text(), c.typed);
        } else {
            EXPECT_EQ(nameSpy->count(), 0) << c.name;
            EXPECT_EQ(button->text(), before) << c.name;
        }
    }
    EXPECT_EQ(entrySpy->count(), 0);
}

// Strips come and go while a name is typed on another: the editor stays open with what was
// typed and where the cursor stands, the next keys go on into it, and Return saves the name.
TEST_F(HomePageTest, ANameBeingTypedSurvivesOtherStripsComingAndGoing) {
    const QString edited = QStringLiteral("GM5100:1");
    // The ids are written in ascending order, because the same list is both the input and the
    // expected order of the buttons.
    const struct {
        const char *name;
        QStringList ids;
    } cases[] = {
        {"another strip arrives", {"GM5100:0", "GM5100:1", "GM5100:2"}},
        {"another strip leaves", {"GM5100:1"}},
        {"the same strips again", {"GM5100:0", "GM5100:1"}},
        {"a strip arrives ahead of it", {"GM3000:9", "GM5100:0", "GM5100:1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        nameSpy->clear();
        // Starts the round from the same two strips under their listed names, undoing the rename
        // of the round before.
        page->setControllerList(strips({"GM5100:0", "GM5100:1"}));
        openEditor(deviceButton(edited));
        // Keys go to the focused widget rather than to a stored editor pointer, as from a real
        // keyboard, so a lost focus shows up as lost text.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), "Desk");
        // Two steps left from the end of "Desk" put the cursor at 2, between "De" and "sk". This
        // tells a kept cursor from one reset to either end.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);

        page->setControllerList(strips(c.ids));
        EXPECT_EQ(buttonOrder(), joined(c.ids));
        QToolButton *button = deviceButton(edited);
        ASSERT_NE(button, nullptr);
        QLineEdit *editor = editorOf(button);
        EXPECT_TRUE(editor->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), editor);
        EXPECT_EQ(editor->text(), "Desk");
        EXPECT_EQ(editor->cursorPosition(), 2);
        EXPECT_EQ(nameSpy->count(), 0);

        // Typed at position 2, the dash turns "Desk" into "De-sk"; a cursor moved to the end would
        // give "Desk-".
        QTest::keyClicks(QApplication::focusWidget(), "-");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_EQ(nameSpy->count(), 1);
        EXPECT_EQ(nameSpy->at(0).at(0).toString(), edited);
        EXPECT_EQ(nameSpy->at(0).at(1).toString(), "De-sk");
        EXPECT_EQ(button->text(), "De-sk");
        EXPECT_TRUE(editor->isHidden());
    }
    EXPECT_EQ(entrySpy->count(), 0);
}

// The strip whose name is typed goes: the name goes with it, unsaved, and the keys typed next
// reach no other strip (a blank on a focused button would open that strip).
TEST_F(HomePageTest, TheEditedStripLeavingEndsTheEditUnsaved) {
    page->setControllerList(strips({"GM5100:0", "GM5100:1", "GM5100:2"}));
    openEditor(deviceButton("GM5100:1"));
    const QPointer<QLineEdit> editor = editorOf(deviceButton("GM5100:1"));
    QTest::keyClicks(QApplication::focusWidget(), "Desk");

    page->setControllerList(strips({"GM5100:0", "GM5100:2"}));
    EXPECT_EQ(buttonOrder(), "GM5100:0,GM5100:2");
    EXPECT_EQ(deviceButton("GM5100:1"), nullptr);
    QWidget *focus = QApplication::focusWidget();
    // Device buttons carry a role, so an empty one means the focus went elsewhere. The message may
    // use focus without a check: it is evaluated only on failure, and a null focus passes.
    EXPECT_TRUE(focus == nullptr || focus->property("role").toString().isEmpty())
        << qPrintable(focus->objectName());
    // With nothing focused, the keys go to the page itself, so the check covers its own key
    // handling too.
    QWidget *keys = focus != nullptr ? focus : page.get();
    QTest::keyClicks(keys, "k ");
    QTest::keyClick(keys, Qt::Key_Return);
    EXPECT_EQ(nameSpy->count(), 0);
    EXPECT_EQ(entrySpy->count(), 0);
    UiTest::flushDeferredDeletes();
    EXPECT_TRUE(editor.isNull());

    // Plugged in again, the strip has its old name and a closed editor.
    page->setControllerList(strips({"GM5100:0", "GM5100:1", "GM5100:2"}));
    EXPECT_EQ(deviceButton("GM5100:1")->text(), "Strip GM5100:1");
    EXPECT_TRUE(editorOf(deviceButton("GM5100:1"))->isHidden());
}

// A hash yields its entries in an order of its own: it follows the table's capacity, the order
// of insertion and the seed every process draws anew. The buttons follow the controller ids,
// the same for every such order, across a replug and across renames.
TEST_F(HomePageTest, ButtonsStandInTheOrderOfTheIdsWhateverOrderTheListComesIn) {
    // Has to be in ascending order: it is the expected result and also the starting point from
    // which next_permutation reaches all 24 orders.
    const QStringList sorted = {"GM3000:01", "GM5100:0B12", "GM5100:7FA3", "GM5100:A0"};
    QSet<QString> listOrders;
    // About one seed in 750 puts these four ids in one order for every capacity and insertion
    // order; the test draws seeds until the table has shown it more than one.
    for (int seeds = 0; seeds < 10 && listOrders.size() < 2; ++seeds) {
        if (seeds > 0) {
            // -1 makes Qt choose a new random seed; it applies to the whole process, not just to
            // this test.
            qSetGlobalQHashSeed(-1);
        }
        QStringList order = sorted;
        do {
            for (const int capacity : {0, 5, 64, 1000}) {
                const auto list = strips(order, capacity);
                // Records the order in which this very table yields its keys, the proof that the
                // page was given differing input.
                listOrders.insert(list.keys().join(','));
                page->setControllerList(list);
                EXPECT_EQ(buttonOrder(), joined(sorted)) << joined(order) << ' ' << capacity;
                // No event loop runs in between, so without this the hidden buttons of earlier
                // lists would pile up and slow down the searches.
                UiTest::flushDeferredDeletes();
            }
        } while (std::next_permutation(order.begin(), order.end()));
    }
    // The table did hand the page the same strips in different orders.
    EXPECT_GT(listOrders.size(), 1);

    // A strip unplugged and plugged in again comes back to its place.
    QStringList without = sorted;
    without.removeAll("GM5100:7FA3");
    page->setControllerList(strips(without));
    EXPECT_EQ(buttonOrder(), joined(without));
    // The larger capacity lets the strip return in a table laid out differently from the one
    // before.
    page->setControllerList(strips(sorted, 1000));
    EXPECT_EQ(buttonOrder(), joined(sorted));

    // Names do not move a button, and the first button opens the first strip.
    auto renamed = strips(sorted);
    for (auto it = renamed.begin(); it != renamed.end(); ++it) {
        // Names run against the ids: the first id gets "Z", the fourth "W". Sorting by name would
        // turn the row round.
        it->name = QString(QChar('Z' - sorted.indexOf(it.key())));
    }
    page->setControllerList(renamed);
    EXPECT_EQ(buttonOrder(), joined(sorted));
    QToolButton *first = deviceButton(sorted.first());
    EXPECT_EQ(UiTest::gridCell(first), QPoint(0, 0));
    QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(55, 50));
    ASSERT_EQ(entrySpy->count(), 1);
    EXPECT_EQ(entrySpy->at(0).at(0).toString(), sorted.first());
}

TEST_F(HomePageTest, ConfigurableDevicesOfferTheConfigurationButtonWhileHovered) {
    QHash<QString, DeviceModel> list;
    list.insert("GM5100:1", DeviceModel{"Configurable", "GM5100:1", QIcon(), true});
    list.insert("GM3000:2", DeviceModel{"Plain", "GM3000:2", QIcon(), false});
    page->setControllerList(list);

    QToolButton *configurable = deviceButton("GM5100:1");
    QToolButton *config = configButtonOf(configurable);
    // Hovering is simulated by sending the events directly, so the test does not depend on where
    // the real pointer is.
    QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), QPointF(50, 50));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(configurable, &enter);
    EXPECT_FALSE(config->isHidden());
    // 89 + 20 = 109: the 20-pixel button sits at the top right, one pixel short of the 110-pixel
    // width.
    EXPECT_EQ(config->geometry(), QRect(89, 0, 20, 20));
    QTest::mouseClick(config, Qt::LeftButton);
    ASSERT_EQ(optSpy->count(), 1);
    EXPECT_EQ(optSpy->at(0).at(0).toString(), "GM5100:1");
    // The configuration button lies on the device button; its click must not pass through and open
    // the controller as well.
    EXPECT_EQ(entrySpy->count(), 0);
    QApplication::sendEvent(configurable, &leave);
    EXPECT_TRUE(config->isHidden());

    QToolButton *plain = deviceButton("GM3000:2");
    QApplication::sendEvent(plain, &enter);
    // A plain device has the configuration button too; it just stays hidden on hover.
    EXPECT_TRUE(configButtonOf(plain)->isHidden());
}

// A handler of a device button may replace the whole list (a device arrives while the
// configuration dialog runs); the button whose click is still running must survive it.
TEST_F(HomePageTest, ListReplacedFromInsideAButtonsClickIsReleasedLater) {
    page->setControllerList(devices(2, true));
    // Runs while the click on GM5100:1 is still being handled; the new list holds only GM5100:0,
    // so the clicked button is among those removed.
    QObject::connect(page.get(), &HomePage::controllerEntryOrdered, page.get(),
                     [&] { page->setControllerList(devices(1, true)); });
    QObject::connect(page.get(), &HomePage::controllerOptOrdered, page.get(),
                     [&] { page->setControllerList(devices(3, true)); });

    QPointer<QToolButton> clicked = deviceButton("GM5100:1");
    QTest::mouseClick(clicked, Qt::LeftButton, {}, QPoint(55, 50));
    EXPECT_EQ(entrySpy->count(), 1);
    // mouseClick has returned, yet the button still exists: it was hidden at once and its deletion
    // left to the event loop.
    ASSERT_FALSE(clicked.isNull());
    EXPECT_TRUE(clicked->isHidden());
    EXPECT_EQ(visibleDeviceButtons().size(), 1);

    QToolButton *button = deviceButton("GM5100:0");
    QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), QPointF(50, 50));
    QApplication::sendEvent(button, &enter);
    QPointer<QToolButton> config = configButtonOf(button);
    QTest::mouseClick(config, Qt::LeftButton);
    EXPECT_EQ(optSpy->count(), 1);
    EXPECT_EQ(visibleDeviceButtons().size(), 3);
    UiTest::flushDeferredDeletes();
    EXPECT_TRUE(clicked.isNull());
    // GM5100:0 is in the new list as well, yet its old button is replaced along with the
    // configuration button inside it.
    EXPECT_TRUE(config.isNull());
}

TEST_F(HomePageTest, AdvertisementPictureIsReplacedOnlyByAReadablePicture) {
    auto *adBox = page->findChild<ImageWidget *>("ADBox1");
    ASSERT_NE(adBox, nullptr);
    EXPECT_EQ(adBox->size(), QSize(298, 798));
    EXPECT_EQ(adBox->img().size(), QSize(298, 798)); // the built-in picture
    // The cache key identifies the image data, so it reveals a replacement even by a picture of
    // equal size.
    const qint64 builtIn = adBox->img().cacheKey();

    QTemporaryDir folder;
    LogCapture log;
    page->setADBox1(folder.filePath("missing.png"), "https://example.invalid/a");
    // The text has to match the page's message letter for letter. Waiting for it matters: checked
    // earlier, the picture would be unchanged simply because the load had not yet failed.
    ASSERT_TRUE(log.waitFor("Feilad to load AD iamge"));
    EXPECT_EQ(adBox->img().cacheKey(), builtIn);

    QImage picture(100, 50, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString path = folder.filePath("ad.png");
    ASSERT_TRUE(picture.save(path));
    QSignalSpy shown(page.get(), &HomePage::adPictureShown);
    page->setADBox1(path, "https://example.invalid/b");
    // wait() counts signals arriving from now on, so this relies on the picture being shown after
    // setADBox1 has returned.
    ASSERT_TRUE(shown.wait(30000));
    // The widget keeps the picture at its own size; the red pixel near the far corner then shows
    // that painting stretches it.
    EXPECT_EQ(adBox->img().size(), QSize(100, 50));
    EXPECT_EQ(UiTest::pixel(adBox, QPoint(290, 790)), QColor(Qt::red));
}

// The link arrives from the network; only web links may reach the desktop.
TEST_F(HomePageTest, AdvertisementBoxOpensOnlyWebLinks) {
    LinkRecorder recorder;
    // Schemes that must be refused get a handler too: a link wrongly let through lands in the
    // recorder instead of starting something on the machine running the test.
    const QStringList schemes = {"http", "https", "file", "ftp", "javascript", "smb"};
    for (const QString &scheme : schemes) {
        QDesktopServices::setUrlHandler(scheme, &recorder, "open");
    }
    QTemporaryDir folder;
    QImage picture(10, 10, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const QString path = folder.filePath("ad.png");
    ASSERT_TRUE(picture.save(path));
    auto *adBox = page->findChild<ImageWidget *>("ADBox1");

    struct Case {
        QString link;
        bool opened;
    };
    // Beyond the scheme, an upper-case one has to count as the same, and a web link without a host
    // is refused.
    const Case cases[] = {
        {"http://example.invalid/offer", true},
        {"https://example.invalid/offer?x=1", true},
        {"HTTPS://EXAMPLE.invalid/", true},
        {"file:///etc/passwd", false},
        {"ftp://example.invalid/file", false},
        {"javascript:alert(1)", false},
        {"smb://example.invalid/share", false},
        {"http:///no-host", false},
        {"", false},
    };
    // Before any advertisement the link is empty: nothing opens, and the failure is logged.
    LogCapture log;
    const QString failure = QStringLiteral("[HomePage]: Failed to open url: ");
    QTest::mouseClick(adBox, Qt::LeftButton);
    EXPECT_TRUE(recorder.opened.isEmpty());
    QStringList lines = takePageLines(log);
    // An ASSERT, because at(0) below needs a line to be there.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.at(0).startsWith(failure)) << qPrintable(lines.at(0));
    for (const Case &c : cases) {
        recorder.opened.clear();
        QSignalSpy shown(page.get(), &HomePage::adPictureShown);
        page->setADBox1(path, c.link);
        // The picture is shown for refused links as well; the link is put to the test by the click
        // that follows.
        ASSERT_TRUE(shown.wait(30000));
        QTest::mouseClick(adBox, Qt::LeftButton);
        EXPECT_EQ(recorder.opened.size(), c.opened ? 1 : 0) << qPrintable(c.link);
        // A link kept from the desktop is logged as one that could not be opened.
        lines = takePageLines(log);
        if (c.opened) {
            EXPECT_TRUE(lines.isEmpty()) << qPrintable(c.link);
        } else {
            ASSERT_EQ(lines.size(), 1) << qPrintable(c.link);
            EXPECT_TRUE(lines.at(0).startsWith(failure)) << qPrintable(lines.at(0));
            EXPECT_TRUE(lines.at(0).contains(c.link)) << qPrintable(lines.at(0));
        }
    }
    for (const QString &scheme : schemes) {
        // Handlers are registered for the whole process, not for this page, so they are taken out
        // before other tests run.
        QDesktopServices::unsetUrlHandler(scheme);
    }
}

TEST_F(HomePageTest, LanguageChangeRetranslatesTheHeadingButNotDeviceNames) {
    page->setControllerList(devices(1));
    auto *heading = page->findChild<QLabel *>("label_3");
    EXPECT_EQ(heading->text(), "灯光设备");
    UiTest::MarkingTranslator translator;
    UiTest::installTranslation(translator);
    // The marking translator puts the context name in brackets before the source text, which shows
    // that the heading was looked up again under HomePage.
    EXPECT_EQ(heading->text(), "[HomePage]灯光设备");
    EXPECT_EQ(deviceButton("GM5100:0")->text(), "Strip 0");
    // Taken out while the translator still exists; the heading must then fall back to its source
    // text.
    UiTest::removeTranslation(translator);
    EXPECT_EQ(heading->text(), "灯光设备");
}

} // namespace

#include "HomePageTest.moc"
