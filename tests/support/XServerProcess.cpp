#include "XServerProcess.h"

#include <QDeadlineTimer>

XServerProcess::~XServerProcess() {
    stop();
}

bool XServerProcess::start(const QString &program, const QStringList &arguments, int timeoutMs) {
    stop();
    // The server writes its display number to the descriptor given: its standard output here.
    m_process.setProgram(program);
    m_process.setArguments(QStringList{QStringLiteral("-displayfd"), QStringLiteral("1")} +
                           arguments);
    m_process.start();
    if (!m_process.waitForStarted(timeoutMs)) {
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    QByteArray output;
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
    return true;
}

void XServerProcess::stop() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    m_display.clear();
}

QString XServerProcess::errors() {
    return QString::fromLocal8Bit(m_process.readAllStandardError());
}
