#include "PipeWireShare.h"

#include "PipeWireCapturer.h"
#include "ThreadStart.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QThread>

#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace {
const char *const kLogTag = "[PipeWireShare]:";
std::once_flag gPipeWireInit;
} // namespace

struct PipeWireShare::PipeWire {
    pw_loop *loop = nullptr;
    pw_context *context = nullptr;
    spa_hook coreListener{};
    pw_core_events coreEvents{};
};

struct PipeWireShare::Callbacks {
    static void coreError(void *data, uint32_t id, int seq, int res, const char *message) {
        Q_UNUSED(seq)
        if (id == PW_ID_CORE) {
            static_cast<PipeWireShare *>(data)->onCoreError(res, message);
        }
    }
};

std::shared_ptr<PipeWireShare> PipeWireShare::open(int remote, std::function<void()> lost) {
    auto *thread = new QThread;
    // PipeWire's data thread, started from it, takes the same name: a crash report names both.
    thread->setObjectName(QStringLiteral("PipeWireShare"));
    if (!ThreadStart::start(*thread)) {
        delete thread;
        if (remote >= 0) {
            ::close(remote);
        }
        return nullptr;
    }
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    auto *share = new PipeWireShare(std::move(lost));
    share->moveToThread(thread);
    // Queued before any capturer's set-up, which runs on the same thread after it.
    QMetaObject::invokeMethod(
        share, [share, remote] { share->connectCore(remote); }, Qt::QueuedConnection);
    // The last holder may be a capturer going away on the share's own thread: the end is queued
    // there rather than waited for.
    return std::shared_ptr<PipeWireShare>(share, [](PipeWireShare *gone) {
        QThread *thread = gone->thread();
        QMetaObject::invokeMethod(
            gone,
            [gone, thread] {
                delete gone;
                thread->quit();
            },
            Qt::QueuedConnection);
    });
}

PipeWireShare::PipeWireShare(std::function<void()> lost)
    : m_lost(std::move(lost)) {}

PipeWireShare::~PipeWireShare() {
    closeCore();
}

void PipeWireShare::close() {
    QMetaObject::invokeMethod(this, &PipeWireShare::closeCore, Qt::QueuedConnection);
}

void PipeWireShare::attach(PipeWireCapturer *capturer) {
    m_capturers.append(capturer);
}

void PipeWireShare::detach(PipeWireCapturer *capturer) {
    m_capturers.removeAll(capturer);
}

void PipeWireShare::connectCore(int remote) {
    std::call_once(gPipeWireInit, [] { pw_init(nullptr, nullptr); });
    m_pw = std::make_unique<PipeWire>();
    m_pw->loop = pw_loop_new(nullptr);
    if (m_pw->loop == nullptr) {
        qCritical().noquote() << kLogTag << "Cannot make a PipeWire loop";
        ::close(remote);
        return;
    }
    // The loop is driven from this thread's event loop: every PipeWire callback runs here.
    pw_loop_enter(m_pw->loop);
    m_pw->context = pw_context_new(m_pw->loop, nullptr, 0);
    if (m_pw->context == nullptr) {
        qCritical().noquote() << kLogTag << "Cannot make a PipeWire context";
        ::close(remote);
        return;
    }
    // The core owns the descriptor from here, even when the connection fails.
    m_core = pw_context_connect_fd(m_pw->context, remote, nullptr, 0);
    if (m_core == nullptr) {
        qCritical().noquote() << kLogTag << "Cannot connect to the desktop's PipeWire:"
                              << QString::fromUtf8(spa_strerror(-errno));
        return;
    }
    m_pw->coreEvents.version = PW_VERSION_CORE_EVENTS;
    m_pw->coreEvents.error = &Callbacks::coreError;
    pw_core_add_listener(m_core, &m_pw->coreListener, &m_pw->coreEvents, this);
    m_notifier = new QSocketNotifier(pw_loop_get_fd(m_pw->loop), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PipeWireShare::onLoopReady);
}

void PipeWireShare::onLoopReady() {
    if (m_pw && m_pw->loop != nullptr) {
        pw_loop_iterate(m_pw->loop, 0);
    }
}

void PipeWireShare::onCoreError(int res, const char *message) {
    // An object the daemon no longer knows: the last messages of a stream that ended crossed its
    // end on the connection the share's other streams still use. The connection is fine, and
    // every stream hears of its own failures itself.
    if (res == -ENOENT) {
        qInfo().noquote() << kLogTag << "PipeWire no longer knows an object of the share:"
                          << QString::fromUtf8(message);
        return;
    }
    // A broken connection is the daemon gone (a crash, an update), not the user's stop: the
    // share is the desktop's to give again. Told once, whatever number of streams it carried.
    if (res == -EPIPE && !std::exchange(m_toldLost, true) && m_lost) {
        m_lost();
    }
    const QString why = QStringLiteral("the PipeWire connection failed: %1 (%2)")
                            .arg(QString::fromUtf8(message))
                            .arg(QString::fromUtf8(spa_strerror(res)));
    for (PipeWireCapturer *capturer : QList<PipeWireCapturer *>(m_capturers)) {
        capturer->coreFailed(why);
    }
}

void PipeWireShare::closeCore() {
    // The streams go before the core that carries them.
    for (PipeWireCapturer *capturer : QList<PipeWireCapturer *>(m_capturers)) {
        capturer->dropStream();
    }
    m_capturers.clear();
    delete m_notifier;
    m_notifier = nullptr;
    if (m_core != nullptr) {
        spa_hook_remove(&m_pw->coreListener);
        pw_core_disconnect(m_core);
        m_core = nullptr;
    }
    if (!m_pw) {
        return;
    }
    if (m_pw->context != nullptr) {
        pw_context_destroy(m_pw->context);
    }
    if (m_pw->loop != nullptr) {
        pw_loop_leave(m_pw->loop);
        pw_loop_destroy(m_pw->loop);
    }
    m_pw.reset();
}
