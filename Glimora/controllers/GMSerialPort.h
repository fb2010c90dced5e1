#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTimer>

#include <cstdint>

// The serial line of one controller. Identification runs on the main thread; afterwards the
// controller moves it to a port thread of its own and feeds it frames through write().
class GMSerialPort : public QObject {
    Q_OBJECT
public:
    static constexpr qint32 kBaudRate = 115200;

    explicit GMSerialPort(QObject *parent = nullptr);
    ~GMSerialPort() override;

    // Applies the line settings and opens read-write; false (logged) on failure.
    bool open(const QSerialPortInfo &info);
    // Ports that are not in the system's list (pseudo-terminals, links) are opened by path.
    bool open(const QString &location);
    // A failed open's warning waits for logOpenFailure instead of being written at once: the
    // caller knows whether it says anything new.
    void holdBackOpenFailure() { m_holdBackOpenFailure = true; }
    void logOpenFailure() const;

    QSerialPort *serialPort() const { return m_serialPort; }

    // Time the line needs to carry the bytes at 115200 8N1 (ten bits per byte).
    static int64_t lineTimeNs(qint64 bytes);

public Q_SLOTS:
    void write(QByteArray bytes);
    void startWriteClock();
    // Writes a waiting frame at once and waits until the port has handed over every byte;
    // true when that happened within the time.
    bool flush(int timeoutMs);
    // The strip's last bytes: what is still queued for it (waiting here, in the port's buffer,
    // in the terminal) is dropped first, so that these are the last it receives whenever it
    // reads again; then they are written as flush writes them.
    bool writeLast(const QByteArray &bytes, int timeoutMs);
    // Bytes a working device sends after identification are of no use; dropping them keeps the
    // read buffer from growing for as long as the device talks.
    void discardInput();

Q_SIGNALS:
    // The port's errorOccurred with its error text, taken on the thread that owns the port. The
    // first error that means the device is gone closes the port, so it is also the last one.
    void portError(QSerialPort::SerialPortError error, QString description);

private:
    bool openConfigured();
    void onErrorOccurred(QSerialPort::SerialPortError error);
    void writeNow(const QByteArray &bytes);
    void writeWaiting();
    void onBytesWritten(qint64 bytes);
    void onHoldExpired();
    // Nothing handed to the port is on its way any more: the hold ends.
    void forgetUnconfirmed();

    QSerialPort *m_serialPort;
    QElapsedTimer m_writeClock;
    double m_writeSumMs = 0.0;
    int32_t m_writeCount = 0;

    // Frames are paced to the line: while the previous frame is still on its way, a newer frame
    // replaces the waiting one, so a slow line costs frames, never a growing delay.
    QByteArray m_waiting;
    QElapsedTimer m_lineClock;
    int64_t m_lineFreeAtNs = 0;
    // Bytes handed to the port whose bytesWritten has not come yet. The port empties its buffer
    // into the terminal on one turn of the loop and tells so on a later one; in between its
    // buffer is empty while the line time of those bytes is not counted yet.
    qint64 m_unconfirmed = 0;
    QTimer m_paceTimer;
    // Bytes that leave the port's buffer without a bytesWritten (a buffer emptied, an error the
    // port lets pass) would hold the next frame for ever: after a few line times an empty buffer
    // ends the hold as if they had been confirmed.
    QTimer m_holdTimer;

    bool m_deviceGone = false;
    bool m_holdBackOpenFailure = false;
};
