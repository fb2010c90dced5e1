#include "MinidumpFile.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kCrashDir = QStringLiteral(GLIMORA_CRASH_DIR);
const QRegularExpression kDumpName(
    QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.dmp$"));
constexpr int kProcessTimeoutMs = 60000;

struct ProcessResult {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = -1; // the signal for a crash
    qint64 pid = 0;
    QString out;
    QString err;
};

// One crashing process with its own configuration folder and its own record folder for the
// stand-in reporter.
class CrashRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_temp.isValid());
        ASSERT_TRUE(QDir().mkpath(recordDir()));
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("GLIMORA_TEST_COURIER_DIR", recordDir());
        // Beside the crashing program is where the reporter is looked for first; keep any
        // other copy out of reach.
        m_env.insert("PATH", "/usr/bin:/bin");
        m_env.insert("QT_QPA_PLATFORM", "offscreen");
    }

    QString configDir() const { return m_temp.path() + "/config"; }
    QString dumpsDir() const { return configDir() + "/dumps"; }
    QString recordDir() const { return m_temp.path() + "/records"; }

    ProcessResult run(const QString &program, const QStringList &args,
                      const QString &standardInput = QString()) {
        QProcess process;
        process.setProcessEnvironment(m_env);
        if (!standardInput.isEmpty()) {
            process.setStandardInputFile(standardInput);
        }
        process.start(program, args);
        ProcessResult result;
        if (!process.waitForStarted(kProcessTimeoutMs)) {
            return result;
        }
        result.pid = process.processId();
        result.finished = process.waitForFinished(kProcessTimeoutMs);
        result.status = process.exitStatus();
        result.code = process.exitCode();
        result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(process.readAllStandardError());
        return result;
    }

    ProcessResult crash(const QString &which, const QString &program = kCrashDir + "/crasher") {
        return run(program, {which, configDir()});
    }

    QStringList dumps() const { return QDir(dumpsDir()).entryList({"*.dmp"}, QDir::Files); }

    QStringList records() const { return QDir(recordDir()).entryList({"*.args"}, QDir::Files); }

    // Waits for the reporter's record (it runs on after the crashed process is gone).
    QStringList reporterArguments() {
        if (!TestSupport::waitUntil([&] { return !records().isEmpty(); })) {
            return {};
        }
        QFile file(recordDir() + "/" + records().first());
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Removes the dumps and the reporter's records, for the next crash of the same test.
    bool forgetCrash() {
        bool removed = QDir(dumpsDir()).removeRecursively();
        for (const QString &record : records()) {
            removed = QFile::remove(recordDir() + "/" + record) && removed;
        }
        return removed;
    }

    // A copy of the crashing program in a folder of its own, without a reporter beside it.
    QString lonelyCrasher() {
        const QString folder = m_temp.path() + "/alone";
        QDir().mkpath(folder);
        const QString copy = folder + "/crasher";
        QFile::copy(kCrashDir + "/crasher", copy);
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return copy;
    }

    QTemporaryDir m_temp;
    QProcessEnvironment m_env;
};

struct CrashCase {
    const char *name;
    int signal;
};

void PrintTo(const CrashCase &crashCase, std::ostream *out) {
    *out << crashCase.name << " (signal " << crashCase.signal << ")";
}

const CrashCase kCrashCases[] = {
    {"null-write", SIGSEGV},        {"abort", SIGABRT},         {"uncaught-exception", SIGABRT},
    {"pure-virtual-call", SIGABRT}, {"divide-by-zero", SIGFPE}, {"illegal-instruction", SIGILL},
    {"bus-error", SIGBUS},
};

class CrashTable : public CrashRun, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashTable, writesOneDumpStartsTheReporterAndDiesByTheSameSignal) {
    const CrashCase crashCase = GetParam();
    const ProcessResult result = crash(crashCase.name);
    ASSERT_TRUE(result.finished) << result.err.toStdString();
    EXPECT_EQ(result.status, QProcess::CrashExit);
    EXPECT_EQ(result.code, crashCase.signal) << result.err.toStdString();

