#include "GMControllerEnumerator.h"

#include "GMController.h"
#include "GMHandshake.h"
#include "GMSerialPort.h"
#include "SerialPortCatalogue.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>

namespace {
const QString kDefaultsFile = QStringLiteral("controler_config/GMController.json");
const QString kFallbackIcon = QStringLiteral(":/images/Gm6120Icon.jpg");
const QString kProductIcons = QStringLiteral("images/productIcons/");
const QString kProductImages = QStringLiteral("images/products/");
const QString kCh340 = QStringLiteral("CH340");
const QString kFullWidthColon = QStringLiteral("\uFF1A");
const QString kRetriedOnChange = QStringLiteral(" It is tried again when its permissions change.");
const QString kRetriedEvery = QStringLiteral(" It is tried again every %1 s.")
                                  .arg(GMControllerEnumerator::kRetryIntervalMs / 1000);

log4cplus::Logger deviceLogger() {
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("device"));
}

void logInfo(const QString &text) {
    LOG4CPLUS_INFO(deviceLogger(), text.toStdString());
}

void logWarning(const QString &text) {
    LOG4CPLUS_WARN(deviceLogger(), text.toStdString());
}

// Bytes from a device, fit for a log line: anything but printable ASCII (line ends, terminal
// escape sequences, Latin-1 and C1 controls) is written as \xHH and the backslash doubled, so a
// device can neither forge log lines nor talk to the terminal that shows the log.
QString printableDeviceText(const QByteArray &bytes) {
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            text += QLatin1String("\\\\");
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += QLatin1Char(c);
        } else {
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        }
    }
    return text;
}

bool isLettersAndDigits(const QByteArray &text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}
} // namespace

// One identification attempt on one port: owns the opened port until a controller takes it
// over or the attempt fails, and collects the reply until its tail, a reply that cannot be one
// or the time-out, whichever comes first.
class GMControllerEnumerator::Probe : public QObject {
public:
    Probe(GMControllerEnumerator *owner, const QString &portName, GMSerialPort *serialPort)
        : QObject(owner)
        , name(portName)
        , port(serialPort)
        , timeout(this) {
        timeout.setSingleShot(true);
        timeout.setInterval(kReplyTimeoutMs);
    }
    ~Probe() override { delete port; }

    QString name;
    GMSerialPort *port;
    QTimer timeout;
    QMetaObject::Connection replyConnection;
    QByteArray received; // the reply so far
    bool done = false;
};

std::optional<GMControllerEnumerator::Identity>
GMControllerEnumerator::parseReply(const QByteArray &reply) {
    using namespace GMHandshake;
    if (reply.size() < modelLength + tailLength || reply.size() > maxReplyLength ||
        !reply.endsWith(replyTail) || !reply.toUpper().startsWith(QByteArray(replyPrefix))) {
        return std::nullopt;
    }
    const QByteArray text = reply.chopped(tailLength);
    Identity identity;
    if (text.size() > modelLength && text.at(modelLength) == serialSeparator) {
        const QByteArray model = text.left(modelLength);
        const QByteArray serial = text.mid(modelLength + 1);
        if (serial.isEmpty() || !isLettersAndDigits(model)) {
            return std::nullopt;
        }
        identity.model = QString::fromLatin1(model);
        identity.serial = QString::fromLatin1(serial.toHex().toUpper());
        identity.id = identity.model.toUpper() + QLatin1Char(':') + identity.serial;
    } else {
        if (!isLettersAndDigits(text)) {
            return std::nullopt;
        }
        identity.model = QString::fromLatin1(text.toUpper());
        identity.id = identity.model;
    }
    return identity;
}

