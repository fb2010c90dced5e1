#include "PipeWireCapturer.h"
#include "CaptureContext.h"
#include "GnomeDesktop.h"
#include "LogCapture.h"
#include "PipeWireShare.h"
#include "PipeWireStreamLoop.h"
#include "QueuedSignalSpy.h"
#include "TestSupport.h"

#include <QColor>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QMutex>
#include <QThread>

#include <gtest/gtest.h>

#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::size_t kParamBytes = 1024;
constexpr int kRetryMs = 300;

// A PipeWire video source in memory buffers, as a compositor's screen-cast stream is: one colour
// in a chosen byte order and size, sent when asked.
class TestPicture {
public:
    ~TestPicture() { stop(); }

    // dataTypes: the buffer kinds the source can give (plain or shared memory by default);
    // ownBuffers: the source makes its buffers itself, as a compositor does (see makeBuffers).
    bool start(int fd, spa_video_format format, QSize size,
               int dataTypes = (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr),
               bool ownBuffers = false) {
        m_dataTypes = dataTypes;
        m_format = format;
        m_size = size;
        m_events.version = PW_VERSION_STREAM_EVENTS;
        m_events.param_changed = [](void *data, uint32_t id, const spa_pod *param) {
            if (id == SPA_PARAM_Format && param != nullptr) {
                static_cast<TestPicture *>(data)->offerBuffers();
            }
        };
        m_events.process = [](void *data) {
            static_cast<TestPicture *>(data)->fill();
        };
        if (ownBuffers) {
            m_events.add_buffer = [](void *data, pw_buffer *buffer) {
                static_cast<TestPicture *>(data)->addBuffer(buffer);
            };
            m_events.remove_buffer = [](void *, pw_buffer *buffer) {
                removeBuffer(buffer);
            };
        }
        if (!m_pw.open(fd, "test picture",
                       pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE,
                                         "Screen", nullptr),
                       &m_events, this)) {
            return false;
        }
        uint8_t bytes[kParamBytes];
        const spa_pod *params[] = {formatParam(bytes)};
        const int result = pw_stream_connect(
            m_pw.stream(), PW_DIRECTION_OUTPUT, PW_ID_ANY,
            static_cast<pw_stream_flags>(
                PW_STREAM_FLAG_DRIVER |
                (ownBuffers ? PW_STREAM_FLAG_ALLOC_BUFFERS : PW_STREAM_FLAG_MAP_BUFFERS)),
            params, 1);
        m_pw.unlock();
        return result >= 0 && TestSupport::waitUntil([&] { return node() != SPA_ID_INVALID; });
    }

    quint32 node() {
        m_pw.lock();
        const quint32 id = pw_stream_get_node_id(m_pw.stream());
        m_pw.unlock();
        return id;
    }

    // Sends a picture of the colour (again).
    void show(const QColor &colour) {
        m_pw.lock();
        m_colour = colour;
        pw_stream_trigger_process(m_pw.stream());
        m_pw.unlock();
    }

    // The monitor's resolution changes: the stream's format is offered anew.
    void resize(QSize size) {
        m_pw.lock();
        m_size = size;
        uint8_t bytes[kParamBytes];
        const spa_pod *params[] = {formatParam(bytes)};
        pw_stream_update_params(m_pw.stream(), params, 1);
        m_pw.unlock();
    }

    // What the source's own buffers are (those made from the next format on).
    enum class Buffers {
        Memory,
        // Shared memory marked as graphics memory, as a compositor's DMA-BUF buffers are: the
        // consumer must not read them, although the memory could be read.
        DmaBuf,
        // Shared memory of half the picture, which the source says holds a whole one.
        TooSmall,
        // Memory, sent without a picture (nothing in the chunk), as a compositor that paints
        // nothing sends its buffers.
        Empty,
    };
    void makeBuffers(Buffers kind) {
        if (m_pw.stream() == nullptr) {
            m_kind = kind;
            return;
        }
        m_pw.lock();
        m_kind = kind;
        m_pw.unlock();
    }

    // How many pictures went out: a buffer comes back to the source only once the consumer has
    // had it.
    int sent() {
        m_pw.lock();
        const int count = m_sent;
        m_pw.unlock();
        return count;
    }

    // How many buffers the source made of its own: the link agreed on them.
    int buffers() {
        m_pw.lock();
        const int count = m_buffers;
        m_pw.unlock();
        return count;
    }

    void stop() { m_pw.close(); }

