/*
 * Checks the machine description that HardwareInfo builds, in two ways. The live functions are
 * matched by pattern, because their values differ from machine to machine, while those ending in
 * From are given made-up text, folders or mount tables, so that exact answers can be demanded. One
 * test builds a FeedbackManager and compares its archive name and recorded settings with the same
 * live functions. The stalled mount test changes the program's own surroundings: it enters a mount
 * namespace, starts a bus and a portal daemon, stops the daemon and asks for the disks on a second
 * thread. There unavailable() must come before make(), and end() before the thread is joined.
 */
#include "NetTestSupport.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "FeedbackManager.h"
#include "HardwareInfo.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <mntent.h>
#include <sched.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace {

// The search may hit anywhere in the text, so a pattern speaks for the whole text only when it is
// anchored with ^ and $, as those of the callers are. An invalid pattern matches nothing and gives
// false.
bool matches(const QString &text, const QString &pattern) {
    return QRegularExpression(pattern).match(text).hasMatch();
}

TEST(HardwareInfoTest, EveryFieldThisMachineHasIsFilledIn) {
    EXPECT_FALSE(HardwareInfo::cpuType().isEmpty());
    EXPECT_TRUE(matches(HardwareInfo::get_cpuId(), "^[0-9A-F]+$"))
        << HardwareInfo::get_cpuId().toStdString();
    EXPECT_TRUE(matches(HardwareInfo::memory(), "^可用 \\d+\\.\\d\\d GB / 共 \\d+\\.\\d\\d GB$"))
        << HardwareInfo::memory().toStdString();
    // One entry per mount point, each followed by seven spaces, the last one too. The + demands at
    // least one disk, and \S+ takes mount points without a space.
    EXPECT_TRUE(matches(HardwareInfo::disk(), "^(\\S+ \\d+\\.\\dG/\\d+\\.\\dG {7})+$"))
        << HardwareInfo::disk().toStdString();
    // The middle word may be missing together with its space: both "name 64bits" and "name 1.2
    // 64bits" match.
    EXPECT_TRUE(matches(HardwareInfo::osVersion(), "^\\S+ \\S* ?(32|64)bits$"))
        << HardwareInfo::osVersion().toStdString();
    // At least one screen is demanded; further ones are joined by "、 ", as in "(1920 X 1080) X 1、
    // (1280 X 720) X 1".
    EXPECT_TRUE(
        matches(HardwareInfo::screen(), "^\\(\\d+ X \\d+\\) X \\d+(、 \\(\\d+ X \\d+\\) X \\d+)*$"))
        << HardwareInfo::screen().toStdString();
    EXPECT_TRUE(matches(HardwareInfo::getMacStr("0"), "^[0-9A-F]{12}$"));
    // A card can be demanded only where the kernel lists one. A machine without a graphics card,
    // such as a build server, passes whatever dCard() gives.
    if (!QDir("/sys/class/drm").entryList({"card*"}, QDir::Dirs | QDir::System).isEmpty()) {
        EXPECT_FALSE(HardwareInfo::dCard().isEmpty());
    }
}

TEST(HardwareInfoTest, TheArchiveIsNamedAfterTheMachineAndTheTime) {
    FeedbackManager feedback;
    // The two ids go into the pattern unescaped, which works because they consist of hexadecimal
    // digits. The time is checked by its form alone, as in 2024-01-02_03-04-05, since the moment
    // of construction is not known here.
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
    // These are only checked for being texts, not for their value: the free memory and free disk
    // space may have changed since the constructor asked for them. An empty text passes too, as
    // for a machine without a graphics card.
    for (const char *key :
         {ConfigKeys::sysInfoMemory, ConfigKeys::sysInfoCpuType, ConfigKeys::sysInfoDCard,
          ConfigKeys::sysInfoScreen, ConfigKeys::sysInfoDisk}) {
        EXPECT_TRUE(config->globalValue(key).isString()) << key;
    }
}

TEST(HardwareInfoTest, SystemFilesAreReadTheWayTheKernelWritesThem) {
    // With several processors the first model name is taken; the "other" of processor 1 must not
    // replace it or be added to it.
    EXPECT_EQ(HardwareInfo::cpuTypeFrom("processor\t: 0\nvendor_id\t: GenuineIntel\n"
                                        "model name\t: Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz\n"
                                        "processor\t: 1\nmodel name\t: other\n"),
              "Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz");
    // Without a model name line the answer is empty: the Hardware line is no substitute.
    EXPECT_EQ(HardwareInfo::cpuTypeFrom("processor\t: 0\nHardware\t: BCM2835\n"), "");

    // The kernel counts in kB, so GB means a division by 1024 * 1024: 16662856 / 1048576 = 15.89
    // and 7895040 / 1048576 = 7.53. The free amount comes from MemAvailable; MemFree would have
    // given 0.00 here.
    EXPECT_EQ(HardwareInfo::memoryFrom("MemTotal:       16662856 kB\nMemFree:         1000 kB\n"
                                       "MemAvailable:    7895040 kB\n"),
              "可用 7.53 GB / 共 15.89 GB");
    // With one of the two amounts missing the whole text is empty, not half filled in.
    EXPECT_EQ(HardwareInfo::memoryFrom("MemTotal: 1 kB\n"), "");
}

