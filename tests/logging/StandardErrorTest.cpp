#include "FakeSerialDevice.h"
#include "GlimoraProcess.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kLeds = 60;
constexpr const char *kFlowingEffect = "com.glimora.colorful.flowingEffect";
// About a second of the flowing effect: the strip is fed while standard error takes nothing.
constexpr int kFramesWatched = 30;
constexpr int kPipeBytes = 4096;
const char kStopOutput = '\x13';  // Ctrl+S
const char kStartOutput = '\x11'; // Ctrl+Q

// The strip of the given serial, bound in its controller file to the flowing effect, which feeds
// it from the start without the screen.
void bindToFlowingEffect(const QString &config, const char *serialHex) {
    ASSERT_TRUE(TestSupport::writeStripSettings(config, QString("GM6120:%1").arg(serialHex), kLeds,
                                                kFlowingEffect));
}

// The run's one log; a run that wrote none or several fails the test.
QByteArray theLog(const QString &config) {
    const QStringList logs = QDir(config + "/logs").entryList({"*.log"}, QDir::Files);
    QFile log(config + "/logs/" + logs.value(0));
    if (logs.size() != 1 || !log.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "not one log: " << logs.join(", ").toStdString();
        return QByteArray();
    }
    return log.readAll();
}

bool isBlackFrame(const QByteArray &frame) {
    if (frame.size() != 6 + 3 * kLeds) {
        return false;
    }
    for (int i = 6; i < frame.size(); ++i) {
        if (frame.at(i) != 0) {
            return false;
        }
    }
    return true;
}

// The program's standard error is what these tests take away, so a sanitizer report written
// there would be lost with it: the sanitizers write theirs to files in the home folder instead.
void sanitizerReportsInto(QProcessEnvironment &env, const QString &home) {
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        TestSupport::addSanitizerOption(
            env, QStringLiteral("log_path=") + home + QStringLiteral("/sanitizer"),
            QString::fromLatin1(name));
    }
}

// The bus library's warning, made on the main thread once the trigger file exists; the file's
// name with ".made" appended exists once the main thread came back from it.
void preloadBusMisuse(QProcessEnvironment &env, const QString &trigger) {
    env.insert("GLIMORA_TEST_BUS_MISUSE_FILE", trigger);
    env.insert("GLIMORA_TEST_BUS_MISUSE_ON_MAIN", "1");
    env.insert("LD_PRELOAD", GLIMORA_BUS_MISUSE);
    // In the sanitizer build the preloaded library comes before the sanitizer's runtime.
    TestSupport::addSanitizerOption(env, "verify_asan_link_order=0");
}

std::string whatBecameOf(const QProcess &process, const QString &home) {
    if (process.state() != QProcess::NotRunning) {
        return "still runs";
    }
    std::string what = process.exitStatus() == QProcess::CrashExit
                           ? "was ended by signal " + std::to_string(process.exitCode())
                           : "exited with status " + std::to_string(process.exitCode());
    for (const QFileInfo &report :
         QDir(home).entryInfoList({QStringLiteral("sanitizer.*")}, QDir::Files)) {
        QFile file(report.filePath());
        if (file.open(QIODevice::ReadOnly)) {
            what += "\n" + file.readAll().toStdString();
        }
    }
    return what;
}

// What holds the other end of the program's standard error, and how it lets the program down.
enum class Reader {
    NeverReads,    // a launcher's pipe that nobody drains: full before the program starts
    GoesAway,      // `| head`: reads the first lines, then closes its end
    PausedConsole, // a terminal paused with Ctrl+S, resumed with Ctrl+Q before the end
};

