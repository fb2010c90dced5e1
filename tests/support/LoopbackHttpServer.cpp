/*
 * Accepts loopback connections, cuts HTTP requests out of the bytes each socket delivers and
 * answers them from a table of handlers keyed by path. onNewConnection gives a socket its
 * Connection record; onReadyRead fills the record's buffer, records each complete request and
 * calls respond, which writes the answer or leaves a long body to feedStream. feedStream runs
 * again when bytes leave the socket, so a body goes out piece by piece behind a bounded backlog.
 * Streams and answers that are withheld or cut short mark the connection busy, and later requests
 * on it stay in its buffer. The maps and counters have no lock, because all of this runs in one
 * thread's event loop.
 */
#include "LoopbackHttpServer.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {
constexpr qint64 kStreamChunk = 64 * 1024;
// feedStream stops adding once this much is waiting, so an endless body cannot fill the memory.
// The check comes before a write, so the backlog can pass the limit by about one chunk.
constexpr qint64 kStreamBacklog = 512 * 1024;

// A certificate for 127.0.0.1 made once per test program with the openssl tool.
struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey key;
};

// The static keeps the first outcome, a failure included: both members then stay null, and the
// constructor and trustCertificate() see the same identity in either case.
const TlsIdentity &tlsIdentity() {
    static const TlsIdentity identity = [] {
        TlsIdentity made;
        QTemporaryDir dir;
        QProcess openssl;
        // What openssl prints about a failure shows up in the test's own error output.
        openssl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                       "subjectAltName=IP:127.0.0.1", "-keyout", dir.filePath("key.pem"), "-out",
                       dir.filePath("cert.pem")});
        if (!openssl.waitForFinished(TestSupport::kWaitMs) || openssl.exitCode() != 0) {
            return made;
        }
        QFile cert(dir.filePath("cert.pem"));
        QFile key(dir.filePath("key.pem"));
        if (cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
            made.certificate = QSslCertificate(cert.readAll(), QSsl::Pem);
            made.key = QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem);
        }
        return made;
    }();
    return identity;
}

// Replaces the step in which QTcpServer would make a plain socket, so nextPendingConnection()
// hands out a QSslSocket. The handshake is only begun here and finishes in the event loop;
// readyRead then announces decrypted bytes, and the rest of the server treats both transports
// alike.
class TlsServer : public QTcpServer {
protected:
    void incomingConnection(qintptr descriptor) override {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(tlsIdentity().certificate);
        socket->setPrivateKey(tlsIdentity().key);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        addPendingConnection(socket);
        socket->startServerEncryption();
    }
};

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Bytes written but not yet on the wire. A TLS socket encrypts what it is given at once and
// keeps the encrypted bytes apart, where bytesToWrite() does not count them.
qint64 pendingBytes(QTcpSocket *socket) {
    const auto *tls = qobject_cast<QSslSocket *>(socket);
    return socket->bytesToWrite() + (tls != nullptr ? tls->encryptedBytesToWrite() : 0);
}

QMap<QByteArray, QByteArray> parseHeaders(const QList<QByteArray> &lines) {
    QMap<QByteArray, QByteArray> headers;
    for (const QByteArray &line : lines) {
        const int colon = line.indexOf(':');
        if (colon > 0) {
            headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
    }
    return headers;
}
} // namespace

// What one socket's slots must remember between signals. It is held by shared pointer, so a slot
// at work keeps its record even when the disconnected handler takes it out of m_state meanwhile.
struct LoopbackHttpServer::Connection {
    // Bytes received but not yet used up by a complete request; the start of the next request may
    // already be among them.
    QByteArray buffer;
    bool busy = false;     // answering with a stream, or never
    qint64 streamLeft = 0; // bytes of a Stream body still to send; negative: endless
    bool chunked = false;
    bool closeAfterStream = false;
};

LoopbackHttpServer::LoopbackHttpServer(Transport transport)
    : m_transport(transport) {
    if (transport == Transport::Tls) {
        m_server = new TlsServer;
    } else {
        m_server = new QTcpServer;
    }
    m_server->setParent(this);
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
    if (transport == Transport::Tls && tlsIdentity().certificate.isNull()) {
        return; // not listening: the test sees isListening() false
    }
    // Port 0 lets the system pick a free port, which url() then reads back, so several servers can
    // run side by side.
    m_server->listen(QHostAddress::LocalHost, 0);
}

