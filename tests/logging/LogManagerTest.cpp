/*
 * Runs the program's logging for real and reads back what it left behind. Most tests go through a
 * fixture that empties the log and dump folders, turns standard error into a temporary file,
 * starts the logging when the test says so and compares the log files with that debug output. The
 * configuration, Qt's message handler and the log4cplus loggers belong to the whole process, so
 * what one test changes has to be reset for the next. Switches and prepared files must be in place
 * before the start, and tests that count or compare lines stop the logging first, since the last
 * message of a run may be held back until then. The roll-over, trimming and stream tests need no
 * running log manager and call the code directly.
 */
#include "LogManager.h"
#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "PrivateRollingFileAppender.h"
#include "ScopedUmask.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <log4cplus/initializer.h>
#include <log4cplus/loggingmacros.h>

#include <fcntl.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The logging library cannot be initialised a second time once its last initializer is gone;
// this one keeps it alive while each test sets the logging up and tears it down again.
log4cplus::Initializer gKeepLoggingAlive;

// Anchored at both ends, so callers cut the file suffix off first. It checks the shape alone: six
// groups of digits, whatever their values.
const QRegularExpression kLogTime(QStringLiteral("^\\d{4}_\\d\\d_\\d\\d_\\d\\d_\\d\\d_\\d\\d$"));

// Empties the folder but leaves the folder itself standing, as the tests write into it without
// making it.
void removeFolderContents(const QString &path) {
    QDir folder(path);
    for (const QFileInfo &entry :
         folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // isDir() follows links, so without the second check a link to a folder would have the
        // contents of its target deleted instead of just the link.
        if (entry.isDir() && !entry.isSymLink()) {
            QDir(entry.absoluteFilePath()).removeRecursively();
        } else {
            QFile::remove(entry.absoluteFilePath());
        }
    }
}

