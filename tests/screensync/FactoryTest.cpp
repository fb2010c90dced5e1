/*
 * Checks what InternalEffectFactory hands out for the screen-sync group: the record of each mode,
 * the worker made from it and the option panels attached to it. Both tests build a factory,
 * collect its records through screenSyncRecords and compare them with a table of cases. The panels
 * depend on an application property and a runtime setting, which are shared by the whole process,
 * so they have to be set before a factory is built and put back afterwards.
 */
#include "CinemaScreen.h"
#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "DeskDuplManager.h"
#include "EffectTestSupport.h"
#include "InternalEffectFactory.h"
#include "SSLOptWidget.h"
#include "ScreenSyncSOptWidget.h"
#include "ScreenSyncTestSupport.h"

#include <QApplication>
#include <QMap>

#include <gtest/gtest.h>

using namespace ScreenSyncTest;

namespace {

// The result is looked up by the short mode name, such as "fullScreen"; the id that createWorker
// takes is in the record itself.
QMap<QString, EffectWorkerOptions> screenSyncRecords(InternalEffectFactory &factory) {
    return EffectTest::groupRecords(factory, {"com.glimora.screenSync"}, true);
}

TEST(ScreenSyncFactory, RegistersTheSixModesWithTheirNamesOrdersAndIcons) {
    EffectTest::ProgramFolder cwd(TestSupport::binDir());
    InternalEffectFactory factory;
    const auto records = screenSyncRecords(factory);
    const struct {
        const char *id;
        const char *name;
        int order;
        const char *className;
    } cases[] = {
        {"fullScreen", "全屏模式", 4, "FullScreenMode"},
        {"topHalfScreen", "半屏-上", 0, "TopHalfScreen"},
        {"bottomHalfScreen", "半屏-下", 1, "BottomHalfScreen"},
        {"leftHalfScreen", "半屏-左", 2, "LeftHalfScreen"},
        {"rightHalfScreen", "半屏-右", 3, "RightHalfScreen"},
        {"cinemaScreen", "电影模式", 5, "CinemaScreen"},
    };
    // The equal count, together with the lookup of each case below, rules out a seventh mode as
    // well as a missing one.
    EXPECT_EQ(records.size(), int(std::size(cases)));
    for (const auto &c : cases) {
        ASSERT_TRUE(records.contains(c.id)) << c.id;
        const EffectWorkerOptions &r = records[c.id];
        EXPECT_EQ(r.name, QString::fromUtf8(c.name)) << c.id;
        EXPECT_EQ(r.desc, r.name) << c.id;
        EXPECT_EQ(r.order, c.order) << c.id;
        EXPECT_FALSE(r.icon.isNull()) << c.id;
        IEffectWorker *worker = factory.createWorker(r.id);
        ASSERT_NE(worker, nullptr) << c.id;
        EXPECT_STREQ(worker->metaObject()->className(), c.className);
        EXPECT_EQ(worker->options().id, r.id);
        EXPECT_EQ(worker->thread(), AbsScreenSync::screenSyncThread());
        // The worker belongs to the screen-sync thread, so its deletion is left to that thread's
        // event loop; the check after the loop covers these deferred deletions.
        worker->deleteLater();
    }
    EXPECT_TRUE(allWorkersGone());
}

// The panels are decided while the table is built: the source panel always, the layout panel with
// the advanced options or the editor switched on.
TEST(ScreenSyncFactory, PanelsComeWithTheAdvancedOptionsOrTheEditorSetting) {
    ASSERT_EQ(DeskDuplManager::instance()->allCapturer().size(), 1) << "the test desktop";
    ConfigurationManager *config = ConfigurationManager::instance();
    struct Case {
        bool advanced;
        bool editor;
        bool large;
    };
    for (const Case &c :
         {Case{false, false, false}, Case{false, true, true}, Case{true, false, true}}) {
        qApp->setProperty("isAdvanced", c.advanced);
        config->setAppConfig(ConfigKeys::runtimeScreenEditEnable, c.editor);
        InternalEffectFactory factory;
        const auto records = screenSyncRecords(factory);
        for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
            const std::string what = it.key().toStdString() + (c.advanced ? " advanced" : "") +
                                     (c.editor ? " editor" : "");
            // Always the source panel: it keeps itself hidden while there is nothing to offer.
            EXPECT_EQ(it->sOperateWidget, ScreenSyncSOptWidget::instance()) << what;
            // Only the full-screen mode gets the layout panel, and either switch alone is enough
            // for it.
            const bool large = c.large && it.key() == "fullScreen";
            EXPECT_EQ(it->lOperateWidget != nullptr, large) << what;
            if (large) {
                EXPECT_TRUE(qobject_cast<SSLOptWidget *>(it->lOperateWidget)) << what;
                EXPECT_EQ(it->lOperateWidget->parent(), nullptr);
            }
        }
    }
    // The loop holds no ASSERT that could leave the test early, so this reset is reached even
    // after failed checks.
    qApp->setProperty("isAdvanced", false);
    config->setAppConfig(ConfigKeys::runtimeScreenEditEnable, false);
}

} // namespace
