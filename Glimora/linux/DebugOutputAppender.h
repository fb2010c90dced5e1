#pragma once

#include <log4cplus/appender.h>

#include <mutex>

// The debugger output of the program: every formatted event goes to standard error, whole lines
// at a time, so lines of different threads do not mix.
class DebugOutputAppender : public log4cplus::Appender {
public:
    DebugOutputAppender();
    ~DebugOutputAppender() override;

    void close() override;

protected:
    void append(const log4cplus::spi::InternalLoggingEvent &event) override;

private:
    std::mutex m_mutex;
};
