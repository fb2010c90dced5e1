/*
 * Support code for tests that run controllers against a fake serial device. A capture object hangs
 * an in-memory appender on the log4cplus logger "device" and pairs it with a capture of Qt's
 * messages, so a test can search both streams together or time single lines. Byte and colour
 * builders give expected frame contents, and the controller factories wire a port and a record of
 * options into a controller. The two scope guards change state of the whole process, the current
 * folder and an environment variable, and put it back in their destructors, so nested guards have
 * to end in reverse order.
 */
#include "ControllerTestSupport.h"

#include "FakeSerialDevice.h"
#include "GMController.h"
#include "GMSerialPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

namespace ControllerTest {

namespace {

class MemoryAppender : public log4cplus::Appender {
public:
    // log4cplus expects this call in the destructor of the most derived appender: it reaches the
    // virtual close(), which the base destructor could no longer dispatch to this class.
    ~MemoryAppender() override { destructorImpl(); }
    void close() override {}
    QStringList messages() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    QList<qint64> times() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_times;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.clear();
        m_times.clear();
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent &event) override {
        // Taken while the logging code waits for the line, so it is as close as it can be to
        // the moment the code logged it (the event's own time is the wall clock).
        QElapsedTimer clock;
        clock.start();
        const qint64 now = clock.msecsSinceReference();
        std::lock_guard<std::mutex> lock(m_mutex);
        // Text and time are added under one lock, so index i means the same event in both lists.
        m_messages.append(QString::fromStdString(event.getMessage()));
        m_times.append(now);
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_messages;
    QList<qint64> m_times;
};
} // namespace

DeviceLogCapture::DeviceLogCapture()
    : m_appender(new MemoryAppender) {
    log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("device")).addAppender(m_appender);
}

DeviceLogCapture::~DeviceLogCapture() {
    log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("device")).removeAppender(m_appender);
}

QStringList DeviceLogCapture::device() const {
    return static_cast<MemoryAppender *>(m_appender.get())->messages();
}

QList<qint64> DeviceLogCapture::deviceTimesMs(const QString &text) const {
    const auto *appender = static_cast<MemoryAppender *>(m_appender.get());
    const QStringList lines = appender->messages();
    const QList<qint64> times = appender->times();
    QList<qint64> found;
    // The two lists are copied under separate locks, and a line may be logged between the copies;
    // the shorter list bounds the loop.
    for (int i = 0; i < lines.size() && i < times.size(); ++i) {
        if (lines.at(i).contains(text)) {
            found.append(times.at(i));
        }
    }
    return found;
}

QStringList DeviceLogCapture::qt() const {
    return m_qt.lines();
}

int DeviceLogCapture::qtCount(QtMsgType type, const QString &text) const {
    return m_qt.count(type, text);
}

bool DeviceLogCapture::contains(const QString &text) const {
    return count(text) > 0;
}

int DeviceLogCapture::count(const QString &text) const {
    int n = 0;
    for (const QString &line : device() + qt()) {
        // A line counts once however often it holds the text, but a message present in both
        // streams counts twice.
        n += line.contains(text) ? 1 : 0;
    }
    return n;
}

void DeviceLogCapture::clear() {
    static_cast<MemoryAppender *>(m_appender.get())->clear();
    m_qt.clear();
}

QByteArray frameBytes(int count, const QByteArray &payload) {
    QByteArray bytes("Ada\0", 4);
    // High byte first: a count of 300 gives 01 2C.
    bytes.append(char((count >> 8) & 0xFF));
    bytes.append(char(count & 0xFF));
    return bytes + payload;
}

QVector<GM_RGB> colours(int n, uint8_t seed) {
    QVector<GM_RGB> line(n);
    for (int i = 0; i < n; ++i) {
        // The channels rise at different rates, so swapped channels or shifted LEDs show. Values
        // wrap at 256: with seed 1, LED 100 is 101, 201, 45.
        line[i] = {uint8_t(seed + i), uint8_t(seed + 2 * i), uint8_t(seed + 3 * i)};
    }
    return line;
}

QByteArray raw(const QVector<QVector<GM_RGB>> &frame) {
    QByteArray bytes;
    for (const auto &line : frame) {
        // Relies on GM_RGB being exactly three bytes without padding.
        bytes.append(reinterpret_cast<const char *>(line.constData()), line.size() * 3);
    }
    return bytes;
}

GMController *makeController(FakeSerialDevice &device, uint32_t nbLeds, QVector<uint32_t> lines,
                             const QString &id) {
    auto *port = new GMSerialPort;
    if (!port->open(device.portName())) {
        delete port;
        return nullptr;
    }
    return makeController(port, device.portName(), nbLeds, std::move(lines), id);
}

GMController *makeController(GMSerialPort *port, const QString &portName, uint32_t nbLeds,
                             QVector<uint32_t> lines, const QString &id) {
    ControlOptions options;
    options.id = id;
    options.portName = portName;
    options.nbLeds = nbLeds;
    options.lines = std::move(lines);
    // The record's own default brightness is 0.5, so full brightness has to be set here.
    options.brightness = 1.0f;
    options.gama = 1.0f;
    auto *controller = new GMController(options, port);
    controller->applyLedCount();
    return controller;
}

void runDeferredDeletes() {
    // The null receiver means all objects of this thread; posted events of other types stay
    // queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

ScopedCurrentDir::ScopedCurrentDir(const QString &path)
    : m_previous(QDir::currentPath()) {
    QDir().mkpath(path);
    QDir::setCurrent(path);
}

ScopedCurrentDir::~ScopedCurrentDir() {
    QDir::setCurrent(m_previous);
}

// The name is kept as a pointer and used again in the destructor, so it must outlive the guard. A
// separate flag is needed since qgetenv gives an empty array both for an unset and for an empty
// variable.
ScopedEnv::ScopedEnv(const char *name, const QByteArray &value)
    : m_name(name)
    , m_previous(qgetenv(name))
    , m_had(qEnvironmentVariableIsSet(name)) {
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv() {
    if (m_had) {
        qputenv(m_name, m_previous);
    } else {
        qunsetenv(m_name);
    }
}

} // namespace ControllerTest
