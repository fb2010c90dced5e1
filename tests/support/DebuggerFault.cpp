/*
 * Crashes one chosen thread of a running process through gdb, then checks what the crash left
 * behind. An id listed by threads() is the one fault() looks up in gdb and
 * leftOneDumpAndReporter() expects in the dump. That last check goes from the program's end to its
 * dump and then to the reporter's record, and the first mismatch ends it with a message of its
 * own.
 */
#include "DebuggerFault.h"

#include "GlimoraProcess.h"
#include "MinidumpFile.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>

namespace {

// A file that can't be opened reads as an empty string, so a thread that ends between the listing
// and this read matches no non-empty name.
QString readText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList records(const QString &recordDir) {
    return QDir(recordDir).entryList({"*.args"}, QDir::Files);
}

} // namespace

namespace DebuggerFault {

QList<qint64> threads(qint64 pid, const QString &name) {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    QList<qint64> ids;
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // The main thread's id equals the pid, which leaves it out here.
        if (tid.toLongLong() != pid &&
            (name.isNull() || readText(tasks + "/" + tid + "/comm").trimmed() == name)) {
            ids << tid.toLongLong();
        }
    }
    // The folder's entries come sorted as text, with 1000 before 999, so the numbers are sorted
    // again.
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool fault(qint64 pid, qint64 tid, QString *said) {
    const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
    if (gdb.isEmpty()) {
        *said = QStringLiteral("gdb is missing (scripts/install-deps installs it)");
        return false;
    }
    QProcess debugger;
    debugger.setProcessChannelMode(QProcess::MergedChannels);
    // The python line selects the thread whose kernel id, ptid[1], is tid, so that "set $pc" acts
    // on that thread; after the detach it resumes at address 0.
    debugger.start(gdb, {"-batch", "-nx", "-p", QString::number(pid), "-ex",
                         QStringLiteral("python [t.switch() for t in "
                                        "gdb.selected_inferior().threads() if t.ptid[1] == %1]")
                             .arg(tid),
                         "-ex", "set $pc = 0", "-ex", "detach"});
    const bool finished = debugger.waitForFinished(TestSupport::kWaitMs);
    *said = QString::fromLocal8Bit(debugger.readAll());
    // gdb's own exit code isn't looked at. The evidence is a line such as "[Inferior 1 (process
    // 1234) detached]", which needs a process that was attached.
    return finished && said->contains(QStringLiteral(") detached]"));
}

::testing::AssertionResult leftOneDumpAndReporter(QProcess &program, const QString &configDir,
                                                  const QString &recordDir, qint64 tid) {
    if (!GlimoraProcess::waitForEnd(program, TestSupport::kWaitMs)) {
        return ::testing::AssertionFailure()
               << "the program runs on after the fault of thread " << tid;
    }
    // After a CrashExit the exit code holds the signal's number, 11 for SIGSEGV on Linux; a plain
    // exit with status 11 must not pass.
    if (program.exitStatus() != QProcess::CrashExit || program.exitCode() != SIGSEGV) {
        return ::testing::AssertionFailure()
               << "the program ended with " << program.exitCode()
               << (program.exitStatus() == QProcess::CrashExit ? " (signal)" : " (status)")
               << ", not by SIGSEGV";
    }
    const QString dumpsDir = configDir + "/dumps";
    const QStringList dumps = QDir(dumpsDir).entryList({"*.dmp"}, QDir::Files);
    if (dumps.size() != 1) {
        return ::testing::AssertionFailure() << dumps.size() << " dumps after the fault of thread "
                                             << tid << " (the kernel's default action ended it)";
    }
    const MinidumpFile dump = MinidumpFile::read(dumpsDir + "/" + dumps.first());
    if (!dump.valid) {
        return ::testing::AssertionFailure() << "the dump is damaged: " << dump.error.toStdString();
    }
    if (dump.exceptionCode != static_cast<uint32_t>(SIGSEGV) ||
        dump.exceptionThreadId != static_cast<uint32_t>(tid)) {
        return ::testing::AssertionFailure()
               << "the dump tells signal " << dump.exceptionCode << " in thread "
               << dump.exceptionThreadId << ", not SIGSEGV in thread " << tid;
    }
    // The reporter runs on after the program has gone.
    if (!TestSupport::waitUntil([&] { return !records(recordDir).isEmpty(); })) {
        return ::testing::AssertionFailure() << "the reporter was not started";
    }
    const QStringList started = records(recordDir);
    if (started.size() != 1) {
        return ::testing::AssertionFailure()
               << "the reporter was started " << started.size() << " times";
    }
    // The record holds one argument per line; skipping empty parts drops the piece after a final
    // newline.
    const QStringList arguments =
        readText(recordDir + "/" + started.first()).split('\n', Qt::SkipEmptyParts);
    const QStringList wanted{"--file", "Glimora", "--path", QDir(configDir).absolutePath()};
    if (arguments != wanted) {
        return ::testing::AssertionFailure()
               << "the reporter was started with " << arguments.join(' ').toStdString()
               << " instead of " << wanted.join(' ').toStdString();
    }
    return ::testing::AssertionSuccess();
}

} // namespace DebuggerFault