private:
    const spa_pod *formatParam(uint8_t *bytes) {
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, bytes, kParamBytes);
        const spa_rectangle size{uint32_t(m_size.width()), uint32_t(m_size.height())};
        const spa_fraction rate{0, 1};
        const spa_fraction maxRate{60, 1};
        const spa_fraction minRate{1, 1};
        return static_cast<const spa_pod *>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(m_format),
            SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
            SPA_POD_Fraction(&rate), SPA_FORMAT_VIDEO_maxFramerate,
            SPA_POD_CHOICE_RANGE_Fraction(&maxRate, &minRate, &maxRate)));
    }

    void offerBuffers() {
        uint8_t bytes[kParamBytes];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, bytes, sizeof(bytes));
        const int stride = m_size.width() * 4;
        const spa_pod *params[] = {static_cast<const spa_pod *>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * m_size.height()), SPA_PARAM_BUFFERS_stride,
            SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int(m_dataTypes)))};
        pw_stream_update_params(m_pw.stream(), params, 1);
    }

    // The loop's thread: a buffer of the source's own, shared memory of the agreed size.
    void addBuffer(pw_buffer *buffer) {
        ++m_buffers;
        spa_data &data = buffer->buffer->datas[0];
        const uint32_t size =
            uint32_t(m_size.width() * 4 * m_size.height()) / (m_kind == Buffers::TooSmall ? 2 : 1);
        const int fd = memfd_create("test picture", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, size) < 0) {
            return;
        }
        void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED) {
            ::close(fd);
            return;
        }
        data.type = m_kind == Buffers::DmaBuf ? SPA_DATA_DmaBuf : SPA_DATA_MemFd;
        data.flags = SPA_DATA_FLAG_READWRITE;
        data.fd = fd;
        data.mapoffset = 0;
        data.maxsize = size;
        data.data = memory;
    }
    static void removeBuffer(pw_buffer *buffer) {
        spa_data &data = buffer->buffer->datas[0];
        if (data.data != nullptr && data.fd >= 0) {
            munmap(data.data, data.maxsize);
            ::close(int(data.fd));
            data.data = nullptr;
            data.fd = -1;
        }
    }

    // The loop's thread: one picture of the colour in the stream's byte order.
    void fill() {
        pw_buffer *buffer = pw_stream_dequeue_buffer(m_pw.stream());
        if (buffer == nullptr) {
            return;
        }
        spa_data &data = buffer->buffer->datas[0];
        const int stride = m_size.width() * 4;
        if (m_kind == Buffers::Empty) {
            data.chunk->offset = 0;
            data.chunk->size = 0;
            data.chunk->stride = stride;
        } else if (data.data != nullptr && data.maxsize >= uint32_t(stride * m_size.height())) {
            uchar pixel[4] = {};
            const uchar r = uchar(m_colour.red());
            const uchar g = uchar(m_colour.green());
            const uchar b = uchar(m_colour.blue());
            switch (m_format) {
            case SPA_VIDEO_FORMAT_RGBx:
            case SPA_VIDEO_FORMAT_RGBA:
                pixel[0] = r, pixel[1] = g, pixel[2] = b, pixel[3] = 255;
                break;
            case SPA_VIDEO_FORMAT_xRGB:
            case SPA_VIDEO_FORMAT_ARGB:
                pixel[0] = 255, pixel[1] = r, pixel[2] = g, pixel[3] = b;
                break;
            case SPA_VIDEO_FORMAT_xBGR:
            case SPA_VIDEO_FORMAT_ABGR:
                pixel[0] = 255, pixel[1] = b, pixel[2] = g, pixel[3] = r;
                break;
            default:
                pixel[0] = b, pixel[1] = g, pixel[2] = r, pixel[3] = 255;
                break;
            }
            auto *out = static_cast<uchar *>(data.data);
            for (int i = 0; i < m_size.width() * m_size.height(); ++i) {
                std::memcpy(out + 4 * i, pixel, 4);
            }
            data.chunk->offset = 0;
            data.chunk->size = uint32_t(stride * m_size.height());
            data.chunk->stride = stride;
        } else if (data.data != nullptr) {
            // A part of the picture, sent as a whole one.
            std::memset(data.data, 0xff, data.maxsize);
            data.chunk->offset = 0;
            data.chunk->size = uint32_t(stride * m_size.height());
            data.chunk->stride = stride;
        }
        pw_stream_queue_buffer(m_pw.stream(), buffer);
        ++m_sent;
    }

    int m_dataTypes = 0;
    Buffers m_kind = Buffers::Memory;
    int m_sent = 0;
    int m_buffers = 0;
    spa_video_format m_format = SPA_VIDEO_FORMAT_BGRx;
    QSize m_size;
    QColor m_colour = Qt::black;
    PipeWireStreamLoop m_pw;
    pw_stream_events m_events{};
};