LoopbackHttpServer::~LoopbackHttpServer() {
    for (QTcpSocket *socket : m_state.keys()) {
        // The signals are cut first: abort() can emit disconnected, and that handler would change
        // m_state and schedule a deletion during the teardown. The sockets are children of this
        // object and are deleted with it.
        socket->disconnect(this);
        socket->abort();
    }
}

bool LoopbackHttpServer::isListening() const {
    return m_server->isListening();
}

QUrl LoopbackHttpServer::url() const {
    QUrl url;
    url.setScheme(m_transport == Transport::Tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_server->serverPort());
    return url;
}

// A fixed response becomes a handler that ignores the request, so both setters share one table and
// the later call for a path replaces the earlier one.
void LoopbackHttpServer::setResponse(const QByteArray &path, const Response &response) {
    m_handlers.insert(path, [response](const Request &) { return response; });
}

void LoopbackHttpServer::setHandler(const QByteArray &path, Handler handler) {
    m_handlers.insert(path, std::move(handler));
}

QList<LoopbackHttpServer::Request> LoopbackHttpServer::requests(const QByteArray &path) const {
    QList<Request> result;
    for (const Request &request : m_requests) {
        if (request.path == path) {
            result << request;
        }
    }
    return result;
}

// Requests from before the call count too: after one wait for a single request, waiting for
// another on the same path takes a count of 2.
bool LoopbackHttpServer::waitForRequests(const QByteArray &path, int count, int timeoutMs) const {
    return TestSupport::waitUntil([&] { return requests(path).size() >= count; }, timeoutMs);
}

LoopbackHttpServer::Response LoopbackHttpServer::json(const QByteArray &body, int status) {
    return bytes(body, "application/json", status);
}

LoopbackHttpServer::Response LoopbackHttpServer::bytes(const QByteArray &body,
                                                       const QByteArray &contentType, int status) {
    Response response;
    response.status = status;
    response.contentType = contentType;
    response.body = body;
    return response;
}

// The certificate is self-signed and so serves as its own authority. It goes into the default
// configuration, which connections set up afterwards start from; the check keeps repeated calls
// from adding it twice.
void LoopbackHttpServer::trustCertificate() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = configuration.caCertificates();
    if (!authorities.contains(tlsIdentity().certificate)) {
        authorities << tlsIdentity().certificate;
        configuration.setCaCertificates(authorities);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
}

void LoopbackHttpServer::onNewConnection() {
    // One newConnection signal may stand for several waiting sockets, so the queue is emptied.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        ++m_connections;
        socket->setParent(this);
        m_state.insert(socket, std::make_shared<Connection>());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { feedStream(socket); });
        // With TLS the backlog that feedStream measures includes encrypted bytes, so their
        // departure has to wake it as well.
        if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
            connect(tls, &QSslSocket::encryptedBytesWritten, this,
                    [this, socket] { feedStream(socket); });
        }
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // With the record gone, a late call of onReadyRead or feedStream for this socket
            // returns at once.
            m_state.remove(socket);
            socket->deleteLater();
        });
        // Data may have arrived before readyRead was connected, and no signal would announce it
        // again. With nothing there, the call finds no end of headers and returns.
        onReadyRead(socket);
    }
}

