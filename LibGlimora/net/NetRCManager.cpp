#include "NetRCManager.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "FeedbackManager.h"
#include "HardwareInfo.h"
#include "ReplyBodyLimit.h"
#include "ServiceAddress.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTemporaryFile>
#include <QTimer>

#include <cstdio>

namespace {
const QString kUpdateCheckPath = QStringLiteral("/update_check.php");
const QString kFeedbackPath = QStringLiteral("/app/logupload.php");
const QString kUsageReportPath = QStringLiteral("/activate.php");
const QString kInstallerName = QStringLiteral("install.run");
const QString kNoVersion = QStringLiteral("0.0.0.1");
const QString kMacQuery = QStringLiteral("0");

bool isHttps(const QUrl &url) {
    return url.isValid() && !url.host().isEmpty() &&
           url.scheme().toLower() == QLatin1String("https");
}

// A JSON member read as text, or the fallback when it is missing or not text.
QString textMember(const QJsonObject &object, const char *key, const QString &fallback) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : fallback;
}
} // namespace

NetRCManager::NetRCManager(QObject *parent)
    : QObject(parent) {}

NetRCManager::~NetRCManager() {
    // Replies still running die with the network access manager, after this object's own
    // members are gone: their handlers must not run into a half-destroyed object.
    const QList<QNetworkReply *> replies = m_network.findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies) {
        reply->disconnect(this);
        reply->abort();
    }
    discardDownload();
}

QString NetRCManager::installerPath() {
    return ConfigurationManager::instance()->resourcesPath() + QLatin1Char('/') + kInstallerName;
}

void NetRCManager::checkVersion() {
    const QUrl url = ServiceAddress::url(kUpdateCheckPath);
    if (url.isEmpty()) {
        qDebug() << "[NetRCManager]: No service address: no update check";
        return;
    }
    QNetworkReply *reply = m_network.get(QNetworkRequest(url));
    ReplyBodyLimit::attach(reply, kMaxReplySize);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onVersionReply(reply); });
}

void NetRCManager::onVersionReply(QNetworkReply *reply) {
    reply->deleteLater();
    const ReplyBodyLimit *limit = ReplyBodyLimit::of(reply);
    if (limit->exceeded()) {
        qWarning() << "[NetRCManager]: The version information is longer than" << limit->limit()
                   << "bytes and was not read";
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        qWarning() << "An error occurred while trying to request version information"
                   << reply->errorString();
    }
    // An error answer that still carries the expected JSON object is evaluated like any other.
    const QJsonDocument document = QJsonDocument::fromJson(limit->body());
    if (document.isNull()) {
        qWarning() << "An error occurred while trying to parse the Network JSON file";
        return;
    }
    if (!document.isObject()) {
        qWarning() << "[NetRCManager]: The version information is not a JSON object";
        return;
    }
    const QJsonObject object = document.object();
    m_latestVersion = textMember(object, "var", kNoVersion);
    m_pkgUrl = textMember(object, "download_url", QString());
    m_sha256 = textMember(object, "md5", QString());

    ConfigurationManager *config = ConfigurationManager::instance();
    config->setGlobalValue(QString::fromLatin1(ConfigKeys::latestVersionVersion), m_latestVersion);
    config->setGlobalValue(QString::fromLatin1(ConfigKeys::latestVersionPkgUrl), m_pkgUrl);
    config->setGlobalValue(QString::fromLatin1(ConfigKeys::latestVersionSha256), m_sha256);
    config->saveGlobalValues();

    const QString running = QCoreApplication::applicationVersion();
    if (compareVersion(m_latestVersion, running)) {
        qInfo() << "The new version has been made available";
        Q_EMIT hasNewAppVersion();
    } else {
        qInfo() << "Latest version: " << m_latestVersion << "  current version" << running
                << "  no need to update";
    }
}

