/*
 * Logs the thread's handle in hexadecimal from inside the new thread, then runs its event loop
 * until quit.
 */
#include "CaptureThread.h"

#include <QDebug>

CaptureThread::CaptureThread(QObject *parent)
    : QThread(parent) {
    setObjectName(QStringLiteral("CaptureThread"));
}

void CaptureThread::run() {
    qInfo().noquote() << "[MonitorCapture]: Capture thread handle : 0x" +
                             QString::number(reinterpret_cast<quintptr>(currentThreadId()), 16);
    exec();
}
