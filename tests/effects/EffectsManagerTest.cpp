/*
 * Runs the effects manager against temporary program folders and the installed one, and checks the
 * built-in factory on its own. A group test writes its JSON files, makes their folder current and
 * only then builds the manager, which looks for the effects folder from there. The binding tests
 * hand it a recording controller, so the colours a worker sends can be compared directly, and keep
 * their own pointers to replaced workers to show that these no longer reach the controller. The
 * test of remembered effects goes through the process-wide configuration and its file on disk.
 */
#include "EffectsManager.h"
#include "ColorMap.h"
#include "EffectTestSupport.h"
#include "FlowingEffect.h"
#include "FrmFlowingEffect.h"
#include "FrmSingleColor.h"
#include "InternalEffectFactory.h"
#include "MoodShadow.h"
#include "SFrmColorMap.h"
#include "SFrmMoodShadow.h"
#include "SingleColor.h"
#include "TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using EffectTest::makeController;
using EffectTest::ProgramFolder;
using EffectTest::RecordingController;

namespace {

const QString kSingle = QStringLiteral("com.glimora.singleColor.singleColor1");
const QString kColorful = QStringLiteral("com.glimora.colorful");

// A program folder of its own with the given files in its "effects" folder.
class GroupFolder {
public:
    // The files land inside "effects", so a folder built with withEffects false must be given
    // none. Failures are reported with EXPECT because gtest's ASSERT macros return from the
    // function and can't be used in a constructor.
    explicit GroupFolder(const QMap<QString, QByteArray> &files = {}, bool withEffects = true) {
        if (withEffects) {
            QDir(dir.path()).mkpath(QStringLiteral("effects"));
        }
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QFile file(dir.filePath(QStringLiteral("effects/") + it.key()));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(it.value());
        }
    }
    QString path() const { return dir.path(); }

private:
    // Deletes the folder with its content when the object dies. The tests declare the GroupFolder
    // before the ProgramFolder, so the current folder is switched back before this one is removed.
    QTemporaryDir dir;
};

QByteArray groupFile(const QJsonArray &groups) {
    return QJsonDocument(QJsonObject{{"groups", groups}}).toJson();
}

// The default effect is just the id with ".first" appended and needn't be a registered effect. An
// empty name leaves the key out of the JSON altogether, so the manager has to fall back for it.
QJsonObject group(const QString &id, int order, const QString &name = QString()) {
    QJsonObject g{{"id", id}, {"order", order}, {"defaultEffect", id + ".first"}};
    if (!name.isEmpty()) {
        g.insert("name", name);
    }
    return g;
}

TEST(GroupFileTest, FilesAreReadInNameOrderAndTheFirstDefinitionWins) {
    // Case does not count: a.json comes before B.json.
    GroupFolder folder({{"B.json", groupFile({group(kColorful, 1, "second")})},
                        {"a.json", groupFile({group(kColorful, 2, "first")})}});
    ProgramFolder cwd(folder.path());
    EffectsManager manager;
    // By plain character codes "B.json" would sort before "a.json" and the group would be "second"
    // with order 1. Both fields are checked, so a mix of the two definitions would show as well.
    EXPECT_EQ(manager.groupInfo(kColorful).name, QStringLiteral("first"));
    EXPECT_EQ(manager.groupInfo(kColorful).order, 2);
}

