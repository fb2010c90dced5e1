/*
 * Puts its own Qt message handler in place for the object's lifetime, stores each text under a
 * mutex and passes the message on. Qt's handler is a plain function without a user pointer, so it
 * finds the object through gCurrent. The searches run on a copy of the list, so the lock is held
 * only briefly.
 */
#include "QtLogCapture.h"

#include "TestSupport.h"

#include <QMutexLocker>

namespace {
QtLogCapture *gCurrent = nullptr;
} // namespace

QtLogCapture::QtLogCapture() {
    gCurrent = this;
    m_previous = qInstallMessageHandler(&QtLogCapture::handle);
}

QtLogCapture::~QtLogCapture() {
    qInstallMessageHandler(m_previous);
    gCurrent = nullptr;
}

void QtLogCapture::handle(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    QtLogCapture *self = gCurrent;
    if (self == nullptr) {
        return;
    }
    {
        QMutexLocker lock(&self->m_mutex);
        self->m_lines << text;
    }
    if (self->m_previous != nullptr) {
        self->m_previous(type, context, text);
    }
}

QStringList QtLogCapture::lines() const {
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

int QtLogCapture::count(const QString &needle) const {
    int n = 0;
    for (const QString &line : lines()) {
        // A line counts once, however often it holds the text.
        n += line.contains(needle) ? 1 : 0;
    }
    return n;
}

bool QtLogCapture::waitFor(const QString &needle, int timeoutMs) const {
    return TestSupport::waitUntil([&] { return contains(needle); }, timeoutMs);
}

void QtLogCapture::clear() {
    QMutexLocker lock(&m_mutex);
    m_lines.clear();
}
