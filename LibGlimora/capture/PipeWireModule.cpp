#include "PipeWireModule.h"

#include "X11Capturer.h"

#include <QDebug>
#include <QFileInfo>
#include <QLibrary>
#include <QMutex>

#include <dlfcn.h>
#include <unistd.h>

namespace {
const char kModuleName[] = "libGlimoraPipeWire.so";
const char kEntryName[] = "glimoraNewPipeWireCapturer";

using Entry = X11Capturer *(*)(quint32 node, const QRect &rect, int remote);

// Beside this library, by its full path: the module of another installation, or one found
// through the environment's search path, is never loaded in its place.
QString modulePath() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&PipeWireModule::newCapturer), &info) == 0 ||
        info.dli_fname == nullptr) {
        return QString();
    }
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QLatin1Char('/') +
           QLatin1String(kModuleName);
}

Entry loadedEntry() {
    static QMutex mutex;
    static bool tried = false;
    static Entry entry = nullptr;
    QMutexLocker lock(&mutex);
    if (!tried) {
        tried = true;
        // Never unloaded: its capturers and PipeWire's own threads may outlive any owner.
        auto *library = new QLibrary(modulePath());
        entry = reinterpret_cast<Entry>(library->resolve(kEntryName));
        if (entry == nullptr) {
            qWarning() << "[PipeWireModule]: The screen of this desktop cannot be read:"
                       << library->errorString();
        }
    }
    return entry;
}
} // namespace

X11Capturer *PipeWireModule::newCapturer(quint32 node, const QRect &rect, int remote) {
    const Entry entry = loadedEntry();
    if (entry == nullptr) {
        if (remote >= 0) {
            ::close(remote);
        }
        return nullptr;
    }
    return entry(node, rect, remote);
}
