#include "PulseRecordStream.h"

#include "PulseChannelLayout.h"

#include "Utils.h"

#include <QDeadlineTimer>
#include <QDebug>

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace {
const char *const kClientName = "Glimora audio capture";
const char *const kStreamName = "Glimora loopback";
const char *const kWatchName = "Glimora loopback watch";
// About one output frame of audio per packet (the effects run at 30 frames a second): a block
// completes at most a frame after its audio was played, and neither the server nor the capture
// thread wakes more often than the strip can show.
constexpr int kFragmentMs = 33;
// The watch's peak values per second: one per output frame, so that a sound that starts while
// the record stream rests is heard within a frame.
constexpr uint32_t kWatchRate = 1000 / kFragmentMs;
// How long stopping waits for a stream that the server is still creating.
constexpr int kStopTimeoutMs = 2000;

pa_sample_format_t serverFormat(int avFormat) {
    switch (avFormat) {
    case AV_SAMPLE_FMT_U8:
        return PA_SAMPLE_U8;
    case AV_SAMPLE_FMT_S16:
        return PA_SAMPLE_S16NE;
    case AV_SAMPLE_FMT_S32:
        return PA_SAMPLE_S32NE;
    case AV_SAMPLE_FMT_FLT:
        return PA_SAMPLE_FLOAT32NE;
    default:
        return PA_SAMPLE_INVALID;
    }
}

// Lets go of a stream without hearing from it again.
void forget(pa_stream *stream) {
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_unref(stream);
}

} // namespace

// The loop exists from the start, so that abort and wakeup may reach it from any thread.
PulseRecordStream::PulseRecordStream()
    : m_loop(pa_mainloop_new()) {}

PulseRecordStream::~PulseRecordStream() {
    closeConnection();
    if (m_loop != nullptr) {
        pa_mainloop_free(m_loop);
    }
}

// Closing the connection ends every stream of it on the server, the parked ones too.
void PulseRecordStream::closeConnection() {
    for (pa_stream **stream : {&m_stream, &m_watch}) {
        if (*stream != nullptr) {
            forget(*stream);
            *stream = nullptr;
        }
    }
    m_resting = false;
    for (pa_stream *parked : m_parked) {
        forget(parked);
    }
    m_parked.clear();
    if (m_context != nullptr) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
}

long PulseRecordStream::fail(const char *step) {
    if (m_lastError == 0 && m_context != nullptr) {
        m_lastError = pa_context_errno(m_context);
    }
    m_lastFailure =
        QString::fromUtf8(step) + QLatin1Char(' ') + QString::fromUtf8(pa_strerror(m_lastError));
    return HResult::Fail;
}

bool PulseRecordStream::contextFailed() const {
    return m_context == nullptr || !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context));
}

