#include "ReplyBodyLimit.h"

#include <QNetworkReply>
#include <QNetworkRequest>

ReplyBodyLimit *ReplyBodyLimit::attach(QNetworkReply *reply, qint64 limit) {
    return reply ? new ReplyBodyLimit(reply, limit) : nullptr;
}

ReplyBodyLimit *ReplyBodyLimit::of(QNetworkReply *reply) {
    return reply ? reply->findChild<ReplyBodyLimit *>(QString(), Qt::FindDirectChildrenOnly)
                 : nullptr;
}

ReplyBodyLimit::ReplyBodyLimit(QNetworkReply *reply, qint64 limit)
    : QObject(reply)
    , m_reply(reply)
    , m_limit(limit) {
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyBodyLimit::checkAnnouncedLength);
    connect(reply, &QNetworkReply::readyRead, this, &ReplyBodyLimit::readAvailable);
    // Connected before any caller's handler, so the last bytes are in when those run.
    connect(reply, &QNetworkReply::finished, this, &ReplyBodyLimit::readAvailable);
}

void ReplyBodyLimit::checkAnnouncedLength() {
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > m_limit) {
        cut();
    }
}

void ReplyBodyLimit::readAvailable() {
    if (!m_reply->isOpen()) {
        return; // aborted: nothing more to read
    }
    if (m_exceeded) {
        m_reply->readAll();
        return;
    }
    const qint64 room = m_limit - m_body.size();
    const qint64 available = m_reply->bytesAvailable();
    if (available > room) {
        cut();
        return;
    }
    m_body.append(m_reply->read(available));
}

void ReplyBodyLimit::cut() {
    if (m_exceeded) {
        return;
    }
    m_exceeded = true;
    m_body.clear();
    if (m_reply->isRunning()) {
        m_reply->abort();
    }
}
