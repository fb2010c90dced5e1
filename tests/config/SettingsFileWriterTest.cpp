#include "SettingsFileWriter.h"
#include "ConfigTestFiles.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <memory>
#include <mutex>
#include <sched.h>
#include <set>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

using ConfigTest::writeText;

namespace {

QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// The names put into place in a folder, in the order the kernel saw them: each replacement of a
// file by the writer is one (a new file is linked in under its name, an existing one is
// replaced by a move); the temporary names on the way are left out.
class Replacements {
public:
    explicit Replacements(const QString &folder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(
            inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CREATE),
            0);
    }
    ~Replacements() { ::close(m_fd); }
    QStringList take() {
        QStringList names;
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0) {
                return names;
            }
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                const QString name = QFile::decodeName(event->name);
                if (name.endsWith(QLatin1String(".json"))) {
                    names.append(name);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
};

// Holds the writer's threads (as a disk that does not answer would) until released: a job run
// in turn waits for everything before it and holds everything after it.
class HeldWriter {
public:
    explicit HeldWriter(SettingsFileWriter &writer) {
        std::shared_future<void> released = m_release.get_future().share();
        writer.runInTurn([released] { released.wait(); });
    }
    ~HeldWriter() { release(); }
    void release() {
        if (!m_released) {
            m_released = true;
            m_release.set_value();
        }
    }

private:
    std::promise<void> m_release;
    bool m_released = false;
};

// Holds the writes of chosen bytes before a stage of theirs (as a disk slow for them alone would)
// until released, and remembers which stages each write reached. The writer may call it after
// the test let go of it: the state is shared with the hook.
class StageGates {
public:
    using Stage = SettingsFileWriter::Stage;
    explicit StageGates(SettingsFileWriter &writer)
        : m_state(std::make_shared<State>()) {
        writer.setStageHook(
            [state = m_state](Stage stage, const QString &, const QByteArray &bytes) {
                std::unique_lock<std::mutex> lock(state->mutex);
                state->reached.insert({stage, bytes});
                state->changed.notify_all();
                state->changed.wait(lock, [&] { return state->held.count({stage, bytes}) == 0; });
            });
    }
    ~StageGates() {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->held.clear();
        m_state->changed.notify_all();
    }
    void hold(Stage stage, const QByteArray &bytes) {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->held.insert({stage, bytes});
    }
    void release(Stage stage, const QByteArray &bytes) {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->held.erase({stage, bytes});
        m_state->changed.notify_all();
    }
    bool waitUntilReached(Stage stage, const QByteArray &bytes) {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        return m_state->changed.wait_for(lock, std::chrono::milliseconds(TestSupport::kWaitMs),
                                         [&] {
                                             return m_state->reached.count({stage, bytes}) > 0;
                                         });
    }
    bool reached(Stage stage, const QByteArray &bytes) const {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->reached.count({stage, bytes}) > 0;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::set<std::pair<Stage, QByteArray>> held;
        std::set<std::pair<Stage, QByteArray>> reached;
    };
    std::shared_ptr<State> m_state;
};

// Everything handed over before it has ended, also the writes dropped for newer ones: a job run
// in turn starts only once no write is under way.
bool everyWriteEnded(SettingsFileWriter &writer) {
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> ended = ran->get_future();
    writer.runInTurn([ran] { ran->set_value(); });
    return ended.wait_for(std::chrono::milliseconds(TestSupport::kWaitMs)) ==
           std::future_status::ready;
}

QStringList filesIn(const QString &folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

class SettingsWriter : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const char *name) const { return m_dir.path() + '/' + name; }

    QTemporaryDir m_dir;
    SettingsFileWriter m_writer;
};

