#include "TestSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A loaded machine or a full process table refuses new threads for a moment (EAGAIN). strace
// refuses the probe's first starts, or every one: a start refused a few times is made on a later
// try, one refused throughout is a log line, and neither ends the program. A settings write
// whose writer cannot start is written by the caller instead of waiting for a later change.
TEST(ThreadStart, ARefusedStartIsTriedAgainAndNeverEndsTheProgram) {
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    ASSERT_FALSE(strace.isEmpty()) << "strace is missing (scripts/install-deps installs it)";
    const QString refusal = "[ThreadStart]: The thread %1 could not be started after 8 tries";
    const struct {
        const char *what;
        const char *refused; // strace's numbers of the refused starts
        const char *said;
        const char *logged; // the thread's name in the refusal line, or null
    } cases[] = {
        {"detach", "1..3", "started\nran\n", nullptr},
        {"detach", "1+", "refused\n", "Probe"},
        {"qthread", "1..3", "started\nran\n", nullptr},
        {"qthread", "1+", "refused\n", "Probe"},
        {"settings", "1..3", "written\non disk\nmain thread: thread_start_pr\n", nullptr},
        {"settings", "1+", "written\non disk\nmain thread: thread_start_pr\n", "SettingsWriter"},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(std::string(test.what) + ", starts refused: " + test.refused);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QProcess probe;
        // The leak checker of a sanitizer build stops the threads with ptrace itself, which
        // the tracer already holds: it would end the probe with an error of its own.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        TestSupport::addSanitizerOption(env, "detect_leaks=0");
        probe.setProcessEnvironment(env);
        // glibc starts threads with clone3 and falls back to clone only where clone3 is missing.
        probe.start(strace, {"-f", "-qq", "-o", "/dev/null", "-e", "trace=clone3", "-e",
                             QStringLiteral("inject=clone3:error=EAGAIN:when=%1").arg(test.refused),
                             QStringLiteral(GLIMORA_THREAD_START_PROBE), test.what, folder.path()});
        ASSERT_TRUE(probe.waitForFinished(TestSupport::kWaitMs))
            << "the probe still runs; it said: " << probe.readAllStandardOutput().toStdString();
        const QString err = QString::fromLocal8Bit(probe.readAllStandardError());
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(probe.exitCode(), 0) << err.toStdString();
        EXPECT_EQ(probe.readAllStandardOutput().toStdString(), test.said) << err.toStdString();
        if (test.logged) {
            EXPECT_TRUE(err.contains(refusal.arg(test.logged))) << err.toStdString();
        } else {
            EXPECT_FALSE(err.contains("[ThreadStart]")) << err.toStdString();
        }
    }
}

} // namespace