// Gives an empty list for a file that cannot be opened, which includes the empty path the log
// finders return when there is no log. Blank lines are dropped, so the newline at the end of the
// file adds no entry to a count.
QStringList readLines(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// The message texts of a log, without the time, thread, level and logger columns.
QStringList messages(const QStringList &lines) {
    QStringList result;
    for (const QString &line : lines) {
        // The first " - " ends the columns, so one inside the message stays in it: "... INFO  app
        // - user action " becomes "user action". A line without the separator is taken whole, as
        // the "earlier run" lines written by a test are.
        const int at = line.indexOf(" - ");
        result.append(at < 0 ? line : line.mid(at + 3).chopped(1)); // the layout's trailing blank
    }
    return result;
}

// Sets the logging up in the shared temporary configuration folder, with standard error caught
// in a file, and takes it down again.
class Logging : public ::testing::Test {
protected:
    void SetUp() override {
        // The setting outlives a test, so one that left the switch on would otherwise give this
        // one a loop log too.
        setLoopLogSwitch(false);
        m_logs = ConfigurationManager::instance()->logsPath();
        m_dumps = ConfigurationManager::instance()->dumpsPath();
        // The record of the runs' logs of the test before is written on the settings writer:
        // through before the folder is emptied, or its temporary file is taken from under it.
        ASSERT_TRUE(ConfigurationManager::instance()->waitForWrites(TestSupport::kWaitMs));
        removeFolderContents(m_logs);
        removeFolderContents(m_dumps);
        ASSERT_TRUE(m_stderrFile.open());
        // Text still buffered belongs to the real standard error and has to leave before the
        // descriptor changes underneath it.
        fflush(stderr);
        // Redirecting the descriptor rather than a stream object catches output whichever library
        // writes it. The duplicate is the only way back to the original in TearDown.
        m_savedStderr = ::dup(STDERR_FILENO);
        ::dup2(m_stderrFile.handle(), STDERR_FILENO);
    }

    // Logging stops before standard error is put back, so anything written on the way down still
    // lands in the temporary file and not on the console.
    void TearDown() override {
        stop();
        ::dup2(m_savedStderr, STDERR_FILENO);
        ::close(m_savedStderr);
    }

    // Left to each test instead of SetUp, because several must first set the switch, age files or
    // block the folder.
    void start() { m_manager = std::make_unique<LogManager>(); }

    // The per-frame statistics are written only while the settings' switch is on.
    static void setLoopLogSwitch(bool on) {
        ConfigurationManager::instance()->setAppConfig(ConfigKeys::runtimeLoopLogEnable, on);
    }

    // Does nothing when the logging never started or is already stopped, so TearDown can call it
    // after a test that did so itself.
    void stop() {
        if (m_manager) {
            // Qt's own handler comes back first, so that no Qt message is sent to loggers that are
            // being shut down.
            qInstallMessageHandler(nullptr);
            log4cplus::Logger::shutdown();
            m_manager.reset();
        }
    }

    QStringList filesIn(const QString &folder, const QString &filter = "*.log") const {
        return QDir(folder).entryList({filter}, QDir::Files, QDir::Name);
    }

    // The loop log ends in ".log" as well and has to be skipped. The first match by name wins:
    // names that start with the year's digits sort before the "old_" files of the retention tests,
    // so the run's own log is found among them.
    QString appLog() const {
        for (const QString &name : filesIn(m_logs)) {
            if (!name.endsWith(".loop.log")) {
                return m_logs + "/" + name;
            }
        }
        return {};
    }
    QString loopLog() const {
        const QStringList names = filesIn(m_logs, "*.loop.log");
        return names.isEmpty() ? QString() : m_logs + "/" + names.first();
    }
    // Relies on the same name order as appLog(): the run's file comes before any "old_" ones.
    QString deviceLog() const {
        const QStringList names = filesIn(m_logs + "/devices");
        return names.isEmpty() ? QString() : m_logs + "/devices/" + names.first();
    }
    // Opens the file a second time by name, so reading does not move the position at which
    // standard error goes on writing.
    QStringList debugOutput() const { return readLines(m_stderrFile.fileName()); }

    // A failed assertion here leaves only this helper; the test goes on but counts as failed.
    void makeAgedFiles(const QString &folder, const QString &pattern, int count) {
        ASSERT_TRUE(TestSupport::makeAgedFiles(folder, pattern, count));
    }

    QString m_logs;
    QString m_dumps;
    QTemporaryFile m_stderrFile;
    // Stays -1 if SetUp gives up early. TearDown still runs then, and its dup2 and close fail on
    // -1 and leave standard error as it was.
    int m_savedStderr = -1;
    // Null except between start() and stop(), which is how stop() knows whether there is anything
    // to take down.
    std::unique_ptr<LogManager> m_manager;
};

// Every call logs from the one source line inside, so calls in a row form a single run even when
// their texts differ.
void userAction(const char *text) {
    LOG4CPLUS_INFO(Loggers::usrOptions(), text);
}

// The same body on another source line, so a call to it ends a run of userAction() and the other
// way round.
void otherUserAction(const char *text) {
    LOG4CPLUS_INFO(Loggers::usrOptions(), text);
}

TEST_F(Logging, filesAreNamedByTheStartTimeInTheirFolders) {
    setLoopLogSwitch(true);
    start();
    const QString app = QFileInfo(appLog()).fileName();
    const QString loop = QFileInfo(loopLog()).fileName();
    const QString device = QFileInfo(deviceLog()).fileName();
    ASSERT_TRUE(app.endsWith(".log"));
    ASSERT_TRUE(loop.endsWith(".loop.log"));
    ASSERT_TRUE(device.endsWith(".log"));
    // Cuts off ".log", four characters; the loop log's ".loop.log" takes nine.
    EXPECT_TRUE(kLogTime.match(app.chopped(4)).hasMatch()) << app.toStdString();
    EXPECT_TRUE(kLogTime.match(loop.chopped(9)).hasMatch()) << loop.toStdString();
    EXPECT_TRUE(kLogTime.match(device.chopped(4)).hasMatch()) << device.toStdString();
    EXPECT_LE(qAbs(QDateTime::fromString(app.chopped(4), "yyyy_MM_dd_hh_mm_ss")
                       .secsTo(QDateTime::currentDateTime())),
              60);
}

TEST_F(Logging, lineLayoutHasTimeThreadLevelLoggerAndMessage) {
    start();
    qWarning("careful");
    stop();
    const QStringList lines = readLines(appLog());
    // Exactly one line also shows that starting and stopping add nothing of their own to the
    // application log.
    ASSERT_EQ(lines.size(), 1);
    // Two blanks follow WARN because levels are padded to five characters. The dots are escaped,
    // and the blank before the end is part of the layout.
    const QRegularExpression layout(
        "^(\\d\\d)/(\\d\\d)/(\\d\\d) \\d\\d:\\d\\d:\\d\\d \\d{3}\\.\\d{3} \\[\\d+\\] WARN  app - "
        "careful $");
    const auto match = layout.match(lines.first());
    ASSERT_TRUE(match.hasMatch()) << lines.first().toStdString();
    const QDate today = QDate::currentDate();
    // The month comes first in the date column and the year has two digits: 2025 % 100 is 25.
    EXPECT_EQ(match.captured(1).toInt(), today.month());
    EXPECT_EQ(match.captured(3).toInt(), today.year() % 100);
}

TEST_F(Logging, qtMessageTypesMapToLevels) {
    start();
    // A user action between the messages ends each run, so each reaches the file.
    qDebug("debug");
    userAction("u");
    qInfo("info");
    userAction("u");
    qWarning("warning");
    userAction("u");
    qCritical("critical");
    stop();
    const QRegularExpression levelAndLogger("\\] (\\w+) +(\\w+) - ");
    QStringList levels;
    for (const QString &line : readLines(appLog())) {
        // Leaves out the separating user actions, so that only the four Qt messages are compared.
        if (!line.endsWith("- u ")) {
            const auto match = levelAndLogger.match(line);
            levels.append(match.captured(1) + " " + match.captured(2));
        }
    }
    EXPECT_EQ(levels, (QStringList{"DEBUG app", "INFO app", "WARN app", "ERROR app"}));
}

TEST_F(Logging, loopPrefixRoutesToTheLoopLogOnly) {
    struct Case {
        const char *text;
        bool toLoop;
    };
    // The prefix counts only at the very start and in small letters; the last three texts each
    // miss that in a different way.
    const Case cases[] = {
        {"[[loop]][GMSerialPort]: written 93 bytes", true},
        {"[[loop]]", true},
        {"[[LOOP]] capitals are not the prefix", false},
        {" [[loop]] a blank before is not the prefix", false},
        {"[GMController]: plain", false},
    };
    setLoopLogSwitch(true);
    start();
    for (const Case &c : cases) {
        // Passed as an argument, the text cannot be read as a format string.
        qInfo("%s", c.text);
        userAction("between");
    }
    stop();
    const QStringList loop = messages(readLines(loopLog()));
    const QStringList app = messages(readLines(appLog()));
    const QStringList debug = messages(debugOutput());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // contains() on a list compares whole entries, so the text must arrive unaltered, with its
        // prefix and any leading blank.
        EXPECT_EQ(loop.contains(c.text), c.toLoop);
        EXPECT_EQ(app.contains(c.text), !c.toLoop);
        EXPECT_EQ(debug.contains(c.text), !c.toLoop);
    }
    // Two of the five texts carry the prefix; a "between" line that strayed into the loop log
    // would raise the count.
    EXPECT_EQ(loop.size(), 2);
}

