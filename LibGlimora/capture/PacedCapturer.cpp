#include "PacedCapturer.h"

#include "Utils.h"

#include <QDebug>
#include <QThread>
#include <QTimer>

PacedCapturer::PacedCapturer(const char *logTag, FrameResizer::Enlarge enlarge, QObject *parent)
    : IDeskCapture(parent)
    , m_logTag(QString::fromLatin1(logTag))
    , m_resizer(enlarge) {}

PacedCapturer::~PacedCapturer() = default;

bool PacedCapturer::init(const CaptureContext &context) {
    m_context = context;
    bool set = false;
    if (QThread::currentThread() == thread()) {
        set = setUpOnThread();
    } else {
        // Each capturer's X connection is made, used and closed on its own thread only.
        QMetaObject::invokeMethod(
            this, [this, &set] { set = setUpOnThread(); }, Qt::BlockingQueuedConnection);
    }
    return set;
}

bool PacedCapturer::setUpOnThread() {
    if (!setUp()) {
        return false;
    }
    if (pollsEveryFrame()) {
        m_frameTimer = new QTimer(this);
        m_frameTimer->setTimerType(Qt::PreciseTimer);
        connect(m_frameTimer, &QTimer::timeout, this, &PacedCapturer::onFrameTimer);
        m_frameTimer->start(kFrameIntervalMs);
    } else {
        m_paceTimer = new QTimer(this);
        m_paceTimer->setSingleShot(true);
        m_paceTimer->setTimerType(Qt::PreciseTimer);
        connect(m_paceTimer, &QTimer::timeout, this, &PacedCapturer::onFrameTimer);
        // What the set-up left waiting, or a size asked for before it.
        scheduleFrame();
    }
    return true;
}

void PacedCapturer::scheduleFrame() {
    if (m_paceTimer == nullptr || m_paceTimer->isActive() || !canMakeFrames() ||
        (!framePending() && !m_sizeAsked.load())) {
        return;
    }
    // Changes that come faster than the frame period wait for the next frame, which shows them
    // all.
    const qint64 wait = m_sinceFrame.isValid() ? kFrameIntervalMs - m_sinceFrame.elapsed() : 0;
    if (wait > 0) {
        m_paceTimer->start(int(wait));
        return;
    }
    onFrameTimer();
}

void PacedCapturer::stopPacing() {
    if (m_paceTimer != nullptr) {
        m_paceTimer->stop();
    }
}

void PacedCapturer::sendFrame(const QImage &frame) {
    publish(frame);
    // The period counts from the frame's departure: however long the frame took, frames leave
    // at least a period apart.
    m_sinceFrame.start();
}

void PacedCapturer::publish(const QImage &frame) {
    // The small picture is compared whatever told the mode to grab: a poll finds every tick's
    // copy of a still screen alike, and a change too small to survive the scaling is no change
    // for the strips either. Consumers that need the newest frame again ask for it.
    if (frame.isNull() || frame == m_lastFrame) {
        return;
    }
    m_lastFrame = frame;
    Q_EMIT frameTick(frame);
}

void PacedCapturer::repeatLastFrame() {
    // Consumers connecting together need the frame once, not once each.
    if (m_repeatQueued.exchange(true)) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_repeatQueued = false;
            if (!m_lastFrame.isNull()) {
                Q_EMIT frameTick(m_lastFrame);
            }
        },
        Qt::QueuedConnection);
}

QSize PacedCapturer::resolvedSizeLocked() const {
    if (!m_refused && (m_requested.width() == 0 || m_requested.height() == 0)) {
        return m_origin;
    }
    return m_requested;
}

QSize PacedCapturer::outputSize() {
    QMutexLocker lock(&m_sizeMutex);
    return resolvedSizeLocked();
}

QSize PacedCapturer::originSize() {
    QMutexLocker lock(&m_sizeMutex);
    return m_origin;
}

bool PacedCapturer::setOutputSize(QSize size) {
    const bool refused = size.width() < 0 || size.height() < 0 ||
                         size.width() > FrameResizer::kMaxSide ||
                         size.height() > FrameResizer::kMaxSide;
    {
        QMutexLocker lock(&m_sizeMutex);
        m_requested = size;
        m_refused = refused;
        m_sizePending = true;
    }
    if (refused) {
        qWarning().noquote() << m_logTag << "Refused output size" << size.width() << "x"
                             << size.height() << "of monitor" << m_context.monitor
                             << ": no frames until a valid size is asked for";
    }
    // Without a frame timer nothing would pick the size up: the capture thread is told, once
    // however many sizes are asked for before it gets to them.
    if (!pollsEveryFrame() && !m_sizeAsked.exchange(true)) {
        QMetaObject::invokeMethod(this, &PacedCapturer::scheduleFrame, Qt::QueuedConnection);
    }
    return !refused;
}

void PacedCapturer::setOriginSize(QSize size) {
    QMutexLocker lock(&m_sizeMutex);
    if (m_origin != size) {
        m_origin = size;
        m_sizePending = true;
    }
}

PacedCapturer::SizeChange PacedCapturer::applyRequestedSize() {
    m_sizeAsked = false;
    QSize size;
    {
        QMutexLocker lock(&m_sizeMutex);
        if (m_refused) {
            m_sizePending = false;
            lock.unlock();
            return stopForRefusal();
        }
        if (!m_sizePending) {
            return SizeChange::None;
        }
        m_sizePending = false;
        size = resolvedSizeLocked();
    }
    if (size == m_resizer.outputSize()) {
        const bool resumed = m_stoppedByRefusal;
        m_stoppedByRefusal = false;
        return resumed ? SizeChange::Changed : SizeChange::None;
    }
    m_stoppedByRefusal = false;
    if (!m_resizer.setOutputSize(size)) {
        // Only a monitor beyond the scaler's limits gets here: its size is refused like any other.
        {
            QMutexLocker lock(&m_sizeMutex);
            m_refused = true;
        }
        qWarning().noquote() << m_logTag << "Refused output size" << size.width() << "x"
                             << size.height() << "of monitor" << m_context.monitor;
        return stopForRefusal();
    }
    return SizeChange::Changed;
}

PacedCapturer::SizeChange PacedCapturer::stopForRefusal() {
    m_stoppedByRefusal = true;
    // The frame sent before the refusal is no longer the newest: the next size accepted sends
    // one even when it looks the same, and nobody who asks meanwhile gets the old one.
    forgetLastFrame();
    return SizeChange::Refused;
}

QImage PacedCapturer::scale(const uchar *bgrx, int width, int height, int bytesPerLine) {
    return m_resizer.resizeToImage(bgrx, width, height, bytesPerLine);
}
