/*
 * Drives NetRCManager against a loopback HTTP or TLS server inside the test process, covering the
 * update check, installer download, feedback upload, usage-time report and service address. A test
 * sets the canned reply for a path, points the service address at the server, starts an exchange
 * and runs the event loop until a signal, callback, log line or recorded request shows the
 * outcome. It then compares what was signalled, stored, written to disk or received by the server.
 * Settings, application version and installer file are shared by the whole process, so tests set
 * or clear the state they rely on first.
 */
#include "NetTestSupport.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "FeedbackManager.h"
#include "HardwareInfo.h"
#include "LogCapture.h"
#include "NetRCManager.h"
#include "ServiceAddress.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>

using NetTest::ScopedService;
using Server = LoopbackHttpServer;

namespace {

// Every version in an update answer is compared with this one. The expected body of the open-time
// report spells the same number out as a literal, so the two must change together.
const QString kRunningVersion = QStringLiteral("1.0.0.231121");
// Written into the settings before a check, so that a value left alone can be told from one that
// was overwritten, even by an empty text.
const QString kSentinel = QStringLiteral("before");

QString globalText(const char *key) {
    return ConfigurationManager::instance()->globalValue(QString::fromLatin1(key)).toString();
}

// Gives all three remembered fields the same value, so a test can check each of them separately
// for a partial write after a refused answer.
void setRememberedUpdate(const QString &value) {
    ConfigurationManager *config = ConfigurationManager::instance();
    for (const char *key : {ConfigKeys::latestVersionVersion, ConfigKeys::latestVersionPkgUrl,
                            ConfigKeys::latestVersionSha256}) {
        config->setGlobalValue(QString::fromLatin1(key), value);
    }
}

// Plain HTTP fixture for the exchanges that work without TLS. A fatal failure in SetUp keeps the
// test body from running, so no test starts against a server that does not listen.
class NetRCManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QCoreApplication::setApplicationVersion(kRunningVersion);
        ASSERT_TRUE(m_server.isListening());
    }

    // The server has to be declared before the service address: members are built in this order,
    // and the next initializer reads the server's address. They are destroyed in reverse, so the
    // address goes before the server it names.
    Server m_server;
    ScopedService m_service{m_server.urlText()};
};

// --- update check -------------------------------------------------------------------------

using Failure = NetRCManager::Failure;

// One answer of the service and everything expected to follow from it. An empty version means more
// than the version: all three remembered fields must still hold the sentinel.
struct UpdateCase {
    const char *what;
    Server::Response response;
    bool announced;                 // hasNewAppVersion() emitted
    std::optional<QString> version; // stored "latestVerion.version"; none: nothing stored
    const char *logged;             // the line that says the answer was handled
    Failure failure;                // told by versionCheckFinished()
};

// Builds a generated body of the given length. With announceLength the client can refuse it from
// the header alone; without it the client has to count the bytes as they arrive.
Server::Response stream(qint64 length, bool announceLength) {
    Server::Response response;
    response.kind = Server::Response::Kind::Stream;
    response.length = length;
    response.announceLength = announceLength;
    return response;
}

