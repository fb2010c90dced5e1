/*
 * Checks the panel that edits a list of gradients through a worker. The list is read from a
 * default file when the shared store has none, so a test writes the list, then creates and loads a
 * worker, and only then connects it to the panel. From there three copies have to agree: the
 * worker's gradients, the stored list, and the rows with their delegate gradients in the box.
 * Selecting a row fills the editor and sliders, and edits in those go back to the worker whose
 * gradients are on display.
 */
#include "ComboBoxDelegate.h"
#include "EffectTestSupport.h"
#include "FlowingEffect.h"
#include "GradientImgComboBox.h"
#include "GradientWidget.h"
#include "MoodShadow.h"
#include "SFrmMoodShadow.h"
#include "TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace EffectTest;

namespace {

const QString kMood = QStringLiteral("com.glimora.colorful.moodShadow");
const QString kStraps = QStringLiteral("com.glimora.colorful.colorStraps");

// The number n makes a gradient recognisable everywhere: it ends the uuid, padded to two digits (3
// gives 03), and is the red of the ends and the green of the key. It has to differ within a list,
// because gradients are looked up by uuid.
QJsonObject strap(const QString &name, int n, double speed, double range) {
    return QJsonObject{
        {"name", name},
        {"uuid",
         QStringLiteral("{00000000-0000-4000-8000-0000000001%1}").arg(n, 2, 10, QChar('0'))},
        {"speed", speed},
        {"range", range},
        {"endsColor", QJsonArray{n, 0, 0}},
        {"keyColors", QJsonArray{QJsonObject{{"key", 0.5}, {"color", QJsonArray{0, n, 0}}}}}};
}

// Reads back what was written to the store, not what a worker holds in memory. A missing object or
// member ends up as an empty array.
QJsonArray storedList() {
    return effectFile(kStraps).value("__all__").toObject().value("colorStrapList").toArray();
}

QJsonObject controllerKeys(const QString &controllerId) {
    return effectFile(kMood).value(controllerId).toObject();
}

class MoodShadowPanelTest : public ::testing::Test {
protected:
    // Has to run before worker(), which loads the list. The shared list in the store is cleared
    // first, since a list left there by an earlier test would be used instead of the file.
    void useList(const QJsonArray &list) {
        ConfigurationManager::instance()->setEffectJsonValue(kStraps, "__all__", QString(),
                                                             QJsonValue(QJsonValue::Null));
        QDir(dir.path()).mkpath("effects");
        QFile file(dir.filePath("effects/colorStraps.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(QJsonObject{{"colorStrapList", list}}).toJson());
    }

    IEffectWorkerPtr worker(const QString &controllerId, int current = 0) {
        EffectWorkerOptions record;
        record.id = kMood;
        // Stored before the load below, which reads the index from there.
        ConfigurationManager::instance()->setEffectJsonValue(kMood, controllerId, "currentStrap",
                                                             current);
        const IEffectWorkerPtr w = makeEffectWorkerPtr(new MoodShadow(record));
        w->load(controlOptions(controllerId, {30}));
        return w;
    }

    // The cast is unchecked, so this is only for workers made by worker(). The pointer is borrowed
    // and valid while w or another holder keeps the worker alive.
    static MoodShadow *mood(const IEffectWorkerPtr &w) {
        return static_cast<MoodShadow *>(w.data());
    }

    void SetUp() override {
        // The children are found by object name, so renaming one in the panel fails here. They
        // belong to the panel and must not be deleted.
        box = panel.findChild<GradientImgComboBox *>("colorStrapBox");
        editor = panel.findChild<GradientWidget *>("gradientEditor");
        add = panel.findChild<QPushButton *>("addBtn");
        remove = panel.findChild<QPushButton *>("rmBtn");
        speed = panel.findChild<QSlider *>("speedSlider");
        range = panel.findChild<QSlider *>("rangeSlider");
        ASSERT_TRUE(box && editor && add && remove && speed && range);
        delegate = dynamic_cast<ComboBoxDelegate *>(box->itemDelegate());
        ASSERT_TRUE(delegate);
    }

    // The order matters: cwd needs the path of dir, and members are destroyed in reverse, so the
    // panel goes first, then the program folder guard, and the temporary folder last.
    QTemporaryDir dir;
    ProgramFolder cwd{dir.path()};
    SFrmMoodShadow panel;
    GradientImgComboBox *box = nullptr;
    GradientWidget *editor = nullptr;
    QPushButton *add = nullptr;
    QPushButton *remove = nullptr;
    QSlider *speed = nullptr;
    QSlider *range = nullptr;
    ComboBoxDelegate *delegate = nullptr;
};

TEST_F(MoodShadowPanelTest, ConnectingFillsTheListEditorAndSliders) {
    useList({strap("one", 1, 0.1, 0.2), strap("two", 2, 0.37, 0.5), strap("three", 3, 0.9, 1.0)});
    const IEffectWorkerPtr w = worker("MOODPANEL:FILL", 1);
    panel.setEffectWorker(w);

    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(2), QStringLiteral("three"));
    EXPECT_EQ(box->currentIndex(), 1);
    EXPECT_EQ(mood(w)->currentStrap(), 1);
    ASSERT_EQ(delegate->gradients.size(), 3);
    // Row 2 is built from n = 3: both ends red 3, then the key green 3. Delegate gradients are
    // matched to box rows by index, so the two must be filled together.
    EXPECT_EQ(delegate->gradients[2],
              (QList<QGradientStop>{
                  {0.0, QColor(3, 0, 0)}, {1.0, QColor(3, 0, 0)}, {0.5, QColor(0, 3, 0)}}));
    EXPECT_EQ(editor->stops(), delegate->gradients[1]);
    // Speed is shown in hundredths and range in thousandths: 0.37 gives 37 and 0.5 gives 500.
    EXPECT_EQ(speed->value(), 37);
    EXPECT_EQ(range->value(), 500);
    EXPECT_TRUE(remove->isEnabled());
}

TEST(MoodShadowShippedTest, TheShippedGradientsShowInThePanel) {
    // Uses the gradient list that lies beside the test program instead of one written by the test.
    ProgramFolder cwd(TestSupport::binDir());
    ConfigurationManager::instance()->setEffectJsonValue(kStraps, "__all__", QString(),
                                                         QJsonValue(QJsonValue::Null));
    EffectWorkerOptions record;
    record.id = kMood;
    const IEffectWorkerPtr w = makeEffectWorkerPtr(new MoodShadow(record));
    w->load(controlOptions("MOODPANEL:SHIPPED", {60}));
    auto *mood = static_cast<MoodShadow *>(w.data());
    EXPECT_GE(mood->strapCount(), 3);

    SFrmMoodShadow panel;
    panel.setEffectWorker(w);
    panel.show();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return panel.isVisible(); }));
    auto *box = panel.findChild<GradientImgComboBox *>("colorStrapBox");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->count(), mood->strapCount());
    // The closed box shows the current gradient, not a plain face.
    const QImage face = box->grab().toImage();
    const QColor ends = mood->endsColor();
    // Column 2 is close to the left end of the bar, where the blend has hardly left the ends
    // colour; the summed tolerance of 30 covers that small step.
    const QColor left = face.pixelColor(2, face.height() / 2);
    EXPECT_LE(std::abs(left.red() - ends.red()) + std::abs(left.green() - ends.green()) +
                  std::abs(left.blue() - ends.blue()),
              30);
    saveScreenshot(&panel, "SFrmMoodShadow");
    panel.hide();
    panel.setEffectWorker(IEffectWorkerPtr());
}