// Writes handed over while the writer is busy: each file is replaced once, with its newest
// bytes; a job run in turn between two writes of a file keeps both, in their order.
TEST_F(SettingsWriter, OnlyTheNewestBytesOfAFileAreWrittenAndAResetKeepsItsPlace) {
    Replacements replacements(m_dir.path());
    {
        HeldWriter held(m_writer);
        m_writer.write(path("a.json"), "a1");
        m_writer.write(path("b.json"), "b1");
        m_writer.write(path("a.json"), "a2");
        m_writer.write(path("c.json"), "c1");
        m_writer.write(path("a.json"), "a3");
        EXPECT_EQ(m_writer.pendingFiles(),
                  QStringList({path("a.json"), path("b.json"), path("c.json")}));
    }
    ASSERT_TRUE(m_writer.waitForWrites(TestSupport::kWaitMs));
    QStringList replaced = replacements.take();
    replaced.sort();
    EXPECT_EQ(replaced, QStringList({"a.json", "b.json", "c.json"}));
    EXPECT_EQ(readFile(path("a.json")), "a3");
    EXPECT_EQ(readFile(path("b.json")), "b1");
    EXPECT_TRUE(m_writer.pendingFiles().isEmpty());

    // Around a job that removes the file, the write before it and the one after it both land.
    {
        HeldWriter held(m_writer);
        m_writer.write(path("a.json"), "a4");
        m_writer.runInTurn([this] { QFile::remove(path("a.json")); });
        m_writer.write(path("a.json"), "a5");
    }
    ASSERT_TRUE(m_writer.waitForWrites(TestSupport::kWaitMs));
    EXPECT_EQ(replacements.take(), QStringList({"a.json", "a.json"}));
    EXPECT_EQ(readFile(path("a.json")), "a5");
}

