/*
 * Checks the screen capture mode from three sides: the option's setter, the reader of the stored
 * setting, and the option the manager publishes on the application, whose changes reach
 * global.json. The setter refuses a mode out of range and keeps the old one, while the reader
 * clamps a whole number to the nearest mode. The stored setting and the published option are
 * shared by the whole process, so tests that change them put the old value back.
 */
#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "DeskCaptureOption.h"
#include "DeskDuplManager.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

namespace {

struct SetModeCase {
    const char *name;
    int start;
    int asked;
    int expected;
    int notifications;
};

class CaptureModeSetter : public ::testing::TestWithParam<SetModeCase> {};

TEST_P(CaptureModeSetter, AcceptsOnlyModesThatExist) {
    const SetModeCase &c = GetParam();
    DeskCaptureOption option;
    // The total comes before the mode because it sets the range: with 3, modes 0 to 2 are
    // accepted.
    option.setTotalOfMode(3);
    option.setCurMode(c.start);
    // The spy starts after the starting mode is set, so only the asked change is counted.
    QSignalSpy changed(&option, &DeskCaptureOption::curModeChanged);
    option.setCurMode(c.asked);
    EXPECT_EQ(option.curMode(), c.expected);
    EXPECT_EQ(changed.count(), c.notifications);
    // Reads through the property system too, the way in for code that holds only a QObject
    // pointer.
    EXPECT_EQ(option.property("curMode").toInt(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaptureModeSetter,
    ::testing::Values(SetModeCase{"to_one", 0, 1, 1, 1}, SetModeCase{"to_two", 1, 2, 2, 1},
                      SetModeCase{"same", 2, 2, 2, 0}, SetModeCase{"past_the_last", 0, 3, 0, 0},
                      SetModeCase{"negative", 1, -1, 1, 0}),
    [](const ::testing::TestParamInfo<SetModeCase> &info) { return info.param.name; });

struct StoredModeCase {
    const char *name;
    QJsonValue stored;
    int expected;
};

class StoredCaptureMode : public ::testing::TestWithParam<StoredModeCase> {};

TEST_P(StoredCaptureMode, IsClampedWhenRead) {
    ConfigurationManager *config = ConfigurationManager::instance();
    const QJsonValue before = config->globalValue(ConfigKeys::screenCaptureMode);
    config->setGlobalValue(QLatin1String(ConfigKeys::screenCaptureMode), GetParam().stored);
    // EXPECT lets the test go on after a failure, so the old value is restored below.
    EXPECT_EQ(DeskDuplManager::savedCaptureMode(), GetParam().expected);
    config->setGlobalValue(QLatin1String(ConfigKeys::screenCaptureMode), before);
}

// Whole numbers are clamped, even those beyond int: 1e10 gives 2, where QJsonValue::toInt() alone
// would fall back to 0. Fractions, texts and booleans are not converted but read as 0.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredCaptureMode,
    ::testing::Values(StoredModeCase{"missing", QJsonValue(QJsonValue::Undefined), 0},
                      StoredModeCase{"one", QJsonValue(1), 1},
                      StoredModeCase{"two", QJsonValue(2), 2},
                      StoredModeCase{"seven", QJsonValue(7), 2},
                      StoredModeCase{"minus_one", QJsonValue(-1), 0},
                      StoredModeCase{"beyond_int", QJsonValue(1e10), 2},
                      StoredModeCase{"far_below", QJsonValue(-1e10), 0},
                      StoredModeCase{"fraction", QJsonValue(1.5), 0},
                      StoredModeCase{"text", QJsonValue(QStringLiteral("2")), 0},
                      StoredModeCase{"boolean", QJsonValue(true), 0}),
    [](const ::testing::TestParamInfo<StoredModeCase> &info) { return info.param.name; });

QJsonObject globalFileOnDisk() {
    EXPECT_TRUE(TestSupport::settingsOnDisk());
    QFile file(ConfigurationManager::instance()->configPath() + QStringLiteral("/global.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        // An empty object makes the callers' toInt(-1) give -1, which matches no mode, so a file
        // that can't be opened fails their checks.
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

TEST(CaptureModeOption, IsPublishedAsAnObjectPointerAndSavedAtOnce) {
    // The manager must exist before the property is read.
    DeskDuplManager::instance();
    const QVariant published = qApp->property(DeskDuplManager::kOptionProperty);
    // The exact type matters: the property has to hold a plain QObject pointer, which readers then
    // cast.
    ASSERT_EQ(published.userType(), QMetaType::QObjectStar);
    auto *option = qobject_cast<DeskCaptureOption *>(published.value<QObject *>());
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(option->totalOfMode(), 3);
    const int before = option->curMode();

    // Picks a mode that differs from the current one (1 becomes 2, 0 and 2 become 1), as setting
    // the same mode again notifies nobody.
    option->setCurMode(before == 1 ? 2 : 1);
    const int chosen = option->curMode();
    EXPECT_EQ(globalFileOnDisk().value(QStringLiteral("screenCaptureMode")).toInt(-1), chosen)
        << "written to the file the moment it changed";

    // With a total of 3 the last mode is 2, so 3 is refused and neither the option nor the file
    // may move.
    option->setCurMode(3);
    EXPECT_EQ(option->curMode(), chosen);
    EXPECT_EQ(globalFileOnDisk().value(QStringLiteral("screenCaptureMode")).toInt(-1), chosen)
        << "a refused mode is not stored";

    option->setCurMode(before);
    EXPECT_EQ(globalFileOnDisk().value(QStringLiteral("screenCaptureMode")).toInt(-1), before);
}

} // namespace
