/*
 * Routes Qt messages through one static function into the current capture, because a Qt message
 * handler is a plain function pointer and carries no object. The handler appends each message to a
 * list and passes it on to the handler found at construction. Readers copy or count from that list
 * under the same mutex, since messages can arrive from other threads.
 */
#include "LogCapture.h"

#include "TestSupport.h"

#include <QMutexLocker>

#include <utility>

namespace {
LogCapture *gCurrent = nullptr;
} // namespace

LogCapture::LogCapture() {
    // Set before the handler is installed, so its first message already finds a capture.
    gCurrent = this;
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(m_previous);
    gCurrent = nullptr;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    LogCapture *self = gCurrent;
    if (self == nullptr) {
        return;
    }
    {
        // The lock ends with this block, so the earlier handler runs without the mutex held.
        QMutexLocker lock(&self->m_mutex);
        self->m_entries.append({type, text});
    }
    if (self->m_previous != nullptr) {
        self->m_previous(type, context, text);
    }
}

QStringList LogCapture::lines() const {
    QMutexLocker lock(&m_mutex);
    QStringList texts;
    for (const auto &entry : m_entries) {
        texts << entry.second;
    }
    return texts;
}

QStringList LogCapture::take() {
    QMutexLocker lock(&m_mutex);
    QStringList texts;
    for (const auto &entry : std::exchange(m_entries, {})) {
        texts << entry.second;
    }
    return texts;
}

// Takes no lock itself: lines() does, and the mutex is not recursive.
int LogCapture::count(const QString &needle) const {
    int n = 0;
    for (const QString &line : lines()) {
        n += line.contains(needle) ? 1 : 0;
    }
    return n;
}

int LogCapture::count(QtMsgType type, const QString &needle) const {
    QMutexLocker lock(&m_mutex);
    int n = 0;
    for (const auto &entry : m_entries) {
        n += entry.first == type && entry.second.contains(needle) ? 1 : 0;
    }
    return n;
}

bool LogCapture::waitFor(const QString &needle, int timeoutMs) const {
    return TestSupport::waitUntil([&] { return contains(needle); }, timeoutMs);
}

void LogCapture::clear() {
    QMutexLocker lock(&m_mutex);
    m_entries.clear();
}
