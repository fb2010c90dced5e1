#pragma once

#include "X11Capturer.h"
#include "XcbDisplay.h"
#include "libglimora_export.h"

#include <QElapsedTimer>
#include <QImage>
#include <QRect>

#include <cstdint>

class QSocketNotifier;

// Capture mode 1: the server pushes DAMAGE notifications, and each batch of them that touches the
// monitor grabs it (through MIT-SHM) with the mouse pointer drawn in; the 33 ms timer sends the
// newest frame, so a static screen costs no grabs. Needs DAMAGE, XFIXES and MIT-SHM.
class LIBGLIMORA_EXPORT XDamageCapturer : public X11Capturer {
    Q_OBJECT
public:
    explicit XDamageCapturer(QObject *parent = nullptr);
    ~XDamageCapturer() override;

protected:
    long setUp() override;
    void onFrameTimer() override;

private:
    void onXEvents();
    // Reads the events xcb has already taken in (fromSocket: and those waiting on the socket).
    void handleEvents(bool fromSocket);
    long prepareMonitor();
    void processFrame();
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
    QImage m_lastFrame;

    QElapsedTimer m_intervalTimer;
    QElapsedTimer m_statsTimer;
    qint64 m_intervalTotal = 0;
    qint64 m_intervalCount = 0;
};
