#include "SerialJobQueue.h"

#include <QMetaObject>

SerialJobQueue::SerialJobQueue(const QString &name)
    : m_context(new QObject) {
    m_thread.setObjectName(name);
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

SerialJobQueue::~SerialJobQueue() {
    stop();
    delete m_context;
}

void SerialJobQueue::post(std::function<void()> job) {
    if (m_stopped) {
        return;
    }
    QMetaObject::invokeMethod(
        m_context,
        [this, job = std::move(job)] {
            if (!m_stopped) {
                job();
            }
        },
        Qt::QueuedConnection);
}

void SerialJobQueue::stop() {
    m_stopped = true;
    m_thread.quit();
    if (QThread::currentThread() != &m_thread) {
        m_thread.wait();
    }
}
