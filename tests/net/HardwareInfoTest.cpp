#include "NetTestSupport.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "FeedbackManager.h"
#include "HardwareInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

bool matches(const QString &text, const QString &pattern) {
    return QRegularExpression(pattern).match(text).hasMatch();
}

TEST(HardwareInfoTest, EveryFieldThisMachineHasIsFilledIn) {
    EXPECT_FALSE(HardwareInfo::cpuType().isEmpty());
    EXPECT_TRUE(matches(HardwareInfo::get_cpuId(), "^[0-9A-F]+$"))
        << HardwareInfo::get_cpuId().toStdString();
    EXPECT_TRUE(matches(HardwareInfo::memory(), "^可用 \\d+\\.\\d\\d GB / 共 \\d+\\.\\d\\d GB$"))
        << HardwareInfo::memory().toStdString();
    EXPECT_TRUE(matches(HardwareInfo::disk(), "^(\\S+ \\d+\\.\\dG/\\d+\\.\\dG {7})+$"))
        << HardwareInfo::disk().toStdString();
    EXPECT_TRUE(matches(HardwareInfo::osVersion(), "^\\S+ \\S* ?(32|64)bits$"))
        << HardwareInfo::osVersion().toStdString();
    EXPECT_TRUE(
        matches(HardwareInfo::screen(), "^\\(\\d+ X \\d+\\) X \\d+(、 \\(\\d+ X \\d+\\) X \\d+)*$"))
        << HardwareInfo::screen().toStdString();
    EXPECT_TRUE(matches(HardwareInfo::getMacStr("0"), "^[0-9A-F]{12}$"));
    if (!QDir("/sys/class/drm").entryList({"card*"}, QDir::Dirs | QDir::System).isEmpty()) {
        EXPECT_FALSE(HardwareInfo::dCard().isEmpty());
    }
}

TEST(HardwareInfoTest, TheArchiveIsNamedAfterTheMachineAndTheTime) {
    FeedbackManager feedback;
    const QString expected = "^Glimora_" + HardwareInfo::getMacStr("0") +
                             HardwareInfo::get_cpuId() +
                             "_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.zip$";
    EXPECT_EQ(QFileInfo(feedback.feedbackFileName()).absolutePath(),
              ConfigurationManager::instance()->configPath());
    EXPECT_TRUE(matches(QFileInfo(feedback.feedbackFileName()).fileName(), expected))
        << feedback.feedbackFileName().toStdString();

    // The summary is recorded in the global settings at construction.
    ConfigurationManager *config = ConfigurationManager::instance();
    EXPECT_EQ(config->globalValue(ConfigKeys::sysInfoMac).toString(), HardwareInfo::getMacStr("0"));
    EXPECT_EQ(config->globalValue(ConfigKeys::sysInfoCpuId).toString(), HardwareInfo::get_cpuId());
    EXPECT_EQ(config->globalValue(ConfigKeys::sysInfoOsVersion).toString(),
              HardwareInfo::osVersion());
    for (const char *key :
         {ConfigKeys::sysInfoMemory, ConfigKeys::sysInfoCpuType, ConfigKeys::sysInfoDCard,
          ConfigKeys::sysInfoScreen, ConfigKeys::sysInfoDisk}) {
        EXPECT_TRUE(config->globalValue(key).isString()) << key;
    }
}

TEST(HardwareInfoTest, SystemFilesAreReadTheWayTheKernelWritesThem) {
    EXPECT_EQ(HardwareInfo::cpuTypeFrom("processor\t: 0\nvendor_id\t: GenuineIntel\n"
                                        "model name\t: Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz\n"
                                        "processor\t: 1\nmodel name\t: other\n"),
              "Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz");
    EXPECT_EQ(HardwareInfo::cpuTypeFrom("processor\t: 0\nHardware\t: BCM2835\n"), "");

    EXPECT_EQ(HardwareInfo::memoryFrom("MemTotal:       16662856 kB\nMemFree:         1000 kB\n"
                                       "MemAvailable:    7895040 kB\n"),
              "可用 7.53 GB / 共 15.89 GB");
    EXPECT_EQ(HardwareInfo::memoryFrom("MemTotal: 1 kB\n"), "");
}

TEST(HardwareInfoTest, GraphicsCardsAreNamedByDriverAndIdsOnePerLine) {
    QTemporaryDir sys;
    ASSERT_TRUE(sys.isValid());
    auto card = [&](const QString &name, const QString &driver, const QByteArray &vendor,
                    const QByteArray &device) {
        const QString folder = sys.filePath("devices/" + name);
        QDir().mkpath(folder);
        QDir().mkpath(sys.filePath("drivers/" + driver));
        ASSERT_TRUE(NetTest::writeFile(folder + "/vendor", vendor + "\n"));
        ASSERT_TRUE(NetTest::writeFile(folder + "/device", device + "\n"));
        ASSERT_TRUE(QFile::link(sys.filePath("drivers/" + driver), folder + "/driver"));
        QDir().mkpath(sys.filePath("drm/" + name));
        ASSERT_TRUE(QFile::link(folder, sys.filePath("drm/" + name + "/device")));
    };
    QDir().mkpath(sys.filePath("drm"));
    EXPECT_EQ(HardwareInfo::dCardFrom(sys.filePath("drm")), "");
    card("card0", "i915", "0x8086", "0x3e92");
    QDir().mkpath(sys.filePath("drm/card0-HDMI-A-1")); // a connector, not a card
    EXPECT_EQ(HardwareInfo::dCardFrom(sys.filePath("drm")), "i915 (8086:3e92)");
    card("card1", "amdgpu", "0x1002", "0x73bf");
    EXPECT_EQ(HardwareInfo::dCardFrom(sys.filePath("drm")), "i915 (8086:3e92)\namdgpu (1002:73bf)");
    EXPECT_EQ(HardwareInfo::dCardFrom(sys.filePath("missing")), "");
}

TEST(HardwareInfoTest, OnlyRealSixByteAddressesNameTheMachine) {
    const struct {
        const char *address;
        bool real;
    } cases[] = {
        {"02FC00000001", true},  {"5ef28d7ea398", true},       {"", false},
        {"000000000000", false}, {"0011223344", false},        {"00112233445566778899", false},
        {"GG1122334455", false}, {"00:11:22:33:44:55", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(HardwareInfo::isRealHardwareAddress(c.address), c.real);
    }
}

} // namespace