// Answers each complete request in the buffer in turn, so several sent in one go are served in
// order. An incomplete one leaves the buffer as it is, and the next call parses it again from its
// start. While the connection is busy, bytes are only collected.
void LoopbackHttpServer::onReadyRead(QTcpSocket *socket) {
    const std::shared_ptr<Connection> state = m_state.value(socket);
    if (!state) {
        return;
    }
    state->buffer.append(socket->readAll());
    while (!state->busy) {
        const int headerEnd = state->buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            return;
        }
        QList<QByteArray> lines = state->buffer.left(headerEnd).split('\n');
        for (QByteArray &line : lines) {
            line = line.trimmed();
        }
        const QList<QByteArray> requestLine = lines.takeFirst().split(' ');
        Request request;
        request.method = requestLine.value(0);
        // The query is cut off, so "/a?x=1" is recorded and looked up as "/a". A malformed request
        // line gives empty strings here, since value() tolerates a missing element.
        request.path = requestLine.value(1).split('?').value(0);
        request.headers = parseHeaders(lines);

        QByteArray rest = state->buffer.mid(headerEnd + 4);
        // Each chunk is a size in hex, CRLF, the data and CRLF. In "5\r\nhello\r\n0\r\n\r\n" the
        // first size line ends at 1, so the data starts at 3 and the next chunk at 1 + 2 + 5 + 2 =
        // 10. There the size 0 completes the body and leaves pos at 15, where a following request
        // would begin.
        if (request.header("transfer-encoding").toLower() == "chunked") {
            QByteArray body;
            int pos = 0;
            bool complete = false;
            while (true) {
                const int lineEnd = rest.indexOf("\r\n", pos);
                if (lineEnd < 0) {
                    break;
                }
                // Text after a semicolon is a chunk extension and plays no part in the size.
                const int size =
                    rest.mid(pos, lineEnd - pos).split(';').value(0).toInt(nullptr, 16);
                if (rest.size() < lineEnd + 2 + size + 2) {
                    break;
                }
                body.append(rest.mid(lineEnd + 2, size));
                pos = lineEnd + 2 + size + 2;
                if (size == 0) {
                    complete = true;
                    break;
                }
            }
            if (!complete) {
                return;
            }
            request.body = body;
            state->buffer = rest.mid(pos);
        } else {
            // A request without this header gives 0 and is complete as soon as its headers are.
            const int length = request.header("content-length").toInt();
            if (rest.size() < length) {
                return;
            }
            request.body = rest.left(length);
            state->buffer = rest.mid(length);
        }
        // Recorded before the answer is written, so a test that holds the response also finds its
        // request.
        m_requests << request;
        respond(socket, request);
    }
}

void LoopbackHttpServer::respond(QTcpSocket *socket, const Request &request) {
    const std::shared_ptr<Connection> state = m_state.value(socket);
    const auto handler = m_handlers.constFind(request.path);
    const Response response = handler != m_handlers.constEnd()
                                  ? (*handler)(request)
                                  : bytes("no such page", "text/plain", 404);

    const bool chunked = response.kind == Response::Kind::Stream && response.chunked;
    // Settles how the client finds the end of the body: by chunked framing, by Content-Length or,
    // for a negative length without chunks, by the close of the connection.
    auto head = [&](qint64 length) {
        QByteArray framing = chunked      ? QByteArray("Transfer-Encoding: chunked\r\n"
                                                            "Connection: keep-alive\r\n")
                             : length < 0 ? QByteArray("Connection: close\r\n")
                                          : "Content-Length: " + QByteArray::number(length) +
                                                "\r\nConnection: keep-alive\r\n";
        if (!response.contentEncoding.isEmpty()) {
            framing += "Content-Encoding: " + response.contentEncoding + "\r\n";
        }
        return "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
               reasonPhrase(response.status) + "\r\nContent-Type: " + response.contentType +
               "\r\n" + framing + "\r\n";
    };
    switch (response.kind) {
    case Response::Kind::Complete:
        socket->write(head(response.body.size()) + response.body);
        break;
    case Response::Kind::NeverAnswer:
        state->busy = true;
        break;
    case Response::Kind::Stream:
        state->busy = true;
        state->streamLeft = response.length;
        state->chunked = chunked;
        // With neither a length nor chunks only the close marks the end of the body, so feedStream
        // has to disconnect after the last byte.
        state->closeAfterStream = !response.announceLength && !chunked;
        socket->write(head(response.announceLength && response.length >= 0 ? response.length : -1));
        feedStream(socket);
        break;
    case Response::Kind::BreakOff:
        state->busy = true;
        // A body of 5 bytes is announced as 5 and sent as 2. disconnectFromHost() lets waiting
        // bytes go out first, so the client gets that half before the close.
        socket->write(head(response.body.size()) + response.body.left(response.body.size() / 2));
        socket->disconnectFromHost();
        break;
    case Response::Kind::Stall:
        state->busy = true;
        socket->write(head(response.body.size()) + response.body.left(response.body.size() / 2));
        break;
    }
}

