#include "NetTestSupport.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "FeedbackManager.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>

#include <future>

namespace {

QString configPath() {
    return ConfigurationManager::instance()->configPath();
}

// A file of the configuration folder, looked at once the store's writer has written (or renamed)
// what it was handed.
QString inConfig(const QString &relative) {
    EXPECT_TRUE(TestSupport::settingsOnDisk());
    return configPath() + "/" + relative;
}

// Files a test puts into the shared configuration folder, removed again after it.
class FeedbackManagerTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const QString &path : m_created) {
            QFileInfo info(path);
            if (info.isDir() && !info.isSymLink()) {
                QDir(path).removeRecursively();
            } else {
                QFile::remove(path);
            }
        }
        for (const QString &name :
             QDir(configPath()).entryList({"Glimora_*", "*.txt"}, QDir::Files | QDir::Hidden)) {
            QFile::remove(inConfig(name));
        }
    }
    void put(const QString &relative, const QByteArray &bytes = "x",
             const QDateTime &modified = QDateTime()) {
        const QString path = inConfig(relative);
        ASSERT_TRUE(NetTest::writeFile(path, bytes));
        if (modified.isValid()) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        m_created << path;
    }
    void link(const QString &relative, const QString &target) {
        const QString path = inConfig(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(QFile::link(target, path));
        m_created << path;
    }
    QStringList m_created;
};