TEST(GroupFileTest, FieldsFallBackWhenMissingOrOfAnotherType) {
    QJsonObject bare{{"id", "com.glimora.bare"}};
    // Each value here has the wrong type or can't be used: a number for the name, a bool for the
    // description, a fraction for the order, a picture that doesn't exist and a number for the
    // default effect.
    QJsonObject typed{
        {"id", "com.glimora.typed"}, {"name", 5},         {"desc", true}, {"order", 2.5},
        {"icon", "nope.png"},        {"defaultEffect", 1}};
    QJsonObject full{{"id", "com.glimora.full"}, {"name", "Full"},
                     {"desc", "All there"},      {"order", 3},
                     {"icon", "icon.png"},       {"defaultEffect", "com.glimora.full.x"}};
    QJsonObject noId{{"name", "nameless"}, {"order", 7}};
    // The order within the list matters: the bare group comes before the typed one and so takes
    // order 0 first, which leaves the typed group to be moved to its hash.
    GroupFolder folder({{"groups.json", groupFile({bare, typed, full, noId})}});
    QImage icon(8, 8, QImage::Format_RGB32);
    icon.fill(Qt::red);
    // The picture goes into the program folder itself, not into "effects", because the icon path
    // of a group is taken from the program folder.
    ASSERT_TRUE(icon.save(QDir(folder.path()).filePath("icon.png")));
    ProgramFolder cwd(folder.path());
    EffectsManager manager;

    const struct {
        const char *id;
        const char *name;
        const char *desc;
        int order;
        bool icon;
        const char *defaultEffect;
    } cases[] = {
        {"com.glimora.bare", "com.glimora.bare", "com.glimora.bare", 0, false, ""},
        // A fractional order counts as 0, which the bare group holds already.
        {"com.glimora.typed", "com.glimora.typed", "com.glimora.typed",
         int(qHash(QStringLiteral("com.glimora.typed"), 0)), false, ""},
        {"com.glimora.full", "Full", "All there", 3, true, "com.glimora.full.x"},
    };
    for (const auto &c : cases) {
        const GroupInfo info = manager.groupInfo(QString::fromLatin1(c.id));
        EXPECT_EQ(info.id, QString::fromLatin1(c.id));
        EXPECT_EQ(info.name, QString::fromLatin1(c.name)) << c.id;
        EXPECT_EQ(info.desc, QString::fromLatin1(c.desc)) << c.id;
        EXPECT_EQ(info.order, c.order) << c.id;
        EXPECT_EQ(!info.icon.isNull(), c.icon) << c.id;
        EXPECT_EQ(info.defaultEffect, QString::fromLatin1(c.defaultEffect)) << c.id;
    }
    // The entry without an id is dropped: it appears neither under an empty id nor under its name.
    EXPECT_FALSE(manager.groupIds().contains(QString()));
    EXPECT_EQ(manager.groupIds().filter("nameless").size(), 0);
}

TEST(GroupFileTest, BrokenFilesAreRejectedAndTheOthersStillRead) {
    // The numbers at the start of the names put four files without a usable group before the good
    // one, so that one is found only if none of them ends the scan. They are a cut-off document,
    // an object where the list belongs, an empty list and a list at the top level. The last file
    // holds valid JSON and is passed over for its suffix alone.
    GroupFolder folder({{"1-bad.json", "{ \"groups\": [ "},
                        {"2-notarray.json", R"({"groups": {"id": "com.glimora.x"}})"},
                        {"3-empty.json", R"({"groups": []})"},
                        {"4-top.json", R"([{"id": "com.glimora.y"}])"},
                        {"5-good.json", groupFile({group("com.glimora.good", 1)})},
                        {"6-notjson.txt", groupFile({group("com.glimora.txt", 2)})}});
    ProgramFolder cwd(folder.path());
    EffectsManager manager;
    const QStringList ids = manager.groupIds();
    EXPECT_TRUE(ids.contains("com.glimora.good"));
    EXPECT_FALSE(ids.contains("com.glimora.x"));
    EXPECT_FALSE(ids.contains("com.glimora.y"));
    EXPECT_FALSE(ids.contains("com.glimora.txt"));
}

TEST(GroupFileTest, IconsOutsideTheProgramFolderAreNotLoaded) {
    QTemporaryDir outside;
    QImage icon(8, 8, QImage::Format_RGB32);
    icon.fill(Qt::blue);
    const QString outsidePath = QDir(outside.path()).filePath("evil.png");
    // The picture is really there and readable, so a null icon for the absolute path is due to
    // where the file lies and not to a failed load.
    ASSERT_TRUE(icon.save(outsidePath));
    GroupFolder folder(
        {{"g.json",
          groupFile(
              {QJsonObject{{"id", "com.glimora.abs"}, {"icon", outsidePath}, {"order", 1}},
               QJsonObject{{"id", "com.glimora.up"}, {"icon", "../evil.png"}, {"order", 2}}})}});
    ProgramFolder cwd(folder.path());
    EffectsManager manager;
    EXPECT_TRUE(manager.groupInfo("com.glimora.abs").icon.isNull());
    EXPECT_TRUE(manager.groupInfo("com.glimora.up").icon.isNull());
}