TEST_F(Logging, loopLogIsWrittenOnlyWhileItsSwitchIsOn) {
    // Off by default: no file at all, and the statistics reach no other log either.
    start();
    qInfo("[[loop]] while off");
    userAction("between");
    // Looked up while the logging runs, since the file must be missing now and appear only after
    // the switch goes on.
    EXPECT_TRUE(loopLog().isEmpty());

    // Switched on from the settings while the program runs.
    setLoopLogSwitch(true);
    qInfo("[[loop]] while on");
    userAction("between");
    ASSERT_FALSE(loopLog().isEmpty());

    setLoopLogSwitch(false);
    qInfo("[[loop]] off again");
    userAction("between");
    // Back on in the same run: the same file goes on.
    setLoopLogSwitch(true);
    qInfo("[[loop]] on again");
    stop();

    EXPECT_EQ(filesIn(m_logs, "*.loop.log").size(), 1);
    // Messages logged while the switch was off are lost for good and not caught up when it comes
    // back on.
    EXPECT_EQ(messages(readLines(loopLog())),
              (QStringList{"[[loop]] while on", "[[loop]] on again"}));
    for (const char *text : {"[[loop]] while off", "[[loop]] off again"}) {
        EXPECT_FALSE(messages(readLines(appLog())).contains(text));
        EXPECT_FALSE(messages(debugOutput()).contains(text));
    }
}

