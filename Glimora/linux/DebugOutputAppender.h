#pragma once

#include <log4cplus/appender.h>

#include <string>

// The debugger output of the program: every formatted event goes to standard error as one
// whole line, or nowhere when standard error cannot take it now (see ConsoleOutput). What it
// could not take is told in the log given to reportDropsTo.
class DebugOutputAppender : public log4cplus::Appender {
public:
    DebugOutputAppender();
    ~DebugOutputAppender() override;

    void close() override;

    // Set once, before the appender is given events.
    void reportDropsTo(log4cplus::SharedAppenderPtr log);
    // Tells the log how many lines were dropped since it was last told (at the end of the run,
    // when standard error never took output again).
    void reportDroppedLines();

protected:
    void append(const log4cplus::spi::InternalLoggingEvent &event) override;

private:
    void report(const std::string &message);

    log4cplus::SharedAppenderPtr m_report;
};
