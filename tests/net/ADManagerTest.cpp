#include "NetTestSupport.h"

#include "ADManager.h"
#include "ConfigurationManager.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

using NetTest::ScopedService;
using Server = LoopbackHttpServer;

namespace {

const QByteArray kInfoPath = "/app/get_advertisement_info.php";
const QString kLink = QStringLiteral("https://glimora.example/offer");

QByteArray png(const QColor &colour) {
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(colour);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

QString resources() {
    return ConfigurationManager::instance()->resourcesPath();
}

class ADManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_server.isListening());
        QDir(resources()).removeRecursively();
        QDir().mkpath(resources());
        m_server.setResponse("/img/ad.png", Server::bytes(m_picture, "image/png"));
    }
    void TearDown() override { QDir(resources()).removeRecursively(); }

    QByteArray description(int version, const QString &fileName,
                           const QString &imagePath = "/img/ad.png",
                           const QString &link = kLink) const {
        const QString imageUrl =
            imagePath.startsWith('/') ? m_server.urlText() + imagePath : imagePath;
        return QJsonDocument(QJsonObject{{"enable", 1},
                                         {"vertion", version},
                                         {"ad1_image_url", imageUrl},
                                         {"ad1_local_file_name", fileName},
                                         {"ad1_image_href", link}})
            .toJson();
    }
    // Starts a client and waits until it has handled the description.
    void run(ADManager &manager) {
        const int before = m_server.requests(kInfoPath).size();
        manager.start();
        ASSERT_TRUE(m_server.waitForRequests(kInfoPath, before + 1));
        TestSupport::spin(300);
    }
    QString cachePath() const { return resources() + "/ad_images/ad.json"; }

    Server m_server;
    ScopedService m_service{m_server.urlText()};
    const QByteArray m_picture = png(Qt::darkCyan);
};

TEST_F(ADManagerTest, ANewAdvertisementIsSavedCachedAndAnnouncedAfterItsPicture) {
    const QByteArray reply = description(3, "ad1.png");
    m_server.setResponse(kInfoPath, Server::json(reply));
    ADManager manager;
    QSignalSpy done(&manager, &ADManager::sendUpadteDone);
    manager.start();
    ASSERT_TRUE(done.wait(TestSupport::kWaitMs));

    EXPECT_EQ(done.at(0).at(0).toString(), resources() + "/ad1.png");
    EXPECT_EQ(done.at(0).at(1).toString(), kLink);
    EXPECT_EQ(NetTest::readFile(resources() + "/ad1.png"), m_picture);
    EXPECT_EQ(NetTest::readFile(cachePath()), reply);

    const Server::Request request = m_server.requests(kInfoPath).value(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body,
              "{\"app_name\":\"" +
                  QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() +
                  "\",\"var\":\"" + QCoreApplication::applicationVersion().toUtf8() + "\"}");

    // The next start with the same version shows the cached picture without fetching it.
    ADManager again;
    QSignalSpy shown(&again, &ADManager::sendUpadteDone);
    again.start();
    ASSERT_TRUE(shown.wait(TestSupport::kWaitMs));
    EXPECT_EQ(shown.at(0).at(0).toString(), resources() + "/ad1.png");
    EXPECT_EQ(shown.at(0).at(1).toString(), kLink);
    EXPECT_EQ(m_server.requests("/img/ad.png").size(), 1);

    // Any other version counts as new, also a lower one.
    m_server.setResponse(kInfoPath, Server::json(description(2, "ad2.png")));
    ADManager lower;
    QSignalSpy lowerDone(&lower, &ADManager::sendUpadteDone);
    lower.start();
    ASSERT_TRUE(lowerDone.wait(TestSupport::kWaitMs));
    EXPECT_EQ(lowerDone.at(0).at(0).toString(), resources() + "/ad2.png");
    EXPECT_EQ(m_server.requests("/img/ad.png").size(), 2);
}

