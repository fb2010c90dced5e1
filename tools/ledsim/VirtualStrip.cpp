/*
 * Plays the device end of a pseudo-terminal. open creates the terminal pair and starts a thread,
 * in which run reads at the speed of a serial line and hands the bytes to consume, which answers
 * queries and emits frames as colours. Both signals therefore leave from that thread, and
 * receivers in another thread need a queued connection. close ends the thread before it gives up
 * the descriptors.
 */
#include "VirtualStrip.h"

#include "GMDeviceLine.h"
#include "GMHandshake.h"

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
// 115200 baud with a start and a stop bit around each byte.
constexpr double kBytesPerNs = 115200.0 / 10.0 / 1e9;
} // namespace

VirtualStrip::VirtualStrip(QByteArray model, QByteArray rawSerial, QObject *parent)
    : QObject(parent)
    , m_model(std::move(model))
    , m_serial(std::move(rawSerial)) {
    // Frames cross from the reading thread to the display.
    qRegisterMetaType<QVector<QColor>>("QVector<QColor>");
}

VirtualStrip::~VirtualStrip() {
    close();
}

bool VirtualStrip::open(QString *error) {
    termios raw{};
    // Raw mode keeps the terminal from echoing or translating bytes, which would spoil binary
    // frames.
    cfmakeraw(&raw);
    cfsetispeed(&raw, B115200);
    cfsetospeed(&raw, B115200);
    char name[256] = {};
    if (openpty(&m_master, &m_keeper, name, &raw, nullptr) != 0) {
        *error = QStringLiteral("cannot create a pseudo-terminal: %1").arg(strerror(errno));
        return false;
    }
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_keeper, F_SETFD, FD_CLOEXEC);
    m_ttyPath = QString::fromLocal8Bit(name);
    m_stop = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

// The thread reads from m_master, so it must be joined before the descriptors are closed. Setting
// them to -1 makes a second call, such as the destructor's, do nothing.
void VirtualStrip::close() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    for (int *fd : {&m_keeper, &m_master}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

void VirtualStrip::run() {
    using clock = std::chrono::steady_clock;
    auto lineStart = clock::now();
    int64_t readSinceStart = 0;
    char buffer[4096];
    while (!m_stop) {
        pollfd pfd{m_master, POLLIN, 0};
        // The timeout of 20 ms lets the loop notice m_stop when no data comes.
        if (::poll(&pfd, 1, 20) <= 0 || !(pfd.revents & POLLIN)) {
            continue;
        }
        int waiting = 0;
        if (::ioctl(m_master, FIONREAD, &waiting) != 0 || waiting <= 0) {
            ::usleep(1000);
            continue;
        }
        // A new burst starts its own clock, so idle time does not save up an allowance for reading
        // faster later.
        if (readSinceStart == 0) {
            lineStart = clock::now();
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - lineStart).count();
        // What the line could have delivered since the burst began, less what was read. After 1 ms
        // that is 11 + 1 = 12 bytes in total; the extra one lets the first byte through at once.
        const int64_t allowed =
            std::min<int64_t>({int64_t(double(elapsed) * kBytesPerNs) + 1 - readSinceStart, waiting,
                               int64_t(sizeof buffer)});
        if (allowed <= 0) {
            ::usleep(500);
            continue;
        }
        const ssize_t n = ::read(m_master, buffer, size_t(allowed));
        if (n <= 0) {
            ::usleep(1000);
            continue;
        }
        readSinceStart += n;
        consume(buffer, int(n));
        int left = 0;
        if (::ioctl(m_master, FIONREAD, &left) == 0 && left == 0) {
            readSinceStart = 0;
        }
    }
}

// Expects three bytes per LED after the header, in the order red, green, blue.
QVector<QColor> VirtualStrip::colours(const QByteArray &frame) {
    const int count = GMDeviceLine::ledCount(frame);
    QVector<QColor> leds(count);
    const auto *rgb =
        reinterpret_cast<const uint8_t *>(frame.constData() + GMDeviceLine::headerSize);
    for (int i = 0; i < count; ++i) {
        leds[i] = QColor(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    }
    return leds;
}

void VirtualStrip::consume(const char *data, int size) {
    // A read can end in the middle of a message, so the bytes are collected across calls.
    m_pending.append(data, size);
    const QVector<GMDeviceLine::Message> messages = GMDeviceLine::take(m_pending);
    for (const GMDeviceLine::Message &message : messages) {
        if (message.query) {
            const QByteArray reply = GMHandshake::reply(m_model, m_serial);
            [[maybe_unused]] const ssize_t written =
                ::write(m_master, reply.constData(), size_t(reply.size()));
            Q_EMIT identified();
        } else {
            Q_EMIT frameReceived(colours(message.frame));
        }
    }
}
