#include "SettingsFileWriter.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <list>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

// A link stands for the file it leads to: that file is replaced, and the link stays.
QString finalPath(const QString &path) {
    QFileInfo info(path);
    for (int depth = 0; depth < 128 && info.isSymLink(); ++depth) {
        info.setFile(info.symLinkTarget());
    }
    return info.isSymLink() ? path : info.filePath();
}

void logFailure(const QString &path, int error) {
    qCritical() << "Failed to opened :" << path
                << "errStr: " << QString::fromLocal8Bit(std::strerror(error));
}

// A file of its own beside the file, with the file's permissions: the bytes are flushed there
// and the file is replaced later, in the order of the writes. -1 (and the error logged) when
// none can be made.
int createBeside(const QString &path, const QString &target, QString *temporary) {
    const QByteArray name = QFile::encodeName(target);
    struct stat existing {};
    const bool exists = ::stat(name.constData(), &existing) == 0;
    int fd = -1;
    QByteArray tempName;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        static const char kLetters[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        tempName = name + '.';
        for (int i = 0; i < 6; ++i) {
            tempName += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)];
        }
        fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        logFailure(path, errno);
        return -1;
    }
    if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) {
        logFailure(path, errno);
        ::close(fd);
        ::unlink(tempName.constData());
        return -1;
    }
    *temporary = QFile::decodeName(tempName);
    return fd;
}

// Unbuffered, so that a write error (a full disk) is seen here and a cut file never replaces
// the old one. Closes the file; 0 or the error.
int fillAndFlush(int fd, const QByteArray &bytes) {
    int error = 0;
    for (qint64 done = 0; error == 0 && done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (wrote < 0 && errno != EINTR) {
            error = errno;
        } else if (wrote > 0) {
            done += wrote;
        }
    }
    if (error == 0 && ::fdatasync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    return error;
}
} // namespace

struct SettingsFileWriter::State {
    struct Job {
        QString path; // empty for a job run in turn
        QByteArray bytes;
        std::function<void()> inTurn;
        quint64 turn = 0;  // of its file: the order the writes of one file land in
        QString temporary; // where its bytes are written beside the file
        QString movedFrom; // a job run in turn that renames a file
        QString movedTo;
    };
    // What is known of one file on the disk.
    struct File {
        std::mutex replacing; // held while the file is looked at or replaced
        quint64 started = 0;  // turns given out
        quint64 landed = 0;   // the turn the file holds: older writes are dropped
    };

    std::mutex mutex;
    std::condition_variable wake; // a job came, a job ended, or the end
    std::condition_variable idle; // a job or a thread ended
    std::deque<Job> queue;
    std::list<Job> running;
    std::map<QString, std::shared_ptr<File>> files;
    bool stopping = false;
    bool draining = false; // the end: the newest bytes start whatever is under way
    int threads = 0;
    bool gaveUp = false;
    QSet<QString> damaged;

