#pragma once

#include <log4cplus/fileappender.h>
#include <log4cplus/spi/loggingevent.h>

#include <memory>
#include <vector>

// The application log file. Of a run of consecutive events from one source location it writes
// the first at once and the last when an event from another location ends the run; the events
// in between are dropped, so a flood of one diagnostic costs two lines. An event without a
// location (Qt's messages) is located by its text. The debugger output still gets every event.
// The file is the user's alone.
class GMAppLogAppender : public log4cplus::FileAppender {
public:
    GMAppLogAppender(const log4cplus::tstring &filename, std::ios_base::openmode mode,
                     bool immediateFlush, bool createDirs);
    ~GMAppLogAppender() override;

    void close() override;

protected:
    void append(const log4cplus::spi::InternalLoggingEvent &event) override;
    void open(std::ios_base::openmode mode) override;

private:
    // Nothing, the first event of the current run, or the first and the newest repeat.
    std::vector<std::unique_ptr<log4cplus::spi::InternalLoggingEvent>> m_run;
};
