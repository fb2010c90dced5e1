/*
 * Runs the settings store against real files in a temporary folder and compares three views of the
 * same data: the object in memory, the file on disk and what a second store reads back. A test
 * changes values through the fixture's store, and the save goes to a writer that works on its own
 * time. The wait for that writer must therefore come before any look at the disk. The later tests
 * plant damaged, oversized, left-over or linked files and check which bytes survive a start, a
 * save or a reset.
 */
#include "ConfigurationManager.h"
#include "ConfigKeys.h"
#include "ConfigTestFiles.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/resource.h>

using ConfigTest::writeText;

namespace {

// A file that cannot be opened, text that does not parse and a top-level array all come back as an
// empty object. An empty result therefore does not show that the file exists.
QJsonObject readJsonFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

class ConfigStore : public ::testing::Test {
protected:
    // The parents "a/b" do not exist yet, so the store has to create the whole path. They also
    // give the tests of escaping names two levels above the store's folder that still lie inside
    // the temporary one. A failed assertion here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_folder = m_dir.path() + "/a/b/Glimora";
        m_store = std::make_unique<ConfigurationManager>(m_folder);
    }
    // A second store on the same folder sees only what reached the files.
    std::unique_ptr<ConfigurationManager> reopen() {
        return std::make_unique<ConfigurationManager>(m_folder);
    }
    // The store's writer has put every save handed over so far on disk.
    static void settle(ConfigurationManager &store) {
        // The assertion leaves only this function: after a timeout the test is marked as failed
        // but goes on with its next line.
        ASSERT_TRUE(store.waitForWrites(TestSupport::kWaitMs));
    }

    // Members are destroyed in reverse order, so the store ends before the temporary folder under
    // it is deleted. Keep the folder declared first.
    QTemporaryDir m_dir;
    QString m_folder;
    std::unique_ptr<ConfigurationManager> m_store;
};

TEST_F(ConfigStore, FirstStartCreatesTheFolderAndItsSubfolders) {
    for (const char *sub : {"controllers", "logs", "effects", "dumps", "resources"}) {
        EXPECT_TRUE(QDir(m_folder + "/" + sub).exists()) << sub;
    }
    EXPECT_EQ(m_store->logsPath(), m_folder + "/logs");
    EXPECT_EQ(m_store->resourcesPath(), m_folder + "/resources");
    writeText(m_folder + "/controllers/keep.json", "{}");
    // The second store is destroyed at once; only its start matters, which must leave a folder
    // already in use as it is.
    reopen();
    EXPECT_TRUE(QFile::exists(m_folder + "/controllers/keep.json"));
}

TEST_F(ConfigStore, KeyPathsReadAndWriteNestedObjects) {
    m_store->setGlobalValue("a", 5);
    // Null and undefined differ here: "a" holds the number 5, so the path cannot go below it and
    // gives null, while "c" is merely absent from an object and gives undefined.
    EXPECT_TRUE(m_store->globalValue("a.b").isNull());
    EXPECT_TRUE(m_store->globalValue("c").isUndefined());
    EXPECT_EQ(m_store->globalValue("").toObject(), QJsonObject({{"a", 5}}));

    // Writing below a number replaces it with an object: {"a": 5} becomes {"a": {"b": 1}}, and the
    // 5 is lost.
    m_store->setGlobalValue("a.b", 1);
    EXPECT_EQ(m_store->globalValue("").toObject(), QJsonObject({{"a", QJsonObject{{"b", 1}}}}));
    // Empty parts of a path are dropped, so "a..b" and ".a.b." both lead to "a", then "b". The
    // write to "x..y.z" further down follows the same rule.
    EXPECT_EQ(m_store->globalValue("a..b"), QJsonValue(1));
    EXPECT_EQ(m_store->globalValue(".a.b."), QJsonValue(1));
    EXPECT_EQ(m_store->appConfig("a.b"), QJsonValue(1));

    m_store->setGlobalValue("x..y.z", "deep");
    EXPECT_EQ(m_store->globalValue("x.y.z"), QJsonValue("deep"));
}

