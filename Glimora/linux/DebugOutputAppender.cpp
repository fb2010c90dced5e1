#include "DebugOutputAppender.h"

#include "ConsoleOutput.h"

#include <QString>

#include <log4cplus/layout.h>
#include <log4cplus/spi/loggingevent.h>

#include <sstream>
#include <utility>

namespace {
const char *const kReportLogger = "app";
const char *const kDroppedReport =
    "[DebugOutputAppender]: %1 lines were not written to standard error, which could not take them";
const char *const kClosedReport = "[DebugOutputAppender]: Standard error is closed; nothing more "
                                  "is written to it";
} // namespace

DebugOutputAppender::DebugOutputAppender() = default;

DebugOutputAppender::~DebugOutputAppender() {
    destructorImpl();
}

// Standard error belongs to the process, not to this appender: nothing to release.
void DebugOutputAppender::close() {}

void DebugOutputAppender::reportDropsTo(log4cplus::SharedAppenderPtr log) {
    m_report = std::move(log);
}

void DebugOutputAppender::append(const log4cplus::spi::InternalLoggingEvent &event) {
    std::ostringstream text;
    layout->formatAndAppend(text, event);
    const std::string line = text.str();
    // One line in the log per stretch of dropped lines: told when standard error takes output
    // again, or when it is found gone.
    switch (ConsoleOutput::writeLine(line.data(), line.size())) {
    case ConsoleOutput::Outcome::Written:
        reportDroppedLines();
        break;
    case ConsoleOutput::Outcome::Closed:
        reportDroppedLines();
        report(kClosedReport);
        break;
    case ConsoleOutput::Outcome::Dropped:
    case ConsoleOutput::Outcome::Silent:
        break;
    }
}

void DebugOutputAppender::reportDroppedLines() {
    const quint64 dropped = ConsoleOutput::takeDroppedLines();
    if (dropped > 0) {
        report(QString::fromLatin1(kDroppedReport).arg(dropped).toStdString());
    }
}

// Straight to the log file: through a logger it would come back here. Without a source
// location, as Qt's messages are, the log file tells these lines apart by their text.
void DebugOutputAppender::report(const std::string &message) {
    if (m_report) {
        m_report->doAppend(log4cplus::spi::InternalLoggingEvent(
            kReportLogger, log4cplus::WARN_LOG_LEVEL, message, nullptr, 0));
    }
}