TEST_F(MoodShadowPanelTest, ViewingAGradientDoesNotRewriteItsValues) {
    // 0.29 * 100 is 28.999... and 0.005 is below one slider step: shown, never stored back.
    useList({strap("a", 1, 0.29, 0.123), strap("b", 2, 0.005, 0.0004)});
    const IEffectWorkerPtr w = worker("MOODPANEL:VIEW");
    panel.setEffectWorker(w);
    EXPECT_EQ(speed->value(), 29);
    EXPECT_EQ(range->value(), 123);

    box->setCurrentIndex(1);
    EXPECT_EQ(speed->value(), 0);
    // 0.0004 is only 0.4 of a slider step, yet the range slider shows 1.
    EXPECT_EQ(range->value(), 1);
    // Filling the sliders changes their values. If that were taken for a user edit, the gradient
    // would now hold 0 and 0.001 instead of 0.005 and 0.0004.
    EXPECT_EQ(mood(w)->speed(), 0.005);
    EXPECT_EQ(mood(w)->range(), 0.0004);
    box->setCurrentIndex(0);
    EXPECT_EQ(mood(w)->speed(), 0.29);
    EXPECT_EQ(mood(w)->range(), 0.123);
    // No per-controller entry may have appeared either, since viewing is not an edit.
    EXPECT_EQ(controllerKeys("MOODPANEL:VIEW").value("strapConfigs").toObject().size(), 0);
}

TEST_F(MoodShadowPanelTest, SlidersSetTheCurrentGradient) {
    useList({strap("a", 1, 0.1, 0.2), strap("b", 2, 0.1, 0.2)});
    const IEffectWorkerPtr w = worker("MOODPANEL:SLIDE", 1);
    panel.setEffectWorker(w);
    speed->setValue(37);
    range->setValue(500);
    EXPECT_DOUBLE_EQ(mood(w)->speed(), 0.37);
    EXPECT_DOUBLE_EQ(mood(w)->range(), 0.5);
    EXPECT_DOUBLE_EQ(storedList().at(1).toObject().value("speed").toDouble(), 0.37);
    EXPECT_DOUBLE_EQ(storedList().at(1).toObject().value("range").toDouble(), 0.5);
    // The other gradient keeps its speed, so the edit went to the current row only.
    EXPECT_DOUBLE_EQ(storedList().at(0).toObject().value("speed").toDouble(), 0.1);
}