// Tops the socket up until the backlog is full or the body is out; respond makes the first call
// and the write signals the later ones. On a connection that streams nothing, streamLeft is 0 and
// both flags are false, so the call has no effect.
void LoopbackHttpServer::feedStream(QTcpSocket *socket) {
    const std::shared_ptr<Connection> state = m_state.value(socket);
    if (!state) {
        return;
    }
    static const QByteArray chunk(kStreamChunk, 'x');
    while (state->streamLeft != 0 && pendingBytes(socket) < kStreamBacklog &&
           socket->state() == QAbstractSocket::ConnectedState) {
        // A length of 100000 goes out as 65536 and then 34464 bytes; an endless body is sent in
        // full chunks.
        const qint64 n =
            state->streamLeft < 0 ? kStreamChunk : std::min(state->streamLeft, kStreamChunk);
        if (state->chunked) {
            // The size line is in hex: a full chunk is announced as "10000".
            socket->write(QByteArray::number(n, 16) + "\r\n");
        }
        socket->write(chunk.constData(), n);
        if (state->chunked) {
            socket->write("\r\n");
        }
        // A negative streamLeft is left alone, which is what keeps the body endless.
        if (state->streamLeft > 0) {
            state->streamLeft -= n;
        }
        // Counts body bytes only, not the chunk framing.
        m_streamed += n;
    }
    if (state->streamLeft == 0 && state->chunked) {
        // Cleared before the write, so later calls, which still find streamLeft at 0, do not send
        // the closing chunk again.
        state->chunked = false;
        socket->write("0\r\n\r\n");
    }
    if (state->streamLeft == 0 && state->closeAfterStream) {
        state->closeAfterStream = false;
        socket->disconnectFromHost();
    }
}

// The zeros pass from head to gzip, so only the packed result is held in this process. The exit
// code is that of gzip, the last command of the pipe; a failure or a timeout gives an empty array.
QByteArray LoopbackHttpServer::gzipOfZeros(qint64 size) {
    QProcess gzip;
    gzip.start(QStringLiteral("sh"),
               {"-c", QStringLiteral("head -c %1 /dev/zero | gzip -c").arg(size)});
    if (!gzip.waitForFinished(120000) || gzip.exitCode() != 0) {
        return QByteArray();
    }
    return gzip.readAllStandardOutput();
}

// Takes the text between name=" (6 characters) and the next quote: form-data; name="image";
// filename="a.png" gives image. Without a name the result is empty.
QByteArray LoopbackHttpServer::FormPart::name() const {
    const QByteArray disposition = this->disposition();
    const int start = disposition.indexOf("name=\"");
    if (start < 0) {
        return QByteArray();
    }
    const int end = disposition.indexOf('"', start + 6);
    return disposition.mid(start + 6, end - start - 6);
}

QList<LoopbackHttpServer::FormPart> LoopbackHttpServer::formParts(const Request &request) {
    QList<FormPart> parts;
    const QByteArray contentType = request.header("content-type");
    const int at = contentType.indexOf("boundary=");
    if (at < 0) {
        return parts;
    }
    QByteArray boundary = contentType.mid(at + 9);
    if (boundary.startsWith('"')) {
        // A quoted boundary ends at its second quote: for "abc" that is index 4, so 3 characters
        // are taken.
        boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
    }
    const QByteArray delimiter = "--" + boundary;
    const QByteArray &body = request.body;
    int pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--") {
            break; // closing delimiter
        }
        pos += 2; // CRLF after the delimiter
        const int headerEnd = body.indexOf("\r\n\r\n", pos);
        // The CRLF before a delimiter belongs to the delimiter and not to the part's body. With
        // headerEnd at 40 and next at 49, the body is the 5 bytes from 44.
        const int next = body.indexOf("\r\n" + delimiter, headerEnd);
        if (headerEnd < 0 || next < 0) {
            break;
        }
        FormPart part;
        part.headers = parseHeaders(body.mid(pos, headerEnd - pos).split('\n'));
        part.body = body.mid(headerEnd + 4, next - headerEnd - 4);
        parts << part;
        // Skips that CRLF, so pos stands on the delimiter again, as the top of the loop expects.
        pos = next + 2;
    }
    return parts;
}