TEST_F(Logging, loopLogSwitchSavedOnIsFollowedAtTheNextStart) {
    // Set before the start here, so the value has to be read at start-up and not only picked up
    // from a later change.
    setLoopLogSwitch(true);
    start();
    qInfo("[[loop]] statistics");
    stop();
    EXPECT_EQ(messages(readLines(loopLog())), QStringList{"[[loop]] statistics"});
}

// Qt's messages have no source location: their text stands for it, so a flood of one message
// is folded while different messages all reach the file.
TEST_F(Logging, applicationLogKeepsFirstAndLastOfARunOfOneQtMessage) {
    start();
    for (int i = 1; i <= 10; ++i) {
        qInfo("the same message");
    }
    // Neighbouring messages differ, so each of these is a run of one and "port busy" is written
    // both times.
    qWarning("port busy");
    qCritical("cannot open");
    qWarning("port busy");
    for (int i = 1; i <= 3; ++i) {
        qInfo("message %d", i);
    }
    userAction("user action");
    stop();
    EXPECT_EQ(messages(readLines(appLog())),
              (QStringList{"the same message", "the same message", "port busy", "cannot open",
                           "port busy", "message 1", "message 2", "message 3", "user action"}));
    // The debug output is not folded: 10 equal messages, 3 about the port, 3 numbered ones and 1
    // user action make 17.
    EXPECT_EQ(messages(debugOutput()).size(), 17);
}

TEST_F(Logging, runsOfUserActionsCountBySourceLine) {
    start();
    userAction("a1");
    userAction("a2");
    otherUserAction("b1");
    userAction("c1");
    userAction("c2");
    userAction("c3");
    otherUserAction("d1");
    stop();
    // c1 to c3 are one run, so its middle is left out, while a1 and a2 are just a first and a
    // last. b1 comes from the other source line and keeps the a and c runs apart.
    EXPECT_EQ(messages(readLines(appLog())), (QStringList{"a1", "a2", "b1", "c1", "c3", "d1"}));
    EXPECT_EQ(messages(debugOutput()), (QStringList{"a1", "a2", "b1", "c1", "c2", "c3", "d1"}));
}

TEST_F(Logging, lastMessageOfAnUnfinishedRunIsWrittenAtShutdown) {
    start();
    qInfo("first");
    for (int i = 0; i < 3; ++i) {
        qInfo("last before exit");
    }
    stop();
    const QStringList lines = readLines(appLog());
    EXPECT_EQ(messages(lines), (QStringList{"first", "last before exit", "last before exit"}));
    // Whole lines are compared, time included: the held message must be the third repeat as it was
    // logged, not a copy of the first.
    EXPECT_EQ(debugOutput().last(), lines.last()) << "the last repeat, with its own time";
}

TEST_F(Logging, deviceLoggerWritesItsFileAndTheDebugOutput) {
    start();
    // The letters outside ASCII show that the text reaches both the file and the debug output as
    // UTF-8.
    LOG4CPLUS_INFO(Loggers::device(), "Found port " << QString("ttyUSB0 – ü"));
    LOG4CPLUS_WARN(Loggers::device(), "Handshake timed out");
    stop();
    const QStringList device = messages(readLines(deviceLog()));
    EXPECT_EQ(device, (QStringList{"Found port ttyUSB0 – ü", "Handshake timed out"}));
    EXPECT_EQ(messages(debugOutput()), device);
    EXPECT_TRUE(readLines(appLog()).isEmpty());
    EXPECT_TRUE(readLines(deviceLog()).at(1).contains(" WARN  device - "));
}