// A connection of the test's own that speaks for the session manager: it finds the stream that
// reads a node, and refuses it with an error through that stream's client, as WirePlumber does
// with a stream it will not link.
class SessionManagerWord {
public:
    ~SessionManagerWord() { close(); }

    bool open(int fd) {
        pw_init(nullptr, nullptr);
        m_loop = pw_thread_loop_new("session manager word", nullptr);
        m_context = m_loop != nullptr ? pw_context_new(pw_thread_loop_get_loop(m_loop), nullptr, 0)
                                      : nullptr;
        if (m_context == nullptr || fd < 0 || pw_thread_loop_start(m_loop) < 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            return false;
        }
        pw_thread_loop_lock(m_loop);
        m_core = pw_context_connect_fd(m_context, fd, nullptr, 0);
        if (m_core != nullptr) {
            m_coreEvents.version = PW_VERSION_CORE_EVENTS;
            m_coreEvents.done = [](void *data, uint32_t id, int seq) {
                auto *self = static_cast<SessionManagerWord *>(data);
                if (id == PW_ID_CORE && seq == self->m_pendingSeq) {
                    self->m_pendingSeq = -1;
                    pw_thread_loop_signal(self->m_loop, false);
                }
            };
            pw_core_add_listener(m_core, &m_coreListener, &m_coreEvents, this);
            m_registry = pw_core_get_registry(m_core, PW_VERSION_REGISTRY, 0);
            m_registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
            m_registryEvents.global = [](void *data, uint32_t id, uint32_t permissions,
                                         const char *type, uint32_t version,
                                         const spa_dict *props) {
                Q_UNUSED(permissions)
                Q_UNUSED(version)
                static_cast<SessionManagerWord *>(data)->onGlobal(id, type, props);
            };
            m_registryEvents.global_remove = [](void *data, uint32_t id) {
                auto *self = static_cast<SessionManagerWord *>(data);
                self->m_nodeClients.remove(id);
                self->m_links.remove(id);
            };
            pw_registry_add_listener(m_registry, &m_registryListener, &m_registryEvents, this);
        }
        const bool opened = m_registry != nullptr && sync();
        pw_thread_loop_unlock(m_loop);
        return opened;
    }

    // Waits until the session manager linked a stream to read the node; false when none came.
    bool waitForReaderOf(quint32 node) {
        quint32 reader = SPA_ID_INVALID;
        quint32 client = SPA_ID_INVALID;
        return findReader(node, &reader, &client);
    }

    // Refuses the stream that reads the node once the session manager linked it; false when
    // no stream reads it within the wait.
    bool refuseReaderOf(quint32 node, const char *message) {
        quint32 reader = SPA_ID_INVALID;
        quint32 client = SPA_ID_INVALID;
        if (!findReader(node, &reader, &client)) {
            return false;
        }
        pw_thread_loop_lock(m_loop);
        auto *proxy = static_cast<pw_client *>(
            pw_registry_bind(m_registry, client, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
        if (proxy != nullptr) {
            pw_client_error(proxy, reader, -EPERM, message);
            sync();
            pw_proxy_destroy(reinterpret_cast<pw_proxy *>(proxy));
        }
        pw_thread_loop_unlock(m_loop);
        return proxy != nullptr;
    }

private:
    bool findReader(quint32 node, quint32 *reader, quint32 *client) {
        return TestSupport::waitUntil([&] {
            pw_thread_loop_lock(m_loop);
            sync();
            for (auto link = m_links.cbegin(); link != m_links.cend(); ++link) {
                if (link.value().first == node && m_nodeClients.contains(link.value().second)) {
                    *reader = link.value().second;
                    *client = m_nodeClients.value(*reader);
                }
            }
            pw_thread_loop_unlock(m_loop);
            return *reader != SPA_ID_INVALID;
        });
    }

    void onGlobal(uint32_t id, const char *type, const spa_dict *props) {
        if (props == nullptr) {
            return;
        }
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            const char *client = spa_dict_lookup(props, PW_KEY_CLIENT_ID);
            if (client != nullptr) {
                m_nodeClients.insert(id, quint32(std::atoi(client)));
            }
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
            const char *output = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
            const char *input = spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE);
            if (output != nullptr && input != nullptr) {
                m_links.insert(id,
                               qMakePair(quint32(std::atoi(output)), quint32(std::atoi(input))));
            }
        }
    }

    // With the loop locked: waits until the daemon has answered everything sent before.
    bool sync() {
        m_pendingSeq = pw_core_sync(m_core, PW_ID_CORE, 0);
        QElapsedTimer waited;
        waited.start();
        while (m_pendingSeq != -1 && waited.elapsed() < TestSupport::kWaitMs) {
            pw_thread_loop_timed_wait(m_loop, 1);
        }
        return m_pendingSeq == -1;
    }

