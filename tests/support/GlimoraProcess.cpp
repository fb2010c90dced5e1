#include "GlimoraProcess.h"

#include "MinidumpFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace {
constexpr int kStartTimeoutMs = TestSupport::kWaitMs;
constexpr int kStopTimeoutMs = TestSupport::kWaitMs;
constexpr int kBacktraceTimeoutMs = TestSupport::kWaitMs;
constexpr int kLogTailLines = 30;
constexpr int kBacktraceDepth = 30;
constexpr int kCrashFrames = 25;

QString configFolder(const QProcessEnvironment &environment) {
    QString base = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    if (base.isEmpty()) {
        base = environment.value(QStringLiteral("HOME")) + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/Glimora");
}

QString backtrace(qint64 pid) {
    QProcess gdb;
    gdb.setProcessChannelMode(QProcess::MergedChannels);
    gdb.start(QStringLiteral("gdb"),
              {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-p"),
               QString::number(pid), QStringLiteral("-ex"), QStringLiteral("set pagination off"),
               QStringLiteral("-ex"),
               QStringLiteral("thread apply all bt %1").arg(kBacktraceDepth)});
    if (!gdb.waitForStarted(kStartTimeoutMs)) {
        return QStringLiteral("(no backtrace: gdb did not start)\n");
    }
    if (!gdb.waitForFinished(kBacktraceTimeoutMs)) {
        gdb.kill();
        gdb.waitForFinished(kStopTimeoutMs);
        return QStringLiteral("(no backtrace: gdb did not finish)\n");
    }
    // Only the threads and their frames; gdb's own chatter about libraries and symbols says
    // nothing about the program.
    QString threads;
    for (const QString &line : QString::fromLocal8Bit(gdb.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Thread ")) || line.startsWith(QLatin1Char('#'))) {
            threads += line + QLatin1Char('\n');
        }
    }
    return threads.isEmpty() ? QStringLiteral("(no backtrace: gdb could not attach)\n") : threads;
}

QString readProcText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed()
                                          : QString();
}

// The kernel's word for what a process or thread does (running, sleeping, waiting on the disk,
// stopped), from its status file.
QString kernelState(const QString &folder) {
    for (const QString &line : readProcText(folder + QStringLiteral("/status")).split('\n')) {
        if (line.startsWith(QLatin1String("State:"))) {
            return line.mid(6).trimmed();
        }
    }
    return QStringLiteral("unknown");
}

QString kernelState(qint64 pid) {
    return kernelState(QStringLiteral("/proc/%1").arg(pid));
}

// Where in the kernel each thread waits. It names a wait that gdb cannot show: a thread in
// uninterruptible sleep cannot be attached to until it wakes. The kernel's own stack is added
// for such threads where it can be read.
QString kernelWaits(qint64 pid) {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    QString text;
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString folder = tasks + QLatin1Char('/') + tid;
        const QString state = kernelState(folder);
        text += QStringLiteral("  thread %1 %2: %3, waits in %4\n")
                    .arg(tid, readProcText(folder + QStringLiteral("/comm")), state,
                         readProcText(folder + QStringLiteral("/wchan")));
        if (state.startsWith(QLatin1Char('D'))) {
            for (const QString &frame :
                 readProcText(folder + QStringLiteral("/stack")).split('\n')) {
                if (!frame.isEmpty()) {
                    text += QStringLiteral("      ") + frame + QLatin1Char('\n');
                }
            }
        }
    }
    return text;
}

QString howItEnded(const QProcess &process) {
    if (process.error() == QProcess::FailedToStart) {
        return QStringLiteral("did not start: %1").arg(process.errorString());
    }
    if (process.exitStatus() == QProcess::CrashExit) {
        return QStringLiteral("ended by signal %1").arg(process.exitCode());
    }
    return QStringLiteral("exited with status %1").arg(process.exitCode());
}