// The mask drops the file type and keeps the permission bits along with setuid, setgid and sticky.
// A path that cannot be examined gives 0, which matches neither 0600 nor 0700, so a missing file
// fails the comparison.
unsigned modeOf(const QString &path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The logs hold the machine's addresses, home paths and the user's contact: every log file is
// the user's alone whatever the umask, and so is a log folder made for them.
TEST_F(Logging, logFilesAndTheirFoldersAreTheUsersAlone) {
    ScopedUmask umask;
    // The folder must be made by this start for its mode to mean anything. The call also succeeds
    // when the folder is already gone.
    ASSERT_TRUE(QDir(m_logs + "/devices").removeRecursively());
    setLoopLogSwitch(true);
    start();
    qInfo("[[loop]] a frame");
    qInfo("an application line");
    LOG4CPLUS_INFO(Loggers::device(), "a device line");
    stop();
    for (const QString &file : {appLog(), loopLog(), deviceLog()}) {
        SCOPED_TRACE(file.toStdString());
        ASSERT_FALSE(file.isEmpty());
        EXPECT_FALSE(readLines(file).isEmpty());
        EXPECT_EQ(modeOf(file), 0600u);
    }
    EXPECT_EQ(modeOf(m_logs + "/devices"), 0700u);
}

// A rolling log starts its next file after a roll-over as private as its first.
TEST(PrivateLogFile, theFileARollOverStartsIsTheUsersAloneToo) {
    ScopedUmask umask;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The "logs" folder does not exist yet, so the appender has to make it, and its mode is
    // checked at the end.
    const QString path = folder.filePath("logs/roll.log");
    constexpr long kSmallestRoll = 200 * 1024; // the logging library takes none smaller
    log4cplus::SharedAppenderPtr appender(
        new PrivateRollingFileAppender(QFile::encodeName(path).toStdString(), kSmallestRoll, 1));
    log4cplus::Logger logger = log4cplus::Logger::getInstance("privateRollTest");
    // Keeps the lines from also going to the appenders of the root logger.
    logger.setAdditivity(false);
    logger.addAppender(appender);
    const std::string line(200, 'x');
    // Counts the message text alone: 1536 lines of 200 bytes are 307200, half as much again as the
    // limit of 204800, so a roll-over is certain.
    for (long written = 0; written < kSmallestRoll * 3 / 2; written += long(line.size())) {
        LOG4CPLUS_INFO(logger, line);
    }
    // The library keeps the logger after the test, so the appender has to be taken off it before
    // its folder disappears.
    logger.removeAllAppenders();
    appender->close();
    for (const QString &file : {path, path + ".1"}) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_TRUE(QFileInfo::exists(file));
        EXPECT_EQ(modeOf(file), 0600u);
    }
    EXPECT_EQ(modeOf(folder.filePath("logs")), 0700u);
}

TEST_F(Logging, logFolderThatCannotBeWrittenStillLeavesTheDebugOutput) {
    // A file where the logs folder should be: no log file can be opened (whoever runs the test).
    ASSERT_TRUE(QDir(m_logs).removeRecursively());
    QFile blocker(m_logs);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    start();
    qInfo("still told");
    stop();
    // SetUp empties the logs folder but does not make it, so it is put back here for the tests
    // that follow.
    QFile::remove(m_logs);
    QDir().mkpath(m_logs);
    EXPECT_TRUE(messages(debugOutput()).contains("still told"));
}

TEST_F(Logging, secondStartInTheSameSecondKeepsTheEarlierRunsLog) {
    // The names this start may pick: the current second and the next two.
    const QDateTime now = QDateTime::currentDateTime();
    for (int s = 0; s <= 2; ++s) {
        QFile earlier(m_logs + "/" + now.addSecs(s).toString("yyyy_MM_dd_hh_mm_ss") + ".log");
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier run\n");
    }
    start();
    qInfo("this run");
    stop();
    // The file of the second the start fell in, which a slow machine may have moved on from
    // `now`: the one this run wrote to.
    QString log;
    for (const QString &name : filesIn(m_logs)) {
        if (messages(readLines(m_logs + "/" + name)).contains("this run")) {
            log = m_logs + "/" + name;
        }
    }
    ASSERT_FALSE(log.isEmpty());
    // The old line still comes first, so the start appended to the existing file and did not
    // truncate it.
    EXPECT_EQ(readLines(log).first(), "earlier run");
    EXPECT_EQ(messages(readLines(log)).last(), "this run");
}

TEST_F(Logging, messagesFromManyThreadsArriveAsWholeLines) {
    start();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, as the loop changes it while the threads are running.
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                qInfo("thread %d message %d", t, i);
            }
        });
    }
    for (std::thread &thread : threads) {
        // All threads end before stop(), so none logs while the loggers go down.
        thread.join();
    }
    stop();
    const QStringList lines = debugOutput();
    // The debug output is used because it is not folded: 4 threads with 200 messages each. The
    // count also finds two lines run together, which the ".*" of the pattern below could let
    // through; the pattern finds broken pieces.
    ASSERT_EQ(lines.size(), 800);
    const QRegularExpression whole("^\\d\\d/.* INFO  app - thread \\d message \\d+ $");
    for (const QString &line : lines) {
        ASSERT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
    }
}

