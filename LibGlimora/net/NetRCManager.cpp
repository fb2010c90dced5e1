/*
 * Talks to the web service through one lazily created network manager and turns each outcome into
 * signals, callbacks or a return value. A version check stores the newest version, the installer's
 * address and its digest in members, and the installer download later relies on them, so the check
 * has to come first. Downloaded bytes pass from the reply into a temporary file, are hashed from
 * disk, and reach the installer's name after the digest matches. Feedback and usage reports are
 * single posts that leave this state alone. Handlers run from the event loop, and the close-time
 * report spins a loop of its own.
 */
#include "NetRCManager.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "FeedbackManager.h"
#include "HardwareInfo.h"
#include "PrivateFiles.h"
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
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTimer>

#include <cstdio>

namespace {
const QString kUpdateCheckPath = QStringLiteral("/update_check.php");
const QString kFeedbackPath = QStringLiteral("/app/logupload.php");
const QString kUsageReportPath = QStringLiteral("/activate.php");
const QString kInstallerName = QStringLiteral("install.run");
// Stands in when the answer carries no version text. It is itself well formed, so it passes
// isWellFormedVersion() and goes on to the comparison.
const QString kNoVersion = QStringLiteral("0.0.0.1");
const QString kMacQuery = QStringLiteral("0");

// The host is tested as well because a URL can be valid and have the https scheme yet name no
// host.
bool isHttps(const QUrl &url) {
    return url.isValid() && !url.host().isEmpty() &&
           url.scheme().toLower() == QLatin1String("https");
}

// A JSON member read as text, or the fallback when it is missing or not text.
QString textMember(const QJsonObject &object, const char *key, const QString &fallback) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : fallback;
}

// What a failed reply tells the user. Cuts of the program's own (a body over its limit, a file
// that cannot be written) are told apart by the caller before this: every other cancellation
// is the stall timer's.
NetRCManager::Failure failureOf(const QNetworkReply *reply) {
    // These codes are picked out first because they also lie below ContentAccessDenied (201) and
    // would otherwise end up as Unreachable. Of the rest, a refused connection (1) gives
    // Unreachable, while a page not found (203) gives BadAnswer.
    switch (reply->error()) {
    case QNetworkReply::NoError:
        return NetRCManager::Failure::None;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return NetRCManager::Failure::TooSlow;
    case QNetworkReply::RemoteHostClosedError:
        return NetRCManager::Failure::Interrupted;
    default:
        break;
    }
    // Below the content errors lie those of the network and the proxy.
    return reply->error() < QNetworkReply::ContentAccessDenied ? NetRCManager::Failure::Unreachable
                                                               : NetRCManager::Failure::BadAnswer;
}
} // namespace

NetRCManager::NetRCManager(QObject *parent)
    : QObject(parent) {
    // Lets Failure travel through queued connections, which have to copy the signal's arguments by
    // type name.
    qRegisterMetaType<NetRCManager::Failure>();
}

NetRCManager::~NetRCManager() {
    // Comes first, while the members the handlers use still exist: abortAll() disconnects this
    // object from the replies before aborting them, so no finished handler runs during
    // destruction. Feedback callbacks still pending are therefore not called.
    m_network.abortAll();
    discardDownload();
}

QString NetRCManager::installerPath() {
    return ConfigurationManager::instance()->resourcesPath() + QLatin1Char('/') + kInstallerName;
}

bool NetRCManager::isWellFormedVersion(const QString &version) {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+(\\.[0-9]+){0,3}")));
    return pattern.match(version).hasMatch();
}

void NetRCManager::checkVersion() {
    const QUrl url = ServiceAddress::url(kUpdateCheckPath);
    if (url.isEmpty()) {
        qDebug() << "[NetRCManager]: No service address: no update check";
        // Emitted before checkVersion() returns, so receivers must be connected before the call.
        Q_EMIT versionCheckFinished(Failure::NoService);
        return;
    }
    QNetworkRequest request(url);
    ReplyBodyLimit::prepare(request);
    QNetworkReply *reply = m_network.manager().get(request);
    m_versionCheck = reply;
    // evaluateVersionReply() uses the attached limit without a null check, so it must be in place
    // before the reply can finish.
    ReplyBodyLimit::attach(reply, kMaxReplySize);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onVersionReply(reply); });
}

void NetRCManager::onVersionReply(QNetworkReply *reply) {
    reply->deleteLater();
    // Cleared before the signals go out, so that isCheckingVersion() is already false in the
    // slots. The reply itself stays usable here, as deleteLater() waits for the event loop.
    m_versionCheck.clear();
    const Failure failure = evaluateVersionReply(reply);
    Q_EMIT versionCheckFinished(failure);
}

