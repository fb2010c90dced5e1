#pragma once

#include "AudioEndpoint.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <pulse/pulseaudio.h>

// The capture side of one sink on the sound server: a connection of its own with a plain main
// loop and, while recording, a record stream on the sink's monitor source, in a sample format
// fixed when it is opened, with a watch beside it: a stream of the monitor's peak level, one
// value per output frame, that runs only while the record stream rests (setResting). It also
// follows the sink's volume. The main loop is run by whichever thread calls open,
// startRecording, stopRecording and iterate, one thread at a time; wakeup and abort may be
// called from any thread. A step that fails logs nothing: its caller logs lastFailure, as
// often as it sees fit.
class PulseRecordStream {
public:
    using DataHandler = std::function<void(const uint8_t *data, std::size_t bytes)>;

    PulseRecordStream();
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream &) = delete;
    PulseRecordStream &operator=(const PulseRecordStream &) = delete;

    // Connects, learns the sink's volume and checks that the device's monitor can be recorded in
    // the given format, within timeoutMs. Records nothing yet. Returns 0, or a failure code (the
    // step that failed in lastFailure).
    long open(const AudioEndpoint &device, const AudioStreamFormat &format, int timeoutMs);
    // Whether the connection opened by open is still good; a server that dropped it (or never
    // answered) leaves it failed until reconnect.
    bool isConnected() const;
    // Drops the connection and whatever it recorded, and connects again to the device of open.
    // Returns 0, or a failure code (the step that failed in lastFailure).
    long reconnect(int timeoutMs);
    // Whether the stream ended because its device went: the server no longer has the sink of
    // open, the connection to the server is gone, or the capture was aborted (which its owner
    // does when the device leaves). False while the sink is there or the server gave no answer
    // within timeoutMs. Not while recording.
    bool sinkGone(int timeoutMs);
    // Drops the connection with every stream of it; isConnected is false until reconnect.
    void closeConnection();
    // Connects the record stream and its resting watch; the data reaches the handler from
    // iterate. False (see lastFailure) when the server refused them at once; a later refusal
    // shows as a failed iterate.
    bool startRecording();
    // Disconnects the record stream and the watch: the server lists them no more. Harmless when
    // not recording.
    void stopRecording();
    bool isRecording() const { return m_stream != nullptr; }
    // Whether the server has made both streams and they deliver.
    bool isStreaming() const;
    // The handler receives every recorded packet; holes in the stream never reach it.
    void setDataHandler(DataHandler handler) { m_handler = std::move(handler); }

    // Resting: the record stream is corked (the server sends nothing and nobody wakes for it)
    // and the watch listens instead; the first sound it hears reaches the sound handler, from
    // iterate, still resting. Not resting: the record stream delivers and the watch is corked.
    // False when the streams are not both made yet; the state is then unchanged.
    bool setResting(bool resting);
    bool isResting() const { return m_resting; }
    void setSoundHandler(std::function<void()> handler) { m_soundHandler = std::move(handler); }

    // Runs the main loop once, waiting at most timeoutMs (a negative value: until something
    // happens or wakeup is called) for something to happen. False when the connection or the
    // stream has failed.
    bool iterate(int timeoutMs);
    // Ends a wait of iterate at once, or makes the next one return at once. Any thread.
    void wakeup();
    // Makes an open that is under way, or any later one, fail at once. Any thread.
    void abort();

    // What recorded magnitudes are divided by so that they do not depend on the volume slider:
    // the sink's linear volume where the monitor carries the audio after the volume, else 1.
    double volumeDivisor() const { return m_divisor.load(); }
    // The sound server's error code of the last failure.
    int lastError() const { return m_lastError; }
    // The step that failed last, with the server's words for the error.
    QString lastFailure() const { return m_lastFailure; }

private:
    static void onContextState(pa_context *context, void *self);
    static void onParkedStreamState(pa_stream *stream, void *self);
    static void onStreamRead(pa_stream *stream, std::size_t bytes, void *self);
    static void onWatchRead(pa_stream *stream, std::size_t bytes, void *self);
    static void onSubscription(pa_context *context, pa_subscription_event_type_t type,
                               uint32_t index, void *self);
    static void onSinkInfo(pa_context *context, const pa_sink_info *info, int eol, void *self);
    static void onServerInfo(pa_context *context, const pa_server_info *info, void *self);
    bool waitUntil(const std::function<bool()> &done, int timeoutMs);
    bool contextFailed() const;
    bool streamFailed() const;
    pa_stream *connectStream(const char *name, const pa_sample_spec &spec,
                             const pa_channel_map *map, const pa_buffer_attr &attr,
                             pa_stream_flags_t flags, pa_stream_request_cb_t onRead);
    void releaseStream(pa_stream *&stream);
    void drain(pa_stream *stream, const std::function<void(const void *, std::size_t)> &take);
    void requestSinkInfo();
    long fail(const char *step);
    long connectServer(int timeoutMs);
    void forgetParked(pa_stream *stream);

    pa_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    pa_stream *m_watch = nullptr;
    bool m_resting = false;
    // Streams let go of while the server was still making them: each is disconnected as soon
    // as it is made, else the server would record it for nobody as long as the connection lasts.
    std::vector<pa_stream *> m_parked;
    pa_sample_spec m_spec{};
    pa_channel_map m_map{};
    QByteArray m_monitorSource;
    DataHandler m_handler;
    std::function<void()> m_soundHandler;
    QString m_sinkName;
    uint32_t m_sinkIndex = 0xFFFFFFFFu;
    bool m_sinkInfoSeen = false;
    bool m_serverInfoSeen = false;
    bool m_monitorAfterVolume = true;
    std::atomic<double> m_divisor{1.0};
    int m_lastError = 0;
    QString m_lastFailure;
    std::atomic<bool> m_aborted{false};
    // Set by wakeup: preparing the loop empties its wake-up pipe, so a wakeup that came just
    // before would otherwise be lost and an unbounded wait never end.
    std::atomic<bool> m_wakeRequested{false};
};
