#include "XShmCapturer.h"

#include "Utils.h"

#include <QDebug>
#include <QTimer>

#include <xcb/damage.h>
#include <xcb/shm.h>

namespace {
constexpr int kFirstRebuildMs = 500;
constexpr int kLongestRebuildMs = 4000;
} // namespace

XShmCapturer::XShmCapturer(QObject *parent)
    : PacedCapturer("[XShmCapturer]:", FrameResizer::Enlarge::Nearest, parent) {}

XShmCapturer::~XShmCapturer() {
    releaseX();
    m_display.close();
}

bool XShmCapturer::setUp() {
    const long hr = remake();
    if (!hrSucceeded(hr)) {
        qCritical().noquote() << logTag()
                              << "Failed to create the shared-memory grabber:" << win32ErrorMsg(hr);
    }
    return hrSucceeded(hr);
}

long XShmCapturer::remake() {
    const long hr = remakeGrabber();
    m_hasGrabber = hrSucceeded(hr);
    if (m_hasGrabber) {
        m_reportedFailure = HResult::Ok;
    }
    return hr;
}

bool XShmCapturer::firstReportOf(long hr) {
    // A monitor that stays away or a display that stays gone fails every retry the same way:
    // the log gets the first failure of a kind, not one line per attempt.
    if (hr == m_reportedFailure) {
        return false;
    }
    m_reportedFailure = hr;
    return true;
}

void XShmCapturer::drop() {
    releaseGrabber();
    m_hasGrabber = false;
    m_lastGrab = GrabbedFrame();
}

