#include "TestSupport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

namespace TestSupport {

QString binDir() {
    const QString fromEnv = qEnvironmentVariable("GLIMORA_BIN_DIR");
    return fromEnv.isEmpty() ? QStringLiteral(GLIMORA_BIN_DIR_DEFAULT) : fromEnv;
}

QString sourceDir() {
    return QStringLiteral(GLIMORA_SOURCE_DIR);
}

bool waitUntil(const std::function<bool()> &predicate, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired()) {
            return predicate();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void spin(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

} // namespace TestSupport