    void close() {
        if (m_loop == nullptr) {
            return;
        }
        pw_thread_loop_lock(m_loop);
        if (m_registry != nullptr) {
            spa_hook_remove(&m_registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy *>(m_registry));
        }
        if (m_core != nullptr) {
            spa_hook_remove(&m_coreListener);
            pw_core_disconnect(m_core);
        }
        pw_thread_loop_unlock(m_loop);
        pw_thread_loop_stop(m_loop);
        if (m_context != nullptr) {
            pw_context_destroy(m_context);
        }
        pw_thread_loop_destroy(m_loop);
        m_loop = nullptr;
    }

    pw_thread_loop *m_loop = nullptr;
    pw_context *m_context = nullptr;
    pw_core *m_core = nullptr;
    pw_registry *m_registry = nullptr;
    spa_hook m_coreListener{};
    spa_hook m_registryListener{};
    pw_core_events m_coreEvents{};
    pw_registry_events m_registryEvents{};
    int m_pendingSeq = -1;
    QMap<quint32, quint32> m_nodeClients;           // a node's client
    QMap<quint32, QPair<quint32, quint32>> m_links; // a link's output and input node
};

std::unique_ptr<GnomeDesktop> gDesktop;

// The capturer on the thread of a share of its own, as the program runs it; the frames it sends.
class PipeWireCapture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gDesktop = GnomeDesktop::startForSuite(); }
    static void TearDownTestSuite() { gDesktop.reset(); }
    void SetUp() override { ASSERT_NE(gDesktop, nullptr) << "no GNOME desktop"; }
    void TearDown() override {
        dropCapturer();
        if (m_share) {
            m_share->close();
            m_share.reset();
        }
    }

    // A capturer going away still sends its dark frame: it must not land among the next one's.
    void dropCapturer() {
        if (m_capturer) {
            QObject::disconnect(m_capturer.data(), nullptr, &m_receiver, nullptr);
            m_capturer.reset();
        }
        QMutexLocker lock(&m_framesMutex);
        m_frames.clear();
    }

    // The share the program opens at a grant, opened at the first capture.
    const std::shared_ptr<PipeWireShare> &share() {
        if (!m_share) {
            m_share = PipeWireShare::open(gDesktop->connectPipeWire(), [this] { ++m_lost; });
        }
        return m_share;
    }
    // A capturer of the share, set up; its frames go to frames (null: the fixture's list).
    QSharedPointer<PipeWireCapturer> newCapturer(quint32 node, QSize size,
                                                 QList<QImage> *frames = nullptr) {
        if (frames == nullptr) {
            frames = &m_frames;
        }
        auto *capturer = new PipeWireCapturer(share(), node, QRect(QPoint(0, 0), size));
        QSharedPointer<PipeWireCapturer> held(capturer, &QObject::deleteLater);
        QObject::connect(capturer, &IDeskCapture::frameTick, &m_receiver,
                         [this, frames](const QImage &frame) {
                             QMutexLocker lock(&m_framesMutex);
                             frames->append(frame);
                         });
        CaptureContext context;
        context.outputName = QStringLiteral("test picture");
        return capturer->init(context) ? held : nullptr;
    }
    bool capture(quint32 node, QSize size) {
        m_capturer = newCapturer(node, size);
        return m_capturer != nullptr;
    }
    // The newest frame, once one of the size shows the colour everywhere.
    bool waitForFrame(QSize size, const QColor &colour, QString *seen,
                      int timeoutMs = TestSupport::kWaitMs, const QList<QImage> *frames = nullptr) {
        if (frames == nullptr) {
            frames = &m_frames;
        }
        return TestSupport::waitUntil(
            [&] {
                QMutexLocker lock(&m_framesMutex);
                if (frames->isEmpty()) {
                    return false;
                }
                const QImage frame = frames->last();
                const QColor first = frame.pixelColor(0, 0);
                const QColor last = frame.pixelColor(frame.width() - 1, frame.height() - 1);
                *seen = QStringLiteral("%1x%2 %3 .. %4")
                            .arg(frame.width())
                            .arg(frame.height())
                            .arg(first.name(), last.name());
                return frame.size() == size && first == colour && last == colour;
            },
            timeoutMs);
    }
    // The picture is sent again until it arrives: one sent before the link was up is lost.
    bool showUntilSeen(TestPicture &picture, QSize size, const QColor &colour, QString *seen,
                       const QList<QImage> *frames = nullptr) {
        return TestSupport::waitUntil([&] {
            picture.show(colour);
            return waitForFrame(size, colour, seen, kRetryMs, frames);
        });
    }

    std::shared_ptr<PipeWireShare> m_share;
    std::atomic<int> m_lost{0}; // the share's word that its connection broke
    QObject m_receiver;
    QSharedPointer<PipeWireCapturer> m_capturer;
    QMutex m_framesMutex;
    QList<QImage> m_frames;
};

