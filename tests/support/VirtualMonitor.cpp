/*
 * Has mutter create a monitor by recording a virtual screen over the desktop's session bus and
 * then consuming the PipeWire stream of that recording. start() runs the cast first, because its
 * node is what connectStream() connects to, and then waits for the size. The size travels back
 * through the param_changed callback, which stores it in m_size under the mutex; start() and
 * resize() poll it through size(). The format a consumer offers therefore decides the monitor's
 * mode, and the pictures themselves are dropped.
 */
#include "VirtualMonitor.h"

#include "GnomeDesktop.h"
#include "TestSupport.h"

#include <QMutexLocker>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>

namespace {
// Filled with the object's address in hexadecimal: Qt hands out an existing connection for a name
// already in use, so two monitors alive together need different names.
const char *const kBusName = "glimora-virtual-monitor-%1";
constexpr std::size_t kParamBytes = 1024;
// Unsigned on purpose: the variant's type decides the D-Bus type that goes over the bus.
constexpr uint kCursorHidden = 0;

// The one format mutter gives, at exactly the size asked for.
const spa_pod *formatFor(spa_pod_builder *builder, const QSize &size) {
    // The pod is built in the builder's buffer, so the returned pointer is good only while the
    // caller's byte array lives.
    const spa_rectangle rectangle{uint32_t(size.width()), uint32_t(size.height())};
    const spa_fraction anyRate{0, 1};
    return static_cast<const spa_pod *>(spa_pod_builder_add_object(
        builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&rectangle),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&anyRate)));
}
} // namespace

// The cast is built on the bus connection, so m_bus has to stay declared before m_cast. The
// desktop is held by reference and must still exist when start() asks it for PipeWire.
VirtualMonitor::VirtualMonitor(GnomeDesktop &desktop)
    : m_desktop(desktop)
    , m_bus(QDBusConnection::connectToBus(
          desktop.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")),
          QString::fromLatin1(kBusName).arg(reinterpret_cast<quintptr>(this), 0, 16)))
    , m_cast(m_bus) {}

VirtualMonitor::~VirtualMonitor() {
    // The cast is stopped while its bus connection is still registered; only then is the name
    // given up.
    stop();
    QDBusConnection::disconnectFromBus(m_bus.name());
}

bool VirtualMonitor::start(const QSize &size) {
    QVariantMap properties;
    properties.insert(QStringLiteral("cursor-mode"), kCursorHidden);
    // The short circuit keeps a cast that could not record from being started.
    if (!m_cast.record(QVariantMap(), QStringLiteral("RecordVirtual"), {properties}) ||
        !m_cast.start()) {
        m_errors = m_cast.error();
        return false;
    }
    // Mutter makes the monitor once the stream has its format, so it is there when the stream
    // has its size.
    if (!connectStream(m_cast.node(), size) ||
        !TestSupport::waitUntil([&] { return this->size() == size; })) {
        // Appended, so a reason left by connectStream() stays in front. With no format received
        // the size reads -1x-1, the value of a default QSize.
        m_errors += QStringLiteral("the stream did not take the size; it has %1x%2")
                        .arg(this->size().width())
                        .arg(this->size().height());
        return false;
    }
    return true;
}

bool VirtualMonitor::connectStream(quint32 node, const QSize &size) {
    // PipeWire keeps a pointer to the event table instead of copying it, which is why the table is
    // a member and not a local.
    m_events.version = PW_VERSION_STREAM_EVENTS;
    // The lambdas capture nothing, as they must convert to plain C function pointers; the object
    // comes back through data.
    m_events.param_changed = [](void *data, uint32_t id, const spa_pod *param) {
        spa_video_info_raw info{};
        // A null param means the format was cleared. That and an unparsable format leave the last
        // known size in place.
        if (id == SPA_PARAM_Format && param != nullptr &&
            spa_format_video_raw_parse(param, &info) >= 0) {
            auto *monitor = static_cast<VirtualMonitor *>(data);
            QMutexLocker lock(&monitor->m_mutex);
            monitor->m_size = QSize(int(info.size.width), int(info.size.height));
        }
    };
    // The pictures are not looked at: each buffer goes straight back.
    m_events.process = [](void *data) {
        pw_stream *stream = static_cast<VirtualMonitor *>(data)->m_stream.stream();
        // Emptying the queue returns every waiting buffer, so the producer does not run out of
        // them.
        while (pw_buffer *buffer = pw_stream_dequeue_buffer(stream)) {
            pw_stream_queue_buffer(stream, buffer);
        }
    };
    if (!m_stream.open(m_desktop.connectPipeWire(), "virtual monitor",
                       pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                         "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr),
                       &m_events, this)) {
        m_errors = QStringLiteral("no PipeWire stream");
        return false;
    }
    // The format may live on the stack: pw_stream_connect copies the params it is given.
    uint8_t bytes[kParamBytes];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes, sizeof(bytes));
    const spa_pod *params[] = {formatFor(&builder, size)};
    const int connected = pw_stream_connect(
        m_stream.stream(), PW_DIRECTION_INPUT, node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        params, 1);
    // Releases the loop lock that a successful open() leaves held; the loop has to run for the
    // format to arrive.
    m_stream.unlock();
    // A result of zero or more only says that the request went out. The negotiated size comes
    // later through param_changed, which is why start() waits.
    if (connected < 0) {
        m_errors = QStringLiteral("stream connect: ") + QString::fromUtf8(spa_strerror(connected));
        return false;
    }
    return true;
}

bool VirtualMonitor::resize(const QSize &size) {
    if (m_stream.stream() == nullptr) {
        return false;
    }
    // A new format offered by the consumer makes the link negotiate again; mutter takes the new
    // size as the monitor's mode.
    m_stream.lock();
    uint8_t bytes[kParamBytes];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes, sizeof(bytes));
    const spa_pod *params[] = {formatFor(&builder, size)};
    pw_stream_update_params(m_stream.stream(), params, 1);
    // Unlocked before the wait: param_changed could not run under the lock, and the wait would
    // last its full 60 seconds.
    m_stream.unlock();
    // The result of the update is not looked at; a refused size shows here as a time-out and
    // false.
    return TestSupport::waitUntil([&] { return this->size() == size; });
}

QSize VirtualMonitor::size() const {
    QMutexLocker lock(&m_mutex);
    return m_size;
}

void VirtualMonitor::stop() {
    // The cast ends first: mutter takes the monitor away as its session stops, not when the
    // consumer leaves.
    m_cast.stop();
    m_stream.close();
}
