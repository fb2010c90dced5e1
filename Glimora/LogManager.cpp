#include "LogManager.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "ConsoleOutput.h"
#include "DebugOutputAppender.h"
#include "FaultSignals.h"
#include "GMAppLogAppender.h"
#include "PrivateRollingFileAppender.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <log4cplus/appender.h>
#include <log4cplus/config.hxx>
#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {
const char *const kPattern = "%D{%m/%d/%y %H:%M:%S %Q} [%t] %-5p %c - %m %n";
const QString kFileTimeFormat = QStringLiteral("yyyy_MM_dd_hh_mm_ss");
const QString kLoopPrefix = QStringLiteral("[[loop]]");
const QString kLogSuffix = QStringLiteral(".log");
const QString kLoopLogSuffix = QStringLiteral(".loop.log");
const QString kAppLogFolder = QStringLiteral("/");
const QString kDeviceLogFolder = QStringLiteral("/devices/");
// This run's log files, relative to the configuration folder: at the next start, the run before.
const QString kLastRunRecord = QStringLiteral("/logs/lastRun.txt");
constexpr long kRollingFileSize = 10485760;
constexpr qint64 kLatestTrustedAheadMs = 2 * 24 * 3600 * 1000LL;
constexpr int kRollingBackups = 1;
// The logging library's own pool serves only appenders that append asynchronously, which this
// program has none of; it starts with four threads that would wait for the whole run. One is
// the least it keeps.
constexpr std::size_t kLibraryPoolThreads = 1;

struct Retention {
    const char *subFolder; // below the configuration folder
    const char *filter;
    int kept;
};
constexpr Retention kRetention[] = {
    {"logs", "*.log", 40},
    {"logs/devices", "*.log", 20},
    {"logs/usrOptions", "*.log", 20},
    {"dumps", "*.dmp", 20},
    {"dumps", "*.dmp.part", 0}, // a dump the process's end cut off while it was written
    {"capturerScreenshot", "*.png", LogManager::kKeptScreenshots},
};

// An appender that appends nothing: its one append, asynchronous, runs on the logging library's
// pool thread. That thread blocks every signal (they are the main thread's), so a fault in an
// appender there would end the process without the crash handler; its append takes the fault
// signals back.
class PoolThreadFaultSignals : public log4cplus::Appender {
public:
    PoolThreadFaultSignals() { async = true; }
    ~PoolThreadFaultSignals() override { destructorImpl(); }
    void close() override { closed = true; }

    // Queues the append to the pool; the pool keeps the appender until it has run.
    static void sendToPool() {
        log4cplus::SharedAppenderPtr appender(new PoolThreadFaultSignals());
        appender->doAppend(log4cplus::spi::InternalLoggingEvent(
            appender->getName(), log4cplus::INFO_LOG_LEVEL, log4cplus::tstring(), nullptr, 0));
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent &) override {
        FaultSignals::unblockInThisThread();
    }
};

// Messages hold the lock shared while they reach the logging library; shutDown() takes it alone,
// so none is half-way in when the library's appenders go.
std::shared_mutex &handlerLock() {
    static std::shared_mutex lock;
    return lock;
}
bool handlerLive = false; // guarded by handlerLock()

std::unique_ptr<log4cplus::Layout> makeLayout(const log4cplus::tstring &pattern) {
    return std::make_unique<log4cplus::PatternLayout>(pattern);
}

log4cplus::LogLevel toLevel(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return log4cplus::DEBUG_LOG_LEVEL;
    case QtWarningMsg:
        return log4cplus::WARN_LOG_LEVEL;
    case QtCriticalMsg:
        return log4cplus::ERROR_LOG_LEVEL;
    case QtFatalMsg:
        return log4cplus::FATAL_LOG_LEVEL;
    case QtInfoMsg:
        return log4cplus::INFO_LOG_LEVEL;
    }
    return log4cplus::TRACE_LOG_LEVEL;
}
} // namespace

// Function statics: bound once, usable from any thread and from static initialisers.
namespace Loggers {
log4cplus::Logger &app() {
    static log4cplus::Logger logger = log4cplus::Logger::getInstance("app");
    return logger;
}
log4cplus::Logger &loop() {
    static log4cplus::Logger logger = log4cplus::Logger::getInstance("loop");
    return logger;
}
log4cplus::Logger &device() {
    static log4cplus::Logger logger = log4cplus::Logger::getInstance("device");
    return logger;
}
log4cplus::Logger &usrOptions() {
    static log4cplus::Logger logger = log4cplus::Logger::getInstance("usrOptions");
    return logger;
}
} // namespace Loggers

