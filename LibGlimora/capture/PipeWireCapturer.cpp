#include "PipeWireCapturer.h"

#include "PipeWireShare.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QTimer>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>

#include <cstring>
#include <utility>

namespace {
const char *const kLogTag = "[PipeWireCapturer]:";
// Offered in this order: the first is the resizer's own byte order, read without a copy.
const spa_video_format kFormats[] = {
    SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA,
    SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR};
// The compositor need not render more often than the strips are fed.
constexpr int kMaxFramesPerSecond = 1000 / PacedCapturer::kFrameIntervalMs;
constexpr int kBufferCount = 4;
constexpr int kMinBufferCount = 2;
constexpr int kMaxBufferCount = 16;
constexpr std::size_t kParamBytes = 1024;
// A stream hands its buffers out as soon as the format is agreed; one that has none by then could
// not agree on memory the capture thread can read (graphics memory only), and never will.
constexpr int kBuffersWaitMs = 10000;
// A granted share's stream brings its first picture within a second or so; one that has none by
// then is not linked (no session manager) or its desktop sends nothing.
constexpr int kPictureWaitMs = 10000;

// Where each byte of a pixel stands, for the orders other than the resizer's blue-green-red-x.
struct ByteOrder {
    spa_video_format format;
    int blue;
    int green;
    int red;
};
const ByteOrder kOtherOrders[] = {
    {SPA_VIDEO_FORMAT_xRGB, 3, 2, 1},
    {SPA_VIDEO_FORMAT_ARGB, 3, 2, 1},
    {SPA_VIDEO_FORMAT_xBGR, 1, 2, 3},
    {SPA_VIDEO_FORMAT_ABGR, 1, 2, 3},
};

bool hasPicture(const spa_data &data) {
    return data.chunk != nullptr && data.chunk->size != 0 &&
           (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0;
}

bool isResizerOrder(int format) {
    return format == SPA_VIDEO_FORMAT_BGRx || format == SPA_VIDEO_FORMAT_BGRA;
}

// Red and blue change places: the resizer read them the other way round.
bool isSwappedOrder(int format) {
    return format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
}

void swapRedBlue(QImage &image) {
    image = image.rgbSwapped();
}
} // namespace

struct PipeWireCapturer::PipeWire {
    pw_stream *stream = nullptr;
    spa_hook streamListener{};
    pw_stream_events streamEvents{};
};

struct PipeWireCapturer::Callbacks {
    static void stateChanged(void *data, pw_stream_state old, pw_stream_state state,
                             const char *error) {
        Q_UNUSED(old)
        static_cast<PipeWireCapturer *>(data)->onStreamState(state, error);
    }
    static void paramChanged(void *data, uint32_t id, const spa_pod *param) {
        if (id == SPA_PARAM_Format && param != nullptr) {
            static_cast<PipeWireCapturer *>(data)->onFormat(param);
        }
    }
    static void process(void *data) { static_cast<PipeWireCapturer *>(data)->onProcess(); }
    static void addBuffer(void *data, pw_buffer *buffer) {
        auto *self = static_cast<PipeWireCapturer *>(data);
        const uint32_t type = buffer->buffer->n_datas > 0 ? buffer->buffer->datas[0].type
                                                          : uint32_t(SPA_DATA_Invalid);
        // Said once per agreed format: with "no picture" it tells a desktop that hands out
        // buffers and never fills them from one that hands out none.
        if (self->m_buffersWait->isActive()) {
            qInfo().noquote() << self->logTag() << "The stream of monitor"
                              << self->context().outputName << "has its buffers, in"
                              << (type == SPA_DATA_DmaBuf  ? "DMA-BUF (graphics) memory"
                                  : type == SPA_DATA_MemFd ? "shared memory"
                                                           : "plain memory");
        }
        self->m_buffersWait->stop();
        // The buffers the negotiation settled on say what the desktop offered: graphics memory
        // only when it had no memory buffers to give.
        if (type == SPA_DATA_DmaBuf) {
            self->m_dmaBufOnly = true;
        }
    }
    static void removeBuffer(void *data, pw_buffer *buffer) {
        auto *self = static_cast<PipeWireCapturer *>(data);
        // The stream takes its buffers back when it stops or changes format: the held one is
        // gone with them and must not be handed back.
        if (self->m_held == buffer) {
            self->m_held = nullptr;
            self->m_heldScaled = false;
        }
    }
};

PipeWireCapturer::PipeWireCapturer(std::shared_ptr<PipeWireShare> share, quint32 node,
                                   const QRect &rect)
    : PacedCapturer(kLogTag, FrameResizer::Enlarge::Nearest, nullptr)
    , m_share(std::move(share))
    , m_node(node)
    , m_rect(rect) {
    // Its stream is on the share's core, whose callbacks run on the share's thread only.
    if (m_share) {
        moveToThread(m_share->thread());
    }
}

PipeWireCapturer::~PipeWireCapturer() {
    teardown();
}

bool PipeWireCapturer::setUp() {
    if (!m_share || m_node == 0) {
        qCritical().noquote() << logTag() << "No screen-cast stream for monitor"
                              << context().monitor << context().outputName;
        return false;
    }
    pw_core *core = m_share->core();
    if (core == nullptr) {
        qCritical().noquote() << logTag() << "No connection to the desktop's PipeWire for monitor"
                              << context().monitor << context().outputName;
        return false;
    }
    m_pw = std::make_unique<PipeWire>();
    m_share->attach(this);
    m_pw->stream =
        pw_stream_new(core, "Glimora screen",
                      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                        "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (m_pw->stream == nullptr) {
        qCritical().noquote() << logTag() << "Cannot make a PipeWire stream";
        return false;
    }
    m_pw->streamEvents.version = PW_VERSION_STREAM_EVENTS;
    m_pw->streamEvents.state_changed = &Callbacks::stateChanged;
    m_pw->streamEvents.param_changed = &Callbacks::paramChanged;
    m_pw->streamEvents.process = &Callbacks::process;
    m_pw->streamEvents.add_buffer = &Callbacks::addBuffer;
    m_pw->streamEvents.remove_buffer = &Callbacks::removeBuffer;
    pw_stream_add_listener(m_pw->stream, &m_pw->streamListener, &m_pw->streamEvents, this);

    uint8_t bytes[kParamBytes];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, bytes, sizeof(bytes));
    const spa_rectangle defaultSize{static_cast<uint32_t>(qMax(1, m_rect.width())),
                                    static_cast<uint32_t>(qMax(1, m_rect.height()))};
    const spa_rectangle minSize{1, 1};
    const spa_rectangle maxSize{FrameResizer::kMaxSide, FrameResizer::kMaxSide};
    const spa_fraction anyRate{0, 1};
    const spa_fraction topRate{1000, 1};
    const spa_fraction maxRate{kMaxFramesPerSecond, 1};
    const spa_fraction minRate{1, 1};
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_frame choice{};
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
    spa_pod_builder_id(&builder, kFormats[0]);
    for (spa_video_format format : kFormats) {
        spa_pod_builder_id(&builder, format);
    }
    spa_pod_builder_pop(&builder, &choice);
    spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size,
                        SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
                        SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&anyRate, &anyRate, &topRate),
                        SPA_FORMAT_VIDEO_maxFramerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&maxRate, &minRate, &maxRate), 0);
    const auto *format = static_cast<const spa_pod *>(spa_pod_builder_pop(&builder, &frame));
    const spa_pod *params[] = {format};
    const int connected = pw_stream_connect(
        m_pw->stream, PW_DIRECTION_INPUT, m_node,
        // A monitor that goes ends its stream, rather than the session manager linking it to
        // some other picture.
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                     PW_STREAM_FLAG_DONT_RECONNECT),
        params, 1);
    if (connected < 0) {
        qCritical().noquote() << logTag() << "Cannot connect to the stream of node" << m_node
                              << QString::fromUtf8(spa_strerror(connected));
        return false;
    }
    m_buffersWait = new QTimer(this);
    m_buffersWait->setSingleShot(true);
    connect(m_buffersWait, &QTimer::timeout, this,
            [this] { tellNoBuffers(QStringLiteral("within %1 s").arg(kBuffersWaitMs / 1000)); });
    m_pictureWait = new QTimer(this);
    m_pictureWait->setSingleShot(true);
    connect(m_pictureWait, &QTimer::timeout, this, &PipeWireCapturer::onPictureMissing);
    m_pictureWait->start(kPictureWaitMs);
    // Known before the first buffer, so that a consumer asks for its size at once.
    setOriginSize(m_rect.size());
    qInfo().noquote() << logTag() << "Capturing monitor" << context().outputName << "at" << m_rect
                      << "from PipeWire node" << m_node;
    return true;
}

