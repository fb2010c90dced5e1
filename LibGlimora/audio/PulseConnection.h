#pragma once

#include "AudioEndpoint.h"
#include "RetryBackoff.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

#include <pulse/pulseaudio.h>

// The enumerator's connection to the sound server, on the server library's own thread: it
// lists the sinks and the default sink and source, follows their changes, and when the server
// goes away (or is not there) tries again after growing pauses until it answers, and at once
// when the server's socket appears. What it learns is handed to the handlers on the server
// library's thread; they must only post it on. Nothing of it waits for the server on the
// caller's thread: a server that hangs (stopped, swapping) holds up only the library's own
// thread.
class PulseConnection {
public:
    struct Snapshot {
        QList<AudioEndpoint> sinks;
        QString defaultSink;
        QString defaultSource;
    };
    struct Handlers {
        std::function<void(const Snapshot &)> synced; // after every connection, the first too
        std::function<void(const AudioEndpoint &)> sinkAdded;
        std::function<void(quint32 index)> sinkRemoved;
        std::function<void(const QString &sink, const QString &source)> defaultsChanged;
        std::function<void()> lost; // the server went away
    };

    explicit PulseConnection(Handlers handlers);
    ~PulseConnection();
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    // Starts the thread and begins to connect; returns at once. The sinks arrive through the
    // synced handler when the server answers. False only when the thread could not start.
    bool start();
    // Disconnects and ends the thread; no handler runs afterwards.
    void stop();
    bool isConnected() const;

    // The sink as the rest of the library describes it.
    static AudioEndpoint endpointOf(const pa_sink_info &info);

private:
    static void onStart(pa_mainloop_api *api, void *self);
    static void onContextState(pa_context *context, void *self);
    static void onSubscription(pa_context *context, pa_subscription_event_type_t type,
                               uint32_t index, void *self);
    static void onServerInfo(pa_context *context, const pa_server_info *info, void *self);
    static void onSinkList(pa_context *context, const pa_sink_info *info, int eol, void *self);
    static void onNewSink(pa_context *context, const pa_sink_info *info, int eol, void *self);
    static void onRetry(pa_mainloop_api *api, pa_time_event *event, const struct timeval *tv,
                        void *self);
    static void onSocketFolderEvent(pa_mainloop_api *api, pa_io_event *event, int fd,
                                    pa_io_event_flags_t flags, void *self);
    void connectContext();
    void handleFailure(pa_context *context);
    void scheduleRetry();
    void retryNow();
    bool watchSocket(); // true when the socket is there
    void stopWatchingSocket();
    void finishSync();

    Handlers m_handlers;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_time_event *m_retry = nullptr;
    RetryBackoff m_backoff;
    // The server's socket, and the watch for it to appear while no server answers: the
    // deepest of its folders that exists is watched, so a folder made later is followed too.
    QByteArray m_socketPath;
    int m_watchFd = -1;
    int m_watch = -1;
    QByteArray m_watchedFolder;
    pa_io_event *m_watchEvent = nullptr;
    bool m_ready = false; // the context is connected
    bool m_stopping = false;
    bool m_lostLogged = false; // the absence of the server has been logged once
    // The list being gathered after a connection.
    Snapshot m_pending;
    int m_pendingReplies = 0;
};
