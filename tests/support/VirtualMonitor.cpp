#include "VirtualMonitor.h"

#include "GnomeDesktop.h"
#include "NodeWaiter.h"
#include "TestSupport.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMutexLocker>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>

namespace {
const char *const kScreenCastService = "org.gnome.Mutter.ScreenCast";
const char *const kSessionInterface = "org.gnome.Mutter.ScreenCast.Session";
const char *const kBusName = "glimora-virtual-monitor-%1";
constexpr std::size_t kParamBytes = 1024;
constexpr uint kCursorHidden = 0;

// The one format mutter gives, at exactly the size asked for.
const spa_pod *formatFor(spa_pod_builder *builder, const QSize &size) {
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

struct VirtualMonitor::PipeWire {
    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_stream *stream = nullptr;
    spa_hook listener{};
    pw_stream_events events{};
};

VirtualMonitor::VirtualMonitor(GnomeDesktop &desktop)
    : m_desktop(desktop)
    , m_bus(QString()) {}

VirtualMonitor::~VirtualMonitor() {
    stop();
    QDBusConnection::disconnectFromBus(m_bus.name());
}

bool VirtualMonitor::start(const QSize &size) {
    m_bus = QDBusConnection::connectToBus(
        m_desktop.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")),
        QString::fromLatin1(kBusName).arg(reinterpret_cast<quintptr>(this), 0, 16));
    QDBusMessage reply =
        m_bus.call(QDBusMessage::createMethodCall(QLatin1String(kScreenCastService),
                                                  QStringLiteral("/org/gnome/Mutter/ScreenCast"),
                                                  QLatin1String(kScreenCastService),
                                                  QStringLiteral("CreateSession"))
                   << QVariantMap());
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_errors = QStringLiteral("screen cast session: ") + reply.errorMessage();
        return false;
    }
    m_sessionPath = reply.arguments().value(0).value<QDBusObjectPath>().path();
    QVariantMap properties;
    properties.insert(QStringLiteral("cursor-mode"), kCursorHidden);
    reply = m_bus.call(QDBusMessage::createMethodCall(
                           QLatin1String(kScreenCastService), m_sessionPath,
                           QLatin1String(kSessionInterface), QStringLiteral("RecordVirtual"))
                       << properties);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_errors = QStringLiteral("record virtual: ") + reply.errorMessage();
        return false;
    }
    const QString streamPath = reply.arguments().value(0).value<QDBusObjectPath>().path();
    NodeWaiter waiter(m_bus, streamPath);
    reply = m_bus.call(
        QDBusMessage::createMethodCall(QLatin1String(kScreenCastService), m_sessionPath,
                                       QLatin1String(kSessionInterface), QStringLiteral("Start")));
    if (reply.type() != QDBusMessage::ReplyMessage ||
        !TestSupport::waitUntil([&] { return waiter.node != 0; })) {
        m_errors = QStringLiteral("start: ") + reply.errorMessage();
        return false;
    }
    // Mutter makes the monitor once the stream has its format, so it is there when the stream
    // has its size.
    if (!connectStream(waiter.node, size) ||
        !TestSupport::waitUntil([&] { return this->size() == size; })) {
        m_errors += QStringLiteral("the stream did not take the size; it has %1x%2")
                        .arg(this->size().width())
                        .arg(this->size().height());
        return false;
    }
    return true;
}

bool VirtualMonitor::connectStream(quint32 node, const QSize &size) {
    pw_init(nullptr, nullptr);
    m_pw = std::make_unique<PipeWire>();
    m_pw->loop = pw_thread_loop_new("virtual monitor", nullptr);
    m_pw->context = pw_context_new(pw_thread_loop_get_loop(m_pw->loop), nullptr, 0);
    if (m_pw->context == nullptr || pw_thread_loop_start(m_pw->loop) < 0) {
        m_errors = QStringLiteral("no PipeWire loop");
        return false;
    }
    pw_thread_loop_lock(m_pw->loop);
    m_pw->core = pw_context_connect_fd(m_pw->context, m_desktop.connectPipeWire(), nullptr, 0);
    if (m_pw->core != nullptr) {
        m_pw->stream =
            pw_stream_new(m_pw->core, "virtual monitor",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                            "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    }
    if (m_pw->stream == nullptr) {
        pw_thread_loop_unlock(m_pw->loop);
        m_errors = QStringLiteral("no PipeWire stream");
        return false;
    }
    m_pw->events.version = PW_VERSION_STREAM_EVENTS;
    m_pw->events.param_changed = [](void *data, uint32_t id, const spa_pod *param) {
        spa_video_info_raw info{};
        if (id == SPA_PARAM_Format && param != nullptr &&
            spa_format_video_raw_parse(param, &info) >= 0) {
            auto *monitor = static_cast<VirtualMonitor *>(data);
            QMutexLocker lock(&monitor->m_mutex);
            monitor->m_size = QSize(int(info.size.width), int(info.size.height));
        }
    };
    // The pictures are not looked at: each buffer goes straight back.
    m_pw->events.process = [](void *data) {
        pw_stream *stream = static_cast<VirtualMonitor *>(data)->m_pw->stream;
        while (pw_buffer *buffer = pw_stream_dequeue_buffer(stream)) {
            pw_stream_queue_buffer(stream, buffer);
        }
    };
    pw_stream_add_listener(m_pw->stream, &m_pw->listener, &m_pw->events, this);
    uint8_t bytes[kParamBytes];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes, sizeof(bytes));
    const spa_pod *params[] = {formatFor(&builder, size)};
    const int connected = pw_stream_connect(
        m_pw->stream, PW_DIRECTION_INPUT, node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        params, 1);
    pw_thread_loop_unlock(m_pw->loop);
    if (connected < 0) {
        m_errors = QStringLiteral("stream connect: ") + QString::fromUtf8(spa_strerror(connected));
        return false;
    }
    return true;
}

bool VirtualMonitor::resize(const QSize &size) {
    if (!m_pw) {
        return false;
    }
    // A new format offered by the consumer makes the link negotiate again; mutter takes the new
    // size as the monitor's mode.
    pw_thread_loop_lock(m_pw->loop);
    uint8_t bytes[kParamBytes];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes, sizeof(bytes));
    const spa_pod *params[] = {formatFor(&builder, size)};
    pw_stream_update_params(m_pw->stream, params, 1);
    pw_thread_loop_unlock(m_pw->loop);
    return TestSupport::waitUntil([&] { return this->size() == size; });
}

QSize VirtualMonitor::size() const {
    QMutexLocker lock(&m_mutex);
    return m_size;
}

void VirtualMonitor::stop() {
    if (!m_sessionPath.isEmpty()) {
        m_bus.call(QDBusMessage::createMethodCall(QLatin1String(kScreenCastService), m_sessionPath,
                                                  QLatin1String(kSessionInterface),
                                                  QStringLiteral("Stop")));
        m_sessionPath.clear();
    }
    if (m_pw) {
        if (m_pw->loop != nullptr) {
            pw_thread_loop_stop(m_pw->loop);
        }
        if (m_pw->stream != nullptr) {
            pw_stream_destroy(m_pw->stream);
        }
        if (m_pw->core != nullptr) {
            pw_core_disconnect(m_pw->core);
        }
        if (m_pw->context != nullptr) {
            pw_context_destroy(m_pw->context);
        }
        if (m_pw->loop != nullptr) {
            pw_thread_loop_destroy(m_pw->loop);
        }
        m_pw.reset();
    }
}
