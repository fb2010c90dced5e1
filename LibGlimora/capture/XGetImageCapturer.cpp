#include "XGetImageCapturer.h"

#include "Utils.h"

#include <QDebug>

#include <cstdlib>

#include <xcb/xcb.h>

XGetImageCapturer::XGetImageCapturer(QObject *parent)
    : PacedCapturer("[XGetImageCapturer]:", FrameResizer::Enlarge::Linear, parent) {}

XGetImageCapturer::~XGetImageCapturer() {
    m_display.close();
}

bool XGetImageCapturer::setUp() {
    const long hr = connectDisplay();
    if (!hrSucceeded(hr)) {
        return false;
    }
    if (!m_display.hasBgrxPixels()) {
        qCritical().noquote() << logTag() << "The X display has no 32-bit pixels";
        return false;
    }
    if (!refreshMonitor()) {
        qInfo().noquote() << logTag() << "The monitor is not on the display:" << context().monitor
                          << context().outputName;
        return false;
    }
    return true;
}

long XGetImageCapturer::connectDisplay() {
    const long hr = m_display.open(context().displayName);
    if (!hrSucceeded(hr)) {
        qCritical().noquote() << logTag() << "Failed to connect to the X display"
                              << context().displayName;
        return hr;
    }
    m_display.watchScreenChanges();
    return HResult::Ok;
}

bool XGetImageCapturer::refreshMonitor() {
    const MonitorGeometry monitor = m_display.monitor(context().monitor);
    if (monitor.name.isEmpty()) {
        return false;
    }
    if (monitor.rect != m_rect) {
        qInfo().noquote() << logTag() << "Capturing monitor" << monitor.name << "at"
                          << monitor.rect;
    }
    m_rect = monitor.rect;
    setOriginSize(m_rect.size());
    return true;
}

bool XGetImageCapturer::screenChangedUnderCopy() {
    // The server carries requests out in order: a copy refused because the screen changed
    // after this tick read its notifications is followed by a layout that already shows the
    // change. The change then is what happened, with the line the layout's reading gives it;
    // its notifications, read on the next tick, find nothing new.
    const QRect before = m_rect;
    m_monitorGone = !refreshMonitor();
    return m_monitorGone || m_rect != before;
}

void XGetImageCapturer::reportFailure(const QString &what, QtMsgType level) {
    if (!m_failing) {
        if (level == QtInfoMsg) {
            qInfo().noquote() << logTag() << what;
        } else {
            qCritical().noquote() << logTag() << what;
        }
    }
    m_failing = true;
}

void XGetImageCapturer::onFrameTimer() {
    if (applyRequestedSize() == SizeChange::Refused) {
        return;
    }
    if (m_display.hasError()) {
        // The display went away: try to come back on each tick, as every tick is a new copy.
        // The broken connection is closed first and never asked anything again.
        m_display.close();
        if (m_display.open(context().displayName) != HResult::Ok) {
            reportFailure(QStringLiteral("The X display is not available"));
            return;
        }
        m_display.watchScreenChanges();
        m_monitorGone = !refreshMonitor();
    }
    // A monitor that left is looked for again only when the screen changes; until then its old
    // rectangle is not copied, as whatever is there now is no picture of it.
    if (m_display.drainEvents(m_rect).screenChanged) {
        m_monitorGone = !refreshMonitor();
    }
    if (m_display.hasError()) {
        reportFailure(QStringLiteral("The connection to the X display broke"));
        return;
    }
    if (m_monitorGone) {
        reportFailure(QStringLiteral("The monitor is not on the display: %1 - waiting for it to "
                                     "come back")
                          .arg(context().monitor),
                      QtInfoMsg); // monitors come and go: waiting for one is no fault
        return;
    }
    xcb_connection_t *c = m_display.connection();
    xcb_generic_error_t *error = nullptr;
    xcb_get_image_reply_t *reply = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_display.root(), m_rect.x(), m_rect.y(),
                      m_rect.width(), m_rect.height(), ~0u),
        &error);
    const int errorCode = error != nullptr ? error->error_code : 0;
    std::free(error);
    const qint64 needed = static_cast<qint64>(m_rect.width()) * m_rect.height() * 4;
    if (reply == nullptr || xcb_get_image_data_length(reply) < needed) {
        std::free(reply);
        if (m_display.hasError()) {
            reportFailure(QStringLiteral("The connection to the X display broke"));
            return;
        }
        if (errorCode != 0 && screenChangedUnderCopy()) {
            return;
        }
        reportFailure(QStringLiteral("Failed to get the image, errCode: %1").arg(errorCode));
        return;
    }
    if (m_failing) {
        m_failing = false;
        qInfo().noquote() << logTag()
                          << "The capture follows the monitor again:" << context().monitor << "at"
                          << m_rect;
    }
    const QImage image =
        scale(xcb_get_image_data(reply), m_rect.width(), m_rect.height(), m_rect.width() * 4);
    std::free(reply);
    publish(image);
}
