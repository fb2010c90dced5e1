#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects what is written through Qt's message functions (from any thread) while it exists;
// the messages still reach the handler installed before it.
class QtLogCapture {
public:
    QtLogCapture();
    ~QtLogCapture();
    QtLogCapture(const QtLogCapture &) = delete;
    QtLogCapture &operator=(const QtLogCapture &) = delete;

    QStringList lines() const;
    int count(const QString &needle) const;
    bool contains(const QString &needle) const { return count(needle) > 0; }
    // Runs the event loop until a line holds the text.
    bool waitFor(const QString &needle, int timeoutMs = 30000) const;
    void clear();

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text);

    mutable QMutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};