TEST_F(ConfigStore, ListFormKeepsDotsInsideParts) {
    m_store->setGlobalValue(QStringList{"lastBinding", "GM5100:00FF", "com.glimora.colorful"},
                            "com.glimora.colorful.flowing");
    const QJsonObject byController = m_store->globalValue("lastBinding").toObject();
    EXPECT_EQ(byController.value("GM5100:00FF").toObject().value("com.glimora.colorful"),
              QJsonValue("com.glimora.colorful.flowing"));
    // A dotted text path cannot reach a member whose name holds dots.
    EXPECT_TRUE(m_store->globalValue("lastBinding.GM5100:00FF.com.glimora.colorful").isNull());
}

TEST_F(ConfigStore, ControllerAndEffectObjectsRoundTripThroughTheirFiles) {
    // The reference leads to the store's own object, so the edits below need no setter before the
    // save.
    QJsonObject &controller = m_store->controllerJsonObj("GM5100:00FF");
    controller[ConfigKeys::Controller::nbLeds] = 60;
    controller[ConfigKeys::Controller::lines] = QJsonArray{30, 30};
    m_store->saveControllerJsonObj("GM5100:00FF");
    settle(*m_store);
    // In file names a colon becomes an underscore, and so do the dots of an effect's name. Inside
    // the files the names stay as they are, which is why the effect file is searched for
    // "GM5100:00FF".
    EXPECT_TRUE(QFile::exists(m_folder + "/controllers/GM5100_00FF.json"));

    m_store->setEffectJsonValue("com.glimora.colorful.flowing", "GM5100:00FF", "speed", 0.02);
    m_store->saveEffectJsonObj("com.glimora.colorful.flowing");
    settle(*m_store);
    const QJsonObject effectFile =
        readJsonFile(m_folder + "/effects/com_glimora_colorful_flowing.json");
    EXPECT_EQ(effectFile.value("GM5100:00FF").toObject().value("speed"), QJsonValue(0.02));

    auto again = reopen();
    EXPECT_EQ(again->controllerJsonObj("GM5100:00FF").value("nbLeds"), QJsonValue(60));
    EXPECT_EQ(again->effectJsonValue("com.glimora.colorful.flowing", "GM5100:00FF", "speed"),
              QJsonValue(0.02));
    EXPECT_EQ(again->effectVariant("com.glimora.colorful.flowing", "GM5100:00FF", "speed"),
              QVariant(0.02));
}

TEST_F(ConfigStore, FilesAreIndentedJsonObjects) {
    m_store->setAppConfig("runtime.gama", 1.5);
    settle(*m_store);
    QFile file(m_folder + "/global.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Without an argument toJson() gives the indented form, and the comparison covers each byte,
    // so a change of spacing or of the final newline fails here too.
    EXPECT_EQ(text, QJsonDocument(QJsonObject{{"runtime", QJsonObject{{"gama", 1.5}}}}).toJson());
}

TEST_F(ConfigStore, ReadingAMissingEffectEntryListsTheControllerWithNull) {
    EXPECT_TRUE(m_store->effectJsonValue("com.glimora.x.y", "C1", "speed").isUndefined());
    // The read above put this entry there: asking for a value is enough to add the controller to
    // the effect's object, so the order of these lines matters.
    EXPECT_TRUE(m_store->effectJsonObj("com.glimora.x.y").contains("C1"));
    EXPECT_TRUE(m_store->effectJsonObj("com.glimora.x.y").value("C1").isNull());
}

// An effect used for the first time has no file yet: that is told, but as no error. A name that
// holds something that cannot be read as a file is still one.
TEST_F(ConfigStore, AnEffectFileNotWrittenYetIsNoErrorButAnUnreadableOneIs) {
    LogCapture log;
    EXPECT_TRUE(m_store->effectJsonValue("com.glimora.x.new", "C1", "speed").isUndefined());
    EXPECT_EQ(log.count(QtInfoMsg, "Failed to open"), 1) << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.count(QtCriticalMsg, "Failed to open"), 0);

    // A folder under the file's name exists but cannot be opened for reading as a file, not even
    // by root, whom file permissions would not stop.
    ASSERT_TRUE(QDir().mkpath(m_folder + "/effects/com_glimora_x_folder.json"));
    EXPECT_TRUE(m_store->effectJsonValue("com.glimora.x.folder", "C1", "speed").isUndefined());
    EXPECT_EQ(log.count(QtCriticalMsg, "Failed to open"), 1)
        << log.lines().join('\n').toStdString();
}