NetRCManager::Failure NetRCManager::evaluateVersionReply(QNetworkReply *reply) {
    const ReplyBodyLimit *limit = ReplyBodyLimit::of(reply);
    // Asked before the error code, since failureOf() would report a cancellation made by this
    // program as TooSlow.
    if (limit->exceeded()) {
        qWarning() << "[NetRCManager]: The version information is longer than" << limit->limit()
                   << "bytes and was not read";
        return Failure::BadAnswer;
    }
    if (reply->error() != QNetworkReply::NoError) {
        qWarning() << "An error occurred while trying to request version information"
                   << reply->errorString();
    }
    // An error answer that still carries the expected JSON object is evaluated like any other.
    const QJsonDocument document = QJsonDocument::fromJson(limit->body());
    // The network error decides the result only here, where there is no JSON to use. A refused
    // connection gives Unreachable; a reply without error but with a garbled body gives BadAnswer.
    if (document.isNull()) {
        qWarning() << "An error occurred while trying to parse the Network JSON file";
        const Failure failure = failureOf(reply);
        return failure == Failure::None ? Failure::BadAnswer : failure;
    }
    // A JSON array such as [1] parses without error but has no members to read.
    if (!document.isObject()) {
        qWarning() << "[NetRCManager]: The version information is not a JSON object";
        return Failure::BadAnswer;
    }
    const QJsonObject object = document.object();
    // The version is shown to the user and compared part by part: anything but dotted numbers
    // makes the whole answer suspect, and none of it is kept.
    const QString version = textMember(object, "var", kNoVersion);
    if (!isWellFormedVersion(version)) {
        qWarning() << "[NetRCManager]: The version information names no version:"
                   << version.left(ReplyBodyLimit::kLoggedTextLength);
        return Failure::BadAnswer;
    }
    // Assigned together after the last check, so a refused answer leaves the results of an earlier
    // one untouched. The address and the digest are not examined here: downloadLatestApp() tests
    // the first, onDownloadFinished() the second.
    m_latestVersion = version;
    m_pkgUrl = textMember(object, "download_url", QString());
    // The text under "md5" is compared with a SHA-256 digest in hexadecimal, so it has to hold 64
    // digits to match.
    m_sha256 = textMember(object, "md5", QString());

    ConfigurationManager *config = ConfigurationManager::instance();
    config->setGlobalValue(QString::fromLatin1(ConfigKeys::latestVersionVersion), m_latestVersion);
    config->setGlobalValue(QString::fromLatin1(ConfigKeys::latestVersionPkgUrl), m_pkgUrl);
    config->setGlobalValue(QString::fromLatin1(ConfigKeys::latestVersionSha256), m_sha256);
    config->saveGlobalValues();

    const QString running = QCoreApplication::applicationVersion();
    // hasNewAppVersion() goes out before versionCheckFinished(), which onVersionReply() emits
    // after this method returns.
    if (compareVersion(m_latestVersion, running)) {
        qInfo() << "The new version has been made available";
        Q_EMIT hasNewAppVersion();
    } else {
        qInfo() << "Latest version: " << m_latestVersion << "  current version" << running
                << "  no need to update";
    }
    return Failure::None;
}

