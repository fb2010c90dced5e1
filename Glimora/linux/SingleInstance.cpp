/*
 * Lets a second start of the program wake the one already running, over a local socket. The caller
 * sends a four-byte message and waits for a one-byte answer; the receiver checks the message,
 * answers and then emits its signal. Both sides take the socket's path from the same function, so
 * they meet as long as they see the same runtime folder.
 */
#include "SingleInstance.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

namespace {
const QString kLockName = QStringLiteral("GlimoraSingleApp.lock");
const QString kServerName = QStringLiteral("GlimoraSingleApp.socket");
// A peer that connects and says nothing is dropped after this long.
constexpr int kReadTimeoutMs = 1000;

QString runtimeFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        folder = QDir::tempPath();
    }
    return folder;
}
} // namespace

namespace SingleInstance {

QString lockPath() {
    return QDir(runtimeFolder()).absoluteFilePath(kLockName);
}

QString serverPath() {
    return QDir(runtimeFolder()).absoluteFilePath(kServerName);
}

// True means that the other side confirmed the message, not merely that something accepted the
// connection. The timeout applies to each of the three waits separately, so with 500 ms the call
// can block for about 1500 ms.
bool wakeRunningInstance(int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(serverPath());
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    char message[4];
    qToBigEndian(wakeUpMessage, message);
    socket.write(message, sizeof message);
    if (!socket.waitForBytesWritten(timeoutMs) || !socket.waitForReadyRead(timeoutMs)) {
        return false;
    }
    char answer = 0;
    return socket.read(&answer, 1) == 1 && answer == wakeUpAnswer;
}

} // namespace SingleInstance

// To be constructed only by the holder of the instance lock, since a failed first attempt removes
// the socket file without asking whether anybody answers on it. If the second attempt fails too,
// the object stays usable but isListening() is false.
WakeUpReceiver::WakeUpReceiver(QObject *parent)
    : QObject(parent)
    , m_server(new QLocalServer(this)) {
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &WakeUpReceiver::onNewConnection);
    const QString path = SingleInstance::serverPath();
    if (!m_server->listen(path)) {
        // Whoever holds the instance lock owns the socket name: a socket file still there was
        // left by an instance that did not end cleanly.
        QLocalServer::removeServer(path);
        if (!m_server->listen(path)) {
            qWarning() << "[WakeUpReceiver]: Failed to listen on" << path
                       << m_server->errorString();
        }
    }
}

WakeUpReceiver::~WakeUpReceiver() {
    m_server->close();
}

bool WakeUpReceiver::isListening() const {
    return m_server->isListening();
}

void WakeUpReceiver::onNewConnection() {
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // With the socket as context, the timer's call is dropped once the socket is deleted.
        QTimer::singleShot(kReadTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A stream may deliver the message in pieces; the bytes stay buffered until all four
            // are there.
            if (socket->bytesAvailable() < 4) {
                return;
            }
            char message[4];
            socket->read(message, sizeof message);
            if (qFromBigEndian<quint32>(message) != SingleInstance::wakeUpMessage) {
                socket->abort();
                return;
            }
            socket->write(&SingleInstance::wakeUpAnswer, 1);
            socket->flush();
            socket->disconnectFromServer();
            Q_EMIT wakeUpRequested();
        });
    }
}
