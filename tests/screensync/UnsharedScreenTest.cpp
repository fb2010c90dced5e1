#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "DeskDuplManager.h"
#include "FullScreenMode.h"
#include "LeftHalfScreen.h"
#include "ScreenSyncTestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace ScreenSyncTest;

namespace {

// A Wayland desktop whose screen the user refused to share: the capture manager offers no
// monitor, and a strip that comes to screen sync from another effect must go dark rather than
// keep that effect's colours (the controller repeats the last frame to keep the strip alive).
struct ModeCase {
    const char *name;
    std::function<AbsScreenSync *()> make;
};

const ModeCase kModes[] = {
    {"LeftHalf",
     [] {
         return new LeftHalfScreen(effectRecord("com.glimora.screenSync.leftHalfScreen"));
     }},
    {"FullScreen",
     [] {
         return new FullScreenMode(effectRecord("com.glimora.screenSync.fullScreen"));
     }},
};

class UnsharedScreen : public ::testing::TestWithParam<ModeCase> {
protected:
    static void SetUpTestSuite() {
        ConfigurationManager *config = ConfigurationManager::instance();
        config->setGlobalValue(QLatin1String(ConfigKeys::screenCastDeclined), true);
        qApp->setProperty(DeskDuplManager::kWaylandSessionProperty, true);
        DeskDuplManager::instance();
    }
};

TEST_P(UnsharedScreen, AScreenSyncStripWithoutAPictureIsDark) {
    ASSERT_TRUE(DeskDuplManager::instance()->allCapturer().isEmpty());
    WorkerHandle<AbsScreenSync> worker(GetParam().make());
    ColorFrame last;
    int emitted = 0;
    QObject receiver;
    QObject::connect(worker.get(), qOverload<const ColorFrame &>(&IEffectWorker::updateColors),
                     &receiver, [&](const ColorFrame &colors) {
                         last = colors;
                         ++emitted;
                     });
    EXPECT_EQ(worker->load(strip(QStringLiteral("T:UNSHARED"), {6, 4}, 10)), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return emitted >= 1; }))
        << "the strip was given no colours";
    ASSERT_EQ(last.size(), 2);
    EXPECT_EQ(last[0].size() + last[1].size(), 10);
    for (const QVector<GM_RGB> &line : qAsConst(last)) {
        EXPECT_TRUE(std::all_of(line.begin(), line.end(),
                                [](const GM_RGB &c) { return c.r == 0 && c.g == 0 && c.b == 0; }));
    }
    worker->unload();
}

INSTANTIATE_TEST_SUITE_P(Modes, UnsharedScreen, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
