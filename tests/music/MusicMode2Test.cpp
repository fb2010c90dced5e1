#include "MusicMode2.h"
#include "MoodShadow.h"
#include "MusicTestSupport.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <cmath>

#include <gtest/gtest.h>

using namespace MusicTest;

namespace {

const QString kMode2 = QStringLiteral("com.glimora.dynamicMusic.mode_2");

TEST(MusicMode2Test, TheLouderChannelSetsTheBrightnessBetweenATenthAndFull) {
    MusicMode2 mode(record(kMode2));
    mode.load(unboundController(kMode2, "M2:SCALE", {10}));
    EXPECT_FLOAT_EQ(mode.loudnessScale(), 0.1f);
    struct Case {
        float left, right, scale;
    };
    const Case cases[] = {
        {40, -20, 0.5f},
        {80, -20, 1.0f},
        {95, 0, 1.0f},
        {8, -20, 0.1f},
        {-20, -20, 0.1f},
        {-20, 60, 0.75f},
        {std::nanf(""), -20, 0.1f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << " / " << c.right);
        mode.spectrumUpdate({channel({}, c.left), channel({}, c.right)});
        EXPECT_FLOAT_EQ(mode.loudnessScale(), c.scale);
    }
    // One channel or none: the missing one is silent.
    mode.spectrumUpdate({channel({}, 40)});
    EXPECT_FLOAT_EQ(mode.loudnessScale(), 0.5f);
    mode.spectrumUpdate(QVector<SoundChannel>());
    EXPECT_FLOAT_EQ(mode.loudnessScale(), 0.1f);
    mode.unload();
}

TEST(MusicMode2Test, MoodShadowFramesLeaveScaledAndStopWithUnload) {
    MusicMode2 mode(record(kMode2));
    FrameRecorder frames(&mode);
    mode.load(unboundController(kMode2, "M2:FRAMES", {3, 2}));
    ASSERT_TRUE(mode.moodShadow());
    EXPECT_EQ(mode.moodShadow()->options().id, kMode2);
    EXPECT_EQ(mode.moodShadow()->options().sOperateWidget, nullptr);

    // The inner effect's own frame, taken before any spectrum: every byte times 0.1.
    const QVector<QVector<GM_RGB>> inner = mode.moodShadow()->nextFrame(0.0);
    mode.moodShadow()->tick(0.0);
    ASSERT_EQ(frames.lines.size(), 1);
    const QVector<QVector<GM_RGB>> scaled = frames.lines.last();
    ASSERT_EQ(scaled.size(), 2);
    EXPECT_EQ(scaled[0].size(), 3);
    EXPECT_EQ(scaled[1].size(), 2);
    const QVector<QVector<GM_RGB>> again = mode.moodShadow()->nextFrame(0.0);
    for (int l = 0; l < 2; ++l) {
        for (int i = 0; i < again[l].size(); ++i) {
            const GM_RGB c = again[l][i];
            EXPECT_EQ(scaled[l][i], rgb(int(c.r * 0.1f), int(c.g * 0.1f), int(c.b * 0.1f)));
        }
    }
    Q_UNUSED(inner);
    // Loud music passes the frame unchanged.
    mode.spectrumUpdate({channel({}, 90), channel({}, 90)});
    mode.moodShadow()->tick(0.0);
    EXPECT_EQ(frames.lines.last(), mode.moodShadow()->nextFrame(0.0));

    // After unload no frame follows, even while spectrum blocks still arrive.
    mode.unload();
    const int before = frames.lines.size();
    mode.spectrumUpdate({channel({}, 90), channel({}, 90)});
    TestSupport::spin(150);
    EXPECT_EQ(frames.lines.size(), before);
}

TEST(MusicMode2Test, AReloadReleasesTheOldMoodShadowOnTheEventLoop) {
    MusicMode2 mode(record(kMode2));
    mode.load(unboundController(kMode2, "M2:RELOAD", {4}));
    QPointer<MoodShadow> first = mode.moodShadow().data();
    // A holder such as the panel keeps it alive across the reload.
    QSharedPointer<MoodShadow> held = mode.moodShadow();
    FrameRecorder frames(&mode);
    // Loaded again without an unload: only the new effect's frames pass.
    mode.load(unboundController(kMode2, "M2:RELOAD", {4}));
    EXPECT_NE(mode.moodShadow().data(), first.data());
    first->tick(0.0);
    EXPECT_TRUE(frames.lines.isEmpty());
    mode.moodShadow()->tick(0.0);
    EXPECT_EQ(frames.lines.size(), 1);
    ASSERT_TRUE(first);
    held.reset();
    // Still there until the event loop runs.
    EXPECT_TRUE(first);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    mode.unload();
}

} // namespace
