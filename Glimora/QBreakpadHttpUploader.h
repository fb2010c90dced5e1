#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkReply;

// Sends one crash dump to an upload address as a multipart form: the parts "prod" (the
// program's name), "ver" (its version) and "upload_file_minidump" (the file). The file is
// deleted once the address took it (a 2xx answer); on any failure it stays for a later try.
// Main thread; the object deletes itself when the upload is over.
class QBreakpadHttpUploader : public QObject {
    Q_OBJECT
public:
    explicit QBreakpadHttpUploader(const QUrl &url, QObject *parent = nullptr);

    // Starts the upload; false (and the object deleted later) when the file cannot be read.
    bool uploadDump(const QString &path);

private:
    void onFinished(QNetworkReply *reply);

    QUrl m_url;
    QString m_path;
    QNetworkAccessManager m_network;
};