// Every memory byte order a compositor may choose comes out as the same colour.
TEST_F(PipeWireCapture, EachByteOrderGivesTheSameColour) {
    const QColor colour(10, 120, 230);
    for (spa_video_format format :
         {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
          SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_ARGB,
          SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR}) {
        SCOPED_TRACE(spa_debug_type_find_short_name(spa_type_video_format, format));
        TestPicture picture;
        ASSERT_TRUE(picture.start(gDesktop->connectPipeWire(), format, QSize(320, 180)));
        ASSERT_TRUE(capture(picture.node(), QSize(320, 180)));
        m_capturer->setOutputSize(QSize(32, 18));
        QString seen;
        EXPECT_TRUE(showUntilSeen(picture, QSize(32, 18), colour, &seen)) << seen.toStdString();
        dropCapturer();
    }
}

// A new resolution is followed: the monitor's size and the frames' change with the stream's
// format; the end of the stream leaves the strips dark.
TEST_F(PipeWireCapture, ANewSizeIsFollowedAndAnEndedStreamGoesDark) {
    TestPicture picture;
    ASSERT_TRUE(picture.start(gDesktop->connectPipeWire(), SPA_VIDEO_FORMAT_BGRx, QSize(640, 360)));
    ASSERT_TRUE(capture(picture.node(), QSize(640, 360)));
    QString seen;
    ASSERT_TRUE(showUntilSeen(picture, QSize(640, 360), Qt::red, &seen)) << seen.toStdString();

    picture.resize(QSize(800, 600));
    EXPECT_TRUE(showUntilSeen(picture, QSize(800, 600), Qt::green, &seen)) << seen.toStdString();
    EXPECT_EQ(m_capturer->originSize(), QSize(800, 600));

    picture.stop();
    EXPECT_TRUE(waitForFrame(QSize(800, 600), Qt::black, &seen)) << seen.toStdString();
}

// A source that agrees on memory and then sends buffers that cannot be read (graphics memory,
// or too small for the picture) is told once, in one log line and one signal for the window,
// however many such buffers come; the strips go dark as for an ended stream (when they showed a
// picture), and readable buffers later bring the picture back.
TEST_F(PipeWireCapture, UnreadableBuffersAreToldOnceAndReadableOnesBringThePictureBack) {
    const struct {
        const char *name;
        TestPicture::Buffers kind;
        bool pictureFirst;
        const char *told;
    } cases[] = {
        {"graphics memory after a picture", TestPicture::Buffers::DmaBuf, true,
         "cannot be read: the desktop sends the screen in DMA-BUF (graphics) buffers only"},
        {"graphics memory from the start", TestPicture::Buffers::DmaBuf, false,
         "cannot be read: the desktop sends the screen in DMA-BUF (graphics) buffers only"},
        {"buffers too small for the picture", TestPicture::Buffers::TooSmall, true,
         "cannot be read: the stream's buffers (960000 bytes, 3200 a line) are too small for "
         "its 800x600 pictures"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        TestPicture picture;
        picture.makeBuffers(c.pictureFirst ? TestPicture::Buffers::Memory : c.kind);
        ASSERT_TRUE(picture.start(gDesktop->connectPipeWire(), SPA_VIDEO_FORMAT_BGRx,
                                  c.pictureFirst ? QSize(640, 360) : QSize(800, 600),
                                  1 << SPA_DATA_MemFd, true));
        ASSERT_TRUE(capture(picture.node(), QSize(640, 360)));
        QueuedSignalSpy unreadable(m_capturer.data(), &PipeWireCapturer::unreadableChanged);
        QString seen;
        if (c.pictureFirst) {
            ASSERT_TRUE(showUntilSeen(picture, QSize(640, 360), Qt::red, &seen))
                << seen.toStdString();
            picture.makeBuffers(c.kind);
            picture.resize(QSize(800, 600));
            // In the last picture's size: the strips do not change their layout for a dark
            // frame.
            EXPECT_TRUE(TestSupport::waitUntil([&] {
                picture.show(Qt::blue);
                return waitForFrame(QSize(640, 360), Qt::black, &seen, kRetryMs);
            })) << seen.toStdString();
        } else {
            EXPECT_TRUE(TestSupport::waitUntil([&] {
                picture.show(Qt::blue);
                return log.waitFor(QStringLiteral("cannot be read"), kRetryMs);
            }));
        }
        // Many more such buffers, each back at the source only once the capturer had it.
        const int before = picture.sent();
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            picture.show(Qt::blue);
            return picture.sent() >= before + 12;
        })) << picture.sent() - before;
        // What the capturer said by now has reached the test.
        ASSERT_TRUE(TestSupport::waitForQueuedCalls(m_capturer.data()));
        ASSERT_TRUE(TestSupport::waitForQueuedCalls(&unreadable));
        EXPECT_EQ(log.count(QtWarningMsg, QString::fromUtf8(c.told)), 1)
            << log.lines().join('\n').toStdString();
        EXPECT_EQ(log.count(QStringLiteral("cannot be read")), 1);
        EXPECT_EQ(unreadable.size(), 1);
        EXPECT_TRUE(!unreadable.isEmpty() && unreadable.first().first().toBool());
        {
            QMutexLocker lock(&m_framesMutex);
            // The picture before, then dark: nothing read from the buffers.
            for (const QImage &frame : qAsConst(m_frames)) {
                const QColor colour = frame.pixelColor(0, 0);
                EXPECT_TRUE(colour == QColor(Qt::red) || colour == QColor(Qt::black))
                    << colour.name().toStdString();
            }
        }

        picture.makeBuffers(TestPicture::Buffers::Memory);
        picture.resize(QSize(320, 180));
        EXPECT_TRUE(showUntilSeen(picture, QSize(320, 180), Qt::green, &seen))
            << seen.toStdString();
        TestSupport::waitUntil([&] { return unreadable.size() >= 2; });
        EXPECT_EQ(unreadable.size(), 2);
        EXPECT_TRUE(unreadable.size() >= 2 && !unreadable.at(1).first().toBool());
        dropCapturer();
    }
}