GMControllerEnumerator::GMControllerEnumerator(QObject *parent)
    : IDeviceEnumerator(parent)
    , m_retryTimer(this)
    , m_watcher(this) {
    logInfo(QStringLiteral("Begin scan devices list"));
    QStringList pending;
    const auto ports = SerialPortCatalogue::ports();
    for (const SerialPortCatalogue::Port &port : ports) {
        pending.append(port.name);
    }
    // A named port that is not there yet is told once and probed when it appears.
    for (const QString &path : SerialPortCatalogue::extraPortPaths()) {
        if (SerialPortCatalogue::pathKind(path) == SerialPortCatalogue::PathKind::Missing) {
            logWarning("The port does not exist, it is probed when it appears: " + path);
            m_parked.insert(path, {path, QByteArray()});
        }
    }
    // Each step is timed from the end of the previous probe on the monotonic clock: a repeating
    // timer catches up after a late tick and would probe two ports in quick succession, and a
    // coarse one may fire a little early.
    auto *scanTimer = new QTimer(this);
    scanTimer->setSingleShot(true);
    scanTimer->setTimerType(Qt::PreciseTimer);
    connect(scanTimer, &QTimer::timeout, this,
            [this, scanTimer, pending, lastProbe = QElapsedTimer()]() mutable {
                if (lastProbe.isValid() && lastProbe.elapsed() < kScanStepMs) {
                    scanTimer->start(int(kScanStepMs - lastProbe.elapsed()));
                    return;
                }
                if (pending.isEmpty()) {
                    logInfo(QStringLiteral("End scan devices list"));
                    scanTimer->deleteLater();
                    return;
                }
                makeController(pending.takeFirst());
                lastProbe.start();
                scanTimer->start(kScanStepMs);
            });
    scanTimer->start(kScanStepMs);

    connect(this, &GMControllerEnumerator::deviceArrival, this,
            &GMControllerEnumerator::onDeviceArrival, Qt::QueuedConnection);
    connect(&m_watcher, &PortArrivalWatcher::portArrived, this, [this](const QString &name) {
        logInfo("Received a new device from system event: " + name);
        Q_EMIT deviceArrival(name);
    });

    m_retryTimer.setInterval(kRetryIntervalMs);
    connect(&m_retryTimer, &QTimer::timeout, this, &GMControllerEnumerator::scanCH340Devices);
    awaitRetry();
}

void GMControllerEnumerator::awaitRetry() {
    // Idle rounds would wake the main thread every few seconds for ever, also on a still
    // screen where the keep-alive is all the program has to do.
    if (m_retrySet.isEmpty() && m_parked.isEmpty()) {
        m_retryTimer.stop();
    } else if (!m_retryTimer.isActive()) {
        m_retryTimer.start();
    }
}

GMControllerEnumerator::~GMControllerEnumerator() = default;

void GMControllerEnumerator::onDeviceArrival(QString deviceName) {
    // Tied to the enumerator: a probe due after it is gone never runs.
    QTimer::singleShot(kArrivalDelayMs, this, [this, deviceName] { makeController(deviceName); });
}

void GMControllerEnumerator::scanCH340Devices() {
    // A refused port is looked at again only once it changed; one that went away is waited for.
    for (auto it = m_parked.begin(); it != m_parked.end();) {
        const QByteArray now = SerialPortCatalogue::pathSignature(it->location);
        if (now.isEmpty()) {
            setRefusal(it.key(), std::nullopt); // it left
        }
        if (now == it->signature || now.isEmpty()) {
            it->signature = now;
            ++it;
            continue;
        }
        const QString name = it.key();
        it = m_parked.erase(it);
        onDeviceArrival(name);
    }

    if (m_retrySet.isEmpty()) {
        awaitRetry();
        return;
    }
    // One listing for all of them: listing the system's ports is what costs.
    QSet<QString> present;
    const auto ports = SerialPortCatalogue::ports();
    for (const SerialPortCatalogue::Port &port : ports) {
        present.insert(port.name);
    }
    const QSet<QString> names = m_retrySet;
    for (const QString &name : names) {
        // A device that is gone is not retried forever; its return is an arrival.
        if (!present.contains(name)) {
            logInfo("The port is gone, no more retries: " + name);
            setRefusal(name, std::nullopt);
            m_retrySet.remove(name);
            continue;
        }
        onDeviceArrival(name);
    }
    awaitRetry();
}