    const QStringList files = dumps();
    ASSERT_EQ(files.size(), 1) << result.err.toStdString();
    EXPECT_TRUE(kDumpName.match(files.first()).hasMatch()) << files.first().toStdString();
    const QString dumpPath = dumpsDir() + "/" + files.first();
    // The dump holds the program's memory: it is the user's alone.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(dumpPath).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const MinidumpFile dump = MinidumpFile::read(dumpPath);
    ASSERT_TRUE(dump.valid) << dump.error.toStdString();
    for (uint32_t stream : {3u, 4u, 5u, 6u, 7u}) {
        EXPECT_TRUE(dump.streamTypes.contains(stream)) << "stream " << stream;
    }
    EXPECT_EQ(dump.exceptionCode, static_cast<uint32_t>(crashCase.signal));
    EXPECT_EQ(dump.platformId, 0x8201u);
    EXPECT_EQ(dump.processorArchitecture, 9u);
    EXPECT_GE(dump.numberOfProcessors, 1u);
    EXPECT_TRUE(dump.systemDescription.startsWith("Linux "))
        << dump.systemDescription.toStdString();

    // The crashing thread: its registers, and its stack starting at the stack pointer.
    EXPECT_EQ(dump.threadCount, 1u);
    EXPECT_EQ(dump.threadId, dump.exceptionThreadId);
    EXPECT_EQ(dump.threadId, static_cast<uint32_t>(result.pid));
    EXPECT_TRUE(dump.sameContextInThreadAndException);
    EXPECT_EQ(dump.contextFlags & 0x00100000u, 0x00100000u);
    EXPECT_FALSE(dump.stack.isEmpty());
    EXPECT_LE(dump.stackStart, dump.rsp);
    EXPECT_LT(dump.rsp, dump.stackStart + static_cast<uint64_t>(dump.stack.size()));
    EXPECT_EQ(dump.memoryRangeCount, 1u);

    // The modules: the crashing program with its build id, and the code that crashed.
    const auto crasher = std::find_if(dump.modules.begin(), dump.modules.end(), [](const auto &m) {
        return m.name == QFileInfo(kCrashDir + "/crasher").canonicalFilePath();
    });
    ASSERT_NE(crasher, dump.modules.end());
    const QByteArray buildId = MinidumpFile::buildIdOfFile(kCrashDir + "/crasher");
    ASSERT_FALSE(buildId.isEmpty());
    EXPECT_EQ(crasher->codeView.toHex(), ("LEpB" + buildId).toHex());
    EXPECT_NE(dump.moduleAt(dump.rip), nullptr) << std::hex << dump.rip;
    if (crashCase.signal == SIGSEGV) {
        EXPECT_EQ(dump.exceptionAddress, 0u); // the null pointer that was written
    }

    EXPECT_EQ(reporterArguments(),
              (QStringList{"--file", "crasher", "--path", QDir(configDir()).absolutePath()}));
    EXPECT_TRUE(
        result.err.contains("DEBUG app - Succeed to write minidump, dump path: " + dumpPath))
        << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("DEBUG app - Calling crash hook function"));
    EXPECT_TRUE(
        QRegularExpression("\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \\d{3}\\.\\d{3} \\[\\d+\\] "
                           "WARN  app - Appeared An unknown exception occurred\\. \\n")
            .match(result.err)
            .hasMatch())
        << result.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(EveryCrashKind, CrashTable, ::testing::ValuesIn(kCrashCases),
                         [](const ::testing::TestParamInfo<CrashCase> &info) {
                             return QString(info.param.name).remove('-').toStdString();
                         });

// A fault that is gone by the time the handler returns (the page opened, the file grown by
// another thread meanwhile) still ends the process, by that fault.
const CrashCase kMendedFaults[] = {
    {"mended-bus-error", SIGBUS},
    {"mended-access-fault", SIGSEGV},
};

