#pragma once

#include "AbsRGBController.h"

#include <QByteArray>
#include <QSerialPort>

class GMSerialPort;
class QThread;

// A USB-serial LED controller: every corrected frame becomes one "Ada" frame written by the
// controller's own port thread.
class GMController : public AbsRGBController {
    Q_OBJECT
public:
    // Takes over the opened port and moves it to a new port thread.
    GMController(const ControlOptions &options, GMSerialPort *port, QObject *parent = nullptr);
    // Sends a last all-black frame before the port closes.
    ~GMController() override;

    void writeColors(const QVector<QVector<GM_RGB>> &colors) override;
    void applyLedCount() override;

    void onSerialPortError(QSerialPort::SerialPortError error);

Q_SIGNALS:
    // One complete serial frame, for the port thread.
    void writeToPort(QByteArray bytes);

private:
    // One serial frame of the colours; empty while the LED count is unknown or 0.
    QByteArray frameBytes(const QVector<QVector<GM_RGB>> &colors) const;

    // The enumerator fills in the model defaults between construction and the stored settings.
    friend class GMControllerEnumerator;

    QByteArray m_header;
    // The largest LED count a frame sent so far announced.
    uint32_t m_widestCount = 0;
    GMSerialPort *m_port;
    QThread *m_thread = nullptr;
    QString m_portErrorText;
};
