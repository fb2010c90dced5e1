#pragma once

#include "libglimora_export.h"

#include <QMutex>
#include <QString>
#include <QThread>

#include <functional>

// Runs jobs one after another, in the order they were posted (a delayed one once its delay is
// over), on a thread of its own with an event loop. Posting is allowed from any thread. Device
// changes come seldom: the thread ends once it has had nothing to do for a while, and the next
// post makes it run again.
class LIBGLIMORA_EXPORT SerialJobQueue {
public:
    explicit SerialJobQueue(const QString &name, int idleEndMs = kIdleEndMs);
    ~SerialJobQueue();
    SerialJobQueue(const SerialJobQueue &) = delete;
    SerialJobQueue &operator=(const SerialJobQueue &) = delete;

    // A job with a delay runs once delayMs have passed, after the jobs posted by then; the
    // thread runs the others meanwhile.
    void post(std::function<void()> job, int delayMs = 0);
    // Lets the running job finish, drops the ones still waiting and ends the thread. Safe to
    // call twice; later posts are dropped.
    void stop();
    // Whether the thread runs now (it is made on demand and ends when idle).
    bool isRunning() const;

    static constexpr int kIdleEndMs = 10000;

private:
    // On the job thread: a job has run (or was dropped); the last one arms the idle end.
    void jobDone();

    const int m_idleEndMs;
    QThread m_thread;
    QObject *m_context;
    mutable QMutex m_mutex;
    int m_pending = 0;      // posted and not yet run, delayed ones included
    quint64 m_posts = 0;    // an idle end armed before the latest post is void
    bool m_running = false; // the thread was started and has not been told to end
    bool m_stopped = false;
};