// A granted share whose stream agrees on its format and hands out its buffers, then sends no
// picture (no session manager linking it, a headless compositor that never paints, or one that
// sends its buffers empty): told once, in the log with what to check and to the window, rather
// than left dark in silence. The first picture takes it back.
TEST_F(PipeWireCapture, AStreamThatSendsNoPictureIsToldOnceUntilItsFirstPicture) {
    for (const bool sendsEmpty : {false, true}) {
        SCOPED_TRACE(sendsEmpty ? "empty buffers sent" : "no buffer sent");
        LogCapture log;
        TestPicture picture;
        picture.makeBuffers(sendsEmpty ? TestPicture::Buffers::Empty
                                       : TestPicture::Buffers::Memory);
        ASSERT_TRUE(picture.start(gDesktop->connectPipeWire(), SPA_VIDEO_FORMAT_BGRx,
                                  QSize(640, 360), 1 << SPA_DATA_MemFd, true));
        ASSERT_TRUE(capture(picture.node(), QSize(640, 360)));
        QueuedSignalSpy missing(m_capturer.data(), &PipeWireCapturer::pictureMissingChanged);
        const QString told = QStringLiteral("No picture from the stream of monitor");
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            if (sendsEmpty) {
                picture.show(Qt::blue);
            }
            return !missing.isEmpty();
        })) << log.lines().join('\n').toStdString();
        EXPECT_TRUE(missing.first().first().toBool());
        EXPECT_EQ(log.count(QtWarningMsg, told), 1) << log.lines().join('\n').toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("check that WirePlumber")));
        EXPECT_EQ(log.count(QStringLiteral("cannot be read")), 0) << "told as unreadable";
        if (sendsEmpty) {
            // Many of them, each back at the source only once the capturer had it.
            EXPECT_TRUE(TestSupport::waitUntil([&] {
                picture.show(Qt::blue);
                return picture.sent() >= 12;
            })) << picture.sent();
            ASSERT_TRUE(TestSupport::waitForQueuedCalls(m_capturer.data()));
        }
        {
            QMutexLocker lock(&m_framesMutex);
            EXPECT_TRUE(m_frames.isEmpty()) << "an empty buffer read as a picture";
        }

        picture.makeBuffers(TestPicture::Buffers::Memory);
        QString seen;
        EXPECT_TRUE(showUntilSeen(picture, QSize(640, 360), Qt::green, &seen))
            << seen.toStdString();
        ASSERT_TRUE(TestSupport::waitForQueuedCalls(m_capturer.data()));
        ASSERT_TRUE(TestSupport::waitForQueuedCalls(&missing));
        ASSERT_EQ(missing.size(), 2);
        EXPECT_FALSE(missing.at(1).first().toBool());
        EXPECT_EQ(log.count(told), 1);
        dropCapturer();
    }
}

