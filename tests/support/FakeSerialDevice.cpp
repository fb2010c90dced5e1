#include "FakeSerialDevice.h"

#include "GMDeviceLine.h"
#include "GMHandshake.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// 115200 baud, ten bits per byte.
constexpr double kBytesPerNs = 115200.0 / 10.0 / 1e9;
constexpr int kChattyPeriodMs = 10;
} // namespace

FakeSerialDevice::FakeSerialDevice(Script script, QByteArray model, QByteArray rawSerial)
    : m_script(script)
    , m_model(std::move(model))
    , m_serial(std::move(rawSerial)) {}

FakeSerialDevice::~FakeSerialDevice() {
    hangUp();
}

int64_t FakeSerialDevice::nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool FakeSerialDevice::open(const QString &linkPath) {
    hangUp();
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&m_master, &m_slaveKeeper, name, &raw, nullptr) != 0) {
        return false;
    }
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    fcntl(m_slaveKeeper, F_SETFD, FD_CLOEXEC);
    m_ttyPath = QString::fromLocal8Bit(name);
    m_linkPath = linkPath;
    if (!m_linkPath.isEmpty()) {
        QFile::remove(m_linkPath);
        if (!QFile::link(m_ttyPath, m_linkPath)) {
            return false;
        }
    }
    m_stop = false;
    m_identified = false;
    {
        // A device plugged in again starts from a clean slate, like a controller powering up:
        // half a frame from before it was unplugged would swallow the next query.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.clear();
    }
    writeToProgram(m_plugNoise);
    m_thread = std::thread([this] { run(); });
    return true;
}

void FakeSerialDevice::hangUp() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (!m_linkPath.isEmpty()) {
        QFile::remove(m_linkPath);
    }
    if (m_slaveKeeper >= 0) {
        ::close(m_slaveKeeper);
        m_slaveKeeper = -1;
    }
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

bool FakeSerialDevice::setHeldExclusively(bool held) {
    return m_slaveKeeper >= 0 && ::ioctl(m_slaveKeeper, held ? TIOCEXCL : TIOCNXCL) == 0;
}

QString FakeSerialDevice::portName() const {
    return m_linkPath.isEmpty() ? m_ttyPath : m_linkPath;
}

void FakeSerialDevice::setReply(const QByteArray &reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_customReply = reply;
}

void FakeSerialDevice::setPlugNoise(const QByteArray &bytes) {
    m_plugNoise = bytes;
}

void FakeSerialDevice::setReplySplit(int firstPieceBytes, int pauseMs) {
    m_splitAt = firstPieceBytes;
    m_splitPauseMs = pauseMs;
}

QByteArray FakeSerialDevice::replyBytes() const {
    switch (m_script) {
    case Script::Right:
    case Script::Chatty:
        return GMHandshake::reply(m_model, m_serial);
    case Script::NoSerial:
        return GMHandshake::reply(m_model, QByteArray());
    case Script::LowerPrefix:
        return GMHandshake::reply(m_model.toLower(), m_serial);
    case Script::WrongPrefix:
        return GMHandshake::reply("XM" + m_model.mid(2), m_serial);
    case Script::Short:
        return m_model.left(3) + GMHandshake::replyTail;
    case Script::Silent:
        return QByteArray();
    case Script::Custom: {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_customReply;
    }
    }
    return QByteArray();
}

// Ends early when the device is unplugged meanwhile.
void FakeSerialDevice::pause(int ms) {
    const int64_t end = nowMs() + ms;
    while (!m_stop && nowMs() < end) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min<int64_t>(10, end - nowMs())));
    }
}

// Writes until everything is out or the device is stopped: a program that stops reading (a
// long reply it refused) must not hold the device's thread.
void FakeSerialDevice::writeToProgram(const QByteArray &bytes) {
    const char *data = bytes.constData();
    ssize_t left = bytes.size();
    while (left > 0 && !m_stop) {
        pollfd pfd{m_master, POLLOUT, 0};
        if (::poll(&pfd, 1, 10) <= 0 || !(pfd.revents & POLLOUT)) {
            continue;
        }
        const ssize_t written = ::write(m_master, data, size_t(std::min<ssize_t>(left, 4096)));
        if (written <= 0) {
            ::usleep(1000);
            continue;
        }
        data += written;
        left -= written;
    }
}