bool GMControllerEnumerator::setRefusal(const QString &name,
                                        const std::optional<SerialPortAccess::Refusal> &refusal) {
    if (refusal) {
        const auto told = m_refusals.constFind(name);
        if (told != m_refusals.constEnd() && *told == *refusal) {
            return false;
        }
        m_refusals.insert(name, *refusal);
    } else if (!m_refusals.remove(name)) {
        return false;
    }
    Q_EMIT portRefusalsChanged(m_refusals.values());
    return true;
}

void GMControllerEnumerator::park(const SerialPortCatalogue::Port &port,
                                  const QByteArray &signature) {
    m_retrySet.remove(port.name);
    m_parked.insert(port.name, {port.location, signature});
    awaitRetry();
}

bool GMControllerEnumerator::refuseUnusable(const SerialPortCatalogue::Port &port) {
    const QByteArray signature = SerialPortCatalogue::pathSignature(port.location);
    const auto parked = m_parked.constFind(port.name);
    if (parked != m_parked.constEnd() && parked->signature == signature) {
        return true; // refused before, and nothing changed since
    }
    m_parked.remove(port.name);
    QString reason;
    switch (SerialPortCatalogue::pathKind(port.location)) {
    case SerialPortCatalogue::PathKind::NotCharacterDevice:
        reason = QStringLiteral("not a character device");
        break;
    case SerialPortCatalogue::PathKind::NotTerminal:
        reason = QStringLiteral("a character device, but no terminal");
        break;
    case SerialPortCatalogue::PathKind::Missing:
    case SerialPortCatalogue::PathKind::Terminal:
        return false;
    }
    logWarning("The port is no serial device and is not probed again until it changes: " +
               port.name + " (" + reason + ")");
    setRefusal(port.name, std::nullopt);
    park(port, signature);
    return true;
}

void GMControllerEnumerator::makeController(QString portName) {
    const auto port = SerialPortCatalogue::find(portName);
    if (port && refuseUnusable(*port)) {
        return;
    }
    // A port told as held by another program is retried quietly: its release is what the
    // retries wait for, and their lines every few seconds for as long as the hold lasts would
    // bury the log. Whatever else comes of a retry is told as usual.
    const auto toldRefusal = m_refusals.constFind(portName);
    const bool quietRetry = port && port->description.contains(kCh340) &&
                            toldRefusal != m_refusals.constEnd() &&
                            toldRefusal->remedy == SerialPortAccess::Remedy::CloseOtherProgram;
    const auto startVerifying = [&] {
        logInfo("Start verifying device: " + portName);
    };
    if (!quietRetry) {
        startVerifying();
    }
    if (!port || !port->description.contains(kCh340)) {
        logInfo("Unknown device " + portName);
        m_retrySet.remove(portName);
        setRefusal(portName, std::nullopt);
        return;
    }
    if (m_probes.contains(portName)) {
        logInfo("The device is being verified already: " + portName);
        return;
    }
    const AbsRGBControllerPtr working = m_working.value(portName).toStrongRef();
    if (working && working->controlOptions().status == ControllerStatus::Normal) {
        logInfo("The device is working already: " + portName);
        return;
    }

    auto *serialPort = new GMSerialPort;
    if (quietRetry) {
        serialPort->holdBackOpenFailure();
    }
    if (!serialPort->open(port->location)) {
        const QSerialPort::SerialPortError error = serialPort->serialPort()->error();
        const SerialPortAccess::Refusal refusal =
            error == QSerialPort::PermissionError
                ? SerialPortAccess::explain(portName, port->location)
                : SerialPortAccess::Refusal{};
        const bool stillHeld =
            quietRetry && error == QSerialPort::PermissionError && refusal == *toldRefusal;
        if (quietRetry && !stillHeld) {
            startVerifying();
            serialPort->logOpenFailure();
        }
        delete serialPort;
        if (!stillHeld) {
            logWarning("Failed to init the serial port " + portName);
        }
        if (error == QSerialPort::PermissionError) {
            // Retrying cannot help until someone changes the device's permissions, and the
            // user has to be told what to change, in the window too: a program started from the
            // menu has no terminal.
            if (refusal.remedy == SerialPortAccess::Remedy::CloseOtherProgram) {
                // Held by another program: its release changes nothing the path shows, so the
                // port is retried, and told once for as long as the same refusal lasts.
                if (setRefusal(portName, refusal)) {
                    qWarning().noquote() << "[GMControllerEnumerator]: The serial port " +
                                                portName + " is in use by another program: " +
                                                SerialPortAccess::describe(refusal) + kRetriedEvery;
                }
                m_retrySet.insert(portName);
                awaitRetry();
                return;
            }
            qWarning().noquote() << "[GMControllerEnumerator]: Permission denied on the serial "
                                    "port " +
                                        portName + ": " + SerialPortAccess::describe(refusal) +
                                        kRetriedOnChange;
            park(*port, SerialPortCatalogue::pathSignature(port->location));
            setRefusal(portName, refusal);
            return;
        }
        setRefusal(portName, std::nullopt);
        if (error == QSerialPort::UnsupportedOperationError) {
            logWarning("The port is no serial device and is not probed again until it changes: " +
                       portName);
            park(*port, SerialPortCatalogue::pathSignature(port->location));
        } else {
            m_retrySet.insert(portName);
            awaitRetry();
        }
        return;
    }

    if (quietRetry) {
        startVerifying();
    }
    // Opened: whatever the device answers, the user's access is no longer what stands between.
    setRefusal(portName, std::nullopt);
    auto *probe = new Probe(this, portName, serialPort);
    m_probes.insert(portName, probe);
    probe->replyConnection = connect(
        serialPort->serialPort(), &QSerialPort::readyRead, probe,
        [this, probe] { onProbeData(probe); }, Qt::QueuedConnection);
    serialPort->write(QByteArray(GMHandshake::query, GMHandshake::queryLength));
    connect(&probe->timeout, &QTimer::timeout, probe, [this, probe] { onProbeTimeout(probe); });
    probe->timeout.start();
}