void PipeWireCapturer::coreFailed(const QString &why) {
    stopCapture(why);
}

void PipeWireCapturer::dropStream() {
    // The share's end, told by the share: no stream of it is told as ended on its own.
    m_toldEnd = true;
    releaseHeld();
    destroyStream();
    halt();
}

void PipeWireCapturer::destroyStream() {
    if (m_pw && m_pw->stream != nullptr) {
        spa_hook_remove(&m_pw->streamListener);
        pw_stream_destroy(m_pw->stream);
        m_pw->stream = nullptr;
    }
}

void PipeWireCapturer::onStreamState(int state, const char *error) {
    switch (state) {
    case PW_STREAM_STATE_ERROR: {
        // The session manager or the daemon refused the stream (a node it may not read, or
        // none to link to), with its reason. Graphics memory is told only when the buffers were
        // of it: an error says nothing of the buffers.
        const QString reason = QString::fromUtf8(error ? error : "no reason given");
        if (m_dmaBufOnly && !m_hadPicture) {
            setUnreadable(QStringLiteral("the desktop sends the screen in DMA-BUF (graphics) "
                                         "buffers only, which screen sync cannot read"));
        }
        endStream(m_hadPicture
                      ? QStringLiteral("the desktop's PipeWire refused the stream: %1").arg(reason)
                      : QStringLiteral("the desktop's PipeWire refused the stream "
                                       "before its first picture: %1")
                            .arg(reason));
        break;
    }
    case PW_STREAM_STATE_UNCONNECTED:
        // The session manager takes away a stream whose buffers could not be agreed, as it
        // takes one whose node went away.
        if (m_buffersWait != nullptr && m_buffersWait->isActive()) {
            tellNoBuffers(QStringLiteral("before the stream was taken away"));
        }
        endStream(m_hadPicture ? QStringLiteral("the stream's node went away")
                               : QStringLiteral("the stream's node went away before its first "
                                                "picture"));
        break;
    default:
        break;
    }
}