// Storing and announcing are separate outcomes: an older or equal version is stored without being
// announced. A refused answer does neither, yet the check still reports its end exactly once.
TEST_F(NetRCManagerTest, UpdateCheckAnnouncesOnlyANewerVersionAndStoresOnlyAValidAnswer) {
    const qint64 hundredMegabytes = 100LL * 1000 * 1000;
    const UpdateCase cases[] = {
        {"newer build",
         Server::json(R"({"var":"1.0.0.231122","download_url":"https://h/i","md5":"ab"})"), true,
         QStringLiteral("1.0.0.231122"), "The new version has been made available", Failure::None},
        {"newer minor", Server::json(R"({"var":"1.1"})"), true, QStringLiteral("1.1"),
         "The new version has been made available", Failure::None},
        {"same version", Server::json(R"({"var":"1.0.0.231121"})"), false, kRunningVersion,
         "no need to update", Failure::None},
        {"fewer parts, older", Server::json(R"({"var":"1.0.0"})"), false, QStringLiteral("1.0.0"),
         "no need to update", Failure::None},
        {"version as a number", Server::json(R"({"var":2})"), false, QStringLiteral("0.0.0.1"),
         "no need to update", Failure::None},
        {"JSON array", Server::json(R"(["1.2"])"), false, std::nullopt, "not a JSON object",
         Failure::BadAnswer},
        {"not JSON", Server::bytes("<html>busy</html>", "text/html"), false, std::nullopt,
         "parse the Network JSON file", Failure::BadAnswer},
        {"error status with a JSON body", Server::json(R"({"var":"2.0"})", 500), true,
         QStringLiteral("2.0"), "The new version has been made available", Failure::None},
        {"error status with a page", Server::bytes("gone", "text/plain", 404), false, std::nullopt,
         "parse the Network JSON file", Failure::BadAnswer},
        {"100 MB announced", stream(hundredMegabytes, true), false, std::nullopt, "longer than",
         Failure::BadAnswer},
        {"100 MB until the connection closes", stream(hundredMegabytes, false), false, std::nullopt,
         "longer than", Failure::BadAnswer},
    };
    for (const UpdateCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The settings outlive each row, so without this reset a version stored by the row before
        // could pass for the result of this one.
        setRememberedUpdate(kSentinel);
        m_server.setResponse("/update_check.php", c.response);
        // The capture has to exist before the check starts, as the awaited line may be logged at
        // any moment after that.
        LogCapture log;
        NetRCManager manager;
        QSignalSpy announced(&manager, &NetRCManager::hasNewAppVersion);

        QSignalSpy finished(&manager, &NetRCManager::versionCheckFinished);
        manager.checkVersion();
        ASSERT_TRUE(log.waitFor(QString::fromLatin1(c.logged)));
        // Keeps the event loop going a little longer, so that a surplus signal would be counted by
        // the checks for exactly one or none.
        TestSupport::spin(50);

        EXPECT_EQ(announced.count(), c.announced ? 1 : 0);
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).value<Failure>(), c.failure);
        EXPECT_EQ(globalText(ConfigKeys::latestVersionVersion), c.version.value_or(kSentinel));
        // The address and digest are compared only for refused answers, because accepted rows such
        // as {"var":"1.1"} carry neither.
        if (!c.version) {
            EXPECT_EQ(globalText(ConfigKeys::latestVersionPkgUrl), kSentinel);
            EXPECT_EQ(globalText(ConfigKeys::latestVersionSha256), kSentinel);
        }
    }
    // Neither endless answer was taken whole.
    EXPECT_LT(m_server.streamedBytes(), 2 * hundredMegabytes);
}

// The version is shown to the user and compared part by part: anything but one to four groups
// of digits makes the answer damaged, and nothing of it is kept.
TEST_F(NetRCManagerTest, AVersionThatIsNotDottedNumbersIsADamagedAnswer) {
    // The doubled escapes leave a valid JSON escape in the body, so the answer parses and it is
    // the version that gets refused. The entry ending in an escaped newline catches a pattern
    // whose end anchor also matches before a final line break, and the one with a full-width nine
    // catches a digit test that takes Unicode digits. "9.0.0.0.1" has one group too many. Many
    // entries start with 9, so reading them leniently would show up as a newer version.
    const char *const versions[] = {
        "<b>9</b>",
        "9.0<img src=\\\"/dev/zero\\\">",
        "<img src=\\\"/some/local.png\\\">",
        "9.0.0.0.1",
        "9..0",
        ".9",
        "9.",
        "-9",
        " 9.0",
        "9.0\\n",
        "９.0",
        "v9.0",
        "",
    };
    for (const char *version : versions) {
        SCOPED_TRACE(version);
        setRememberedUpdate(kSentinel);
        m_server.setResponse("/update_check.php",
                             Server::json(QByteArray("{\"var\":\"") + version +
                                          "\",\"download_url\":\"https://h/i\",\"md5\":\"ab\"}"));
        LogCapture log;
        NetRCManager manager;
        QSignalSpy announced(&manager, &NetRCManager::hasNewAppVersion);
        QSignalSpy finished(&manager, &NetRCManager::versionCheckFinished);
        manager.checkVersion();
        ASSERT_TRUE(finished.wait(30000));
        EXPECT_TRUE(log.contains("names no version"));
        EXPECT_EQ(finished.at(0).at(0).value<Failure>(), Failure::BadAnswer);
        EXPECT_EQ(announced.count(), 0);
        // The address and digest in this answer are well formed, so finding the sentinel in them
        // proves that a bad version discards the whole answer and not just its own field.
        for (const char *key : {ConfigKeys::latestVersionVersion, ConfigKeys::latestVersionPkgUrl,
                                ConfigKeys::latestVersionSha256}) {
            EXPECT_EQ(globalText(key), kSentinel) << key;
        }
    }
    // The accepted side of the rule: one group and four groups are its two ends, and leading zeros
    // are allowed.
    for (const char *version : {"9", "9.0", "1.2.3.4", "0001.0"}) {
        EXPECT_TRUE(NetRCManager::isWellFormedVersion(QString::fromLatin1(version))) << version;
    }
}

