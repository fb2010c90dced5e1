#include "ADManager.h"

#include "ConfigurationManager.h"
#include "ReplyBodyLimit.h"
#include "ServiceAddress.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

namespace {
const QString kRequestPath = QStringLiteral("/app/get_advertisement_info.php");
const QString kCacheFile = QStringLiteral("/ad_images/ad.json");

// Writes the bytes under the path in one step: a reader sees the old file or the new one.
bool saveWhole(const QString &path, const QByteArray &bytes) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir(folder).exists()) {
        const bool made = QDir().mkpath(folder);
        qDebug() << "新建目录是否成功" << folder << ":" << made;
    }
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

bool isAcceptedLink(const QString &link) {
    return link.isEmpty() || ServiceAddress::isWebUrl(QUrl(link, QUrl::StrictMode));
}
} // namespace

ADManager::ADManager(QObject *parent)
    : QObject(parent) {}

ADManager::~ADManager() {
    // Replies still running die with the network access manager after this object's members:
    // none of them may reach a handler of a half-destroyed object.
    for (QNetworkReply *reply : m_network.findChildren<QNetworkReply *>()) {
        reply->disconnect(this);
        reply->abort();
    }
}

QString ADManager::resourcesPath() const {
    return ConfigurationManager::instance()->resourcesPath();
}

bool ADManager::isSafeFileName(const QString &name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(0));
}

void ADManager::start() {
    m_cachePath = resourcesPath() + kCacheFile;
    requestAdInfo();
}

void ADManager::requestAdInfo() {
    const QUrl url = ServiceAddress::url(kRequestPath);
    if (url.isEmpty()) {
        qDebug() << "ADManager::requestAdInfo no service address";
        return;
    }
    const QJsonObject body{
        {QStringLiteral("app_name"), QFileInfo(QCoreApplication::applicationFilePath()).fileName()},
        {QStringLiteral("var"), QCoreApplication::applicationVersion()},
    };
    QNetworkReply *reply =
        m_network.post(QNetworkRequest(url), QJsonDocument(body).toJson(QJsonDocument::Compact));
    ReplyBodyLimit::attach(reply, kMaxDescriptionSize);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { requestFinished(reply); });
}

void ADManager::requestFinished(QNetworkReply *reply) {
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
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const int enable = object.value(QStringLiteral("enable")).toInt(0);
    if (enable != 1) {
        qDebug() << "ADManager::requestFinished ad enable:" << enable;
        return;
    }
    const int version = object.value(QStringLiteral("vertion")).toInt(0);
    if (checkNeedUpdate(version)) {
        const QString imageUrl = object.value(QStringLiteral("ad1_image_url")).toString();
        const QString fileName = object.value(QStringLiteral("ad1_local_file_name")).toString();
        const QString href = object.value(QStringLiteral("ad1_image_href")).toString();
        if (!ServiceAddress::isWebUrl(QUrl(imageUrl, QUrl::StrictMode)) ||
            !isSafeFileName(fileName) || !isAcceptedLink(href)) {
            qWarning() << "ADManager::requestFinished refused advertisement: picture" << imageUrl
                       << "file" << fileName << "link" << href;
            return;
        }
        m_pendingDescription = body;
        downloadFiles({imageUrl}, {fileName}, href);
        return;
    }

    const QJsonObject local = readLocalJson();
    const QString fileName = local.value(QStringLiteral("ad1_local_file_name")).toString();
    const QString href = local.value(QStringLiteral("ad1_image_href")).toString();
    if (!isSafeFileName(fileName) || !isAcceptedLink(href)) {
        qDebug() << "ADManager::requestFinished no usable cached advertisement:" << fileName
                 << href;
        return;
    }
    const QString path = resourcesPath() + QLatin1Char('/') + fileName;
    qDebug() << "ADManager::requestFinished use local ad state:" << path << " ulr:" << href;
    Q_EMIT sendUpadteDone(path, href);
}

bool ADManager::checkNeedUpdate(int serverVersion) {
    const int local = readLocalJson().value(QStringLiteral("vertion")).toInt(0);
    const bool result = serverVersion != local;
    qDebug() << "ADManager::checkNeedUpdate local:" << local << " , server:" << serverVersion
             << " result:" << result;
    return result;
}

void ADManager::downloadFiles(QStringList urls, QStringList fileNames, QString hrefUrl) {
    for (int i = 0; i < urls.size() && i < fileNames.size(); ++i) {
        qDebug() << "ADManager::downloadFiles " << urls.at(i);
        QNetworkReply *reply = m_network.get(QNetworkRequest(QUrl(urls.at(i))));
        ReplyBodyLimit::attach(reply, kMaxImageSize);
        const QString fileName = fileNames.at(i);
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
    const QByteArray body = limit->body();
    // An error page or a cut-off body is no picture: the picture shown so far stays, and the
    // description is not cached, so the next start tries again.
    if (reply->error() != QNetworkReply::NoError || limit->exceeded() ||
        QImage::fromData(body).isNull()) {
        qWarning() << "ADManager::downloadFiles no picture from" << reply->url().toString()
                   << reply->errorString();
        return;
    }
    const QString path = resourcesPath() + QLatin1Char('/') + fileName;
    if (!saveWhole(path, body)) {
        qDebug() << "Failed to save image file.";
        return;
    }
    qDebug() << "Download " << path << " ok";
    if (last && !m_pendingDescription.isEmpty()) {
        if (saveWhole(m_cachePath, m_pendingDescription)) {
            qDebug() << "ADManager::requestFinished JSON data written to file successfully."
                     << m_cachePath;
        } else {
            qDebug() << "ADManager::requestFinished Failed to write JSON data to file."
                     << m_cachePath;
        }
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
    const QJsonDocument document = QJsonDocument::fromJson(file.read(kMaxDescriptionSize), &error);
    if (error.error != QJsonParseError::NoError) {
        qDebug() << "ADManager::requestFinished " << m_cachePath
                 << " Failed to parse JSON:" << error.errorString();
        return QJsonObject();
    }
    return document.object();
}
