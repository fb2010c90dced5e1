#include "GlimoraProcess.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QList>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr int kKeptLogs = 40;
constexpr int kKeptDeviceLogs = 20;
const QString kNameTime = QStringLiteral("yyyy_MM_dd_hh_mm_ss");

// Logs that were there before the runs, a minute apart: named by the clock that made them and
// last changed at the moment that clock showed, the earliest first.
QStringList writeEarlierLogs(const QString &folder, const QDateTime &firstName,
                             const QDateTime &firstChange, int count) {
    QDir().mkpath(folder);
    QStringList names;
    for (int i = 0; i < count; ++i) {
        const QString name = firstName.addSecs(60 * i).toString(kNameTime) + ".log";
        QFile file(folder + "/" + name);
        if (!file.open(QIODevice::WriteOnly)) {
            ADD_FAILURE() << "cannot write " << file.fileName().toStdString();
            return names;
        }
        file.write("from an earlier run\n");
        file.flush();
        if (!file.setFileTime(firstChange.addSecs(60 * i), QFileDevice::FileModificationTime)) {
            ADD_FAILURE() << "cannot date " << file.fileName().toStdString();
        }
        names << name;
    }
    return names;
}

QSet<QString> logsIn(const QString &folder) {
    const QStringList names = QDir(folder).entryList({"*.log"}, QDir::Files);
    return QSet<QString>(names.begin(), names.end());
}

// The logs a run made: those that were not there before it.
QSet<QString> newLogs(const QString &folder, const QSet<QString> &before) {
    return logsIn(folder) - before;
}

// The folders full of logs from an earlier clock, then two runs of the real program in a time
// zone of the case's. Names are local times, so the runs' own names are not always the newest
// there: when they are the oldest, only knowing which files are the run's own and the last run's
// keeps them.
struct ClockCase {
    const char *what;
    const char *zone;      // TZ of the two runs, in POSIX form
    int zoneOffsetSecs;    // its distance from UTC
    QDateTime firstName;   // the earliest earlier log's name, as its clock showed it
    QDateTime firstChange; // and its last change
};

// Two runs of the real program: each run keeps its own logs, and the second keeps the first's;
// of the earlier logs the earliest go.
TEST(LogRetention, TheRunsOwnLogsAndThePreviousOnesStayHoweverTheOthersAreDated) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime clockYearsAhead(QDate(2040, 1, 1), QTime(0, 0), Qt::UTC);
    const ClockCase cases[] = {
        // Dated later than both runs: they go first, and the runs' logs are never at risk by
        // their dates alone.
        {"a clock years ahead, set right since", "UTC0", 0, clockYearsAhead, clockYearsAhead},
        // Named in Tokyo within the last hour: some seventeen hours ahead of Los Angeles's
        // clock, so the runs' own logs are older by name than every one of them.
        {"a flight from Tokyo to Los Angeles", "PST8", -8 * 3600, now.addSecs(9 * 3600 - 3600),
         now.addSecs(-3600)},
    };
    for (const ClockCase &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QString logs = home.path() + "/config/Glimora/logs";
        const QString devices = logs + "/devices";
        const QStringList earlier = writeEarlierLogs(logs, c.firstName, c.firstChange, kKeptLogs);
        const QStringList earlierDevices =
            writeEarlierLogs(devices, c.firstName, c.firstChange, kKeptDeviceLogs);
        QProcessEnvironment env = TestSupport::privateHomeEnvironment(home.path());
        env.insert("GLIMORA_SERIAL_PORTS", ""); // no controllers from this machine
        env.insert("TZ", c.zone);

        QSet<QString> runLogs;
        QSet<QString> runDeviceLogs;
        QString lastName; // the later of the names the run before gave its two logs
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            // A start in a second the run before named a log by would share that name: each log
            // is named when it is made, and on a loaded machine the second log may be made a
            // second after the first.
            ASSERT_TRUE(TestSupport::waitUntil([&] {
                return QDateTime::currentDateTimeUtc()
                           .addSecs(c.zoneOffsetSecs)
                           .toString(kNameTime) > lastName;
            }));
            const QSet<QString> before = logsIn(logs);
            const QSet<QString> devicesBefore = logsIn(devices);
            GlimoraProcess program(env);
            ASSERT_TRUE(program.start({"--auto_startup"}));
            // Its start is over once it listens for a second instance.
            ASSERT_TRUE(TestSupport::waitUntil([&] {
                return QFile::exists(home.path() + "/runtime/GlimoraSingleApp.socket") ||
                       program.process().state() == QProcess::NotRunning;
            }));
            const QSet<QString> made = newLogs(logs, before);
            const QSet<QString> madeDevice = newLogs(devices, devicesBefore);
            ASSERT_EQ(made.size(), 1) << "while it runs";
            ASSERT_EQ(madeDevice.size(), 1) << "while it runs";
            lastName =
                std::max(made.values().first(), madeDevice.values().first()).section('.', 0, 0);
            EXPECT_TRUE(program.stop());
            runLogs += made;
            runDeviceLogs += madeDevice;

            const QSet<QString> kept = logsIn(logs);
            const QSet<QString> keptDevices = logsIn(devices);
            for (const QString &name : runLogs) {
                EXPECT_TRUE(kept.contains(name)) << name.toStdString() << " is gone";
            }
            for (const QString &name : runDeviceLogs) {
                EXPECT_TRUE(keptDevices.contains(name)) << "devices/" << name.toStdString();
            }
            EXPECT_EQ(kept.size(), kKeptLogs);
            EXPECT_EQ(keptDevices.size(), kKeptDeviceLogs);
        }
        // One earlier log made room for each run, the earliest first.
        const QSet<QString> kept = logsIn(logs);
        const QSet<QString> keptDevices = logsIn(devices);
        for (int i = 0; i < earlier.size(); ++i) {
            EXPECT_EQ(kept.contains(earlier.at(i)), i >= 2) << earlier.at(i).toStdString();
        }
        for (int i = 0; i < earlierDevices.size(); ++i) {
            EXPECT_EQ(keptDevices.contains(earlierDevices.at(i)), i >= 2)
                << "devices/" << earlierDevices.at(i).toStdString();
        }

        QFile firstLog(logs + "/" + runLogs.values().first());
        ASSERT_TRUE(firstLog.open(QIODevice::ReadOnly));
        EXPECT_TRUE(firstLog.readAll().contains("[TerminationSignals]: Received signal 15"));
    }
}

} // namespace
