#include "NetTestSupport.h"

#include "ConfigurationManager.h"
#include "GlimoraApp.h"
#include "HelpDialog.h"
#include "HelpDialogViewModel.h"
#include "LogCapture.h"
#include "NetRCManager.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using NetTest::ScopedService;
using Server = LoopbackHttpServer;

namespace {

const QByteArray kReportPath = "/activate.php";
const QByteArray kFeedbackPath = "/app/logupload.php";

QJsonObject reportBody(const Server::Request &request) {
    return QJsonDocument::fromJson(request.body).object();
}

// Runs the application's event loop the way main does, until the program quits or the time is
// up; returns exec's result (the time-out ends it with 99).
int runEventLoop(int timeoutMs) {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(timeoutMs);
    return QApplication::exec();
}

// Watches the modal windows: answers the new-version question yes (asked tells that it came)
// and hands each help window that shows up to onHelp, every 50 ms while it is open.
std::unique_ptr<QTimer> answerYesAndWatchHelp(bool &asked,
                                              std::function<void(HelpDialog *)> onHelp) {
    auto watcher = std::make_unique<QTimer>();
    QObject::connect(watcher.get(), &QTimer::timeout, [&asked, onHelp] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *question = qobject_cast<QMessageBox *>(modal)) {
            for (QAbstractButton *button : question->buttons()) {
                if (question->buttonRole(button) == QMessageBox::AcceptRole) {
                    asked = true;
                    button->click();
                }
            }
        } else if (auto *help = qobject_cast<HelpDialog *>(modal)) {
            onHelp(help);
        }
    });
    watcher->start(50);
    return watcher;
}

// The update check names version 9.9.9 with the installer at /pkg of the same server.
void offerInstaller(Server &server, const QByteArray &installer) {
    server.setResponse(
        "/update_check.php",
        Server::json(QJsonDocument(QJsonObject{{"var", "9.9.9"},
                                               {"download_url", server.urlText() + "/pkg"},
                                               {"md5", QString(NetTest::sha256Hex(installer))}})
                         .toJson()));
}

// The application object on the test desktop (no strips) with the web service on 127.0.0.1.
class OnlineApp : public ::testing::Test {
protected:
    void SetUp() override {
        QCoreApplication::setApplicationVersion("1.0.0.231121");
        m_previousDir = QDir::currentPath();
        QDir::setCurrent(TestSupport::binDir());
        qputenv("GLIMORA_SERIAL_PORTS", "");
    }
    void TearDown() override {
        m_app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qunsetenv("GLIMORA_SERIAL_PORTS");
        QDir::setCurrent(m_previousDir);
        QDir(ConfigurationManager::instance()->resourcesPath()).removeRecursively();
        QDir().mkpath(ConfigurationManager::instance()->resourcesPath());
    }
    void start(Server &server) {
        server.setResponse(kReportPath, Server::json(R"({"code":0})"));
        m_service = std::make_unique<ScopedService>(server.urlText());
        m_app = std::make_unique<GlimoraApp>();
    }

    QString m_previousDir;
    std::unique_ptr<ScopedService> m_service;
    std::unique_ptr<GlimoraApp> m_app;
};

TEST_F(OnlineApp, AStartReportsItsOpenTimeAndOffersANewerVersion) {
    Server server;
    server.setResponse("/update_check.php", Server::json(R"({"var":"9.9.9"})"));
    start(server);

    ASSERT_TRUE(server.waitForRequests(kReportPath));
    const QJsonObject report = reportBody(server.requests(kReportPath).value(0));
    EXPECT_EQ(report.value("st").toString(), m_app->property("runtime.openTime").toString());
    EXPECT_EQ(report.value("ct").toString(), "");

    auto *newVersion = m_app->mainWindow().findChild<QPushButton *>("newVersionBtn");
    ASSERT_NE(newVersion, nullptr);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return newVersion->isVisible(); }));
    EXPECT_EQ(m_app->helpDialogViewModel()->latestVersion(), "9.9.9");
    EXPECT_TRUE(m_app->helpDialogViewModel()->serviceAvailable());

    // A plain http service: the offer stands, the installer is never fetched.
    LogCapture log;
    m_app->helpDialogViewModel()->updateCommand()();
    EXPECT_TRUE(log.contains("only from an https service"));
    // The help window says why, and its button stays usable.
    EXPECT_EQ(m_app->helpDialogViewModel()->updateActivity(),
              HelpDialogViewModel::UpdateActivity::DownloadFailed);
    EXPECT_EQ(m_app->helpDialogViewModel()->updateFailure(), NetRCManager::Failure::NotHttps);
}

