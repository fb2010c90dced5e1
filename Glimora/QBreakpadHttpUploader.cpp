#include "QBreakpadHttpUploader.h"

#include "ReplyBodyLimit.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtDebug>

namespace {
const QString kDumpPart = QStringLiteral("upload_file_minidump");
const QString kNamePart = QStringLiteral("prod");
const QString kVersionPart = QStringLiteral("ver");
const QString kDumpType = QStringLiteral("application/octet-stream");
// An answer to an upload is a short acknowledgement.
constexpr qint64 kMaxReplySize = 64 * 1024;

QHttpPart textPart(const QString &name, const QString &value) {
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"").arg(name));
    part.setBody(value.toUtf8());
    return part;
}
} // namespace

QBreakpadHttpUploader::QBreakpadHttpUploader(const QUrl &url, QObject *parent)
    : QObject(parent)
    , m_url(url) {}

bool QBreakpadHttpUploader::uploadDump(const QString &path) {
    m_path = path;
    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType, this);
    // Streamed from the file, not read into memory.
    auto *file = new QFile(path, form);
    if (!file->open(QIODevice::ReadOnly)) {
        qWarning() << "[QBreakpadHttpUploader]: Cannot read the dump" << path
                   << file->errorString();
        deleteLater();
        return false;
    }
    form->append(textPart(kNamePart, QCoreApplication::applicationName()));
    form->append(textPart(kVersionPart, QCoreApplication::applicationVersion()));
    QHttpPart dump;
    dump.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"")
                       .arg(kDumpPart, QFileInfo(path).fileName()));
    dump.setHeader(QNetworkRequest::ContentTypeHeader, kDumpType);
    dump.setBodyDevice(file);
    form->append(dump);

    QNetworkRequest request(m_url);
    request.setRawHeader("User-Agent", QCoreApplication::applicationName().toUtf8() + '/' +
                                           QCoreApplication::applicationVersion().toUtf8());
    // Bounded like every exchange with the service: a server that stops answering in the middle
    // must not hold the dump open for ever, nor a compressed answer grow past the limit.
    ReplyBodyLimit::prepare(request);
    QNetworkReply *reply = m_network.post(request, form);
    ReplyBodyLimit::attach(reply, kMaxReplySize);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
    return true;
}

void QBreakpadHttpUploader::onFinished(QNetworkReply *reply) {
    reply->deleteLater();
    deleteLater();
    // A redirect or any other answer outside 2xx did not take the dump.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        qWarning() << "[QBreakpadHttpUploader]: The dump was not taken, it is kept:" << m_path
                   << status << reply->errorString();
        return;
    }
    if (!QFile::remove(m_path)) {
        qWarning() << "[QBreakpadHttpUploader]: Uploaded, but cannot remove" << m_path;
        return;
    }
    qInfo() << "[QBreakpadHttpUploader]: Uploaded and removed" << m_path;
}
