/*
 * Runs one round of asking a service for an advertisement, which ends either in sendUpadteDone
 * with a local picture path and link, or in a log line and no signal. The description's reply
 * leads to the cached picture or to a download, and both steps go on in handlers of the reply's
 * finished signal. The raw description waits in m_pendingDescription until its picture is on disk
 * and is cached only then. The version compared at the next start is therefore that of a picture
 * that was saved.
 */
#include "ADManager.h"

#include "AdPicture.h"
#include "ConfigurationManager.h"
#include "NetRCManager.h"
#include "PrivateFiles.h"
#include "ReplyBodyLimit.h"
#include "ServiceAddress.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

#include <algorithm>

namespace {
const QString kRequestPath = QStringLiteral("/app/get_advertisement_info.php");
const QString kCacheFolder = QStringLiteral("ad_images");
// Starts with a slash because it is appended straight to the resources path. It is built from
// kCacheFolder, which must stay defined above it: globals of one source file are initialized from
// top to bottom.
const QString kCacheFile = QLatin1Char('/') + kCacheFolder + QStringLiteral("/ad.json");

// Writes the bytes under the path in one step: a reader sees the old file or the new one.
bool saveWhole(const QString &path, const QByteArray &bytes) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir(folder).exists()) {
        const bool made = PrivateFiles::makeFolder(folder);
        qDebug() << "新建目录是否成功" << folder << ":" << made;
    }
    // A new file would be made by the umask; it is the user's alone before it gets its name.
    QSaveFile file(path);
    // The chain stops at the first failure, a short write included. Without a commit, QSaveFile
    // drops its temporary file and the old file stays as it was.
    return file.open(QIODevice::WriteOnly) &&
           file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
           file.write(bytes) == bytes.size() && file.commit();
}

// An empty link passes, as a picture may come without one. StrictMode keeps QUrl from repairing a
// malformed address, which its tolerant default would do.
bool isAcceptedLink(const QString &link) {
    return link.isEmpty() || ServiceAddress::isWebUrl(QUrl(link, QUrl::StrictMode));
}

// A picture address the service may name: a web address, and under an https service an https
// one, so that nobody on the way learns of the request or swaps the picture.
bool isAcceptedPictureUrl(const QString &address) {
    const QUrl url(address, QUrl::StrictMode);
    return ServiceAddress::isWebUrl(url) &&
           (!ServiceAddress::isSecure() || url.scheme().toLower() == QLatin1String("https"));
}

bool hasControlCharacter(const QString &text) {
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}
} // namespace

ADManager::ADManager(QObject *parent)
    : QObject(parent) {}

ADManager::~ADManager() {
    m_network.abortAll();
}

QString ADManager::resourcesPath() const {
    return ConfigurationManager::instance()->resourcesPath();
}

// The name is later joined to the resources path, so a separator or ".." could lead out of that
// folder. The installer is matched as a prefix: if it were setup.exe, setup.exe.part would be
// refused too, while my-setup.exe would pass.
bool ADManager::isSafeFileName(const QString &name) {
    // The installer is written under a temporary name that begins with its own.
    const QString installer = QFileInfo(NetRCManager::installerPath()).fileName();
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !hasControlCharacter(name) && name != kCacheFolder && !name.startsWith(installer);
}

void ADManager::start() {
    // Must come before the request: the reply handler reads and writes the cache through this
    // path.
    m_cachePath = resourcesPath() + kCacheFile;
    requestAdInfo();
}

void ADManager::requestAdInfo() {
    const QUrl url = ServiceAddress::url(kRequestPath);
    if (url.isEmpty()) {
        qDebug() << "ADManager::requestAdInfo no service address";
        return;
    }
    // Only the last part of the program's path is sent: /opt/tool/bin/tool becomes tool.
    const QJsonObject body{
        {QStringLiteral("app_name"), QFileInfo(QCoreApplication::applicationFilePath()).fileName()},
        {QStringLiteral("var"), QCoreApplication::applicationVersion()},
    };
    QNetworkRequest request(url);
    ReplyBodyLimit::prepare(request);
    QNetworkReply *reply =
        m_network.manager().post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    ReplyBodyLimit::attach(reply, kMaxDescriptionSize);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { requestFinished(reply); });
}

