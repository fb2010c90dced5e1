#include "GMAppLogAppender.h"

#include "PrivateFiles.h"
#include "PrivateRollingFileAppender.h"

#include <QFile>

namespace {
bool hasLocation(const log4cplus::spi::InternalLoggingEvent &event) {
    return event.getLine() != 0 || !event.getFile().empty();
}

// Qt's messages carry no source location in our builds, so all of them would count as one
// source and different warnings would fold into one run: where no location is known, the text
// stands for it, and only repeats of the same message are folded.
bool sameLocation(const log4cplus::spi::InternalLoggingEvent &a,
                  const log4cplus::spi::InternalLoggingEvent &b) {
    if (!hasLocation(a) && !hasLocation(b)) {
        return a.getMessage() == b.getMessage();
    }
    return a.getLine() == b.getLine() && a.getFile() == b.getFile();
}
} // namespace

GMAppLogAppender::GMAppLogAppender(const log4cplus::tstring &filename, std::ios_base::openmode mode,
                                   bool immediateFlush, bool createDirs)
    // The base opens the file while it is made, before this class's open() is in place.
    : log4cplus::FileAppender(PrivateRollingFileAppender::prepare(filename), mode, immediateFlush,
                              createDirs) {}

// Also what a reopen after a failed write opens the file with; the folder is there by then.
void GMAppLogAppender::open(std::ios_base::openmode mode) {
    PrivateFiles::prepareFile(QFile::decodeName(filename.c_str()));
    log4cplus::FileAppender::open(mode);
}

GMAppLogAppender::~GMAppLogAppender() {
    // Our close() must run while this object is still whole.
    destructorImpl();
}

// Called by log4cplus under the appender's own lock, so the run list needs no lock of its own.
void GMAppLogAppender::append(const log4cplus::spi::InternalLoggingEvent &event) {
    m_run.push_back(event.clone());
    if (m_run.size() == 1) {
        FileAppender::append(event);
        return;
    }
    if (m_run.size() == 2) {
        if (sameLocation(*m_run[0], *m_run[1])) {
            return; // held as the run's newest repeat
        }
        m_run.erase(m_run.begin());
        FileAppender::append(event);
        return;
    }
    if (sameLocation(*m_run[1], *m_run[2])) {
        m_run.erase(m_run.begin() + 1);
        return;
    }
    // The run has ended: its last event goes out, and the new event starts the next run.
    FileAppender::append(*m_run[1]);
    m_run.erase(m_run.begin(), m_run.begin() + 2);
    FileAppender::append(event);
}

void GMAppLogAppender::close() {
    {
        log4cplus::thread::MutexGuard guard(access_mutex);
        // The last event of an unfinished run would otherwise never reach the file: it is
        // usually the last thing that happened before the program ended.
        if (m_run.size() == 2 && !closed) {
            FileAppender::append(*m_run[1]);
        }
        m_run.clear();
    }
    FileAppender::close();
}
