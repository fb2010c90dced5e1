#pragma once

#include "AudioEndpoint.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <pulse/pulseaudio.h>

// The capture side of one sink on the sound server: a connection of its own with a plain main
// loop and a record stream on the sink's monitor source, in a sample format fixed when it is
// opened. It also follows the sink's volume. The main loop is run by whichever thread calls
// open and then iterate, one thread at a time; wakeup may be called from any thread.
class PulseRecordStream {
public:
    using DataHandler = std::function<void(const uint8_t *data, std::size_t bytes)>;

    PulseRecordStream();
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream &) = delete;
    PulseRecordStream &operator=(const PulseRecordStream &) = delete;

    // Connects and opens the record stream of the device's monitor in the given format, within
    // timeoutMs. Returns 0, or a failure code after logging the step that failed.
    long open(const AudioEndpoint &device, const AudioStreamFormat &format, int timeoutMs);
    // The handler receives every recorded packet; holes in the stream never reach it.
    void setDataHandler(DataHandler handler) { m_handler = std::move(handler); }

    // Runs the main loop once, waiting at most timeoutMs for something to happen. False when
    // the connection or the stream has failed.
    bool iterate(int timeoutMs);
    // Ends a wait of iterate at once. Any thread.
    void wakeup();
    // Makes an open that is under way, or any later one, fail at once. Any thread.
    void abort();

    // What recorded magnitudes are divided by so that they do not depend on the volume slider:
    // the sink's linear volume where the monitor carries the audio after the volume, else 1.
    double volumeDivisor() const { return m_divisor.load(); }
    // The sound server's error code of the last failure.
    int lastError() const { return m_lastError; }

private:
    static void onContextState(pa_context *context, void *self);
    static void onStreamState(pa_stream *stream, void *self);
    static void onStreamRead(pa_stream *stream, std::size_t bytes, void *self);
    static void onSubscription(pa_context *context, pa_subscription_event_type_t type,
                               uint32_t index, void *self);
    static void onSinkInfo(pa_context *context, const pa_sink_info *info, int eol, void *self);
    static void onServerInfo(pa_context *context, const pa_server_info *info, void *self);
    bool waitUntil(const std::function<bool()> &done, int timeoutMs);
    bool contextFailed() const;
    bool streamFailed() const;
    void requestSinkInfo();
    long fail(const char *step);

    pa_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    DataHandler m_handler;
    QString m_sinkName;
    uint32_t m_sinkIndex = 0xFFFFFFFFu;
    bool m_sinkInfoSeen = false;
    bool m_serverInfoSeen = false;
    bool m_monitorAfterVolume = true;
    std::atomic<double> m_divisor{1.0};
    int m_lastError = 0;
    std::atomic<bool> m_aborted{false};
};