TEST_F(NetRCManagerTest, UpdateCheckStoresTheAnswerInTheGlobalSettingsFile) {
    m_server.setResponse(
        "/update_check.php",
        Server::json(R"({"var":"1.2.0","download_url":"https://h/p.run","md5":"AB12"})"));
    NetRCManager manager;
    QSignalSpy announced(&manager, &NetRCManager::hasNewAppVersion);
    manager.checkVersion();
    ASSERT_TRUE(announced.wait(TestSupport::kWaitMs));

    // The file is read only after the settings are reported to be on disk; the signal alone says
    // nothing about the file.
    ASSERT_TRUE(TestSupport::settingsOnDisk());
    const QJsonObject saved =
        QJsonDocument::fromJson(
            NetTest::readFile(ConfigurationManager::instance()->configPath() + "/global.json"))
            .object();
    // The spelling of this key is part of the stored format and matches the one behind ConfigKeys,
    // so correcting it here alone would make the lookup return an empty object.
    const QJsonObject latest = saved.value("latestVerion").toObject();
    EXPECT_EQ(latest.value("version").toString(), "1.2.0");
    EXPECT_EQ(latest.value("pkgUrl").toString(), "https://h/p.run");
    // The service sends the digest in a field called "md5", but it is stored as "sha256", and the
    // download tests fill that field with a SHA-256 value. The letter case is kept as received.
    EXPECT_EQ(latest.value("sha256").toString(), "AB12");
}

// --- installer download -------------------------------------------------------------------

// The service over TLS, serving an update answer that names the package on itself.
class InstallerDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        QCoreApplication::setApplicationVersion(kRunningVersion);
        ASSERT_TRUE(m_tls.isListening()) << "openssl could not make a certificate";
        // Has to come before the first request, since the client would otherwise refuse the
        // connection to a server whose certificate was made locally.
        Server::trustCertificate();
        // Removed before and after each test, so that an installer left by an earlier one can
        // neither satisfy nor spoil the checks of the folder's content.
        QFile::remove(NetRCManager::installerPath());
    }
    void TearDown() override { QFile::remove(NetRCManager::installerPath()); }

    // Runs the update check answered with the package's address and digest.
    void checkVersion(NetRCManager &manager, const QString &packageUrl, const QByteArray &digest) {
        // Version 9.0 is newer than the running 1.0.0.231121, so the check announces it. That
        // signal is the proof that the manager now holds the address and digest for
        // downloadLatestApp().
        m_tls.setResponse("/update_check.php",
                          Server::json(QJsonDocument(QJsonObject{{"var", "9.0"},
                                                                 {"download_url", packageUrl},
                                                                 {"md5", QString(digest)}})
                                           .toJson()));
        QSignalSpy announced(&manager, &NetRCManager::hasNewAppVersion);
        manager.checkVersion();
        ASSERT_TRUE(announced.wait(TestSupport::kWaitMs));
    }
    QString packageUrl() const { return m_tls.urlText() + "/pkg/installer"; }

    // The resources folder holds nothing but what the test expects.
    QStringList resourceFiles() const {
        // Hidden files are listed too, so a partial download left under a dotted name would also
        // be noticed.
        return QDir(ConfigurationManager::instance()->resourcesPath())
            .entryList(QDir::Files | QDir::Hidden);
    }

    // As in the plain fixture, the server comes first because the service address is built from
    // its URL.
    Server m_tls{Server::Transport::Tls};
    ScopedService m_service{m_tls.urlText()};
    // 17 bytes of script and 300000 of padding. A TLS record holds at most 16 KiB, so the body
    // needs at least 19 records, and broken-off or stalled transfers have something to stop in the
    // middle of.
    const QByteArray m_installer = QByteArray("#!/bin/sh\nexit 0\n") + QByteArray(300000, 'p');
};