void NetRCManager::downloadLatestApp() {
    // A program fetched over plain http could be swapped on the way together with its digest:
    // it is only taken from an https service, where the digest itself came over https.
    if (!ServiceAddress::isSecure()) {
        qWarning() << "[NetRCManager]: The installer is downloaded only from an https service; "
                      "the update is left to the user";
        return;
    }
    if (m_download) {
        qWarning() << "[NetRCManager]: An installer download is already running";
        return;
    }
    const QUrl url(m_pkgUrl, QUrl::TolerantMode);
    if (!isHttps(url)) {
        qWarning() << "[NetRCManager]: The installer address is not an https address:" << m_pkgUrl;
        return;
    }

    // The download goes to a fresh name beside the installer; only a verified file is renamed
    // into place and made executable.
    QDir().mkpath(ConfigurationManager::instance()->resourcesPath());
    m_downloadFile = new QTemporaryFile(installerPath() + QStringLiteral(".XXXXXX"), this);
    if (!m_downloadFile->open()) {
        qWarning() << "An error occurred when trying to create the installation file"
                   << m_downloadFile->errorString();
        discardDownload();
        return;
    }
    m_downloadWriteFailed = false;

    QNetworkReply *reply = m_network.get(QNetworkRequest(url));
    m_download = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > kMaxInstallerSize) {
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onDownloadData(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onDownloadFinished(reply); });
}

void NetRCManager::onDownloadData(QNetworkReply *reply) {
    if (!m_downloadFile) {
        qCritical() << "The QFile object has been null when reading some new data";
        reply->abort();
        return;
    }
    const QByteArray bytes = reply->readAll();
    if (m_downloadFile->size() + bytes.size() > kMaxInstallerSize) {
        qWarning() << "[NetRCManager]: The installer is larger than" << kMaxInstallerSize
                   << "bytes";
        m_downloadWriteFailed = true;
        reply->abort();
        return;
    }
    if (m_downloadFile->write(bytes) != bytes.size()) {
        qWarning() << "[NetRCManager]: Cannot write the installation file"
                   << m_downloadFile->errorString();
        m_downloadWriteFailed = true;
        reply->abort();
    }
}

void NetRCManager::onDownloadFinished(QNetworkReply *reply) {
    reply->deleteLater();
    m_download.clear();
    if (!m_downloadFile) {
        return;
    }
    if (reply->error() == QNetworkReply::NoError) {
        onDownloadData(reply); // whatever came with the end of the reply
    }
    if (reply->error() != QNetworkReply::NoError || m_downloadWriteFailed ||
        !m_downloadFile->flush()) {
        qWarning() << "Error:" << reply->errorString();
        discardDownload();
        return;
    }
    m_downloadFile->close();

    // The digest of the file as it lies on the disk, read back after closing it.
    const QString temporaryPath = m_downloadFile->fileName();
    QFile written(temporaryPath);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!written.open(QIODevice::ReadOnly) || !hash.addData(&written)) {
        qWarning() << "[NetRCManager]: Cannot read the installation file back"
                   << written.errorString();
        discardDownload();
        return;
    }
    written.close();
    const QString digest = QString::fromLatin1(hash.result().toHex()).toUpper();
    const QString expected = m_sha256.trimmed().toUpper();
    qDebug() << digest << expected;
    if (expected.isEmpty() || digest != expected) {
        qWarning() << "The md5 of the new installation file is wrong";
        discardDownload();
        return;
    }

    const QString target = installerPath();
    m_downloadFile->setAutoRemove(false);
    delete m_downloadFile.data();
    if (std::rename(QFile::encodeName(temporaryPath).constData(),
                    QFile::encodeName(target).constData()) != 0 ||
        !QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadUser | QFile::WriteUser | QFile::ExeUser)) {
        qWarning() << "[NetRCManager]: Cannot put the installation file in place" << target;
        QFile::remove(temporaryPath);
        QFile::remove(target);
        return;
    }
    qInfo() << "The new installation file has been downloaded";
    Q_EMIT newInstallationFileDownloaded(target);
}

void NetRCManager::discardDownload() {
    // The temporary file removes itself.
    delete m_downloadFile.data();
}

