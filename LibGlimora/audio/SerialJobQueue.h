#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

// Runs jobs one after another, in the order they were posted (a delayed one once its delay is
// over), on a thread of its own with an event loop. Posting is allowed from any thread.
class SerialJobQueue {
public:
    explicit SerialJobQueue(const QString &name);
    ~SerialJobQueue();
    SerialJobQueue(const SerialJobQueue &) = delete;
    SerialJobQueue &operator=(const SerialJobQueue &) = delete;

    // A job with a delay runs once delayMs have passed, after the jobs posted by then; the
    // thread runs the others meanwhile.
    void post(std::function<void()> job, int delayMs = 0);
    // Lets the running job finish, drops the ones still waiting and ends the thread. Safe to
    // call twice; later posts are dropped.
    void stop();

private:
    QThread m_thread;
    QObject *m_context;
    std::atomic<bool> m_stopped{false};
};
