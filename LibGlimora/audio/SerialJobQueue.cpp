#include "SerialJobQueue.h"

#include "ThreadStart.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QTimer>

SerialJobQueue::SerialJobQueue(const QString &name, int idleEndMs)
    : m_idleEndMs(idleEndMs)
    , m_context(new QObject) {
    m_thread.setObjectName(name);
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
        // Refused, the thread is tried again by the next post; the jobs posted meanwhile wait
        // in its queue.
        m_running = ThreadStart::start(m_thread);
    }
    ++m_pending;
    ++m_posts;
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
    if (--m_pending > 0 || m_stopped) {
        return;
    }
    // A single-shot timer made on the job thread belongs to its event dispatcher: one still
    // waiting when the thread ends goes with the dispatcher.
    const quint64 posts = m_posts;
    QTimer::singleShot(m_idleEndMs, m_context, [this, posts] {
        QMutexLocker lock(&m_mutex);
        // A job posted since keeps the thread; its own end arms the next idle end.
        if (m_posts == posts && m_pending == 0 && m_running) {
            m_running = false;
            m_thread.quit();
        }
    });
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
    m_thread.quit();
    if (QThread::currentThread() != &m_thread) {
        m_thread.wait();
    }
}
