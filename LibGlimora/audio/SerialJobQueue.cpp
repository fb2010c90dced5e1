#include "SerialJobQueue.h"

#include <QMetaObject>
#include <QTimer>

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

void SerialJobQueue::post(std::function<void()> job, int delayMs) {
    if (m_stopped) {
        return;
    }
    auto run = [this, job = std::move(job)] {
        if (!m_stopped) {
            job();
        }
    };
    if (delayMs <= 0) {
        QMetaObject::invokeMethod(m_context, std::move(run), Qt::QueuedConnection);
        return;
    }
    // The timer is made on the job thread, whose event loop runs it; a timer still waiting when
    // the thread ends goes with it, its job unrun.
    QMetaObject::invokeMethod(
        m_context,
        [this, delayMs, run = std::move(run)]() mutable {
            QTimer::singleShot(delayMs, m_context, std::move(run));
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
