#pragma once

#include <QDir>
#include <QMetaObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <log4cplus/appender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/tstring.h>

#include <ostream>

// The program's four named loggers. They can be used at any time; they write somewhere once a
// LogManager has attached their appenders. User actions go to usrOptions and the serial discovery
// to device through the log4cplus macros, e.g.
//     LOG4CPLUS_INFO(Loggers::usrOptions(), "Speed changed to " << speed);
// Qt messages reach app and loop through LogManager::messageHandler.
namespace Loggers {
log4cplus::Logger &app();
log4cplus::Logger &loop();
log4cplus::Logger &device();
log4cplus::Logger &usrOptions();
} // namespace Loggers

// Binds the loggers to their files and to standard error, trims old logs and dumps, and takes
// over Qt's message output. One instance lives on main's stack for the whole run; main calls
// shutDown() last.
class LogManager {
public:
    LogManager();
    ~LogManager();
    LogManager(const LogManager &) = delete;
    LogManager &operator=(const LogManager &) = delete;

    // logs folder + subFolder + the current time + ".log"; subFolder is "/" or "/devices/".
    static log4cplus::tstring logFilePath(const QString &subFolder);

    void setupAppAndLoopLoggers();
    // The per-frame statistics go to their own file only while "runtime.loopLogEnable" is on;
    // switched off, the file is not even created and the statistics go nowhere.
    void setLoopLogEnabled(bool enabled);
    bool isLoopLogEnabled() const;
    void setupDeviceLogger();
    void setupUserOptionsLogger();

    // The screen-sync workers' screenshots kept in their folder: trimmed at start with the
    // logs and dumps, and after every new one, since a long run writes one every 5 s.
    static constexpr int kKeptScreenshots = 100;

    // Trims the logs, the dumps and the screenshots. The logs of this run and of the run before
    // are never trimmed, whatever their dates say.
    void removeOldFiles();
    // Deletes all but the count newest plain files of folder that match filter, and the numbered
    // backups ("name.1") of every file that is not kept; the files named in spared (absolute
    // paths) stay and count among the kept. A file is as old as the start time in its name
    // ("yyyy_MM_dd_hh_mm_ss..."), or else its last change; one dated more than two days ahead
    // came from a clock that was wrong and counts as older than all the others. Any thread.
    static void keepNewestFiles(QDir &folder, int count, const QString &filter,
                                const QSet<QString> &spared = QSet<QString>());

    static void messageHandler(QtMsgType type, const QMessageLogContext &context,
                               const QString &message);

    // The end of logging, in one place: Qt's messages are taken back from the logging library
    // (a thread of the library's capture or sound may still say something, or be saying it
    // now), then the library shuts down. What is said afterwards goes plainly to standard error;
    // frame statistics go nowhere.
    void shutDown();

private:
    log4cplus::Initializer m_initializer;
    log4cplus::SharedAppenderPtr m_consoleAppender;
    log4cplus::SharedAppenderPtr m_appFileAppender;
    log4cplus::SharedAppenderPtr m_loopAppender;
    log4cplus::tstring m_loopPath;
    QStringList m_runLogs; // this run's log files, absolute paths
    log4cplus::tstring m_pattern;
    QMetaObject::Connection m_loopSwitchWatch;
};

// Lets the logging macros take QString values (written as UTF-8, without quotes).
std::ostream &operator<<(std::ostream &stream, const QString &text);
