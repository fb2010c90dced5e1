#pragma once

#include "ControlOptions.h"
#include "LogCapture.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <log4cplus/appender.h>

#include <memory>
#include <mutex>

class FakeSerialDevice;
class GMController;
class GMSerialPort;

namespace ControllerTest {

// Collects what is logged through the "device" logger and through Qt's message functions
// while it exists.
class DeviceLogCapture {
public:
    DeviceLogCapture();
    ~DeviceLogCapture();
    QStringList device() const;
    // When each line of the logger "device" that holds the text was logged, in milliseconds of
    // the monotonic clock (QElapsedTimer's).
    QList<qint64> deviceTimesMs(const QString &text) const;
    QStringList qt() const;
    // Qt's messages of that type that hold the text.
    int qtCount(QtMsgType type, const QString &text) const;
    bool contains(const QString &text) const;
    int count(const QString &text) const;
    void clear();

private:
    log4cplus::SharedAppenderPtr m_appender;
    LogCapture m_qt;
};

// A frame's bytes as the wire carries them.
QByteArray frameBytes(int count, const QByteArray &payload);
QVector<GM_RGB> colours(int n, uint8_t seed = 1);
QByteArray raw(const QVector<QVector<GM_RGB>> &frame);

// A controller on an opened fake device, as the enumerator would hand it over.
GMController *makeController(FakeSerialDevice &device, uint32_t nbLeds, QVector<uint32_t> lines,
                             const QString &id = QStringLiteral("GM5100:TEST"));
// The same around a port the test opened itself, to watch it; the controller takes it over.
GMController *makeController(GMSerialPort *port, const QString &portName, uint32_t nbLeds,
                             QVector<uint32_t> lines,
                             const QString &id = QStringLiteral("GM5100:TEST"));

// Runs the deletions queued by deleteLater, which the test's waiting loops do not reach since
// they run outside of an event loop.
void runDeferredDeletes();

// A folder of the test's own; the current folder is set back when it goes.
class ScopedCurrentDir {
public:
    explicit ScopedCurrentDir(const QString &path);
    ~ScopedCurrentDir();

private:
    QString m_previous;
};

// Sets an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value);
    ~ScopedEnv();

private:
    const char *m_name;
    QByteArray m_previous;
    bool m_had;
};

} // namespace ControllerTest
