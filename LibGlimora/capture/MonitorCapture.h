#pragma once

#include "CaptureContext.h"
#include "IDeskCapture.h"
#include "libglimora_export.h"

#include <QMutex>
#include <QSharedPointer>

class CaptureThread;
class DeskCaptureOption;

// What the program holds of one monitor: it hides the capture mode, owns the monitor's capture
// thread, rebuilds the capturer when the mode changes (keeping the size asked for) and passes its
// frames on. Lives on the main thread; its frameTick is emitted on the capture thread, so frames
// go from there straight to their consumers without a stop on the main thread. Its size
// operations and repeatLastFrame may be called from any thread.
class LIBGLIMORA_EXPORT MonitorCapture : public IDeskCapture {
    Q_OBJECT
public:
    explicit MonitorCapture(DeskCaptureOption *option, QObject *parent = nullptr);
    ~MonitorCapture() override;

    // Once, right after construction: stores the monitor and builds the capturer of the mode.
    void setCaptureContext(const CaptureContext &context);
    // Before setCaptureContext, on a Wayland desktop: the monitor is captured through the
    // desktop's screen-cast portal whatever the mode.
    void setPortalCapture(bool portal);
    // The monitor is on the screen again: a capturer that could not be set up while it was away
    // is set up now. Main thread.
    void monitorReturned(const CaptureContext &context);
    int monitor() const { return m_context.monitor; }

    // (-1, -1) while there is no capturer.
    QSize outputSize() override;
    QSize originSize() override;
    void repeatLastFrame() override;

    // The desktop's stream of the monitor sends pictures that cannot be read. Main thread.
    bool unreadable() const { return m_unreadable; }
    // The desktop's stream of the monitor brought no picture in time. Main thread.
    bool pictureMissing() const { return m_pictureMissing; }

public Q_SLOTS:
    // Without a capturer the size is ignored (and false returned).
    bool setOutputSize(QSize size) override;

Q_SIGNALS:
    // unreadable() changed. Main thread.
    void unreadableChanged(bool unreadable);
    // pictureMissing() changed. Main thread.
    void pictureMissingChanged(bool missing);
    // The desktop's stream of the monitor ended. Main thread.
    void streamEnded(quint32 node);

private Q_SLOTS:
    void onCaptureModeChanged();
    void onFrameTick(QImage frame);
    void setUnreadable(bool unreadable);
    void setPictureMissing(bool missing);

private:
    // Replaces the capturer by one of the current mode, handing on the old one's output size,
    // or the size given when there is no old one.
    void rebuildCapturer(QSize sizeWithoutCapturer);

    DeskCaptureOption *m_option;
    CaptureThread *m_captureThread = nullptr;
    CaptureContext m_context;
    // The capturer is shared so that a caller on another thread keeps it alive while it uses it,
    // even when a mode change replaces it at that moment; the lock also makes a size asked for
    // during the replacement reach the new capturer.
    QMutex m_capturerMutex;
    QSharedPointer<IDeskCapture> m_capturer;
    // The size last asked of a capturer, for one set up when the monitor is back.
    QSize m_requestedSize{-1, -1};
    bool m_portal = false;
    bool m_unreadable = false;
    bool m_pictureMissing = false;
};