class MendedFaultTable : public CrashRun, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(MendedFaultTable, endsTheProcessByThatFaultWithOneDumpAndTheReporter) {
    const CrashCase crashCase = GetParam();
    const ProcessResult result = crash(crashCase.name);
    ASSERT_TRUE(result.finished) << result.err.toStdString();
    EXPECT_EQ(result.status, QProcess::CrashExit) << "exit code " << result.code;
    EXPECT_EQ(result.code, crashCase.signal) << result.err.toStdString();
    ASSERT_EQ(dumps().size(), 1) << result.err.toStdString();
    const MinidumpFile dump = MinidumpFile::read(dumpsDir() + "/" + dumps().first());
    ASSERT_TRUE(dump.valid) << dump.error.toStdString();
    EXPECT_EQ(dump.exceptionCode, static_cast<uint32_t>(crashCase.signal));
    EXPECT_EQ(reporterArguments().size(), 4);
}

INSTANTIATE_TEST_SUITE_P(EveryMendedFault, MendedFaultTable, ::testing::ValuesIn(kMendedFaults),
                         [](const ::testing::TestParamInfo<CrashCase> &info) {
                             return QString(info.param.name).remove('-').toStdString();
                         });

// With standard error set up as the program does it, every other writer's lines go through the
// program's own relay: a crash still passes on the line written just before it, and the reporter,
// which outlives the program, gets the user's standard error rather than the relay.
TEST_F(CrashRun, TheReporterGetsTheUsersStandardErrorAndTheLastLinesReachIt) {
    const ProcessResult result = crash("relayed-null-write");
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, QProcess::CrashExit);
    EXPECT_EQ(result.code, SIGSEGV);
    EXPECT_TRUE(result.err.contains("a library's last words")) << result.err.toStdString();
    ASSERT_EQ(reporterArguments().size(), 4) << result.err.toStdString();
    QFile named(recordDir() + "/" + QFileInfo(records().first()).completeBaseName() + ".stderr");
    ASSERT_TRUE(named.open(QIODevice::ReadOnly));
    const QString original = result.out.trimmed();
    ASSERT_TRUE(original.startsWith("pipe:")) << original.toStdString();
    EXPECT_EQ(QString::fromLocal8Bit(named.readAll()).trimmed().toStdString(),
              original.toStdString());
}

TEST_F(CrashRun, stackOverflowOfTheMainThreadIsDumped) {
    const ProcessResult result = crash("stack-overflow");
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, QProcess::CrashExit);
    EXPECT_EQ(result.code, SIGSEGV);
    ASSERT_EQ(dumps().size(), 1) << result.err.toStdString();
    const MinidumpFile dump = MinidumpFile::read(dumpsDir() + "/" + dumps().first());
    ASSERT_TRUE(dump.valid) << dump.error.toStdString();
    EXPECT_EQ(dump.exceptionCode, static_cast<uint32_t>(SIGSEGV));
    EXPECT_EQ(dump.threadId, static_cast<uint32_t>(result.pid));
    EXPECT_NE(dump.moduleAt(dump.rip), nullptr);
    EXPECT_EQ(reporterArguments().size(), 4);
}

TEST_F(CrashRun, crashOfASecondThreadIsDumpedWithThatThread) {
    const ProcessResult result = crash("second-thread");
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, QProcess::CrashExit);
    EXPECT_EQ(result.code, SIGSEGV);
    ASSERT_EQ(dumps().size(), 1);
    const MinidumpFile dump = MinidumpFile::read(dumpsDir() + "/" + dumps().first());
    ASSERT_TRUE(dump.valid) << dump.error.toStdString();
    EXPECT_EQ(dump.exceptionCode, static_cast<uint32_t>(SIGSEGV));
    EXPECT_EQ(dump.threadId, dump.exceptionThreadId);
    EXPECT_NE(dump.threadId, static_cast<uint32_t>(result.pid));
    EXPECT_FALSE(dump.stack.isEmpty());
    EXPECT_EQ(reporterArguments().size(), 4);
}

TEST_F(CrashRun, severalThreadsCrashingAtOnceGiveOneDumpAndOneReporter) {
    const ProcessResult result = crash("several-threads");
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, QProcess::CrashExit);
    EXPECT_EQ(result.code, SIGSEGV);
    EXPECT_EQ(dumps().size(), 1);
    EXPECT_EQ(reporterArguments().size(), 4);
    EXPECT_EQ(result.err.count("Appeared An unknown exception occurred."), 1);
    EXPECT_EQ(records().size(), 1);
}