TEST_F(InstallerDownloadTest, AVerifiedInstallerIsPutInPlaceAsAnExecutableOfTheUserOnly) {
    NetRCManager manager;
    // The digest as the service writes it, in lower case.
    checkVersion(manager, packageUrl(), NetTest::sha256Hex(m_installer));
    m_tls.setResponse("/pkg/installer", Server::bytes(m_installer, "application/octet-stream"));
    QSignalSpy downloaded(&manager, &NetRCManager::newInstallationFileDownloaded);

    manager.downloadLatestApp();
    ASSERT_TRUE(downloaded.wait(TestSupport::kWaitMs));
    ASSERT_EQ(downloaded.count(), 1);
    const QString path = downloaded.at(0).at(0).toString();
    EXPECT_EQ(path, NetRCManager::installerPath());
    EXPECT_EQ(QFileInfo(path).fileName(), "install.run");
    EXPECT_EQ(NetTest::readFile(path), m_installer);
    // The mask drops Qt's separate owner bits (0x4000 and below) and keeps user, group and others.
    // The expected value is 0x0700, so any right for group or others fails the comparison.
    EXPECT_EQ(QFile::permissions(path) & 0x0777,
              QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    // install.run being the only entry also shows that no temporary file stays behind after a
    // successful download.
    EXPECT_EQ(resourceFiles(), QStringList{"install.run"});

    // A second download rewrites the same file.
    manager.downloadLatestApp();
    // wait() returns true only for a signal emitted after it is called, so the first download
    // cannot satisfy it.
    ASSERT_TRUE(downloaded.wait(TestSupport::kWaitMs));
    EXPECT_EQ(NetTest::readFile(path), m_installer);
    EXPECT_EQ(resourceFiles(), QStringList{"install.run"});
}

// Each row breaks one condition for keeping the file and expects the failure that belongs to it,
// with the folder empty afterwards.
TEST_F(InstallerDownloadTest, NothingUnverifiedIsLeftBehind) {
    struct Case {
        const char *what;
        Server::Response package;
        QByteArray digest; // announced by the update check
        Failure failure;   // told by downloadFinished()
    };
    // The digest announced for this one is that of the full installer, so the broken transfer is
    // the only thing wrong and must be told as Interrupted, not as a mismatch.
    Server::Response brokenOff;
    brokenOff.kind = Server::Response::Kind::BreakOff;
    brokenOff.contentType = "application/octet-stream";
    brokenOff.body = m_installer;
    // An empty digest counts as a mismatch and does not switch the check off. The error page is
    // announced with the digest of its own text, so only its 404 status can get it refused.
    const Case cases[] = {
        {"wrong digest", Server::bytes(m_installer, "application/octet-stream"),
         NetTest::sha256Hex("something else"), Failure::DigestMismatch},
        {"no digest", Server::bytes(m_installer, "application/octet-stream"), QByteArray(),
         Failure::DigestMismatch},
        {"interrupted transfer", brokenOff, NetTest::sha256Hex(m_installer), Failure::Interrupted},
        {"error page", Server::bytes("not here", "text/plain", 404), NetTest::sha256Hex("not here"),
         Failure::BadAnswer},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        NetRCManager manager;
        checkVersion(manager, packageUrl(), c.digest);
        m_tls.setResponse("/pkg/installer", c.package);
        QSignalSpy downloaded(&manager, &NetRCManager::newInstallationFileDownloaded);
        QSignalSpy finished(&manager, &NetRCManager::downloadFinished);
        // The server keeps its request log across the rows, so each row waits for one more than it
        // found.
        const int requestsBefore = m_tls.requests("/pkg/installer").size();

        manager.downloadLatestApp();
        // Seeing the request first makes sure the download has begun; only then does
        // isDownloading() turning false mean that it has ended.
        ASSERT_TRUE(m_tls.waitForRequests("/pkg/installer", requestsBefore + 1));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !manager.isDownloading(); }));
        TestSupport::spin(50);
        EXPECT_EQ(downloaded.count(), 0);
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).value<Failure>(), c.failure);
        EXPECT_TRUE(resourceFiles().isEmpty()) << resourceFiles().join(", ").toStdString();
    }
}

TEST_F(InstallerDownloadTest, OneDownloadRunsAtATime) {
    NetRCManager manager;
    checkVersion(manager, packageUrl(), NetTest::sha256Hex(m_installer));
    // A reply that never comes keeps the first download running for as long as the test needs.
    Server::Response held;
    held.kind = Server::Response::Kind::NeverAnswer;
    m_tls.setResponse("/pkg/installer", held);
    LogCapture log;

    manager.downloadLatestApp();
    ASSERT_TRUE(m_tls.waitForRequests("/pkg/installer"));
    manager.downloadLatestApp();
    EXPECT_TRUE(log.contains("already running"));
    // Gives a second request time to reach the server, so that the count of one means something.
    TestSupport::spin(200);
    EXPECT_EQ(m_tls.requests("/pkg/installer").size(), 1);
}