TEST_F(ConfigStore, DefaultFileFillsAMissingEffectEntry) {
    const QString defaults = m_dir.path() + "/defaults.json";
    writeText(defaults, R"({"strength": 2.0, "fragments": []})");
    EXPECT_EQ(m_store->effectJsonValue("com.glimora.m.a", "C1", "strength", defaults),
              QJsonValue(2.0));
    // No default file is given this time: the value comes from the entry that the first read
    // filled in. The empty key asks for the whole entry.
    EXPECT_EQ(m_store->effectJsonValue("com.glimora.m.a", "C1", "").toObject().value("strength"),
              QJsonValue(2.0));

    // A missing default file leaves an empty object behind and answers null.
    EXPECT_TRUE(m_store->effectJsonValue("com.glimora.m.b", "C1", "", m_dir.path() + "/none.json")
                    .isNull());
    EXPECT_EQ(m_store->effectJsonValue("com.glimora.m.b", "C1", ""), QJsonValue(QJsonObject()));
}

TEST_F(ConfigStore, EffectWritesWithAnEmptyKey) {
    m_store->setEffectJsonValue("e.f.g", "C1", "speed", 1);
    // With an empty key this setter replaces the controller's whole entry, so "speed" is gone
    // afterwards. The variant setter below treats the empty key as an ordinary member name and
    // stores 7 under "".
    m_store->setEffectJsonValue("e.f.g", "C1", "", QJsonObject{{"color", 5}});
    EXPECT_EQ(m_store->effectJsonObj("e.f.g").value("C1"), QJsonValue(QJsonObject{{"color", 5}}));
    m_store->setEffectVariant("e.f.g", "C2", "", 7);
    EXPECT_EQ(m_store->effectJsonObj("e.f.g").value("C2"), QJsonValue(QJsonObject{{"", 7}}));
}

// The save is handed to the writer before the signal: a listener that waits for the writes
// finds the new value in the file, and reads it from the store at once.
TEST_F(ConfigStore, SetAppConfigSavesBeforeItSignals) {
    QJsonObject seenInFile;
    // A lambda connected without a context object runs inside the emit, so it has finished by the
    // time setAppConfig() returns and may use the test's local variables.
    QObject::connect(m_store.get(), &ConfigurationManager::appConfigChanged,
                     [&](const QString &key) {
                         EXPECT_EQ(key, "runtime.gama");
                         EXPECT_EQ(m_store->globalValue(key), QJsonValue(1.5));
                         settle(*m_store);
                         seenInFile = readJsonFile(m_folder + "/global.json");
                     });
    m_store->setAppConfig("runtime.gama", 1.5);
    // This also proves that the listener ran: without the signal the object would still be empty.
    EXPECT_EQ(ConfigurationManager::valWithXPath(seenInFile, "runtime.gama"), QJsonValue(1.5));
}

TEST_F(ConfigStore, CleanStartupIsWrittenAtOnce) {
    m_store->EnableCleanStartup();
    settle(*m_store);
    EXPECT_EQ(readJsonFile(m_folder + "/global.json").value("cleanStartup"), QJsonValue(true));
}

TEST_F(ConfigStore, DamagedFilesAreKeptAsideBeforeTheyAreOverwritten) {
    // The text breaks off before its closing brace. It is written behind the back of the fixture's
    // store, and a new store is opened to read it.
    writeText(m_folder + "/global.json", "{ \"language\": \"zh\", ");
    auto store = reopen();
    EXPECT_TRUE(store->globalValue("language").isUndefined());
    store->setAppConfig("language", "en");
    settle(*store);

    EXPECT_EQ(readJsonFile(m_folder + "/global.json").value("language"), QJsonValue("en"));
    const QStringList aside =
        QDir(m_folder).entryList({"global.json.damaged-*"}, QDir::Files | QDir::Hidden);
    // Fatal, because first() below must not be called on an empty list.
    ASSERT_EQ(aside.size(), 1);
    QFile kept(m_folder + "/" + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{ \"language\": \"zh\", "));

    // A top-level array is no settings object either.
    writeText(m_folder + "/controllers/A.json", "[1, 2]");
    // This is valid JSON, unlike the text above, yet it gets the same treatment: read as empty,
    // then kept aside by the first save.
    EXPECT_TRUE(store->controllerJsonObj("A").isEmpty());
    store->saveControllerJsonObj("A");
    settle(*store);
    EXPECT_EQ(QDir(m_folder + "/controllers").entryList({"A.json.damaged-*"}).size(), 1);
}

