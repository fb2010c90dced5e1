#pragma once

#include "libglimora_export.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Writes whole files on threads of its own, so that whoever hands the bytes over never waits on
// the disk. Each file is replaced in one step (a temporary file, flushed, moved over the old
// one): a failed or interrupted write leaves the previous file in place. The writes of one file
// land in the order they were handed over: newer bytes are flushed beside a flush still under
// way, and an older write that ends after a newer one has landed is dropped. Of the bytes that
// wait for their turn only the newest are written, and bytes the file already holds are not
// written again. A write that fails is tried again after a growing pause, until it lands or newer
// bytes of the file replace it. The temporary files carry a mark of their own, so that what an
// interrupted run left behind is known and removed.
class LIBGLIMORA_EXPORT SettingsFileWriter {
public:
    SettingsFileWriter();
    // Waits for what is left as waitForWrites does; what is not written by then is given up, and
    // the temporary files of writes still under way are removed.
    ~SettingsFileWriter();
    SettingsFileWriter(const SettingsFileWriter &) = delete;
    SettingsFileWriter &operator=(const SettingsFileWriter &) = delete;

    void write(const QString &path, const QByteArray &bytes);
    // The file there could not be read: it is kept under another name before it is replaced,
    // and is not replaced while that fails.
    void keepAsideBeforeWriting(const QString &path);
    // The job (emptying the folder) runs after everything handed over before it and before
    // everything handed over after it. A write before it that keeps failing does not hold it:
    // that write is tried once more, and given up if it fails again.
    void runInTurn(std::function<void()> job);
    // Renames the file, in turn as runInTurn does. A file of the new name is never overwritten:
    // both stay as they are.
    void move(const QString &from, const QString &to);
    // The files to keep aside are not kept any more: a job run in turn removes them.
    void forgetDamaged();
    // Removes the temporary files a run that was cut short left in the folder and its
    // subfolders. Only before anything is written there: a write under way has one too.
    static void removeLeftovers(const QString &folder);
    // Whether the name is one of this writer's temporary files.
    static bool isTemporary(const QString &path);
    // What a reader of the file should take while writes and moves are still to come: the bytes
    // it is going to hold (also those a move brings it), that it is going away, or what is on
    // the disk now.
    enum class Newest { OnDisk, Bytes, Gone };
    Newest newestBytes(const QString &path, QByteArray *bytes) const;

    // True once everything handed over is on disk (or failed and was logged); false when the
    // time ran out, after a log line naming every file still unwritten. Writes waiting to be
    // tried again are tried once more now, and waited for.
    bool waitForWrites(int timeoutMs);
    // Files handed over and not written yet.
    QStringList pendingFiles() const;

    // How long the end of the program waits for the files: two flushes of a slow disk (one under
    // way, one of the newest bytes), short enough that a disk that hangs does not hold the end.
    static constexpr int kEndTimeoutMs = 5000;
    // Files written side by side: one that takes long does not hold the others.
    static constexpr int kThreads = 3;
    // Settings change seldom: a writer thread with nothing to do for this long ends, and the next
    // write makes one again.
    static constexpr int kIdleEndMs = 10000;
    // Writes of one file under way at once: the flush that has begun and the newest bytes beside
    // it, so that a change never waits for a flush of bytes it replaces. At the end the newest
    // bytes of every file start at once, whatever is still under way.
    static constexpr int kWritesPerFile = 2;
    // The pause before a failed write is tried again, doubled at each failure up to the
    // longest: a disk that was full or read-only gets the newest bytes soon after it is freed.
    static constexpr int kFirstRetryMs = 250;
    static constexpr int kLongestRetryMs = 2000;

    // The steps of one write, where a disk may take its time. A hook is called on the writer's
    // thread before each of them: waiting there holds the write as a slow disk would, so that
    // a test can order the writes.
    enum class Stage { Open, Flush, Replace };
    using StageHook = std::function<void(Stage, const QString &path, const QByteArray &bytes)>;
    void setStageHook(StageHook hook);

private:
    struct State;
    // A helper started for the end stops once nothing more can start.
    static void run(const std::shared_ptr<State> &state, bool helper);
    // Runs run() on a thread of its own; false when no thread could be had.
    bool startThread(bool helper);
    // A job was queued: an idle writer thread takes it, else a new one while there are fewer
    // than kThreads; without a thread, the caller writes what it can. Called with the state's
    // mutex held.
    void startWorker();
    std::shared_ptr<State> m_state;
};
