#include "NetTestSupport.h"

#include "DesktopWindows.h"
#include "GlimoraProcess.h"
#include "TestSupport.h"
#include "XKeyboardClient.h"
#include "XTestPointer.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using Server = LoopbackHttpServer;

namespace {

const QByteArray kReportPath = "/activate.php";
const QByteArray kFeedbackPath = "/app/logupload.php";
const QColor kAdColour(0, 170, 90);
constexpr int kHelpHeader = 30; // the help window's header strip

QByteArray adPicture() {
    QImage image(240, 90, QImage::Format_RGB32);
    image.fill(kAdColour);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// How many pixels of the screen have exactly the colour.
int pixelsOnScreen(const QColor &colour) {
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    int n = 0;
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            n += screen.pixelColor(x, y) == colour ? 1 : 0;
        }
    }
    return n;
}

// The inodes of the internet sockets (TCP and UDP, v4 and v6) the process holds open.
QSet<QString> internetSockets(qint64 pid) {
    QSet<QString> held;
    QDirIterator fds(QStringLiteral("/proc/%1/fd").arg(pid), QDir::System | QDir::Files);
    while (fds.hasNext()) {
        const QString target = QFileInfo(fds.next()).symLinkTarget();
        const QString name = QFileInfo(target).fileName();
        if (name.startsWith("socket:[")) {
            held << name.mid(8, name.size() - 9);
        }
    }
    QSet<QString> internet;
    for (const char *table : {"tcp", "tcp6", "udp", "udp6"}) {
        QFile file(QStringLiteral("/proc/%1/net/%2").arg(pid).arg(table));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        file.readLine(); // header
        while (!file.atEnd()) {
            const QStringList fields =
                QString::fromLatin1(file.readLine()).split(' ', Qt::SkipEmptyParts);
            if (fields.size() > 9 && held.contains(fields.at(9))) {
                internet << fields.at(9);
            }
        }
    }
    return internet;
}

// The real program on the test desktop, operated with the keyboard and the pointer.
class EndToEndOnline : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_keyboard.isConnected());
        m_env = TestSupport::privateHomeEnvironment(m_home.path());
        m_env.insert("LANG", "en_US.UTF-8");
        m_env.insert("GLIMORA_SERIAL_PORTS", "");
    }
    void TearDown() override {
        if (m_program) {
            GlimoraProcess::end(*m_program);
        }
    }
    void startProgram(const QString &serviceUrl) {
        m_env.insert("GLIMORA_SERVICE_URL", serviceUrl);
        m_program = std::make_unique<QProcess>();
        m_program->setProcessEnvironment(m_env);
        m_program->setProcessChannelMode(QProcess::SeparateChannels);
        m_program->start(TestSupport::binDir() + "/Glimora", QStringList());
        ASSERT_TRUE(m_program->waitForStarted(TestSupport::kWaitMs));
        ASSERT_TRUE(TestSupport::waitUntil([] { return desktopWindows().active == "Glimora"; }))
            << desktopWindows().titles.join(", ").toStdString();
    }
    // Ends the program the way the session does. The loopback service lives on this thread:
    // it keeps answering while the program says goodbye.
    void stopProgram() {
        GlimoraProcess::sendSignal(*m_program, SIGTERM);
        ASSERT_TRUE(
            TestSupport::waitUntil([&] { return m_program->state() == QProcess::NotRunning; }));
        EXPECT_EQ(m_program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_program->exitCode(), 0);
    }
    // Everything the program logged so far (its standard error gets every line).
    QString programLog() {
        m_log += QString::fromUtf8(m_program->readAllStandardError());
        return m_log;
    }
    void openHelp() {
        m_keyboard.type({XK_e, XCB_MOD_MASK_1}); // the help button's Alt+E
        ASSERT_TRUE(TestSupport::waitUntil([] { return desktopWindows().active == "Help"; }))
            << desktopWindows().titles.join(", ").toStdString();
        TestSupport::spin(300);
    }
    // Clicks the page bar's item: the items stand one under the other below the header, each
    // as high as the bold default font and the bar's spacing.
    void choosePage(int index) {
        QFont bold;
        bold.setWeight(QFont::Bold);
        const int itemHeight = QFontMetrics(bold).height() + 25;
        const QRect help = desktopWindowGeometry("Help");
        ASSERT_FALSE(help.isNull());
        XTestPointer::moveTo(help.topLeft() +
                             QPoint(40, kHelpHeader + itemHeight * index + itemHeight / 2));
        XTestPointer::pressLeft();
        XTestPointer::releaseLeft();
        TestSupport::spin(600); // the bar slides on its 10 ms timer
    }
    void typeText(const QByteArray &text) {
        for (const char c : text) {
            m_keyboard.type({static_cast<xcb_keysym_t>(c == ' '   ? XK_space
                                                       : c == '.' ? XK_period
                                                                  : static_cast<uint8_t>(c)),
                             0});
        }
    }

    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    XKeyboardClient m_keyboard;
    std::unique_ptr<QProcess> m_program;
    QString m_log;
};

