#pragma once

#include "libglimora_export.h"

#include <QNetworkAccessManager>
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
    explicit NetRCManager(QObject *parent = nullptr);
    ~NetRCManager() override;

    // Asks for the newest version; hasNewAppVersion() follows when it is newer than ours.
    void checkVersion();
    // Downloads the installer the last check named and verifies its SHA-256 digest;
    // newInstallationFileDownloaded() follows for a verified file. Only from an https service,
    // and one download at a time.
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

    static constexpr qint64 kMaxReplySize = 64 * 1024;
    static constexpr qint64 kMaxInstallerSize = 1024LL * 1024 * 1024;
    static constexpr int kCloseReportWaitMs = 3000;

Q_SIGNALS:
    void hasNewAppVersion();
    void newInstallationFileDownloaded(QString filename);

private:
    void onVersionReply(QNetworkReply *reply);
    void onDownloadData(QNetworkReply *reply);
    void onDownloadFinished(QNetworkReply *reply);
    void discardDownload();

    QNetworkAccessManager m_network;
    QString m_latestVersion;
    QString m_pkgUrl;
    QString m_sha256;
    QPointer<QNetworkReply> m_download;
    QPointer<QTemporaryFile> m_downloadFile;
    bool m_downloadWriteFailed = false;
};
