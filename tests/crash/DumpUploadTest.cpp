/*
 * Drives the process-wide crash handler against a loopback HTTP server and checks which files
 * leave the dump folder and which stay. A test writes files into a temporary folder, gives the
 * handler an address, calls sendDumps() and then polls for the outcome instead of expecting it on
 * return. The handler is one instance shared by the tests, so the fixture points it at a new
 * folder in SetUp and takes the address away in TearDown.
 */
#include "LogCapture.h"
#include "LoopbackHttpServer.h"
#include "QBreakpadHandler.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QByteArray kUploadPath = "/crash_upload";

// The process's crash handler on a dump folder of the test's own, with the program's name
// and version as the upload announces them.
class DumpUpload : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_server.isListening());
        QCoreApplication::setApplicationName("Glimora");
        QCoreApplication::setApplicationVersion("1.0.2.240101");
        m_folder = m_dir.filePath("dumps");
        handler()->setDumpFolder(m_folder);
        ASSERT_EQ(handler()->dumpFolder(), m_folder);
    }
    // The handler outlives the fixture. An address left behind would name a server that is gone,
    // and would spoil the step that expects nothing to be sent without one.
    void TearDown() override { handler()->setUploadUrl(QUrl()); }

    static QBreakpadHandler *handler() { return QBreakpadHandler::instance(); }
    QUrl uploadUrl() const {
        QUrl url = m_server.url();
        url.setPath(QString::fromLatin1(kUploadPath));
        return url;
    }
    // A failed assertion leaves only this helper, not the test that called it. The file is closed
    // on return, so its contents are complete before sendDumps() can read them.
    void put(const QString &name, const QByteArray &contents) {
        QFile file(m_folder + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(contents), contents.size());
    }
    QStringList dumps() const { return QDir(m_folder).entryList({"*.dmp"}, QDir::Files); }

    QTemporaryDir m_dir;
    QString m_folder;
    LoopbackHttpServer m_server;
};

TEST_F(DumpUpload, EveryDumpIsSentAsAFormAndRemovedOnceTaken) {
    m_server.setResponse(kUploadPath, LoopbackHttpServer::json("{}"));
    // Keyed by file name, so that each upload can be matched to its file whatever order the
    // requests arrive in.
    QMap<QString, QByteArray> contents{
        {"1f0c.dmp", "MDMP first"},
        {"2b7e.dmp", "MDMP second"},
        // Larger than any buffer on the way: the file is streamed, and arrives whole.
        {"3a9d.dmp", "MDMP " + QByteArray(3 * 1024 * 1024, '\x5a')},
    };
    for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
        put(it.key(), it.value());
    }
    // Without the .dmp suffix this file must be neither sent nor removed; dumps() does not count
    // it, so its survival is checked separately.
    put("notes.txt", "not a dump");

    // Without an address (as in the program) nothing goes anywhere.
    handler()->sendDumps();
    // There is no event to wait for when nothing should happen, so a wrongly sent request gets a
    // short time to show itself.
    TestSupport::spin(300);
    EXPECT_EQ(m_server.requests().size(), 0);
    EXPECT_EQ(dumps().size(), 3);

    handler()->setUploadUrl(uploadUrl());
    EXPECT_EQ(handler()->uploadUrl(), uploadUrl());
    handler()->sendDumps();
    ASSERT_TRUE(m_server.waitForRequests(kUploadPath, 3));
    // A request that has reached the server does not yet mean its file is gone: removal depends on
    // the answer, so it is awaited separately.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return dumps().isEmpty(); }, 30000))
        << dumps().join(' ').toStdString();
    EXPECT_TRUE(QFile::exists(m_folder + "/notes.txt"));

    QSet<QString> sent;
    for (const LoopbackHttpServer::Request &request : m_server.requests(kUploadPath)) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("user-agent"), "Glimora/1.0.2.240101");
        const QList<LoopbackHttpServer::FormPart> parts = LoopbackHttpServer::formParts(request);
        ASSERT_EQ(parts.size(), 3);
        EXPECT_EQ(parts.at(0).name(), "prod");
        EXPECT_EQ(parts.at(0).body, "Glimora");
        EXPECT_EQ(parts.at(1).name(), "ver");
        EXPECT_EQ(parts.at(1).body, "1.0.2.240101");
        const LoopbackHttpServer::FormPart &dump = parts.at(2);
        EXPECT_EQ(dump.name(), "upload_file_minidump");
        EXPECT_EQ(dump.headers.value("content-type"), "application/octet-stream");
        const QByteArray disposition = dump.disposition();
        const int at = disposition.indexOf("filename=\"");
        ASSERT_GE(at, 0) << disposition.toStdString();
        // The text filename=" is 10 characters long, so the name starts at at + 10. For 1f0c.dmp
        // the closing quote is at at + 18, which leaves a length of 8.
        const QString name = QString::fromLatin1(
            disposition.mid(at + 10, disposition.indexOf('"', at + 10) - at - 10));
        EXPECT_EQ(dump.body, contents.value(name)) << name.toStdString();
        sent.insert(name);
    }
    EXPECT_EQ(sent, QSet<QString>({"1f0c.dmp", "2b7e.dmp", "3a9d.dmp"}));
}

// A dump the address did not take stays for a later try.
TEST_F(DumpUpload, ADumpTheAddressDidNotTakeIsKept) {
    struct Case {
        const char *name;
        LoopbackHttpServer::Response response;
    };
    LoopbackHttpServer::Response brokenOff = LoopbackHttpServer::json(QByteArray(1000, ' '));
    brokenOff.kind = LoopbackHttpServer::Response::Kind::BreakOff;
    const Case cases[] = {
        {"server error", LoopbackHttpServer::json("{}", 500)},
        {"not found", LoopbackHttpServer::json("{}", 404)},
        {"a redirect", LoopbackHttpServer::json("{}", 302)},
        {"an answer broken off", brokenOff},
    };
    handler()->setUploadUrl(uploadUrl());
    // The server's count runs on through the cases, so the expected total is 1, 2, 3 and then 4.
    // put() overwrites the one kept file, which keeps it at one request per case.
    int requests = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        m_server.setResponse(kUploadPath, c.response);
        put("kept.dmp", "MDMP kept");
        handler()->sendDumps();
        ASSERT_TRUE(m_server.waitForRequests(kUploadPath, ++requests));
        // The message shows that the answer has been dealt with. Checking the folder before it
        // would pass even if the dump were removed a moment later.
        EXPECT_TRUE(log.waitFor("The dump was not taken"));
        EXPECT_EQ(dumps(), QStringList{"kept.dmp"});
    }
}

} // namespace
