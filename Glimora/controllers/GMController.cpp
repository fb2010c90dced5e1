#include "GMController.h"

#include "GMSerialPort.h"
#include "ThreadStart.h"

#include <QDebug>
#include <QThread>

#include <algorithm>

namespace {
constexpr int kHeaderSize = 6;
constexpr int kLastFrameWaitMs = 500;
constexpr unsigned long kAfterLastFrameMs = 15;
const QByteArray kMagic = QByteArrayLiteral("Ada");

QByteArray headerFor(uint32_t count) {
    QByteArray header;
    header.append(kMagic);
    header.append(char(0));
    header.append(char((count >> 8) & 0xFF));
    header.append(char(count & 0xFF));
    return header;
}

uint32_t countOf(const QByteArray &header) {
    return header.size() < kHeaderSize ? 0 : (uint8_t(header.at(4)) << 8) | uint8_t(header.at(5));
}
} // namespace

GMController::GMController(const ControlOptions &options, GMSerialPort *port, QObject *parent)
    : AbsRGBController(parent)
    , m_port(port) {
    m_options = options;

    connect(this, &GMController::writeToPort, m_port, &GMSerialPort::write, Qt::QueuedConnection);
    qRegisterMetaType<QSerialPort::SerialPortError>("QSerialPort::SerialPortError");
    connect(
        m_port, &GMSerialPort::portError, this,
        [this](QSerialPort::SerialPortError error, const QString &description) {
            m_portErrorText = description;
            onSerialPortError(error);
        },
        Qt::QueuedConnection);
    connect(m_port->serialPort(), &QSerialPort::readyRead, m_port, &GMSerialPort::discardInput);

    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("GMController"));
    m_port->serialPort()->moveToThread(m_thread);
    m_port->moveToThread(m_thread);
    ThreadStart::start(*m_thread);
    QMetaObject::invokeMethod(m_port, &GMSerialPort::startWriteClock, Qt::QueuedConnection);
}

GMController::~GMController() {
    // Black over every LED a frame of this controller lit, also when the count was taken back
    // to a shorter one since (a preview of a longer strip): the frames that darkened the rest
    // may be among those dropped below.
    const uint32_t count = std::max(countOf(m_header), m_widestCount);
    const QByteArray black =
        count == 0 ? QByteArray() : headerFor(count) + QByteArray(int(3 * count), '\0');
    // The frames still queued for the strip are dropped before the black one, so that a strip
    // whose reader stalled (an adapter that stopped taking bytes) ends dark whenever it reads
    // again, and the black frame finds room. Dropping may cut a frame short on its way: zeros of
    // a whole frame's length ahead of the black frame finish any frame the strip is in the middle
    // of, and a strip looking for the next frame's start passes over them.
    const QByteArray last =
        black.isEmpty() ? black : QByteArray(black.size() - kHeaderSize, '\0') + black;

    // The port belongs to the port thread, so the wait for the last frame runs there; the call
    // queues behind the frames emitted before it.
    bool written = false;
    if (m_thread->isRunning()) {
        QMetaObject::invokeMethod(
            m_port, [port = m_port, last] { return port->writeLast(last, kLastFrameWaitMs); },
            Qt::BlockingQueuedConnection, &written);
    }
    QThread::msleep(kAfterLastFrameMs);

    m_port->deleteLater();
    if (m_thread->isRunning()) {
        m_thread->quit();
        m_thread->wait();
    }
    m_thread->deleteLater();

    qDebug().noquote() << "[GMController]: " + m_options.id +
                              "The port is released, the black buffer is writeen: " +
                              (written ? "true" : "false") +
                              ", nbLEDS:" + QString::number(m_options.nbLeds);
}

void GMController::applyLedCount() {
    // The counts a controller is given are bounded where they are set and loaded; here only
    // what the header can carry matters.
    m_header = headerFor(std::min(m_options.nbLeds, kMaxLeds));
}

void GMController::writeColors(const QVector<QVector<GM_RGB>> &colors) {
    const QByteArray frame = frameBytes(colors);
    if (!frame.isEmpty()) {
        m_widestCount = std::max(m_widestCount, countOf(m_header));
        Q_EMIT writeToPort(frame);
    }
}

QByteArray GMController::frameBytes(const QVector<QVector<GM_RGB>> &colors) const {
    const int count = int(countOf(m_header));
    if (count == 0) {
        return QByteArray();
    }
    int leds = 0;
    for (const QVector<GM_RGB> &line : colors) {
        leds += line.size();
    }
    const int payload = 3 * std::max(leds, count);

    QByteArray frame;
    frame.reserve(kHeaderSize + payload);
    frame.append(m_header);
    for (const QVector<GM_RGB> &line : colors) {
        frame.append(reinterpret_cast<const char *>(line.constData()),
                     line.size() * int(sizeof(GM_RGB)));
    }
    // Fewer colours than LEDs: the rest of the strip is black.
    frame.append(kHeaderSize + payload - frame.size(), char(0));
    return frame;
}

void GMController::onSerialPortError(QSerialPort::SerialPortError error) {
    uint32_t status;
    switch (error) {
    case QSerialPort::NoError:
        status = ControllerStatus::Normal;
        break;
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::PermissionError:
    case QSerialPort::OpenError:
    case QSerialPort::UnsupportedOperationError:
    case QSerialPort::UnknownError:
    case QSerialPort::TimeoutError:
    case QSerialPort::NotOpenError:
        status = ControllerStatus::Unavailable;
        break;
    case QSerialPort::WriteError:
    case QSerialPort::ReadError:
    case QSerialPort::ResourceError:
        status = ControllerStatus::IoError;
        break;
    default:
        return;
    }
    // Whatever the port did with the frames on their way, the device may not show the last
    // one: the next frame goes out even when it is the same.
    resendNextFrame();
    if (status == m_options.status) {
        return;
    }
    m_options.status = status;
    Q_EMIT statusChanged(status, m_portErrorText);
}
