#include "SettingsFileWriter.h"

#include "ThreadStart.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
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
using Clock = std::chrono::steady_clock;

const QString kDamagedSuffix = QStringLiteral(".damaged-%1");
// Put after the file's own name, then six random letters: a name of this shape is one of the
// writer's temporary files, and one found before anything is written was left by a run cut
// short.
const QByteArray kTemporaryMark = QByteArrayLiteral(".writing-");
constexpr int kTemporaryLetters = 6;
const QRegularExpression kTemporaryName(QStringLiteral("\\.writing-[A-Za-z0-9]{6}$"));

// Moves a file that could not be read out of the way, so that it can still be looked at or
// mended by hand. False when it is still there; said once, not at every try.
bool keepAside(const QString &path, bool firstTry) {
    const QString aside =
        path + kDamagedSuffix.arg(QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss"));
    if (!QFile::rename(path, aside)) {
        if (firstTry) {
            qCritical() << "[ConfigurationManager]: Failed to keep the damaged file" << path
                        << "aside; it is not overwritten";
        }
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

// A file of its own beside the file, with the file's permissions (the user's alone for a new
// file): the bytes are flushed there and the file is replaced later, in the order of the writes.
// -1 (and the error in *error) when none can be made.
int createBeside(const QString &target, QString *temporary, int *error) {
    const QByteArray name = QFile::encodeName(target);
    struct stat existing {};
    const bool exists = ::stat(name.constData(), &existing) == 0;
    int fd = -1;
    QByteArray tempName;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        static const char kLetters[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        tempName = name + kTemporaryMark;
        for (int i = 0; i < kTemporaryLetters; ++i) {
            tempName += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)];
        }
        fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) {
        *error = errno;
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
        int failures = 0;            // of these bytes so far: only the first is logged
        Clock::time_point notBefore; // a write that failed waits for its pause
        bool pausing = false;        // waiting to be tried again, not waited for
        bool lastTry = false;        // a job run in turn waits for it: given up if it fails
    };
    // What is known of one file on the disk.
    struct File {
        std::mutex replacing; // held while the file is looked at or replaced
        quint64 started = 0;  // turns given out
        quint64 landed = 0;   // the turn the file holds: older writes are dropped
    };
    // How one try of a write ended; an error of 0 was logged already.
    struct Outcome {
        bool failed = false;
        int error = 0;
    };

    std::mutex mutex;
    std::condition_variable wake; // a job came, a job ended, or the end
    std::condition_variable idle; // a job or a thread ended
    std::deque<Job> queue;
    std::list<Job> running;
    std::map<QString, std::shared_ptr<File>> files;
    bool stopping = false;
    bool draining = false; // the end: the newest bytes start whatever is under way
    int threads = 0;       // writers and helpers alive
    int writers = 0;       // of them, the writers, which stay until they are idle
    int waiting = 0;       // writers waiting for a job
    bool gaveUp = false;
    QSet<QString> damaged;
    // Temporary files that could not be removed when their write ended (a folder made
    // read-only): tried again after every job, and at the end.
    QStringList leftovers;
    StageHook hook;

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
    // the end; a write that failed waits for its pause.
    std::deque<Job>::iterator startable(Clock::time_point now) {
        if (isRunning(QString())) {
            return queue.end();
        }
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (it->path.isEmpty()) {
                if (it == queue.begin() && running.empty()) {
                    return it;
                }
                // Failed writes before it do not hold it for ever: they are tried once more
                // now, and given up if that fails too.
                for (auto before = queue.begin(); before != it; ++before) {
                    if (before->pausing) {
                        before->pausing = false;
                        before->lastTry = true;
                        before->notBefore = now;
                    }
                }
                const auto first =
                    std::find_if(queue.begin(), it, [&](const Job &job) { return mayStart(job); });
                return first == it ? queue.end() : first;
            }
            if (mayStart(*it) && it->notBefore <= now) {
                return it;
            }
        }
        return queue.end();
    }
    bool mayStart(const Job &job) const {
        return draining || writesUnderWay(job.path) < kWritesPerFile;
    }
    // When the first write that pauses after a failure is due; max when none pauses.
    Clock::time_point nextRetry(Clock::time_point now) const {
        Clock::time_point next = Clock::time_point::max();
        for (const Job &job : queue) {
            if (job.notBefore > now) {
                next = std::min(next, job.notBefore);
            }
        }
        return next;
    }
    bool done() const {
        return std::all_of(queue.cbegin(), queue.cend(),
                           [](const Job &job) { return job.pausing; }) &&
               std::all_of(running.cbegin(), running.cend(),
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
    // The failed write goes back to the queue before everything handed over after it, to be
    // tried again after a pause; not when newer bytes of the file replace it, nor at the end.
    // Called with this mutex held.
    void tryAgainLater(Job &&failed) {
        const std::shared_ptr<File> &known = file(failed.path);
        if (stopping || failed.lastTry || isStale(failed) || known->started > failed.turn) {
            return;
        }
        for (const Job &job : queue) {
            if (job.path.isEmpty()) {
                break;
            }
            if (job.path == failed.path) {
                return;
            }
        }
        ++failed.failures;
        const int pauseMs =
            std::min(kLongestRetryMs, kFirstRetryMs << std::min(failed.failures - 1, 16));
        failed.notBefore = Clock::now() + std::chrono::milliseconds(pauseMs);
        failed.pausing = true;
        failed.turn = 0;
        failed.temporary.clear();
        queue.push_front(std::move(failed));
        wake.notify_all();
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
            discard(temporary);
        }
        if (job.failures > 0) {
            qInfo() << "[ConfigurationManager]: Written after" << job.failures + 1
                    << "tries:" << job.path;
        }
    }
    // Called with this mutex held: whoever takes the name removes the file.
    static QString takeTemporary(Job &job) {
        QString temporary;
        std::swap(temporary, job.temporary);
        return temporary;
    }
    // Removes a temporary file; one that cannot go now is tried again later. Called without
    // this mutex.
    void discard(const QString &temporary) {
        if (temporary.isEmpty()) {
            return;
        }
        if (::unlink(QFile::encodeName(temporary).constData()) != 0 && errno != ENOENT) {
            std::lock_guard<std::mutex> lock(mutex);
            leftovers.append(temporary);
        }
    }
    void removeLeftovers() {
        QStringList names;
        {
            std::lock_guard<std::mutex> lock(mutex);
            std::swap(names, leftovers);
        }
        for (const QString &name : names) {
            discard(name);
        }
    }
    void stage(Stage which, const Job &job) {
        StageHook called;
        {
            std::lock_guard<std::mutex> lock(mutex);
            called = hook;
        }
        if (called) {
            called(which, job.path, job.bytes);
        }
    }
    Outcome write(Job &job);
};

SettingsFileWriter::State::Outcome SettingsFileWriter::State::write(Job &job) {
    std::unique_lock<std::mutex> lock(mutex);
    const std::shared_ptr<File> known = file(job.path);
    lock.unlock();

    {
        std::lock_guard<std::mutex> replacing(known->replacing);
        lock.lock();
        const bool keepAsideFirst = damaged.contains(job.path);
        lock.unlock();
        if (keepAsideFirst) {
            // Not replaced while the damaged file cannot be kept. Of a link, the damaged file
            // it leads to is kept: the link is the user's and stays.
            const QString damagedFile = finalPath(job.path);
            if (QFileInfo::exists(damagedFile) && !keepAside(damagedFile, job.failures == 0)) {
                return {true, 0};
            }
            lock.lock();
            damaged.remove(job.path);
            lock.unlock();
        } else if (holds(job.path, job.bytes)) {
            // Saving every object at the end must not flush each file again.
            land(job, *known);
            return {};
        }
    }

    stage(Stage::Open, job);
    // A link is looked through once: the temporary file lies beside the file it leads to, and
    // replaces that file.
    const QString target = finalPath(job.path);
    QString temporary;
    int error = 0;
    const int fd = createBeside(target, &temporary, &error);
    if (fd < 0) {
        return {true, error};
    }
    lock.lock();
    // A newer write that landed while this one was opened (or the end that gave up on it) has
    // dropped it already: its file must not outlive it.
    if (stopping || isStale(job)) {
        lock.unlock();
        ::close(fd);
        discard(temporary);
        return {};
    }
    // Known before the flush: a newer write that lands meanwhile removes it.
    job.temporary = temporary;
    lock.unlock();
    stage(Stage::Flush, job);
    error = fillAndFlush(fd, job.bytes);
    if (error != 0) {
        lock.lock();
        temporary = takeTemporary(job);
        lock.unlock();
        discard(temporary);
        return {true, error};
    }

    stage(Stage::Replace, job);
    std::lock_guard<std::mutex> replacing(known->replacing);
    lock.lock();
    const bool newest = job.turn > known->landed;
    // Dropped already when a newer write landed meanwhile.
    temporary = takeTemporary(job);
    lock.unlock();
    if (temporary.isEmpty()) {
        return {};
    }
    if (!newest) {
        discard(temporary);
        return {};
    }
    if (std::rename(QFile::encodeName(temporary).constData(),
                    QFile::encodeName(target).constData()) != 0) {
        error = errno;
        discard(temporary);
        return {true, error};
    }
    land(job, *known);
    return {};
}

SettingsFileWriter::SettingsFileWriter()
    : m_state(std::make_shared<State>()) {}

void SettingsFileWriter::startWorker() {
    // Threads of their own hold the state too: when the end gives up on a write that hangs,
    // its thread is left to it and must not outlive what it works on. More than one, so that a
    // file that takes long does not hold the others.
    if (m_state->waiting == 0 && m_state->writers < kThreads && !m_state->stopping) {
        ++m_state->writers;
        ++m_state->threads;
        if (!startThread(false)) {
            // No thread to be had: what can be written now is written by the caller, which
            // holds the lock for its queue only. A write that must wait for its retry waits for
            // the next writer.
            --m_state->writers;
            m_state->mutex.unlock();
            run(m_state, true);
            m_state->mutex.lock();
            return;
        }
    }
    m_state->wake.notify_all();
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
    // What has not started is given up, also the writes waiting to be tried again; the writes
    // still under way leave their temporary files to the end, which removes them now: a write
    // that ends later finds its file gone and replaces nothing.
    m_state->queue.clear();
    QStringList temporaries;
    for (State::Job &job : m_state->running) {
        temporaries.append(State::takeTemporary(job));
    }
    m_state->wake.notify_all();
    lock.unlock();
    for (const QString &temporary : temporaries) {
        m_state->discard(temporary);
    }
    m_state->removeLeftovers();
    lock.lock();
    // Idle threads end at once; threads still writing end on their own.
    if (m_state->running.empty()) {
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
            // New bytes are tried at once, and a failure of theirs is said again.
            it->failures = 0;
            it->pausing = false;
            it->notBefore = Clock::time_point();
            startWorker();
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
    State::Job job;
    job.path = path;
    job.bytes = bytes;
    queue.push_back(std::move(job));
    startWorker();
}

void SettingsFileWriter::keepAsideBeforeWriting(const QString &path) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->damaged.insert(path);
}

void SettingsFileWriter::runInTurn(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    State::Job inTurn;
    inTurn.inTurn = std::move(job);
    m_state->queue.push_back(std::move(inTurn));
    startWorker();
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
    startWorker();
}

void SettingsFileWriter::forgetDamaged() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->damaged.clear();
}