// A source that offers graphics memory only agrees on the format, and then the buffers never
// come: that is told once, in the log and to the window, rather than left dark in silence.
TEST_F(PipeWireCapture, AnOfferOfGraphicsMemoryOnlyIsToldAsUnreadable) {
    LogCapture log;
    TestPicture picture;
    ASSERT_TRUE(picture.start(gDesktop->connectPipeWire(), SPA_VIDEO_FORMAT_BGRx, QSize(640, 360),
                              1 << SPA_DATA_DmaBuf));
    ASSERT_TRUE(capture(picture.node(), QSize(640, 360)));
    QueuedSignalSpy unreadable(m_capturer.data(), &PipeWireCapturer::unreadableChanged);
    picture.show(Qt::blue);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !unreadable.isEmpty(); }))
        << log.lines().join('\n').toStdString();
    EXPECT_TRUE(!unreadable.isEmpty() && unreadable.first().first().toBool());
    EXPECT_EQ(log.count(QtWarningMsg,
                        QStringLiteral("cannot be read: the stream agreed on its format but "
                                       "brought no buffers")),
              1)
        << log.lines().join('\n').toStdString();
    QMutexLocker lock(&m_framesMutex);
    EXPECT_TRUE(m_frames.isEmpty());
}

// A stream that ends before its first picture is told by what happened to it: the session
// manager's refusal with its reason, or its node gone. Neither is told as graphics memory, nor
// shown as buffers that cannot be read; the share hears of the end once.
TEST_F(PipeWireCapture, AStreamEndedBeforeItsFirstPictureIsToldByWhatHappened) {
    const struct {
        const char *name;
        bool refused; // else the node goes away
        const char *told;
    } cases[] = {
        {"refused by the session manager", true,
         "refused the stream before its first picture: the test refuses this stream"},
        {"its node gone", false, "the stream's node went away before its first picture"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        TestPicture picture;
        ASSERT_TRUE(picture.start(gDesktop->connectPipeWire(), SPA_VIDEO_FORMAT_BGRx,
                                  QSize(640, 360), 1 << SPA_DATA_MemFd, true));
        SessionManagerWord manager;
        ASSERT_TRUE(manager.open(gDesktop->connectPipeWire()));
        ASSERT_TRUE(capture(picture.node(), QSize(640, 360)));
        QueuedSignalSpy unreadable(m_capturer.data(), &PipeWireCapturer::unreadableChanged);
        QueuedSignalSpy ended(m_capturer.data(), &PipeWireCapturer::streamEnded);
        // Linked, and its buffers agreed, first: a stream never linked is the session
        // manager's to refuse, and one gone before its buffers came could not agree on them.
        ASSERT_TRUE(manager.waitForReaderOf(picture.node()))
            << "the session manager never linked the capturer's stream";
        // Both ends: the source's buffers can come before the capturer's.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return picture.buffers() > 0; }))
            << "no buffers agreed";
        ASSERT_TRUE(log.waitFor(QStringLiteral("has its buffers")))
            << "the capturer never had its buffers: " << log.lines().join('\n').toStdString();
        if (c.refused) {
            ASSERT_TRUE(manager.refuseReaderOf(picture.node(), "the test refuses this stream"));
        } else {
            picture.stop();
        }
        EXPECT_TRUE(log.waitFor(QString::fromUtf8(c.told))) << log.lines().join('\n').toStdString();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !ended.isEmpty(); }))
            << log.lines().join('\n').toStdString();
        // Whatever else the end brought has reached the test.
        ASSERT_TRUE(TestSupport::waitForQueuedCalls(m_capturer.data()));
        ASSERT_TRUE(TestSupport::waitForQueuedCalls(&ended));
        EXPECT_EQ(log.count(QString::fromUtf8(c.told)), 1);
        EXPECT_EQ(log.count(QStringLiteral("DMA-BUF")), 0) << log.lines().join('\n').toStdString();
        EXPECT_TRUE(unreadable.isEmpty()) << "shown as buffers that cannot be read";
        EXPECT_EQ(ended.size(), 1);
        dropCapturer();
    }
}

// What this process holds of the system: its threads, its sockets and its other descriptors
// but the memory files that carry the streams' buffers (each stream brings its own, on the
// source's side and the reader's).
struct Holdings {
    int threads = 0;
    int sockets = 0;
    int descriptors = 0;

    static Holdings now() {
        Holdings held;
        held.threads = int(QDir(QStringLiteral("/proc/self/task"))
                               .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                               .size());
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = QFile::symLinkTarget(fds.filePath(fd));
            if (target.startsWith(QLatin1String("/memfd:"))) {
                continue;
            }
            ++held.descriptors;
            held.sockets += target.contains(QLatin1String("socket:[")) ? 1 : 0;
        }
        return held;
    }
    std::string text() const {
        return QStringLiteral("%1 threads, %2 sockets, %3 descriptors")
            .arg(threads)
            .arg(sockets)
            .arg(descriptors)
            .toStdString();
    }
};

