#include "PrivateRollingFileAppender.h"

#include "PrivateFiles.h"

#include <QFile>
#include <QFileInfo>

PrivateRollingFileAppender::PrivateRollingFileAppender(const log4cplus::tstring &filename,
                                                       long maxFileSize, int maxBackupIndex)
    // The base opens the file while it is made, before this class's open() is in place.
    : log4cplus::RollingFileAppender(prepare(filename), maxFileSize, maxBackupIndex, true, true) {}

const log4cplus::tstring &PrivateRollingFileAppender::prepare(const log4cplus::tstring &filename) {
    const QString path = QFile::decodeName(filename.c_str());
    PrivateFiles::makeFolder(QFileInfo(path).absolutePath());
    PrivateFiles::prepareFile(path);
    return filename;
}

// Also what a roll-over and a reopen after a failed write open the file with; the folder is
// there by then.
void PrivateRollingFileAppender::open(std::ios_base::openmode mode) {
    PrivateFiles::prepareFile(QFile::decodeName(filename.c_str()));
    log4cplus::RollingFileAppender::open(mode);
}
