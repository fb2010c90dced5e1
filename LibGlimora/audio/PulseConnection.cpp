#include "PulseConnection.h"

#include "FaultSignals.h"
#include "PulseChannelLayout.h"

#include <QDebug>

#include <cerrno>
#include <climits>
#include <cstring>
#include <pulse/pulseaudio.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {
const char *const kClientName = "Glimora";
// A server missing for a moment (restarting) is found again soon; one that is not there at all
// (a desktop without sound) costs a try a minute, since its socket's appearance is watched.
constexpr int kFirstRetryMs = 1000;
constexpr int kLongestRetryMs = 60 * 1000;
const QByteArray kUnixPrefix = QByteArrayLiteral("unix:");
const QByteArray kUserSocket = QByteArrayLiteral("/native");

// Where the client library looks for the server first: the first local socket named in
// PULSE_SERVER (entries separated by blanks, each perhaps led by "{machine id}" and "unix:"),
// else the user's own socket. Empty when only network servers are named: the pauses alone
// find those.
QByteArray serverSocketPath() {
    const QByteArray servers = qgetenv("PULSE_SERVER").simplified();
    if (!servers.isEmpty()) {
        for (QByteArray entry : servers.split(' ')) {
            if (entry.startsWith('{')) {
                const int end = entry.indexOf('}');
                entry = end < 0 ? QByteArray() : entry.mid(end + 1);
            }
            if (entry.startsWith(kUnixPrefix)) {
                entry = entry.mid(kUnixPrefix.size());
            }
            if (entry.startsWith('/')) {
                return entry;
            }
        }
        return QByteArray();
    }
    QByteArray runtime = qgetenv("PULSE_RUNTIME_PATH");
    if (runtime.isEmpty()) {
        const QByteArray user = qgetenv("XDG_RUNTIME_DIR");
        if (user.isEmpty()) {
            return QByteArray();
        }
        runtime = user + "/pulse";
    }
    return runtime + kUserSocket;
}

QByteArray parentOf(const QByteArray &path) {
    const int slash = path.lastIndexOf('/');
    if (slash > 0) {
        return path.left(slash);
    }
    return slash == 0 && path.size() > 1 ? QByteArrayLiteral("/") : QByteArray();
}

// The name below the folder on the way to the path.
QByteArray nextNameTowards(const QByteArray &folder, const QByteArray &path) {
    const int start = folder.endsWith('/') ? folder.size() : folder.size() + 1;
    const int end = path.indexOf('/', start);
    return path.mid(start, end < 0 ? -1 : end - start);
}

bool exists(const QByteArray &path) {
    return ::access(path.constData(), F_OK) == 0;
}

// A request that could not be sent has no operation to let go of.
void release(pa_operation *op) {
    if (op != nullptr) {
        pa_operation_unref(op);
    }
}

} // namespace

AudioEndpoint PulseConnection::endpointOf(const pa_sink_info &info) {
    AudioEndpoint endpoint;
    endpoint.id = QString::fromUtf8(info.name);
    endpoint.description = QString::fromUtf8(info.description);
    endpoint.monitorSource = QString::fromUtf8(info.monitor_source_name);
    endpoint.index = info.index;
    endpoint.serverSampleFormat = info.sample_spec.format;
    endpoint.sampleRate = static_cast<int>(info.sample_spec.rate);
    endpoint.channels = info.sample_spec.channels;
    endpoint.channelMask = PulseChannelLayout::maskOf(info.channel_map);
    return endpoint;
}

PulseConnection::PulseConnection(Handlers handlers)
    : m_handlers(std::move(handlers))
    , m_backoff(kFirstRetryMs, kLongestRetryMs, 0)
    , m_socketPath(serverSocketPath()) {
    m_loop = pa_threaded_mainloop_new();
    if (m_loop != nullptr) {
        pa_threaded_mainloop_set_name(m_loop, "GlimoraPulse");
    }
}

PulseConnection::~PulseConnection() {
    stop();
    if (m_loop != nullptr) {
        pa_threaded_mainloop_free(m_loop);
    }
}

bool PulseConnection::start() {
    if (m_loop == nullptr || pa_threaded_mainloop_start(m_loop) < 0) {
        qCritical() << "[AudioDeviceEnumerator]: Cannot start the sound server thread";
        return false;
    }
    // Even making the connection is left to the library's thread: it reads the client's settings
    // and may ask the X server where the sound server is.
    pa_threaded_mainloop_lock(m_loop);
    pa_mainloop_api_once(pa_threaded_mainloop_get_api(m_loop), &PulseConnection::onStart, this);
    pa_threaded_mainloop_unlock(m_loop);
    return true;
}