void PipeWireCapturer::onFormat(const spa_pod *param) {
    uint32_t mediaType = 0;
    uint32_t mediaSubtype = 0;
    spa_video_info_raw info{};
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
        spa_format_video_raw_parse(param, &info) < 0) {
        return;
    }
    releaseHeld();
    // A modifier is a layout of graphics memory: such a format comes with DMA-BUF buffers only.
    m_graphicsFormat = spa_pod_find_prop(param, nullptr, SPA_FORMAT_VIDEO_modifier) != nullptr;
    m_videoFormat = info.format;
    const QSize size(int(info.size.width), int(info.size.height));
    if (size != m_size) {
        qInfo().noquote() << logTag() << "The stream of monitor" << context().outputName << "is"
                          << size.width() << "x" << size.height() << "format" << m_videoFormat;
    }
    m_size = size;
    setOriginSize(size);

    // Memory the capture thread can read: plain memory or a shared file, never graphics memory.
    uint8_t bytes[kParamBytes];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, bytes, sizeof(bytes));
    const int stride = size.width() * 4;
    const auto *buffers = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(kBufferCount, kMinBufferCount, kMaxBufferCount),
        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(stride * size.height()), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
        SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    const spa_pod *params[] = {buffers};
    pw_stream_update_params(m_pw->stream, params, 1);
    m_buffersWait->start(kBuffersWaitMs);
}