bool NetRCManager::sendFeedback(QPointer<FeedbackManager> feedback, std::function<void()> onSuccess,
                                std::function<void(QNetworkReply::NetworkError)> onFailure,
                                bool attachArchive) {
    const QUrl url = ServiceAddress::url(kFeedbackPath);
    if (url.isEmpty()) {
        qWarning() << "[NetRCManager]: No service address: the feedback cannot be sent";
        return false;
    }
    if (!feedback) {
        feedback = new FeedbackManager(this);
    }

    QHttpPart message;
    message.setHeader(QNetworkRequest::ContentDispositionHeader,
                      QStringLiteral("form-data; name=\"msg\""));
    message.setBody(
        (feedback->userMsg() + QStringLiteral("\r\n 联系方式:") + feedback->userContactInfo())
            .toUtf8());

    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    form->append(message);

    if (attachArchive) {
        const QString path = feedback->feedbackFileName();
        const QFileInfo info(path);
        if (!info.exists()) {
            qCritical() << "The feedback file is not exist" << path;
            delete form;
            return false;
        }
        const QString fileName = info.fileName();
        QHttpPart name;
        name.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"file_name\""));
        name.setBody(fileName.toLatin1());
        qDebug() << fileName;

        QHttpPart archive;
        archive.setHeader(QNetworkRequest::ContentDispositionHeader,
                          QStringLiteral("form-data; name=\"upload_file_minidump\"; filename=\"") +
                              fileName + QStringLiteral(".zip\""));
        archive.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("application/octet-stream"));
        auto *file = new QFile(path, form);
        if (!file->open(QIODevice::ReadOnly)) {
            qCritical() << "An error occurred while opeing the feedback file"
                        << file->errorString();
            delete form;
            return false;
        }
        archive.setBodyDevice(file);
        form->append(name);
        form->append(archive);
    }

    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", QCoreApplication::applicationName().toLatin1() + '/' +
                                           QCoreApplication::applicationVersion().toLatin1());
    request.setRawHeader("Accept", "*/*");
    QNetworkReply *reply = m_network.post(request, form);
    if (!reply || reply->error() != QNetworkReply::NoError) {
        qWarning() << "An error occurred while posting the feedback request"
                   << (reply ? reply->errorString() : QString());
        delete form;
        if (reply) {
            reply->deleteLater();
        }
        return false;
    }
    form->setParent(reply);
    ReplyBodyLimit::attach(reply, kMaxReplySize);
    connect(reply, &QNetworkReply::finished, this, [reply, onSuccess, onFailure] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            qWarning() << "An error occurred while uploading the feedback" << reply->errorString();
            if (onFailure) {
                onFailure(reply->error());
            }
            return;
        }
        qDebug() << ReplyBodyLimit::of(reply)->body();
        qInfo() << "A feedback have sent to server";
        if (onSuccess) {
            onSuccess();
        }
    });
    return true;
}

void NetRCManager::uploadAppOnOffTime(QString st, QString ct) {
    const QUrl url = ServiceAddress::url(kUsageReportPath);
    if (url.isEmpty()) {
        qDebug() << "[NetRCManager]: No service address: no usage-time report";
        return;
    }
    const QString version = QCoreApplication::applicationVersion();
    const QJsonObject report{
        {QStringLiteral("act_code"), QStringLiteral("0")},
        {QStringLiteral("all_proid"), QString()},
        {QStringLiteral("app_name"), QFileInfo(QCoreApplication::applicationFilePath()).fileName()},
        {QStringLiteral("app_var"), version},
        {QStringLiteral("cd"), QString()},
        {QStringLiteral("ct"), ct},
        {QStringLiteral("mac_code"), HardwareInfo::getMacStr(kMacQuery)},
        {QStringLiteral("st"), st},
        {QStringLiteral("var"), version},
    };
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply =
        m_network.post(request, QJsonDocument(report).toJson(QJsonDocument::Compact));
    ReplyBodyLimit::attach(reply, kMaxReplySize);

    auto logReply = [reply] {
        qInfo() << "[NetRCManager]: uploadAppOnOffTime  server reply: " << reply->error();
        reply->deleteLater();
    };
    if (ct.isEmpty()) {
        connect(reply, &QNetworkReply::finished, this, logReply);
        return;
    }
    // The report at the end of the run holds up the program's exit: a host that never answers
    // must not keep it from ending.
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, [&loop, logReply] {
        logReply();
        loop.quit();
    });
    QTimer::singleShot(kCloseReportWaitMs, &loop, [reply] { reply->abort(); });
    if (!reply->isFinished()) {
        loop.exec();
    }
}
