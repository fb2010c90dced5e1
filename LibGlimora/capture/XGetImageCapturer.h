#pragma once

#include "PacedCapturer.h"
#include "XcbDisplay.h"
#include "libglimora_export.h"

#include <QRect>

// Capture mode 2, the one that needs nothing beyond the core protocol: every tick copies the
// monitor's rectangle with a plain GetImage through the socket and scales it, bilinear both ways.
// Nothing says whether the screen changed, so the scaled picture is sent only when it differs
// from the last one sent: a still screen costs the copies but no frames. A tick whose copy fails
// sends nothing; the next one tries again. A copy refused because the screen changed under it is
// that change, not a failure. A monitor that left the display is not copied until a change of
// the screen brings it back.
class LIBGLIMORA_EXPORT XGetImageCapturer : public PacedCapturer {
    Q_OBJECT
public:
    explicit XGetImageCapturer(QObject *parent = nullptr);
    ~XGetImageCapturer() override;

protected:
    bool setUp() override;
    void onFrameTimer() override;

private:
    long connectDisplay();
    bool refreshMonitor();
    // After a refused copy: true when the monitor moved, changed size or left meanwhile.
    bool screenChangedUnderCopy();
    // Once per run of failing ticks, at the level given (critical or info).
    void reportFailure(const QString &what, QtMsgType level = QtCriticalMsg);

    XcbDisplay m_display;
    QRect m_rect;
    bool m_failing = false;     // one log line per run of failing ticks
    bool m_monitorGone = false; // left the display; looked for again when the screen changes
};