// What a dump says of its crash where nobody can read the dump itself (a CI machine): the
// signal, and the named functions whose addresses lie on the crashed thread's stack, newest
// first. A word of the stack that points into code is not always a live return address, so a
// stale caller may show up too; the code of the libraries without symbols is left out.
QString crashSummary(const QString &path) {
    const MinidumpFile dump = MinidumpFile::read(path);
    if (!dump.valid) {
        return QStringLiteral("    unreadable: %1\n").arg(dump.error);
    }
    QString text = QStringLiteral("    signal %1 in thread %2; on its stack:\n")
                       .arg(dump.exceptionCode)
                       .arg(dump.exceptionThreadId);
    std::vector<uint64_t> addresses{dump.rip};
    for (int at = 0; at + 8 <= dump.stack.size(); at += 8) {
        uint64_t word = 0;
        memcpy(&word, dump.stack.constData() + at, sizeof(word));
        addresses.push_back(word);
    }
    // One addr2line per module, asked for all of that module's addresses at once.
    QHash<QString, QStringList> offsets;
    std::vector<std::pair<QString, int>> frames; // module, index of its offset
    for (uint64_t address : addresses) {
        const MinidumpFile::Module *module = dump.moduleAt(address);
        if (module == nullptr || !QFileInfo(module->name).isFile()) {
            continue;
        }
        QStringList &asked = offsets[module->name];
        frames.emplace_back(module->name, asked.size());
        asked.append(QStringLiteral("0x") + QString::number(address - module->base, 16));
    }
    QHash<QString, QStringList> named;
    for (auto it = offsets.cbegin(); it != offsets.cend(); ++it) {
        QProcess addr2line;
        addr2line.start(QStringLiteral("addr2line"),
                        QStringList{QStringLiteral("-f"), QStringLiteral("-C"),
                                    QStringLiteral("-e"), it.key()} +
                            it.value());
        if (!addr2line.waitForFinished(kBacktraceTimeoutMs)) {
            addr2line.kill();
            addr2line.waitForFinished();
            continue;
        }
        named.insert(
            it.key(),
            QString::fromLocal8Bit(addr2line.readAllStandardOutput()).split(QLatin1Char('\n')));
    }
    QString last;
    int shown = 0;
    for (const auto &[module, index] : frames) {
        const QStringList lines = named.value(module);
        if (2 * index + 1 >= lines.size() || lines.at(2 * index).startsWith(QLatin1String("??"))) {
            continue;
        }
        // A library without line tables is named by the nearest exported symbol, which may be
        // far from the function itself: the offset in the library lets a machine with the same
        // package find it.
        const QString where = lines.at(2 * index + 1).startsWith(QLatin1String("??"))
                                  ? QStringLiteral("%1+%2").arg(QFileInfo(module).fileName(),
                                                                offsets.value(module).at(index))
                                  : QFileInfo(lines.at(2 * index + 1)).fileName();
        const QString frame = QStringLiteral("      %1 (%2)\n").arg(lines.at(2 * index), where);
        if (frame != last && shown < kCrashFrames) {
            text += frame;
            last = frame;
            ++shown;
        }
    }
    return text;
}

QString dumps(const QString &config) {
    const QFileInfoList files =
        QDir(config + QStringLiteral("/dumps"))
            .entryInfoList({QStringLiteral("*.dmp"), QStringLiteral("*.dmp.part")}, QDir::Files,
                           QDir::Time);
    if (files.isEmpty()) {
        return QStringLiteral("no crash dump\n");
    }
    QString text = QStringLiteral("crash dumps:\n");
    for (const QFileInfo &file : files) {
        text += QStringLiteral("  %1 (%2 bytes)").arg(file.absoluteFilePath()).arg(file.size());
        // The test's home goes with the test: a crash seen once is kept for reading.
        const QString kept = TestSupport::artifactPath(QStringLiteral("crash-") + file.fileName());
        if (!kept.isEmpty() &&
            (QFile::exists(kept) || QFile::copy(file.absoluteFilePath(), kept))) {
            text += QStringLiteral(", kept as %1").arg(kept);
        }
        text += QLatin1Char('\n');
        if (file.fileName().endsWith(QLatin1String(".dmp"))) {
            text += crashSummary(file.absoluteFilePath());
        }
    }
    return text;
}

