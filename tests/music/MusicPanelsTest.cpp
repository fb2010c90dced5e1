/*
 * Checks the operating panels of the music effects: what binding a worker shows, what moving a
 * control changes, and which panel each factory record names. A strength change is followed from
 * the slider through the worker and its fragments to the user log and the stored settings. Panels
 * are mostly built on the stack with workers of their own, but MMSOptWidget::instance() is one
 * shared object, which the factory records for modes 1, 3 and 4 also point to. Workers are loaded
 * on unbound controllers, each with its own name, so stored settings of one test don't reach
 * another.
 */
#include "AudioPeakValues.h"
#include "EffectTestSupport.h"
#include "InternalEffectFactory.h"
#include "MM2SOptWid.h"
#include "MMSOptWidget.h"
#include "MediaSourceOptWidget.h"
#include "MoodShadow.h"
#include "MusicMode1.h"
#include "MusicMode2.h"
#include "MusicTestSupport.h"
#include "SFrmAudioPeakValues.h"
#include "SFrmMoodShadow.h"
#include "SingleColor.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QLabel>
#include <QSlider>

#include <cmath>

#include <gtest/gtest.h>

using namespace MusicTest;

namespace {

const QString kMode1 = QStringLiteral("com.glimora.dynamicMusic.mode_1");
const QString kMode2 = QStringLiteral("com.glimora.dynamicMusic.mode_2");

// Stores the strength first and loads afterwards, so that the meter starts with it. The caller has
// to keep the returned pointer as long as it uses the raw meter taken from it.
IEffectWorkerPtr loadedMode1(const QString &controller, double strength) {
    ConfigurationManager::instance()->setEffectJsonValue(kMode1, controller, "strength", strength);
    auto *meter = new MusicMode1(record(kMode1));
    meter->load(unboundController(kMode1, controller, {10}));
    return makeEffectWorkerPtr(meter);
}

// The scale has two straight parts that meet at slider value 100, strength 1.0. Up to there the
// strength is 0.5 + value / 200, so 50 gives 0.75; above it is 1 + 0.03 * (value - 100), so 133
// gives 1.99 and 200 gives 4.0.
TEST(MMSOptWidgetTest, SliderAndStrengthMapBothWays) {
    const struct {
        int value;
        double strength;
    } toStrength[] = {{1, 0.505}, {50, 0.75}, {99, 0.995}, {100, 1.0}, {133, 1.99}, {200, 4.0}};
    for (const auto &c : toStrength) {
        EXPECT_NEAR(MMSOptWidget::strengthOf(c.value), c.strength, 1e-12) << c.value;
    }
    // The way back lands on whole slider steps: 2.0 lies a third of a step above 133 and is shown
    // as 133. A NaN strength compares false with everything, so it needs an expected place of its
    // own, the low end.
    const struct {
        double strength;
        int value;
    } toSlider[] = {{2.0, 133},
                    {0.75, 50},
                    {1.0, 100},
                    {4.0, 200},
                    {0.505, 1},
                    // Stored strengths the slider cannot show put it at an end.
                    {0.0, 1},
                    {50.0, 200},
                    {std::nan(""), 1}};
    for (const auto &c : toSlider) {
        EXPECT_EQ(MMSOptWidget::sliderValueOf(c.strength), c.value) << c.strength;
    }
    // Both calls have to return the same object, since records and tests compare panels by
    // pointer.
    EXPECT_EQ(MMSOptWidget::instance(), MMSOptWidget::instance());
    EXPECT_EQ(MMSOptWidget::instance()->height(), 100);
}

// Binding must only display. Strength 2.0 is shown at 133, which stands for 1.99, so a write-back
// while the slider is being set would change the meter and add a log line. Moving the slider by
// hand, in contrast, has to reach the meter, its fragments, the log and the settings file.
TEST(MMSOptWidgetTest, BindingShowsTheStrengthAndTheSliderSetsItOnEveryFragment) {
    MMSOptWidget panel;
    const IEffectWorkerPtr worker = loadedMode1("MMS:BIND", 2.0);
    auto *meter = static_cast<MusicMode1 *>(worker.data());
    {
        // This capture ends with its block, so messages from binding are kept apart from those of
        // the slider move that follows.
        EffectTest::UserLogCapture log;
        panel.setEffectWorker(worker);
        EXPECT_EQ(panel.strengthSlider()->value(), 133);
        EXPECT_DOUBLE_EQ(meter->strength(), 2.0);
        EXPECT_TRUE(log.messages().isEmpty());
        EXPECT_EQ(panel.sourceChooser()->effectWorker(), worker);
        EffectTest::saveScreenshot(&panel, "music-strength-panel");
    }
    EffectTest::UserLogCapture log;
    panel.strengthSlider()->setValue(100);
    EXPECT_DOUBLE_EQ(meter->strength(), 1.0);
    // The meter's own strength and the factor in each fragment are separate values, and both have
    // to follow the slider.
    for (const Fragment &f : meter->fragments()) {
        EXPECT_DOUBLE_EQ(f.mulEnhance, 1.0);
    }
    EXPECT_EQ(log.messages(), QStringList{"Strength changed to 1"});
    // Read back from the effect's file rather than from the meter, which shows that the change was
    // stored too, both at the top level and inside each fragment.
    const QJsonObject stored = EffectTest::effectFile(kMode1).value("MMS:BIND").toObject();
    EXPECT_DOUBLE_EQ(stored.value("strength").toDouble(), 1.0);
    for (const QJsonValue &f : stored.value("fragments").toObject()) {
        EXPECT_DOUBLE_EQ(f.toObject().value("mulEnhance").toDouble(), 1.0);
    }
    panel.strengthSlider()->setValue(200);
    EXPECT_DOUBLE_EQ(meter->strength(), 4.0);
}

// The strength panel and its source row, in each language the program has.
TEST(MMSOptWidgetTest, SpeaksTheChosenLanguage) {
    // Fetched before a language is chosen, so the texts have to change on a panel that already
    // exists.
    MMSOptWidget *panel = MMSOptWidget::instance();
    const struct {
        const char *code;
        const char *device;
        const char *strength;
    } languages[] = {{"zh", "设备源：", "强度："}, {"en", "Device:", "Strength:"}};
    for (const auto &language : languages) {
        SCOPED_TRACE(language.code);
        // Lives for one pass of the loop, so the checks and the screenshot have to stay inside it.
        EffectTest::ProgramLanguage chosen(QString::fromLatin1(language.code));
        ASSERT_TRUE(chosen.isLoaded());
        EXPECT_EQ(panel->sourceChooser()->findChild<QLabel *>("label_3")->text(),
                  QString::fromUtf8(language.device));
        QStringList labels;
        // Direct children only, which keeps the labels nested in the source chooser out of the
        // list.
        for (QLabel *label : panel->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
            labels << label->text();
        }
        EXPECT_TRUE(labels.contains(QString::fromUtf8(language.strength)))
            << labels.join(" | ").toStdString();
        EffectTest::saveScreenshot(panel, QStringLiteral("music-source-panel-") +
                                              QLatin1String(language.code));
    }
}

// The slider can be moved with no worker bound, and with one that has no strength. Neither case
// may log a change, and the panel must not treat the SingleColor worker as a meter.
TEST(MMSOptWidgetTest, WithoutAFragmentMeterTheSliderDoesNothing) {
    MMSOptWidget panel;
    EffectTest::UserLogCapture log;
    panel.strengthSlider()->setValue(150);
    // Another kind of worker bound: nothing is applied either.
    panel.setEffectWorker(makeEffectWorkerPtr(new SingleColor));
    panel.strengthSlider()->setValue(20);
    EXPECT_TRUE(log.messages().isEmpty());
}

// The panel has two receivers: the source chooser gets the mode itself, while the form gets the
// MoodShadow that the mode creates on load. Binding before the load therefore fills only the
// chooser.
TEST(MM2SOptWidTest, TheMoodShadowFormEditsTheModesInnerEffect) {
    MM2SOptWid panel;
    EXPECT_EQ(panel.height(), 230);
    auto *mode = new MusicMode2(record(kMode2));
    const IEffectWorkerPtr worker = makeEffectWorkerPtr(mode);
    // Before the first load there is no inner effect and the form keeps no worker.
    panel.setEffectWorker(worker);
    EXPECT_FALSE(panel.moodShadowForm()->effectWorker());
    EXPECT_EQ(panel.sourceChooser()->effectWorker(), worker);

    mode->load(unboundController(kMode2, "MM2:FORM", {8}));
    const IEffectWorkerPtr other = makeEffectWorkerPtr(new MusicMode2(record(kMode2)));
    // The mode was bound while it had no inner effect, so it is bound afresh after the load, by
    // way of another worker.
    panel.setEffectWorker(other);
    panel.setEffectWorker(worker);
    // Raw addresses are compared because the two pointers have different static types.
    EXPECT_EQ(panel.moodShadowForm()->effectWorker().data(), mode->moodShadow().data());
    EffectTest::saveScreenshot(&panel, "music-mode2-panel");
    mode->unload();
}

TEST(SFrmAudioPeakValuesTest, ThePanelHandsTheWorkerToItsChooser) {
    SFrmAudioPeakValues panel;
    EXPECT_EQ(panel.height(), 80);
    const IEffectWorkerPtr worker =
        makeEffectWorkerPtr(new AudioPeakValues(record("com.glimora.dynamicMusic.peakValues_3")));
    panel.setEffectWorker(worker);
    EXPECT_EQ(panel.sourceChooser()->effectWorker(), worker);
}

// Compares each record's name, order, icon and panel with the table, then creates its worker and
// checks the class. The peak records share one panel and have icons; the mode records have none.
TEST(MusicFactoryTest, TheTwelveMusicRecordsAndTheirWorkers) {
    EffectTest::ProgramFolder cwd(TestSupport::binDir());
    InternalEffectFactory factory;
    QMap<QString, EffectWorkerOptions> records =
        EffectTest::groupRecords(factory, {"com.glimora.dynamicMusic"});
    const struct {
        const char *id;
        const char *name;
        int order;
        const char *className;
    } cases[] = {
        {"mode_1", "音乐模式1", 9, "MusicMode1"},
        {"mode_2", "音乐模式2", 10, "MusicMode2"},
        {"mode_3", "音乐模式3", 11, "MusicMode3"},
        {"mode_4", "音乐模式4", 12, "MusicMode4"},
        {"peakValues_1", "音乐1", 1, "AudioPeakValues"},
        {"peakValues_2", "音乐2", 2, "AudioPeakValues"},
        {"peakValues_3", "音乐3", 3, "AudioPeakValues"},
        {"peakValues_4", "音乐4", 4, "AudioPeakValues"},
        {"peakValues_5", "音乐5", 5, "AudioPeakValues"},
        {"peakValues_6", "音乐6", 6, "AudioPeakValues"},
        {"peakValues_7", "音乐7", 7, "AudioPeakValues"},
        {"peakValues_8", "音乐8", 8, "AudioPeakValues"},
    };
    // Catches records missing from the table, and comes before the lookups below because
    // operator[] on a QMap adds an entry for an absent key.
    EXPECT_EQ(records.size(), int(std::size(cases)));
    const QString prefix = QStringLiteral("com.glimora.dynamicMusic.");
    AbsWorkerWidget *peakPanel = records[prefix + "peakValues_1"].sOperateWidget;
    ASSERT_TRUE(qobject_cast<SFrmAudioPeakValues *>(peakPanel));
    ASSERT_TRUE(qobject_cast<MM2SOptWid *>(records[prefix + "mode_2"].sOperateWidget));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const QString id = prefix + QString::fromLatin1(c.id);
        ASSERT_TRUE(records.contains(id));
        const EffectWorkerOptions &r = records[id];
        EXPECT_EQ(r.name, QString::fromUtf8(c.name));
        EXPECT_EQ(r.desc, r.name);
        EXPECT_EQ(r.order, c.order);
        EXPECT_EQ(r.lOperateWidget, nullptr);
        const bool peak = QString::fromLatin1(c.id).startsWith("peakValues");
        EXPECT_EQ(r.icon.isNull(), !peak);
        if (peak) {
            EXPECT_EQ(r.sOperateWidget, peakPanel);
        } else if (id != prefix + "mode_2") {
            EXPECT_EQ(r.sOperateWidget, MMSOptWidget::instance());
        }
        const IEffectWorkerPtr worker = makeEffectWorkerPtr(factory.createWorker(id));
        ASSERT_TRUE(worker);
        // The class name comes from the worker's own meta-object, so it names the class really
        // created, not the interface behind the pointer.
        EXPECT_STREQ(worker->metaObject()->className(), c.className);
        EXPECT_EQ(worker->options().id, id);
        if (peak) {
            // The cast relies on the class check above. The number after the underscore is the
            // variant: peakValues_7 has to give 7.
            EXPECT_EQ(static_cast<AudioPeakValues *>(worker.data())->variant(),
                      QString::fromLatin1(c.id).section('_', 1).toInt());
        }
    }
}

} // namespace
