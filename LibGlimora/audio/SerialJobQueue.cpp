#include "SerialJobQueue.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QTimer>

SerialJobQueue::SerialJobQueue(const QString &name, int idleEndMs)
    : m_context(new QObject)
    , m_idleTimer(new QTimer(m_context)) {
    m_thread.setObjectName(name);
    m_idleTimer->setSingleShot(true);
    m_idleTimer->setInterval(idleEndMs);
    QObject::connect(m_idleTimer, &QTimer::timeout, m_context, [this] {
        QMutexLocker lock(&m_mutex);
        // A job posted since the timer was armed keeps the thread; its end arms the timer again.
        if (m_pending == 0 && m_running) {
            m_running = false;
            m_thread.quit();
        }
    });
    m_context->moveToThread(&m_thread);
}

SerialJobQueue::~SerialJobQueue() {
    stop();
    delete m_context;
}

void SerialJobQueue::post(std::function<void()> job, int delayMs) {
    QMutexLocker lock(&m_mutex);
    if (m_stopped) {
        return;
    }
    if (!m_running) {
        // A thread told to end while idle may still be on its way out: it holds no job, and is
        // waited for, so that the jobs posted now are run by the new start.
        m_thread.wait();
        m_thread.start();
        m_running = true;
    }
    ++m_pending;
    auto run = [this, job = std::move(job)] {
        bool stopped = false;
        {
            QMutexLocker lock(&m_mutex);
            stopped = m_stopped;
        }
        if (!stopped) {
            job();
        }
        jobDone();
    };
    if (delayMs <= 0) {
        QMetaObject::invokeMethod(m_context, std::move(run), Qt::QueuedConnection);
        return;
    }
    // The timer is made on the job thread, whose event loop runs it; the thread does not end
    // while it waits, since its job is pending. One still waiting at the stop goes unrun.
    QMetaObject::invokeMethod(
        m_context,
        [this, delayMs, run = std::move(run)]() mutable {
            QTimer::singleShot(delayMs, m_context, std::move(run));
        },
        Qt::QueuedConnection);
}

void SerialJobQueue::jobDone() {
    QMutexLocker lock(&m_mutex);
    if (--m_pending == 0 && !m_stopped) {
        m_idleTimer->start();
    }
}

bool SerialJobQueue::isRunning() const {
    QMutexLocker lock(&m_mutex);
    return m_running;
}

void SerialJobQueue::stop() {
    {
        QMutexLocker lock(&m_mutex);
        m_stopped = true;
        m_running = false;
    }
    // The idle timer belongs to the job thread: it is stopped there, before the thread ends.
    const auto end = [this] {
        m_idleTimer->stop();
        m_thread.quit();
    };
    if (QThread::currentThread() == &m_thread) {
        end();
        return;
    }
    if (m_thread.isRunning()) {
        QMetaObject::invokeMethod(m_context, end, Qt::QueuedConnection);
    }
    m_thread.wait();
}