// The new-version button of the title bar hides itself on the click; when the download it asked
// for fails, the help window opens on its version page with the reason, and the offer comes
// back to the title bar.
TEST_F(OnlineApp, AFailedDownloadAskedForInTheTitleBarOpensTheHelpWindowWithTheReason) {
    Server server;
    server.setResponse("/update_check.php", Server::json(R"({"var":"9.9.9"})"));
    start(server);
    auto *newVersion = m_app->mainWindow().findChild<QPushButton *>("newVersionBtn");
    ASSERT_NE(newVersion, nullptr);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return newVersion->isVisible(); }));

    // The question is answered yes; whatever help window shows up is read and closed.
    bool asked = false;
    int helpWindows = 0;
    int shownPage = -1;
    QString status;
    bool offerBackWhileOpen = false;
    const std::unique_ptr<QTimer> watcher = answerYesAndWatchHelp(asked, [&](HelpDialog *help) {
        ++helpWindows;
        shownPage = help->findChild<QStackedWidget *>("stackedWidget")->currentIndex();
        auto *label = help->findChild<QLabel *>("updateStatusLabel");
        status = label->isVisibleTo(help) ? label->text() : QString();
        offerBackWhileOpen = newVersion->isVisibleTo(&m_app->mainWindow());
        UiTest::saveArtifact(help, "help-title-bar-download-failed.png");
        help->reject();
    });
    LogCapture log;
    newVersion->click();
    ASSERT_TRUE(asked);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return helpWindows > 0; }));
    TestSupport::spin(300); // a second window would show up by now
    watcher->stop();
    EXPECT_EQ(helpWindows, 1);
    EXPECT_TRUE(log.contains("only from an https service"));
    EXPECT_EQ(shownPage, 0);
    // In the language an earlier run saved: the reason names the refused plain http.
    EXPECT_TRUE(status.contains("https")) << status.toStdString();
    EXPECT_TRUE(offerBackWhileOpen);
    EXPECT_TRUE(newVersion->isVisible());

    // A download asked for in the help window fails in the window that asked.
    helpWindows = 0;
    m_app->helpDialogViewModel()->updateCommand()();
    TestSupport::spin(300);
    EXPECT_EQ(helpWindows, 0);
}