TEST_F(InstallerDownloadTest, AnInstallerAddressOverPlainHttpIsRefused) {
    // The service itself is reached over TLS here; only the installer address points to this plain
    // server. A secure service therefore does not make up for an insecure package address.
    Server plain;
    NetRCManager manager;
    checkVersion(manager, plain.urlText() + "/pkg", NetTest::sha256Hex(m_installer));
    QSignalSpy finished(&manager, &NetRCManager::downloadFinished);
    manager.downloadLatestApp();
    // No event loop has run since the call, so the refusal has to be signalled from within
    // downloadLatestApp() itself.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).value<Failure>(), Failure::NotHttps);
    TestSupport::spin(200);
    // Connections are counted rather than requests, which rules out even an opened socket.
    EXPECT_EQ(plain.connectionCount(), 0);
}

// A download that stalls ends by itself, and the next one runs.
TEST_F(InstallerDownloadTest, AStalledDownloadGivesUpAndTheNextOneRuns) {
    NetRCManager manager;
    checkVersion(manager, packageUrl(), NetTest::sha256Hex(m_installer));
    Server::Response stalled;
    stalled.kind = Server::Response::Kind::Stall;
    stalled.body = m_installer;
    m_tls.setResponse("/pkg/installer", stalled);
    QSignalSpy finished(&manager, &NetRCManager::downloadFinished);
    QSignalSpy downloaded(&manager, &NetRCManager::newInstallationFileDownloaded);

    {
        // The short stall time covers only the start of the first download, so it has to be taken
        // over when the transfer begins. The second download starts after this scope has closed.
        NetTest::ScopedStallTimeout stallTime(1000);
        manager.downloadLatestApp();
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] { return finished.count() == 1; }, 60000));
    EXPECT_EQ(finished.at(0).at(0).value<Failure>(), Failure::TooSlow);
    // By the time downloadFinished() is seen the manager must be idle again, since a caller may
    // start the next download right away.
    EXPECT_FALSE(manager.isDownloading());
    EXPECT_TRUE(resourceFiles().isEmpty());

    m_tls.setResponse("/pkg/installer", Server::bytes(m_installer, "application/octet-stream"));
    manager.downloadLatestApp();
    ASSERT_TRUE(downloaded.wait(30000));
    // No event loop runs between the wait and this count, so downloadFinished() must have been
    // emitted by the time the wait returns.
    ASSERT_EQ(finished.count(), 2);
    EXPECT_EQ(finished.at(1).at(0).value<Failure>(), Failure::None);
}

// Offering an update and fetching it have different demands: the check may run over plain HTTP,
// but the installer may not.
TEST(InstallerDownloadOverHttp, APlainHttpServiceOffersTheUpdateButNeverTheInstaller) {
    QCoreApplication::setApplicationVersion(kRunningVersion);
    Server server;
    ScopedService service(server.urlText());
    const QByteArray installer("#!/bin/sh\n");
    server.setResponse("/update_check.php",
                       Server::json("{\"var\":\"9.0\",\"download_url\":\"" +
                                    server.urlText().toUtf8() + "/pkg\",\"md5\":\"" +
                                    NetTest::sha256Hex(installer) + "\"}"));
    // The package is really there and its digest is right, so the missing request below can only
    // come from the refusal.
    server.setResponse("/pkg", Server::bytes(installer, "application/octet-stream"));
    NetRCManager manager;
    QSignalSpy announced(&manager, &NetRCManager::hasNewAppVersion);
    manager.checkVersion();
    ASSERT_TRUE(announced.wait(TestSupport::kWaitMs));

    LogCapture log;
    QSignalSpy finished(&manager, &NetRCManager::downloadFinished);
    manager.downloadLatestApp();
    // Names the service as the reason; an unusable installer address is logged with a different
    // line.
    EXPECT_TRUE(log.contains("only from an https service"));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).value<Failure>(), Failure::NotHttps);
    TestSupport::spin(300);
    EXPECT_TRUE(server.requests("/pkg").isEmpty());
    EXPECT_FALSE(QFile::exists(NetRCManager::installerPath()));
}

