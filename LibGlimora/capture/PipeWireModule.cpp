/*
 * Loads the PipeWire module on first use and passes the class's three static calls on to the
 * functions that module exports. Each call fetches the same table of entry points, which is filled
 * by a single load attempt under a mutex. A failed load leaves the table empty for the rest of the
 * run, and callers then get null.
 */
#include "PipeWireModule.h"

#include "PacedCapturer.h"

#include <QDebug>
#include <QFileInfo>
#include <QLibrary>
#include <QMutex>

#include <dlfcn.h>
#include <unistd.h>

namespace {
const char kModuleName[] = "libGlimoraPipeWire.so";

using OpenShare = void (*)(int remote, std::function<void()> *lost,
                           std::shared_ptr<PipeWireShare> *share);
using CloseShare = void (*)(const std::shared_ptr<PipeWireShare> &share);
using NewCapturer = PacedCapturer *(*)(const std::shared_ptr<PipeWireShare> &share, quint32 node,
                                       const QRect &rect);

// Either all three pointers are set or all are null, so testing one of them is enough to know
// whether the module loaded.
struct Entries {
    OpenShare openShare = nullptr;
    CloseShare closeShare = nullptr;
    NewCapturer newCapturer = nullptr;
};

// Beside this library, by its full path: the module of another installation, or one found
// through the environment's search path, is never loaded in its place.
QString modulePath() {
    Dl_info info{};
    // dladdr reports the file that contains the given address, so a function of this library leads
    // to the library's own path.
    if (::dladdr(reinterpret_cast<void *>(&PipeWireModule::newCapturer), &info) == 0 ||
        info.dli_fname == nullptr) {
        // Without a path no entry resolves, so this ends as a failed load.
        return QString();
    }
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QLatin1Char('/') +
           QLatin1String(kModuleName);
}

const Entries &loadedEntries() {
    static QMutex mutex;
    static bool tried = false;
    static Entries entries;
    QMutexLocker lock(&mutex);
    if (!tried) {
        // Set before the attempt, so a failure is neither retried nor logged again.
        tried = true;
        // Never unloaded: its capturers and PipeWire's own threads may outlive any owner.
        auto *library = new QLibrary(modulePath());
        Entries found;
        // resolve loads the library itself when needed. The casts check nothing: these names and
        // the pointer types above must match the extern "C" functions of PipeWireModuleEntry.cpp
        // exactly.
        found.openShare = reinterpret_cast<OpenShare>(library->resolve("glimoraOpenPipeWireShare"));
        found.closeShare =
            reinterpret_cast<CloseShare>(library->resolve("glimoraClosePipeWireShare"));
        found.newCapturer =
            reinterpret_cast<NewCapturer>(library->resolve("glimoraNewPipeWireCapturer"));
        if (found.openShare == nullptr || found.closeShare == nullptr ||
            found.newCapturer == nullptr) {
            qWarning() << "[PipeWireModule]: The screen of this desktop cannot be read:"
                       << library->errorString();
        } else {
            entries = found;
        }
    }
    // The reference may be read after the lock is gone, because the table is written only during
    // the first call.
    return entries;
}
} // namespace

std::shared_ptr<PipeWireShare> PipeWireModule::openShare(int remote, std::function<void()> lost) {
    const Entries &entries = loadedEntries();
    if (entries.openShare == nullptr) {
        // The caller has handed the descriptor over, so it must be closed here or it would leak; a
        // negative value means there is none.
        if (remote >= 0) {
            ::close(remote);
        }
        return nullptr;
    }
    std::shared_ptr<PipeWireShare> share;
    // The entry moves the callback out of lost and puts the new share into share.
    entries.openShare(remote, &lost, &share);
    return share;
}

void PipeWireModule::closeShare(const std::shared_ptr<PipeWireShare> &share) {
    // A share exists only when the module was loaded.
    if (share) {
        loadedEntries().closeShare(share);
    }
}

PacedCapturer *PipeWireModule::newCapturer(const std::shared_ptr<PipeWireShare> &share,
                                           quint32 node, const QRect &rect) {
    const Entries &entries = loadedEntries();
    return entries.newCapturer != nullptr ? entries.newCapturer(share, node, rect) : nullptr;
}