void SettingsFileWriter::setStageHook(StageHook hook) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->hook = std::move(hook);
}

bool SettingsFileWriter::isTemporary(const QString &path) {
    return kTemporaryName.match(path).hasMatch();
}

void SettingsFileWriter::removeLeftovers(const QString &folder) {
    // The writer writes in the folder and its subfolders only (besides the file a link leads
    // to); links are not followed.
    QStringList folders{folder};
    for (const QFileInfo &sub :
         QDir(folder).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!sub.isSymLink()) {
            folders.append(sub.filePath());
        }
    }
    int removed = 0;
    for (const QString &path : folders) {
        for (const QFileInfo &entry :
             QDir(path).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (isTemporary(entry.fileName()) && !entry.isSymLink() &&
                QFile::remove(entry.filePath())) {
                ++removed;
            }
        }
    }
    if (removed > 0) {
        qInfo() << "[ConfigurationManager]: Removed" << removed
                << "temporary files of writes an earlier run did not finish";
    }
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
    // A write waiting to be tried again gets its try now: the disk may have been freed since.
    for (State::Job &job : m_state->queue) {
        if (job.pausing) {
            job.pausing = false;
            job.notBefore = Clock::time_point();
        }
    }
    // The newest bytes of a file do not wait for a flush under way of older ones: one helper
    // thread for each write waiting for its turn, each ending when nothing more can start.
    m_state->draining = true;
    const int helpers = int(m_state->queue.size());
    bool helpHere = false;
    for (int i = 0; i < helpers && !helpHere; ++i) {
        ++m_state->threads;
        // Without a helper thread the end writes what it can itself, counted as that helper.
        helpHere = !startThread(true);
    }
    m_state->wake.notify_all();
    if (helpHere) {
        lock.unlock();
        run(m_state, true);
        lock.lock();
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

bool SettingsFileWriter::startThread(bool helper) {
    const std::shared_ptr<State> state = m_state;
    const char *name = helper ? "SettingsHelper" : "SettingsWriter";
    return ThreadStart::detach(
        [state, helper, name] {
            pthread_setname_np(pthread_self(), name);
            run(state, helper);
        },
        name);
}

void SettingsFileWriter::run(const std::shared_ptr<State> &state, bool helper) {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        auto next = state->queue.end();
        bool idle = false;
        for (;;) {
            next = state->startable(Clock::now());
            if (next != state->queue.end() || (state->stopping && state->queue.empty()) || helper) {
                break;
            }
            // Only with nothing queued: a queued job, even one that waits for its file or its
            // retry, always has a writer that will take it.
            if (idle && state->queue.empty()) {
                break;
            }
            const Clock::time_point retry = state->nextRetry(Clock::now());
            ++state->waiting;
            if (retry == Clock::time_point::max()) {
                idle = state->wake.wait_for(lock, std::chrono::milliseconds(kIdleEndMs)) ==
                       std::cv_status::timeout;
            } else {
                state->wake.wait_until(lock, retry);
                idle = false;
            }
            --state->waiting;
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
        State::Outcome outcome;
        if (job->path.isEmpty()) {
            job->inTurn();
        } else {
            outcome = state->write(*job);
        }
        if (outcome.failed && outcome.error != 0 && job->failures == 0) {
            logFailure(job->path, outcome.error);
        }
        if (outcome.failed && job->lastTry) {
            qWarning() << "[ConfigurationManager]: Given up after" << job->failures + 1
                       << "tries, the file keeps what it held before:" << job->path;
        }
        state->removeLeftovers();
        lock.lock();
        if (outcome.failed) {
            state->tryAgainLater(std::move(*job));
        }
        state->running.erase(job);
        state->wake.notify_all();
        state->idle.notify_all();
    }
    if (!helper) {
        --state->writers;
    }
    --state->threads;
    state->idle.notify_all();
}