// The daemon's word that it no longer knows an object of the share (the last messages of a stream
// that ended crossing its end, seen under load between two captures) ends no other stream of the
// share: the connection they all use is fine.
TEST_F(PipeWireCapture, AnObjectTheDaemonNoLongerKnowsEndsNoOtherStream) {
    TestPicture picture;
    ASSERT_TRUE(picture.start(gDesktop->connectPipeWire(), SPA_VIDEO_FORMAT_BGRx, QSize(640, 360)));
    ASSERT_TRUE(capture(picture.node(), QSize(640, 360)));
    QString seen;
    ASSERT_TRUE(showUntilSeen(picture, QSize(640, 360), Qt::red, &seen)) << seen.toStdString();

    LogCapture log;
    // On the share's connection: an object destroyed, then a message to it.
    PipeWireShare *share = this->share().get();
    pw_registry *registry = nullptr;
    ASSERT_TRUE(QMetaObject::invokeMethod(
        share,
        [share, &registry] {
            pw_core *core = share->core();
            registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
            pw_core_destroy(core, registry);
            pw_registry_destroy(registry, 0);
        },
        Qt::BlockingQueuedConnection));
    const bool told = log.waitFor(QStringLiteral("no longer knows an object"));
    // The daemon's removal of the object leaves our end of it to us.
    QMetaObject::invokeMethod(
        share, [registry] { pw_proxy_destroy(reinterpret_cast<pw_proxy *>(registry)); },
        Qt::BlockingQueuedConnection);
    ASSERT_TRUE(told) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(showUntilSeen(picture, QSize(640, 360), Qt::green, &seen)) << seen.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("The capture of monitor")))
        << log.lines().join('\n').toStdString();
    EXPECT_EQ(m_lost, 0);
}

// However many monitors a share carries, their streams are on its one connection to PipeWire,
// with one PipeWire thread: three monitors hold no thread and no connection more than one does.
// The share's end lets the connection and PipeWire's thread go at once, though its capturers
// are still held (stopped, dark, until they are replaced); once they go, nothing is left.
TEST_F(PipeWireCapture, EveryStreamOfAShareIsOnOneConnectionAndItsEndLeavesNothing) {
    const QSize size(320, 180);
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    TestPicture pictures[3];
    for (TestPicture &picture : pictures) {
        ASSERT_TRUE(picture.start(gDesktop->connectPipeWire(), SPA_VIDEO_FORMAT_BGRx, size));
    }
    const Holdings before = Holdings::now();

    QList<QImage> frames[3];
    QList<QSharedPointer<PipeWireCapturer>> capturers;
    Holdings withOne;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        capturers.append(newCapturer(pictures[i].node(), size, &frames[i]));
        ASSERT_NE(capturers.last(), nullptr);
        QString seen;
        ASSERT_TRUE(showUntilSeen(pictures[i], size, colours[i], &seen, &frames[i]))
            << seen.toStdString();
        if (i == 0) {
            withOne = Holdings::now();
        }
    }
    const Holdings withThree = Holdings::now();
    EXPECT_EQ(withThree.threads, withOne.threads)
        << "one monitor: " << withOne.text() << "; three: " << withThree.text();
    EXPECT_EQ(withThree.sockets, withOne.sockets)
        << "one monitor: " << withOne.text() << "; three: " << withThree.text();
    // The share's thread and PipeWire's: no more, whatever number of monitors.
    EXPECT_LE(withOne.threads - before.threads, 2)
        << "before: " << before.text() << "; one monitor: " << withOne.text();

    m_share->close();
    m_share.reset();
    Holdings held;
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        held = Holdings::now();
        return held.sockets == before.sockets && held.threads <= before.threads + 1;
    })) << "the share ended, its capturers held: "
        << held.text() << "; before it " << before.text();
    for (int i = 0; i < 3; ++i) {
        QString seen;
        EXPECT_TRUE(waitForFrame(size, Qt::black, &seen, TestSupport::kWaitMs, &frames[i]))
            << i << ": " << seen.toStdString();
    }

    capturers.clear();
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        held = Holdings::now();
        return held.threads == before.threads && held.descriptors == before.descriptors;
    })) << "the capturers gone: "
        << held.text() << "; before the share " << before.text();
    EXPECT_EQ(m_lost, 0) << "the share's own end is no broken connection";
}

} // namespace
