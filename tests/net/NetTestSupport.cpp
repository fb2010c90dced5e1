#include "NetTestSupport.h"

#include "ReplyBodyLimit.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGui/private/qzipreader_p.h>

namespace NetTest {

namespace {
const char *const kServiceVariable = "GLIMORA_SERVICE_URL";
} // namespace

ScopedService::ScopedService(const QString &url) {
    qputenv(kServiceVariable, url.toUtf8());
}

ScopedService::~ScopedService() {
    // Set to nothing rather than unset: a value fixed at build time stays out of the tests.
    qputenv(kServiceVariable, QByteArray());
}

ScopedStallTimeout::ScopedStallTimeout(int milliseconds) {
    ReplyBodyLimit::setStallTimeoutMs(milliseconds);
}

ScopedStallTimeout::~ScopedStallTimeout() {
    ReplyBodyLimit::setStallTimeoutMs(0);
}

namespace {
qint64 statusValueKiB(const QByteArray &name) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2 && parts.at(0) == name) {
            return parts.at(1).toLongLong();
        }
    }
    return -1;
}
} // namespace

qint64 residentMemoryKiB() {
    return statusValueKiB("VmRSS:");
}

qint64 peakMemoryKiB() {
    return statusValueKiB("VmHWM:");
}

void resetPeakMemory() {
    // Writing 5 to clear_refs sets the peak back to the present resident size.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

QStringList zipEntries(const QByteArray &archive) {
    QBuffer buffer;
    buffer.setData(archive);
    buffer.open(QIODevice::ReadOnly);
    QZipReader reader(&buffer);
    QStringList names;
    for (const QZipReader::FileInfo &info : reader.fileInfoList()) {
        names << info.filePath;
    }
    return names;
}

QByteArray zipEntry(const QByteArray &archive, const QString &name) {
    QBuffer buffer;
    buffer.setData(archive);
    buffer.open(QIODevice::ReadOnly);
    QZipReader reader(&buffer);
    return reader.fileData(name);
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QByteArray sha256Hex(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

} // namespace NetTest
