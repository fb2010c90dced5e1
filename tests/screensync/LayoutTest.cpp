/*
 * Exercises how the full-screen mode places LEDs on a grid of cells and reads their colours there,
 * and how the cinema mode does the same on a cropped frame. A layout comes from the map stored for
 * the controller, else from the model's file under controler_config in the current folder, else it
 * is row-major. The tests therefore set the current folder first, then load a probe, edit it or
 * run a frame, and compare positions, colours and the stored map. Stored maps live in the
 * ConfigurationManager singleton, so tests use controller ids of their own to stay independent of
 * each other.
 */
#include "CinemaScreen.h"
#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "FullScreenMode.h"
#include "ScreenSyncTestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ScreenSyncTest;

namespace {

// Stored maps are filed under effect and controller id; the probes and storedMap have to use this
// same effect id to meet at the same entry.
const QString kProbe = QStringLiteral("com.glimora.screenSync.probe");

// The expected fallback layout: LEDs fill a row of the grid from the left, then go on in the next
// row. With the default width LED 130 is at (130 % 120, 130 / 120) = (10, 1).
QVector<QPoint> rowMajor(int n, int width = 120) {
    QVector<QPoint> cells;
    for (int i = 0; i < n; ++i) {
        cells.append(QPoint(i % width, i / width));
    }
    return cells;
}

// Gives an empty object when nothing is stored, which the tests use as proof that a request was
// not saved.
QJsonObject storedMap(const QString &ctlId, const QString &effect = kProbe) {
    return ConfigurationManager::instance()
        ->effectJsonValue(effect, ctlId, QString::fromLatin1(ConfigKeys::Effect::map))
        .toObject();
}

// A program folder of its own with one model's layout file.
class LayoutFolder {
public:
    // The local QFile closes when the constructor ends, so the content is on disk before a probe
    // looks for it.
    explicit LayoutFolder(const QByteArray &content, const QString &model = "GMTEST") {
        QDir(dir.path()).mkpath("controler_config");
        QFile file(dir.path() + "/controler_config/" + model + ".json");
        file.open(QIODevice::WriteOnly);
        file.write(content);
    }
    QString path() const { return dir.path(); }

private:
    // Removes the folder with this object, so the object has to live as long as probes may read
    // from it. The tests declare it before CurrentFolder, which is thus destroyed first.
    QTemporaryDir dir;
};

// Loads probes the way the tests need them and checks after each test that no worker is left. The
// handles are locals of the test body, so they are gone by the time TearDown runs.
class Layout : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(allWorkersGone()); }

    // A full-screen probe with its layout loaded for a controller of the model.
    WorkerHandle<Probe<FullScreenMode>> loaded(const QString &ctlId, uint32_t n,
                                               const QString &model = "GMTEST",
                                               uint32_t direction = 0) {
        // The controller has a single line holding all n LEDs. The model has to be set before
        // useWithLayout, since it selects the default file.
        WorkerHandle<Probe<FullScreenMode>> probe(new Probe<FullScreenMode>(kProbe));
        ControlOptions options = strip(ctlId, {n}, n, direction);
        options.model = model;
        probe->useWithLayout(options);
        return probe;
    }
};

// A hundred LEDs fit into the first row of 120 cells, so only the 250 LEDs of the second probe
// show that the layout wraps to the next row.
TEST_F(Layout, WithoutAStoredMapOrADefaultFileTheLayoutIsRowMajor) {
    QTemporaryDir empty;
    CurrentFolder cwd(empty.path());
    auto probe = loaded("T:ROWS", 100, "GMNONE");
    EXPECT_EQ(probe->screenSize(), QSize(120, 67));
    EXPECT_EQ(probe->ledPositions(), rowMajor(100));
    auto many = loaded("T:ROWS2", 250, "GMNONE");
    EXPECT_EQ(many->ledPositions().at(130), QPoint(10, 1));
}

