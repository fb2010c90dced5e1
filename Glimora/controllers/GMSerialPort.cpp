#include "GMSerialPort.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMetaEnum>
#include <QThread>

#include <algorithm>

namespace {
constexpr int64_t kBitsPerByte = 10; // start bit, 8 data bits, stop bit
constexpr double kStatisticsPeriodMs = 5000.0;
// How long bytes handed to the port may go unconfirmed while its buffer is empty: a few line
// times, and never less than a late turn of the port thread's loop on a busy machine.
constexpr int64_t kHoldLineTimes = 4;
constexpr int kMinHoldMs = 50;

// What the port reports once its device has vanished: a hung-up terminal fails reads (end of
// file, EIO) and writes (EIO, or ENODEV where the driver let go of the device).
bool meansDeviceGone(QSerialPort::SerialPortError error) {
    switch (error) {
    case QSerialPort::ResourceError:
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        return true;
    default:
        return false;
    }
}
} // namespace

GMSerialPort::GMSerialPort(QObject *parent)
    : QObject(parent)
    , m_serialPort(new QSerialPort)
    , m_paceTimer(this)
    , m_holdTimer(this) {
    qRegisterMetaType<QByteArray>("QByteArray");
    m_paceTimer.setSingleShot(true);
    m_paceTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_paceTimer, &QTimer::timeout, this, &GMSerialPort::writeWaiting);
    m_holdTimer.setSingleShot(true);
    connect(&m_holdTimer, &QTimer::timeout, this, &GMSerialPort::onHoldExpired);
    connect(m_serialPort, &QSerialPort::bytesWritten, this, &GMSerialPort::onBytesWritten);
    connect(m_serialPort, &QSerialPort::errorOccurred, this, &GMSerialPort::onErrorOccurred);
    m_lineClock.start();
}

GMSerialPort::~GMSerialPort() {
    // Closing a port that is not open is itself reported as an error.
    if (m_serialPort->isOpen()) {
        m_serialPort->close();
    }
    if (m_serialPort->thread() == QThread::currentThread()) {
        delete m_serialPort;
    } else {
        m_serialPort->deleteLater();
    }
}

int64_t GMSerialPort::lineTimeNs(qint64 bytes) {
    return bytes * kBitsPerByte * 1000000000 / kBaudRate;
}

bool GMSerialPort::open(const QSerialPortInfo &info) {
    m_serialPort->setPort(info);
    return openConfigured();
}

bool GMSerialPort::open(const QString &location) {
    m_serialPort->setPortName(location);
    return openConfigured();
}

bool GMSerialPort::openConfigured() {
    m_serialPort->setBaudRate(kBaudRate, QSerialPort::AllDirections);
    m_serialPort->setDataBits(QSerialPort::Data8);
    m_serialPort->setParity(QSerialPort::NoParity);
    if (m_serialPort->open(QIODevice::ReadWrite)) {
        m_serialPort->clear(QSerialPort::AllDirections);
        // Whatever was handed to the port before is gone with the old line.
        forgetUnconfirmed();
        return true;
    }
    if (!m_holdBackOpenFailure) {
        logOpenFailure();
    }
    return false;
}

void GMSerialPort::logOpenFailure() const {
    const char *error =
        QMetaEnum::fromType<QSerialPort::SerialPortError>().valueToKey(m_serialPort->error());
    qWarning().noquote() << "[GMSerialPort]: Failed to open the serial port " +
                                m_serialPort->portName() +
                                "\r\n\terror: " + QString::fromLatin1(error ? error : "");
}

void GMSerialPort::write(QByteArray bytes) {
    if (!m_serialPort->isOpen()) {
        return; // the device is gone
    }
    // Every frame takes the one waiting place, even when the line is free: a frame still waiting
    // there is older than this one, and writing this one first would leave the older one to
    // follow it when its pace timer fires late on a busy machine.
    m_waiting = std::move(bytes);
    writeWaiting();
}

void GMSerialPort::writeWaiting() {
    if (m_waiting.isEmpty() || m_unconfirmed > 0) {
        return; // bytesWritten brings us back
    }
    const int64_t remainingNs = m_lineFreeAtNs - m_lineClock.nsecsElapsed();
    if (remainingNs > 0) {
        if (!m_paceTimer.isActive()) {
            m_paceTimer.start(int((remainingNs + 999999) / 1000000));
        }
        return;
    }
    const QByteArray bytes = std::move(m_waiting);
    m_waiting.clear();
    writeNow(bytes);
}

