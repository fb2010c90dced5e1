#pragma once

#include "libglimora_export.h"

#include <QByteArray>
#include <QObject>

class QNetworkReply;
class QNetworkRequest;

// Collects a reply's body as it arrives, up to a limit. A reply that announces a longer body, or
// brings more bytes than the limit, is aborted and marked, so a server cannot make the program
// keep an answer of any size in memory. Attach it right after sending, before connecting to the
// reply's finished(): the whole body is then collected when those handlers run.
class LIBGLIMORA_EXPORT ReplyBodyLimit : public QObject {
    Q_OBJECT
public:
    // Readies a request to the service for a bounded reply: the body is asked for uncompressed
    // (the network library would otherwise inflate a compressed body before any limit sees a
    // byte of it), and the request is given up when nothing moves for stallTimeoutMs().
    static void prepare(QNetworkRequest &request);
    static ReplyBodyLimit *attach(QNetworkReply *reply, qint64 limit);
    // The collector attached to the reply, or null.
    static ReplyBodyLimit *of(QNetworkReply *reply);

    // How long a request may go without a byte moving either way.
    static int stallTimeoutMs();
    // Test seam: a shorter stall time; 0 restores the default.
    static void setStallTimeoutMs(int milliseconds);
    static constexpr int kDefaultStallTimeoutMs = 15000;
    // Texts from the service are logged only this far: an answer must not fill the logs.
    static constexpr int kLoggedTextLength = 80;

    QByteArray body() const { return m_body; }
    // True when the reply was cut off because its body was longer than the limit.
    bool exceeded() const { return m_exceeded; }
    qint64 limit() const { return m_limit; }

private:
    ReplyBodyLimit(QNetworkReply *reply, qint64 limit);
    void readAvailable();
    void checkAnnouncedLength();
    void cut();

    QNetworkReply *m_reply;
    qint64 m_limit;
    QByteArray m_body;
    bool m_exceeded = false;
};
