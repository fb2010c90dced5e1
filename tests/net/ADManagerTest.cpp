/*
 * Drives ADManager against a loopback HTTP server and checks the requests it makes, the files it
 * leaves in the resources folder and the sendUpadteDone signals it emits. A test sets the
 * description reply first, then creates the client, attaches its spies and calls start(), because
 * the work happens later in the event loop of this same thread. The client compares the served
 * version with the one in its cache file to choose between the saved picture and a new download.
 * The tests share one resources folder on disk, so it is emptied around them. The later tests
 * connect the signal to a HomePage as well, to follow a picture through to decoding.
 */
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

#include "HomePage.h"
#include "ImageWidget.h"

#include <gtest/gtest.h>

using NetTest::ScopedService;
using Server = LoopbackHttpServer;

namespace {

const QByteArray kInfoPath = "/app/get_advertisement_info.php";
const QString kLink = QStringLiteral("https://glimora.example/offer");

// A plain 40 x 20 picture as PNG bytes. The tests compare saved files with such bytes one for one,
// so a picture that was decoded and written again would not pass unless the encoder happened to
// repeat them.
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

// Gives each test its own server, with empty request lists, and an empty resources folder. Counts
// such as "one picture request" therefore start from zero in a test, but they add up over the
// cases of a loop inside it.
class ADManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_server.isListening());
        // Leftovers from an earlier run would count as a cached advertisement or as a saved
        // picture, so the folder is removed and made again before the client exists.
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
        // The keys are spelled the way the client reads them, "vertion" included; correcting one
        // here would make the client miss the value.
        return QJsonDocument(QJsonObject{{"enable", 1},
                                         {"vertion", version},
                                         {"ad1_image_url", imageUrl},
                                         {"ad1_local_file_name", fileName},
                                         {"ad1_image_href", link}})
            .toJson();
    }
    // Starts a client and waits until it has handled the description.
    void run(ADManager &manager) {
        // Cases in a loop ask for the same path again and again. Waiting for one more than the
        // present count keeps an earlier case's request from ending the wait too soon.
        const int before = m_server.requests(kInfoPath).size();
        manager.start();
        ASSERT_TRUE(m_server.waitForRequests(kInfoPath, before + 1));
        // The server has seen the request at this point, but the client has yet to receive the
        // reply. Most callers go on to check that something did not happen, so there is no signal
        // to wait for and a fixed time has to do.
        TestSupport::spin(300);
    }
    QString cachePath() const { return resources() + "/ad_images/ad.json"; }

    // The order of these members matters: m_service takes its address from m_server, so the server
    // has to be constructed first, and it is also destroyed after the service setting.
    Server m_server;
    ScopedService m_service{m_server.urlText()};
    const QByteArray m_picture = png(Qt::darkCyan);
};

TEST_F(ADManagerTest, ANewAdvertisementIsSavedCachedAndAnnouncedAfterItsPicture) {
    const QByteArray reply = description(3, "ad1.png");
    m_server.setResponse(kInfoPath, Server::json(reply));
    ADManager manager;
    // The spy is attached before start() so that it misses nothing. wait() needs an emission that
    // comes while it runs, so this also relies on start() returning before the client announces.
    QSignalSpy done(&manager, &ADManager::sendUpadteDone);
    manager.start();
    ASSERT_TRUE(done.wait(TestSupport::kWaitMs));

    EXPECT_EQ(done.at(0).at(0).toString(), resources() + "/ad1.png");
    EXPECT_EQ(done.at(0).at(1).toString(), kLink);
    EXPECT_EQ(NetTest::readFile(resources() + "/ad1.png"), m_picture);
    // The cache holds the reply byte for byte, not a version of it written anew from the parsed
    // values.
    EXPECT_EQ(NetTest::readFile(cachePath()), reply);

    // value(0) gives an empty request if none arrived, so the comparisons below fail instead of
    // reading past the end of the list.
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
    // Still the one request of the first client: version 3 was served and version 3 was in the
    // cache.
    EXPECT_EQ(m_server.requests("/img/ad.png").size(), 1);

    // Any other version counts as new, also a lower one.
    m_server.setResponse(kInfoPath, Server::json(description(2, "ad2.png")));
    ADManager lower;
    QSignalSpy lowerDone(&lower, &ADManager::sendUpadteDone);
    lower.start();
    ASSERT_TRUE(lowerDone.wait(TestSupport::kWaitMs));
    EXPECT_EQ(lowerDone.at(0).at(0).toString(), resources() + "/ad2.png");
    // Version 2 differs from the cached 3, so the picture is fetched a second time although the
    // number went down.
    EXPECT_EQ(m_server.requests("/img/ad.png").size(), 2);
}