// The test's end of the program's standard error: a pipe or a pseudo-terminal.
class Console {
public:
    explicit Console(Reader reader)
        : m_reader(reader) {}
    ~Console() {
        for (int fd : {m_readEnd, m_programEnd}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    bool open() {
        if (m_reader == Reader::PausedConsole) {
            if (::openpty(&m_readEnd, &m_programEnd, nullptr, nullptr, nullptr) != 0) {
                return false;
            }
            ::fcntl(m_readEnd, F_SETFD, FD_CLOEXEC);
            ::fcntl(m_programEnd, F_SETFD, FD_CLOEXEC);
            // The terminal's own flow control (IXON, on by default) stops its output.
            return ::write(m_readEnd, &kStopOutput, 1) == 1 && waitUntilOutput(false);
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return false;
        }
        m_readEnd = ends[0];
        m_programEnd = ends[1];
        if (m_reader == Reader::NeverReads) {
            // One page, filled through a description of our own so that the program's end
            // stays a plain blocking one, as a launcher's would be.
            if (::fcntl(m_programEnd, F_SETPIPE_SZ, kPipeBytes) < 0) {
                return false;
            }
            const int filler = ::open(procPath(m_programEnd), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            const QByteArray page(kPipeBytes, 'x');
            while (::write(filler, page.constData(), size_t(page.size())) > 0) {
            }
            const bool full = errno == EAGAIN;
            ::close(filler);
            return full;
        }
        ::fcntl(m_readEnd, F_SETFL, O_NONBLOCK);
        return true;
    }

    int programEnd() const { return m_programEnd; }

    // While the program runs: a reader that goes away does so once the program has said
    // something.
    bool whileRunning() {
        if (m_reader != Reader::GoesAway) {
            return true;
        }
        const bool heard = TestSupport::waitUntil([&] { return readSome() > 0; });
        ::close(m_readEnd);
        m_readEnd = -1;
        return heard;
    }

    // Before the program is told to end.
    bool beforeEnd() {
        if (m_reader != Reader::PausedConsole) {
            return true;
        }
        return ::write(m_readEnd, &kStartOutput, 1) == 1 && waitUntilOutput(true);
    }

    // What the reader got, where it still reads.
    QByteArray received() {
        if (m_readEnd >= 0 && m_reader != Reader::NeverReads) {
            while (readSome() > 0) {
            }
        }
        return m_received;
    }

private:
    static const char *procPath(int fd) {
        static QByteArray path;
        path = QByteArray("/proc/self/fd/") + QByteArray::number(fd);
        return path.constData();
    }

    ssize_t readSome() {
        char buffer[4096];
        const ssize_t count = ::read(m_readEnd, buffer, sizeof buffer);
        if (count > 0) {
            m_received.append(buffer, int(count));
        }
        return count;
    }

    // Ctrl+S and Ctrl+Q take effect in the terminal's input processing, a moment after the key.
    bool waitUntilOutput(bool flows) {
        const int probe = ::open(procPath(m_programEnd), O_WRONLY | O_NONBLOCK | O_NOCTTY);
        if (probe < 0) {
            return false;
        }
        const bool reached = TestSupport::waitUntil([&] {
            const char byte = '\n';
            return flows ? ::write(probe, &byte, 1) == 1
                         : ::write(probe, &byte, 1) < 0 && errno == EAGAIN;
        });
        ::close(probe);
        // The probe's line ends are no output of the program's.
        ::fcntl(m_readEnd, F_SETFL, O_NONBLOCK);
        while (readSome() > 0) {
        }
        m_received.clear();
        return reached;
    }

    Reader m_reader;
    int m_readEnd = -1;
    int m_programEnd = -1;
    QByteArray m_received;
};

struct Case {
    const char *what;
    Reader reader;
    const char *logged; // what the application log says about standard error
    // Once the strip is lit, a library writes its own warning to descriptor 2 (the bus library
    // refusing a malformed call made on the main thread, as a fault of another library would).
    bool libraryWrites = false;
};

// The real program on the flowing effect, with its standard error held by a reader that lets
// it down: the strip goes on flowing, a termination request ends the program cleanly and dark,
// and the application log says what standard error did not get. A library's own write to
// descriptor 2 holds no thread either.
TEST(StandardError, AConsoleThatTakesNothingNeitherStopsNorEndsTheProgram) {
    const char *const notTaken =
        "lines were not written to standard error, which could not take them";
    const Case cases[] = {
        {"a pipe full from the start", Reader::NeverReads, notTaken},
        {"a pipe whose reader goes away", Reader::GoesAway,
         "Standard error is closed; nothing more is written to it"},
        {"a terminal paused with Ctrl+S", Reader::PausedConsole, notTaken},
        {"a pipe full from the start, a library writing there", Reader::NeverReads, notTaken, true},
        {"a terminal paused with Ctrl+S, a library writing there", Reader::PausedConsole, notTaken,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        FakeSerialDevice strip(FakeSerialDevice::Script::Right, "GM6120",
                               QByteArray::fromHex("5E0A"));
        ASSERT_TRUE(strip.open(home.path() + "/ttyStrip"));
        const QString config = home.path() + "/config/Glimora";
        bindToFlowingEffect(config, "5E0A");
        Console console(c.reader);
        ASSERT_TRUE(console.open());

        QProcessEnvironment env = TestSupport::privateHomeEnvironment(home.path());
        env.insert("GLIMORA_SERIAL_PORTS", strip.portName());
        sanitizerReportsInto(env, home.path());
        const QString trigger = home.path() + "/misuse";
        if (c.libraryWrites) {
            preloadBusMisuse(env, trigger);
        }
        GlimoraProcess program(env);
        program.setStandardError(console.programEnd());
        ASSERT_TRUE(program.start({"--auto_startup"}));
        ASSERT_TRUE(console.whileRunning()) << "the program said nothing on standard error";

        // By the time the strip lights, the start-up has said more than standard error took.
        const auto ended = [&] {
            return program.process().state() == QProcess::NotRunning;
        };
        TestSupport::waitUntil([&] { return strip.frameCount() >= 2 || ended(); });
        ASSERT_GE(strip.frameCount(), 2)
            << "the program " << whatBecameOf(program.process(), home.path());
        if (c.libraryWrites) {
            QFile(trigger).open(QIODevice::WriteOnly);
            EXPECT_TRUE(TestSupport::waitUntil([&] {
                return QFile::exists(trigger + ".made") || ended();
            })) << "the main thread never came back from the bus library's warning:\n"
                << program.report().toStdString();
        }
        strip.resetObservations();
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            return strip.frameCount() >= kFramesWatched || ended();
        })) << "the strip got "
            << strip.frameCount() << " frames";
        ASSERT_FALSE(ended()) << "the program " << whatBecameOf(program.process(), home.path());

        ASSERT_TRUE(console.beforeEnd()) << "the terminal did not go on";
        EXPECT_TRUE(program.stop())
            << "the program " << whatBecameOf(program.process(), home.path());
        // The device reads at the wire's pace: the black frame may still be on the line.
        TestSupport::waitUntil([&] {
            const auto frames = strip.frames();
            return !frames.isEmpty() && isBlackFrame(frames.last().bytes);
        });
        const auto frames = strip.frames();
        ASSERT_FALSE(frames.isEmpty());
        EXPECT_TRUE(isBlackFrame(frames.last().bytes))
            << frames.last().bytes.toHex().left(60).data();

        const QByteArray text = theLog(config);
        EXPECT_TRUE(text.contains(c.logged)) << text.toStdString();
        EXPECT_TRUE(text.contains("[TerminationSignals]: Received signal 15"));
        if (c.reader == Reader::PausedConsole) {
            // Resumed, the terminal got the lines said after it.
            EXPECT_TRUE(TestSupport::waitUntil([&] {
                return console.received().contains("Received signal 15");
            })) << console.received().toStdString();
        }
    }
}

// A program started from a terminal as a background job (`Glimora &`). With `stty tostop` the
// first line written there would stop the whole program with SIGTTOU and freeze the strip: it
// writes nothing to the terminal while another job holds it, and counts what it left out.
// Without `tostop` the terminal takes a background job's output as it takes the foreground's,
// and the program says there what it says in the foreground. Either way it feeds the strip
// throughout and ends cleanly on a termination request; so also when a library writes its own
// warning there (the bus library's, on the main thread).
TEST(StandardError, ABackgroundJobIsSilencedOnlyWhereItsTerminalWouldStopIt) {
    struct JobCase {
        const char *what;
        bool tostop;
        bool printed; // the program's lines reach the terminal
        bool libraryWrites = false;
    };
    const JobCase cases[] = {
        {"a terminal with tostop", true, false},
        {"a terminal without tostop", false, true},
        {"a terminal with tostop, a library writing there", true, false, true},
    };
    for (const JobCase &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        FakeSerialDevice strip(FakeSerialDevice::Script::Right, "GM6120",
                               QByteArray::fromHex("5E0B"));
        ASSERT_TRUE(strip.open(home.path() + "/ttyStrip"));
        const QString config = home.path() + "/config/Glimora";
        bindToFlowingEffect(config, "5E0B");

        int terminal = -1;
        int jobSide = -1;
        char jobSideName[128] = {};
        ASSERT_EQ(::openpty(&terminal, &jobSide, jobSideName, nullptr, nullptr), 0);
        ::fcntl(terminal, F_SETFL, O_NONBLOCK);
        ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
        ::fcntl(jobSide, F_SETFD, FD_CLOEXEC);
        termios modes{};
        ASSERT_EQ(::tcgetattr(jobSide, &modes), 0);
        if (c.tostop) {
            modes.c_lflag |= TOSTOP;
        } else {
            modes.c_lflag &= ~tcflag_t(TOSTOP);
        }
        ASSERT_EQ(::tcsetattr(jobSide, TCSANOW, &modes), 0);

        // What the terminal shows, read as it comes so that it never fills.
        QByteArray onTerminal;
        const auto readTerminal = [&] {
            char buffer[4096];
            ssize_t count = 0;
            while ((count = ::read(terminal, buffer, sizeof buffer)) > 0) {
                onTerminal.append(buffer, int(count));
            }
        };

        // A shell with job control that owns the terminal, as in a terminal window: the program
        // is its background job, in a process group of its own that is not the terminal's
        // foreground.
        QProcessEnvironment env = TestSupport::privateHomeEnvironment(home.path());
        env.insert("GLIMORA_SERIAL_PORTS", strip.portName());
        const QString trigger = home.path() + "/misuse";
        if (c.libraryWrites) {
            preloadBusMisuse(env, trigger);
            // For the program alone: the sanitizer build's library would not load into the shell.
            env.insert("GLIMORA_TEST_PRELOAD", env.value("LD_PRELOAD"));
            env.remove("LD_PRELOAD");
        }
        QProcess shell;
        shell.setProcessEnvironment(env);
        shell.setStandardInputFile(QString::fromLocal8Bit(jobSideName));
        shell.start(
            "setsid",
            {"--ctty", "sh", "-mc",
             R"(LD_PRELOAD="${GLIMORA_TEST_PRELOAD-$LD_PRELOAD}" "$0" --auto_startup 2>/dev/tty & echo "$!"; wait "$!"; echo "status $?")",
             TestSupport::binDir() + "/Glimora"});
        ASSERT_TRUE(shell.waitForStarted(TestSupport::kWaitMs));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return shell.canReadLine(); }))
            << "the shell never started the job: " << shell.readAllStandardError().toStdString();
        // The terminal keeps its modes while the shell holds it.
        ::close(jobSide);
        const qint64 program = shell.readLine().trimmed().toLongLong();
        ASSERT_GT(program, 0);
        // Whatever becomes of the test, nothing it started outlives it. The shell waits for the
        // program, so while the shell runs the program's id is still the program's.
        struct Ender {
            qint64 program;
            QProcess &shell;
            int terminal;
            ~Ender() {
                if (shell.state() != QProcess::NotRunning) {
                    ::kill(static_cast<pid_t>(program), SIGKILL);
                }
                GlimoraProcess::end(shell);
                ::close(terminal);
            }
        } ender{program, shell, terminal};
        const auto kernelState = [program] {
            QFile stat(QString("/proc/%1/stat").arg(program));
            const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
            const int end = text.lastIndexOf(')');
            return end > 0 ? text.mid(end + 2, 1) : QByteArray("gone");
        };

        // Stopped (T) or gone, it feeds the strip no more.
        const auto stopped = [&] {
            const QByteArray state = kernelState();
            return state == "T" || state == "t" || state == "gone";
        };
        TestSupport::waitUntil([&] {
            readTerminal();
            return strip.frameCount() >= 2 || stopped();
        });
        ASSERT_GE(strip.frameCount(), 2)
            << "the program is in kernel state " << kernelState().data();
        if (c.libraryWrites) {
            QFile(trigger).open(QIODevice::WriteOnly);
            EXPECT_TRUE(TestSupport::waitUntil([&] {
                readTerminal();
                return QFile::exists(trigger + ".made") || stopped();
            }));
            EXPECT_TRUE(QFile::exists(trigger + ".made"))
                << "the main thread never came back from the bus library's warning; the "
                   "program is in kernel state "
                << kernelState().data();
        }
        strip.resetObservations();
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            readTerminal();
            return strip.frameCount() >= kFramesWatched || stopped();
        })) << "the strip got "
            << strip.frameCount() << " frames; the program is in kernel state "
            << kernelState().data();

        ASSERT_EQ(::kill(static_cast<pid_t>(program), SIGTERM), 0);
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            readTerminal();
            return shell.canReadLine();
        })) << "the program did not end; it is in kernel state "
            << kernelState().data();
        EXPECT_EQ(shell.readLine().trimmed(), "status 0");
        EXPECT_TRUE(shell.state() == QProcess::NotRunning ||
                    shell.waitForFinished(TestSupport::kWaitMs));
        readTerminal();

        EXPECT_EQ(onTerminal.contains("Startup parameters"), c.printed) << onTerminal.toStdString();
        EXPECT_EQ(onTerminal.contains("Received signal 15"), c.printed) << onTerminal.toStdString();

        const QByteArray text = theLog(config);
        EXPECT_NE(
            text.contains("lines were not written to standard error, which could not take them"),
            c.printed)
            << text.toStdString();
        EXPECT_TRUE(text.contains("[TerminationSignals]: Received signal 15"));
    }
}

} // namespace