TEST(GroupFileTest, AnOrderClashMovesTheLaterGroupToItsHash) {
    const QString later = QStringLiteral("com.glimora.later");
    GroupFolder folder({{"g.json", groupFile({group("com.glimora.earlier", 3), group(later, 3),
                                              group("com.glimora.zero", 0)})}});
    ProgramFolder cwd(folder.path());
    EffectsManager manager;
    // The seed is fixed at 0, so the hash of an id is the same in every run and can be worked out
    // here just as the manager does. Converted to int it may also be negative.
    const int hashed = int(qHash(later, 0));
    EXPECT_EQ(manager.groupInfo(later).order, hashed);
    EXPECT_EQ(manager.groupInfo("com.glimora.earlier").order, 3);

    // The sequence by order: the hashed order sits wherever its value puts it.
    QMap<int, QString> byOrder{
        {0, "com.glimora.zero"}, {3, "com.glimora.earlier"}, {hashed, later}};
    // QMap returns its values by ascending key, so a negative hash puts the later group before the
    // zero one and a positive one normally puts it at the end. The modulo below closes the ring in
    // either case.
    const QStringList sequence = byOrder.values();
    for (int i = 0; i < sequence.size(); ++i) {
        EXPECT_EQ(manager.nextGroup(sequence[i]), sequence[(i + 1) % sequence.size()]);
    }
}

