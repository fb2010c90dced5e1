#include "NetTestSupport.h"

#include "ADManager.h"
#include "ConfigurationManager.h"
#include "FeedbackManager.h"
#include "LogCapture.h"
#include "NetRCManager.h"
#include "ReplyBodyLimit.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using NetTest::ScopedService;
using Server = LoopbackHttpServer;

namespace {

// What a hostile service may do to any reply: far more than the limit unpacked from a small
// compressed body, a body without end, a body that stops half-way and keeps the line open.
constexpr qint64 kUnpackedSize = 256LL * 1024 * 1024;
constexpr qint64 kMemoryBoundKiB = 64 * 1024;
// Short, so the stalling cases end soon, yet long enough that a request on a busy machine
// reaches the server before nothing has moved for that long.
constexpr int kStallTimeMs = 5000;

enum class Body { Compressed, Endless, Stalled };

Server::Response hostile(Body body) {
    Server::Response response;
    switch (body) {
    case Body::Compressed: {
        static const QByteArray compressed = Server::gzipOfZeros(kUnpackedSize);
        response.body = compressed;
        response.contentEncoding = "gzip";
        break;
    }
    case Body::Endless:
        response.kind = Server::Response::Kind::Stream;
        response.length = -1;
        response.chunked = true;
        break;
    case Body::Stalled:
        response.kind = Server::Response::Kind::Stall;
        response.body = QByteArray(30000, 'x'); // under every limit: only time ends it
        break;
    }
    return response;
}

// Every exchange of the online services against one TLS service: each row starts one exchange
// whose reply (on path) is hostile, and says when that exchange has ended.
class HostileServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        QCoreApplication::setApplicationVersion("1.0.0.231121");
        ASSERT_TRUE(m_tls.isListening()) << "openssl could not make a certificate";
        Server::trustCertificate();
        QDir(ConfigurationManager::instance()->resourcesPath()).removeRecursively();
        QDir().mkpath(ConfigurationManager::instance()->resourcesPath());
        ASSERT_FALSE(hostile(Body::Compressed).body.isEmpty()) << "gzip is missing";
    }
    void TearDown() override {
        QDir(ConfigurationManager::instance()->resourcesPath()).removeRecursively();
    }

public: // the rows of the table reach the fixture through a reference
    struct Exchange {
        const char *what;
        QByteArray path;
        bool endlessApplies; // the installer is streamed to a file of up to 1 GiB: not endless
        // Sets the scene, starts the exchange and returns the test that it has ended.
        std::function<std::function<bool()>(HostileServiceTest &, LogCapture &)> start;
    };

    QString url(const QByteArray &path) const { return m_tls.urlText() + QString(path); }
    void announceInstaller() {
        m_tls.setResponse("/update_check.php",
                          Server::json(QJsonDocument(QJsonObject{{"var", "9.0"},
                                                                 {"download_url", url("/pkg")},
                                                                 {"md5", "00"}})
                                           .toJson()));
    }
    void describeAdvertisement(int version) {
        m_tls.setResponse("/app/get_advertisement_info.php",
                          Server::json(QJsonDocument(QJsonObject{{"enable", 1},
                                                                 {"vertion", version},
                                                                 {"ad1_image_url", url("/img")},
                                                                 {"ad1_local_file_name", "ad.png"},
                                                                 {"ad1_image_href", ""}})
                                           .toJson()));
    }

    Server m_tls{Server::Transport::Tls};
    ScopedService m_service{m_tls.urlText()};
    NetRCManager m_manager;
    FeedbackManager m_feedback;
    std::unique_ptr<ADManager> m_ad;
    int m_version = 0;
};