bool PulseRecordStream::isConnected() const {
    return m_context != nullptr && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

bool PulseRecordStream::isStreaming() const {
    return m_stream != nullptr && pa_stream_get_state(m_stream) == PA_STREAM_READY &&
           m_watch != nullptr && pa_stream_get_state(m_watch) == PA_STREAM_READY;
}

// The record stream is lost with either of its two streams: a watch that failed would leave
// a resting stream deaf for good.
bool PulseRecordStream::streamFailed() const {
    for (pa_stream *stream : {m_stream, m_watch}) {
        if (stream == nullptr || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            return true;
        }
    }
    return false;
}

bool PulseRecordStream::waitUntil(const std::function<bool()> &done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (m_aborted || contextFailed() || deadline.hasExpired()) {
            return false;
        }
        if (!iterate(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
            // iterate reports a failed stream too; during open only the context counts.
            if (contextFailed()) {
                return false;
            }
        }
    }
    return true;
}

long PulseRecordStream::open(const AudioEndpoint &device, const AudioStreamFormat &format,
                             int timeoutMs) {
    // A failed attempt before this one leaves its connection and its error behind.
    closeConnection();
    m_lastError = 0;
    m_sinkName = device.id;
    m_sinkIndex = device.index;
    const long hr = connectServer(timeoutMs);
    if (!hrSucceeded(hr)) {
        return hr;
    }
    m_spec.format = serverFormat(format.sampleFormat);
    m_spec.rate = static_cast<uint32_t>(format.sampleRate);
    m_spec.channels = static_cast<uint8_t>(format.channels);
    m_map = PulseChannelLayout::mapOf(format);
    if (!pa_sample_spec_valid(&m_spec) || !pa_channel_map_compatible(&m_map, &m_spec)) {
        m_lastError = PA_ERR_INVALID;
        return fail("初始化音频客户端时发生错误");
    }
    m_monitorSource = device.monitorSource.toUtf8();
    return HResult::Ok;
}

long PulseRecordStream::reconnect(int timeoutMs) {
    closeConnection();
    m_lastError = 0;
    return connectServer(timeoutMs);
}

long PulseRecordStream::connectServer(int timeoutMs) {
    m_sinkInfoSeen = false;
    m_serverInfoSeen = false;
    if (m_loop == nullptr || m_aborted) {
        return fail("激活音频客户端时发生错误");
    }
    pa_mainloop_api *api = pa_mainloop_get_api(m_loop);
    m_context = pa_context_new(api, kClientName);
    if (m_context == nullptr) {
        return fail("激活音频客户端时发生错误");
    }
    pa_context_set_state_callback(m_context, &PulseRecordStream::onContextState, this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        !waitUntil([this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; },
                   timeoutMs)) {
        return fail("激活音频客户端时发生错误");
    }

    // Where the volume is applied decides whether the monitor hears it: the server tells
    // which server it is, the sink whether its volume is done in hardware.
    pa_operation *op =
        pa_context_get_server_info(m_context, &PulseRecordStream::onServerInfo, this);
    if (op != nullptr) {
        pa_operation_unref(op);
    }
    pa_context_set_subscribe_callback(m_context, &PulseRecordStream::onSubscription, this);
    op = pa_context_subscribe(m_context, PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr);
    if (op != nullptr) {
        pa_operation_unref(op);
    }
    requestSinkInfo();
    if (!waitUntil([this] { return m_serverInfoSeen && m_sinkInfoSeen; }, timeoutMs)) {
        return fail("Failed to active the IAudioEndpointVolume interface");
    }
    return HResult::Ok;
}

bool PulseRecordStream::startRecording() {
    if (m_stream != nullptr) {
        return true;
    }
    if (m_context == nullptr || contextFailed()) {
        fail("初始化音频客户端时发生错误");
        return false;
    }
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize =
        static_cast<uint32_t>(pa_usec_to_bytes(kFragmentMs * PA_USEC_PER_MSEC, &m_spec));
    // A stream that cannot stay on its sink's monitor ends instead of moving: it would hear
    // another device, possibly in another format.
    m_stream = connectStream(
        kStreamName, m_spec, &m_map, attr,
        static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY),
        &PulseRecordStream::onStreamRead);
    // The watch: the server reduces the monitor to one peak value per period itself, so that
    // while it listens neither the server nor this side handles the audio.
    const pa_sample_spec watchSpec{PA_SAMPLE_FLOAT32NE, kWatchRate, 1};
    attr.fragsize = sizeof(float);
    m_watch = m_stream == nullptr
                  ? nullptr
                  : connectStream(kWatchName, watchSpec, nullptr, attr,
                                  static_cast<pa_stream_flags_t>(
                                      PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                      PA_STREAM_PEAK_DETECT | PA_STREAM_START_CORKED),
                                  &PulseRecordStream::onWatchRead);
    if (m_watch == nullptr) {
        fail("开启音频客户端时发生错误");
        stopRecording();
        return false;
    }
    return true;
}

pa_stream *PulseRecordStream::connectStream(const char *name, const pa_sample_spec &spec,
                                            const pa_channel_map *map, const pa_buffer_attr &attr,
                                            pa_stream_flags_t flags,
                                            pa_stream_request_cb_t onRead) {
    pa_stream *stream = pa_stream_new(m_context, name, &spec, map);
    if (stream == nullptr) {
        return nullptr;
    }
    pa_stream_set_read_callback(stream, onRead, this);
    if (pa_stream_connect_record(stream, m_monitorSource.constData(), &attr, flags) < 0) {
        forget(stream);
        return nullptr;
    }
    return stream;
}

void PulseRecordStream::stopRecording() {
    releaseStream(m_stream);
    releaseStream(m_watch);
    m_resting = false;
}