void GMControllerEnumerator::onProbeTimeout(Probe *probe) {
    if (probe->done) {
        return;
    }
    if (probe->received.isEmpty()) {
        logInfo("device response timeout" + kFullWidthColon + probe->name);
    } else {
        // Something came, but never a whole reply.
        logInfo("Failed to verify deviece " + probe->name);
    }
    finishProbe(probe, true);
}

GMControllerEnumerator::ReplyState GMControllerEnumerator::collectReply(QByteArray &received,
                                                                        QIODevice &port) {
    using namespace GMHandshake;
    // One byte beyond the longest reply is enough to know it is too long; a device that keeps
    // sending never fills our memory.
    received += port.read(maxReplyLength + 1 - received.size());
    const QByteArray prefix(replyPrefix);
    const bool wrongStart = !prefix.startsWith(received.left(prefix.size()).toUpper());
    // The reply ends at its first tail; what a device sends after it is not part of it.
    const int tail = received.indexOf(replyTail);
    if (wrongStart || (tail < 0 && received.size() > maxReplyLength)) {
        return ReplyState::Refused;
    }
    if (tail < 0) {
        return ReplyState::Incomplete;
    }
    received.truncate(tail + tailLength);
    return ReplyState::Complete;
}

void GMControllerEnumerator::onProbeData(Probe *probe) {
    if (probe->done) {
        return;
    }
    switch (collectReply(probe->received, *probe->port->serialPort())) {
    case ReplyState::Incomplete:
        return;
    case ReplyState::Refused:
        logInfo("Failed to verify deviece " + probe->name);
        finishProbe(probe, true);
        return;
    case ReplyState::Complete: {
        const QByteArray reply = probe->received;
        onProbeReply(probe, reply);
        return;
    }
    }
}

void GMControllerEnumerator::finishProbe(Probe *probe, bool failed) {
    probe->done = true;
    QObject::disconnect(probe->replyConnection);
    probe->timeout.stop();
    m_probes.remove(probe->name);
    if (failed) {
        m_retrySet.insert(probe->name);
        awaitRetry();
    }
    // Frees the port too unless a controller took it over.
    probe->deleteLater();
}

