#pragma once

#include "OnDemandNetwork.h"
#include "libglimora_export.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class FeedbackManager;
class QTemporaryFile;

// The program's client of the web service: the update check and the verified installer
// download, the feedback upload and the usage-time report. Every reply is read up to a limit
// and checked before anything is stored; with no service address nothing is ever requested.
// Main thread only.
class LIBGLIMORA_EXPORT NetRCManager : public QObject {
    Q_OBJECT
public:
    // Why an update check or an installer download came to nothing.
    enum class Failure {
        None,
        NoService,      // no service address is configured
        Unreachable,    // no connection to the service
        TooSlow,        // nothing moved for the stall time
        Interrupted,    // the transfer broke off
        BadAnswer,      // an error status, or an answer that is damaged or too long
        NotHttps,       // the installer is offered only over https, and was not
        DigestMismatch, // the installer is not the file the check announced
        FileError,      // the installer could not be written
    };
    Q_ENUM(Failure)

    explicit NetRCManager(QObject *parent = nullptr);
    ~NetRCManager() override;

    // Asks for the newest version; hasNewAppVersion() follows when it is newer than ours, and
    // versionCheckFinished() in any case.
    void checkVersion();
    // Downloads the installer the last check named and verifies its SHA-256 digest;
    // newInstallationFileDownloaded() follows for a verified file. Only from an https service,
    // and one download at a time. downloadStarted() tells that a request went out and
    // downloadProgress() how much of the installer has come in since; downloadFinished()
    // follows every call but the one refused for a running download.
    void downloadLatestApp();
    // Posts the feedback manager's message, contact info and (when attachArchive) its archive.
    // Returns false when nothing was sent (no service, archive missing or unreadable); else one
    // of the callbacks reports the outcome later.
    bool sendFeedback(QPointer<FeedbackManager> feedback, std::function<void()> onSuccess,
                      std::function<void(QNetworkReply::NetworkError)> onFailure,
                      bool attachArchive = true);
    // Reports the open time st and the close time ct ("yyyyMMddHHmmss"). With an empty ct it
    // returns at once; else it waits for the answer, at most kCloseReportWaitMs.
    void uploadAppOnOffTime(QString st, QString ct);

    // Where a verified installer is kept.
    static QString installerPath();
    bool isDownloading() const { return !m_download.isNull(); }
    bool isCheckingVersion() const { return !m_versionCheck.isNull(); }
    // A version as the service may name one: one to four groups of digits, separated by dots.
    static bool isWellFormedVersion(const QString &version);

    static constexpr qint64 kMaxReplySize = 64 * 1024;
    static constexpr qint64 kMaxInstallerSize = 1024LL * 1024 * 1024;
    // The program's exit waits this long at most for the close-time report.
    static constexpr int kCloseReportWaitMs = 2000;
    // The installer is read from the network in pieces of at most this size.
    static constexpr qint64 kDownloadBufferSize = 1024 * 1024;

Q_SIGNALS:
    void hasNewAppVersion();
    void newInstallationFileDownloaded(QString filename);
    void versionCheckFinished(NetRCManager::Failure failure);
    void downloadStarted();
    // total is -1 while the service has not announced the installer's size.
    void downloadProgress(qint64 received, qint64 total);
    void downloadFinished(NetRCManager::Failure failure);

private:
    void onVersionReply(QNetworkReply *reply);
    Failure evaluateVersionReply(QNetworkReply *reply);
    void onDownloadData(QNetworkReply *reply);
    void onDownloadFinished(QNetworkReply *reply);
    void discardDownload();
    void failDownload(Failure failure);

    OnDemandNetwork m_network{this};
    QString m_latestVersion;
    QString m_pkgUrl;
    QString m_sha256;
    QPointer<QNetworkReply> m_versionCheck;
    QPointer<QNetworkReply> m_download;
    QPointer<QTemporaryFile> m_downloadFile;
    // Set when the program itself cuts the download short.
    Failure m_downloadFailure = Failure::None;
};