// Each case loads four LEDs, which start from their row-major cells (0,0) to (3,0); a file then
// overrides single coordinates, not whole cells. In the second case LED 2 first becomes (4,4), and
// the later entry with x alone makes it (5,4). In the one-cell grid only the LED named in the file
// moves: the others keep (2,0) and (3,0), although these lie outside the grid.
TEST_F(Layout, DefaultFilesAreReadWithTheirFaultsSkippedAndTheirGridClamped) {
    struct Case {
        const char *name;
        QByteArray file;
        QSize grid;
        QVector<QPoint> expected; // the first four LEDs
    };
    const Case cases[] = {
        {"a cell outside the new grid keeps that coordinate",
         R"({"screenWidth": 60, "screenHeight": 34, "ledMap": [{"id": 1, "x": 70, "y": 5}]})",
         {60, 34},
         {{0, 5}, {1, 0}, {2, 0}, {3, 0}}},
        {"ids count from 1; 0 and ids past the LEDs are ignored; the later entry wins",
         R"({"ledMap": [{"id": 0, "x": 9, "y": 9}, {"id": 3, "x": 7, "y": 8}, {"id": 5, "x": 1},
                        {"id": 2, "x": 4, "y": 4}, {"id": 2, "x": 5}]})",
         {120, 67},
         {{0, 0}, {5, 4}, {7, 8}, {3, 0}}},
        {"non-integral or missing members keep the cell",
         R"({"screenWidth": 40.5, "ledMap": [{"id": 1, "x": 2.5, "y": "3"}, {"x": 1, "y": 1},
                                            7, {"id": 4, "y": 66}]})",
         {120, 67},
         {{0, 0}, {1, 0}, {2, 0}, {3, 66}}},
        {"a huge grid is clamped",
         R"({"screenWidth": 1000, "screenHeight": 500})",
         {300, 200},
         rowMajor(4)},
        {"a zero or negative grid is clamped to one cell",
         R"({"screenWidth": 0, "screenHeight": -5, "ledMap": [{"id": 2, "x": 0, "y": 0}]})",
         {1, 1},
         {{0, 0}, {0, 0}, {2, 0}, {3, 0}}},
        {"a damaged file leaves the row-major layout",
         R"({"screenWidth": 60, )",
         {120, 67},
         rowMajor(4)},
        {"an array is no layout", R"([{"screenWidth": 60}])", {120, 67}, rowMajor(4)},
    };
    // Gives each case a fresh controller id, from T:FILE0 on, so that no stored map can take
    // precedence over the file under test.
    int round = 0;
    for (const Case &c : cases) {
        LayoutFolder folder(c.file);
        CurrentFolder cwd(folder.path());
        auto probe = loaded(QStringLiteral("T:FILE%1").arg(round++), 4);
        EXPECT_EQ(probe->screenSize(), c.grid) << c.name;
        EXPECT_EQ(probe->ledPositions(), c.expected) << c.name;
    }
}

// The file evil.json really exists one level above controler_config, where "../evil" would lead,
// so an empty result shows that the name was refused and not that the file was absent. The valid
// GMTEST at the end proves that the current folder is right and the other empty results are not
// due to a wrong path.
TEST_F(Layout, AModelThatIsNoPlainNameNeverBecomesAFilePath) {
    LayoutFolder folder(R"({"screenWidth": 60, "screenHeight": 30})", "GMTEST");
    QFile outside(folder.path() + "/evil.json");
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write(R"({"screenWidth": 10, "screenHeight": 10})");
    outside.close();
    CurrentFolder cwd(folder.path());
    for (const char *model : {"../evil", "GMTEST/..", "GM TEST", "", "GMTEST.json"}) {
        EXPECT_TRUE(FullScreenMode::loadDefaultMap(QString::fromLatin1(model)).isEmpty()) << model;
    }
    EXPECT_EQ(FullScreenMode::loadDefaultMap("GMTEST").value("screenWidth").toInt(), 60);
    EXPECT_TRUE(FullScreenMode::isSafeFileStem("GM-51_00"));
}

TEST_F(Layout, TheShippedLayoutsRunAroundTheScreenFromTheFirstLinesStart) {
    CurrentFolder cwd(TestSupport::binDir());
    struct Case {
        const char *model;
        QVector<uint32_t> lines;
    };
    // The lines are the LED counts per strip section, and their sum has to match the file: 60, 120
    // and 240 LEDs. GM5100 has two sections and so covers only the left and top edges.
    for (const Case &c : {Case{"GM5100", {30, 30}}, Case{"GM6120", {20, 40, 20, 40}},
                          Case{"GM6240", {40, 80, 40, 80}}}) {
        const QJsonObject map = FullScreenMode::loadDefaultMap(c.model);
        ASSERT_FALSE(map.isEmpty()) << c.model;
        EXPECT_EQ(map.value("screenWidth").toInt(), 120);
        EXPECT_EQ(map.value("screenHeight").toInt(), 67);
        const QJsonArray leds = map.value("ledMap").toArray();
        uint32_t total = 0;
        for (uint32_t n : c.lines) {
            total += n;
        }
        ASSERT_EQ(uint32_t(leds.size()), total) << c.model;
        // Up the left edge from the bottom, along the top, down the right, back along the bottom.
        const QRect screen(0, 0, 120, 67);
        // Counts on through all lines, as the ledMap is one flat list; ids are this index plus
        // one.
        int k = 0;
        for (int line = 0; line < c.lines.size(); ++line) {
            for (uint32_t i = 0; i < c.lines[line]; ++i, ++k) {
                const QJsonObject led = leds.at(k).toObject();
                const QPoint cell(led.value("x").toInt(), led.value("y").toInt());
                EXPECT_EQ(led.value("id").toInt(), k + 1);
                EXPECT_TRUE(screen.contains(cell)) << c.model << " LED " << k;
                // The index is the line number modulo 4: left, top, right, bottom. An edge is a
                // band six cells deep, so on the 120 x 67 grid the right one is columns 114 to 119
                // and the bottom one rows 61 to 66.
                const bool onEdge[] = {cell.x() < 6, cell.y() < 6, cell.x() > 113, cell.y() > 60};
                EXPECT_TRUE(onEdge[line % 4]) << c.model << " LED " << k << " line " << line;
            }
        }
        const QJsonObject first = leds.first().toObject();
        EXPECT_LT(first.value("x").toInt(), 6);
        EXPECT_GT(first.value("y").toInt(), 60) << c.model << " starts at the bottom left";
    }
}