TEST_F(FeedbackManagerTest, TheArchiveHoldsSettingsMessageAndTheNewestDiagnostics) {
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    put("controllers/GM6120_00C0FFEE.json", "{}");
    put("controllers/.hidden.json", "{}");
    put("controllers/sub/deeper.json", "{}");
    put("effects/com_glimora_singleColor.json", "{}");
    for (int i = 0; i < 35; ++i) {
        put(QString("logs/%1.log").arg(i, 2, 10, QChar('0')), "log", base.addSecs(i * 60));
    }
    put("logs/.hidden.log", "hidden", base.addSecs(3600));
    put("logs/devices/d.log", "device log");
    put("logs/usrOptions/u.log", "user log");
    put("dumps/crash.dmp", "MDMP");
    put("capturerScreenshot/shot.png", "png");
    put("capturerScreenshot/notes.txt", "not a picture");
    // A settings write caught half-way: its file goes in, not the write's own copy.
    put("controllers/GM6120_00C0FFEE.json.writing-a1B2c3", "{\"half");
    // A link may point anywhere: neither a linked file nor what it names goes along.
    const QString outside = QDir::temp().filePath("glimora-outside-secret.txt");
    ASSERT_TRUE(NetTest::writeFile(outside, "secret"));
    m_created << outside;
    link("controllers/link.json", outside);
    link("logs/zz-link.log", outside);
    // Larger than the cap: left out. A sparse file takes no room on the disk.
    {
        QFile big(inConfig("dumps/huge.dmp"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(FeedbackManager::kMaxArchivedFileSize + 1));
        m_created << big.fileName();
    }

    FeedbackManager feedback;
    feedback.setUserContactInfo("tester@example.com");
    feedback.setUserMsg("the strip flickers");
    const QString path = feedback.zipFeedbackFile();
    ASSERT_EQ(path, feedback.feedbackFileName());
    const QByteArray archive = NetTest::readFile(path);
    const QStringList entries = NetTest::zipEntries(archive);

    const QStringList folders{"controllers",  "dumps",           "effects",           "logs",
                              "logs/devices", "logs/usrOptions", "capturerScreenshot"};
    ASSERT_GE(entries.size(), folders.size() + 1);
    EXPECT_EQ(entries.mid(0, folders.size()), folders);
    EXPECT_EQ(entries.at(folders.size()), "global.json");

    QSet<QString> expected{"global.json",
                           "controllers/GM6120_00C0FFEE.json",
                           "controllers/.hidden.json",
                           "controllers/sub/deeper.json",
                           "effects/com_glimora_singleColor.json",
                           "tester@example.com.txt",
                           "logs/devices/d.log",
                           "logs/usrOptions/u.log",
                           "capturerScreenshot/shot.png",
                           "dumps/crash.dmp"};
    for (int i = 5; i < 35; ++i) { // the 30 newest of 35
        expected << QString("logs/%1.log").arg(i, 2, 10, QChar('0'));
    }
    for (const QString &folder : folders) {
        expected << folder;
    }
    const QSet<QString> got(entries.begin(), entries.end());
    EXPECT_EQ(got, expected) << entries.join(", ").toStdString();
    EXPECT_EQ(entries.size(), got.size());
    EXPECT_EQ(NetTest::zipEntry(archive, "tester@example.com.txt"), "the strip flickers");
    // The newest logs come first.
    EXPECT_LT(entries.indexOf("logs/34.log"), entries.indexOf("logs/05.log"));
}

TEST_F(FeedbackManagerTest, EverySendRewritesTheOneArchiveAndLeavesNoTemporaryFile) {
    FeedbackManager feedback;
    put("effects/first.json", "{}");
    ASSERT_FALSE(feedback.zipFeedbackFile().isEmpty());
    put("effects/second.json", "{}");
    ASSERT_FALSE(feedback.zipFeedbackFile().isEmpty());
    EXPECT_TRUE(NetTest::zipEntries(NetTest::readFile(feedback.feedbackFileName()))
                    .contains("effects/second.json"));
    EXPECT_EQ(QDir(configPath()).entryList({"Glimora_*"}, QDir::Files | QDir::Hidden),
              QStringList{QFileInfo(feedback.feedbackFileName()).fileName()});
}

TEST_F(FeedbackManagerTest, AnArchiveThatCannotBeWrittenLeavesNothingToSend) {
    FeedbackManager feedback;
    // A folder in the archive's place: the finished archive cannot be put there.
    ASSERT_TRUE(QDir().mkpath(feedback.feedbackFileName()));
    m_created << feedback.feedbackFileName();
    EXPECT_TRUE(feedback.zipFeedbackFile().isEmpty());
    EXPECT_EQ(QDir(configPath()).entryList({"Glimora_*"}, QDir::Files | QDir::Hidden),
              QStringList());
}

TEST_F(FeedbackManagerTest, ContactInfoBecomesOneHarmlessFileName) {
    const struct {
        const char *contact;
        const char *fileName;
    } cases[] = {
        {"张三@qq.com", "张三@qq.com.txt"},
        {"Tester.01", "Tester.01.txt"},
        {"../../evil", ".._.._evil.txt"},
        {"/etc/passwd", "_etc_passwd.txt"},
        {"a\\b c\td", "a_b_c_d.txt"},
        {"é-ü", "___.txt"},
        {".", "_.txt"},
        {"..", "__.txt"},
        {"", "_.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.contact);
        EXPECT_EQ(FeedbackManager::messageFileName(QString::fromUtf8(c.contact)),
                  QString::fromUtf8(c.fileName));
    }

    // The message of a hostile contact lands inside the configuration folder.
    FeedbackManager feedback;
    feedback.setUserContactInfo("../../evil");
    feedback.setUserMsg("hello");
    EXPECT_EQ(NetTest::readFile(inConfig(".._.._evil.txt")), "hello");
    EXPECT_FALSE(QFile::exists(QDir(configPath() + "/../..").absoluteFilePath("evil.txt")));
}

// The store writes its files on threads of its own: an archive made while a write is still to
// come (here the writer waits, as on a disk that does not answer) holds the newest message and
// settings all the same.
TEST_F(FeedbackManagerTest, TheArchiveHoldsWhatIsStillToBeWritten) {
    FeedbackManager feedback;
    feedback.setUserContactInfo("dave");
    ConfigurationManager *config = ConfigurationManager::instance();
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    config->runInTurn([released] { released.wait(); });
    feedback.setUserMsg("the newest message");
    config->setGlobalValue("archiveProbe", "newest");
    config->saveGlobalValues();

    const QString path = feedback.zipFeedbackFile();
    release.set_value();
    ASSERT_FALSE(path.isEmpty());
    const QByteArray archive = NetTest::readFile(path);
    EXPECT_EQ(NetTest::zipEntry(archive, "dave.txt"), "the newest message");
    EXPECT_EQ(QJsonDocument::fromJson(NetTest::zipEntry(archive, "global.json"))
                  .object()
                  .value("archiveProbe"),
              QJsonValue("newest"));

    config->AppConfigJsonObj().remove("archiveProbe");
    config->saveGlobalValues();
    QFile::remove(inConfig("dave.txt"));
}

// A change of the contact renames the message's file in turn with its writes: an archive made
// before the writer got to either holds the message under the new name, and only there.
TEST_F(FeedbackManagerTest, TheArchiveHoldsTheMessageUnderAContactStillToBeRenamedTo) {
    FeedbackManager feedback;
    feedback.setUserContactInfo("carol");
    ConfigurationManager *config = ConfigurationManager::instance();
    ASSERT_TRUE(config->waitForWrites(TestSupport::kWaitMs));
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    config->runInTurn([released] { released.wait(); });
    feedback.setUserMsg("written as carol");
    feedback.setUserContactInfo("erin");

    const QString path = feedback.zipFeedbackFile();
    release.set_value();
    ASSERT_FALSE(path.isEmpty());
    const QByteArray archive = NetTest::readFile(path);
    EXPECT_EQ(NetTest::zipEntry(archive, "erin.txt"), "written as carol");
    EXPECT_FALSE(NetTest::zipEntries(archive).contains("carol.txt"));
    ASSERT_TRUE(config->waitForWrites(TestSupport::kWaitMs));
    EXPECT_EQ(NetTest::readFile(inConfig("erin.txt")), "written as carol");
    EXPECT_FALSE(QFile::exists(inConfig("carol.txt")));
    QFile::remove(inConfig("erin.txt"));
}

TEST_F(FeedbackManagerTest, TheMessageFileFollowsTheContactInfo) {
    FeedbackManager feedback;
    feedback.setUserContactInfo("alice");
    feedback.setUserMsg("a longer first message");
    feedback.setUserMsg("short");
    EXPECT_EQ(NetTest::readFile(inConfig("alice.txt")), "short");

    feedback.setUserContactInfo("bob");
    EXPECT_FALSE(QFile::exists(inConfig("alice.txt")));
    EXPECT_EQ(NetTest::readFile(inConfig("bob.txt")), "short");
    EXPECT_EQ(ConfigurationManager::instance()->globalValue(ConfigKeys::userContactInfo).toString(),
              "bob");

    // An existing file of the new contact is never overwritten.
    put("carol.txt", "carol's own");
    feedback.setUserContactInfo("carol");
    EXPECT_EQ(NetTest::readFile(inConfig("carol.txt")), "carol's own");
    EXPECT_EQ(NetTest::readFile(inConfig("bob.txt")), "short");

    // A new manager starts with the saved contact.
    EXPECT_EQ(FeedbackManager().userContactInfo(), "carol");
}

} // namespace