// A settings file is never larger than a few kilobytes: anything beyond 16 MiB is damaged and
// is put aside without being read, a valid file up to that size is still read.
TEST_F(ConfigStore, SettingsFilesBeyondSixteenMebibytesArePutAsideUnread) {
    constexpr qint64 kLimit = 16 * 1024 * 1024;
    const QByteArray head = "{\"language\": \"";
    const QByteArray tail = "\"}";
    struct Case {
        qint64 size;
        bool read;
    };
    for (const Case &c : {Case{kLimit, true}, Case{kLimit + 1, false}}) {
        SCOPED_TRACE(c.size);
        const QString path = m_folder + "/controllers/Big.json";
        // Pads the text to exactly the wanted size: head and tail take 14 + 2 bytes, so at the
        // limit of 16777216 bytes the value has 16777200 letters, and one more in the second case.
        writeText(path, head + QByteArray(int(c.size) - head.size() - tail.size(), 'x') + tail);
        auto store = reopen();
        EXPECT_EQ(store->controllerJsonObj("Big").value("language").toString().size(),
                  c.read ? int(c.size) - head.size() - tail.size() : 0);
        // The change gives the save new bytes to write. The writer skips bytes that a file already
        // holds, and a skipped write would say nothing about what is put aside.
        store->controllerJsonObj("Big").insert("nbLeds", 1);
        store->saveControllerJsonObj("Big");
        settle(*store);
        const QStringList aside = QDir(m_folder + "/controllers").entryList({"Big.json.damaged-*"});
        EXPECT_EQ(aside.size(), c.read ? 0 : 1);
        for (const QString &name : aside) {
            // The full size shows that the file was kept whole and not cut at the limit.
            EXPECT_EQ(QFileInfo(m_folder + "/controllers/" + name).size(), c.size);
            QFile::remove(m_folder + "/controllers/" + name);
        }
        // The next round counts the files put aside under the same name, so nothing of this one
        // may remain.
        QFile::remove(path);
    }

    // A gigabyte on paper, nothing on the disk: reading it whole would take that much memory.
    {
        QFile huge(m_folder + "/global.json");
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(qint64(1) << 30));
    }
    // The 16 MiB texts built above have already raised the peak; without the reset it could hide
    // what the next read takes.
    TestSupport::resetPeakResident();
    const qint64 before = TestSupport::peakResidentBytes();
    ASSERT_GT(before, 0);
    auto store = reopen();
    EXPECT_TRUE(store->globalValue("language").isUndefined());
    store->setAppConfig("language", "en");
    settle(*store);
    // Measured after the save, so that putting the file aside is covered as well as the read. The
    // bound is a sixteenth of the file's 1 GiB, which leaves room for ordinary use but not for
    // loading it.
    EXPECT_LT(TestSupport::peakResidentBytes() - before, 64 * 1024 * 1024);

    EXPECT_EQ(readJsonFile(m_folder + "/global.json").value("language"), QJsonValue("en"));
    const QStringList aside =
        QDir(m_folder).entryList({"global.json.damaged-*"}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(QFileInfo(m_folder + "/" + aside.first()).size(), qint64(1) << 30);
}