void ADManager::requestFinished(QNetworkReply *reply) {
    // The reply is still emitting finished here, so it cannot be deleted directly. Deferring this
    // first covers each return below, and the reply stays valid until the handler ends.
    reply->deleteLater();
    const ReplyBodyLimit *limit = ReplyBodyLimit::of(reply);
    if (limit != nullptr && limit->exceeded()) {
        qWarning() << "ADManager::requestFinished the description is longer than" << limit->limit()
                   << "bytes and was not read";
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        qDebug() << "***ADManager::requestFinished requestFinished Error:" << reply->error();
        return;
    }
    qDebug() << "ADManager::requestFinished";
    const QByteArray body = limit != nullptr ? limit->body() : reply->readAll();
    // Text that is not JSON, or JSON that is not an object, gives an empty object. Its enable then
    // reads as 0 and the round ends at the next test; so does the string "1", which toInt does not
    // convert.
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const int enable = object.value(QStringLiteral("enable")).toInt(0);
    if (enable != 1) {
        qDebug() << "ADManager::requestFinished ad enable:" << enable;
        return;
    }
    const int version = object.value(QStringLiteral("vertion")).toInt(0);
    // With server version 5 and cached version 4 the cached picture is not even looked at. With 5
    // and 5 it is announced, and a download follows only if it fails its check.
    if (checkNeedUpdate(version) || !announceCached()) {
        fetchAdvertisement(object, body);
    }
}

void ADManager::fetchAdvertisement(const QJsonObject &object, const QByteArray &body) {
    const QString imageUrl = object.value(QStringLiteral("ad1_image_url")).toString();
    const QString fileName = object.value(QStringLiteral("ad1_local_file_name")).toString();
    const QString href = object.value(QStringLiteral("ad1_image_href")).toString();
    if (!isAcceptedPictureUrl(imageUrl) || !isSafeFileName(fileName) || !isAcceptedLink(href)) {
        qWarning() << "ADManager::requestFinished refused advertisement: picture"
                   << imageUrl.left(ReplyBodyLimit::kLoggedTextLength) << "file"
                   << fileName.left(ReplyBodyLimit::kLoggedTextLength) << "link"
                   << href.left(ReplyBodyLimit::kLoggedTextLength);
        return;
    }
    // Kept as the bytes received, so readLocalJson later finds the same keys, "vertion" included,
    // that the service sent.
    m_pendingDescription = body;
    downloadFiles({imageUrl}, {fileName}, href);
}

bool ADManager::announceCached() {
    const QJsonObject local = readLocalJson();
    const QString fileName = local.value(QStringLiteral("ad1_local_file_name")).toString();
    const QString href = local.value(QStringLiteral("ad1_image_href")).toString();
    // The cache is a file that may have changed since it was written, so its values pass the same
    // tests again. A missing or unparsable description ends here too, through its empty file name.
    if (!isSafeFileName(fileName) || !isAcceptedLink(href)) {
        qDebug() << "ADManager::requestFinished no usable cached advertisement:"
                 << fileName.left(ReplyBodyLimit::kLoggedTextLength)
                 << href.left(ReplyBodyLimit::kLoggedTextLength);
        return true; // nothing to show, and nothing to mend
    }
    const QString path = resourcesPath() + QLatin1Char('/') + fileName;
    // A cached picture is checked as a downloaded one is: one that fails (gone, damaged, or
    // planted) is removed with its description, and the advertisement fetched anew.
    if (!AdPicture::isAcceptableFile(path)) {
        qWarning() << "ADManager::requestFinished the cached picture is no usable picture:" << path;
        QFile::remove(path);
        // Without the description the local version reads as 0, so if the new download fails, a
        // nonzero server version still asks for an update at the next start.
        QFile::remove(m_cachePath);
        return false;
    }
    qDebug() << "ADManager::requestFinished use local ad state:" << path << " ulr:" << href;
    Q_EMIT sendUpadteDone(path, href);
    return true;
}