// The stored map names only LED 2; the others fall back to their row-major cells, and the 60 x 30
// grid of the file is not used. Moving one LED then stores all three with ids 1 to 3, so the saved
// map no longer depends on the fallback.
TEST_F(Layout, AStoredMapWinsAndIsSavedWholeWithEveryLed) {
    LayoutFolder folder(R"({"screenWidth": 60, "screenHeight": 30})");
    CurrentFolder cwd(folder.path());
    ConfigurationManager::instance()->setEffectJsonValue(
        kProbe, "T:STORED", "map",
        QJsonObject{{"screenWidth", 100},
                    {"screenHeight", 50},
                    {"ledMap", QJsonArray{QJsonObject{{"id", 2}, {"x", 99}, {"y", 49}}}}});
    auto probe = loaded("T:STORED", 3);
    EXPECT_EQ(probe->screenSize(), QSize(100, 50));
    EXPECT_EQ(probe->ledPositions(), (QVector<QPoint>{{0, 0}, {99, 49}, {2, 0}}));

    // Positions are set by an index from 0, while the stored ids count from 1: this moves the LED
    // saved with id 1.
    probe->setLEDPos(0, QPoint(5, 6));
    const QJsonObject saved = storedMap("T:STORED");
    EXPECT_EQ(saved.value("screenWidth").toInt(), 100);
    const QJsonArray leds = saved.value("ledMap").toArray();
    ASSERT_EQ(leds.size(), 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(leds.at(k).toObject().value("id").toInt(), k + 1);
    }
    EXPECT_EQ(leds.at(0).toObject().value("x").toInt(), 5);
    EXPECT_EQ(leds.at(0).toObject().value("y").toInt(), 6);
}

// Columns run from 0 to 119 and the ten LEDs from 0 to 9, so x = 120 and index 10 are the first
// values past the end. A refused request must neither move an LED nor write a map.
TEST_F(Layout, EditorRequestsOutsideTheGridOrWithBadIdsChangeNothing) {
    QTemporaryDir empty;
    CurrentFolder cwd(empty.path());
    auto probe = loaded("T:EDIT", 10, "GMNONE");
    const QVector<QPoint> before = probe->ledPositions();
    probe->setLEDPos(0, QPoint(120, 0));
    probe->setLEDPos(0, QPoint(-1, 3));
    probe->setLEDPos(10, QPoint(1, 1));
    probe->setLEDPos(-1, QPoint(1, 1));
    EXPECT_EQ(probe->ledPositions(), before);
    EXPECT_TRUE(storedMap("T:EDIT").isEmpty());

    // Two sizes exceed the limit of 300 x 200 by one in a single direction, two have an empty
    // side. They are refused whole, unlike oversized values in a layout file, which are clamped.
    for (const QSize size : {QSize(301, 200), QSize(300, 201), QSize(0, 10), QSize(10, 0)}) {
        probe->setScreenSize(size);
        EXPECT_EQ(probe->screenSize(), QSize(120, 67)) << size.width() << "x" << size.height();
    }
    EXPECT_TRUE(storedMap("T:EDIT").isEmpty());

    // The LED sits in the last cell of the 120 x 67 grid and has to end up in the last cell of the
    // smaller one, (99,49), so that it still addresses a pixel.
    probe->setLEDPos(2, QPoint(119, 66));
    probe->setScreenSize(QSize(100, 50));
    EXPECT_EQ(probe->ledPositions().at(2), QPoint(99, 49));
    EXPECT_EQ(storedMap("T:EDIT").value("screenWidth").toInt(), 100);
    // The upper limit itself is allowed.
    probe->setScreenSize(QSize(300, 200));
    EXPECT_EQ(probe->screenSize(), QSize(300, 200));
}