LogManager::LogManager() {
    log4cplus::setThreadPoolSize(kLibraryPoolThreads);
    // The threads beyond the pool's size leave without taking a task: the one kept runs it.
    PoolThreadFaultSignals::sendToPool();
    auto *console = new DebugOutputAppender();
    m_consoleAppender = log4cplus::SharedAppenderPtr(console);
    // Appending, not truncating: a second start within the same second gets the same file
    // name, and the earlier run's log (perhaps of a crash at start-up) must survive it.
    const log4cplus::tstring appLogPath = logFilePath(kAppLogFolder);
    m_runLogs.append(QDir::cleanPath(QFile::decodeName(appLogPath.c_str())));
    m_appFileAppender = log4cplus::SharedAppenderPtr(
        new GMAppLogAppender(appLogPath, std::ios_base::app, true, true));
    console->reportDropsTo(m_appFileAppender);
    m_pattern = kPattern;
    m_consoleAppender->setLayout(makeLayout(m_pattern));
    m_appFileAppender->setLayout(makeLayout(m_pattern));

    setupAppAndLoopLoggers();
    setupDeviceLogger();
    setupUserOptionsLogger();
    removeOldFiles();
    {
        std::unique_lock<std::shared_mutex> lock(handlerLock());
        handlerLive = true;
    }
    qInstallMessageHandler(messageHandler);
}

LogManager::~LogManager() {
    shutDown();
}

void LogManager::shutDown() {
    QObject::disconnect(m_loopSwitchWatch);
    {
        std::unique_lock<std::shared_mutex> lock(handlerLock());
        if (!handlerLive) {
            return;
        }
        handlerLive = false;
    }
    static_cast<DebugOutputAppender &>(*m_consoleAppender).reportDroppedLines();
    log4cplus::Logger::shutdown();
}

log4cplus::tstring LogManager::logFilePath(const QString &subFolder) {
    const QString time = QDateTime::currentDateTime().toString(kFileTimeFormat);
    return QFile::encodeName(ConfigurationManager::instance()->logsPath() + subFolder + time +
                             kLogSuffix)
        .toStdString();
}

void LogManager::setupAppAndLoopLoggers() {
    log4cplus::Logger &app = Loggers::app();
    app.addAppender(m_appFileAppender);
    app.addAppender(m_consoleAppender);

    m_loopPath = logFilePath(kAppLogFolder);
    m_loopPath.replace(m_loopPath.size() - kLogSuffix.size(), kLogSuffix.size(),
                       kLoopLogSuffix.toStdString());
    m_runLogs.append(QDir::cleanPath(QFile::decodeName(m_loopPath.c_str())));
    // The loop logger never hands its lines on: with the switch off they must go nowhere. It
    // starts switched off, so a first statistics line finds a silent logger rather than one
    // without appenders (which the logging library reports on standard error).
    Loggers::loop().setAdditivity(false);
    Loggers::loop().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    ConfigurationManager *config = ConfigurationManager::instance();
    setLoopLogEnabled(
        config->globalValue(QString::fromLatin1(ConfigKeys::runtimeLoopLogEnable)).toBool(false));
    // The settings change the switch while the program runs.
    m_loopSwitchWatch = QObject::connect(
        config, &ConfigurationManager::appConfigChanged, [this, config](const QString &key) {
            if (key == QLatin1String(ConfigKeys::runtimeLoopLogEnable)) {
                setLoopLogEnabled(config->globalValue(key).toBool(false));
            }
        });
}

void LogManager::setLoopLogEnabled(bool enabled) {
    log4cplus::Logger &loop = Loggers::loop();
    if (enabled == isLoopLogEnabled()) {
        return;
    }
    if (enabled) {
        // Appending: switched off and on again in one run, the run keeps one loop log.
        m_loopAppender = log4cplus::SharedAppenderPtr(
            new PrivateRollingFileAppender(m_loopPath, kRollingFileSize, kRollingBackups));
        m_loopAppender->setLayout(makeLayout(m_pattern));
        loop.addAppender(m_loopAppender);
        loop.setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
    } else {
        loop.setLogLevel(log4cplus::OFF_LOG_LEVEL);
        loop.removeAllAppenders();
        if (m_loopAppender) {
            m_loopAppender->close();
            m_loopAppender = log4cplus::SharedAppenderPtr();
        }
    }
}

bool LogManager::isLoopLogEnabled() const {
    return m_loopAppender.get() != nullptr;
}

