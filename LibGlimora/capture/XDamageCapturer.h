#pragma once

#include "PacedCapturer.h"
#include "XcbDisplay.h"
#include "libglimora_export.h"

#include <QElapsedTimer>
#include <QImage>
#include <QRect>

#include <cstdint>

class QSocketNotifier;

// Capture mode 1: the server pushes DAMAGE notifications, and changes that touch the monitor
// are gathered and grabbed (through MIT-SHM) with the mouse pointer drawn in, at most once per
// frame period; each grab is sent as one frame. A static screen costs no grabs and sends nothing.
// A monitor that leaves the display is waited for; a broken connection ends the capture.
// Needs DAMAGE, XFIXES and MIT-SHM.
class LIBGLIMORA_EXPORT XDamageCapturer : public PacedCapturer {
    Q_OBJECT
public:
    explicit XDamageCapturer(QObject *parent = nullptr);
    ~XDamageCapturer() override;

protected:
    bool setUp() override;
    bool pollsEveryFrame() const override { return false; }
    bool framePending() const override { return m_grabPending; }
    bool canMakeFrames() const override { return !m_stopped && !m_monitorGone; }
    // One frame period's work: the size asked for, the grab of gathered changes, the frame.
    // Called by the pacing timer, or at once when the last frame is a period old.
    void onFrameTimer() override;

private:
    void onXEvents();
    // Reads the events xcb has already taken in (fromSocket: and those waiting on the socket).
    // False when the capture had to stop.
    bool readEvents(bool fromSocket);
    // Reads the monitor's place again; notes when it left the display or came back.
    void followScreenChange();
    long prepareMonitor();
    void grabFrame();
    void stopCapture(const QString &why);
    void logInterval();

    XcbDisplay m_display;
    XShmSegment m_shm;
    QSocketNotifier *m_notifier = nullptr;
    std::uint32_t m_damage = 0;
    QRect m_rect;
    bool m_grabPending = false;
    bool m_hasGrab = false; // the shared memory holds a picture of the current rectangle
    bool m_stopped = false;
    bool m_monitorGone = false; // left the display; waiting for a screen change that brings it

    QElapsedTimer m_intervalTimer;
    QElapsedTimer m_statsTimer;
    qint64 m_intervalTotal = 0;
    qint64 m_intervalCount = 0;
};
