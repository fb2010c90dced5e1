#include "ReplyBodyLimit.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace {
int stallTimeoutOverride = 0;
// The body is taken out of the reply as it arrives: a small read buffer suffices.
constexpr qint64 kReadBufferSize = 256 * 1024;
} // namespace

void ReplyBodyLimit::prepare(QNetworkRequest &request) {
    // Asking for the identity encoding turns the library's own inflating off, so the bytes
    // counted are the bytes held; a server that compresses all the same delivers bytes that
    // are only counted, never inflated.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(stallTimeoutMs());
    // A body is sent as it stands rather than copied first; the request then goes to the
    // network thread on the first turn of the event loop (see attach()).
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
}

int ReplyBodyLimit::stallTimeoutMs() {
    return stallTimeoutOverride > 0 ? stallTimeoutOverride : kDefaultStallTimeoutMs;
}

void ReplyBodyLimit::setStallTimeoutMs(int milliseconds) {
    stallTimeoutOverride = milliseconds;
}

ReplyBodyLimit *ReplyBodyLimit::attach(QNetworkReply *reply, qint64 limit) {
    if (!reply) {
        return nullptr;
    }
    // The network thread stops reading from the socket while this much waits unread, so a
    // server sending faster than the main thread reads cannot fill the memory either.
    const qint64 size = std::min(limit, kReadBufferSize);
    reply->setReadBufferSize(size);
    // A request with a body reaches the network thread only on the next turn of the event loop,
    // and a size set before that is lost on the way: it is set again once the request is there,
    // before the network thread can read a byte of the answer.
    QMetaObject::invokeMethod(
        reply, [reply, size] { reply->setReadBufferSize(size); }, Qt::QueuedConnection);
    return new ReplyBodyLimit(reply, limit);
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