TEST_F(HostileServiceTest, EveryExchangeEndsWithItsMemoryBoundedWhateverTheServiceSends) {
    const Exchange exchanges[] = {
        {"update check", "/update_check.php", true,
         [](HostileServiceTest &t, LogCapture &) -> std::function<bool()> {
             auto spy =
                 std::make_shared<QSignalSpy>(&t.m_manager, &NetRCManager::versionCheckFinished);
             t.m_manager.checkVersion();
             return [spy] {
                 return spy->count() > 0;
             };
         }},
        {"installer download", "/pkg", false,
         [](HostileServiceTest &t, LogCapture &) -> std::function<bool()> {
             t.announceInstaller();
             QSignalSpy checked(&t.m_manager, &NetRCManager::versionCheckFinished);
             t.m_manager.checkVersion();
             if (!checked.wait(30000)) {
                 return [] {
                     return false;
                 };
             }
             auto spy = std::make_shared<QSignalSpy>(&t.m_manager, &NetRCManager::downloadFinished);
             t.m_manager.downloadLatestApp();
             return [spy] {
                 return spy->count() > 0;
             };
         }},
        {"feedback reply", "/app/logupload.php", true,
         [](HostileServiceTest &t, LogCapture &) -> std::function<bool()> {
             auto done = std::make_shared<bool>(false);
             t.m_feedback.setUserMsg("hello");
             t.m_manager.sendFeedback(
                 &t.m_feedback, [done] { *done = true; },
                 [done](QNetworkReply::NetworkError) { *done = true; }, false);
             return [done] {
                 return *done;
             };
         }},
        {"open-time report", "/activate.php", true,
         [](HostileServiceTest &t, LogCapture &log) -> std::function<bool()> {
             t.m_manager.uploadAppOnOffTime("20240102030405", QString());
             return [&log] {
                 return log.contains("uploadAppOnOffTime  server reply:");
             };
         }},
        {"close-time report", "/activate.php", true,
         [](HostileServiceTest &t, LogCapture &) -> std::function<bool()> {
             // Returns only when the exchange has ended, within its own bound.
             QElapsedTimer waited;
             waited.start();
             t.m_manager.uploadAppOnOffTime("20240102030405", "20240102040506");
             EXPECT_LE(waited.elapsed(), NetRCManager::kCloseReportWaitMs + 1000);
             return [] {
                 return true;
             };
         }},
        {"advertisement description", "/app/get_advertisement_info.php", true,
         [](HostileServiceTest &t, LogCapture &log) -> std::function<bool()> {
             t.m_ad = std::make_unique<ADManager>();
             t.m_ad->start();
             return [&log] {
                 return log.contains("ADManager::requestFinished");
             };
         }},
        {"advertisement picture", "/img", true,
         [](HostileServiceTest &t, LogCapture &log) -> std::function<bool()> {
             t.describeAdvertisement(++t.m_version);
             t.m_ad = std::make_unique<ADManager>();
             t.m_ad->start();
             return [&log] {
                 return log.contains("no picture from");
             };
         }},
    };
    const struct {
        const char *what;
        Body body;
    } bodies[] = {
        {"gzip-encoded body unpacking to 256 MiB", Body::Compressed},
        {"endless chunked body", Body::Endless},
        {"body stalling half-way", Body::Stalled},
    };
    for (const Exchange &exchange : exchanges) {
        for (const auto &body : bodies) {
            if (body.body == Body::Endless && !exchange.endlessApplies) {
                continue;
            }
            SCOPED_TRACE(std::string(exchange.what) + ", " + body.what);
            // Only a stalling body waits for the stall time; the others end by their limit.
            NetTest::ScopedStallTimeout stallTime(
                body.body == Body::Stalled ? kStallTimeMs : ReplyBodyLimit::kDefaultStallTimeoutMs);
            m_tls.setResponse(exchange.path, hostile(body.body));
            const int requestsBefore = m_tls.requests(exchange.path).size();
            LogCapture log;
            TestSupport::resetPeakResident();
            const qint64 before = TestSupport::residentBytes() / 1024;

            const std::function<bool()> ended = exchange.start(*this, log);
            ASSERT_TRUE(TestSupport::waitUntil(ended, 60000));
            const qint64 peak = TestSupport::peakResidentBytes() / 1024;
            EXPECT_LT(peak - before, kMemoryBoundKiB)
                << "peak " << peak << " KiB, before " << before << " KiB";

            const QList<Server::Request> requests = m_tls.requests(exchange.path);
            ASSERT_EQ(requests.size(), requestsBefore + 1);
            EXPECT_EQ(requests.last().header("accept-encoding"), "identity");
            m_ad.reset();
        }
    }
    // Nothing the hostile replies carried was kept as a picture or an installer.
    EXPECT_EQ(QDir(ConfigurationManager::instance()->resourcesPath())
                  .entryList(QDir::Files | QDir::NoDotAndDotDot),
              QStringList());
}

// A stalled update check is given up after the stall time and says so; the answer of a later
// check is taken as ever.
TEST_F(HostileServiceTest, AStalledCheckIsToldAsTooSlow) {
    NetTest::ScopedStallTimeout stallTime(kStallTimeMs);
    m_tls.setResponse("/update_check.php", hostile(Body::Stalled));
    QSignalSpy finished(&m_manager, &NetRCManager::versionCheckFinished);
    m_manager.checkVersion();
    EXPECT_TRUE(m_manager.isCheckingVersion());
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_EQ(finished.at(0).at(0).value<NetRCManager::Failure>(), NetRCManager::Failure::TooSlow);
    EXPECT_FALSE(m_manager.isCheckingVersion());

    // A server that never sends a byte after the request is given up the same way.
    Server::Response silent;
    silent.kind = Server::Response::Kind::NeverAnswer;
    m_tls.setResponse("/update_check.php", silent);
    m_manager.checkVersion();
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_EQ(finished.at(1).at(0).value<NetRCManager::Failure>(), NetRCManager::Failure::TooSlow);
}

TEST(UnreachableService, ACheckOfAServiceThatIsNotThereIsToldAsUnreachable) {
    QUrl address;
    {
        Server gone;
        address = gone.url();
    }
    ScopedService service(address.toString());
    NetRCManager manager;
    QSignalSpy finished(&manager, &NetRCManager::versionCheckFinished);
    manager.checkVersion();
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_EQ(finished.at(0).at(0).value<NetRCManager::Failure>(),
              NetRCManager::Failure::Unreachable);
}

} // namespace
