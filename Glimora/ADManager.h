#pragma once

#include "OnDemandNetwork.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

class QNetworkReply;

// Fetches, once per start, the description of the home page's advertisement picture; downloads
// the picture when the description's version differs from the cached one, and announces the
// local picture and its link. Whatever the service answers, only web links are taken, the
// picture lands in the resources folder itself, and only a picture is saved as one. Main thread.
class ADManager : public QObject {
    Q_OBJECT
public:
    explicit ADManager(QObject *parent = nullptr);
    ~ADManager() override;

    void start();
    void requestAdInfo();
    // True when the service's version differs from the cached description's.
    bool checkNeedUpdate(int serverVersion);
    void downloadFiles(QStringList urls, QStringList fileNames, QString hrefUrl);
    // The cached description; empty on any failure.
    QJsonObject readLocalJson();

    // A file name from the service names a file of the resources folder itself (no folder
    // parts, no "." or "..", no control characters) and none of the program's own entries
    // there (the description cache's folder, the installer and its temporary files).
    static bool isSafeFileName(const QString &name);

    static constexpr qint64 kMaxDescriptionSize = 64 * 1024;
    static constexpr qint64 kMaxImageSize = 16 * 1024 * 1024;

Q_SIGNALS:
    void sendUpadteDone(QString image_filename, QString hrefUrl);

private Q_SLOTS:
    void requestFinished(QNetworkReply *reply);

private:
    // Downloads the advertisement the description names, when its addresses and name pass.
    void fetchAdvertisement(const QJsonObject &object, const QByteArray &body);
    // Announces the cached advertisement; false when its picture failed the check and was
    // removed with the cached description.
    bool announceCached();
    void onImageReply(QNetworkReply *reply, const QString &fileName, const QString &hrefUrl,
                      bool last);
    QString resourcesPath() const;

    OnDemandNetwork m_network{this};
    QString m_cachePath;
    // The description whose picture is being downloaded: cached once the picture is saved.
    QByteArray m_pendingDescription;
};