TEST_F(ADManagerTest, WhatIsNoPictureIsNeitherSavedNorCached) {
    // A good version 3 goes first, so that the cases have a cache file and a picture which a
    // failed version 4 could damage.
    m_server.setResponse(kInfoPath, Server::json(description(3, "ad1.png")));
    {
        ADManager first;
        QSignalSpy done(&first, &ADManager::sendUpadteDone);
        first.start();
        ASSERT_TRUE(done.wait(TestSupport::kWaitMs));
    }
    const QByteArray cached = NetTest::readFile(cachePath());

    // The last case carries a proper PNG, so only its status of 500 can be the ground for refusing
    // it.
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
        // Version 4 never gets into the cache, so each case is new to the client again and leads
        // to exactly one more picture request to wait for.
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
    // Where "../evil.png" would land if it were joined to the resources folder. The same path
    // serves as the absolute name in one case and as the file that must not appear in all of them.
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
        {"newline", "ad\n.png", "/img/ad.png", kLink},
        {"tab", "ad\t.png", "/img/ad.png", kLink},
        {"carriage return", "ad.png\r", "/img/ad.png", kLink},
        {"delete", "ad\x7f.png", "/img/ad.png", kLink},
        {"C1 control", QStringLiteral("ad\u0085.png"), "/img/ad.png", kLink},
        {"the cache folder", "ad_images", "/img/ad.png", kLink},
        {"the installer", "install.run", "/img/ad.png", kLink},
        {"the installer being downloaded", "install.run.Ab12Cd", "/img/ad.png", kLink},
        {"local picture address", "ad.png", "file:///etc/hostname", kLink},
        {"script link", "ad.png", "/img/ad.png", "javascript:alert(1)"},
        {"file link", "ad.png", "/img/ad.png", "file:///home"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        m_server.setResponse(kInfoPath,
                             Server::json(description(5, c.fileName, c.imagePath, c.link)));
        // Created before the client, so that the refusal is captured however early it is logged.
        LogCapture log;
        ADManager manager;
        QSignalSpy done(&manager, &ADManager::sendUpadteDone);
        run(manager);
        EXPECT_TRUE(log.contains("refused advertisement"));
        EXPECT_EQ(done.count(), 0);
        // The list covers the whole test, so an empty one here also speaks for the cases that ran
        // before.
        EXPECT_TRUE(m_server.requests("/img/ad.png").isEmpty());
        EXPECT_FALSE(QFile::exists(outside));
        EXPECT_FALSE(QFile::exists(cachePath()));
        // Stricter than looking for the named file: a temporary file, a sub-folder or an empty
        // ad_images folder would fail it too.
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
    // The same version as in the cache, so the client turns to the cached description, whose file
    // name leads two folders up. The count of zero also rules out that it announces ignored.png
    // instead.
    m_server.setResponse(kInfoPath, Server::json(description(7, "ignored.png")));
    ADManager manager;
    QSignalSpy done(&manager, &ADManager::sendUpadteDone);
    run(manager);
    EXPECT_EQ(done.count(), 0);
}

} // namespace

namespace {

// The CRC of a PNG chunk, over its type and data.
quint32 pngCrc(const QByteArray &bytes) {
    quint32 crc = 0xffffffffU;
    for (const char byte : bytes) {
        // char may be signed. Without the cast a byte of 0x80 or above would be widened with ones
        // and flip the upper 24 bits of the sum as well.
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            // 0U - (crc & 1U) is all ones when the lowest bit is set and zero otherwise, so the
            // polynomial is applied only for a set bit, without a branch.
            crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
        }
    }
    return ~crc;
}

// Overwrites size bytes in place, the highest first; the range must already exist. For 60000,
// which is 0xEA60, a size of 2 writes EA 60 and a size of 4 writes 00 00 EA 60.
void putBigEndian(QByteArray &bytes, int at, quint32 value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes[at + i] = static_cast<char>((value >> (8 * (size - 1 - i))) & 0xff);
    }
}

QByteArray encoded(const QImage &image, const char *format) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return buffer.data();
}

// Pixels that look random but are the same in every run, because the seed is fixed. They hardly
// compress, so the encoded data grows with the picture and a cut through the file lands in pixel
// data.
QImage noise(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    quint32 state = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1664525U + 1013904223U;
            // The low bits of such a generator repeat after short periods, so the upper 24 are
            // used as red, green and blue.
            image.setPixel(x, y, state >> 8);
        }
    }
    return image;
}