void GMSerialPort::onBytesWritten(qint64 bytes) {
    // The line carries the bytes from the moment they reach the terminal, not from the write
    // call: the port hands them over on a later turn of this thread's loop, and on a busy machine
    // that turn can come tens of milliseconds late. Counted from the call, the next frame would
    // follow before the line had carried this one, and frames would queue in the terminal.
    m_lineFreeAtNs =
        std::max<int64_t>(m_lineClock.nsecsElapsed(), m_lineFreeAtNs) + lineTimeNs(bytes);
    m_unconfirmed = std::max<qint64>(0, m_unconfirmed - bytes);
    if (m_unconfirmed == 0) {
        m_holdTimer.stop();
    }
    writeWaiting();
}

void GMSerialPort::onHoldExpired() {
    if (m_unconfirmed == 0) {
        return;
    }
    if (m_serialPort->bytesToWrite() > 0) {
        // The terminal takes nothing (a reader that stopped): the bytes are still on their way,
        // and the newest frame waits in its place for the line to move again.
        m_holdTimer.start();
        return;
    }
    // Gone from the port unconfirmed. Counted as carried from now, so that the next frame never
    // follows bytes that did reach the terminal before the line had time for them.
    onBytesWritten(m_unconfirmed);
}

void GMSerialPort::forgetUnconfirmed() {
    m_unconfirmed = 0;
    m_holdTimer.stop();
    m_lineFreeAtNs = m_lineClock.nsecsElapsed();
}

void GMSerialPort::writeNow(const QByteArray &bytes) {
    // Failures are reported by the port's errorOccurred. The line time is counted as the bytes
    // reach the terminal (onBytesWritten); until then the next frame is held back.
    const qint64 taken = m_serialPort->write(bytes);
    if (taken > 0) {
        m_unconfirmed += taken;
        const int64_t holdMs = kHoldLineTimes * lineTimeNs(m_unconfirmed) / 1000000;
        m_holdTimer.start(int(std::max<int64_t>(kMinHoldMs, holdMs)));
    }

    // The identification query is written before the clock runs and is not counted.
    if (!m_writeClock.isValid()) {
        return;
    }
    m_writeSumMs += double(m_writeClock.restart());
    m_writeCount += 1;
    if (m_writeSumMs > kStatisticsPeriodMs && m_writeCount > 0) {
        qInfo().noquote() << "[[loop]][GMSerialPort]: Mean write time: " +
                                 QString::number(m_writeSumMs / m_writeCount) + "ms";
        m_writeSumMs = 0.0;
        m_writeCount = 0;
    }
}

void GMSerialPort::startWriteClock() {
    m_writeClock.start();
}

bool GMSerialPort::flush(int timeoutMs) {
    if (!m_serialPort->isOpen()) {
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    m_paceTimer.stop();
    if (!m_waiting.isEmpty()) {
        const QByteArray bytes = std::move(m_waiting);
        m_waiting.clear();
        writeNow(bytes);
    }
    // The bytes are in the terminal once the port's buffer is empty; the port's wait does not
    // report the last of them (bytesWritten) while it has nothing more to write.
    while (m_serialPort->bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!m_serialPort->waitForBytesWritten(int(deadline.remainingTime()))) {
            break;
        }
    }
    return m_serialPort->bytesToWrite() == 0;
}

bool GMSerialPort::writeLast(const QByteArray &bytes, int timeoutMs) {
    if (!m_serialPort->isOpen()) {
        return false;
    }
    m_paceTimer.stop();
    m_waiting.clear();
    // The port's buffer and the terminal's queue (tcflush) both.
    m_serialPort->clear(QSerialPort::Output);
    forgetUnconfirmed();
    m_waiting = bytes;
    return flush(timeoutMs);
}

void GMSerialPort::onErrorOccurred(QSerialPort::SerialPortError error) {
    if (m_deviceGone) {
        return;
    }
    const QString description = m_serialPort->errorString();
    if (meansDeviceGone(error)) {
        // The port retries a failed write whenever the line looks writable, and a hung-up line
        // always does: without closing, it fails again on every turn of the port thread's loop
        // until the controller is deleted, each failure one more error for the main thread.
        m_deviceGone = true;
        m_paceTimer.stop();
        m_waiting.clear();
        forgetUnconfirmed();
        m_serialPort->close();
    }
    Q_EMIT portError(error, description);
}

void GMSerialPort::discardInput() {
    m_serialPort->readAll();
}
