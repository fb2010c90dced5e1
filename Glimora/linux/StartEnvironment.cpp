#include "StartEnvironment.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

#include <cstring>
#include <vector>

extern char **environ;

namespace {
const char *const kUrlOpener = "xdg-open";
// Every scheme of the links the program shows or opens (web pages, the support mail address,
// folders). Qt's own opener of any of them would start xdg-open with the program's environment.
const char *const kUrlSchemes[] = {"http", "https", "mailto", "file"};

// Filled once by record(); the strings and the array live until the process ends.
std::vector<char *> *gEnvp = nullptr;
} // namespace

namespace StartEnvironment {

void record() {
    if (gEnvp != nullptr) {
        return;
    }
    gEnvp = new std::vector<char *>();
    for (char **variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
        gEnvp->push_back(::strdup(*variable));
    }
    gEnvp->push_back(nullptr);
}

QProcessEnvironment processEnvironment() {
    if (gEnvp == nullptr) {
        return QProcessEnvironment::systemEnvironment();
    }
    QProcessEnvironment environment;
    for (const char *variable : *gEnvp) {
        if (variable == nullptr) {
            break;
        }
        const QString entry = QString::fromLocal8Bit(variable);
        const int equals = entry.indexOf(QLatin1Char('='));
        if (equals > 0) {
            environment.insert(entry.left(equals), entry.mid(equals + 1));
        }
    }
    return environment;
}

char *const *envp() {
    return gEnvp != nullptr ? gEnvp->data() : environ;
}

bool startDetached(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(processEnvironment());
    // Nothing of the program's own standard streams: the child is the desktop's.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    return process.startDetached();
}

void openUrlsWithStartEnvironment() {
    auto *opener = new StartEnvironmentUrlOpener(QCoreApplication::instance());
    for (const char *scheme : kUrlSchemes) {
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), opener, "openUrl");
    }
}

} // namespace StartEnvironment

void StartEnvironmentUrlOpener::openUrl(const QUrl &url) {
    if (!StartEnvironment::startDetached(QString::fromLatin1(kUrlOpener),
                                         {url.toString(QUrl::FullyEncoded)})) {
        qWarning() << "[StartEnvironment]: Failed to start" << kUrlOpener << "for" << url;
    }
}
