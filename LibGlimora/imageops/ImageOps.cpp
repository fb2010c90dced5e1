#include "ImageOps.h"

#include <QDebug>
#include <QString>

#include <dlfcn.h>

#include <string>

namespace {
const char *const kLogTag = "[ImageOps]:";

// The module's table, or null with the reason in failure.
const GlimoraImageOps *openModule(const std::string &path, QString &failure) {
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        failure = QString::fromLocal8Bit(dlerror());
        return nullptr;
    }
    const auto entry = reinterpret_cast<GlimoraImageOpsEntry>(dlsym(module, kGlimoraImageOpsEntry));
    const GlimoraImageOps *ops = nullptr;
    if (entry == nullptr) {
        failure = QString::fromLocal8Bit(dlerror());
    } else {
        ops = entry(kGlimoraImageOpsVersion);
        if (ops == nullptr) {
            failure = QStringLiteral("the module is of another build");
        }
    }
    // Kept loaded for the life of the process once it serves.
    if (ops == nullptr) {
        dlclose(module);
    }
    return ops;
}

const GlimoraImageOps *load() {
    // This library's own file, as the dynamic loader found it.
    Dl_info self{};
    std::string path;
    QString failure = QStringLiteral("the folder of the Glimora library is not known");
    if (dladdr(reinterpret_cast<const void *>(&ImageOps::get), &self) != 0 &&
        self.dli_fname != nullptr && self.dli_fname[0] == '/') {
        path = self.dli_fname;
        path.erase(path.rfind('/') + 1);
        path += GLIMORA_IMAGE_OPS_FILE;
    }
    const GlimoraImageOps *ops = path.empty() ? nullptr : openModule(path, failure);
    if (ops == nullptr) {
        qWarning().noquote() << kLogTag << "Cannot load the image module"
                             << QString::fromLocal8Bit(path.c_str()) + ":" << failure
                             << "- screen frames are dropped instead of scaled or blurred";
        return nullptr;
    }
    qInfo().noquote() << kLogTag
                      << "The image module is loaded:" << QString::fromLocal8Bit(path.c_str());
    return ops;
}
} // namespace

const GlimoraImageOps *ImageOps::get() {
    // The capture thread and the screen-sync thread may ask first at the same time: the local
    // static is made once, and the other waits for it.
    static const GlimoraImageOps *const ops = load();
    return ops;
}