TEST_F(ADManagerTest, WhatIsNoPictureIsNeitherSavedNorCached) {
    m_server.setResponse(kInfoPath, Server::json(description(3, "ad1.png")));
    {
        ADManager first;
        QSignalSpy done(&first, &ADManager::sendUpadteDone);
        first.start();
        ASSERT_TRUE(done.wait(TestSupport::kWaitMs));
    }
    const QByteArray cached = NetTest::readFile(cachePath());

    const struct {
        const char *what;
        Server::Response picture;
    } cases[] = {
        {"error page", Server::bytes("<html>not found</html>", "text/html", 404)},
        {"page instead of a picture", Server::bytes("<html>hello</html>", "text/html")},
        {"server error with a picture", Server::bytes(png(Qt::red), "image/png", 500)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        m_server.setResponse("/img/ad.png", c.picture);
        m_server.setResponse(kInfoPath, Server::json(description(4, "ad4.png")));
        const int fetched = m_server.requests("/img/ad.png").size();
        ADManager manager;
        QSignalSpy done(&manager, &ADManager::sendUpadteDone);
        manager.start();
        ASSERT_TRUE(m_server.waitForRequests("/img/ad.png", fetched + 1));
        TestSupport::spin(300);
        EXPECT_EQ(done.count(), 0);
        EXPECT_FALSE(QFile::exists(resources() + "/ad4.png"));
        EXPECT_EQ(NetTest::readFile(cachePath()), cached); // the next start tries again
        EXPECT_EQ(NetTest::readFile(resources() + "/ad1.png"), m_picture);
    }
}

TEST_F(ADManagerTest, HostileNamesAndLinksAreRefusedBeforeAnythingIsFetched) {
    const QString outside = QDir(resources()).absoluteFilePath("../evil.png");
    const struct {
        const char *what;
        QString fileName;
        QString imagePath;
        QString link;
    } cases[] = {
        {"parent folder", "../evil.png", "/img/ad.png", kLink},
        {"absolute path", outside, "/img/ad.png", kLink},
        {"sub-folder", "sub/evil.png", "/img/ad.png", kLink},
        {"backslash", "a\\..\\evil.png", "/img/ad.png", kLink},
        {"empty name", "", "/img/ad.png", kLink},
        {"dot", ".", "/img/ad.png", kLink},
        {"dot dot", "..", "/img/ad.png", kLink},
        {"local picture address", "ad.png", "file:///etc/hostname", kLink},
        {"script link", "ad.png", "/img/ad.png", "javascript:alert(1)"},
        {"file link", "ad.png", "/img/ad.png", "file:///home"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        m_server.setResponse(kInfoPath,
                             Server::json(description(5, c.fileName, c.imagePath, c.link)));
        LogCapture log;
        ADManager manager;
        QSignalSpy done(&manager, &ADManager::sendUpadteDone);
        run(manager);
        EXPECT_TRUE(log.contains("refused advertisement"));
        EXPECT_EQ(done.count(), 0);
        EXPECT_TRUE(m_server.requests("/img/ad.png").isEmpty());
        EXPECT_FALSE(QFile::exists(outside));
        EXPECT_FALSE(QFile::exists(cachePath()));
        EXPECT_EQ(QDir(resources()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList());
    }
}

TEST_F(ADManagerTest, NoOfferNoChange) {
    const struct {
        const char *what;
        Server::Response reply;
    } cases[] = {
        {"disabled", Server::json(R"({"enable":0,"vertion":9})")},
        {"not JSON", Server::bytes("<html>", "text/html")},
        {"enable as text", Server::json(R"({"enable":"1","vertion":9})")},
        {"error status", Server::json(R"({"enable":1,"vertion":9})", 500)},
        {"too long", Server::json(QByteArray(ADManager::kMaxDescriptionSize + 1, ' ') + "{}")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        m_server.setResponse(kInfoPath, c.reply);
        ADManager manager;
        QSignalSpy done(&manager, &ADManager::sendUpadteDone);
        run(manager);
        EXPECT_EQ(done.count(), 0);
        EXPECT_TRUE(m_server.requests("/img/ad.png").isEmpty());
        EXPECT_FALSE(QFile::exists(cachePath()));
    }
}

TEST_F(ADManagerTest, ACachedDescriptionNamingAFileOutsideIsNotShown) {
    ASSERT_TRUE(NetTest::writeFile(
        cachePath(), R"({"vertion":7,"ad1_local_file_name":"../../x.png","ad1_image_href":""})"));
    m_server.setResponse(kInfoPath, Server::json(description(7, "ignored.png")));
    ADManager manager;
    QSignalSpy done(&manager, &ADManager::sendUpadteDone);
    run(manager);
    EXPECT_EQ(done.count(), 0);
}

} // namespace