bool ADManager::checkNeedUpdate(int serverVersion) {
    const int local = readLocalJson().value(QStringLiteral("vertion")).toInt(0);
    // Any difference counts, not just a higher number: a service that goes back from 7 to 6 also
    // replaces the picture.
    const bool result = serverVersion != local;
    qDebug() << "ADManager::checkNeedUpdate local:" << local << " , server:" << serverVersion
             << " result:" << result;
    return result;
}

void ADManager::downloadFiles(QStringList urls, QStringList fileNames, QString hrefUrl) {
    for (int i = 0; i < urls.size() && i < fileNames.size(); ++i) {
        qDebug() << "ADManager::downloadFiles " << urls.at(i);
        QNetworkRequest request{QUrl(urls.at(i))};
        ReplyBodyLimit::prepare(request);
        QNetworkReply *reply = m_network.manager().get(request);
        ReplyBodyLimit::attach(reply, kMaxImageSize);
        const QString fileName = fileNames.at(i);
        // Lists of 3 and 2 entries give 2 pairs, and index 1 is the last. The single pair from
        // fetchAdvertisement is its own last.
        const bool last = i == std::min(urls.size(), fileNames.size()) - 1;
        connect(reply, &QNetworkReply::finished, this, [this, reply, fileName, hrefUrl, last] {
            onImageReply(reply, fileName, hrefUrl, last);
        });
    }
}

void ADManager::onImageReply(QNetworkReply *reply, const QString &fileName, const QString &hrefUrl,
                             bool last) {
    reply->deleteLater();
    const ReplyBodyLimit *limit = ReplyBodyLimit::of(reply);
    QByteArray body = limit->body();
    // The buffer reads from body without owning it, so body is declared first and outlives it. The
    // check moves only the buffer's position; body is later saved in full.
    QBuffer picture(&body);
    picture.open(QIODevice::ReadOnly);
    // An error page or a cut-off body is no picture: the picture shown so far stays, and the
    // description is not cached, so the next start tries again.
    if (reply->error() != QNetworkReply::NoError || limit->exceeded() ||
        !AdPicture::isAcceptable(&picture)) {
        qWarning() << "ADManager::downloadFiles no picture from" << reply->url().toString()
                   << (reply->error() != QNetworkReply::NoError
                           ? reply->errorString()
                           : QStringLiteral("(not a PNG or JPEG of at most 4096 x 4096)"));
        return;
    }
    const QString path = resourcesPath() + QLatin1Char('/') + fileName;
    // Returning here leaves the cached description as it was, so the new version is not recorded
    // without its picture.
    if (!saveWhole(path, body)) {
        qDebug() << "Failed to save image file.";
        return;
    }
    qDebug() << "Download " << path << " ok";
    // The picture goes first: were the description written before it, a stop in between could pair
    // the new version with the old picture under the same name.
    if (last && !m_pendingDescription.isEmpty()) {
        if (saveWhole(m_cachePath, m_pendingDescription)) {
            qDebug() << "ADManager::requestFinished JSON data written to file successfully."
                     << m_cachePath;
        } else {
            qDebug() << "ADManager::requestFinished Failed to write JSON data to file."
                     << m_cachePath;
        }
        // Cleared even when the write failed. The picture is saved and still announced; only the
        // record of its version is missing.
        m_pendingDescription.clear();
    }
    Q_EMIT sendUpadteDone(path, hrefUrl);
}

QJsonObject ADManager::readLocalJson() {
    QFile file(m_cachePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "ADManager::requestFinished Failed to open file." << m_cachePath;
        return QJsonObject();
    }
    QJsonParseError error;
    // Reads at most 65536 bytes, the limit set for the service's reply, so a description that was
    // accepted fits whole.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(kMaxDescriptionSize), &error);
    if (error.error != QJsonParseError::NoError) {
        qDebug() << "ADManager::requestFinished " << m_cachePath
                 << " Failed to parse JSON:" << error.errorString();
        return QJsonObject();
    }
    return document.object();
}