// After "Yes" in the title bar the help window shows the download running and how far it is,
// until it ends: here a server that sends half of a large installer and then stalls.
TEST_F(OnlineApp, ADownloadAskedForInTheTitleBarShowsHowFarItIsUntilItFails) {
    using Activity = HelpDialogViewModel::UpdateActivity;
    // Long enough for the window to show the stalled half, whatever the machine's load.
    NetTest::ScopedStallTimeout stallTime(5000);
    Server tls(Server::Transport::Tls);
    ASSERT_TRUE(tls.isListening()) << "openssl could not make a certificate";
    Server::trustCertificate();
    const QByteArray installer(4 * 1024 * 1024, 'x');
    offerInstaller(tls, installer);
    Server::Response stalled;
    stalled.kind = Server::Response::Kind::Stall;
    stalled.contentType = "application/octet-stream";
    stalled.body = installer;
    tls.setResponse("/pkg", stalled);
    start(tls);
    const std::shared_ptr<HelpDialogViewModel> model = m_app->helpDialogViewModel();
    auto *newVersion = m_app->mainWindow().findChild<QPushButton *>("newVersionBtn");
    ASSERT_NE(newVersion, nullptr);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return newVersion->isVisible(); }));

    // What the help window shows each time the download tells something, read right after the
    // window itself has followed.
    QPointer<HelpDialog> help;
    int helpWindows = 0;
    QVector<int> values;
    QStringList texts;
    QString failure;
    bool barAfterFailure = true;
    const auto look = [&] {
        auto *bar = help->findChild<QProgressBar *>("updateProgressBar");
        auto *label = help->findChild<QLabel *>("updateStatusLabel");
        if (model->updateActivity() == Activity::Downloading && bar->isVisibleTo(help)) {
            values << (bar->maximum() > 0 ? bar->value() : -1);
            texts << label->text();
            if (bar->value() == 500) {
                UiTest::saveArtifact(help, "help-title-bar-download-progress.png");
            }
        } else if (model->updateActivity() == Activity::DownloadFailed) {
            failure = label->isVisibleTo(help) ? label->text() : QString();
            barAfterFailure = bar->isVisibleTo(help);
            help->reject();
        }
    };
    bool asked = false;
    const std::unique_ptr<QTimer> watcher = answerYesAndWatchHelp(asked, [&](HelpDialog *dialog) {
        if (dialog == help) {
            return;
        }
        ++helpWindows;
        help = dialog;
        QObject::connect(model.get(), &HelpDialogViewModel::downloadProgressChanged, dialog, look);
        QObject::connect(model.get(), &HelpDialogViewModel::updateStatusChanged, dialog, look);
        look();
    });
    newVersion->click();
    ASSERT_TRUE(asked);
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return model->updateActivity() == Activity::DownloadFailed; }, 60000));
    TestSupport::spin(300); // a second window would show up by now
    watcher->stop();

    EXPECT_EQ(helpWindows, 1);
    EXPECT_EQ(model->updateFailure(), NetRCManager::Failure::TooSlow);
    // The window was there while the download ran, and counted up to the half that came.
    ASSERT_FALSE(values.isEmpty());
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(values.last(), 500);
    EXPECT_TRUE(texts.last().contains(" / ")) << texts.last().toStdString();
    // Then the failure, in place of the bar.
    EXPECT_FALSE(failure.isEmpty());
    EXPECT_NE(failure, texts.last());
    EXPECT_FALSE(barAfterFailure);
    EXPECT_TRUE(newVersion->isVisible());
}

TEST_F(OnlineApp, TheHelpWindowLearnsWhatBecameOfTheUpdateCheck) {
    using Activity = HelpDialogViewModel::UpdateActivity;
    {
        NetTest::ScopedStallTimeout stallTime(1000);
        Server server;
        Server::Response stalled;
        stalled.kind = Server::Response::Kind::Stall;
        stalled.body = R"({"var":"9.9.9"})";
        server.setResponse("/update_check.php", stalled);
        start(server);
        const std::shared_ptr<HelpDialogViewModel> model = m_app->helpDialogViewModel();
        EXPECT_EQ(model->updateActivity(), Activity::Checking);
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return model->updateActivity() == Activity::CheckFailed; }, 60000));
        EXPECT_EQ(model->updateFailure(), NetRCManager::Failure::TooSlow);
        m_app.reset();
    }
    QUrl gone;
    {
        Server closed;
        gone = closed.url();
    }
    m_service.reset(); // before the next one: its end clears the address
    m_service = std::make_unique<ScopedService>(gone.toString());
    m_app = std::make_unique<GlimoraApp>();
    const std::shared_ptr<HelpDialogViewModel> model = m_app->helpDialogViewModel();
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return model->updateActivity() == Activity::CheckFailed; }, 60000));
    EXPECT_EQ(model->updateFailure(), NetRCManager::Failure::Unreachable);
}

TEST_F(OnlineApp, AVerifiedInstallerIsStartedAndTheProgramMakesWayForIt) {
    Server tls(Server::Transport::Tls);
    ASSERT_TRUE(tls.isListening()) << "openssl could not make a certificate";
    Server::trustCertificate();
    QTemporaryDir marks;
    const QString started = marks.filePath("installer-ran");
    const QByteArray installer = "#!/bin/sh\necho ran > '" + started.toUtf8() + "'\n";
    offerInstaller(tls, installer);
    tls.setResponse("/pkg", Server::bytes(installer, "application/octet-stream"));
    start(tls);
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return m_app->helpDialogViewModel()->latestVersion() == "9.9.9"; }));

    LogCapture log;
    m_app->helpDialogViewModel()->updateCommand()();
    EXPECT_EQ(runEventLoop(60000), 0); // the program quit by itself
    EXPECT_TRUE(TestSupport::waitUntil([&] { return QFile::exists(started); }));
    // The help window said why the program was about to end.
    EXPECT_EQ(m_app->helpDialogViewModel()->updateActivity(),
              HelpDialogViewModel::UpdateActivity::Installing);

    // On its way out it reported the close time, with the start time of the open report.
    const QList<Server::Request> reports = tls.requests(kReportPath);
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reportBody(reports[1]).value("st"), reportBody(reports[0]).value("st"));
    EXPECT_NE(reportBody(reports[1]).value("ct").toString(), "");
    EXPECT_TRUE(log.contains("The application is exiting..."));
}