// A real small PNG whose header declares the given size.
QByteArray pngDeclaring(int width, int height) {
    QByteArray bytes = encoded(noise(40, 20), "PNG");
    // Signature (8), chunk length (4), "IHDR" (4), width, height, then the rest of the 13 data
    // bytes, then the CRC over type and data.
    putBigEndian(bytes, 16, static_cast<quint32>(width), 4);
    putBigEndian(bytes, 20, static_cast<quint32>(height), 4);
    // Has to follow both writes, since the sum covers them. The type starts at 12 and takes 4
    // bytes, the data takes 13, so 17 bytes are summed and the CRC stands at 12 + 17 = 29. With
    // the old CRC a reader could reject the file as damaged before it looks at the size.
    putBigEndian(bytes, 29, pngCrc(bytes.mid(12, 17)), 4);
    return bytes;
}

// A real small JPEG whose frame header declares the given size.
QByteArray jpegDeclaring(int width, int height) {
    QByteArray bytes = encoded(noise(40, 20), "JPEG");
    // The length is given because the two bytes are data, not text. If the marker is missing the
    // result is empty, which the test catches with its isEmpty() check before using the picture.
    const int frame = bytes.indexOf(QByteArray("\xff\xc0", 2));
    if (frame < 0) {
        return QByteArray();
    }
    // Marker (2), length (2), precision (1), height (2), width (2).
    putBigEndian(bytes, frame + 5, static_cast<quint32>(height), 2);
    // Height comes before width here, the reverse of PNG. The offsets count from the marker: 2 + 2
    // + 1 = 5 for the height and 7 for the width. Two bytes hold at most 65535, so 60000 still
    // fits.
    putBigEndian(bytes, frame + 7, static_cast<quint32>(width), 2);
    return bytes;
}

const QByteArray kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"60000\" "
                        "height=\"60000\"><image href=\"file:///etc/hostname\" width=\"60000\" "
                        "height=\"60000\"/></svg>";

// The advertisement client and the home page it feeds, as the program joins them.
class AdPictureTest : public ADManagerTest {
protected:
    void SetUp() override {
        ADManagerTest::SetUp();
        m_page = std::make_unique<HomePage>();
    }
    ImageWidget *box() const { return m_page->findChild<ImageWidget *>("ADBox1"); }
    // Writes only what the client needs to show a saved picture. The version has to equal the
    // served one, or the client treats the advertisement as new and ignores the saved file.
    void writeCache(int version, const QString &fileName) {
        ASSERT_TRUE(NetTest::writeFile(cachePath(),
                                       QJsonDocument(QJsonObject{{"vertion", version},
                                                                 {"ad1_local_file_name", fileName},
                                                                 {"ad1_image_href", kLink}})
                                           .toJson()));
    }

    // The page is never shown here: the built-in picture is still only named.
    bool showsTheBuiltInPicture() const {
        return box()->imgFile() == QLatin1String(":/images/product00_h.png") &&
               box()->img().isNull();
    }

    std::unique_ptr<HomePage> m_page;
};

TEST_F(AdPictureTest, APictureTooLargeOrOfAnotherFormatIsRefusedBeforeDecoding) {
    const QByteArray truncated = [] {
        const QByteArray whole = encoded(noise(300, 200), "PNG");
        // Multiplies before dividing, as 6 / 10 alone is zero in whole numbers. The first 60
        // percent keep the header with its true size, so the loss shows only when the pixels are
        // decoded.
        return whole.left(whole.size() * 6 / 10);
    }();
    // 4097 is tried once as width and once as height, each beside a small other side, so both
    // limits are tested on their own. The next test accepts 4096, which puts the border between
    // the two.
    const struct {
        const char *what;
        QByteArray picture;
        bool passesTheHeaderCheck; // only decoding can tell
    } cases[] = {
        {"PNG declaring 60000 x 60000", pngDeclaring(60000, 60000), false},
        {"PNG declaring 4097 x 10", pngDeclaring(4097, 10), false},
        {"JPEG declaring 60000 x 60000", jpegDeclaring(60000, 60000), false},
        {"JPEG declaring 10 x 4097", jpegDeclaring(10, 4097), false},
        {"SVG", kSvg, false},
        {"BMP", encoded(noise(10, 10), "BMP"), false},
        {"truncated PNG", truncated, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.picture.isEmpty());
        const QString path = resources() + "/ad.png";
        for (const bool cached : {false, true}) {
            SCOPED_TRACE(cached ? "from the cache" : "downloaded");
            // Each pass starts without files, so the pass from the cache finds just what it writes
            // itself and not what the download left.
            QDir(resources()).removeRecursively();
            QDir().mkpath(resources());
            // Everything is served as image/png, SVG and BMP included, so a refusal has to come
            // from the bytes and not from the declared type.
            m_server.setResponse("/img/ad.png", Server::bytes(c.picture, "image/png"));
            m_server.setResponse(kInfoPath, Server::json(description(7, "ad.png")));
            if (cached) {
                writeCache(7, "ad.png");
                ASSERT_TRUE(NetTest::writeFile(path, c.picture));
            }
            const int fetched = m_server.requests("/img/ad.png").size();
            LogCapture log;
            ADManager manager;
            QObject::connect(&manager, &ADManager::sendUpadteDone, m_page.get(),
                             &HomePage::setADBox1);
            QSignalSpy announced(&manager, &ADManager::sendUpadteDone);
            manager.start();
            if (c.passesTheHeaderCheck) {
                // Decoding on the worker fails: the file goes, the box keeps its picture.
                ASSERT_TRUE(log.waitFor("Feilad to load AD iamge"));
                // The client checks no more than the header and announces the file once; it is the
                // page that finds the picture broken.
                EXPECT_EQ(announced.count(), 1);
            } else {
                // A cached picture that fails is removed and fetched again, and fails again.
                ASSERT_TRUE(log.waitFor("no picture from"));
                // One request in either pass: the first download without a cache, or the new
                // attempt after the saved file was refused.
                EXPECT_EQ(m_server.requests("/img/ad.png").size(), fetched + 1);
                TestSupport::spin(100);
                EXPECT_EQ(announced.count(), 0);
                EXPECT_FALSE(QFile::exists(cachePath()));
            }
            EXPECT_FALSE(QFile::exists(path));
            EXPECT_TRUE(showsTheBuiltInPicture());
        }
    }
}

