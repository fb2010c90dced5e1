#pragma once

#include "PacedCapturer.h"
#include "XcbDisplay.h"
#include "libglimora_export.h"

#include <QImage>
#include <QRect>

#include <cstdint>

class QTimer;

// Capture mode 0: grabs the monitor's rectangle through MIT-SHM, only when DAMAGE reports that
// something on it changed; a tick without a change sends nothing. When the display changes or
// goes away the grabber is remade at once, then on a back-off of 500 ms doubling to 4000 ms, and
// at once again whenever the screen changes while the display is still there; meanwhile nothing
// is sent.
class LIBGLIMORA_EXPORT XShmCapturer : public PacedCapturer {
    Q_OBJECT
public:
    explicit XShmCapturer(QObject *parent = nullptr);
    ~XShmCapturer() override;

protected:
    // One picture of the monitor in rows of blue, green, red, unused bytes; valid until the next
    // grab or the release of the grabber.
    struct GrabbedFrame {
        const uchar *bits = nullptr;
        int width = 0;
        int height = 0;
        int bytesPerLine = 0;
    };

    bool setUp() override;
    void onFrameTimer() override;

    // The X side of the capture; tests replace it where a real display cannot be made to fail.
    // (Re)connects when needed and prepares the grab of the monitor.
    virtual long remakeGrabber();
    // Ok with a new picture; DxgiWaitTimeout when nothing on the monitor changed since the last
    // grab; DxgiAccessLost when the display changed under it or went away; else a failure.
    virtual long acquireNextFrame(GrabbedFrame &frame);
    virtual void releaseGrabber();

    // The wait before the next rebuild attempt, -1 when no rebuild runs.
    int rebuildIntervalMs() const;

private:
    long remake();
    void drop();
    bool requireNextFrame(QImage &out);
    void startRebuild();
    void stopRebuild();
    void onRebuildTimeout();
    // Without a grabber: true when the still working connection reports a change of the screen.
    bool screenChangedWhileLost();
    // True the first time in a row that a rebuild fails with this code.
    bool firstReportOf(long hr);
    void releaseX();

    XcbDisplay m_display;
    XShmSegment m_shm;
    std::uint32_t m_damage = 0;
    QRect m_rect;
    bool m_dirty = true;

    bool m_hasGrabber = false;
    GrabbedFrame m_lastGrab;
    QTimer *m_rebuildTimer = nullptr;
    long m_reportedFailure = 0; // the failure last logged; Ok once a grabber was made
};