TEST_F(OnlineApp, AnInstallerThatDoesNotStartKeepsTheProgramRunning) {
    Server server;
    start(server);
    QTemporaryDir folder;
    const QString notExecutable = folder.filePath("install.run");
    ASSERT_TRUE(NetTest::writeFile(notExecutable, "#!/bin/sh\n"));
    ASSERT_TRUE(QFile::setPermissions(notExecutable, QFile::ReadOwner | QFile::WriteOwner));

    LogCapture log;
    for (const QString &path : {notExecutable, folder.filePath("missing.run")}) {
        ASSERT_TRUE(QMetaObject::invokeMethod(m_app.get(), "runInstallProcess",
                                              Qt::DirectConnection, Q_ARG(QString, path)));
    }
    EXPECT_TRUE(log.contains("The installer could not be started"));
    EXPECT_TRUE(log.contains("The installer does not exist"));
    EXPECT_EQ(runEventLoop(2500), 99); // nothing asked the program to quit
}

TEST_F(OnlineApp, TheCloseReportDoesNotHoldTheProgramForAServerThatNeverAnswers) {
    Server server;
    start(server);
    ASSERT_TRUE(server.waitForRequests(kReportPath));
    Server::Response silent;
    silent.kind = Server::Response::Kind::NeverAnswer;
    server.setResponse(kReportPath, silent);

    LogCapture log;
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    EXPECT_EQ(runEventLoop(60000), 0);
    EXPECT_EQ(server.requests(kReportPath).size(), 2);
    EXPECT_TRUE(log.contains("server reply:  QNetworkReply::OperationCanceledError"));
    EXPECT_TRUE(log.contains("The application is exiting..."));
}

TEST_F(OnlineApp, FeedbackFromTheHelpWindowIsSentWithOrWithoutItsArchive) {
    Server server;
    Server::Response held;
    held.kind = Server::Response::Kind::NeverAnswer;
    server.setResponse(kFeedbackPath, held);
    start(server);
    const std::shared_ptr<HelpDialogViewModel> model = m_app->helpDialogViewModel();

    model->sendFeedbackCommand()("the strip flickers", "tester@example.com");
    EXPECT_TRUE(model->sendingFeedback());
    ASSERT_TRUE(server.waitForRequests(kFeedbackPath));
    QList<Server::FormPart> parts = Server::formParts(server.requests(kFeedbackPath).value(0));
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].body,
              QStringLiteral("the strip flickers\r\n 联系方式:tester@example.com").toUtf8());
    EXPECT_TRUE(NetTest::zipEntries(parts[2].body).contains("tester@example.com.txt"));
    EXPECT_EQ(ConfigurationManager::instance()->globalValue("userContactInfo").toString(),
              "tester@example.com");

    server.setResponse(kFeedbackPath, Server::bytes("broken", "text/plain", 500));
    model->setAttachLogs(false);
    LogCapture log;
    model->sendFeedbackCommand()("no logs", "tester@example.com");
    ASSERT_TRUE(log.waitFor("An error occurred while sending the feedback data to the server"));
    EXPECT_FALSE(model->sendingFeedback());
    parts = Server::formParts(server.requests(kFeedbackPath).value(1));
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(parts[0].name(), "msg");
}

TEST_F(OnlineApp, WithoutAServiceTheProgramSaysSoOnceAndTheHelpWindowKnows) {
    LogCapture log;
    m_service = std::make_unique<ScopedService>(QString());
    m_app = std::make_unique<GlimoraApp>();
    EXPECT_EQ(log.count("[GlimoraApp]: No web service address"), 1);
    EXPECT_FALSE(m_app->helpDialogViewModel()->serviceAvailable());
}

} // namespace
