#include "SettingsFileWriter.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

namespace {
const QString kDamagedSuffix = QStringLiteral(".damaged-%1");

// Moves a file that could not be read out of the way, so that it can still be looked at or
// mended by hand. False when it is still there.
bool keepAside(const QString &path) {
    const QString aside =
        path + kDamagedSuffix.arg(QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss"));
    if (!QFile::rename(path, aside)) {
        qCritical() << "[ConfigurationManager]: Failed to keep the damaged file" << path
                    << "aside; it is not overwritten";
        return false;
    }
    qWarning() << "[ConfigurationManager]: Kept the damaged file as" << aside;
    return true;
}

bool holds(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.size() == bytes.size() && file.open(QIODevice::ReadOnly) &&
           file.read(bytes.size() + 1) == bytes;
}

// Written to a temporary file and moved over the old one: a failed or interrupted write leaves
// the previous file in place. Unbuffered, because a write error that surfaces only while the
// buffer is flushed is not seen by commit() and a cut file would replace the old one.
bool replaceFile(const QString &path, const QByteArray &bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        qCritical() << "Failed to opened :" << path << "errStr: " << file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        qCritical() << "Failed to opened :" << path << "errStr: " << file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}
} // namespace

struct SettingsFileWriter::State {
    struct Job {
        QString path; // empty for a job run in turn
        QByteArray bytes;
        std::function<void()> inTurn;
    };

    std::mutex mutex;
    std::condition_variable wake; // a job came, a job ended, or the end
    std::condition_variable idle; // a job or a thread ended
    std::deque<Job> queue;
    std::list<Job> running;
    bool stopping = false;
    int threads = 0;
    bool gaveUp = false;
    QSet<QString> damaged;

    bool isRunning(const QString &path) const {
        return std::any_of(running.cbegin(), running.cend(),
                           [&](const Job &job) { return job.path == path; });
    }
    // The first job that may start now: a file is written by one thread at a time, and a job
    // run in turn waits for everything before it and holds everything after it.
    std::deque<Job>::iterator startable() {
        if (isRunning(QString())) {
            return queue.end();
        }
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (it->path.isEmpty()) {
                return it == queue.begin() && running.empty() ? it : queue.end();
            }
            if (!isRunning(it->path)) {
                return it;
            }
        }
        return queue.end();
    }
    QStringList pendingFiles() const {
        QStringList files;
        for (const Job &job : running) {
            if (!job.path.isEmpty()) {
                files.append(job.path);
            }
        }
        for (const Job &job : queue) {
            if (!job.path.isEmpty() && !files.contains(job.path)) {
                files.append(job.path);
            }
        }
        return files;
    }
};

SettingsFileWriter::SettingsFileWriter()
    : m_state(std::make_shared<State>()) {
    // Threads of their own hold the state too: when the end gives up on a write that hangs,
    // its thread is left to it and must not outlive what it works on. More than one, so that a
    // file that takes long does not hold the others.
    m_state->threads = kThreads;
    for (int i = 0; i < kThreads; ++i) {
        std::thread(&SettingsFileWriter::run, m_state).detach();
    }
}

SettingsFileWriter::~SettingsFileWriter() {
    // A writer that has already said what it gave up on says nothing more: the program's log
    // may be shut by now.
    bool gaveUp = false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        gaveUp = m_state->gaveUp;
    }
    if (!gaveUp) {
        waitForWrites(kEndTimeoutMs);
    }
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->stopping = true;
    m_state->wake.notify_all();
    // Idle threads end at once; threads still writing end on their own after the queue.
    if (m_state->running.empty() && m_state->queue.empty()) {
        m_state->idle.wait(lock, [&] { return m_state->threads == 0; });
    }
}

void SettingsFileWriter::write(const QString &path, const QByteArray &bytes) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    auto &queue = m_state->queue;
    bool afterReset = false;
    for (auto it = queue.rbegin(); it != queue.rend() && !afterReset; ++it) {
        if (it->path.isEmpty()) {
            // A job run in turn comes between: these bytes go after it.
            afterReset = true;
        } else if (it->path == path) {
            it->bytes = bytes;
            return;
        }
    }
    const bool beingWritten =
        std::any_of(m_state->running.cbegin(), m_state->running.cend(),
                    [&](const State::Job &job) { return job.path == path && job.bytes == bytes; });
    if (beingWritten && !afterReset) {
        return;
    }
    queue.push_back({path, bytes, {}});
    m_state->wake.notify_all();
}

void SettingsFileWriter::keepAsideBeforeWriting(const QString &path) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->damaged.insert(path);
}

void SettingsFileWriter::runInTurn(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->queue.push_back({QString(), QByteArray(), std::move(job)});
    m_state->wake.notify_all();
}

void SettingsFileWriter::forgetDamaged() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->damaged.clear();
}

bool SettingsFileWriter::newestBytes(const QString &path, QByteArray *bytes) const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    for (auto it = m_state->queue.crbegin(); it != m_state->queue.crend(); ++it) {
        if (it->path.isEmpty()) {
            // What the job does to the file is not known here.
            return false;
        }
        if (it->path == path) {
            *bytes = it->bytes;
            return true;
        }
    }
    for (const State::Job &job : m_state->running) {
        if (job.path == path) {
            *bytes = job.bytes;
            return true;
        }
    }
    return false;
}

bool SettingsFileWriter::waitForWrites(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    const bool done = m_state->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return m_state->running.empty() && m_state->queue.empty();
    });
    if (done) {
        return true;
    }
    m_state->gaveUp = true;
    const QStringList unwritten = m_state->pendingFiles();
    lock.unlock();
    qCritical().noquote() << "[ConfigurationManager]: Not written within" << timeoutMs
                          << "ms, the files keep what they held before:"
                          << unwritten.join(QStringLiteral(", "));
    return false;
}

QStringList SettingsFileWriter::pendingFiles() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->pendingFiles();
}

void SettingsFileWriter::run(const std::shared_ptr<State> &state) {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        auto next = state->queue.end();
        state->wake.wait(lock, [&] {
            next = state->startable();
            return next != state->queue.end() || (state->stopping && state->queue.empty());
        });
        if (next == state->queue.end()) {
            break;
        }
        state->running.push_front(std::move(*next));
        state->queue.erase(next);
        const auto job = state->running.begin();
        if (job->path.isEmpty()) {
            lock.unlock();
            job->inTurn();
            lock.lock();
        } else {
            const bool damaged = state->damaged.contains(job->path);
            lock.unlock();
            // Saving every object at the end must not flush each file again: a file that
            // already holds the bytes is left alone.
            bool cleared = false;
            if (damaged || !holds(job->path, job->bytes)) {
                cleared = !damaged || !QFile::exists(job->path) || keepAside(job->path);
                if (cleared) {
                    replaceFile(job->path, job->bytes);
                }
            }
            lock.lock();
            if (cleared) {
                state->damaged.remove(job->path);
            }
        }
        state->running.erase(job);
        state->wake.notify_all();
        state->idle.notify_all();
    }
    --state->threads;
    state->idle.notify_all();
}
