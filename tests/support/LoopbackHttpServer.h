#pragma once

#include "TestSupport.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

// A real HTTP/1.1 server on 127.0.0.1 (plain or TLS) for the online services' tests. It runs on
// the thread that creates it, driven by that thread's event loop (TestSupport::waitUntil), and
// answers each path with a canned response or a handler. Responses can also misbehave the ways
// a bad server does: never answer, stream an endless body, break off or stall in the middle,
// send a compressed body nobody asked for.
class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    enum class Transport { Plain, Tls };

    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    };

    struct Response {
        enum class Kind {
            Complete,    // status, headers and body
            NeverAnswer, // reads the request and sends nothing
            Stream,      // announces length bytes and sends them as fast as they are taken
            BreakOff,    // announces the body's length, sends half of it and closes
            Stall,       // announces the body's length, sends half of it and then nothing
        };
        Kind kind = Kind::Complete;
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
        qint64 length = 0;          // Stream only; negative: never ends
        bool announceLength = true; // Stream only: false sends no length, the body ends at close
        bool chunked = false;       // Stream only: chunked framing instead of a length
        QByteArray contentEncoding; // sent as Content-Encoding when not empty
    };

    // One part of a multipart/form-data body.
    struct FormPart {
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QByteArray disposition() const { return headers.value("content-disposition"); }
        QByteArray name() const;
    };

    using Handler = std::function<Response(const Request &)>;

    explicit LoopbackHttpServer(Transport transport = Transport::Plain);
    ~LoopbackHttpServer() override;

    bool isListening() const;
    // "http://127.0.0.1:<port>" or "https://…"
    QUrl url() const;
    QString urlText() const { return url().toString(); }

    void setResponse(const QByteArray &path, const Response &response);
    void setHandler(const QByteArray &path, Handler handler);

    QList<Request> requests() const { return m_requests; }
    QList<Request> requests(const QByteArray &path) const;
    int connectionCount() const { return m_connections; }
    // Bytes of Stream bodies handed to the network so far.
    qint64 streamedBytes() const { return m_streamed; }
    // Runs the event loop until count requests for the path have arrived.
    bool waitForRequests(const QByteArray &path, int count = 1,
                         int timeoutMs = TestSupport::kWaitMs) const;

    static Response json(const QByteArray &body, int status = 200);
    static Response bytes(const QByteArray &body, const QByteArray &contentType, int status = 200);
    static QList<FormPart> formParts(const Request &request);
    // The gzip file of that many zero bytes: a small body that unpacks to a large one.
    static QByteArray gzipOfZeros(qint64 size);

    // Makes this process trust the TLS server's certificate (for QNetworkAccessManager).
    static void trustCertificate();

private:
    struct Connection;
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Request &request);
    void feedStream(QTcpSocket *socket);

    Transport m_transport;
    QTcpServer *m_server = nullptr;
    QHash<QByteArray, Handler> m_handlers;
    QList<Request> m_requests;
    QHash<QTcpSocket *, std::shared_ptr<Connection>> m_state;
    int m_connections = 0;
    qint64 m_streamed = 0;
};
