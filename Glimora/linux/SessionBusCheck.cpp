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
const char *const kRuntimeFolderVariable = "XDG_RUNTIME_DIR";
// Where the library looks for the user's bus when the variable is not set.
const char *const kRuntimeBusName = "/bus";
// Not a transport the bus library knows: every connection to it fails at once.
const char *const kRefusingAddress = "disabled:";
constexpr useconds_t kConnectRetryUs = 20000;
const char *const kLineEnd = "\r\n";
// The bus's acceptance of the user, and what the library asks next on a unix socket.
const char *const kAccepted = "OK ";
const char *const kDescriptorsAsked = "NEGOTIATE_UNIX_FD";
// The authentication's lines are short; a longer one is read in several pieces.
constexpr std::size_t kLineBytes = 256;

QByteArray g_leftOut;
QByteArray g_answering;

QByteArray runtimeBusPath() {
    const QByteArray folder = qgetenv(kRuntimeFolderVariable);
    return folder.isEmpty() ? QByteArray() : folder + kRuntimeBusName;
}

// The socket of a unix address ("unix:path=...", "unix:abstract=..." or "unix:runtime=yes");
// false for any other transport. Values may be percent-escaped.
bool socketAddress(const QByteArray &address, sockaddr_un *socketAddress, socklen_t *length) {
    if (!address.startsWith("unix:")) {
        return false;
    }
    for (const QByteArray &pair : address.mid(5).split(',')) {
        const int equals = pair.indexOf('=');
        const QByteArray key = pair.left(equals);
        QByteArray value = QByteArray::fromPercentEncoding(pair.mid(equals + 1));
        const bool abstract = key == "abstract";
        const bool runtime = key == "runtime" && value == "yes";
        if (runtime) {
            value = runtimeBusPath();
        }
        if (equals < 0 || (key != "path" && !abstract && !runtime) || value.isEmpty() ||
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

enum class Heard {
    Line,    // a whole line, in line
    Closed,  // the bus closed the connection, or it failed
    Nothing, // nothing whole before the deadline
};

Heard readLine(int fd, const QDeadlineTimer &deadline, QByteArray *line) {
    line->clear();
    while (!line->endsWith(kLineEnd)) {
        if (!waitFor(fd, POLLIN, deadline)) {
            return Heard::Nothing;
        }
        char buffer[kLineBytes];
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (count <= 0) {
            return Heard::Closed;
        }
        line->append(buffer, static_cast<int>(count));
    }
    return Heard::Line;
}

bool say(int fd, const QByteArray &line) {
    return ::send(fd, line.constData(), static_cast<size_t>(line.size()), MSG_NOSIGNAL) ==
           line.size();
}

// Goes through the authentication as the library does over a unix socket: asks to authenticate
// as this user, then, accepted, to pass descriptors. The library waits for each answer without a
// bound, so a bus that stops after the first one holds the start as one that never answers
// does. Any answer that is not an acceptance ends the library's way at once, whatever it then
// does.
SessionBusCheck::Answer authenticate(int fd, const QDeadlineTimer &deadline) {
    const QByteArray greeting =
        QByteArray(1, '\0') + "AUTH EXTERNAL " + QByteArray::number(::getuid()).toHex() + kLineEnd;
    QByteArray line;
    if (!say(fd, greeting)) {
        return SessionBusCheck::Answer::Unchecked;
    }
    Heard heard = readLine(fd, deadline, &line);
    if (heard == Heard::Line && line.startsWith(kAccepted)) {
        if (!say(fd, QByteArray(kDescriptorsAsked) + kLineEnd)) {
            return SessionBusCheck::Answer::Unchecked;
        }
        heard = readLine(fd, deadline, &line);
    }
    return heard == Heard::Nothing ? SessionBusCheck::Answer::Silent
                                   : SessionBusCheck::Answer::Answered;
}

// Connects and authenticates within the deadline.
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
        answer = authenticate(fd, deadline);
    }
    ::close(fd);
    return answer;
}

// What the library would do with one address: use it (it answered, or it is a transport we
// cannot check), move on (nobody listens), or wait on it for ever.
SessionBusCheck::Answer check(const QByteArray &address, int deadlineMs) {
    sockaddr_un socket{};
    socklen_t length = 0;
    if (!socketAddress(address, &socket, &length)) {
        return SessionBusCheck::Answer::Answered;
    }
    return greet(socket, length, deadlineMs);
}
} // namespace

SessionBusCheck::Answer SessionBusCheck::run(int deadlineMs) {
    g_leftOut.clear();
    g_answering.clear();
    const QByteArray variable = qgetenv(kAddressVariable);
    if (variable.isEmpty()) {
        const QByteArray path = runtimeBusPath();
        if (path.isEmpty()) {
            return Answer::Unchecked;
        }
        const QByteArray address = "unix:path=" + path;
        const Answer answer = check(address, deadlineMs);
        if (answer == Answer::Silent) {
            // Set, the variable keeps the library away from the runtime folder's bus.
            g_leftOut = address;
            qputenv(kAddressVariable, kRefusingAddress);
        } else if (answer == Answer::Answered) {
            g_answering = address;
        }
        return answer;
    }
    QList<QByteArray> kept;
    QList<QByteArray> leftOut;
    Answer result = Answer::Unchecked;
    for (const QByteArray &address : variable.split(';')) {
        if (address.isEmpty()) {
            continue;
        }
        if (!g_answering.isEmpty()) {
            // Beyond the bus the library takes: never reached, kept as it is.
            kept.append(address);
            continue;
        }
        switch (check(address, deadlineMs)) {
        case Answer::Answered:
            g_answering = address;
            kept.append(address);
            break;
        case Answer::Unchecked:
            kept.append(address);
            break;
        case Answer::Silent:
            leftOut.append(address);
            break;
        }
    }
    if (!g_answering.isEmpty()) {
        result = Answer::Answered;
    }
    if (!leftOut.isEmpty()) {
        g_leftOut = leftOut.join(';');
        qputenv(kAddressVariable, kept.isEmpty() ? QByteArray(kRefusingAddress) : kept.join(';'));
        result = Answer::Silent;
    }
    return result;
}

QByteArray SessionBusCheck::leftOutAddresses() {
    return g_leftOut;
}

QByteArray SessionBusCheck::answeringAddress() {
    return g_answering;
}