// A program that is the controlling process of its terminal (a terminal window started with it
// as its command): when it ends, the system hangs up the terminal's foreground process group, the
// program's own. The reporter is started from that group and has to be out of it before the
// program can end. Several rounds, since a reporter may also leave in time by luck.
TEST_F(CrashRun, theReporterOutlivesTheHangUpOfTheCrashedProgramsTerminal) {
    for (const char *which : {"null-write", "second-thread"}) {
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(std::string(which) + ", round " + std::to_string(round));
            int terminal = -1;
            int programSide = -1;
            char programSideName[128] = {};
            ASSERT_EQ(::openpty(&terminal, &programSide, programSideName, nullptr, nullptr), 0);
            ::close(programSide);
            const ProcessResult result =
                run(QStringLiteral("setsid"),
                    {QStringLiteral("--ctty"), kCrashDir + "/crasher", which, configDir()},
                    QString::fromLocal8Bit(programSideName));
            ::close(terminal);
            ASSERT_TRUE(result.finished) << result.err.toStdString();
            EXPECT_EQ(result.status, QProcess::CrashExit);
            EXPECT_EQ(dumps().size(), 1) << result.err.toStdString();
            ASSERT_EQ(reporterArguments().size(), 4) << result.err.toStdString();
            ASSERT_TRUE(forgetCrash());
        }
    }
}

// A system short of processes or memory refuses to start the reporter for a moment (strace makes
// the start fail): it is tried again, and a start refused for good still lets the crash end,
// saying why no reporter came.
struct RefusedStart {
    const char *name;
    const char *injection; // of clone, the start's system call
    bool reporterStarts;
    const char *logged;
};

const RefusedStart kRefusedStarts[] = {
    {"NoProcessesForAMoment", "error=EAGAIN:when=1..3", true, nullptr},
    {"NoMemoryForAMoment", "error=ENOMEM:when=1..3", true, nullptr},
    {"NoProcessesForGood", "error=EAGAIN", false, "Failed to start the crash reporter, error 11"},
};

void PrintTo(const RefusedStart &refused, std::ostream *out) {
    *out << refused.name << " (" << refused.injection << ")";
}

class RefusedStartTable : public CrashRun, public ::testing::WithParamInterface<RefusedStart> {};

TEST_P(RefusedStartTable, theCrashEndsWithOneDumpAndTheReporterWhenItCanStart) {
    const RefusedStart refused = GetParam();
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    ASSERT_FALSE(strace.isEmpty()) << "strace is missing (scripts/install-deps installs it)";
    for (const char *which : {"null-write", "second-thread"}) {
        SCOPED_TRACE(which);
        const ProcessResult result =
            run(strace, {"-f", "-qq", "-o", "/dev/null", "-e", "trace=clone", "-e",
                         QStringLiteral("inject=clone:%1").arg(refused.injection),
                         kCrashDir + "/crasher", which, configDir()});
        ASSERT_TRUE(result.finished) << result.err.toStdString();
        EXPECT_EQ(result.status, QProcess::CrashExit);
        EXPECT_EQ(result.code, SIGSEGV) << result.err.toStdString();
        EXPECT_EQ(dumps().size(), 1) << result.err.toStdString();
        EXPECT_TRUE(result.err.contains("Appeared An unknown exception occurred."));
        if (refused.reporterStarts) {
            EXPECT_EQ(reporterArguments().size(), 4) << result.err.toStdString();
            EXPECT_FALSE(result.err.contains("Failed to start the crash reporter"));
        } else {
            EXPECT_TRUE(result.err.contains(refused.logged)) << result.err.toStdString();
            // A reporter would have been started before the crashed process ended.
            EXPECT_TRUE(records().isEmpty());
        }
        ASSERT_TRUE(forgetCrash());
    }
}

INSTANTIATE_TEST_SUITE_P(ForAMomentOrForGood, RefusedStartTable,
                         ::testing::ValuesIn(kRefusedStarts),
                         [](const ::testing::TestParamInfo<RefusedStart> &info) {
                             return std::string(info.param.name);
                         });