// A file whose write hangs (here a pipe where the writer reads what the file holds) holds
// neither the other files nor its own order: its next bytes wait for it and land after it.
TEST_F(SettingsWriter, AFileThatHangsHoldsNeitherTheOthersNorItsOrder) {
    const QByteArray slow = QFile::encodeName(path("slow.json"));
    ASSERT_EQ(::mkfifo(slow.constData(), 0600), 0) << strerror(errno);
    m_writer.write(path("slow.json"), QByteArray());
    // Once the writer has opened the pipe, it waits for bytes as long as the pipe is open here.
    int pipe = -1;
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return (pipe = ::open(slow.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
    m_writer.write(path("slow.json"), "newer");
    m_writer.write(path("other.json"), "other");
    EXPECT_TRUE(TestSupport::waitUntil([&] { return readFile(path("other.json")) == "other"; }));
    EXPECT_EQ(m_writer.pendingFiles(), QStringList{path("slow.json")});
    EXPECT_EQ(QFileInfo(path("slow.json")).isFile(), false);

    // The reader finds the pipe empty: the file holds the bytes, and the newer ones follow.
    ::close(pipe);
    ASSERT_TRUE(m_writer.waitForWrites(TestSupport::kWaitMs));
    EXPECT_EQ(readFile(path("slow.json")), "newer");
}

// Two writes of a file under way at once, the older held by the disk at one of its stages until
// the newer has landed: the file keeps the newer bytes, replaced once, and the older write
// leaves nothing behind. One held before it opens its file does not even flush it.
TEST_F(SettingsWriter, NewerBytesAreNeverOverwrittenByOlderOnes) {
    using Stage = SettingsFileWriter::Stage;
    struct Case {
        const char *what;
        Stage olderHeldAt;
    };
    const Case cases[] = {
        {"the older one held before it opens its file", Stage::Open},
        {"the older one held before its flush", Stage::Flush},
        {"the older one held before it replaces the file", Stage::Replace},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = m_dir.path() + "/case" + QString::number(int(c.olderHeldAt));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file = folder + "/a.json";
        writeText(file, "before");
        Replacements replacements(folder);
        StageGates gates(m_writer);
        gates.hold(c.olderHeldAt, "older");
        m_writer.write(file, "older");
        ASSERT_TRUE(gates.waitUntilReached(c.olderHeldAt, "older"));
        m_writer.write(file, "newer");
        // The older write is dropped once the newer has landed: it is not waited for.
        ASSERT_TRUE(m_writer.waitForWrites(TestSupport::kWaitMs));
        EXPECT_EQ(readFile(file), "newer");

        gates.release(c.olderHeldAt, "older");
        ASSERT_TRUE(everyWriteEnded(m_writer));
        EXPECT_EQ(readFile(file), "newer");
        EXPECT_EQ(replacements.take(), QStringList{"a.json"});
        EXPECT_EQ(filesIn(folder), QStringList{"a.json"});
        if (c.olderHeldAt == Stage::Open) {
            EXPECT_FALSE(gates.reached(Stage::Flush, "older"))
                << "a write dropped before it opened its file flushed one all the same";
        }
    }
}

// A write that keeps failing (its folder is missing) does not hold a job run in turn after it
// for ever, nor comes back after the job: it is tried once more before the job and given up.
TEST_F(SettingsWriter, AWriteThatKeepsFailingIsGivenUpBeforeAJobRunInTurn) {
    const QString folder = path("later");
    const QString file = folder + "/a.json";
    LogCapture log;
    m_writer.write(file, "a");
    ASSERT_TRUE(log.waitFor("Failed to opened")) << log.lines().join('\n').toStdString();
    m_writer.runInTurn([folder] { QDir().mkpath(folder); });
    ASSERT_TRUE(everyWriteEnded(m_writer));
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_TRUE(m_writer.pendingFiles().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(log.count(QtWarningMsg, "Given up after"), 1) << log.lines().join('\n').toStdString();
}

// A save of what the file holds does not flush it again (the end saves every object); once the
// file was changed or removed behind the writer's back, the same bytes are written again.
TEST_F(SettingsWriter, BytesTheFileAlreadyHoldsAreNotWrittenAgain) {
    writeText(path("g.json"), "{}\n");
    Replacements replacements(m_dir.path());
    struct Step {
        const char *what;
        std::function<void()> before;
        QByteArray bytes;
        QStringList replaced;
    };
    const std::vector<Step> steps = {
        {"the bytes read", [] {}, "{}\n", {}},
        {"new bytes", [] {}, "{\"a\": 1}\n", {"g.json"}},
        {"the bytes just written", [] {}, "{\"a\": 1}\n", {}},
        {"after a removal", [this] { QFile::remove(path("g.json")); }, "{\"a\": 1}\n", {"g.json"}},
        {"after a change by hand",
         [this] { writeText(path("g.json"), "{\"a\": 2}\n"); },
         "{\"a\": 1}\n",
         {"g.json"}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.before();
        m_writer.write(path("g.json"), step.bytes);
        ASSERT_TRUE(m_writer.waitForWrites(TestSupport::kWaitMs));
        EXPECT_EQ(replacements.take(), step.replaced);
        EXPECT_EQ(readFile(path("g.json")), step.bytes);
    }
}

// The threads of this process that carry a name.
int threadsNamed(const QString &name) {
    int count = 0;
    for (const QString &task :
         QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (readFile("/proc/self/task/" + task + "/comm").trimmed() == name.toUtf8()) {
            ++count;
        }
    }
    return count;
}

// Settings change seldom: the writer holds no thread while it has nothing to write, and the next
// change still lands.
TEST_F(SettingsWriter, ItsThreadsEndWhenIdleAndComeBackForTheNextWrite) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const QByteArray bytes = QByteArray("{\"round\": ") + QByteArray::number(round) + "}\n";
        m_writer.write(path("g.json"), bytes);
        ASSERT_TRUE(m_writer.waitForWrites(TestSupport::kWaitMs));
        EXPECT_EQ(readFile(path("g.json")), bytes);
        EXPECT_TRUE(TestSupport::waitUntil([] { return threadsNamed("SettingsWriter") == 0; }))
            << threadsNamed("SettingsWriter") << " writer threads still there after "
            << TestSupport::kWaitMs << " ms with nothing to write";
    }
}

// While writes and moves wait for their turn, a reader is told what each name is going to hold;
// once they are through, the disk holds exactly that. A move never overwrites a file of the new
// name.
TEST_F(SettingsWriter, ReadersAreToldWhatWritesAndMovesStillToComeLeaveBehind) {
    using Newest = SettingsFileWriter::Newest;
    struct Case {
        const char *what;
        std::function<void(SettingsFileWriter &, const QString &)> before; // on the disk
        std::function<void(SettingsFileWriter &, const QString &)> steps;  // handed over
        QByteArray a;                                                      // "<none>": gone
        QByteArray b;
    };
    const auto file = [](const QString &folder, const char *name) {
        return folder + '/' + name;
    };
    const std::vector<Case> cases = {
        {"a file on the disk moved",
         [&](SettingsFileWriter &, const QString &f) { writeText(file(f, "a.txt"), "disk a"); },
         [&](SettingsFileWriter &w, const QString &f) {
             w.move(file(f, "a.txt"), file(f, "b.txt"));
         },
         "<none>", "disk a"},
        {"a write moved", [](SettingsFileWriter &, const QString &) {},
         [&](SettingsFileWriter &w, const QString &f) {
             w.write(file(f, "a.txt"), "new a");
             w.move(file(f, "a.txt"), file(f, "b.txt"));
         },
         "<none>", "new a"},
        {"a move onto a file on the disk leaves both",
         [&](SettingsFileWriter &, const QString &f) {
             writeText(file(f, "a.txt"), "disk a");
             writeText(file(f, "b.txt"), "disk b");
         },
         [&](SettingsFileWriter &w, const QString &f) {
             w.move(file(f, "a.txt"), file(f, "b.txt"));
         },
         "disk a", "disk b"},
        {"a move onto a file still to be written leaves both",
         [&](SettingsFileWriter &, const QString &f) { writeText(file(f, "a.txt"), "disk a"); },
         [&](SettingsFileWriter &w, const QString &f) {
             w.write(file(f, "b.txt"), "new b");
             w.move(file(f, "a.txt"), file(f, "b.txt"));
         },
         "disk a", "new b"},
        {"written again after the move", [](SettingsFileWriter &, const QString &) {},
         [&](SettingsFileWriter &w, const QString &f) {
             w.write(file(f, "a.txt"), "first");
             w.move(file(f, "a.txt"), file(f, "b.txt"));
             w.write(file(f, "a.txt"), "second");
         },
         "second", "first"},
        {"moved there and back",
         [&](SettingsFileWriter &, const QString &f) { writeText(file(f, "a.txt"), "disk a"); },
         [&](SettingsFileWriter &w, const QString &f) {
             w.move(file(f, "a.txt"), file(f, "b.txt"));
             w.move(file(f, "b.txt"), file(f, "a.txt"));
         },
         "disk a", "<none>"},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = m_dir.path() + "/case" + QString::number(index++);
        ASSERT_TRUE(QDir().mkpath(folder));
        c.before(m_writer, folder);
        {
            HeldWriter held(m_writer);
            c.steps(m_writer, folder);
            for (const auto &[name, expected] :
                 {std::pair{"a.txt", c.a}, std::pair{"b.txt", c.b}}) {
                SCOPED_TRACE(name);
                QByteArray told;
                const Newest newest = m_writer.newestBytes(file(folder, name), &told);
                if (newest == Newest::OnDisk) {
                    told = readFile(file(folder, name));
                } else if (newest == Newest::Gone) {
                    told = "<none>";
                }
                EXPECT_EQ(told, expected);
            }
        }
        ASSERT_TRUE(m_writer.waitForWrites(TestSupport::kWaitMs));
        EXPECT_EQ(readFile(file(folder, "a.txt")), c.a);
        EXPECT_EQ(readFile(file(folder, "b.txt")), c.b);
    }
}

// A reader asking while the move is carried out is told the moved bytes, never that the file is
// gone: the move may land between its look at the new name and its read of the old one.
TEST_F(SettingsWriter, AReaderAskingDuringTheMoveIsToldTheMovedBytes) {
    using Newest = SettingsFileWriter::Newest;
    for (int round = 0; round < 300; ++round) {
        const QString from = path("from") + QString::number(round);
        const QString to = path("to") + QString::number(round);
        writeText(from, "moved");
        HeldWriter held(m_writer);
        m_writer.move(from, to);
        held.release();
        QStringList told;
        // Asked over and over while the move is carried out, and once after it is through.
        QElapsedTimer waited;
        waited.start();
        bool through = false;
        do {
            through = m_writer.pendingFiles().isEmpty() && QFileInfo::exists(to);
            QByteArray bytes;
            const Newest newest = m_writer.newestBytes(to, &bytes);
            const QByteArray answer = newest == Newest::Bytes    ? bytes
                                      : newest == Newest::OnDisk ? readFile(to)
                                                                 : QByteArray("<gone>");
            if (answer != "moved" && !told.contains(QString::fromUtf8(answer))) {
                told.append(QString::fromUtf8(answer));
            }
        } while (!through && waited.elapsed() < TestSupport::kWaitMs);
        ASSERT_TRUE(through) << "round " << round << ": the move was not carried out";
        ASSERT_TRUE(told.isEmpty()) << "round " << round << ": " << told.join(", ").toStdString();
    }
}

// A file that could not be read is kept under another name before the first write replaces it,
// and only that once. Of a link, the file it leads to is kept aside and replaced: the link stays.
TEST_F(SettingsWriter, ADamagedFileIsKeptAsideOnce) {
    struct Case {
        const char *what;
        bool link;
    };
    for (const Case &c : {Case{"a file", false}, Case{"a link to a file elsewhere", true}}) {
        SCOPED_TRACE(c.what);
        const QString folder = m_dir.path() + (c.link ? "/linked" : "/plain");
        const QString elsewhere = m_dir.path() + "/elsewhere";
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        const QString path = folder + "/d.json";
        // Where the damaged bytes are, and where they are kept.
        const QString damaged = c.link ? elsewhere + "/real.json" : path;
        writeText(damaged, "{ broken");
        if (c.link) {
            ASSERT_TRUE(QFile::link(damaged, path));
        }
        m_writer.keepAsideBeforeWriting(path);
        m_writer.write(path, "{}\n");
        ASSERT_TRUE(m_writer.waitForWrites(TestSupport::kWaitMs));
        m_writer.write(path, "{\"a\": 1}\n");
        ASSERT_TRUE(m_writer.waitForWrites(TestSupport::kWaitMs));
        const QFileInfo damagedFile(damaged);
        const QStringList aside = damagedFile.dir().entryList(
            {damagedFile.fileName() + ".damaged-*"}, QDir::Files | QDir::System);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readFile(damagedFile.dir().filePath(aside.first())), "{ broken");
        EXPECT_EQ(readFile(path), "{\"a\": 1}\n");
        if (c.link) {
            EXPECT_EQ(QFileInfo(path).symLinkTarget(), damaged);
            EXPECT_EQ(filesIn(folder), QStringList{"d.json"});
        }
    }
}

// The end waits only its bound on a writer that does not get through: it says which files
// were not written, and the files keep what they held.
TEST_F(SettingsWriter, TheWaitAtTheEndIsBoundedAndNamesWhatWasNotWritten) {
    writeText(path("g.json"), "old");
    LogCapture log;
    HeldWriter held(m_writer);
    m_writer.write(path("g.json"), "new");
    m_writer.write(path("c.json"), "c");
    EXPECT_FALSE(m_writer.waitForWrites(50));
    const QStringList lines = log.lines();
    ASSERT_EQ(log.count(QtCriticalMsg, "Not written within 50 ms"), 1)
        << lines.join('\n').toStdString();
    EXPECT_TRUE(log.contains(path("g.json") + ", " + path("c.json")))
        << lines.join('\n').toStdString();
    EXPECT_EQ(readFile(path("g.json")), "old");

    held.release();
    EXPECT_TRUE(m_writer.waitForWrites(TestSupport::kWaitMs));
    EXPECT_EQ(readFile(path("g.json")), "new");
}

// The end that gives up on a write still under way removes its temporary file: the write that
// ends later replaces nothing.
TEST(SettingsWriterAtTheEnd, AWriteGivenUpLeavesNoTemporaryFile) {
    using Stage = SettingsFileWriter::Stage;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + "/g.json";
    writeText(file, "old");
    auto writer = std::make_unique<SettingsFileWriter>();
    StageGates gates(*writer);
    gates.hold(Stage::Flush, "new");
    gates.hold(Stage::Replace, "new");
    writer->write(file, "new");
    ASSERT_TRUE(gates.waitUntilReached(Stage::Flush, "new"));
    EXPECT_EQ(filesIn(dir.path()).size(), 2);
    {
        LogCapture log;
        EXPECT_FALSE(writer->waitForWrites(50));
    }
    writer.reset();
    EXPECT_EQ(filesIn(dir.path()), QStringList{"g.json"});

    // The disk gets through after the end: the file keeps what it held.
    gates.release(Stage::Flush, "new");
    ASSERT_TRUE(gates.waitUntilReached(Stage::Replace, "new"));
    EXPECT_EQ(filesIn(dir.path()), QStringList{"g.json"});
    gates.release(Stage::Replace, "new");
    EXPECT_EQ(readFile(file), "old");
}

// A small file system of its own, mounted for this thread (and the writer threads it starts)
// only. Needs the power to mount; the tests that use it are skipped without it.
class SmallDisk {
public:
    bool mount(const QString &at, const char *options) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return false;
        }
        m_at = QFile::encodeName(at);
        m_mounted = ::mount("tmpfs", m_at.constData(), "tmpfs", 0, options) == 0;
        return m_mounted;
    }
    bool remount(unsigned long flags, const char *options) {
        return ::mount("tmpfs", m_at.constData(), "tmpfs", MS_REMOUNT | flags, options) == 0;
    }
    ~SmallDisk() {
        if (m_mounted) {
            ::umount2(m_at.constData(), MNT_DETACH);
        }
    }