// A write that fails part-way keeps the previous file; once writes go through again, the
// newest values land without another save.
TEST_F(ConfigStore, AFailedWriteKeepsThePreviousFileUntilItIsTriedAgain) {
    m_store->setAppConfig("language", "zh");
    settle(*m_store);
    const QByteArray before = [&] {
        QFile f(m_folder + "/global.json");
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // Changes the object in memory only. The save comes below, once the limit is in place, so the
    // first attempt to write these 4096 letters is the one that fails.
    m_store->setGlobalValue("big", QString(4096, QLatin1Char('x')));

    // A file-size limit makes the write fail part-way, as a full disk would (root ignores modes).
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write return an error instead, so this must come before the limit is set.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered: a process without privileges can raise that again, but not
    // the hard one.
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    m_store->saveGlobalValues();
    settle(*m_store);
    const QByteArray whileLimited = [&] {
        QFile f(m_folder + "/global.json");
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // Limit and signal handling belong to the whole process, so both are restored before the
    // checks, whose output may go to a file too. The limit goes first: with the old handler back
    // under the small limit, a write could end the process.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(whileLimited, before);

    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return readJsonFile(m_folder + "/global.json").value("big").toString().size() == 4096;
    }));
    settle(*m_store);
    // Hidden files are listed too, so a temporary file left by the failed attempt or a copy put
    // aside would show up here.
    EXPECT_EQ(QDir(m_folder).entryList(QDir::Files | QDir::Hidden), QStringList{"global.json"});
}

// A start finds the temporary files of writes a killed run did not finish and removes them
// before it writes anything; every other file stays.
TEST_F(ConfigStore, AStartRemovesTheTemporaryFilesOfAnEarlierRun) {
    // Ends the first store, so that the start below is the one that meets the planted files.
    m_store.reset();
    struct Entry {
        const char *name;
        bool removed;
    };
    // A name counts as temporary if it ends in ".writing-" and exactly six more characters:
    // "abcdef" goes, while "abc" and "abcdefg" stay. The search covers the folder and its direct
    // subfolders, so the matching name in "resources/deeper" stays.
    const Entry entries[] = {
        {"global.json.writing-a1B2c3", true},
        {"controllers/GM6120_F10A.json.writing-Zz9Yy8", true},
        {"effects/com_glimora_colorful.json.writing-000000", true},
        {"logs/last-run.writing-abcdef", true},
        {"global.json", false},
        {"global.json.damaged-20261216-101010", false},
        {"controllers/GM6120_F10A.json", false},
        {"controllers/notes.writing-abc", false},
        {"controllers/notes.writing-abcdefg", false},
        {"resources/deeper/picture.png.writing-a1B2c3", false},
    };
    ASSERT_TRUE(QDir().mkpath(m_folder + "/resources/deeper"));
    for (const Entry &entry : entries) {
        writeText(m_folder + "/" + entry.name, "{}");
    }
    m_store = reopen();
    for (const Entry &entry : entries) {
        // There is no wait before this check: the removal has to be complete when the constructor
        // returns.
        EXPECT_EQ(QFileInfo::exists(m_folder + "/" + entry.name), !entry.removed) << entry.name;
    }
}

TEST_F(ConfigStore, NamesThatWouldLeaveTheFolderAreRefused) {
    // From "controllers", the first name would lead to "a/b/escape.json". The last one holds a
    // null character, at which a path handed to the system as a C string would end.
    for (const QString &id : {QString("../../escape"), QString("a/b"), QString("a\\b"),
                              QString(".."), QString(), QString("x") + QChar(0)}) {
        // A refused name still yields an object that can be written to, so callers need no check.
        // What they put in is not kept: the next request gives an empty one.
        QJsonObject &obj = m_store->controllerJsonObj(id);
        obj["nbLeds"] = 1;
        m_store->saveControllerJsonObj(id);
        EXPECT_TRUE(m_store->controllerJsonObj(id).isEmpty()) << id.toStdString();
    }
    m_store->effectJsonObj("com/../../x")["a"] = 1;
    m_store->saveEffectJsonObj("com/../../x");
    // Saves the whole store, in case a refused object was remembered although its own save wrote
    // nothing.
    m_store->save();
    settle(*m_store);
    EXPECT_FALSE(QFile::exists(m_dir.path() + "/a/escape.json"));
    EXPECT_FALSE(QFile::exists(m_dir.path() + "/a/b/escape.json"));
    EXPECT_TRUE(QDir(m_folder + "/controllers").isEmpty());
    EXPECT_TRUE(QDir(m_folder + "/effects").isEmpty());
}