void PipeWireCapturer::onProcess() {
    // Only the newest picture matters: older ones go straight back.
    pw_buffer *newest = nullptr;
    while (pw_buffer *buffer = pw_stream_dequeue_buffer(m_pw->stream)) {
        if (newest != nullptr) {
            pw_stream_queue_buffer(m_pw->stream, newest);
        }
        newest = buffer;
    }
    if (newest == nullptr || m_stopped) {
        if (newest != nullptr) {
            pw_stream_queue_buffer(m_pw->stream, newest);
        }
        return;
    }
    const spa_data &data = newest->buffer->datas[0];
    const QString unreadable = unreadableWhy(data);
    if (!unreadable.isEmpty()) {
        pw_stream_queue_buffer(m_pw->stream, newest);
        setUnreadable(unreadable);
        return;
    }
    // A buffer without picture (the pointer moved, in a cursor-as-metadata stream) changes
    // nothing.
    if (!hasPicture(data)) {
        pw_stream_queue_buffer(m_pw->stream, newest);
        return;
    }
    if (m_unreadable) {
        m_unreadable = false;
        qInfo().noquote() << logTag() << "The stream of monitor" << context().outputName
                          << "sends readable buffers again";
        Q_EMIT unreadableChanged(false);
    }
    releaseHeld();
    m_hadPicture = true;
    m_pictureWait->stop();
    if (std::exchange(m_pictureMissing, false)) {
        qInfo().noquote() << logTag() << "The stream of monitor" << context().outputName
                          << "sends its picture";
        Q_EMIT pictureMissingChanged(false);
    }
    m_held = newest;
    m_heldScaled = false;
    scheduleFrame();
}

QString PipeWireCapturer::unreadableWhy(const spa_data &data) const {
    // What was agreed does not bind the source: the buffers themselves say what they are. Only
    // memory the stream mapped is read; graphics memory is never mapped as memory.
    if (data.type == SPA_DATA_DmaBuf) {
        return QStringLiteral("the desktop sends the screen in DMA-BUF (graphics) buffers "
                              "only, which screen sync cannot read");
    }
    if (data.type != SPA_DATA_MemPtr && data.type != SPA_DATA_MemFd) {
        return QStringLiteral("the desktop sends the screen in buffers of type %1, which screen "
                              "sync cannot read")
            .arg(data.type);
    }
    if (!hasPicture(data)) {
        return QString();
    }
    if (data.data == nullptr) {
        return QStringLiteral("the stream's buffers could not be mapped");
    }
    const int width = m_size.width();
    const int height = m_size.height();
    const qint64 stride = data.chunk->stride > 0 ? data.chunk->stride : qint64(width) * 4;
    const qint64 offset = data.chunk->offset % qMax<uint32_t>(data.maxsize, 1);
    // A buffer smaller than its format says is not read past its end.
    if (width <= 0 || height <= 0 || stride < qint64(width) * 4 ||
        offset + stride * (height - 1) + qint64(width) * 4 > qint64(data.maxsize)) {
        return QStringLiteral("the stream's buffers (%1 bytes, %2 a line) are too small for its "
                              "%3x%4 pictures")
            .arg(data.maxsize)
            .arg(stride)
            .arg(width)
            .arg(height);
    }
    return QString();
}

void PipeWireCapturer::setUnreadable(const QString &why) {
    if (m_unreadable) {
        return;
    }
    m_unreadable = true;
    if (!std::exchange(m_toldUnreadable, true)) {
        qWarning().noquote() << logTag() << "The screen of monitor" << context().outputName
                             << "cannot be read:" << why
                             << "- the strips stay dark until it sends memory buffers";
    }
    releaseHeld();
    goDark();
    Q_EMIT unreadableChanged(true);
}

void PipeWireCapturer::onPictureMissing() {
    // Buffers that never came or cannot be read are told as such, and an end as an end.
    if (m_stopped || m_unreadable || m_hadPicture) {
        return;
    }
    // Buffers still awaited are told by their own wait; should they come, the picture is
    // awaited again rather than never told.
    if (m_buffersWait->isActive()) {
        m_pictureWait->start(m_buffersWait->remainingTime() + kPictureWaitMs);
        return;
    }
    m_pictureMissing = true;
    qWarning().noquote() << logTag() << "No picture from the stream of monitor"
                         << context().outputName << "within" << kPictureWaitMs / 1000
                         << "s of the granted share: check that WirePlumber (PipeWire's session "
                            "manager) runs and that the desktop sends the screen - the strips "
                            "stay dark until a picture comes";
    Q_EMIT pictureMissingChanged(true);
}

void PipeWireCapturer::releaseHeld() {
    if (m_held != nullptr && m_pw && m_pw->stream != nullptr) {
        pw_stream_queue_buffer(m_pw->stream, m_held);
    }
    m_held = nullptr;
    m_heldScaled = false;
}