// The service is secure here and only the installer address is missing. That is told as BadAnswer,
// whereas a plain HTTP address is told as NotHttps.
TEST_F(InstallerDownloadTest, ADownloadBeforeAnyAnswerRequestsNothing) {
    NetRCManager manager;
    LogCapture log;
    QSignalSpy finished(&manager, &NetRCManager::downloadFinished);
    manager.downloadLatestApp();
    EXPECT_TRUE(log.contains("not an https address"));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).value<Failure>(), Failure::BadAnswer);
    TestSupport::spin(200);
    // Asked without a path, this covers all requests, so the download must not start an update
    // check of its own either.
    EXPECT_TRUE(m_tls.requests().isEmpty());
    EXPECT_TRUE(resourceFiles().isEmpty());
}

// --- feedback upload ----------------------------------------------------------------------

class FeedbackUploadTest : public NetRCManagerTest {
protected:
    // The application name ends up in the User-Agent header, which the form test compares, so it
    // is set before any upload.
    void SetUp() override {
        NetRCManagerTest::SetUp();
        QCoreApplication::setApplicationName("GlimoraTest");
    }
};

TEST_F(FeedbackUploadTest, TheFormCarriesMessageContactAndTheArchiveUnderTheirNames) {
    m_server.setResponse("/app/logupload.php", Server::json(R"({"code":0})"));
    FeedbackManager feedback;
    feedback.setUserContactInfo(QStringLiteral("李雷@example.com"));
    feedback.setUserMsg(QStringLiteral("灯带不亮 strip stays dark"));
    // The archive must be built before sendFeedback(), which uploads an existing file and refuses
    // when there is none.
    ASSERT_FALSE(feedback.zipFeedbackFile().isEmpty());
    const QByteArray archive = NetTest::readFile(feedback.feedbackFileName());

    NetRCManager manager;
    int succeeded = 0;
    int failed = 0;
    ASSERT_TRUE(manager.sendFeedback(
        &feedback, [&] { ++succeeded; }, [&](QNetworkReply::NetworkError) { ++failed; }));
    // Waits for either callback, so a failed upload ends the wait at once instead of running into
    // the timeout.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return succeeded + failed > 0; }));
    // Leaves time for a second callback, which the two exact counts would then reveal.
    TestSupport::spin(50);
    EXPECT_EQ(succeeded, 1);
    EXPECT_EQ(failed, 0);

    // value(0) yields an empty request if none arrived, so the comparisons fail in an orderly way
    // instead of indexing an empty list.
    const Server::Request request = m_server.requests("/app/logupload.php").value(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("user-agent"), "GlimoraTest/" + kRunningVersion.toLatin1());
    EXPECT_EQ(request.header("accept"), "*/*");
    EXPECT_TRUE(request.header("content-type").startsWith("multipart/form-data; boundary="));

    const QList<Server::FormPart> parts = Server::formParts(request);
    ASSERT_EQ(parts.size(), 3);
    const QString name = QFileInfo(feedback.feedbackFileName()).fileName();
    EXPECT_EQ(parts[0].disposition(), "form-data; name=\"msg\"");
    // Message and contact travel in one field, joined by a line break, a space and the label.
    // UTF-8 is expected on the wire for the Chinese text.
    EXPECT_EQ(parts[0].body,
              QStringLiteral("灯带不亮 strip stays dark\r\n 联系方式:李雷@example.com").toUtf8());
    EXPECT_EQ(parts[1].disposition(), "form-data; name=\"file_name\"");
    EXPECT_EQ(parts[1].body, name.toLatin1());
    // The bare name goes into "file_name", while the file part adds ".zip" to it: an archive
    // called "a" is sent with the filename "a.zip".
    EXPECT_EQ(parts[2].disposition(),
              "form-data; name=\"upload_file_minidump\"; filename=\"" + name.toLatin1() + ".zip\"");
    EXPECT_EQ(parts[2].headers.value("content-type"), "application/octet-stream");
    EXPECT_EQ(parts[2].body, archive);
    EXPECT_TRUE(NetTest::zipEntries(parts[2].body).contains("global.json"));
}

TEST_F(FeedbackUploadTest, AnEmptyMessageStillSendsTheContactLine) {
    m_server.setResponse("/app/logupload.php", Server::json("{}"));
    FeedbackManager feedback;
    feedback.setUserContactInfo(QString());
    ASSERT_FALSE(feedback.zipFeedbackFile().isEmpty());
    NetRCManager manager;
    // Both callbacks may be null; the upload is started all the same.
    ASSERT_TRUE(manager.sendFeedback(&feedback, nullptr, nullptr));
    ASSERT_TRUE(m_server.waitForRequests("/app/logupload.php"));
    const QList<Server::FormPart> parts =
        Server::formParts(m_server.requests("/app/logupload.php").value(0));
    ASSERT_FALSE(parts.isEmpty());
    // With message and contact both empty, the line break and the label still remain, so the field
    // is never empty.
    EXPECT_EQ(parts[0].body, QStringLiteral("\r\n 联系方式:").toUtf8());
}

