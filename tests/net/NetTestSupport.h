#pragma once

#include "LoopbackHttpServer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

namespace NetTest {

// Points the online services at the server for the scope (and back to nothing after it).
class ScopedService {
public:
    explicit ScopedService(const QString &url);
    ~ScopedService();
};

// A shorter stall time for the requests prepared in the scope, so that a test of a stalling
// server ends soon; the stall time before it comes back at the end. Keep the scope to the stalling
// exchange: on a busy machine a request may go that long without a byte moving.
class ScopedStallTimeout {
public:
    explicit ScopedStallTimeout(int milliseconds);
    ~ScopedStallTimeout();

private:
    int m_previous;
};

// The names of a zip archive's entries, in the archive's order.
QStringList zipEntries(const QByteArray &archive);
QByteArray zipEntry(const QByteArray &archive, const QString &name);

QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray sha256Hex(const QByteArray &bytes);

} // namespace NetTest

// Readable texts in the tests' failure messages.
inline void PrintTo(const QString &text, std::ostream *out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray &bytes, std::ostream *out) {
    *out << '"' << bytes.toStdString() << '"';
}
