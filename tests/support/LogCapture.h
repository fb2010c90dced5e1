#pragma once

#include "TestSupport.h"

#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects what is written through Qt's message functions (from any thread) while it exists;
// the messages still reach the handler installed before it.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    // The lines so far; the capture starts empty again.
    QStringList take();
    int count(const QString &needle) const;
    // Only the messages of that type count.
    int count(QtMsgType type, const QString &needle) const;
    bool contains(const QString &needle) const { return count(needle) > 0; }
    // Runs the event loop until a line holds the text.
    bool waitFor(const QString &needle, int timeoutMs = TestSupport::kWaitMs) const;
    void clear();

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text);

    mutable QMutex m_mutex;
    QList<QPair<QtMsgType, QString>> m_entries;
    QtMessageHandler m_previous = nullptr;
};