void LogManager::setupDeviceLogger() {
    const log4cplus::tstring deviceLogPath = logFilePath(kDeviceLogFolder);
    m_runLogs.append(QDir::cleanPath(QFile::decodeName(deviceLogPath.c_str())));
    log4cplus::SharedAppenderPtr deviceAppender(
        new PrivateRollingFileAppender(deviceLogPath, kRollingFileSize, kRollingBackups));
    deviceAppender->setLayout(makeLayout(m_pattern));
    log4cplus::Logger &device = Loggers::device();
    device.addAppender(m_consoleAppender);
    device.addAppender(deviceAppender);
}

void LogManager::setupUserOptionsLogger() {
    log4cplus::Logger &usrOptions = Loggers::usrOptions();
    usrOptions.addAppender(m_consoleAppender);
    usrOptions.addAppender(m_appFileAppender);
}

void LogManager::removeOldFiles() {
    const QDir root(ConfigurationManager::instance()->configPath());
    // Dates cannot tell which logs are this run's and the last one's: names and times come from
    // a clock that may have been wrong for either run or for every other log.
    QSet<QString> spared(m_runLogs.cbegin(), m_runLogs.cend());
    QFile lastRun(root.path() + kLastRunRecord);
    if (lastRun.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : lastRun.readAll().split('\n')) {
            if (!line.isEmpty()) {
                spared.insert(QDir::cleanPath(root.absoluteFilePath(QString::fromUtf8(line))));
            }
        }
        lastRun.close();
    }
    for (const Retention &retention : kRetention) {
        QDir folder(root.path() + QLatin1Char('/') + QLatin1String(retention.subFolder));
        if (folder.exists()) {
            keepNewestFiles(folder, retention.kept, QLatin1String(retention.filter), spared);
        }
    }
    // Through the settings writer: the start of the strips does not wait for its flush.
    QByteArray thisRun;
    for (const QString &log : m_runLogs) {
        thisRun += root.relativeFilePath(log).toUtf8() + '\n';
    }
    ConfigurationManager::instance()->writeFile(lastRun.fileName(), thisRun);
}

void LogManager::keepNewestFiles(QDir &folder, int count, const QString &filter,
                                 const QSet<QString> &spared) {
    struct Dated {
        QFileInfo file;
        bool future;
        qint64 madeMs;
    };
    // Names are local times, which a change of time zone moves by up to 26 hours: a date more
    // than two days ahead came from a clock that was wrong.
    const qint64 latestMs = QDateTime::currentMSecsSinceEpoch() + kLatestTrustedAheadMs;
    std::vector<Dated> files;
    for (const QFileInfo &file : folder.entryInfoList(QStringList{filter}, QDir::Files)) {
        const QDateTime named =
            QDateTime::fromString(file.fileName().section(QLatin1Char('.'), 0, 0), kFileTimeFormat);
        const qint64 madeMs = (named.isValid() ? named : file.lastModified()).toMSecsSinceEpoch();
        files.push_back({file, madeMs > latestMs, madeMs});
    }
    // Oldest first.
    std::stable_sort(files.begin(), files.end(), [](const Dated &a, const Dated &b) {
        return a.future != b.future ? a.future : a.madeMs < b.madeMs;
    });
    int excess = int(files.size()) - count;
    QSet<QString> kept;
    for (const Dated &dated : files) {
        const QString path = dated.file.absoluteFilePath();
        if (excess > 0 && !spared.contains(QDir::cleanPath(path))) {
            QFile::remove(path);
            --excess;
        } else {
            kept.insert(dated.file.fileName());
        }
    }
    // A rolled log leaves numbered backups ("x.loop.log.1") beside it: they go with their log,
    // or the folder would grow by one backup per long run for ever.
    static const QRegularExpression backupNumber(QStringLiteral("\\.\\d+$"));
    const QFileInfoList backups =
        folder.entryInfoList(QStringList{filter + QStringLiteral(".*")}, QDir::Files);
    for (const QFileInfo &backup : backups) {
        const QString name = backup.fileName();
        const QRegularExpressionMatch number = backupNumber.match(name);
        if (number.hasMatch() && !kept.contains(name.left(number.capturedStart()))) {
            QFile::remove(backup.absoluteFilePath());
        }
    }
}

void LogManager::messageHandler(QtMsgType type, const QMessageLogContext &context,
                                const QString &message) {
    const bool loop = message.startsWith(kLoopPrefix);
    std::shared_lock<std::shared_mutex> lock(handlerLock());
    if (!handlerLive) {
        if (!loop) {
            ConsoleOutput::messageHandler(type, context, message);
        }
        return;
    }
    log4cplus::Logger &target = loop ? Loggers::loop() : Loggers::app();
    target.log(toLevel(type), message.toStdString(), context.file, context.line, context.function);
}

std::ostream &operator<<(std::ostream &stream, const QString &text) {
    return stream << text.toStdString();
}