TEST_F(Logging, retentionKeepsTheNewestFilesOfEachFolder) {
    // Of 45 logs 40 may stay, so old_00 to old_04 go.
    makeAgedFiles(m_logs, "old_%1.log", 43);  // + this run's two = 45
    makeAgedFiles(m_logs, "old_%1.log.1", 7); // rolled backups go with their logs
    makeAgedFiles(m_logs, "old_%1.log.2", 1);
    makeAgedFiles(m_logs, "old_%1.log.bak", 1);           // no backup of ours
    makeAgedFiles(m_logs + "/devices", "old_%1.log", 24); // + this run's one = 25
    makeAgedFiles(m_logs + "/devices", "old_%1.log.1", 6);
    makeAgedFiles(m_logs + "/usrOptions", "old_%1.log", 22);
    makeAgedFiles(m_dumps, "old_%1.dmp", 23);
    makeAgedFiles(m_dumps, "old_%1.txt", 2);
    makeAgedFiles(m_dumps, "old_%1.dmp.part", 2);
    const QString screenshots =
        ConfigurationManager::instance()->configPath() + "/capturerScreenshot";
    makeAgedFiles(screenshots, "old_%1.png", 103);
    setLoopLogSwitch(true); // this run writes a loop log too
    // The trimming is part of the start, so everything below is checked while the logging still
    // runs.
    start();

    const QStringList logs = filesIn(m_logs);
    EXPECT_EQ(logs.size(), 40);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(logs.contains(QString("old_%1.log").arg(i, 2, 10, QLatin1Char('0'))));
    }
    EXPECT_TRUE(logs.contains("old_05.log"));
    EXPECT_TRUE(logs.contains(QFileInfo(appLog()).fileName()));
    EXPECT_TRUE(logs.contains(QFileInfo(loopLog()).fileName()));
    // Backups 00 to 04 went with their logs, and old_00.log.2 with them; 05 and 06 stay because
    // their logs do. The ".bak" file stays although old_00.log is gone.
    EXPECT_EQ(filesIn(m_logs, "*.log.*"),
              (QStringList{"old_00.log.bak", "old_05.log.1", "old_06.log.1"}));

    const QStringList devices = filesIn(m_logs + "/devices");
    EXPECT_EQ(devices.size(), 20);
    EXPECT_FALSE(devices.contains("old_04.log"));
    EXPECT_TRUE(devices.contains("old_05.log"));
    EXPECT_TRUE(devices.contains(QFileInfo(deviceLog()).fileName()));
    // Of the backups 00 to 05 only the last still has its log, as 25 device logs were cut to 20.
    EXPECT_EQ(filesIn(m_logs + "/devices", "*.log.1"), (QStringList{"old_05.log.1"}));

    const QStringList usrOptions = filesIn(m_logs + "/usrOptions");
    EXPECT_EQ(usrOptions.size(), 20);
    EXPECT_FALSE(usrOptions.contains("old_01.log"));
    EXPECT_TRUE(usrOptions.contains("old_02.log"));

    const QStringList dumps = filesIn(m_dumps, "*.dmp");
    EXPECT_EQ(dumps.size(), 20);
    EXPECT_FALSE(dumps.contains("old_02.dmp"));
    EXPECT_TRUE(dumps.contains("old_03.dmp"));
    // Text files beside the dumps are neither counted nor removed.
    EXPECT_EQ(filesIn(m_dumps, "*.txt").size(), 2);
    EXPECT_EQ(filesIn(m_dumps, "*.dmp.part"), QStringList()) << "dumps cut off by an end";
    EXPECT_TRUE(QFileInfo(m_logs + "/devices").isDir());

    const QStringList shots = filesIn(screenshots, "*.png");
    EXPECT_EQ(shots.size(), 100);
    EXPECT_FALSE(shots.contains("old_02.png"));
    EXPECT_TRUE(shots.contains("old_03.png"));
    // SetUp clears only the logs and dumps folders, so this one has to be removed here.
    QDir(screenshots).removeRecursively();
}

