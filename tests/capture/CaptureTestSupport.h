#pragma once

#include "CaptureContext.h"
#include "IDeskCapture.h"
#include "LogCapture.h"
#include "X11Painter.h"
#include "XDamageCapturer.h"
#include "XGetImageCapturer.h"
#include "XShmCapturer.h"
#include "XcbDisplay.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QRect>
#include <QRgb>
#include <QString>
#include <QThread>
#include <QtGlobal>

#include <functional>
#include <memory>

// Frames of a capturer as they are emitted: collected on the emitting thread (direct
// connection), each with the time it left the capturer.
class FrameCollector : public QObject {
    Q_OBJECT
public:
    explicit FrameCollector(IDeskCapture *source) {
        m_clock.start();
        connect(source, &IDeskCapture::frameTick, this, &FrameCollector::onFrame,
                Qt::DirectConnection);
    }

    struct Frame {
        QImage image;
        qint64 emittedMs;
    };

    QList<Frame> frames() const {
        QMutexLocker lock(&m_mutex);
        return m_frames;
    }
    int count() const {
        QMutexLocker lock(&m_mutex);
        return m_frames.size();
    }
    QImage last() const {
        QMutexLocker lock(&m_mutex);
        return m_frames.isEmpty() ? QImage() : m_frames.last().image;
    }
    void clear() {
        QMutexLocker lock(&m_mutex);
        m_frames.clear();
    }
    qint64 now() const { return m_clock.elapsed(); }

private:
    void onFrame(QImage frame) {
        QMutexLocker lock(&m_mutex);
        // Null frames never reach a program; keeping them here would only hide that.
        m_frames.append({frame, m_clock.elapsed()});
        if (m_frames.size() > 1000) {
            m_frames.removeFirst();
        }
    }

    mutable QMutex m_mutex;
    QList<Frame> m_frames;
    QElapsedTimer m_clock;
};

// Colours that differ in every channel pair, so a red/blue swap or a neighbour's colour shows.
inline const QList<QRgb> &gridColors() {
    static const QList<QRgb> colors = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00,
                                       0xFF00FF, 0x00FFFF, 0x804020, 0x10C070};
    return colors;
}

// The grid's cell (column c of 4, row r of 2) on a monitor rectangle.
inline QRect gridCell(const QRect &monitor, int c, int r) {
    const int w = monitor.width() / 4;
    const int h = monitor.height() / 2;
    return QRect(monitor.x() + c * w, monitor.y() + r * h, w, h);
}

// Paints the grid over the monitor; returns the cells' windows in colour order.
inline QList<xcb_window_t> paintGrid(X11Painter &painter, const QRect &monitor) {
    QList<xcb_window_t> windows;
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 4; ++c) {
            windows << painter.fill(gridCell(monitor, c, r), gridColors().at(r * 4 + c));
        }
    }
    return windows;
}

// The centre of a cell in a frame of the monitor scaled to the frame's size.
inline QPoint frameCellCentre(const QSize &frame, int c, int r) {
    return QPoint((2 * c + 1) * frame.width() / 8, (2 * r + 1) * frame.height() / 4);
}

inline QRgb rgbaAt(const QImage &frame, QPoint p) {
    return frame.pixel(p) & 0xFFFFFF;
}

// Empty when every cell centre of the frame has its exact colour, else what differs.
inline QString gridMismatch(const QImage &frame) {
    if (frame.isNull()) {
        return QStringLiteral("null frame");
    }
    if (frame.format() != QImage::Format_RGBA8888) {
        return QStringLiteral("format %1").arg(frame.format());
    }
    QString differences;
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 4; ++c) {
            const QPoint p = frameCellCentre(frame.size(), c, r);
            const QRgb want = gridColors().at(r * 4 + c);
            const QRgb pixel = frame.pixel(p);
            if ((pixel & 0xFFFFFF) != want || qAlpha(pixel) != 255) {
                differences += QStringLiteral("cell %1,%2 is %3 not %4; ")
                                   .arg(c)
                                   .arg(r)
                                   .arg(pixel, 8, 16, QLatin1Char('0'))
                                   .arg(want, 6, 16, QLatin1Char('0'));
            }
        }
    }
    return differences;
}

// True when the frame has the size and the colour everywhere but in the 8x8 top-left corner,
// where the pointer is parked and the mode that draws it in may show it.
inline bool uniformBesidePointer(const QImage &frame, QSize size, QRgb color) {
    if (frame.size() != size) {
        return false;
    }
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            if ((x >= 8 || y >= 8) && (frame.pixel(x, y) & 0xFFFFFF) != color) {
                return false;
            }
        }
    }
    return true;
}

// The first monitor of the display, as the manager would describe it.
inline CaptureContext firstMonitorContext(const QString &displayName = QString()) {
    XcbDisplay display;
    CaptureContext context;
    if (display.open(displayName) != 0) {
        return context;
    }
    const QList<MonitorGeometry> monitors = display.monitors();
    if (monitors.isEmpty()) {
        return context;
    }
    context.displayName = displayName;
    context.monitor = monitors.first().id;
    context.outputName = monitors.first().name;
    context.geometry = monitors.first().rect;
    context.desc = QStringLiteral("1");
    return context;
}

inline PacedCapturer *newCapturer(int mode) {
    switch (mode) {
    case 0:
        return new XShmCapturer;
    case 1:
        return new XDamageCapturer;
    default:
        return new XGetImageCapturer;
    }
}

// One capturer on a capture thread of its own, as the front object runs it, with its frames
// collected; the capturer goes before its collector and its thread.
class CaptureRig {
public:
    explicit CaptureRig(PacedCapturer *capturer)
        : m_capturer(capturer) {
        m_thread.start();
        m_capturer->moveToThread(&m_thread);
        m_collector = std::make_unique<FrameCollector>(m_capturer);
    }
    ~CaptureRig() {
        PacedCapturer *capturer = m_capturer;
        QMetaObject::invokeMethod(
            capturer, [capturer] { delete capturer; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    PacedCapturer *operator->() const { return m_capturer; }
    // Returns once a tick that was under way on the capture thread has finished.
    void drain() {
        QMetaObject::invokeMethod(
            m_capturer, [] {}, Qt::BlockingQueuedConnection);
    }
    FrameCollector &frames() { return *m_collector; }

private:
    QThread m_thread;
    PacedCapturer *m_capturer;
    std::unique_ptr<FrameCollector> m_collector;
};
