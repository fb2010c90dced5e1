/*
 * Changes controls on four effect panels as a user would and compares the captured log with the
 * exact list of expected lines. Each worker is loaded before its panel gets it, and the steps run
 * in the order of the list, so adding or moving a step means changing the list as well.
 */
#include "ColorMap.h"
#include "EffectTestSupport.h"
#include "FlowingEffect.h"
#include "FrmFlowingEffect.h"
#include "FrmSingleColor.h"
#include "MoodShadow.h"
#include "SFrmColorMap.h"
#include "SFrmMoodShadow.h"
#include "SingleColor.h"
#include "TestSupport.h"

#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace EffectTest;

namespace {

// Only the id is filled in; the other fields keep their defaults.
EffectWorkerOptions recordOf(const char *id) {
    EffectWorkerOptions r;
    r.id = QString::fromLatin1(id);
    return r;
}

TEST(UserActionLogTest, PanelsLogTheUsersChanges) {
    ProgramFolder cwd(TestSupport::binDir());
    UserLogCapture log;

    const IEffectWorkerPtr single = makeEffectWorkerPtr(new SingleColor);
    single->load(controlOptions("LOG:SINGLE", {2}));
    // This panel and the flowing one are shared through staticOptions(), so each is detached after
    // use. The other two are local and are destroyed before the workers they show.
    AbsWorkerWidget *singlePanel = SingleColor::staticOptions().sOperateWidget;
    singlePanel->setEffectWorker(single);
    singlePanel->findChild<QSpinBox *>("Gbox")->setValue(17);
    singlePanel->setEffectWorker(IEffectWorkerPtr());

    const IEffectWorkerPtr flowing = makeEffectWorkerPtr(new FlowingEffect);
    flowing->load(controlOptions("LOG:FLOW", {2}));
    AbsWorkerWidget *flowingPanel = FlowingEffect::staticOptions().sOperateWidget;
    flowingPanel->setEffectWorker(flowing);
    flowingPanel->findChild<QSlider *>("speedSlider")->setValue(42);
    flowingPanel->setEffectWorker(IEffectWorkerPtr());

    const IEffectWorkerPtr map =
        makeEffectWorkerPtr(new ColorMap(recordOf("com.glimora.colorful.ColorMap_4")));
    map->load(controlOptions("LOG:MAP", {2}));
    SFrmColorMap mapPanel;
    mapPanel.setEffectWorker(map);
    // The log shows the converted value, not the slider position: 150 here is logged as 2.5.
    mapPanel.findChild<QSlider *>("speedSlider")->setValue(150);

    // Resets the stored straps before the worker loads, as the indexes expected below depend on
    // how many there are.
    ConfigurationManager::instance()->setEffectJsonValue(
        "com.glimora.colorful.colorStraps", "__all__", QString(), QJsonValue(QJsonValue::Null));
    const IEffectWorkerPtr mood =
        makeEffectWorkerPtr(new MoodShadow(recordOf("com.glimora.colorful.moodShadow")));
    mood->load(controlOptions("LOG:MOOD", {2}));
    SFrmMoodShadow moodPanel;
    moodPanel.setEffectWorker(mood);
    // 37 is logged as 0.37 and the range of 600 as 0.6, so the two sliders have different scales.
    moodPanel.findChild<QSlider *>("speedSlider")->setValue(37);
    moodPanel.findChild<QSlider *>("rangeSlider")->setValue(600);
    // Adding logs the click and then strap 4 twice; removing logs the click and then strap 3.
    moodPanel.findChild<QPushButton *>("addBtn")->click();
    moodPanel.findChild<QPushButton *>("rmBtn")->click();

    const QStringList expected{
        "Controller: LOG:SINGLE, Single color: R: 255 G: 17 B: 255",
        "Speed changed to 42",
        "Speed changed to 2.5",
        "Current strap changed to 0",
        "Speed changed to 0.37",
        "Range changed to 0.6",
        "Strap add button clicked",
        "Current strap changed to 4",
        "Current strap changed to 4",
        "Strap remove button clicked",
        "Current strap changed to 3",
    };
    const QStringList messages = log.messages();
    // The first mood-shadow line depends on the stored current gradient; the rest in order.
    ASSERT_EQ(messages.size(), expected.size()) << messages.join('\n').toStdString();
    // The sizes are equal here, so the index is valid in both lists.
    for (int i = 0; i < expected.size(); ++i) {
        if (i == 3) {
            EXPECT_TRUE(messages[i].startsWith("Current strap changed to ")) << i;
            continue;
        }
        EXPECT_EQ(messages[i], expected[i]) << i;
    }
}

} // namespace
