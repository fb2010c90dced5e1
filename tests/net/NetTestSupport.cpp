/*
 * Sets up process-wide state for network tests and handles their archives, files and digests. The
 * two scope objects change a global setting on construction and undo it on destruction, so each
 * must exist before the code that reads the setting runs. The free functions share no state.
 */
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

// The earlier value isn't kept, so scopes don't nest: when an inner one ends, the variable is
// empty for the outer one too.
ScopedService::ScopedService(const QString &url) {
    qputenv(kServiceVariable, url.toUtf8());
}

ScopedService::~ScopedService() {
    // Set to nothing rather than unset: a value fixed at build time stays out of the tests.
    qputenv(kServiceVariable, QByteArray());
}

ScopedStallTimeout::ScopedStallTimeout(int milliseconds)
    : m_previous(ReplyBodyLimit::stallTimeoutMs()) {
    // The initializer list has already saved the old time, so nested scopes unwind correctly.
    ReplyBodyLimit::setStallTimeoutMs(milliseconds);
}

ScopedStallTimeout::~ScopedStallTimeout() {
    ReplyBodyLimit::setStallTimeoutMs(m_previous);
}

QStringList zipEntries(const QByteArray &archive) {
    QBuffer buffer;
    buffer.setData(archive);
    buffer.open(QIODevice::ReadOnly);
    // The reader only borrows the buffer, which is declared first and so outlives it.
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
    // An unopenable file and an empty one both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as failure; empty bytes succeed, as 0 == 0.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QByteArray sha256Hex(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

} // namespace NetTest
