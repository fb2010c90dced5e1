#include "SessionBusCheck.h"

#include <QDeadlineTimer>
#include <QList>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
const char *const kAddressVariable = "DBUS_SESSION_BUS_ADDRESS";
// Not a transport the bus library knows: every connection to it fails at once.
const char *const kRefusingAddress = "disabled:";
constexpr useconds_t kConnectRetryUs = 20000;

QByteArray g_checkedAddress;

// The socket of a unix address ("unix:path=..." or "unix:abstract=..."); false for any other
// transport. Values may be percent-escaped.
bool socketAddress(const QByteArray &address, sockaddr_un *socketAddress, socklen_t *length) {
    if (!address.startsWith("unix:")) {
        return false;
    }
    for (const QByteArray &pair : address.mid(5).split(',')) {
        const int equals = pair.indexOf('=');
        const QByteArray key = pair.left(equals);
        const QByteArray value = QByteArray::fromPercentEncoding(pair.mid(equals + 1));
        const bool abstract = key == "abstract";
        if (equals < 0 || (key != "path" && !abstract) || value.isEmpty() ||
            value.size() + 1 > static_cast<int>(sizeof(socketAddress->sun_path))) {
            continue;
        }
        std::memset(socketAddress, 0, sizeof(*socketAddress));
        socketAddress->sun_family = AF_UNIX;
        // An abstract name starts with a zero byte and is not terminated.
        std::memcpy(socketAddress->sun_path + (abstract ? 1 : 0), value.constData(),
                    static_cast<size_t>(value.size()));
        *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + value.size() +
                                         (abstract ? 1 : 0));
        return true;
    }
    return false;
}

bool waitFor(int fd, short events, const QDeadlineTimer &deadline) {
    pollfd entry{fd, events, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, static_cast<int>(deadline.remainingTime()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Connects and asks to authenticate as this user; the bus answers that line at once (with
// OK, REJECTED or an error) whatever it then decides.
SessionBusCheck::Answer greet(const sockaddr_un &address, socklen_t length, int deadlineMs) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return SessionBusCheck::Answer::Unchecked;
    }
    const QDeadlineTimer deadline(deadlineMs);
    SessionBusCheck::Answer answer = SessionBusCheck::Answer::Silent;
    // A listener whose queue of connections is full refuses with EAGAIN: a bus that takes none
    // off it is as silent as one that takes them and never speaks.
    int connected = -1;
    while ((connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), length)) != 0 &&
           (errno == EAGAIN || errno == EINTR) && !deadline.hasExpired()) {
        ::usleep(kConnectRetryUs);
    }
    if (connected != 0 && errno != EAGAIN && errno != EINTR) {
        // Nobody listens there: Qt's own connection fails just as fast.
        answer = SessionBusCheck::Answer::Unchecked;
    } else if (connected == 0 && waitFor(fd, POLLOUT, deadline)) {
        const QByteArray greeting = QByteArray(1, '\0') + "AUTH EXTERNAL " +
                                    QByteArray::number(::getuid()).toHex() + "\r\n";
        if (::send(fd, greeting.constData(), static_cast<size_t>(greeting.size()), MSG_NOSIGNAL) !=
            greeting.size()) {
            answer = SessionBusCheck::Answer::Unchecked;
        } else if (waitFor(fd, POLLIN, deadline)) {
            // Any line, or the bus closing the connection: either way nothing waits for ever.
            answer = SessionBusCheck::Answer::Answered;
        }
    }
    ::close(fd);
    return answer;
}
} // namespace

SessionBusCheck::Answer SessionBusCheck::run(int deadlineMs) {
    g_checkedAddress = qgetenv(kAddressVariable);
    if (g_checkedAddress.isEmpty()) {
        return Answer::Unchecked;
    }
    // The bus library tries the addresses in order; the first is the one a running bus is
    // found at.
    const QByteArray first = g_checkedAddress.split(';').first();
    sockaddr_un address{};
    socklen_t length = 0;
    if (!socketAddress(first, &address, &length)) {
        return Answer::Answered;
    }
    const Answer answer = greet(address, length, deadlineMs);
    if (answer == Answer::Silent) {
        qputenv(kAddressVariable, kRefusingAddress);
    }
    return answer;
}

QByteArray SessionBusCheck::checkedAddress() {
    return g_checkedAddress;
}