void PulseConnection::onStart(pa_mainloop_api *, void *self) {
    // The library's thread blocks every signal, so that the process's signals go to the main
    // thread; a fault in the handlers run here must still reach the crash handler. The threads
    // started from here (the device jobs, the capturers) take this thread's signal mask.
    FaultSignals::unblockInThisThread();
    auto *connection = static_cast<PulseConnection *>(self);
    if (!connection->m_stopping) {
        connection->connectContext();
    }
}

void PulseConnection::stop() {
    if (m_loop == nullptr) {
        return;
    }
    pa_threaded_mainloop_lock(m_loop);
    m_stopping = true;
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
    if (m_retry != nullptr) {
        api->time_free(m_retry);
        m_retry = nullptr;
    }
    if (m_watchEvent != nullptr) {
        api->io_free(m_watchEvent);
        m_watchEvent = nullptr;
    }
    if (m_watchFd >= 0) {
        ::close(m_watchFd);
        m_watchFd = -1;
        m_watch = -1;
    }
    if (m_context != nullptr) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    m_ready = false;
    pa_threaded_mainloop_unlock(m_loop);
    pa_threaded_mainloop_stop(m_loop);
}

bool PulseConnection::isConnected() const {
    if (m_loop == nullptr) {
        return false;
    }
    pa_threaded_mainloop_lock(m_loop);
    const bool ready = m_ready;
    pa_threaded_mainloop_unlock(m_loop);
    return ready;
}

void PulseConnection::connectContext() {
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
    m_context = pa_context_new(api, kClientName);
    if (m_context == nullptr) {
        scheduleRetry();
        return;
    }
    pa_context *context = m_context;
    pa_context_set_state_callback(context, &PulseConnection::onContextState, this);
    // A connection refused at once may already have run the failure through the state
    // callback, which lets the context go; otherwise it is handled here.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 &&
        m_context == context) {
        handleFailure(context);
    }
}

void PulseConnection::scheduleRetry() {
    if (m_stopping || m_retry != nullptr) {
        return;
    }
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(m_backoff.fail()) * PA_USEC_PER_MSEC);
    m_retry = api->time_new(api, &when, &PulseConnection::onRetry, this);
    // A socket already there belongs to a server that did not answer (or to one that died):
    // only a new one brings the next try forward.
    watchSocket();
}

void PulseConnection::retryNow() {
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
    api->time_free(m_retry);
    m_retry = nullptr;
    connectContext();
}

bool PulseConnection::watchSocket() {
    if (m_socketPath.isEmpty() || m_stopping) {
        return false;
    }
    if (m_watchFd < 0) {
        m_watchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_watchFd < 0) {
            qWarning().noquote() << "[AudioDeviceEnumerator]: Cannot watch for the sound server:"
                                 << strerror(errno);
            m_socketPath.clear();
            return false;
        }
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
        m_watchEvent = api->io_new(api, m_watchFd, PA_IO_EVENT_INPUT,
                                   &PulseConnection::onSocketFolderEvent, this);
    }
    const QByteArray socketFolder = parentOf(m_socketPath);
    for (;;) {
        if (m_watch >= 0) {
            ::inotify_rm_watch(m_watchFd, m_watch);
            m_watch = -1;
        }
        m_watchedFolder = socketFolder;
        while (!m_watchedFolder.isEmpty()) {
            m_watch = ::inotify_add_watch(m_watchFd, m_watchedFolder.constData(),
                                          IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
            if (m_watch >= 0 || (errno != ENOENT && errno != ENOTDIR)) {
                break;
            }
            m_watchedFolder = parentOf(m_watchedFolder);
        }
        // A folder made while the watch was placed would go unseen.
        if (m_watch < 0 || m_watchedFolder == socketFolder ||
            !exists(m_watchedFolder + '/' + nextNameTowards(m_watchedFolder, m_socketPath))) {
            break;
        }
    }
    return exists(m_socketPath);
}

void PulseConnection::stopWatchingSocket() {
    if (m_watch >= 0) {
        ::inotify_rm_watch(m_watchFd, m_watch);
        m_watch = -1;
    }
}

void PulseConnection::onSocketFolderEvent(pa_mainloop_api *, pa_io_event *, int fd,
                                          pa_io_event_flags_t, void *self) {
    auto *connection = static_cast<PulseConnection *>(self);
    const QByteArray awaited =
        nextNameTowards(connection->m_watchedFolder, connection->m_socketPath);
    const bool atSocketFolder = connection->m_watchedFolder == parentOf(connection->m_socketPath);
    bool appeared = false;
    bool rewatch = false;
    alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
    ssize_t length = 0;
    while ((length = ::read(fd, buffer, sizeof(buffer))) > 0) {
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->wd != connection->m_watch) {
                continue;
            }
            if ((event->mask & IN_IGNORED) != 0) {
                // The folder itself went: what is left of the way to the socket is watched.
                connection->m_watch = -1;
                rewatch = true;
            } else if (event->len > 0 && awaited == event->name) {
                appeared = appeared || atSocketFolder;
                rewatch = rewatch || !atSocketFolder;
            }
        }
    }
    if (connection->m_ready || connection->m_stopping) {
        return;
    }
    if (rewatch) {
        appeared = connection->watchSocket() || appeared;
    }
    if (!appeared) {
        return;
    }
    // A try that fails right after (a server that has made its socket but does not listen
    // yet) is followed by the first, short pause.
    connection->m_backoff.reset();
    if (connection->m_retry != nullptr) {
        connection->retryNow();
    }
}