    std::shared_ptr<File> &file(const QString &path) {
        std::shared_ptr<File> &known = files[path];
        if (!known) {
            known = std::make_shared<File>();
        }
        return known;
    }
    // A write that ends after a newer one has landed is dropped: it is not waited for.
    bool isStale(const Job &job) const {
        const auto known = files.find(job.path);
        return !job.path.isEmpty() && known != files.end() && job.turn < known->second->landed;
    }
    bool isRunning(const QString &path) const {
        return std::any_of(running.cbegin(), running.cend(),
                           [&](const Job &job) { return job.path == path; });
    }
    int writesUnderWay(const QString &path) const {
        return int(std::count_if(running.cbegin(), running.cend(), [&](const Job &job) {
            return job.path == path && !isStale(job);
        }));
    }
    // The first job that may start now: a job run in turn waits for everything before it and
    // holds everything after it; a file has at most kWritesPerFile writes under way, except at
    // the end.
    std::deque<Job>::iterator startable() {
        if (isRunning(QString())) {
            return queue.end();
        }
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (it->path.isEmpty()) {
                return it == queue.begin() && running.empty() ? it : queue.end();
            }
            if (draining || writesUnderWay(it->path) < kWritesPerFile) {
                return it;
            }
        }
        return queue.end();
    }
    bool done() const {
        return queue.empty() && std::all_of(running.cbegin(), running.cend(),
                                            [&](const Job &job) { return isStale(job); });
    }
    QStringList pendingFiles() const {
        QStringList files;
        for (const Job &job : running) {
            if (!job.path.isEmpty() && !isStale(job) && !files.contains(job.path)) {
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
    // The file holds the job's bytes: older writes still under way are dropped, and their
    // temporary files go now, so that a write the end does not wait for leaves nothing behind.
    // Called with the file's replacing mutex held, and not this one.
    void land(const Job &job, File &known) {
        QStringList dropped;
        {
            std::lock_guard<std::mutex> lock(mutex);
            known.landed = std::max(known.landed, job.turn);
            for (Job &other : running) {
                if (other.path == job.path && other.turn < job.turn) {
                    dropped.append(takeTemporary(other));
                }
            }
            idle.notify_all();
        }
        // Off the lock: whoever hands bytes over never waits on the disk.
        for (const QString &temporary : dropped) {
            if (!temporary.isEmpty()) {
                QFile::remove(temporary);
            }
        }
    }
    // Called with this mutex held: whoever takes the name removes the file.
    static QString takeTemporary(Job &job) {
        QString temporary;
        std::swap(temporary, job.temporary);
        return temporary;
    }
    void write(Job &job);
};

void SettingsFileWriter::State::write(Job &job) {
    std::unique_lock<std::mutex> lock(mutex);
    const std::shared_ptr<File> known = file(job.path);
    lock.unlock();

    {
        std::lock_guard<std::mutex> replacing(known->replacing);
        lock.lock();
        const bool keepAsideFirst = damaged.contains(job.path);
        lock.unlock();
        if (keepAsideFirst) {
            // Not replaced while the damaged file cannot be kept.
            if (QFile::exists(job.path) && !keepAside(job.path)) {
                return;
            }
            lock.lock();
            damaged.remove(job.path);
            lock.unlock();
        } else if (holds(job.path, job.bytes)) {
            // Saving every object at the end must not flush each file again.
            land(job, *known);
            return;
        }
    }

    // A link is looked through once: the temporary file lies beside the file it leads to, and
    // replaces that file.
    const QString target = finalPath(job.path);
    QString temporary;
    const int fd = createBeside(job.path, target, &temporary);
    if (fd < 0) {
        return;
    }
    // Known before the flush: a newer write that lands meanwhile removes it.
    lock.lock();
    job.temporary = temporary;
    lock.unlock();
    const int error = fillAndFlush(fd, job.bytes);
    if (error != 0) {
        lock.lock();
        temporary = takeTemporary(job);
        lock.unlock();
        if (!temporary.isEmpty()) {
            QFile::remove(temporary);
        }
        logFailure(job.path, error);
        return;
    }

    std::lock_guard<std::mutex> replacing(known->replacing);
    lock.lock();
    const bool newest = job.turn > known->landed;
    // Dropped already when a newer write landed meanwhile.
    temporary = takeTemporary(job);
    lock.unlock();
    if (temporary.isEmpty()) {
        return;
    }
    if (!newest) {
        QFile::remove(temporary);
        return;
    }
    if (std::rename(QFile::encodeName(temporary).constData(),
                    QFile::encodeName(target).constData()) != 0) {
        const int error = errno;
        QFile::remove(temporary);
        logFailure(job.path, error);
        return;
    }
    land(job, *known);
}

SettingsFileWriter::SettingsFileWriter()
    : m_state(std::make_shared<State>()) {
    // Threads of their own hold the state too: when the end gives up on a write that hangs,
    // its thread is left to it and must not outlive what it works on. More than one, so that a
    // file that takes long does not hold the others.
    m_state->threads = kThreads;
    for (int i = 0; i < kThreads; ++i) {
        std::thread(&SettingsFileWriter::run, m_state, false).detach();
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
    // The newest write under way (the list starts with the latest started) already brings them.
    const auto newest = std::find_if(m_state->running.cbegin(), m_state->running.cend(),
                                     [&](const State::Job &job) { return job.path == path; });
    if (!afterReset && newest != m_state->running.cend() && newest->bytes == bytes &&
        !m_state->isStale(*newest)) {
        return;
    }
    queue.push_back({path, bytes, {}, 0, {}, {}, {}});
    m_state->wake.notify_all();
}

void SettingsFileWriter::keepAsideBeforeWriting(const QString &path) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->damaged.insert(path);
}

void SettingsFileWriter::runInTurn(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->queue.push_back({QString(), QByteArray(), std::move(job), 0, {}, {}, {}});
    m_state->wake.notify_all();
}

void SettingsFileWriter::move(const QString &from, const QString &to) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    State::Job job;
    job.inTurn = [from, to] {
        if (QFile::exists(from)) {
            QFile::rename(from, to);
        }
    };
    job.movedFrom = from;
    job.movedTo = to;
    m_state->queue.push_back(std::move(job));
    m_state->wake.notify_all();
}

void SettingsFileWriter::forgetDamaged() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->damaged.clear();
}