void NetRCManager::downloadLatestApp() {
    // Returns without a signal: a downloadFinished() here would look like the end of the download
    // still running.
    if (m_download) {
        qWarning() << "[NetRCManager]: An installer download is already running";
        return;
    }
    if (!ServiceAddress::isSet()) {
        qWarning() << "[NetRCManager]: No service address: no installer download";
        Q_EMIT downloadFinished(Failure::NoService);
        return;
    }
    // A program fetched over plain http could be swapped on the way together with its digest:
    // it is only taken from an https service, where the digest itself came over https.
    if (!ServiceAddress::isSecure()) {
        qWarning() << "[NetRCManager]: The installer is downloaded only from an https service; "
                      "the update is left to the user";
        Q_EMIT downloadFinished(Failure::NotHttps);
        return;
    }
    const QUrl url(m_pkgUrl, QUrl::TolerantMode);
    // An empty address, as before the first successful check, fails this test too and is reported
    // as BadAnswer; one with another scheme gives NotHttps.
    if (!isHttps(url)) {
        qWarning() << "[NetRCManager]: The installer address is not an https address:"
                   << m_pkgUrl.left(ReplyBodyLimit::kLoggedTextLength);
        Q_EMIT downloadFinished(m_pkgUrl.isEmpty() ? Failure::BadAnswer : Failure::NotHttps);
        return;
    }

    // The download goes to a fresh name beside the installer; only a verified file is renamed
    // into place and made executable.
    PrivateFiles::makeFolder(ConfigurationManager::instance()->resourcesPath());
    // Sharing the installer's folder keeps the later rename within one file system, which
    // std::rename() needs. An installer already in place stays untouched while this one is being
    // fetched.
    m_downloadFile = new QTemporaryFile(installerPath() + QStringLiteral(".XXXXXX"), this);
    if (!m_downloadFile->open()) {
        qWarning() << "An error occurred when trying to create the installation file"
                   << m_downloadFile->errorString();
        failDownload(Failure::FileError);
        return;
    }
    // Forgets the reason an earlier download was cut short; left set, it would fail this one at
    // its end.
    m_downloadFailure = Failure::None;

    QNetworkRequest request(url);
    ReplyBodyLimit::prepare(request);
    QNetworkReply *reply = m_network.manager().get(request);
    m_download = reply;
    // Qt stops reading from the connection while this buffer is full, so a fast server cannot fill
    // the memory with a large installer.
    reply->setReadBufferSize(kDownloadBufferSize);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Gives up before the body arrives when the announced size is over 1073741824 bytes;
        // exactly that many is still accepted. Without the header the limit is enforced by the
        // count in onDownloadData().
        if (length.isValid() && length.toLongLong() > kMaxInstallerSize) {
            qWarning() << "[NetRCManager]: The installer is announced larger than"
                       << kMaxInstallerSize << "bytes";
            // Has to be set before abort(), which emits finished(): onDownloadFinished() reads it
            // to tell this cut from a stalled transfer.
            m_downloadFailure = Failure::BadAnswer;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onDownloadData(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onDownloadFinished(reply); });
    Q_EMIT downloadStarted();
}

// Moves what has arrived from the reply to the temporary file. Problems are noted in
// m_downloadFailure and the reply is aborted, which leaves cleaning up and reporting to
// onDownloadFinished().
void NetRCManager::onDownloadData(QNetworkReply *reply) {
    if (!m_downloadFile) {
        qCritical() << "The QFile object has been null when reading some new data";
        reply->abort();
        return;
    }
    const QByteArray bytes = reply->readAll();
    // Tested before writing, so the file does not grow past the limit: with 1073741000 bytes
    // stored, a piece of 1000 would make 1073742000 and is refused, while one of 824 still fits.
    if (m_downloadFile->size() + bytes.size() > kMaxInstallerSize) {
        qWarning() << "[NetRCManager]: The installer is larger than" << kMaxInstallerSize
                   << "bytes";
        m_downloadFailure = Failure::BadAnswer;
        reply->abort();
        return;
    }
    if (m_downloadFile->write(bytes) != bytes.size()) {
        qWarning() << "[NetRCManager]: Cannot write the installation file"
                   << m_downloadFile->errorString();
        m_downloadFailure = Failure::FileError;
        reply->abort();
        return;
    }
    // The final call from onDownloadFinished() may find nothing left to read, and then no progress
    // is reported.
    if (!bytes.isEmpty()) {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        Q_EMIT downloadProgress(m_downloadFile->size(),
                                length.isValid() ? length.toLongLong() : -1);
    }
}