TEST_F(EndToEndOnline, TheProgramReportsShowsTheAdvertisementOffersTheUpdateAndSendsFeedback) {
    Server server;
    ASSERT_TRUE(server.isListening());
    server.setResponse(kReportPath, Server::json(R"({"code":0})"));
    server.setResponse("/update_check.php", Server::json(R"({"var":"1.2.0.240101"})"));
    server.setResponse(
        "/app/get_advertisement_info.php",
        Server::json(QJsonDocument(QJsonObject{{"enable", 1},
                                               {"vertion", 1},
                                               {"ad1_image_url", server.urlText() + "/ad.png"},
                                               {"ad1_local_file_name", "ad1.png"},
                                               {"ad1_image_href", "https://glimora.example"}})
                         .toJson()));
    server.setResponse("/ad.png", Server::bytes(adPicture(), "image/png"));
    server.setResponse(kFeedbackPath, Server::json(R"({"code":0})"));

    startProgram(server.urlText());
    ASSERT_TRUE(server.waitForRequests(kReportPath));
    const QJsonObject opened =
        QJsonDocument::fromJson(server.requests(kReportPath).value(0).body).object();
    EXPECT_EQ(opened.value("ct").toString(), "");
    EXPECT_EQ(opened.value("app_name").toString(), "Glimora");
    EXPECT_EQ(opened.value("app_var").toString(), "1.0.0.231121");

    // The served picture shows on the home page.
    ASSERT_TRUE(server.waitForRequests("/ad.png"));
    EXPECT_TRUE(TestSupport::waitUntil([] { return pixelsOnScreen(kAdColour) > 2000; }));
    saveScreen("e2e-online-home-page");

    // The help window knows the newer version.
    ASSERT_TRUE(server.waitForRequests("/update_check.php"));
    TestSupport::spin(500);
    openHelp();
    saveScreen("e2e-help-version-page");

    choosePage(2);
    saveScreen("e2e-help-contact-page");

    // A message and a contact, typed the way a person does, and sent.
    choosePage(1);
    typeText("strip flickers");
    m_keyboard.type({XK_Tab, 0});
    typeText("tester.glimora");
    TestSupport::spin(300);
    saveScreen("e2e-help-feedback-page");
    m_keyboard.type({XK_Tab, 0}); // the log box
    m_keyboard.type({XK_Tab, 0}); // the send button
    m_keyboard.type({XK_space, 0});
    ASSERT_TRUE(server.waitForRequests(kFeedbackPath));
    const QList<Server::FormPart> parts =
        Server::formParts(server.requests(kFeedbackPath).value(0));
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].body, QStringLiteral("strip flickers\r\n 联系方式:tester.glimora").toUtf8());
    const QStringList entries = NetTest::zipEntries(parts[2].body);
    EXPECT_TRUE(entries.contains("global.json")) << entries.join(", ").toStdString();
    EXPECT_TRUE(entries.contains("tester.glimora.txt")) << entries.join(", ").toStdString();
    EXPECT_EQ(NetTest::zipEntry(parts[2].body, "tester.glimora.txt"), "strip flickers");

    m_keyboard.type({XK_Escape, 0});
    stopProgram();
    // On its way out the program reported its close time.
    const QList<Server::Request> reports = server.requests(kReportPath);
    ASSERT_EQ(reports.size(), 2) << programLog().toStdString();
    const QJsonObject closed = QJsonDocument::fromJson(reports[1].body).object();
    EXPECT_EQ(closed.value("st"), opened.value("st"));
    EXPECT_NE(closed.value("ct").toString(), "");
}

TEST_F(EndToEndOnline, WithoutAServiceAddressNoSocketIsOpened) {
    Server server; // reachable, but the program is told of no service
    startProgram(QString());
    TestSupport::spin(2000);
    EXPECT_TRUE(internetSockets(m_program->processId()).isEmpty());

    openHelp();
    saveScreen("e2e-help-without-service");
    m_keyboard.type({XK_Escape, 0});
    EXPECT_TRUE(internetSockets(m_program->processId()).isEmpty());
    stopProgram();

    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_EQ(programLog().count("No web service address"), 1) << programLog().toStdString();
}

} // namespace
