#include "MonitorCapture.h"

#include "CaptureThread.h"
#include "DeskCaptureOption.h"
#include "PipeWireModule.h"
#include "ScreenCastPortal.h"
#include "ThreadStart.h"
#include "Utils.h"
#include "XDamageCapturer.h"
#include "XGetImageCapturer.h"
#include "XShmCapturer.h"

#include <QDebug>

namespace {
struct ModeTexts {
    const char *success;
    const char *failure;
};
// Indexed by capture mode.
const ModeTexts kModeTexts[] = {
    {"[MonitorCapture]: Using XShm capture monitor ",
     "[MonitorCapture]: Failed to init XShmCapture, monitor: "},
    {"[MonitorCapture]: Using XDamage capture monitor ",
     "[MonitorCapture]: Failed to init XDamageCapture, monitor: "},
    {"[MonitorCapture]: Using XGetImage capture monitor ",
     "[MonitorCapture]: Failed to init XGetImageCapture, monitor: "},
};
const ModeTexts kPortalTexts = {"[MonitorCapture]: Using PipeWire capture monitor ",
                                "[MonitorCapture]: Failed to init PipeWireCapture, monitor: "};

PacedCapturer *createCapturer(int mode) {
    switch (mode) {
    case 0:
        return new XShmCapturer;
    case 1:
        return new XDamageCapturer;
    case 2:
        return new XGetImageCapturer;
    default:
        return nullptr;
    }
}
} // namespace

MonitorCapture::MonitorCapture(DeskCaptureOption *option, QObject *parent)
    : IDeskCapture(parent)
    , m_option(option) {
    connect(m_option, &DeskCaptureOption::curModeChanged, this,
            &MonitorCapture::onCaptureModeChanged, Qt::QueuedConnection);
    m_captureThread = new CaptureThread;
    ThreadStart::start(*m_captureThread);
}

MonitorCapture::~MonitorCapture() {
    {
        QMutexLocker lock(&m_capturerMutex);
        if (m_capturer) {
            disconnect(m_capturer.data(), nullptr, this, nullptr);
            m_capturer.reset();
        }
    }
    // The capturer's deferred deletion runs on the capture thread as it winds down.
    m_captureThread->quit();
    m_captureThread->wait();
    m_captureThread->deleteLater();
}

void MonitorCapture::setCaptureContext(const CaptureContext &context) {
    m_context = context;
    qDebug().noquote() << "[MonitorCapture]: " + QStringLiteral("0x%1").arg(context.monitor, 0, 16)
                       << ", worker thread: " +
                              QStringLiteral("0x%1  ").arg(
                                  reinterpret_cast<quintptr>(m_captureThread), 0, 16);
    onCaptureModeChanged();
}

void MonitorCapture::setPortalCapture(bool portal) {
    m_portal = portal;
}

void MonitorCapture::monitorReturned(const CaptureContext &context) {
    {
        QMutexLocker lock(&m_capturerMutex);
        m_context = context;
        // A shared monitor comes back with a new screen-cast session: the old stream is gone.
        if (m_capturer && !m_portal) {
            // A working capturer finds its monitor again by itself.
            return;
        }
    }
    qInfo().noquote() << "[MonitorCapture]: The monitor is back, setting its capturer up again:"
                      << m_context.monitor << m_context.outputName;
    // Its consumers asked for their size before the monitor left and do not ask again.
    rebuildCapturer(m_requestedSize);
}

void MonitorCapture::onCaptureModeChanged() {
    // The desktop's portal is the one way to see a Wayland screen, whatever the mode.
    if (m_portal && m_capturer) {
        return;
    }
    rebuildCapturer(QSize(-1, -1));
}