TEST_F(MoodShadowPanelTest, ASliderNeverChangesAnotherControllersGradient) {
    useList({strap("a", 1, 0.1, 0.2)});
    const IEffectWorkerPtr first = worker("MOODPANEL:FIRST");
    const IEffectWorkerPtr second = worker("MOODPANEL:SECOND");

    // The steps build on each other, so their order matters; each row lists both speeds as they
    // stand after it. Connecting the second worker moves the slider from 40 back to 10, and that
    // change must not reach the first worker, which stays at 0.4.
    const struct {
        const char *what;
        IEffectWorkerPtr shown;
        int speedLevel;
        double firstSpeed;
        double secondSpeed;
    } steps[] = {
        {"first shown", first, 40, 0.4, 0.1},
        {"second shown", second, 60, 0.4, 0.6},
        {"first again", first, 70, 0.7, 0.6},
        {"second again", second, 20, 0.7, 0.2},
        {"none shown", IEffectWorkerPtr(), 90, 0.7, 0.2},
    };
    for (const auto &s : steps) {
        panel.setEffectWorker(s.shown);
        speed->setValue(s.speedLevel);
        EXPECT_DOUBLE_EQ(mood(first)->speed(), s.firstSpeed) << s.what;
        EXPECT_DOUBLE_EQ(mood(second)->speed(), s.secondSpeed) << s.what;
    }
}

TEST_F(MoodShadowPanelTest, AddAndRemoveKeepRowsAndTheRemoveButtonInStep) {
    useList({strap("a", 1, 0.1, 0.2)});
    const IEffectWorkerPtr w = worker("MOODPANEL:ROWS");
    panel.setEffectWorker(w);
    // The last gradient cannot be removed, so the button is off while there is one row.
    EXPECT_FALSE(remove->isEnabled());

    add->click();
    EXPECT_TRUE(remove->isEnabled());
    add->click();
    ASSERT_EQ(box->count(), 3);
    // The name takes the number of gradients before the addition: the first click gives (1), the
    // second (2).
    EXPECT_EQ(box->itemText(2), QStringLiteral("(2)"));
    EXPECT_EQ(box->currentIndex(), 2);
    EXPECT_EQ(mood(w)->currentStrap(), 2);
    ASSERT_EQ(delegate->gradients.size(), 3);
    EXPECT_EQ(delegate->gradients[2], (QList<QGradientStop>{{0.0, QColor(255, 255, 255)},
                                                            {1.0, QColor(255, 255, 255)},
                                                            {0.5, QColor(255, 0, 0)}}));
    EXPECT_EQ(speed->value(), 0);
    EXPECT_EQ(range->value(), 1000);

    box->setCurrentIndex(0);
    remove->click();
    EXPECT_EQ(box->count(), 2);
    EXPECT_EQ(delegate->gradients.size(), 2);
    // The remaining names are kept as they are and not numbered again after a removal.
    EXPECT_EQ(mood(w)->strapNames(), (QStringList{"(1)", "(2)"}));
    EXPECT_EQ(box->currentIndex(), mood(w)->currentStrap());
    remove->click();
    EXPECT_EQ(box->count(), 1);
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_EQ(mood(w)->strapCount(), 1);
}

TEST_F(MoodShadowPanelTest, EditorChangesReachTheWorker) {
    useList({strap("a", 1, 0.1, 0.2)});
    const IEffectWorkerPtr w = worker("MOODPANEL:EDIT");
    panel.setEffectWorker(w);

    // The ends colour is stored at once, the key colours when the worker unloads.
    editor->setEndsColor(QColor(9, 8, 7));
    // setEndsColor emits no keyColorChanged of its own. The signal caused by adding the key
    // carries all the stops, and with them the new ends colour.
    editor->addKey(QColor(0, 0, 255), 0.25);
    EXPECT_EQ(mood(w)->endsColor(), QColor(9, 8, 7));
    EXPECT_EQ(mood(w)->keyColors().size(), 2);
    EXPECT_EQ(storedList().at(0).toObject().value("endsColor").toArray(), (QJsonArray{9, 8, 7}));
    // Still the one key from the list, although the worker already holds two.
    EXPECT_EQ(storedList().at(0).toObject().value("keyColors").toArray().size(), 1);
    EXPECT_EQ(delegate->gradients[0], editor->stops());
    w->unload();
    EXPECT_EQ(storedList().at(0).toObject().value("keyColors").toArray().size(), 2);
}

TEST_F(MoodShadowPanelTest, WithoutAWorkerNothingHappens) {
    add->click();
    remove->click();
    speed->setValue(50);
    EXPECT_EQ(box->count(), 0);
    // Another kind of worker is refused the same way.
    useList({strap("a", 1, 0.1, 0.2)});
    panel.setEffectWorker(makeEffectWorkerPtr(new FlowingEffect));
    EXPECT_EQ(box->count(), 0);
    // Differs from the earlier 50 because a slider reports only real changes, and the panel's
    // handler is meant to run here.
    speed->setValue(10);
}

} // namespace