namespace {
// One step still to come for the files, as newestBytes sees it.
struct Step {
    enum Kind { Write, Move, Other } kind;
    QString path; // written; or moved from
    QString to;   // moved to
    QByteArray bytes;
};
struct Resolved {
    SettingsFileWriter::Newest newest;
    QByteArray bytes;
};

// Whether the file is there once those steps are through.
bool present(const Resolved &resolved, const QString &path) {
    return resolved.newest == SettingsFileWriter::Newest::Bytes ||
           (resolved.newest == SettingsFileWriter::Newest::OnDisk && QFileInfo::exists(path));
}

// What the file holds after the first `end` steps.
Resolved resolve(const std::vector<Step> &steps, size_t end, const QString &path) {
    using Newest = SettingsFileWriter::Newest;
    for (size_t j = end; j-- > 0;) {
        const Step &step = steps[j];
        if (step.kind == Step::Other) {
            // What the job does to the file is not known here.
            return {Newest::OnDisk, {}};
        }
        if (step.kind == Step::Write && step.path == path) {
            return {Newest::Bytes, step.bytes};
        }
        if (step.kind == Step::Move && step.to == path) {
            // A file of the new name stays as it is; otherwise the moved file's bytes come.
            const Resolved before = resolve(steps, j, path);
            if (present(before, path)) {
                return before;
            }
            Resolved moved = resolve(steps, j, step.path);
            if (moved.newest == Newest::OnDisk) {
                QFile file(step.path);
                if (!file.open(QIODevice::ReadOnly)) {
                    // Either there was nothing to move, or the move was carried out since the
                    // look at the new name, which then holds the bytes.
                    return {QFileInfo::exists(path) ? Newest::OnDisk : Newest::Gone, {}};
                }
                moved = {Newest::Bytes, file.readAll()};
            }
            return moved;
        }
        if (step.kind == Step::Move && step.path == path &&
            !present(resolve(steps, j, step.to), step.to)) {
            return {Newest::Gone, {}};
        }
    }
    return {Newest::OnDisk, {}};
}
} // namespace

SettingsFileWriter::Newest SettingsFileWriter::newestBytes(const QString &path,
                                                           QByteArray *bytes) const {
    // Oldest first: the writes under way, then the queue. Looked at off the lock, since a move
    // needs the disk and whoever hands bytes over must not wait on it.
    const auto stepOf = [](const State::Job &job) {
        if (!job.path.isEmpty()) {
            return Step{Step::Write, job.path, {}, job.bytes};
        }
        if (!job.movedFrom.isEmpty()) {
            return Step{Step::Move, job.movedFrom, job.movedTo, {}};
        }
        return Step{Step::Other, {}, {}, {}};
    };
    std::vector<Step> steps;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        for (auto it = m_state->running.crbegin(); it != m_state->running.crend(); ++it) {
            // A write dropped for a newer one that has landed brings nothing.
            if (!m_state->isStale(*it)) {
                steps.push_back(stepOf(*it));
            }
        }
        for (const State::Job &job : m_state->queue) {
            steps.push_back(stepOf(job));
        }
    }
    const Resolved resolved = resolve(steps, steps.size(), path);
    if (resolved.newest == Newest::Bytes) {
        *bytes = resolved.bytes;
    }
    return resolved.newest;
}

bool SettingsFileWriter::waitForWrites(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    // The newest bytes of a file do not wait for a flush under way of older ones: one helper
    // thread for each write waiting for its turn, each ending when nothing more can start.
    m_state->draining = true;
    const int helpers = int(m_state->queue.size());
    m_state->threads += helpers;
    for (int i = 0; i < helpers; ++i) {
        std::thread(&SettingsFileWriter::run, m_state, true).detach();
    }
    const bool done = m_state->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                             [&] { return m_state->done(); });
    m_state->draining = false;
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

void SettingsFileWriter::run(const std::shared_ptr<State> &state, bool helper) {
    pthread_setname_np(pthread_self(), helper ? "SettingsHelper" : "SettingsWriter");
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        auto next = state->queue.end();
        const auto ready = [&] {
            next = state->startable();
            return next != state->queue.end() || (state->stopping && state->queue.empty());
        };
        if (helper) {
            if (!ready()) {
                break;
            }
        } else {
            state->wake.wait(lock, ready);
        }
        if (next == state->queue.end()) {
            break;
        }
        if (!next->path.isEmpty()) {
            next->turn = ++state->file(next->path)->started;
        }
        state->running.push_front(std::move(*next));
        state->queue.erase(next);
        const auto job = state->running.begin();
        lock.unlock();
        if (job->path.isEmpty()) {
            job->inTurn();
        } else {
            state->write(*job);
        }
        lock.lock();
        state->running.erase(job);
        state->wake.notify_all();
        state->idle.notify_all();
    }
    --state->threads;
    state->idle.notify_all();
}