void GMControllerEnumerator::onProbeReply(Probe *probe, const QByteArray &reply) {
    if (probe->done) {
        return;
    }
    const QString name = probe->name;
    const std::optional<Identity> identity = parseReply(reply);
    if (!identity) {
        logInfo("Failed to verify deviece " + name);
        finishProbe(probe, true);
        return;
    }
    GMSerialPort *serialPort = probe->port;
    probe->port = nullptr;
    finishProbe(probe, false);

    const QString text = printableDeviceText(reply.chopped(GMHandshake::tailLength));
    logInfo("\"" + name + "\" removed the raw string tail: \"" + text + "\"");
    ControlOptions record;
    record.portName = name;
    if (!identity->serial.isEmpty()) {
        logInfo("Loading device serial and model: " + name);
    } else {
        logWarning("The device has no serial: " + name);
    }
    record.model = identity->model;
    record.serial = identity->serial;
    record.id = identity->id;
    logInfo("\"" + name + "\" id: \"" + record.id + "\"");

    auto *gm = new GMController(record, serialPort, nullptr);
    AbsRGBControllerPtr controller(gm, &QObject::deleteLater);
    applyModelDefaults(gm->m_options);
    gm->loadConfig();
    if (gm->m_options.kindName.isEmpty()) {
        gm->m_options.kindName = name;
    }
    if (gm->m_options.icon.isNull()) {
        gm->m_options.icon = picture(kFallbackIcon);
    }
    gm->applyLedCount();
    gm->saveConfig();

    logInfo("GMControllerEnumerator found a device:" + record.id);
    m_retrySet.remove(name);
    m_working.insert(name, controller);
    Q_EMIT deviceEnabled(controller);
}

QImage GMControllerEnumerator::picture(const QString &path) {
    // A model without a picture names none: no file is asked for (Qt would log the empty name).
    if (path.isEmpty()) {
        return QImage();
    }
    // One decoded image per picture, shared by every controller that shows it: Qt caches what
    // is drawn from an image under that image's identity, so a copy decoded at each plugging
    // would leave one more cached drawing behind every time.
    const auto known = m_pictures.constFind(path);
    if (known != m_pictures.constEnd()) {
        return *known;
    }
    const QImage image(path);
    if (!image.isNull()) {
        m_pictures.insert(path, image);
    }
    return image;
}

namespace {
// Whether the file holds a picture Qt can decode, told from its header alone.
bool isPictureFile(const QString &path) {
    return !path.isEmpty() && QImageReader(path).canRead();
}
} // namespace

void GMControllerEnumerator::applyModelDefaults(ControlOptions &options) {
    QFile file(kDefaultsFile);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical().noquote() << "[GMControllerEnumerator]: Failed to open "
                                 "\"controler_config/GMController.json\", errStr: " +
                                     file.errorString();
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        qCritical().noquote() << "[GMControllerEnumerator]: Failed to parse json document from "
                                 "GMController.json, errStr: " +
                                     error.errorString();
        return;
    }

    const QJsonObject model = document.object().value(options.model).toObject();
    options.nbLeds = AbsRGBController::storedLedCount(model.value("nbLeds"));
    options.icon = picture(model.value("icon").toString());
    options.imageFile = model.value("image").toString();
    options.brightness =
        AbsRGBController::boundedBrightness(model.value("brightness").toDouble(0.8));
    // The model code was checked to be letters and digits, so it cannot leave these folders.
    if (options.icon.isNull() && options.model.size() >= 4) {
        options.icon = picture(kProductIcons + options.model.left(4) + ".jpg");
    }
    if (!isPictureFile(options.imageFile)) {
        const QString family =
            options.model.size() >= 4 ? kProductImages + options.model.left(4) + ".jpg" : QString();
        options.imageFile = isPictureFile(family) ? family : QString();
    }

    const QJsonArray lines = model.value("lines").toArray();
    for (const QJsonValue &line : lines) {
        options.lines.append(uint32_t(std::max(0, line.toInt())));
    }
    if (!options.hasConsistentStrip()) {
        qWarning().noquote()
            << "[GMControllerEnumerator]: Incorrect configuration from default configuration file";
    }
}