TEST_F(AdPictureTest, AnAcceptedPictureIsDecodedAndShown) {
    const struct {
        const char *what;
        QByteArray picture;
    } cases[] = {
        {"PNG", encoded(noise(40, 20), "PNG")},
        {"JPEG", encoded(noise(40, 20), "JPEG")},
        {"PNG of 4096 x 1", encoded(noise(4096, 1), "PNG")},
    };
    int version = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        m_server.setResponse("/img/ad.png", Server::bytes(c.picture, "image/png"));
        // The file name stays the same while the version rises, so each case is fetched as new and
        // has to replace the picture of the one before.
        m_server.setResponse(kInfoPath, Server::json(description(++version, "ad.png")));
        ADManager manager;
        QObject::connect(&manager, &ADManager::sendUpadteDone, m_page.get(), &HomePage::setADBox1);
        // Listens to the page and not to the client, because the announcement comes before the
        // decoding is finished and the box would still be without its picture.
        QSignalSpy shown(m_page.get(), &HomePage::adPictureShown);
        manager.start();
        ASSERT_TRUE(shown.wait(30000));
        EXPECT_EQ(box()->img().size(), QImage::fromData(c.picture).size());
        EXPECT_EQ(NetTest::readFile(resources() + "/ad.png"), c.picture);
    }
}

// Under an https service the picture comes over https too: nobody on the way learns of the
// request or swaps the picture.
TEST(AdOverHttps, PictureAddressesOfAnHttpsServiceAreHttpsOnly) {
    Server tls(Server::Transport::Tls);
    ASSERT_TRUE(tls.isListening()) << "openssl could not make a certificate";
    // Needed before the first client starts; the certificate was made for this test, so a client
    // that verifies it would otherwise end the connection before any description arrives.
    Server::trustCertificate();
    // A working server that has the picture ready. No connection to it then means that the client
    // did not try, not that it tried and failed.
    Server plain;
    ScopedService service(tls.urlText());
    QDir(resources()).removeRecursively();
    const QByteArray picture = encoded(noise(40, 20), "PNG");
    tls.setResponse("/img/ad.png", Server::bytes(picture, "image/png"));
    plain.setResponse("/img/ad.png", Server::bytes(picture, "image/png"));

    const struct {
        const char *what;
        QString address;
        bool shown;
    } cases[] = {
        {"http address", plain.urlText() + "/img/ad.png", false},
        {"https address", tls.urlText() + "/img/ad.png", true},
    };
    int version = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tls.setResponse(kInfoPath,
                        Server::json(QJsonDocument(QJsonObject{{"enable", 1},
                                                               {"vertion", ++version},
                                                               {"ad1_image_url", c.address},
                                                               {"ad1_local_file_name", "ad.png"},
                                                               {"ad1_image_href", kLink}})
                                         .toJson()));
        LogCapture log;
        ADManager manager;
        QSignalSpy done(&manager, &ADManager::sendUpadteDone);
        manager.start();
        if (c.shown) {
            ASSERT_TRUE(done.wait(30000));
        } else {
            // The log line marks the decision. The short wait after it leaves time for an
            // announcement that should not come.
            ASSERT_TRUE(log.waitFor("refused advertisement"));
            TestSupport::spin(200);
            EXPECT_EQ(done.count(), 0);
        }
    }
    // Counts connections and not requests, so even one opened without asking for anything would
    // show.
    EXPECT_EQ(plain.connectionCount(), 0);
    QDir(resources()).removeRecursively();
}

} // namespace
