/*
 * Runs an X server as a child process and finds its display number in one of two ways: start()
 * lets the server choose and reads the number from its output, while startOnHighNumber() proposes
 * numbers and launchOn() polls each with trial connections. Both store the program, its arguments
 * and the display reached, which restart() uses again. The current display is cleared by stop()
 * and kill(), but the last one survives them.
 */
#include "XServerProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <xcb/xcb.h>

XServerProcess::~XServerProcess() {
    // First, so that a server restarted on the killed number is gone before its files are removed.
    stop();
    // What a killed server left behind keeps its number out of use for the test's time only.
    if (!m_killedNumber.isEmpty()) {
        QFile::remove(QStringLiteral("/tmp/.X11-unix/X") + m_killedNumber);
        QFile::remove(QStringLiteral("/tmp/.X%1-lock").arg(m_killedNumber));
    }
}

bool XServerProcess::start(const QString &program, const QStringList &arguments, int timeoutMs) {
    stop();
    m_program = program;
    m_arguments = arguments;
    // The server writes its display number to the descriptor given: its standard output here.
    m_process.setProgram(program);
    m_process.setArguments(QStringList{QStringLiteral("-displayfd"), QStringLiteral("1")} +
                           arguments);
    m_process.start();
    if (!m_process.waitForStarted(timeoutMs)) {
        return false;
    }
    // The wait for the number gets a full timeout of its own, after the one for the process start.
    QDeadlineTimer deadline(timeoutMs);
    QByteArray output;
    // Output can arrive in pieces: a "9" followed by "9\n" is display 99, so nothing is parsed
    // before the newline.
    while (!output.contains('\n')) {
        if (deadline.hasExpired() || m_process.state() != QProcess::Running) {
            stop();
            return false;
        }
        m_process.waitForReadyRead(100);
        output += m_process.readAllStandardOutput();
    }
    bool ok = false;
    const int number = output.left(output.indexOf('\n')).trimmed().toInt(&ok);
    if (!ok) {
        stop();
        return false;
    }
    m_display = QStringLiteral(":%1").arg(number);
    m_lastDisplay = m_display;
    return true;
}

bool XServerProcess::startOnHighNumber(const QString &program, const QStringList &arguments,
                                       int timeoutMs) {
    stop();
    m_program = program;
    m_arguments = arguments;
    // A start inside the range spreads parallel test programs; a taken number makes the server
    // exit at once and the next one is tried.
    const int first = 500 + static_cast<int>(QCoreApplication::applicationPid() % 400);
    // Process 12345 gives 500 + 345 = 845 and tries 845 to 894. Any failed launch moves on to the
    // next number.
    for (int n = first; n < first + 50; ++n) {
        if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
            QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) {
            continue;
        }
        if (launchOn(QStringLiteral(":%1").arg(n), timeoutMs)) {
            return true;
        }
    }
    return false;
}

bool XServerProcess::restart(int timeoutMs) {
    if (m_lastDisplay.isEmpty()) {
        return false;
    }
    stop();
    // The last display, since stop() has just emptied the current one.
    return launchOn(m_lastDisplay, timeoutMs);
}

bool XServerProcess::launchOn(const QString &display, int timeoutMs) {
    m_process.setProgram(m_program);
    m_process.setArguments(QStringList{display} + m_arguments);
    m_process.start();
    if (!m_process.waitForStarted(timeoutMs)) {
        return false;
    }
    // Without -displayfd nothing reports readiness: try connecting until the server answers.
    QDeadlineTimer deadline(timeoutMs);
    const QByteArray name = display.toLocal8Bit();
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        xcb_connection_t *c = xcb_connect(name.constData(), nullptr);
        const bool up = xcb_connection_has_error(c) == 0;
        // Each attempt allocates a connection object, even a refused one, so it is released either
        // way.
        xcb_disconnect(c);
        if (up) {
            m_display = display;
            m_lastDisplay = display;
            return true;
        }
        // Serves as the pause between attempts, and ends early when the server exits.
        m_process.waitForFinished(50);
    }
    stop();
    return false;
}

void XServerProcess::stop() {
    if (m_process.state() != QProcess::NotRunning) {
        // A polite request first lets the server remove its socket and lock file; a forced kill
        // follows only after ten seconds.
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    m_display.clear();
}

void XServerProcess::kill() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
        // Turns ":845" into "845" for the destructor's file names, so it has to come before the
        // display is cleared.
        m_killedNumber = m_display.mid(1);
    }
    m_display.clear();
}

// Reading drains the stream: a second call returns only what was written since the first.
QString XServerProcess::errors() {
    return QString::fromLocal8Bit(m_process.readAllStandardError());
}