TEST(GroupStepTest, NextAndPreviousWrapAroundTheOrders) {
    // The groups are listed out of order and 3 is left unused: the steps must follow the order
    // values, not the place in the file, and must jump from 2 to 4 rather than look for the next
    // number.
    GroupFolder folder(
        {{"g.json", groupFile({group("com.glimora.g4", 4), group("com.glimora.g0", 0),
                               group("com.glimora.g2", 2), group("com.glimora.g1", 1)})}});
    ProgramFolder cwd(folder.path());
    EffectsManager manager;
    const struct {
        const char *from;
        const char *next;
        const char *previous;
    } cases[] = {
        {"com.glimora.g0", "com.glimora.g1", "com.glimora.g4"},
        {"com.glimora.g1", "com.glimora.g2", "com.glimora.g0"},
        {"com.glimora.g2", "com.glimora.g4", "com.glimora.g1"},
        {"com.glimora.g4", "com.glimora.g0", "com.glimora.g2"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(manager.nextGroup(c.from), QString::fromLatin1(c.next)) << c.from;
        EXPECT_EQ(manager.previousGroup(c.from), QString::fromLatin1(c.previous)) << c.from;
    }
    // The built-in effects' groups are in no file here: bare groups without an order. Stepping
    // from one, or from an unknown group, starts at the first group id.
    const QString first = manager.groupIds().first();
    // Stepping backwards from an unplaced group leads to the same first id as stepping forwards;
    // there is no position to count from.
    EXPECT_EQ(manager.nextGroup(kColorful), first);
    EXPECT_EQ(manager.previousGroup("com.glimora.unknown"), first);
    const GroupInfo bare = manager.groupInfo(kColorful);
    EXPECT_EQ(bare.name, kColorful);
    EXPECT_EQ(bare.desc, kColorful);
    EXPECT_TRUE(bare.effects.contains("com.glimora.colorful.moodShadow"));
}

TEST(GroupFileTest, NoEffectsFolderLeavesTheBuiltInEffectsInBareGroups) {
    GroupFolder folder({}, false);
    ProgramFolder cwd(folder.path());
    EffectsManager manager;
    for (const QString &group :
         {kColorful, QStringLiteral("com.glimora.singleColor"),
          QStringLiteral("com.glimora.screenSync"), QStringLiteral("com.glimora.dynamicMusic")}) {
        EXPECT_TRUE(manager.groupIds().contains(group)) << group.toStdString();
    }
    // The effects are registered by the built-in factory and don't depend on group files. The
    // default effect of a group does come from those files, so here it is empty.
    EXPECT_TRUE(manager.hasEffect(kSingle));
    EXPECT_EQ(manager.defaultEffect(kColorful), QString());
}

// The program's own folder, with the group files and pictures that ship with it.
class InstalledEffectsTest : public ::testing::Test {
protected:
    // Must stay declared before the manager: members are built in this order, so the folder is
    // already current when the manager starts reading, and they are destroyed in reverse, so it
    // remains current until the manager is gone.
    ProgramFolder cwd{TestSupport::binDir()};
    EffectsManager manager;
};

TEST_F(InstalledEffectsTest, TheShippedGroupsDescribeEveryBuiltInGroup) {
    const QStringList expected{"com.glimora.colorful", "com.glimora.dynamicMusic",
                               "com.glimora.screenSync", "com.glimora.singleColor"};
    EXPECT_EQ(manager.groupIds(), expected);
    // Four different values in the set mean that the shipped files contain no order clash, which
    // would otherwise move a group to its hash.
    QSet<int> orders;
    for (const QString &id : expected) {
        const GroupInfo info = manager.groupInfo(id);
        EXPECT_FALSE(info.name.isEmpty()) << qPrintable(id);
        EXPECT_FALSE(info.icon.isNull()) << qPrintable(id);
        // The dot is part of the comparison, so an effect of a group whose id merely starts with
        // the same text doesn't pass.
        EXPECT_TRUE(info.defaultEffect.startsWith(id + '.')) << qPrintable(id);
        orders.insert(info.order);
    }
    EXPECT_EQ(orders.size(), 4);
    EXPECT_TRUE(manager.hasEffect(manager.defaultEffect("com.glimora.colorful")));
    EXPECT_TRUE(manager.hasEffect(manager.defaultEffect("com.glimora.singleColor")));
    // The eight are the flowing effect, the mood shadow and the colour maps 3 to 8.
    EXPECT_EQ(manager.groupInfo("com.glimora.colorful").effects.size(), 8);
}

TEST_F(InstalledEffectsTest, BindCreatesLoadsAndWiresANewWorkerEveryTime) {
    const AbsRGBControllerPtr controller = makeController("BIND:01", {4});
    auto *recorder = static_cast<RecordingController *>(controller.data());

    const IEffectWorkerPtr first = manager.bindWorker(controller, kSingle);
    ASSERT_TRUE(first);
    EXPECT_EQ(manager.boundEffectId("BIND:01"), kSingle);
    // The first frame has to be there as soon as bindWorker returns, since no event loop has run
    // in between. With no colour stored for this controller it is white on all four LEDs.
    ASSERT_FALSE(recorder->frames.isEmpty());
    EXPECT_EQ(recorder->frames.last(),
              (QVector<QVector<GM_RGB>>{QVector<GM_RGB>(4, {255, 255, 255})}));

    // The same effect again: a new worker, the old one cut off from the controller.
    const IEffectWorkerPtr second = manager.bindWorker(controller, kSingle);
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    // The test's own pointer keeps the replaced worker alive, so it can still be given a colour.
    // The last frame must remain the white one that the second worker sent at its bind.
    static_cast<SingleColor *>(first.data())->setColor(Qt::red);
    EXPECT_EQ(recorder->frames.last().at(0).at(0), (GM_RGB{255, 255, 255}));
    static_cast<SingleColor *>(second.data())->setColor(Qt::blue);
    EXPECT_EQ(recorder->frames.last().at(0).at(0), (GM_RGB{0, 0, 255}));

    // Brightness and direction changes reach the bound worker through its slots.
    controller->setInstallDirection(1);

    // An id nobody offers: the old binding ends, nothing new takes its place.
    EXPECT_FALSE(manager.bindWorker(controller, "com.glimora.colorful.nothing"));
    EXPECT_TRUE(manager.boundEffectId("BIND:01").isNull());
    // Counts the frames instead of comparing colours, so even a repeated frame from the unbound
    // worker would be noticed.
    const int frames = recorder->frames.size();
    static_cast<SingleColor *>(second.data())->setColor(Qt::green);
    EXPECT_EQ(recorder->frames.size(), frames);

    manager.unbindWorker("BIND:01"); // not bound: a warning only
    EXPECT_TRUE(manager.boundEffectId("BIND:01").isNull());
}

TEST_F(InstalledEffectsTest, TheLastEffectPerGroupIsRememberedInTheGlobalFile) {
    const QString id = QStringLiteral("GM5100:0A1B");
    const AbsRGBControllerPtr controller = makeController(id, {3});
    // Two binds in a row without an unbind between them: the second replaces the binding, but each
    // effect is remembered under its own group, so the first isn't forgotten.
    ASSERT_TRUE(manager.bindWorker(controller, "com.glimora.colorful.ColorMap_5"));
    ASSERT_TRUE(manager.bindWorker(controller, kSingle));

    EXPECT_EQ(manager.lastEffect(id, kColorful), QStringLiteral("com.glimora.colorful.ColorMap_5"));
    EXPECT_EQ(manager.lastEffect(id, "com.glimora.singleColor"), kSingle);
    // Nothing from this group was bound here, so its default effect is the answer.
    EXPECT_EQ(manager.lastEffect(id, "com.glimora.screenSync"),
              manager.defaultEffect("com.glimora.screenSync"));
    // An empty group id asks for the latest effect regardless of group, which is the single colour
    // because it was bound second. Without a controller id there is nothing to remember, and the
    // group's default is returned instead.
    EXPECT_EQ(manager.lastEffect(id, QString()), kSingle);
    EXPECT_EQ(manager.lastEffect(QString(), kColorful), manager.defaultEffect(kColorful));
    EXPECT_EQ(manager.lastEffect(id, "com.glimora.unknown"), QString());

    // Kept in memory until the global object is saved, then read back from the file.
    ConfigurationManager::instance()->saveGlobalValues();
    const QJsonObject last = EffectTest::globalFile().value("lastBinding").toObject();
    EXPECT_EQ(last.value(id).toObject().value(kColorful).toString(),
              QStringLiteral("com.glimora.colorful.ColorMap_5"));
    EXPECT_EQ(last.value(id).toObject().value("com.glimora.singleColor").toString(), kSingle);
    ASSERT_TRUE(TestSupport::settingsOnDisk());
    // A second manager on the same path has to read the file itself, so the value can't come from
    // what the shared instance holds in memory.
    ConfigurationManager restarted(ConfigurationManager::instance()->configPath());
    EXPECT_EQ(restarted.globalValue("lastBinding")
                  .toObject()
                  .value(id)
                  .toObject()
                  .value(kColorful)
                  .toString(),
              QStringLiteral("com.glimora.colorful.ColorMap_5"));
    manager.unbindWorker(id);
}

TEST_F(InstalledEffectsTest, PanelsShowTheBoundWorkerAndForgetItAtUnbind) {
    const AbsRGBControllerPtr a = makeController("PANEL:0A", {5});
    const AbsRGBControllerPtr b = makeController("PANEL:0B", {5});
    const QString map3 = QStringLiteral("com.glimora.colorful.ColorMap_3");
    const QString map4 = QStringLiteral("com.glimora.colorful.ColorMap_4");
    const IEffectWorkerPtr workerA = manager.bindWorker(a, map3);
    const IEffectWorkerPtr workerB = manager.bindWorker(b, map4);
    // Looked up through map 3, but map 4 has the very same panel, which is why the steps below
    // must tell the two controllers apart by their workers.
    AbsWorkerWidget *panel = manager.effectOptions(map3).sOperateWidget;
    ASSERT_TRUE(panel);

    manager.bindOperateWidgets("PANEL:0A", map3);
    EXPECT_EQ(panel->effectWorker(), workerA);
    // Controller A is bound to map 3. Were the mismatch accepted, the shared panel could no longer
    // be trusted to match the effect that was asked for.
    manager.bindOperateWidgets("PANEL:0A", map4); // not what is bound: refused
    EXPECT_EQ(panel->effectWorker(), workerA);
    // An unbound controller and an empty id leave the panel as it is; they don't clear it.
    manager.bindOperateWidgets("PANEL:0C", map3); // not bound at all
    manager.bindOperateWidgets(QString(), map3);
    EXPECT_EQ(panel->effectWorker(), workerA);

    // The panel is shared by the effects of one kind: unbinding B leaves it driving A, and
    // unbinding A, whose worker it shows, empties it.
    manager.unbindWorker("PANEL:0B");
    EXPECT_EQ(panel->effectWorker(), workerA);
    manager.unbindWorker("PANEL:0A");
    EXPECT_FALSE(panel->effectWorker());
}

TEST_F(InstalledEffectsTest, UnregisteredIdsGiveTheEmptyRecords) {
    EXPECT_FALSE(manager.hasEffect("com.glimora.colorful.none"));
    const EffectWorkerOptions none = manager.effectOptions("com.glimora.colorful.none");
    EXPECT_TRUE(none.id.isEmpty());
    EXPECT_EQ(none.sOperateWidget, nullptr);
    EXPECT_TRUE(manager.groupInfo("com.glimora.none").id.isEmpty());
    EXPECT_EQ(manager.defaultEffect("com.glimora.none"), QString());
    // A null string is stricter than an empty one: an empty QString needn't be null, so this
    // separates "nothing bound" from a stored empty id.
    EXPECT_TRUE(manager.boundEffectId("NOBODY:00").isNull());
}

TEST(InternalEffectFactoryTest, RecordsOfTheColourEffects) {
    InternalEffectFactory factory;
    QMap<QString, EffectWorkerOptions> records =
        EffectTest::groupRecords(factory, {"com.glimora.colorful", "com.glimora.singleColor"});
    // The orders count from 0 within each group, so the single colour and the flowing effect can
    // both have 0 without a clash.
    const struct {
        const char *id;
        const char *name;
        int order;
        const char *panelClass;
    } cases[] = {
        {"singleColor.singleColor1", "单色模式", 0, "FrmSingleColor"},
        {"colorful.flowingEffect", "流光异彩", 0, "FrmFlowingEffect"},
        {"colorful.moodShadow", "影随心动", 1, "SFrmMoodShadow"},
        {"colorful.ColorMap_3", "幻彩模式 3", 2, "SFrmColorMap"},
        {"colorful.ColorMap_4", "幻彩模式 4", 3, "SFrmColorMap"},
        {"colorful.ColorMap_5", "幻彩模式 5", 4, "SFrmColorMap"},
        {"colorful.ColorMap_6", "幻彩模式 6", 5, "SFrmColorMap"},
        {"colorful.ColorMap_7", "幻彩模式 7", 6, "SFrmColorMap"},
        {"colorful.ColorMap_8", "幻彩模式 8", 7, "SFrmColorMap"},
    };
    // Together with the lookup of every row this makes the table complete: an effect added to
    // either group fails here until it gets a row.
    EXPECT_EQ(records.size(), int(std::size(cases)));
    for (const auto &c : cases) {
        const QString id = QStringLiteral("com.glimora.") + QString::fromLatin1(c.id);
        ASSERT_TRUE(records.contains(id)) << c.id;
        const EffectWorkerOptions &r = records[id];
        EXPECT_EQ(r.name, QString::fromUtf8(c.name)) << c.id;
        EXPECT_EQ(r.desc, r.name) << c.id;
        EXPECT_EQ(r.order, c.order) << c.id;
        EXPECT_TRUE(r.icon.isNull()) << c.id;
        ASSERT_TRUE(r.sOperateWidget) << c.id;
        EXPECT_STREQ(r.sOperateWidget->metaObject()->className(), c.panelClass);
        // The panels come without a parent widget, so no other widget deletes them together with
        // itself.
        EXPECT_EQ(r.sOperateWidget->parent(), nullptr);
        EXPECT_EQ(r.lOperateWidget, nullptr) << c.id;
    }
    // The six colour maps share one panel; the fixed records are the classes' own.
    AbsWorkerWidget *shared = records["com.glimora.colorful.ColorMap_3"].sOperateWidget;
    // Map 3 is the reference, so the comparison starts at 4. It compares pointers: an equal panel
    // of the same class would not do.
    for (int i = 4; i <= 8; ++i) {
        EXPECT_EQ(records[QStringLiteral("com.glimora.colorful.ColorMap_%1").arg(i)].sOperateWidget,
                  shared);
    }
    EXPECT_EQ(records[kSingle].sOperateWidget, SingleColor::staticOptions().sOperateWidget);
    EXPECT_EQ(records["com.glimora.colorful.flowingEffect"].sOperateWidget,
              FlowingEffect::staticOptions().sOperateWidget);
}

TEST(InternalEffectFactoryTest, WorkersAreCreatedByClassNameWithTheirRecord) {
    InternalEffectFactory factory;
    const struct {
        const char *id;
        const char *className;
    } cases[] = {
        {"com.glimora.colorful.ColorMap_6", "ColorMap"},
        {"com.glimora.colorful.ColorMap_3", "ColorMap"},
        {"com.glimora.colorful.moodShadow", "MoodShadow"},
        {"com.glimora.singleColor.singleColor1", "SingleColor"},
        {"com.glimora.colorful.flowingEffect", "FlowingEffect"},
    };
    for (const auto &c : cases) {
        // The factory hands out a raw pointer that is wrapped at once, so the worker is released
        // at the end of the pass. It has no QObject parent that could delete it a second time.
        const IEffectWorkerPtr worker = makeEffectWorkerPtr(factory.createWorker(c.id));
        ASSERT_TRUE(worker) << c.id;
        EXPECT_STREQ(worker->metaObject()->className(), c.className);
        // The class name is the same for the two colour maps, so the id in the record is what
        // shows that each worker was made for the map that was asked for.
        EXPECT_EQ(worker->options().id, QString::fromLatin1(c.id));
        EXPECT_EQ(worker->parent(), nullptr);
    }
    EXPECT_EQ(factory.createWorker("com.glimora.colorful.unknown"), nullptr);
}

TEST(EffectPluginTest, APluginFactoryIsLoadedAndItsWorkersBind) {
    // The text file has a library's suffix and must fail to load without keeping the real plugin
    // beside it from being found.
    GroupFolder folder({{"groups.json", groupFile({group("com.glimora.pluginGroup", 5)})},
                        {"libnot-a-plugin.so", "this is no library"}});
    // The plugin has to be copied before the manager is built. QFile::copy doesn't overwrite an
    // existing file, which is no concern in a fresh folder.
    ASSERT_TRUE(QFile::copy(QStringLiteral(TEST_EFFECT_PLUGIN),
                            QDir(folder.path()).filePath("effects/libTestEffectPlugin.so")));
    ProgramFolder cwd(folder.path());
    EffectsManager manager;

    const QString echo = QStringLiteral("com.glimora.pluginGroup.echo");
    ASSERT_TRUE(manager.hasEffect(echo));
    // The effect's own order, from the plugin's record; the 5 in the file belongs to the group.
    EXPECT_EQ(manager.effectOptions(echo).order, 7);
    EXPECT_TRUE(manager.groupInfo("com.glimora.pluginGroup").effects.contains(echo));

    const AbsRGBControllerPtr controller = makeController("PLUGIN:01", {2});
    const IEffectWorkerPtr worker = manager.bindWorker(controller, echo);
    ASSERT_TRUE(worker);
    const auto *recorder = static_cast<RecordingController *>(controller.data());
    ASSERT_FALSE(recorder->frames.isEmpty());
    // One line of two LEDs, both in the plugin's fixed colour, shows that its worker reaches the
    // controller by the same path as a built-in one.
    EXPECT_EQ(recorder->frames.last(), (QVector<QVector<GM_RGB>>{QVector<GM_RGB>(2, {1, 2, 3})}));
    manager.unbindWorker("PLUGIN:01");
}

} // namespace
