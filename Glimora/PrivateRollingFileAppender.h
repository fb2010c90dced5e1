#pragma once

#include <log4cplus/fileappender.h>

// A rolling log file that is the user's alone, the first file and every one it rolls over to:
// the logging library creates its files by the process's umask.
class PrivateRollingFileAppender : public log4cplus::RollingFileAppender {
public:
    PrivateRollingFileAppender(const log4cplus::tstring &filename, long maxFileSize,
                               int maxBackupIndex);

    // The file made private before the logging library opens it: its folder too, when missing.
    static const log4cplus::tstring &prepare(const log4cplus::tstring &filename);

protected:
    void open(std::ios_base::openmode mode) override;
};
