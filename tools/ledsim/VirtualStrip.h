#pragma once

#include <QByteArray>
#include <QColor>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <thread>

// The device side of a pseudo-terminal that behaves like an LED controller: it answers the
// identification query as the given model and serial and takes "Ada" frames no faster than a
// 115200 8N1 line delivers them.
class VirtualStrip : public QObject {
    Q_OBJECT
public:
    VirtualStrip(QByteArray model, QByteArray rawSerial, QObject *parent = nullptr);
    ~VirtualStrip() override;

    // Creates the terminal; false with a message on failure.
    bool open(QString *error);
    QString ttyPath() const { return m_ttyPath; }
    void close();

    // The LED colours of a whole frame (header and colours).
    static QVector<QColor> colours(const QByteArray &frame);

Q_SIGNALS:
    void identified();
    void frameReceived(QVector<QColor> leds);

private:
    void run();
    void consume(const char *data, int size);

    QByteArray m_model;
    QByteArray m_serial;
    int m_master = -1;
    int m_keeper = -1; // keeps the terminal open while the program has closed it
    QString m_ttyPath;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    QByteArray m_pending;
};