// What the program wrote to its standard error where the test keeps it rather than passing it
// through, as far as the test has not read it: a library that ends the program (libdbus on a
// failed check, the C++ runtime) says why only there.
QString standardErrorTail(QProcess &process) {
    if (process.processChannelMode() != QProcess::SeparateChannels) {
        return QString();
    }
    const QProcess::ProcessChannel channel = process.readChannel();
    process.setReadChannel(QProcess::StandardError);
    const QByteArray unread = process.peek(process.bytesAvailable());
    process.setReadChannel(channel);
    if (unread.isEmpty()) {
        return QStringLiteral("nothing unread on its standard error\n");
    }
    const QStringList lines = QString::fromLocal8Bit(unread).split(QLatin1Char('\n'));
    const int from = std::max(0, static_cast<int>(lines.size()) - kLogTailLines - 1);
    return QStringLiteral("last lines of its standard error:\n") +
           lines.mid(from).join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString logTail(const QString &config) {
    // The logs are named by the time of their start: the last in name order is the newest.
    QStringList logs = QDir(config + QStringLiteral("/logs"))
                           .entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    logs.erase(std::remove_if(
                   logs.begin(), logs.end(),
                   [](const QString &name) { return name.endsWith(QLatin1String(".loop.log")); }),
               logs.end());
    if (logs.isEmpty()) {
        return QStringLiteral("no log in %1/logs\n").arg(config);
    }
    const QString path = config + QStringLiteral("/logs/") + logs.last();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("log %1 unreadable: %2\n").arg(path, file.errorString());
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    const int from = std::max(0, static_cast<int>(lines.size()) - kLogTailLines - 1);
    return QStringLiteral("last lines of %1:\n").arg(path) +
           lines.mid(from).join(QLatin1Char('\n')) + QLatin1Char('\n');
}
} // namespace

GlimoraProcess::GlimoraProcess(const QProcessEnvironment &environment) {
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

GlimoraProcess::~GlimoraProcess() {
    end(m_process);
}

void GlimoraProcess::end(QProcess &process) {
    if (::testing::Test::HasFailure()) {
        std::cerr << report(process).toStdString() << std::flush;
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(kStopTimeoutMs);
    }
}

bool GlimoraProcess::start(const QStringList &arguments) {
    m_process.start(TestSupport::binDir() + QStringLiteral("/Glimora"), arguments);
    return m_process.waitForStarted(kStartTimeoutMs);
}

bool GlimoraProcess::start(QProcess &process, const QProcessEnvironment &environment,
                           const QStringList &arguments) {
    return start(process, TestSupport::binDir() + QStringLiteral("/Glimora"), environment,
                 arguments);
}

bool GlimoraProcess::start(QProcess &process, const QString &program,
                           const QProcessEnvironment &environment, const QStringList &arguments) {
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForStarted(kStartTimeoutMs);
}

// In the child, between fork and exec.
void GlimoraProcess::Process::setupChildProcess() {
    if (standardError >= 0) {
        ::dup2(standardError, STDERR_FILENO);
    }
}

void GlimoraProcess::sendSignal(QProcess &process, int number) {
    const qint64 pid = process.processId();
    if (pid > 0) {
        ::kill(static_cast<pid_t>(pid), number);
    }
}

bool GlimoraProcess::stop() {
    return stop(m_process);
}

bool GlimoraProcess::stop(QProcess &process) {
    sendSignal(process, SIGTERM);
    return waitForEnd(process, kStopTimeoutMs) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

bool GlimoraProcess::waitForEnd(QProcess &process, int timeoutMs) {
    return process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
}

QString GlimoraProcess::report() {
    return report(m_process);
}

QString GlimoraProcess::report(QProcess &process) {
    // An end that came without anyone waiting for it is collected first.
    if (process.state() == QProcess::Running) {
        process.waitForFinished(0);
    }
    QString text = QStringLiteral("---- the program (%1):\n").arg(process.program());
    if (process.state() == QProcess::Running) {
        text += QStringLiteral("still running as %1 (%2); where its threads wait:\n")
                    .arg(process.processId())
                    .arg(kernelState(process.processId())) +
                kernelWaits(process.processId()) + QStringLiteral("its threads:\n") +
                backtrace(process.processId());
    } else {
        text += howItEnded(process) + QLatin1Char('\n');
    }
    // A program started without an environment of its own has the test's.
    QProcessEnvironment environment = process.processEnvironment();
    if (environment.isEmpty()) {
        environment = QProcessEnvironment::systemEnvironment();
    }
    const QString config = configFolder(environment);
    text += dumps(config) + standardErrorTail(process) + logTail(config) + QStringLiteral("----\n");
    return text;
}