TEST_F(FeedbackUploadTest, WithoutLogsOnlyTheMessageIsSent) {
    m_server.setResponse("/app/logupload.php", Server::json("{}"));
    FeedbackManager feedback;
    feedback.setUserMsg("no logs please");
    NetRCManager manager;
    int succeeded = 0;
    // No archive was built: none is needed.
    ASSERT_TRUE(manager.sendFeedback(
        &feedback, [&] { ++succeeded; }, nullptr, false));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return succeeded == 1; }));
    const QList<Server::FormPart> parts =
        Server::formParts(m_server.requests("/app/logupload.php").value(0));
    // Without logs, both the "file_name" field and the file part are left out, not sent empty.
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(parts[0].name(), "msg");
}

TEST_F(FeedbackUploadTest, AFailedUploadCallsOnlyTheFailureCallbackOnce) {
    m_server.setResponse("/app/logupload.php", Server::bytes("broken", "text/plain", 500));
    FeedbackManager feedback;
    ASSERT_FALSE(feedback.zipFeedbackFile().isEmpty());
    NetRCManager manager;
    int succeeded = 0;
    QList<QNetworkReply::NetworkError> failures;
    ASSERT_TRUE(manager.sendFeedback(
        &feedback, [&] { ++succeeded; },
        [&](QNetworkReply::NetworkError error) { failures << error; }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !failures.isEmpty(); }));
    TestSupport::spin(100);
    EXPECT_EQ(succeeded, 0);
    // Qt maps status 500 to InternalServerError. Unlike the update check, an upload goes by the
    // status and treats such a reply as failed.
    EXPECT_EQ(failures, QList<QNetworkReply::NetworkError>{QNetworkReply::InternalServerError});
}

TEST_F(FeedbackUploadTest, AMissingArchiveSendsNothing) {
    FeedbackManager feedback;
    // An archive from an earlier test may still lie under this name, so it is removed to be sure
    // that none exists.
    QFile::remove(feedback.feedbackFileName());
    NetRCManager manager;
    LogCapture log;
    bool called = false;
    // A false return means that nothing was started, and then neither callback may follow; the
    // caller learns of the refusal from the return value alone.
    EXPECT_FALSE(manager.sendFeedback(
        &feedback, [&] { called = true; }, [&](QNetworkReply::NetworkError) { called = true; }));
    EXPECT_TRUE(log.contains("The feedback file is not exist"));
    TestSupport::spin(200);
    EXPECT_FALSE(called);
    EXPECT_TRUE(m_server.requests().isEmpty());
}

// --- usage-time report --------------------------------------------------------------------

TEST_F(NetRCManagerTest, TheOpenTimeReportIsSentAsCompactJsonAndReturnsAtOnce) {
    m_server.setResponse("/activate.php", Server::json(R"({"code":0})"));
    LogCapture log;
    NetRCManager manager;
    // The empty close time is what makes this an open-time report, which is sent without blocking.
    manager.uploadAppOnOffTime("20240102030405", QString());
    EXPECT_TRUE(m_server.requests().isEmpty()); // nothing waited for the answer
    ASSERT_TRUE(log.waitFor("uploadAppOnOffTime  server reply:"));

    const Server::Request request = m_server.requests("/activate.php").value(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("content-type"), "application/json");
    const QByteArray app = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
    const QByteArray mac = HardwareInfo::getMacStr("0").toUtf8();
    // The whole text is compared, which works because QJsonObject writes its keys in sorted order.
    // "ct" is present but empty for an open-time report, and the version appears under both
    // "app_var" and "var".
    EXPECT_EQ(request.body, "{\"act_code\":\"0\",\"all_proid\":\"\",\"app_name\":\"" + app +
                                "\",\"app_var\":\"1.0.0.231121\",\"cd\":\"\",\"ct\":\"\","
                                "\"mac_code\":\"" +
                                mac + "\",\"st\":\"20240102030405\",\"var\":\"1.0.0.231121\"}");
}