void PipeWireCapturer::onFrameTimer() {
    if (m_stopped) {
        return;
    }
    const SizeChange change = applyRequestedSize();
    if (change == SizeChange::Refused) {
        return;
    }
    if (m_held != nullptr && (!m_heldScaled || change == SizeChange::Changed)) {
        scaleHeld();
    }
}

void PipeWireCapturer::scaleHeld() {
    const spa_data &data = m_held->buffer->datas[0];
    const int width = m_size.width();
    const int height = m_size.height();
    // Only buffers that unreadableWhy let through are held: the picture lies within the buffer.
    const int stride = data.chunk->stride > 0 ? data.chunk->stride : width * 4;
    const std::size_t offset = data.chunk->offset % qMax<uint32_t>(data.maxsize, 1);
    const auto *pixels = static_cast<const uchar *>(data.data) + offset;
    QImage frame;
    if (isResizerOrder(m_videoFormat) || isSwappedOrder(m_videoFormat)) {
        frame = scale(pixels, width, height, stride);
        if (isSwappedOrder(m_videoFormat)) {
            swapRedBlue(frame);
        }
    } else {
        const ByteOrder *order = nullptr;
        for (const ByteOrder &candidate : kOtherOrders) {
            if (candidate.format == m_videoFormat) {
                order = &candidate;
            }
        }
        if (order == nullptr) {
            m_heldScaled = true;
            return;
        }
        m_converted.resize(std::size_t(width) * height * 4);
        for (int y = 0; y < height; ++y) {
            const uchar *in = pixels + std::size_t(stride) * y;
            uchar *out = m_converted.data() + std::size_t(width) * 4 * y;
            for (int x = 0; x < width; ++x, in += 4, out += 4) {
                out[0] = in[order->blue];
                out[1] = in[order->green];
                out[2] = in[order->red];
                out[3] = 255;
            }
        }
        frame = scale(m_converted.data(), width, height, width * 4);
    }
    m_heldScaled = true;
    sendFrame(frame);
}

void PipeWireCapturer::tellNoBuffers(const QString &when) {
    m_buffersWait->stop();
    // Memory buffers are all this capturer asks for: with a format of graphics memory the
    // desktop has no others, with any other it offers none this capturer reads.
    setUnreadable(m_graphicsFormat
                      ? QStringLiteral("the stream agreed on a format of DMA-BUF (graphics) "
                                       "buffers only, which screen sync cannot read")
                      : QStringLiteral("the stream agreed on its format but brought no buffers "
                                       "%1: the desktop offers none in plain or shared memory, "
                                       "the only buffers screen sync reads")
                            .arg(when));
}

void PipeWireCapturer::endStream(const QString &why) {
    // An error and the end that follows it are one end of the share's stream.
    stopCapture(why);
    if (!std::exchange(m_toldEnd, true)) {
        Q_EMIT streamEnded(m_node);
    }
}

void PipeWireCapturer::stopCapture(const QString &why) {
    if (m_stopped) {
        return;
    }
    qWarning().noquote() << logTag() << "The capture of monitor" << context().outputName
                         << "ended:" << why;
    halt();
}

void PipeWireCapturer::halt() {
    if (std::exchange(m_stopped, true)) {
        return;
    }
    stopPacing();
    if (m_buffersWait != nullptr) {
        m_buffersWait->stop();
    }
    if (m_pictureWait != nullptr) {
        m_pictureWait->stop();
    }
    // An end is told as an end, not as a picture still awaited.
    if (std::exchange(m_pictureMissing, false)) {
        Q_EMIT pictureMissingChanged(false);
    }
    goDark();
}

void PipeWireCapturer::goDark() {
    // The strips go dark rather than keep a picture nobody may see any more.
    const QSize size = lastFrame().isNull() ? QSize() : lastFrame().size();
    if (size.isValid()) {
        QImage dark(size, QImage::Format_RGBA8888);
        dark.fill(QColor(0, 0, 0, 255));
        publish(dark);
    }
}

void PipeWireCapturer::teardown() {
    if (!m_pw) {
        return;
    }
    releaseHeld();
    destroyStream();
    m_share->detach(this);
    m_pw.reset();
}
