#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// An X server of a test's own (Xvfb, or Xephyr nested in the test desktop) that picks a free
// display number itself and reports it; stopped with the object.
class XServerProcess {
public:
    XServerProcess() = default;
    ~XServerProcess();
    XServerProcess(const XServerProcess &) = delete;
    XServerProcess &operator=(const XServerProcess &) = delete;

    // Starts program with the arguments (plus -displayfd) and waits until it accepts clients.
    bool start(const QString &program, const QStringList &arguments, int timeoutMs = 30000);
    void stop();

    // ":<n>" once started.
    QString display() const { return m_display; }
    // What the server wrote to its error stream, for failure messages.
    QString errors();

private:
    QProcess m_process;
    QString m_display;
};