TEST_F(NetRCManagerTest, TheCloseTimeReportWaitsForTheAnswer) {
    m_server.setResponse("/activate.php", Server::json(R"({"code":0})"));
    LogCapture log;
    NetRCManager manager;
    // With a close time given, the call itself waits for the reply. The log is therefore checked
    // directly afterwards, without running the event loop here.
    manager.uploadAppOnOffTime("20240102030405", "20240102040506");
    // Back only once the answer is in.
    EXPECT_TRUE(log.contains("server reply:  QNetworkReply::NoError"));
    const QJsonObject body =
        QJsonDocument::fromJson(m_server.requests("/activate.php").value(0).body).object();
    EXPECT_EQ(body.value("st").toString(), "20240102030405");
    EXPECT_EQ(body.value("ct").toString(), "20240102040506");
}

TEST_F(NetRCManagerTest, TheCloseTimeReportGivesUpOnAServerThatNeverAnswers) {
    Server::Response silent;
    silent.kind = Server::Response::Kind::NeverAnswer;
    m_server.setResponse("/activate.php", silent);
    LogCapture log;
    NetRCManager manager;
    manager.uploadAppOnOffTime("20240102030405", "20240102040506");
    // Exactly one request: giving up must not lead to another attempt.
    EXPECT_EQ(m_server.requests("/activate.php").size(), 1);
    // This is the error Qt reports for an aborted reply, so the exchange was cancelled by the
    // client and not ended by the server.
    EXPECT_TRUE(log.contains("server reply:  QNetworkReply::OperationCanceledError"));
}

// --- no service ---------------------------------------------------------------------------

TEST(NoService, NoExchangeConnectsAnywhereWithoutAUsableServiceAddress) {
    Server server;
    // The real port goes into the bad addresses, so that an address accepted by mistake would lead
    // to this server and be counted as a connection.
    const QString port = QString::number(server.url().port());
    // The server is reachable, but no address below names it as an http or https service.
    const QString addresses[] = {QString(), "ftp://127.0.0.1:" + port, "127.0.0.1:" + port,
                                 "http://", "   "};
    for (const QString &address : addresses) {
        SCOPED_TRACE(address.toStdString());
        ScopedService service(address);
        NetRCManager manager;
        FeedbackManager feedback;
        // The archive has to exist, or sendFeedback() would return false for the missing file and
        // prove nothing about the address.
        ASSERT_FALSE(feedback.zipFeedbackFile().isEmpty());

        QSignalSpy checked(&manager, &NetRCManager::versionCheckFinished);
        QSignalSpy downloaded(&manager, &NetRCManager::downloadFinished);
        manager.checkVersion();
        manager.uploadAppOnOffTime("20240102030405", QString());
        // The blocking variant is included because it must return as well when there is no service
        // to wait for.
        manager.uploadAppOnOffTime("20240102030405", "20240102040506");
        EXPECT_FALSE(manager.sendFeedback(&feedback, nullptr, nullptr));
        manager.downloadLatestApp();
        TestSupport::spin(300);
        // Even without a service, the check and the download each signal their end once, so
        // whoever waits for these signals is released.
        ASSERT_EQ(checked.count(), 1);
        EXPECT_EQ(checked.at(0).at(0).value<Failure>(), Failure::NoService);
        ASSERT_EQ(downloaded.count(), 1);
        EXPECT_EQ(downloaded.at(0).at(0).value<Failure>(), Failure::NoService);
        EXPECT_EQ(server.connectionCount(), 0);
        EXPECT_FALSE(manager.isDownloading());
    }
}

TEST(ServiceAddressTest, OnlySchemeHostAndPortOfTheAddressNameTheService) {
    struct Case {
        const char *configured;
        const char *updateUrl; // empty: online features off
        bool secure;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/update_check.php", false},
        {" https://Service.Example:8443/ignored/path?q=1 ",
         "https://service.example:8443/update_check.php", true},
        {"HTTP://host", "http://host/update_check.php", false},
        {"", "", false},
        {"file:///etc/passwd", "", false},
        {"javascript:alert(1)", "", false},
        {"https://", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.configured);
        ScopedService service(QString::fromUtf8(c.configured));
        EXPECT_EQ(ServiceAddress::url("/update_check.php").toString(), QString(c.updateUrl));
        // Qt treats a null and an empty QString as equal, so an empty updateUrl makes the
        // right-hand side false.
        EXPECT_EQ(ServiceAddress::isSet(), QString(c.updateUrl) != QString());
        EXPECT_EQ(ServiceAddress::isSecure(), c.secure);
    }
}

} // namespace
