#include "GlimoraProcess.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr int kKeptLogs = 40;
constexpr int kKeptDeviceLogs = 20;
const QString kNameTime = QStringLiteral("yyyy_MM_dd_hh_mm_ss");

// Logs of a clock that was years ahead: named and last changed in 2040, a minute apart.
void writeFutureLogs(const QString &folder, int count) {
    QDir().mkpath(folder);
    const QDateTime base(QDate(2040, 1, 1), QTime(0, 0));
    for (int i = 0; i < count; ++i) {
        const QDateTime at = base.addSecs(60 * i);
        QFile file(folder + "/" + at.toString(kNameTime) + ".log");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("from a clock that was wrong\n");
        file.flush();
        ASSERT_TRUE(file.setFileTime(at, QFileDevice::FileModificationTime));
    }
}

QSet<QString> logsIn(const QString &folder) {
    const QStringList names = QDir(folder).entryList({"*.log"}, QDir::Files);
    return QSet<QString>(names.begin(), names.end());
}

// The logs a run made: those that were not there before it.
QSet<QString> newLogs(const QString &folder, const QSet<QString> &before) {
    return logsIn(folder) - before;
}

// Two runs of the real program after its clock was years ahead and has been set right: each
// run keeps its own logs, and the second keeps the first's, though every other log is dated
// later than both.
TEST(LogRetention, LogsDatedInTheFutureNeverTakeTheRunsOwnOrThePreviousOnes) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString logs = home.path() + "/config/Glimora/logs";
    const QString devices = logs + "/devices";
    writeFutureLogs(logs, kKeptLogs);
    writeFutureLogs(devices, kKeptDeviceLogs);
    QProcessEnvironment env = TestSupport::privateHomeEnvironment(home.path());
    env.insert("GLIMORA_SERIAL_PORTS", ""); // no controllers from this machine

    QSet<QString> runLogs;
    QSet<QString> runDeviceLogs;
    QString lastStart;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        // A start in the same second as the one before would share its names.
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return QDateTime::currentDateTime().toString(kNameTime) != lastStart; }));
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
        lastStart = made.values().first().section('.', 0, 0);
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
    // The wrong clock's logs went first, the earliest of them first.
    const QSet<QString> kept = logsIn(logs);
    EXPECT_FALSE(kept.contains("2040_01_01_00_00_00.log"));
    EXPECT_FALSE(kept.contains("2040_01_01_00_01_00.log"));
    EXPECT_TRUE(kept.contains("2040_01_01_00_39_00.log"));

    QFile firstLog(logs + "/" + runLogs.values().first());
    ASSERT_TRUE(firstLog.open(QIODevice::ReadOnly));
    EXPECT_TRUE(firstLog.readAll().contains("[TerminationSignals]: Received signal 15"));
}

} // namespace