TEST_F(Logging, retentionLeavesFewFilesAndMissingFoldersAlone) {
    makeAgedFiles(m_logs, "old_%1.log", 10);
    makeAgedFiles(m_dumps, "old_%1.dmp", 20);
    ASSERT_FALSE(QFileInfo::exists(m_logs + "/usrOptions"));
    setLoopLogSwitch(true);
    start();
    // Ten old logs and this run's two are well below the limit of 40, while the 20 dumps are
    // exactly at theirs and all stay.
    EXPECT_EQ(filesIn(m_logs).size(), 12);
    EXPECT_EQ(filesIn(m_dumps, "*.dmp").size(), 20);
    EXPECT_FALSE(QFileInfo::exists(m_logs + "/usrOptions"));
}

// Which files the trimming keeps when dates come from a clock that was wrong: a file is as old
// as the time in its name, else its last change; one dated more than two days ahead counts as
// older than all others; spared files always stay.
TEST(LogRetention, filesDatedInTheFutureGoFirstAndSparedFilesStay) {
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime future(QDate(2040, 1, 1), QTime(12, 0));
    const auto named = [](const QDateTime &at) {
        return at.toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss")) + ".log";
    };
    struct File {
        QString name;
        QDateTime changed;
    };
    // count is the number of files that may stay, and the spared ones use up part of it: in the
    // second case two spared logs fill a count of 2, so the remaining one goes.
    struct Case {
        const char *what;
        QList<File> files;
        int count;
        QStringList spared;
        QStringList kept;
    };
    const QString today = named(now.addSecs(-60));
    const QString yesterday = named(now.addDays(-1));
    const QString aheadByAZone = named(now.addSecs(5 * 3600));
    // Zones run from UTC+14 to UTC-12, 26 hours apart, which is still inside the two days allowed.
    const QString aheadByTheWidestZoneChange = named(now.addSecs(26 * 3600));
    const QString threeDaysAhead = named(now.addDays(3));
    // In the first case one of four files must go. Both names from 2040 rank below yesterday's,
    // and between those two the earlier goes, so the one 60 seconds later stays.
    const Case cases[] = {
        {"names from a clock years ahead",
         {{named(future), future},
          {named(future.addSecs(60)), future},
          {yesterday, now},
          {today, now}},
         3,
         {},
         {named(future.addSecs(60)), yesterday, today}},
        {"the run's own log and the previous one, however dated",
         {{named(future), future}, {named(future.addSecs(60)), future}, {today, now}},
         2,
         {named(future), today},
         {named(future), today}},
        {"no time in the name: the last change, years ahead",
         {{"a.dmp", future}, {"b.dmp", now.addDays(-2)}, {"c.dmp", now.addSecs(-10)}},
         2,
         {},
         {"b.dmp", "c.dmp"}},
        {"a name some hours ahead, as after a change of time zone, keeps its place",
         {{yesterday, now}, {aheadByAZone, now}},
         1,
         {},
         {aheadByAZone}},
        {"a name 26 hours ahead, from the easternmost zone to the westernmost, keeps its place",
         {{yesterday, now}, {aheadByTheWidestZoneChange, now}},
         1,
         {},
         {aheadByTheWidestZoneChange}},
        {"a name three days ahead came from a clock that was wrong",
         {{yesterday, now}, {threeDaysAhead, now}},
         1,
         {},
         {yesterday}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QSet<QString> spared;
        for (const File &file : c.files) {
            QFile f(folder.filePath(file.name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("x");
            // Data still buffered would be written on closing and set the modification time anew,
            // undoing the date given next.
            f.flush();
            ASSERT_TRUE(f.setFileTime(file.changed, QFileDevice::FileModificationTime));
        }
        for (const QString &name : c.spared) {
            // The trimming takes full paths for spared files, whereas kept holds bare names to
            // compare with the folder listing.
            spared.insert(folder.filePath(name));
        }
        QDir dir(folder.path());
        const QString filter = c.files.first().name.endsWith(".dmp") ? "*.dmp" : "*.log";
        LogManager::keepNewestFiles(dir, c.count, filter, spared);
        QStringList expected = c.kept;
        // kept is written in the order that reads best; the folder listing comes sorted by name.
        expected.sort();
        EXPECT_EQ(dir.entryList(QDir::Files, QDir::Name), expected);
    }
}

// The bytes must be the text alone, without the quotation marks that QDebug puts around a QString.
TEST(LogStream, qstringIsWrittenAsUtf8WithoutQuotes) {
    std::ostringstream stream;
    stream << "id " << QString::fromUtf8("GM:ÄB") << '!';
    EXPECT_EQ(stream.str(), "id GM:ÄB!");
}

} // namespace
