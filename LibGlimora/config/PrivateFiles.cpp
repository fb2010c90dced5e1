/*
 * Limits folders and files to their owner's permission bits. makeFolder() and prepareFile() create
 * a missing entry with a narrow mode or strip an existing one, while tighten() walks a whole tree
 * and has tightenEntry() strip what it meets.
 */
#include "PrivateFiles.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kOthersBits = 077;
constexpr mode_t kOwnersBits = 0700;
constexpr int kOpenFolders = 16;

// Only the owner's bits stay; 0 when nothing had to change, else errno.
int keepOwnersBits(const char *path, mode_t mode) {
    // 0755 becomes 0700 and 0644 becomes 0600; a mode such as 0600 needs no call.
    if ((mode & kOthersBits) == 0) {
        return 0;
    }
    return ::chmod(path, mode & kOwnersBits) == 0 ? 0 : errno;
}

void logFailure(const char *what, const QByteArray &path, int error) {
    qWarning().noquote() << QStringLiteral("[PrivateFiles]: Cannot %1 %2: %3")
                                .arg(QLatin1String(what), QFile::decodeName(path),
                                     QString::fromLocal8Bit(std::strerror(error)));
}

// Of the walk under way on this thread: the walk's callback takes no data of its caller's.
thread_local int gFailures = 0;
// Returns 0 even after a failure, since any other value would end the walk; failures are counted
// in gFailures instead.
int tightenEntry(const char *path, const struct stat *info, int type, struct FTW *) {
    if (type == FTW_SL || type == FTW_SLN || type == FTW_NS) {
        return 0;
    }
    if (!S_ISDIR(info->st_mode) && !S_ISREG(info->st_mode)) {
        return 0; // sockets, pipes: nothing of the program's
    }
    const int error = keepOwnersBits(path, info->st_mode);
    if (error != 0) {
        logFailure("restrict", QByteArray(path), error);
        ++gFailures;
    }
    return 0;
}
} // namespace

bool PrivateFiles::makeFolder(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            return false;
        }
        const int error = keepOwnersBits(name.constData(), info.st_mode);
        if (error != 0) {
            logFailure("restrict", name, error);
        }
        // Still true when the modes could not be changed: the folder is there, and the failure is
        // logged.
        return true;
    }
    // Each missing part from the top down, so that no part is ever there with wider modes.
    for (int slash = name.indexOf('/', 1);; slash = name.indexOf('/', slash + 1)) {
        // For "/a/b" the parts are "/a" and "/a/b"; the search starts at 1 to pass the leading
        // slash.
        const QByteArray part = slash < 0 ? name : name.left(slash);
        if (!part.isEmpty() && ::mkdir(part.constData(), kFolderMode) != 0 && errno != EEXIST) {
            logFailure("make", part, errno);
            return false;
        }
        if (slash < 0) {
            break;
        }
    }
    // EEXIST above may also have meant a plain file, so the result is looked at once more.
    return ::stat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PrivateFiles::prepareFile(const QString &path) {
    // Existing content stays, as nothing truncates it. A link as the last part makes the open
    // fail.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    // Works on the open descriptor, so the file checked is the file changed.
    const bool done = ::fstat(fd, &info) == 0 && ((info.st_mode & kOthersBits) == 0 ||
                                                  ::fchmod(fd, info.st_mode & kOwnersBits) == 0);
    ::close(fd);
    return done;
}

int PrivateFiles::tighten(const QString &folder) {
    gFailures = 0;
    if (::nftw(QFile::encodeName(folder).constData(), tightenEntry, kOpenFolders, FTW_PHYS) != 0) {
        logFailure("walk", QFile::encodeName(folder), errno);
        ++gFailures;
    }
    return gFailures;
}