void FakeSerialDevice::run() {
    using clock = std::chrono::steady_clock;
    // The line's time starts when this reader notices the bytes, so it never reads faster than
    // the wire would carry them.
    auto lineStart = clock::now();
    // The last moment the terminal was seen empty: bytes found later arrived after it. The
    // backlog counts from there: a reader that a busy machine kept waiting must not count its
    // own lateness as bytes the program queued.
    auto emptySince = lineStart;
    auto arrivedAfter = lineStart;
    int64_t readSinceStart = 0;
    int64_t lastChatter = nowMs();
    char buffer[4096];

    while (!m_stop) {
        if (!m_reading) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // The line starts again from the moment the device reads again.
            readSinceStart = 0;
            continue;
        }
        if (m_script == Script::Chatty && m_identified &&
            nowMs() - lastChatter >= kChattyPeriodMs) {
            writeToProgram("chatter after identification\r\n");
            lastChatter = nowMs();
        }
        pollfd pfd{m_master, POLLIN, 0};
        const auto beforePoll = clock::now();
        if (::poll(&pfd, 1, 2) <= 0 || !(pfd.revents & POLLIN)) {
            emptySince = beforePoll;
            if (pfd.revents & (POLLHUP | POLLERR)) {
                ::usleep(2000);
            }
            continue;
        }
        int waiting = 0;
        const auto beforeCount = clock::now();
        if (::ioctl(m_master, FIONREAD, &waiting) != 0 || waiting <= 0) {
            emptySince = beforeCount;
            ::usleep(500);
            continue;
        }
        if (readSinceStart == 0) {
            lineStart = clock::now();
            arrivedAfter = emptySince;
        }
        int64_t allowed = int64_t(waiting);
        if (m_throttled) {
            const auto now = clock::now();
            const auto carriedSince = [&](clock::time_point start) {
                const auto ns =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
                return int64_t(double(ns) * kBytesPerNs) + 1;
            };
            allowed = std::max<int64_t>(0, carriedSince(lineStart) - readSinceStart);
            const int64_t couldHaveLeft =
                std::max<int64_t>(0, carriedSince(arrivedAfter) - readSinceStart);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_maxBacklog = std::max<int>(m_maxBacklog, int(waiting - couldHaveLeft));
            }
            if (allowed == 0) {
                ::usleep(300);
                continue;
            }
        }
        const ssize_t n =
            ::read(m_master, buffer, size_t(std::min<int64_t>({allowed, waiting, sizeof buffer})));
        if (n <= 0) {
            ::usleep(1000);
            continue;
        }
        readSinceStart += n;
        consume(QByteArray(buffer, int(n)));

        // The line went quiet: the next byte starts a new stretch of line time.
        int left = 0;
        const auto beforeLeft = clock::now();
        if (::ioctl(m_master, FIONREAD, &left) == 0 && left == 0) {
            readSinceStart = 0;
            emptySince = beforeLeft;
        }
    }
}

void FakeSerialDevice::consume(const QByteArray &bytes) {
    int queries = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received += bytes;
        m_pending += bytes;
        const QVector<GMDeviceLine::Message> messages = GMDeviceLine::take(m_pending);
        for (const GMDeviceLine::Message &message : messages) {
            if (message.query) {
                m_queryTimes.append(nowMs());
                ++queries;
            } else {
                m_frames.append({message.frame, nowMs()});
            }
        }
    }
    // Every query is answered, so a device probed again answers again.
    for (int i = 0; i < queries && m_script != Script::Silent; ++i) {
        pause(m_replyDelayMs);
        const QByteArray reply = replyBytes();
        const int splitAt = m_splitAt;
        if (splitAt > 0 && splitAt < reply.size()) {
            writeToProgram(reply.left(splitAt));
            pause(m_splitPauseMs);
            writeToProgram(reply.mid(splitAt));
        } else {
            writeToProgram(reply);
        }
        m_identified = true;
    }
}

QList<int64_t> FakeSerialDevice::queryTimesMs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queryTimes;
}

QList<FakeSerialDevice::Frame> FakeSerialDevice::frames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

QByteArray FakeSerialDevice::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

int FakeSerialDevice::frameCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames.size();
}

int FakeSerialDevice::maxBacklog() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_maxBacklog;
}

void FakeSerialDevice::resetObservations() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
    m_frames.clear();
    m_queryTimes.clear();
    m_maxBacklog = 0;
}

bool FakeSerialDevice::isFull() const {
    // The program's side of the terminal is the one the keeper holds open too: when it is not
    // writable, the program's writes find no room either.
    pollfd pfd{m_slaveKeeper, POLLOUT, 0};
    return m_slaveKeeper >= 0 && ::poll(&pfd, 1, 0) == 0;
}

termios FakeSerialDevice::lineSettings() const {
    termios settings{};
    if (m_master >= 0) {
        tcgetattr(m_master, &settings);
    }
    return settings;
}
