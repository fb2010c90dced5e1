#pragma once

#include "IDeviceEnumerator.h"
#include "PortArrivalWatcher.h"
#include "SerialPortAccess.h"
#include "SerialPortCatalogue.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QSet>
#include <QString>
#include <QTimer>

#include <optional>

class QIODevice;

class GMSerialPort;

// The built-in enumerator: probes every serial port present at start-up (at least 100 ms apart),
// every port that arrives later and, every 5 s, the ports whose probe failed; a port whose
// device answers the identification query becomes a configured GMController.
class GMControllerEnumerator : public IDeviceEnumerator {
    Q_OBJECT
public:
    static constexpr int kScanStepMs = 100;
    static constexpr int kArrivalDelayMs = 500;
    static constexpr int kRetryIntervalMs = 5000;
    static constexpr int kReplyTimeoutMs = 5000;

    // What a valid identification reply says about the device.
    struct Identity {
        QString model;
        QString serial; // upper-case hex; empty when the device reports none
        QString id;
    };
    // Empty for a reply too short or too long for its layout, without its tail, with the wrong
    // prefix, or whose model code is anything but letters and digits (the id names the
    // controller's settings file).
    static std::optional<Identity> parseReply(const QByteArray &reply);

    // What the bytes collected so far make of a reply.
    enum class ReplyState { Incomplete, Refused, Complete };
    // Adds to the reply collected so far what the port has, never more than one byte beyond the
    // longest reply; on Complete, received holds the reply up to and with its first tail.
    static ReplyState collectReply(QByteArray &received, QIODevice &port);

    explicit GMControllerEnumerator(QObject *parent = nullptr);
    ~GMControllerEnumerator() override;

    // Starts one probe of the port.
    void makeController(QString portName);

    QSet<QString> retrySet() const { return m_retrySet; }
    // Whether a retry round is due: it runs only while a port waits for one.
    bool retrying() const { return m_retryTimer.isActive(); }
    // The ports the user may not open (for their permissions, or because another program holds
    // them), by name; a port leaves when it is opened or goes away.
    QList<SerialPortAccess::Refusal> portRefusals() const { return m_refusals.values(); }

Q_SIGNALS:
    void deviceArrival(QString deviceName);
    void portRefusalsChanged(const QList<SerialPortAccess::Refusal> &refusals);

private Q_SLOTS:
    void onDeviceArrival(QString deviceName);
    void scanCH340Devices();

private:
    class Probe;
    void onProbeData(Probe *probe);
    void onProbeReply(Probe *probe, const QByteArray &reply);
    void onProbeTimeout(Probe *probe);
    void finishProbe(Probe *probe, bool failed);
    void applyModelDefaults(ControlOptions &options);
    // The decoded picture of a file or resource path; null when there is none.
    QImage picture(const QString &path);
    // A port that cannot become a controller as it is (no serial device, no permission) is
    // refused once and looked at again only when its path changes.
    bool refuseUnusable(const SerialPortCatalogue::Port &port);
    void park(const SerialPortCatalogue::Port &port, const QByteArray &signature);
    // Runs the retry rounds while a port waits for one, and only then.
    void awaitRetry();
    // True when that changed what is told.
    bool setRefusal(const QString &name, const std::optional<SerialPortAccess::Refusal> &refusal);

    QSet<QString> m_retrySet;
    QTimer m_retryTimer;
    PortArrivalWatcher m_watcher;
    // At most one probe per port is in flight, and a port whose controller works is left alone
    // (a second open would fail and keep it in the retry set for nothing).
    QHash<QString, Probe *> m_probes;
    QHash<QString, QWeakPointer<AbsRGBController>> m_working;
    struct ParkedPort {
        QString location;
        QByteArray signature; // of the path when it was refused; empty while it is missing
    };
    QHash<QString, ParkedPort> m_parked;
    QHash<QString, QImage> m_pictures; // by path
    QMap<QString, SerialPortAccess::Refusal> m_refusals;
};
