// A connection that has lost its bus, then a signal of a named peer connected on it: Qt's bus
// thread looks up the peer's owner and blocks on a pending call the send never made, which the
// bus library refuses as malformed. Run with "keep" the probe makes that refusal non-fatal as the
// program does; with "default" it leaves the library's default. Prints "survived" when it does.
#include "BusChecks.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QObject>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <cstring>

namespace {
constexpr int kWaitMs = 60000;

class Receiver : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void onSignal() {}
};
} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "keep") == 0) {
        BusChecks::keepNonFatal();
    }
    QCoreApplication app(argc, argv);
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"),
               QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!bus.waitForStarted(kWaitMs) || !bus.waitForReadyRead(kWaitMs)) {
        std::fprintf(stderr, "probe: no bus\n");
        return 2;
    }
    const QString address = QString::fromLatin1(bus.readLine().trimmed());
    QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("probe"));
    if (!connection.isConnected()) {
        std::fprintf(stderr, "probe: not connected\n");
        return 2;
    }
    bus.kill();
    bus.waitForFinished(kWaitMs);
    const QDeadlineTimer deadline(kWaitMs);
    while (connection.isConnected() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    if (connection.isConnected()) {
        std::fprintf(stderr, "probe: the connection never saw the bus go\n");
        return 2;
    }
    Receiver receiver;
    connection.connect(QStringLiteral("org.example.Peer"), QStringLiteral("/"),
                       QStringLiteral("org.example.Peer"), QStringLiteral("Changed"), &receiver,
                       SLOT(onSignal()));
    std::printf("survived\n");
    return 0;
}

#include "BusLossProbe.moc"