void NetRCManager::onDownloadFinished(QNetworkReply *reply) {
    reply->deleteLater();
    // Cleared before any signal, so a slot of downloadFinished() sees isDownloading() as false and
    // may start another download at once.
    m_download.clear();
    if (!m_downloadFile) {
        Q_EMIT downloadFinished(Failure::FileError);
        return;
    }
    if (reply->error() == QNetworkReply::NoError) {
        // May still set m_downloadFailure, for instance when the last piece goes over the limit,
        // which is why that member is examined after this call.
        onDownloadData(reply); // whatever came with the end of the reply
    }
    // QFile buffers its writes, so a full disk may not show until the flush.
    if (m_downloadFailure == Failure::None && !m_downloadFile->flush()) {
        m_downloadFailure = Failure::FileError;
    }
    if (reply->error() != QNetworkReply::NoError || m_downloadFailure != Failure::None) {
        qWarning() << "Error:" << reply->errorString();
        // The program's own reason takes precedence: after an abort() the reply's error is a
        // cancellation, which failureOf() would turn into TooSlow.
        failDownload(m_downloadFailure != Failure::None ? m_downloadFailure : failureOf(reply));
        return;
    }
    m_downloadFile->close();

    // The digest of the file as it lies on the disk, read back after closing it.
    const QString temporaryPath = m_downloadFile->fileName();
    QFile written(temporaryPath);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData() reads the device through to its end in pieces, so the installer is not held in
    // memory as a whole.
    if (!written.open(QIODevice::ReadOnly) || !hash.addData(&written)) {
        qWarning() << "[NetRCManager]: Cannot read the installation file back"
                   << written.errorString();
        failDownload(Failure::FileError);
        return;
    }
    written.close();
    const QString digest = QString::fromLatin1(hash.result().toHex()).toUpper();
    // Both digests are put in upper case and the expected one is trimmed, so "ab12" followed by a
    // line break equals "AB12". With no expected digest the installer is refused.
    const QString expected = m_sha256.trimmed().toUpper();
    qDebug() << digest << expected;
    if (expected.isEmpty() || digest != expected) {
        qWarning() << "The md5 of the new installation file is wrong";
        failDownload(Failure::DigestMismatch);
        return;
    }

    const QString target = installerPath();
    // Without this, deleting the object would remove the verified file. From here on the file
    // belongs to this method, which has to remove it itself on failure.
    m_downloadFile->setAutoRemove(false);
    delete m_downloadFile.data();
    // std::rename() replaces an installer already there, which QFile::rename() would refuse to do.
    // The permissions follow in the same condition, so they are set only once the rename has
    // worked; they let the owner read, write and run the file and give others nothing.
    if (std::rename(QFile::encodeName(temporaryPath).constData(),
                    QFile::encodeName(target).constData()) != 0 ||
        !QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadUser | QFile::WriteUser | QFile::ExeUser)) {
        qWarning() << "[NetRCManager]: Cannot put the installation file in place" << target;
        // Either step may have failed, so the file can lie under either name. Both are removed,
        // and no installer remains, not even an earlier one.
        QFile::remove(temporaryPath);
        QFile::remove(target);
        Q_EMIT downloadFinished(Failure::FileError);
        return;
    }
    qInfo() << "The new installation file has been downloaded";
    // The end of the download is announced before the file, so slots of downloadFinished() run
    // ahead of those that use the installer.
    Q_EMIT downloadFinished(Failure::None);
    Q_EMIT newInstallationFileDownloaded(target);
}

void NetRCManager::discardDownload() {
    // The temporary file removes itself.
    delete m_downloadFile.data();
}

void NetRCManager::failDownload(Failure failure) {
    discardDownload();
    Q_EMIT downloadFinished(failure);
}

bool NetRCManager::sendFeedback(QPointer<FeedbackManager> feedback, std::function<void()> onSuccess,
                                std::function<void(QNetworkReply::NetworkError)> onFailure,
                                bool attachArchive) {
    const QUrl url = ServiceAddress::url(kFeedbackPath);
    if (url.isEmpty()) {
        qWarning() << "[NetRCManager]: No service address: the feedback cannot be sent";
        // On false neither callback is called; the caller has to handle that case from the return
        // value.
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

    // Has no parent until the post succeeds, so each early return below must delete it.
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
        // A child of the form because setBodyDevice() does not take ownership, and the file must
        // stay open until the upload has read it.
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
    ReplyBodyLimit::prepare(request);
    request.setRawHeader("User-Agent", QCoreApplication::applicationName().toLatin1() + '/' +
                                           QCoreApplication::applicationVersion().toLatin1());
    request.setRawHeader("Accept", "*/*");
    QNetworkReply *reply = m_network.manager().post(request, form);
    if (!reply || reply->error() != QNetworkReply::NoError) {
        qWarning() << "An error occurred while posting the feedback request"
                   << (reply ? reply->errorString() : QString());
        delete form;
        if (reply) {
            reply->deleteLater();
        }
        return false;
    }
    // The upload reads from the form while it runs, so the form lives exactly as long as the
    // reply.
    form->setParent(reply);
    ReplyBodyLimit::attach(reply, kMaxReplySize);
    // The callbacks are captured by value, since they are called long after sendFeedback() has
    // returned; either may be empty.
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
    ReplyBodyLimit::prepare(request);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply =
        m_network.manager().post(request, QJsonDocument(report).toJson(QJsonDocument::Compact));
    ReplyBodyLimit::attach(reply, kMaxReplySize);

    // Captures the pointer by value because, with an empty ct, it runs after this method has
    // returned.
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
    // abort() makes the reply finish, which ends the loop through the connection above. With the
    // loop as context the timer is dropped once this method returns, so it cannot reach a reply
    // already deleted.
    QTimer::singleShot(kCloseReportWaitMs, &loop, [reply] { reply->abort(); });
    // A quit() before exec() has no effect, so waiting for a reply that has already finished would
    // last until some other event ended the loop.
    if (!reply->isFinished()) {
        loop.exec();
    }
}