// The edits store a width of 200, and the reset brings back the 60 x 30 grid of the file for the
// probe alone. The stored map keeps the 200 until something saves again.
TEST_F(Layout, ResetRestoresTheDefaultLayoutWithoutSaving) {
    LayoutFolder folder(
        R"({"screenWidth": 60, "screenHeight": 30, "ledMap": [{"id": 1, "x": 7, "y": 7}]})");
    CurrentFolder cwd(folder.path());
    auto probe = loaded("T:RESET", 2);
    // The grid has to grow first: the cell (150,80) set next would be refused in the 60 x 30 grid.
    probe->setScreenSize(QSize(200, 100));
    probe->setLEDPos(0, QPoint(150, 80));
    probe->resetLayout();
    EXPECT_EQ(probe->screenSize(), QSize(60, 30));
    EXPECT_EQ(probe->ledPositions(), (QVector<QPoint>{{7, 7}, {1, 0}}));
    EXPECT_EQ(storedMap("T:RESET").value("screenWidth").toInt(), 200) << "not saved yet";
}

// Each LED takes the pixel of its cell in the frame scaled to the grid; with direction 1 the
// cells address the mirrored frame, and so does the snapshot for the editor.
TEST_F(Layout, LedsTakeThePixelsOfTheirCellsInTheFrameScaledToTheGrid) {
    QTemporaryDir empty;
    CurrentFolder cwd(empty.path());
    const QImage frame = coordinateFrame(QSize(120, 67));
    struct Case {
        QSize grid;
        uint32_t direction;
    };
    // The grids cover a frame taken as it is, shrunk, and enlarged to the largest grid. With
    // direction 1 at full size, cell (0,0) shows the frame's pixel (119,0).
    for (const Case &c : {Case{{120, 67}, 0}, Case{{60, 34}, 0}, Case{{300, 200}, 0},
                          Case{{17, 5}, 1}, Case{{120, 67}, 1}}) {
        auto probe = loaded("T:CELLS", 5, "GMNONE", c.direction);
        // Blur and saturation would alter the colours; at strength 0 they can be compared with the
        // pixels exactly.
        probe->setBlurStrength(0);
        probe->setSaturationStrength(0);
        // The controller id is the same for all cases, so a probe may start with the map saved by
        // the case before. Setting the grid and then all five cells replaces it; in the other
        // order, cells beyond the old grid would be refused.
        probe->setScreenSize(c.grid);
        const QVector<QPoint> cells = {{0, 0},
                                       {c.grid.width() - 1, 0},
                                       {c.grid.width() / 2, c.grid.height() / 3},
                                       {0, c.grid.height() - 1},
                                       {c.grid.width() - 1, c.grid.height() - 1}};
        for (int k = 0; k < cells.size(); ++k) {
            probe->setLEDPos(k, cells[k]);
        }
        QImage snapshot;
        QObject::connect(probe.get(), &FullScreenMode::frameSnapshot,
                         [&snapshot](const QImage &image) { snapshot = image; });
        probe->run(frame);
        // Mirroring comes before scaling, as the cells address the mirrored frame. The fast
        // transformation picks existing pixels instead of mixing neighbours, so exact comparison
        // is possible.
        const QImage seen = (c.direction == 1 ? frame.mirrored(true, false) : frame)
                                .scaled(c.grid, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        // Images of different formats do not compare equal even with the same pixels, so both
        // sides are converted first.
        EXPECT_EQ(snapshot.convertToFormat(QImage::Format_RGB32),
                  seen.convertToFormat(QImage::Format_RGB32))
            << c.grid.width() << "x" << c.grid.height();
        const QVector<GM_RGB> colors = probe->flat();
        for (int k = 0; k < cells.size(); ++k) {
            EXPECT_EQ(colors[k], rgbOf(seen.pixel(cells[k])))
                << c.grid.width() << "x" << c.grid.height() << " dir " << c.direction << " LED "
                << k << " " << text(colors[k]);
        }
    }
}

// The first probe gets its strip but no layout, and still returns a full line of ten LEDs, all
// black. The second has two lines of four, eight LEDs, but a count of six: six are placed and red,
// the last two stay black instead of reading a cell that does not exist. Blur can stay on here
// because the frame has one colour.
TEST_F(Layout, FramesBeforeTheLayoutAndLedsItDoesNotPlaceGiveBlack) {
    const QImage frame = filled(QSize(120, 67), Qt::red);
    WorkerHandle<Probe<FullScreenMode>> early(new Probe<FullScreenMode>(kProbe));
    early->use(strip("T:EARLY", {10}, 10));
    EXPECT_EQ(early->run(frame), (ColorFrame{QVector<GM_RGB>(10)}));

    QTemporaryDir empty;
    CurrentFolder cwd(empty.path());
    WorkerHandle<Probe<FullScreenMode>> probe(new Probe<FullScreenMode>(kProbe));
    probe->useWithLayout(strip("T:PAST", {4, 4}, 6)); // the lines promise more than the count
    probe->setSaturationStrength(0);
    const QVector<GM_RGB> colors = (probe->run(frame), probe->flat());
    EXPECT_EQ(colors, (QVector<GM_RGB>{rgb(255, 0, 0),
                                       rgb(255, 0, 0),
                                       rgb(255, 0, 0),
                                       rgb(255, 0, 0),
                                       rgb(255, 0, 0),
                                       rgb(255, 0, 0),
                                       {},
                                       {}}));
}

// Sizes are cut down to whole pixels: four fifths of 120 x 67 is 96 x 53.6, which gives 96 x 53,
// and widening 96 to 120 turns the height 53 into 66.25, hence 66. A 1 x 1 frame leaves nothing to
// crop, and an empty crop gives an invalid size, which callers have to expect.
TEST(CinemaCrop, TheCentralPartIsCutOutAndStretchedToTheWidth) {
    EXPECT_EQ(CinemaScreen::cropOf(QSize(120, 67)), QRect(11, 7, 96, 53));
    EXPECT_EQ(CinemaScreen::stretchedSize(QSize(96, 53)), QSize(120, 66));
    EXPECT_EQ(CinemaScreen::cropOf(QSize(1, 1)).size(), QSize(0, 0));
    EXPECT_FALSE(CinemaScreen::stretchedSize(QSize(0, 0)).isValid());
}

// A film with black bars above and below: the full-screen mode sees the bars on its top and
// bottom LEDs, the cinema mode the picture, exactly as cropping and two scalings show it.
TEST_F(Layout, TheCinemaModeSamplesThePictureBetweenTheBars) {
    CurrentFolder cwd(TestSupport::binDir());
    // The picture fills rows 6 to 60, leaving six black rows on either side. The crop of this size
    // takes rows 7 to 59 and columns 11 to 106, so it holds no bar but parts of both colours.
    QImage frame = filled(QSize(120, 67), Qt::black);
    paint(frame, QRect(0, 6, 60, 55), Qt::red);
    paint(frame, QRect(60, 6, 60, 55), Qt::blue);
    const ControlOptions options = strip("T:FILM", {30, 30}, 60);

    WorkerHandle<Probe<CinemaScreen>> cinema(new Probe<CinemaScreen>(kProbe));
    cinema->useWithLayout(options);
    cinema->setBlurStrength(0);
    cinema->setSaturationStrength(0);
    cinema->run(frame);
    WorkerHandle<Probe<FullScreenMode>> full(new Probe<FullScreenMode>(kProbe));
    full->useWithLayout(options);
    // With blur on, the picture's colours could bleed into the bars, and the count of black LEDs
    // below would no longer mean anything.
    full->setBlurStrength(0);
    full->run(frame);

    // Both scalings are repeated here, first to 120 x 66 and then to the grid. Each rounds to
    // whole pixels, so a single scaling from the crop to the grid could pick different ones.
    const QImage seen =
        frame.copy(CinemaScreen::cropOf(frame.size()))
            .scaledToWidth(120, Qt::FastTransformation)
            .scaled(cinema->screenSize(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QVector<QPoint> cells = cinema->ledPositions();
    const QVector<GM_RGB> film = cinema->flat();
    const QVector<GM_RGB> whole = full->flat();
    int blackInWhole = 0;
    for (int k = 0; k < 60; ++k) {
        EXPECT_EQ(film[k], rgbOf(seen.pixel(cells[k]))) << "LED " << k;
        EXPECT_NE(film[k], GM_RGB{}) << "LED " << k;
        // In the full-screen mode an LED is black when its cell lies in the rows of a bar, which
        // for the top edge means the first six.
        blackInWhole += whole[k] == GM_RGB{} ? 1 : 0;
    }
    EXPECT_GT(blackInWhole, 20) << "the top LEDs of the full-screen mode see the bar";
    // The left edge is red, the top red then blue.
    EXPECT_EQ(film[0], rgb(255, 0, 0));
    EXPECT_EQ(film[59], rgb(0, 0, 255));
}

} // namespace