void PulseConnection::onRetry(pa_mainloop_api *api, pa_time_event *event, const struct timeval *,
                              void *self) {
    auto *connection = static_cast<PulseConnection *>(self);
    api->time_free(event);
    connection->m_retry = nullptr;
    if (!connection->m_stopping) {
        connection->connectContext();
    }
}

void PulseConnection::onContextState(pa_context *context, void *self) {
    auto *connection = static_cast<PulseConnection *>(self);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        connection->m_ready = true;
        connection->m_lostLogged = false;
        connection->m_backoff.reset();
        connection->stopWatchingSocket();
        qInfo().noquote() << "[AudioDeviceEnumerator]: Connected to the sound server"
                          << pa_context_get_server(context);
        pa_context_set_subscribe_callback(context, &PulseConnection::onSubscription, connection);
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                              PA_SUBSCRIPTION_MASK_SERVER);
        release(pa_context_subscribe(context, mask, nullptr, nullptr));
        // Both replies come back in the order asked, after any event sent before them.
        connection->m_pending = Snapshot();
        connection->m_pendingReplies = 2;
        release(pa_context_get_server_info(context, &PulseConnection::onServerInfo, connection));
        release(pa_context_get_sink_info_list(context, &PulseConnection::onSinkList, connection));
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        connection->handleFailure(context);
        break;
    default:
        break;
    }
}

void PulseConnection::handleFailure(pa_context *context) {
    const bool wasReady = m_ready;
    m_ready = false;
    if (!m_lostLogged) {
        qWarning().noquote() << (wasReady ? "[AudioDeviceEnumerator]: The sound server went away:"
                                          : "[AudioDeviceEnumerator]: No sound server:")
                             << pa_strerror(pa_context_errno(context))
                             << "- trying again after growing pauses, and at once when it starts";
        m_lostLogged = true;
    }
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    m_context = nullptr;
    // A list that was being gathered will not be completed by this connection.
    m_pendingReplies = 0;
    if (wasReady && m_handlers.lost) {
        m_handlers.lost();
    }
    scheduleRetry();
}

void PulseConnection::onServerInfo(pa_context *, const pa_server_info *info, void *self) {
    auto *connection = static_cast<PulseConnection *>(self);
    if (info != nullptr) {
        connection->m_pending.defaultSink = QString::fromUtf8(info->default_sink_name);
        connection->m_pending.defaultSource = QString::fromUtf8(info->default_source_name);
    }
    connection->finishSync();
}

void PulseConnection::onSinkList(pa_context *, const pa_sink_info *info, int eol, void *self) {
    auto *connection = static_cast<PulseConnection *>(self);
    if (eol == 0 && info != nullptr) {
        connection->m_pending.sinks.append(endpointOf(*info));
        return;
    }
    connection->finishSync();
}

void PulseConnection::finishSync() {
    if (--m_pendingReplies > 0) {
        return;
    }
    if (m_handlers.synced) {
        m_handlers.synced(m_pending);
    }
}

void PulseConnection::onSubscription(pa_context *context, pa_subscription_event_type_t type,
                                     uint32_t index, void *self) {
    auto *connection = static_cast<PulseConnection *>(self);
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
        if (kind == PA_SUBSCRIPTION_EVENT_NEW) {
            release(pa_context_get_sink_info_by_index(context, index, &PulseConnection::onNewSink,
                                                      connection));
        } else if (kind == PA_SUBSCRIPTION_EVENT_REMOVE && connection->m_handlers.sinkRemoved) {
            connection->m_handlers.sinkRemoved(index);
        }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER && kind == PA_SUBSCRIPTION_EVENT_CHANGE) {
        release(pa_context_get_server_info(
            context,
            [](pa_context *, const pa_server_info *info, void *self) {
                auto *c = static_cast<PulseConnection *>(self);
                if (info != nullptr && c->m_handlers.defaultsChanged) {
                    c->m_handlers.defaultsChanged(QString::fromUtf8(info->default_sink_name),
                                                  QString::fromUtf8(info->default_source_name));
                }
            },
            connection));
    }
}

void PulseConnection::onNewSink(pa_context *, const pa_sink_info *info, int eol, void *self) {
    auto *connection = static_cast<PulseConnection *>(self);
    if (eol == 0 && info != nullptr && connection->m_handlers.sinkAdded) {
        connection->m_handlers.sinkAdded(endpointOf(*info));
    }
}
