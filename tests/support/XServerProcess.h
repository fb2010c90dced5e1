#pragma once

#include "TestSupport.h"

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
    bool start(const QString &program, const QStringList &arguments,
               int timeoutMs = TestSupport::kWaitMs);
    void stop();
    // Ends the server at once (SIGKILL), as a crash of the server does: its clients see the
    // connection break without a goodbye, and its socket and lock files stay behind until the
    // object goes.
    void kill();
    // Starts the server on a free display number of its own choosing from a high range that
    // -displayfd never reaches first, so that restart() can take the same number again.
    bool startOnHighNumber(const QString &program, const QStringList &arguments,
                           int timeoutMs = TestSupport::kWaitMs);
    // After stop(): the same server again on the same display number, once it accepts clients.
    bool restart(int timeoutMs = TestSupport::kWaitMs);

    // ":<n>" once started.
    QString display() const { return m_display; }
    // What the server wrote to its error stream, for failure messages.
    QString errors();

private:
    bool launchOn(const QString &display, int timeoutMs);

    QProcess m_process;
    QString m_display;
    QString m_lastDisplay;
    QString m_killedNumber;
    QString m_program;
    QStringList m_arguments;
};