TEST_F(ConfigStore, ResetEmptiesTheFolderButNeverFollowsLinks) {
    const QString outside = m_dir.path() + "/outside";
    QDir().mkpath(outside);
    writeText(outside + "/precious.txt", "keep me");
    QFile::link(outside, m_folder + "/resources/link");
    QFile::link(outside + "/precious.txt", m_folder + "/effects/file-link");
    QDir().mkpath(m_folder + "/controllers/sub");
    writeText(m_folder + "/controllers/sub/x.json", "{}");
    writeText(m_folder + "/config.json", "{}");
    // The write of this value may still be waiting when the reset is called; it must not land
    // afterwards and bring "global.json" back.
    m_store->setAppConfig("language", "zh");
    writeText(m_folder + "/logs/keep.log", "log");

    m_store->reset();
    settle(*m_store);

    EXPECT_TRUE(QFile::exists(outside + "/precious.txt"));
    for (const char *sub : {"controllers", "effects", "resources"}) {
        EXPECT_TRUE(QDir(m_folder + "/" + sub).exists()) << sub;
        EXPECT_TRUE(QDir(m_folder + "/" + sub).isEmpty()) << sub;
    }
    EXPECT_FALSE(QFile::exists(m_folder + "/global.json"));
    EXPECT_FALSE(QFile::exists(m_folder + "/config.json"));
    // Logs are outside the reset, unlike the three subfolders checked above.
    EXPECT_TRUE(QFile::exists(m_folder + "/logs/keep.log"));
}

// A clean start reads the global object, resets, and saves everything at exit: what was read
// before the reset must not be written back over it.
TEST_F(ConfigStore, ResetForgetsWhatWasReadSoTheNextSaveCannotBringItBack) {
    m_store->setAppConfig("language", "zh");
    m_store->setAppConfig("runtime.gama", 1.5);
    QJsonObject &controller = m_store->controllerJsonObj("GM5100:01");
    controller.insert("nbLeds", 60);
    m_store->saveControllerJsonObj("GM5100:01");
    m_store->setEffectJsonValue("com.glimora.colorful.flowingEffect", "GM5100:01", "speed", 3);
    m_store->saveEffectJsonObj("com.glimora.colorful.flowingEffect");

    // Called without waiting for the saves above, so the reset has to hold against writes still on
    // their way. The checks after it read memory and need no wait either.
    m_store->reset();
    EXPECT_TRUE(m_store->globalValue("language").isUndefined());
    EXPECT_TRUE(m_store->globalValue("runtime.gama").isNull());
    // A reference handed out before the reset still works and sees the emptied object.
    EXPECT_TRUE(controller.isEmpty());
    EXPECT_TRUE(m_store->effectJsonValue("com.glimora.colorful.flowingEffect", "GM5100:01", "speed")
                    .isUndefined());

    m_store->setGlobalValue("cleanStartup", false);
    m_store->save();
    settle(*m_store);
    // Compares the whole object, so any value left from before the reset would fail, not just the
    // two set above.
    EXPECT_EQ(readJsonFile(m_folder + "/global.json"), (QJsonObject{{"cleanStartup", false}}));
    // Passes for a file holding an empty object and for no file at all; what counts is that
    // "nbLeds" has not come back.
    EXPECT_EQ(readJsonFile(m_folder + "/controllers/GM5100_01.json"), QJsonObject());
}

TEST_F(ConfigStore, ResetRemovesALinkThatStandsForASubfolder) {
    const QString outside = m_dir.path() + "/outside";
    QDir().mkpath(outside);
    writeText(outside + "/precious.txt", "keep me");
    // The real folder has to go first, since a link cannot be created under a name already in use.
    QDir(m_folder + "/effects").removeRecursively();
    ASSERT_TRUE(QFile::link(outside, m_folder + "/effects"));
    m_store->reset();
    settle(*m_store);
    EXPECT_TRUE(QFile::exists(outside + "/precious.txt"));
    // Needed beside the next check, because exists() follows links and would be true for the old
    // link as well.
    EXPECT_FALSE(QFileInfo(m_folder + "/effects").isSymLink());
    EXPECT_TRUE(QDir(m_folder + "/effects").exists());
}

} // namespace