TEST(HardwareInfoTest, GraphicsCardsAreNamedByDriverAndIdsOnePerLine) {
    QTemporaryDir sys;
    ASSERT_TRUE(sys.isValid());
    // Lays out one card as sysfs does: drm/<name>/device is a link to the device's folder, which
    // holds the vendor and device files and a driver link whose target carries the driver's name.
    // A failing ASSERT in here leaves the lambda only, and the test goes on.
    auto card = [&](const QString &name, const QString &driver, const QByteArray &vendor,
                    const QByteArray &device) {
        const QString folder = sys.filePath("devices/" + name);
        QDir().mkpath(folder);
        QDir().mkpath(sys.filePath("drivers/" + driver));
        // The files end in a line break as the kernel's do, and the ids start with 0x. Neither may
        // show up in the answer: "0x8086\n" becomes "8086".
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
    // Cards are separated by a line break, with none after the last.
    EXPECT_EQ(HardwareInfo::dCardFrom(sys.filePath("drm")), "i915 (8086:3e92)\namdgpu (1002:73bf)");
    // A folder that does not exist gives the same empty answer as one without cards.
    EXPECT_EQ(HardwareInfo::dCardFrom(sys.filePath("missing")), "");
}

// The text diskFrom() gives for the mount points listed, in that order: each with its free and
// total size (the total as the system tells it, the free space changes under a running build).
QString diskPattern(const QStringList &mountPoints) {
    QString pattern = QStringLiteral("^");
    for (const QString &mountPoint : mountPoints) {
        // Bytes are turned into units of 1024³ with one decimal: 53687091200 bytes give "50.0G".
        // The value must be worded exactly as diskFrom() words it, since it is compared as literal
        // text.
        const QString total =
            QString::number(QStorageInfo(mountPoint).bytesTotal() / (1024.0 * 1024.0 * 1024.0), 'f',
                            1) +
            QLatin1Char('G');
        // The path and the total are escaped because both may hold characters with a meaning in a
        // pattern, such as the dot in "50.0G".
        pattern += QRegularExpression::escape(mountPoint) + QStringLiteral(" \\d+\\.\\dG/") +
                   QRegularExpression::escape(total) + QStringLiteral(" {7}");
    }
    // An empty list leaves "^$", which matches the empty text alone, so the cases without disks
    // demand an empty answer.
    return pattern + QLatin1Char('$');
}

TEST(HardwareInfoTest, DisksAreTheBlockDevicesOfTheMountTableEachOnce) {
    QTemporaryDir places;
    ASSERT_TRUE(places.isValid());
    // Every mount point is a real folder: what is left out is left out for what it is, not
    // because it cannot be asked.
    for (const char *folder : {"a", "b", "with space", "fuse", "nfs", "tmp"}) {
        ASSERT_TRUE(QDir(places.path()).mkpath(folder)) << folder;
    }
    const QString a = places.filePath("a");
    const QString b = places.filePath("b");
    const QString spaced = places.filePath("with space");
    const QString table = places.filePath("mounts");
    // Writes a row as the kernel does, with a space in the mount point given as the octal escape
    // \040. An unescaped space would end the field early: "with" would be taken for the mount
    // point and "space" for the type.
    auto line = [](const char *device, const QString &at, const char *type) {
        return QStringLiteral("%1 %2 %3 rw,relatime 0 0\n")
            .arg(QLatin1String(device), QString(at).replace(" ", "\\040"), QLatin1String(type));
    };
    // Rows whose first field names no device below /dev. They are mixed into several cases to show
    // that they neither appear nor disturb the rows around them.
    const QString others = line("portal", places.filePath("fuse"), "fuse.portal") +
                           line("server:/export", places.filePath("nfs"), "nfs4") +
                           line("tmpfs", places.filePath("tmp"), "tmpfs") +
                           line("proc", "/proc", "proc");
    // Devices are told apart by the name in the table, not by the file system behind the folder: a
    // and b lie in the same temporary folder, yet sdb1 and sda1 are both expected. The /dev/shm
    // row is dropped for its place, although its device would qualify.
    const struct {
        const char *what;
        QString table;
        QStringList disks;
    } cases[] = {
        {"file systems that are not block devices", others, {}},
        {"a device mounted twice, at its first place",
         line("/dev/sdb1", b, "ext4") + others + line("/dev/sdb1", a, "ext4"),
         {b}},
        {"devices in the table's order",
         line("/dev/sdb1", b, "ext4") + line("/dev/sda1", a, "xfs"),
         {b, a}},
        {"a mount point with a space", others + line("/dev/sdc1", spaced, "ext4"), {spaced}},
        {"a mount point that is gone", line("/dev/sdd1", places.filePath("gone"), "ext4"), {}},
        {"a device bound into the system's own places",
         line("/dev/sde1", "/dev/shm", "ext4") + line("/dev/sda1", a, "ext4"),
         {a}},
        {"an empty table", "", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(NetTest::writeFile(table, c.table.toUtf8()));
        const QString text = HardwareInfo::diskFrom(table);
        EXPECT_TRUE(matches(text, diskPattern(c.disks))) << text.toStdString();
    }
    EXPECT_EQ(HardwareInfo::diskFrom(places.filePath("missing")), "");
}

// A FUSE mount whose daemon is stopped (SIGSTOP), as a document portal stalled at log-in: every
// statfs() of it waits until the daemon runs again. The mount is made in a mount namespace of
// the test program's own, so that nothing else on the machine that walks the mounts waits on
// it; the daemon is started again, ended and the mount taken away whatever the outcome.
class StoppedFuseMount {
public:
    // What this machine lacks for such a mount (no FUSE, no mount namespace); empty when it
    // has it all. Enters the namespace.
    QString unavailable() {
        // The two programs are looked for before the namespace is entered, so a machine lacking
        // them is skipped with nothing changed.
        if (!QFileInfo(QString::fromLatin1(kPortal)).isExecutable()) {
            return QString::fromLatin1(kPortal) + QStringLiteral(" is not installed");
        }
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            return QStringLiteral("dbus-daemon is not installed");
        }
        // Opening the device tells more than its existence, since the user may lack the
        // permission. The descriptor serves for this question only and is closed at once.
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0) {
            return QStringLiteral("/dev/fuse: ") + QString::fromLocal8Bit(std::strerror(errno));
        }
        ::close(fuse);
        // The order matters twice. If unshare() fails, mount() is not tried, as it would then
        // change the machine's own mounts. And without making everything below "/" private, a
        // mount made in the new namespace could still spread to the old one. The calling thread
        // stays in the namespace, and the threads and processes it starts later inherit it.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return QStringLiteral("no mount namespace of its own: ") +
                   QString::fromLocal8Bit(std::strerror(errno));
        }
        return QString();
    }

    // Why the mount could not be made; empty once it is there and its daemon stopped.
    QString make() {
        // mkdir() fails for a folder that exists, so make() works once per object.
        if (!m_dir.isValid() || !QDir(m_dir.path()).mkdir(QStringLiteral("run"))) {
            return QStringLiteral("no temporary folder");
        }
        // A runtime folder has to belong to its user alone, so group and others get no access.
        QFile::setPermissions(m_dir.filePath("run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The portal mounts at "doc" below its runtime folder. isMounted() compares with this very
        // path.
        m_mountPoint = m_dir.filePath(QStringLiteral("run/doc"));

        // A bus of its own, with nothing to start on demand.
        const QString address = QStringLiteral("unix:path=") + m_dir.filePath("bus");
        NetTest::writeFile(m_dir.filePath("bus.conf"),
                           "<!DOCTYPE busconfig PUBLIC "
                           "\"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>" +
                               address.toUtf8() +
                               "</listen><policy context=\"default\"><allow send_destination=\"*\" "
                               "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow "
                               "own=\"*\"/></policy>"
                               "</busconfig>\n");
        // --nofork keeps the bus a child of this process, so that end() can stop it. The address
        // it prints to standard output is the sign that it is listening, which is what the wait
        // below is for; having started alone would not tell.
        m_bus.start(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
                    {QStringLiteral("--config-file=") + m_dir.filePath("bus.conf"),
                     QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted() || !m_bus.waitForReadyRead(kWaitMs)) {
            return QStringLiteral("the private bus did not start: ") +
                   QString::fromLocal8Bit(m_bus.readAllStandardError());
        }

        // Both values replace those of the user's session: otherwise the portal would join the
        // real session bus and mount into the real runtime folder.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath("run"));
        m_portal.setProcessEnvironment(environment);
        m_portal.setProcessChannelMode(QProcess::MergedChannels);
        m_portal.start(QString::fromLatin1(kPortal), QStringList());
        QElapsedTimer waited;
        waited.start();
        // Looks every 20 ms until the mount is listed, and gives up when the portal has ended or
        // kWaitMs has passed.
        while (!isMounted()) {
            if (m_portal.state() == QProcess::NotRunning || waited.elapsed() > kWaitMs) {
                // A wait of zero takes in the output that is already there. The arg() with three
                // texts fills its places in one go, so a "%1" within that output stays as it is.
                m_portal.waitForReadyRead(0);
                return QStringLiteral("xdg-document-portal did not mount %1 (%2): %3")
                    .arg(m_mountPoint,
                         m_portal.state() == QProcess::NotRunning
                             ? QStringLiteral("it ended")
                             : QStringLiteral("still waiting after %1 s").arg(kWaitMs / 1000),
                         QString::fromLocal8Bit(m_portal.readAll()));
            }
            QThread::msleep(20);
        }
        ::kill(pid_t(m_portal.processId()), SIGSTOP);
        // end() needs to know this: a stopped process does not act on a request to terminate until
        // it is continued.
        m_stopped = true;
        return QString();
    }

    QString mountPoint() const { return m_mountPoint; }

    // Lets the daemon run and ends it: what waited on the mount is answered.
    void end() {
        if (m_portal.state() != QProcess::NotRunning) {
            if (m_stopped) {
                ::kill(pid_t(m_portal.processId()), SIGCONT);
                m_stopped = false;
            }
            m_portal.terminate();
            if (!m_portal.waitForFinished(kWaitMs)) {
                m_portal.kill();
                m_portal.waitForFinished();
            }
        }
        // Asked after the daemon has ended, for a mount it left behind. The -z detaches it even
        // while something still uses it.
        if (!m_mountPoint.isEmpty() && isMounted()) {
            QProcess::execute(QStringLiteral("fusermount3"),
                              {QStringLiteral("-u"), QStringLiteral("-z"), m_mountPoint});
        }
        // The bus goes last, because the portal is connected to it.
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            m_bus.waitForFinished();
        }
    }
    // Covers the ways out of a test that do not reach its own call of end(). After such a call
    // this one finds nothing left to do, as each step looks at the present state first.
    ~StoppedFuseMount() { end(); }

    // One limit in milliseconds for each longer wait, the test's own included; divided by 1000 it
    // gives the 30 s of the messages.
    static constexpr int kWaitMs = 30000;
    static constexpr const char *kPortal = "/usr/libexec/xdg-document-portal";

private:
    // Reads the mount table instead of asking the mount point, since a question to the mount
    // itself would hang once the daemon is stopped. A table that cannot be opened counts as not
    // mounted.
    bool isMounted() const {
        bool found = false;
        if (FILE *table = ::setmntent("/proc/self/mounts", "re")) {
            while (const mntent *entry = ::getmntent(table)) {
                found = found || QFile::decodeName(entry->mnt_dir) == m_mountPoint;
            }
            ::endmntent(table);
        }
        return found;
    }

    // Declared first and so destroyed last, after the processes that use the files in it.
    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_portal;
    QString m_mountPoint;
    bool m_stopped = false;
};

TEST(HardwareInfoTest, AStalledFuseMountDoesNotHoldTheDiskSummary) {
    StoppedFuseMount stalled;
    const QString lacking = stalled.unavailable();
    if (!lacking.isEmpty()) {
        GTEST_SKIP() << "no FUSE mount can be made here: " << lacking.toStdString();
    }
    const QString failed = stalled.make();
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    std::promise<QString> answer;
    std::future<QString> answered = answer.get_future();
    // disk() is asked on a thread of its own, so that this one can stop waiting for it should it
    // hang.
    std::thread asker([&answer] { answer.set_value(HardwareInfo::disk()); });
    // The outcome is only noted here and asserted after the join. Leaving the test now would
    // destroy a thread that is still joinable, which ends the program, and a hanging thread can be
    // joined only once end() has let the daemon run.
    const bool inTime = answered.wait_for(std::chrono::milliseconds(StoppedFuseMount::kWaitMs)) ==
                        std::future_status::ready;
    stalled.end();
    asker.join();
    ASSERT_TRUE(inTime) << "disk() is still waiting after " << StoppedFuseMount::kWaitMs / 1000
                        << " s, on the stopped FUSE mount at "
                        << stalled.mountPoint().toStdString();
    const QString text = answered.get();
    // The other disks must still be there: an empty answer would be quick as well, but fails this
    // pattern.
    EXPECT_TRUE(matches(text, "^(\\S+ \\d+\\.\\dG/\\d+\\.\\dG {7})+$")) << text.toStdString();
    EXPECT_FALSE(text.contains(stalled.mountPoint())) << text.toStdString();
}

TEST(HardwareInfoTest, OnlyRealSixByteAddressesNameTheMachine) {
    // An address counts with exactly twelve hexadecimal digits of either case, not all of them
    // zero. "0011223344" has ten and fails, as do twenty digits, letters beyond F and an address
    // written with colons.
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