// The process ends (exit() on another thread) while the crashing thread writes its dump: what is
// left is a whole dump or none, never one cut off mid-write. Several runs, since the writer may
// also finish first.
TEST_F(CrashRun, aDumpCutOffByTheProcessEndingIsNotLeftAsADump) {
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        const ProcessResult result = crash("exit-while-dumping");
        ASSERT_TRUE(result.finished);
        for (const QString &name : dumps()) {
            const MinidumpFile dump = MinidumpFile::read(dumpsDir() + "/" + name);
            EXPECT_TRUE(dump.valid) << name.toStdString() << ": " << dump.error.toStdString();
        }
        ASSERT_TRUE(QDir(dumpsDir()).removeRecursively());
    }
}

TEST_F(CrashRun, reporterIsFoundOnThePathWhenItIsNotBesideTheProgram) {
    m_env.insert("PATH", kCrashDir + ":/usr/bin:/bin");
    const ProcessResult result = crash("abort", lonelyCrasher());
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.code, SIGABRT);
    EXPECT_EQ(dumps().size(), 1);
    EXPECT_EQ(reporterArguments(),
              (QStringList{"--file", "crasher", "--path", QDir(configDir()).absolutePath()}));
}

TEST_F(CrashRun, withoutAReporterTheDumpIsWrittenAndNothingElseHappens) {
    const ProcessResult result = crash("null-write", lonelyCrasher());
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, QProcess::CrashExit);
    EXPECT_EQ(result.code, SIGSEGV);
    ASSERT_EQ(dumps().size(), 1);
    EXPECT_TRUE(MinidumpFile::read(dumpsDir() + "/" + dumps().first()).valid);
    EXPECT_TRUE(result.err.contains("Appeared An unknown exception occurred."));
    // A reporter would have been started before the crashed process ended.
    TestSupport::spin(500);
    EXPECT_TRUE(records().isEmpty());
}

TEST_F(CrashRun, relativeDumpFolderLiesBesideTheProgram) {
    const QString program = lonelyCrasher();
    const ProcessResult result = run(program, {"dump-folder", configDir(), "sub/../dumps"});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, QProcess::NormalExit);
    EXPECT_EQ(result.code, 0);
    const QString expected = QFileInfo(program).absolutePath() + "/dumps";
    EXPECT_EQ(result.out.trimmed(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
}

TEST_F(CrashRun, dumpFolderThatCannotBeMadeLeavesCrashesToTheSystem) {
    QFile blocker(m_temp.path() + "/not-a-folder");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString folder = blocker.fileName() + "/dumps";
    const ProcessResult result = run(kCrashDir + "/crasher", {"null-write", configDir(), folder});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, QProcess::CrashExit);
    EXPECT_EQ(result.code, SIGSEGV);
    EXPECT_TRUE(result.err.contains("Failed to set dump path which not exists: " + folder))
        << result.err.toStdString();
    EXPECT_FALSE(result.err.contains("minidump"));
    EXPECT_TRUE(dumps().isEmpty());
    TestSupport::spin(500);
    EXPECT_TRUE(records().isEmpty());
}

// The settings' crash test of a program started with --enable_crash_test: opening the
// configuration folder ends the program by a real fault, recorded like any crash.
TEST_F(CrashRun, theSettingsCrashTestOpensTheFolderThenCrashesWithADumpAndTheReporter) {
    const ProcessResult result = run(kCrashDir + "/settings_crasher", {configDir()});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, QProcess::CrashExit);
    EXPECT_EQ(result.code, SIGSEGV);
    EXPECT_TRUE(result.out.contains(
        "opened " + QUrl::fromLocalFile(QDir(configDir()).absolutePath()).toString()))
        << result.out.toStdString();
    ASSERT_EQ(dumps().size(), 1);
    EXPECT_TRUE(kDumpName.match(dumps().first()).hasMatch());
    EXPECT_EQ(reporterArguments(), (QStringList{"--file", "settings_crasher", "--path",
                                                QDir(configDir()).absolutePath()}));
}

} // namespace