private:
    QByteArray m_at;
    bool m_mounted = false;
};

// A full disk, a read-only one, and one made read-only between the flush and the replacement:
// the write fails with the store's own line and the previous file stays whole. Once the disk is
// freed, the write is tried again on its own and lands, and no temporary file is left behind.
TEST(SettingsWriterOnADisk, AFailedWriteLandsOnceTheDiskIsFreed) {
    using Stage = SettingsFileWriter::Stage;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + "/disk";
    ASSERT_TRUE(QDir().mkpath(folder));
    // Mounted on a thread of its own: the mount goes with it, whatever the test's end.
    std::thread([&] {
        [&] {
            SmallDisk disk;
            if (!disk.mount(folder, "size=64k")) {
                GTEST_SKIP() << "no power to mount a small disk here: " << strerror(errno);
            }
            const QString file = folder + "/global.json";
            struct Case {
                const char *what;
                std::function<void(SettingsFileWriter &)> write; // fails
                std::function<bool()> free;
            };
            const auto big = [](char c) {
                return "{\"big\": \"" + QByteArray(128 * 1024, c) + "\"}\n";
            };
            const std::vector<Case> cases = {
                {"full", [&](SettingsFileWriter &writer) { writer.write(file, big('x')); },
                 [&] {
                     return disk.remount(0, "size=1m");
                 }},
                {"read-only",
                 [&](SettingsFileWriter &writer) {
                     ASSERT_TRUE(disk.remount(MS_RDONLY, nullptr));
                     writer.write(file, "{\"language\": \"en\"}\n");
                 },
                 [&] {
                     return disk.remount(0, nullptr);
                 }},
                {"made read-only before the replacement",
                 [&](SettingsFileWriter &writer) {
                     StageGates gates(writer);
                     gates.hold(Stage::Replace, "{\"language\": \"fr\"}\n");
                     writer.write(file, "{\"language\": \"fr\"}\n");
                     ASSERT_TRUE(
                         gates.waitUntilReached(Stage::Replace, "{\"language\": \"fr\"}\n"));
                     ASSERT_TRUE(disk.remount(MS_RDONLY, nullptr));
                 },
                 [&] {
                     return disk.remount(0, nullptr);
                 }},
            };
            SettingsFileWriter writer;
            for (const Case &c : cases) {
                SCOPED_TRACE(c.what);
                writer.write(file, "{\"language\": \"zh\"}\n");
                ASSERT_TRUE(writer.waitForWrites(TestSupport::kWaitMs));
                const QByteArray before = readFile(file);
                ASSERT_EQ(before, "{\"language\": \"zh\"}\n");
                LogCapture log;
                c.write(writer);
                // The bytes the write brings: the newest handed over.
                QByteArray bytes;
                ASSERT_EQ(writer.newestBytes(file, &bytes), SettingsFileWriter::Newest::Bytes);
                ASSERT_TRUE(TestSupport::waitUntil([&] {
                    return log.count(QtCriticalMsg, "Failed to opened : \"" + file + "\"") > 0;
                })) << log.lines().join('\n').toStdString();
                EXPECT_EQ(readFile(file), before);
                EXPECT_EQ(writer.pendingFiles(), QStringList{file});

                // Nothing more is handed over: the write comes back on its own.
                ASSERT_TRUE(c.free());
                ASSERT_TRUE(TestSupport::waitUntil([&] { return readFile(file) == bytes; }))
                    << log.lines().join('\n').toStdString();
                ASSERT_TRUE(everyWriteEnded(writer));
                EXPECT_EQ(filesIn(folder), QStringList{"global.json"});
                EXPECT_TRUE(writer.pendingFiles().isEmpty());
                EXPECT_EQ(log.count(QtCriticalMsg, "Failed to opened : \"" + file + "\""), 1)
                    << log.lines().join('\n').toStdString();
            }
        }();
    }).join();
}

} // namespace
