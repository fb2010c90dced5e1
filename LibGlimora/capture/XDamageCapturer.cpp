#include "XDamageCapturer.h"

#include "Utils.h"
#include "XFixesCursor.h"

#include <QDebug>
#include <QSocketNotifier>

#include <xcb/damage.h>
#include <xcb/shm.h>

namespace {
constexpr qint64 kStatsWindowMs = 3000;
} // namespace

XDamageCapturer::XDamageCapturer(QObject *parent)
    : PacedCapturer("[XDamageCapturer]:", FrameResizer::Enlarge::Nearest, parent) {}

XDamageCapturer::~XDamageCapturer() {
    delete m_notifier;
    m_notifier = nullptr;
    m_shm.destroy();
    m_display.close();
}

bool XDamageCapturer::setUp() {
    const long opened = m_display.open(context().displayName);
    if (!hrSucceeded(opened)) {
        qCritical().noquote() << logTag() << "Failed to connect to the X display"
                              << context().displayName << win32ErrorMsg(opened);
        return false;
    }
    if (!m_display.hasDamage() || !m_display.hasXFixes() || !m_display.hasShm() ||
        !m_display.hasBgrxPixels()) {
        qCritical().noquote() << logTag() << "Current system cannot support";
        return false;
    }
    // Before the layout is read, so that every change after the reading is reported.
    m_display.watchScreenChanges();
    const long hr = prepareMonitor();
    if (hr == HResult::DxgiNotFound) {
        qInfo().noquote() << logTag() << "The monitor is not on the display:" << context().monitor
                          << context().outputName;
    }
    if (!hrSucceeded(hr)) {
        return false;
    }
    xcb_connection_t *c = m_display.connection();
    m_damage = xcb_generate_id(c);
    xcb_damage_create(c, m_damage, m_display.root(), XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
    m_display.sync();
    if (m_display.hasError()) {
        qCritical().noquote() << logTag() << "The X display went away during the set-up";
        return false;
    }
    m_notifier = new QSocketNotifier(m_display.fileDescriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &XDamageCapturer::onXEvents);
    // Nothing reports the screen as it is at the start: the first picture is grabbed unasked,
    // a frame period after the set-up like the polling modes' first tick, by when the consumer
    // has asked for its size.
    m_grabPending = true;
    startFramePeriod();
    m_intervalTimer.start();
    m_statsTimer.start();
    return true;
}

long XDamageCapturer::prepareMonitor() {
    const MonitorGeometry monitor = m_display.monitor(context().monitor);
    if (monitor.name.isEmpty()) {
        return HResult::DxgiNotFound;
    }
    if (monitor.rect == m_rect && m_shm.isValid() && !m_monitorGone) {
        // Another monitor's change, or one more notification of a change already read.
        return HResult::Ok;
    }
    if (monitor.rect.size() != m_rect.size() || !m_shm.isValid()) {
        const long hr =
            m_shm.create(m_display.connection(), static_cast<std::size_t>(monitor.rect.width()) *
                                                     monitor.rect.height() * 4);
        if (!hrSucceeded(hr)) {
            qCritical().noquote() << logTag() << "Failed to share memory with the X server:"
                                  << win32ErrorMsg(hr);
            return hr;
        }
    }
    if (monitor.rect != m_rect) {
        qInfo().noquote() << logTag() << "Capturing monitor" << monitor.name << "at"
                          << monitor.rect;
    }
    m_rect = monitor.rect;
    m_hasGrab = false;
    m_grabPending = true;
    setOriginSize(m_rect.size());
    return HResult::Ok;
}

void XDamageCapturer::onXEvents() {
    if (readEvents(true)) {
        scheduleFrame();
    }
}

bool XDamageCapturer::readEvents(bool fromSocket) {
    if (m_stopped) {
        return false;
    }
    XcbDisplay::PendingEvents pending = m_display.drainEvents(m_rect, fromSocket);
    for (;;) {
        m_grabPending = m_grabPending || pending.damaged;
        if (m_display.hasError()) {
            stopCapture(QStringLiteral("the connection to the X display broke"));
            return false;
        }
        if (!pending.screenChanged) {
            break;
        }
        followScreenChange();
        if (m_stopped) {
            return false;
        }
        // Reading the layout takes round trips, during which the next change (the monitor
        // coming back, say) can arrive: it then waits in xcb's queue, where the socket notifier
        // never sees it.
        pending = m_display.drainEvents(m_rect, false);
    }
    return !m_stopped && !m_monitorGone;
}

void XDamageCapturer::followScreenChange() {
    const long hr = prepareMonitor();
    if (hrSucceeded(hr)) {
        if (m_monitorGone) {
            m_monitorGone = false;
            qInfo().noquote() << logTag()
                              << "The monitor is back on the display:" << context().monitor << "at"
                              << m_rect;
        }
        return;
    }
    if (m_display.hasError()) {
        stopCapture(QStringLiteral("the connection to the X display broke"));
        return;
    }
    // The connection still tells when the screen changes again: the capture waits for the
    // monitor instead of ending, and sends nothing meanwhile.
    if (!m_monitorGone) {
        m_monitorGone = true;
        m_hasGrab = false;
        m_grabPending = false;
        QDebug line = qWarning().noquote();
        line << logTag() << "The monitor left the display:" << context().monitor
             << context().outputName << "- waiting for it to come back";
        if (hr != HResult::DxgiNotFound) {
            line << win32ErrorMsg(hr);
        }
    }
}

void XDamageCapturer::onFrameTimer() {
    if (!readEvents(true)) {
        return;
    }
    const SizeChange change = applyRequestedSize();
    if (change == SizeChange::Refused) {
        return;
    }
    if (m_grabPending) {
        grabFrame();
    } else if (change == SizeChange::Changed) {
        // A static screen must not keep the old size: the last grab is scaled again.
        if (m_hasGrab) {
            sendFrame(scale(m_shm.data(), m_rect.width(), m_rect.height(), m_rect.width() * 4));
        } else {
            forgetLastFrame();
            m_grabPending = true;
            grabFrame();
        }
    }
    // Replies to our own requests can pull events off the socket into xcb's queue, where the
    // socket notifier no longer sees them: they are read here, and what they report waits for
    // the next frame period.
    if (readEvents(false)) {
        scheduleFrame();
    }
}

void XDamageCapturer::grabFrame() {
    xcb_connection_t *c = m_display.connection();
    m_grabPending = false;
    xcb_damage_subtract(c, m_damage, XCB_NONE, XCB_NONE);
    const bool complete = m_shm.grab(m_display.root(), m_rect);
    if (!complete) {
        // The screen shrank before its notification came: that notification re-reads it.
        m_hasGrab = false;
        return;
    }
    const int bytesPerLine = m_rect.width() * 4;
    XFixesCursor::drawInto(c, m_shm.data(), bytesPerLine, m_rect);
    m_hasGrab = true;
    sendFrame(scale(m_shm.data(), m_rect.width(), m_rect.height(), bytesPerLine));
    logInterval();
}

void XDamageCapturer::logInterval() {
    m_intervalTotal += m_intervalTimer.restart();
    ++m_intervalCount;
    if (m_statsTimer.elapsed() >= kStatsWindowMs) {
        qInfo().noquote() << "[[loop]]" + logTag() + " FPS:"
                          << static_cast<double>(m_intervalTotal) / m_intervalCount;
        m_intervalTotal = 0;
        m_intervalCount = 0;
        m_statsTimer.restart();
    }
}

void XDamageCapturer::stopCapture(const QString &why) {
    // As with any failure while processing: no further capture; the strips keep the last colours.
    qCritical().noquote() << logTag()
                          << "An exception occurred while processing the capture:" << why;
    m_stopped = true;
    delete m_notifier;
    m_notifier = nullptr;
    stopPacing();
}