void MonitorCapture::rebuildCapturer(QSize sizeWithoutCapturer) {
    const int mode = m_option->curMode();
    // Held through the whole replacement: callers on other threads wait the few milliseconds of
    // the set-up instead of touching a capturer on its way out or losing a size to the gap.
    QMutexLocker lock(&m_capturerMutex);
    QSize oldSize = sizeWithoutCapturer;
    if (m_capturer) {
        oldSize = m_capturer->outputSize();
        disconnect(m_capturer.data(), nullptr, this, nullptr);
        m_capturer.reset();
    }
    // What the old stream sent says nothing of the new one.
    setUnreadable(false);
    setPictureMissing(false);

    PacedCapturer *capturer = nullptr;
    const ModeTexts *texts = nullptr;
    if (m_portal) {
        ScreenCastPortal *portal = ScreenCastPortal::instance();
        const ScreenCastPortal::Stream stream = portal->streamFor(m_context.outputName);
        // On the share's thread, beside the other monitors' streams on its one core.
        capturer = PipeWireModule::newCapturer(portal->pipeWireShare(), stream.node, stream.rect);
        if (capturer != nullptr) {
            connect(capturer, &PacedCapturer::unreadableChanged, this,
                    &MonitorCapture::setUnreadable, Qt::QueuedConnection);
            connect(capturer, &PacedCapturer::pictureMissingChanged, this,
                    &MonitorCapture::setPictureMissing, Qt::QueuedConnection);
            connect(capturer, &PacedCapturer::streamEnded, this, &MonitorCapture::streamEnded,
                    Qt::QueuedConnection);
        }
        texts = &kPortalTexts;
    } else {
        capturer = createCapturer(mode);
        texts = capturer != nullptr ? &kModeTexts[mode] : nullptr;
    }
    if (capturer != nullptr) {
        if (!m_portal) {
            capturer->moveToThread(m_captureThread);
        }
        // Before the set-up, so that the new capturer's first frame already has the size asked
        // of the old one.
        if (oldSize != QSize(-1, -1)) {
            capturer->setOutputSize(oldSize);
        }
        if (capturer->init(m_context)) {
            qInfo().noquote() << texts->success << m_context.monitor << m_context.outputName;
        } else {
            qWarning().noquote() << texts->failure << m_context.monitor << m_context.outputName;
            capturer->deleteLater();
            capturer = nullptr;
        }
    }
    if (capturer == nullptr) {
        qWarning().noquote() << "[MonitorCapture]: Capturer is null, monitor: " << m_context.monitor
                             << m_context.outputName;
        return;
    }
    // Direct: runs on the capture thread. A frame emitted while a mode change disconnects the
    // old capturer may still pass; the capture thread outlives the front object's use of it.
    connect(capturer, &IDeskCapture::frameTick, this, &MonitorCapture::onFrameTick,
            Qt::DirectConnection);
    m_capturer = QSharedPointer<IDeskCapture>(capturer, &QObject::deleteLater);
}

QSize MonitorCapture::outputSize() {
    QMutexLocker lock(&m_capturerMutex);
    return m_capturer ? m_capturer->outputSize() : QSize(-1, -1);
}

QSize MonitorCapture::originSize() {
    QMutexLocker lock(&m_capturerMutex);
    return m_capturer ? m_capturer->originSize() : QSize(-1, -1);
}

bool MonitorCapture::setOutputSize(QSize size) {
    QMutexLocker lock(&m_capturerMutex);
    if (!m_capturer) {
        return false;
    }
    m_requestedSize = size;
    return m_capturer->setOutputSize(size);
}

void MonitorCapture::repeatLastFrame() {
    QMutexLocker lock(&m_capturerMutex);
    if (m_capturer) {
        m_capturer->repeatLastFrame();
    }
}

void MonitorCapture::setUnreadable(bool unreadable) {
    if (m_unreadable != unreadable) {
        m_unreadable = unreadable;
        Q_EMIT unreadableChanged(unreadable);
    }
}

void MonitorCapture::setPictureMissing(bool missing) {
    if (m_pictureMissing != missing) {
        m_pictureMissing = missing;
        Q_EMIT pictureMissingChanged(missing);
    }
}

void MonitorCapture::onFrameTick(QImage frame) {
    // Capture thread. No lock here: a mode change holds the lock while it waits for the capture
    // thread to set the new capturer up.
    if (frame.isNull()) {
        return;
    }
    Q_EMIT frameTick(frame);
}