void PulseRecordStream::releaseStream(pa_stream *&member) {
    if (member == nullptr) {
        return;
    }
    pa_stream *stream = member;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    // A stream the server is still creating cannot be disconnected yet; let go of it then, and
    // the server would keep recording for nobody until the connection closes.
    waitUntil([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; },
              kStopTimeoutMs);
    member = nullptr;
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_CREATING && !contextFailed()) {
        // The server has not answered in time: the stream waits, parked, to be disconnected
        // once it is made.
        qWarning().noquote() << "[AudioCapturer]: The record stream of" << m_monitorSource
                             << "is still being made; it ends once it is";
        pa_stream_set_state_callback(stream, &PulseRecordStream::onParkedStreamState, this);
        m_parked.push_back(stream);
        return;
    }
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (state == PA_STREAM_READY) {
        pa_stream_disconnect(stream);
    }
    pa_stream_unref(stream);
}

bool PulseRecordStream::setResting(bool resting) {
    if (resting == m_resting) {
        return true;
    }
    if (!isStreaming()) {
        return false;
    }
    // The stream that is to deliver is resumed first, so that no sound falls between the two.
    pa_stream *resumed = resting ? m_watch : m_stream;
    pa_stream *rested = resting ? m_stream : m_watch;
    for (pa_operation *op : {pa_stream_cork(resumed, 0, nullptr, nullptr),
                             pa_stream_cork(rested, 1, nullptr, nullptr)}) {
        if (op != nullptr) {
            pa_operation_unref(op);
        }
    }
    m_resting = resting;
    return true;
}

void PulseRecordStream::onParkedStreamState(pa_stream *stream, void *self) {
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        qInfo().noquote() << "[AudioCapturer]: The record stream of"
                          << static_cast<PulseRecordStream *>(self)->m_monitorSource
                          << "was made after its hold ended; it ends now";
        pa_stream_disconnect(stream);
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        static_cast<PulseRecordStream *>(self)->forgetParked(stream);
        break;
    default:
        break;
    }
}

void PulseRecordStream::forgetParked(pa_stream *stream) {
    const auto it = std::find(m_parked.begin(), m_parked.end(), stream);
    if (it == m_parked.end()) {
        return;
    }
    m_parked.erase(it);
    forget(stream);
}

bool PulseRecordStream::iterate(int timeoutMs) {
    if (pa_mainloop_prepare(m_loop, timeoutMs < 0 ? -1 : timeoutMs * 1000) < 0) {
        return false;
    }
    // The wake-up pipe was emptied by the preparation: a wakeup asked for before it is
    // written again, so that the poll below returns at once.
    if (m_wakeRequested.exchange(false)) {
        pa_mainloop_wakeup(m_loop);
    }
    if (pa_mainloop_poll(m_loop) < 0 || pa_mainloop_dispatch(m_loop) < 0) {
        return false;
    }
    // Without a connection (dropped after a failure, until the next reconnect) the loop only
    // waits; a failure is reported once, when it happens.
    if (m_context == nullptr) {
        return true;
    }
    if (contextFailed() || (m_stream != nullptr && streamFailed())) {
        m_lastError = pa_context_errno(m_context);
        return false;
    }
    return true;
}

void PulseRecordStream::abort() {
    m_aborted = true;
    wakeup();
}

void PulseRecordStream::wakeup() {
    if (m_loop != nullptr) {
        m_wakeRequested = true;
        pa_mainloop_wakeup(m_loop);
    }
}

void PulseRecordStream::requestSinkInfo() {
    pa_operation *op =
        m_sinkIndex != PA_INVALID_INDEX
            ? pa_context_get_sink_info_by_index(m_context, m_sinkIndex,
                                                &PulseRecordStream::onSinkInfo, this)
            : pa_context_get_sink_info_by_name(m_context, m_sinkName.toUtf8().constData(),
                                               &PulseRecordStream::onSinkInfo, this);
    if (op != nullptr) {
        pa_operation_unref(op);
    }
}