long XShmCapturer::remakeGrabber() {
    releaseX();
    if (!m_display.isOpen() || m_display.hasError()) {
        const long hr = m_display.open(context().displayName);
        if (!hrSucceeded(hr)) {
            if (firstReportOf(hr)) {
                qCritical().noquote()
                    << logTag() << "Failed to connect to the X display" << context().displayName;
            }
            return hr;
        }
        // Once per connection, before the layout is read: a monitor that is missing now is
        // looked for again when the screen changes.
        m_display.watchScreenChanges();
    }
    if (!m_display.hasShm() || !m_display.hasDamage() || !m_display.hasBgrxPixels()) {
        if (firstReportOf(HResult::DxgiUnsupported)) {
            qCritical().noquote()
                << logTag() << "The X display offers no MIT-SHM and DAMAGE or no 32-bit pixels";
        }
        return HResult::DxgiUnsupported;
    }
    const MonitorGeometry monitor = m_display.monitor(context().monitor);
    if (monitor.name.isEmpty()) {
        if (firstReportOf(HResult::DxgiNotFound)) {
            // Monitors come and go: waiting for one is no fault.
            qInfo().noquote() << logTag()
                              << "The monitor is not on the display:" << context().monitor
                              << context().outputName << "- waiting for it to come back";
        }
        return HResult::DxgiNotFound;
    }
    xcb_connection_t *c = m_display.connection();
    const long hr =
        m_shm.create(c, static_cast<std::size_t>(monitor.rect.width()) * monitor.rect.height() * 4);
    if (!hrSucceeded(hr)) {
        if (firstReportOf(hr)) {
            qCritical().noquote() << logTag() << "Failed to share memory with the X server:"
                                  << win32ErrorMsg(hr);
        }
        return hr;
    }
    // The bounding box is enough: it only has to say whether the monitor's rectangle was touched.
    m_damage = xcb_generate_id(c);
    xcb_damage_create(c, m_damage, m_display.root(), XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
    m_display.sync();
    if (m_display.hasError()) {
        return HResult::DxgiAccessLost;
    }
    m_rect = monitor.rect;
    m_dirty = true;
    setOriginSize(m_rect.size());
    qInfo().noquote() << logTag() << "Capturing monitor" << monitor.name << "at" << m_rect;
    return HResult::Ok;
}

void XShmCapturer::releaseGrabber() {
    releaseX();
}

void XShmCapturer::releaseX() {
    m_shm.destroy();
    if (m_damage != 0 && !m_display.hasError()) {
        xcb_damage_destroy(m_display.connection(), m_damage);
        xcb_flush(m_display.connection());
    }
    m_damage = 0;
    if (m_display.isOpen() && m_display.hasError()) {
        m_display.close();
    }
}

long XShmCapturer::acquireNextFrame(GrabbedFrame &frame) {
    if (m_display.hasError() || !m_shm.isValid()) {
        return HResult::DxgiAccessLost;
    }
    xcb_connection_t *c = m_display.connection();
    const XcbDisplay::PendingEvents pending = m_display.drainEvents(m_rect);
    m_dirty = m_dirty || pending.damaged;
    if (m_display.hasError()) {
        return HResult::DxgiAccessLost;
    }
    if (pending.screenChanged) {
        // One change brings several notifications, and those of the screen's other monitors
        // come too: only a monitor that moved, changed size or left needs a new grabber.
        const MonitorGeometry monitor = m_display.monitor(context().monitor);
        if (monitor.name.isEmpty() || monitor.rect != m_rect || m_display.hasError()) {
            return HResult::DxgiAccessLost;
        }
        m_dirty = true;
    }
    if (!m_dirty) {
        return HResult::DxgiWaitTimeout;
    }
    // Clearing the damage before the grab: whatever is drawn after the grab reports again.
    xcb_damage_subtract(c, m_damage, XCB_NONE, XCB_NONE);
    const bool complete = m_shm.grab(m_display.root(), m_rect);
    if (!complete) {
        // The rectangle no longer fits the root window: the screen changed before its
        // notification arrived.
        return HResult::DxgiAccessLost;
    }
    m_dirty = false;
    frame.bits = m_shm.data();
    frame.width = m_rect.width();
    frame.height = m_rect.height();
    frame.bytesPerLine = m_rect.width() * 4;
    return HResult::Ok;
}

void XShmCapturer::onFrameTimer() {
    const SizeChange change = applyRequestedSize();
    if (change == SizeChange::Refused) {
        return;
    }
    QImage image;
    if (requireNextFrame(image)) {
        publish(image);
        return;
    }
    // Nothing changed on the screen: nothing is sent, the strips keep the colours they have.
    if (change == SizeChange::Changed) {
        // A static screen must not keep the old size: scale the last picture again.
        if (m_lastGrab.bits != nullptr) {
            publish(scale(m_lastGrab.bits, m_lastGrab.width, m_lastGrab.height,
                          m_lastGrab.bytesPerLine));
        } else {
            forgetLastFrame();
        }
    }
}

bool XShmCapturer::requireNextFrame(QImage &out) {
    out = QImage();
    if (!m_hasGrabber) {
        if (screenChangedWhileLost() && hrSucceeded(remake())) {
            stopRebuild();
            return false;
        }
        startRebuild();
        return false;
    }
    GrabbedFrame frame;
    const long hr = acquireNextFrame(frame);
    if (hr == HResult::DxgiWaitTimeout) {
        return false;
    }
    if (hr == HResult::DxgiAccessLost) {
        // A new resolution or a monitor that moved or left: the remake's own line says which
        // ("Capturing monitor ..." or why not), one line per change.
        drop();
        const long remade = remake();
        if (hrSucceeded(remade)) {
            stopRebuild();
        } else if (remade == HResult::AccessDenied) {
            qWarning().noquote() << logTag()
                                 << "Failed to rebuild the grabber in the first place, We will "
                                    "rebuild it in 0.5 seconds"
                                 << context().monitor;
            startRebuild();
        }
        return false;
    }
    if (!hrSucceeded(hr)) {
        drop();
        qCritical().noquote() << logTag() << "An error occurred while acquiring next frame:"
                              << win32ErrorMsg(hr);
        startRebuild();
        return false;
    }
    m_lastGrab = frame;
    out = scale(frame.bits, frame.width, frame.height, frame.bytesPerLine);
    return !out.isNull();
}

void XShmCapturer::startRebuild() {
    if (m_rebuildTimer != nullptr) {
        return;
    }
    m_rebuildTimer = new QTimer(this);
    m_rebuildTimer->setTimerType(Qt::CoarseTimer);
    m_rebuildTimer->setInterval(kFirstRebuildMs);
    connect(m_rebuildTimer, &QTimer::timeout, this, &XShmCapturer::onRebuildTimeout);
    m_rebuildTimer->start();
}

bool XShmCapturer::screenChangedWhileLost() {
    // While the connection lives, the server says when the screen changes: a monitor that comes
    // back is captured on the next tick instead of at the next retry, up to 4 s later.
    if (!m_display.isOpen() || m_display.hasError()) {
        return false;
    }
    return m_display.drainEvents(m_rect).screenChanged && !m_display.hasError();
}

void XShmCapturer::onRebuildTimeout() {
    const long previous = m_reportedFailure;
    const long hr = remake();
    if (!hrSucceeded(hr)) {
        const int interval = m_rebuildTimer->interval();
        if (interval < kLongestRebuildMs) {
            m_rebuildTimer->setInterval(qMin(interval * 2, kLongestRebuildMs));
        }
        m_reportedFailure = hr;
        if (hr != previous) {
            qWarning().noquote() << logTag()
                                 << "Failed to rebuild the grabber:" << win32ErrorMsg(hr)
                                 << "\r\n The next rebuild is in" << m_rebuildTimer->interval()
                                 << "ms.";
        }
        return;
    }
    stopRebuild();
}

void XShmCapturer::stopRebuild() {
    if (m_rebuildTimer == nullptr) {
        return;
    }
    m_rebuildTimer->stop();
    m_rebuildTimer->deleteLater();
    m_rebuildTimer = nullptr;
}

int XShmCapturer::rebuildIntervalMs() const {
    return m_rebuildTimer != nullptr ? m_rebuildTimer->interval() : -1;
}