bool PulseRecordStream::sinkGone(int timeoutMs) {
    if (m_aborted || contextFailed()) {
        return true;
    }
    // An answer left behind by a wait that ran out must not reach the finished frame.
    enum Answer { Pending, There, Missing };
    Answer answer = Pending;
    const auto onAnswer = [](pa_context *, const pa_sink_info *info, int eol, void *data) {
        auto *result = static_cast<Answer *>(data);
        if (info != nullptr) {
            *result = There;
        } else if (eol != 0 && *result == Pending) {
            *result = Missing;
        }
    };
    pa_operation *op =
        m_sinkIndex != PA_INVALID_INDEX
            ? pa_context_get_sink_info_by_index(m_context, m_sinkIndex, onAnswer, &answer)
            : pa_context_get_sink_info_by_name(m_context, m_sinkName.toUtf8().constData(), onAnswer,
                                               &answer);
    if (op == nullptr) {
        return contextFailed();
    }
    waitUntil([&answer] { return answer != Pending; }, timeoutMs);
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        pa_operation_cancel(op);
    }
    pa_operation_unref(op);
    // A capture stopped meanwhile is stopped because its device went (or the program ends),
    // which cuts the wait short.
    return answer == Missing || m_aborted || contextFailed();
}

void PulseRecordStream::onContextState(pa_context *, void *self) {
    auto *stream = static_cast<PulseRecordStream *>(self);
    if (stream->m_loop != nullptr) {
        pa_mainloop_wakeup(stream->m_loop);
    }
}

// Hands every packet the stream has to take, holes (no data for a stretch of the stream)
// skipped, never read; a stream that cannot be read leaves its error for iterate.
void PulseRecordStream::drain(pa_stream *s,
                              const std::function<void(const void *, std::size_t)> &take) {
    while (pa_stream_readable_size(s) > 0) {
        const void *data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0) {
            m_lastError = pa_context_errno(m_context);
            return;
        }
        if (bytes == 0) {
            return;
        }
        if (data != nullptr) {
            take(data, bytes);
        }
        pa_stream_drop(s);
    }
}

void PulseRecordStream::onStreamRead(pa_stream *s, std::size_t, void *self) {
    auto *stream = static_cast<PulseRecordStream *>(self);
    stream->drain(s, [stream](const void *data, std::size_t bytes) {
        if (stream->m_handler) {
            stream->m_handler(static_cast<const uint8_t *>(data), bytes);
        }
    });
}

void PulseRecordStream::onWatchRead(pa_stream *s, std::size_t, void *self) {
    auto *stream = static_cast<PulseRecordStream *>(self);
    bool heard = false;
    stream->drain(s, [&heard](const void *data, std::size_t bytes) {
        const auto *peaks = static_cast<const float *>(data);
        for (std::size_t i = 0; i < bytes / sizeof(float); ++i) {
            // Any sample that is not zero: the record stream rests only in digital silence.
            heard = heard || peaks[i] > 0.0f;
        }
    });
    // Values that were on their way while the record stream was woken come from the sound that
    // woke it.
    if (heard && stream->m_resting && stream->m_soundHandler) {
        stream->m_soundHandler();
    }
}

void PulseRecordStream::onSubscription(pa_context *, pa_subscription_event_type_t type,
                                       uint32_t index, void *self) {
    auto *stream = static_cast<PulseRecordStream *>(self);
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind == PA_SUBSCRIPTION_EVENT_CHANGE &&
        index == stream->m_sinkIndex) {
        stream->requestSinkInfo();
    }
}

void PulseRecordStream::onSinkInfo(pa_context *, const pa_sink_info *info, int eol, void *self) {
    auto *stream = static_cast<PulseRecordStream *>(self);
    if (eol != 0 || info == nullptr) {
        stream->m_sinkInfoSeen = true;
        return;
    }
    stream->m_sinkIndex = info->index;
    // The monitor carries the audio after a volume applied in software; a volume applied by
    // the hardware (or after the monitor, as PipeWire does by default) never reaches it.
    const bool applied = stream->m_monitorAfterVolume && !(info->flags & PA_SINK_HW_VOLUME_CTRL);
    const double linear = pa_sw_volume_to_linear(pa_cvolume_max(&info->volume));
    stream->m_divisor = (applied && linear > 0.0) ? linear : 1.0;
    stream->m_sinkInfoSeen = true;
}

void PulseRecordStream::onServerInfo(pa_context *, const pa_server_info *info, void *self) {
    auto *stream = static_cast<PulseRecordStream *>(self);
    if (info != nullptr && info->server_name != nullptr &&
        QString::fromUtf8(info->server_name)
            .contains(QLatin1String("PipeWire"), Qt::CaseInsensitive)) {
        stream->m_monitorAfterVolume = false;
    }
    stream->m_serverInfoSeen = true;
}
