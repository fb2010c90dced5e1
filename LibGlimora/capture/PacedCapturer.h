#pragma once

#include "CaptureContext.h"
#include "FrameResizer.h"
#include "IDeskCapture.h"
#include "libglimora_export.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMutex>
#include <QSize>

#include <atomic>

class QTimer;

// What the capture modes share: the set-up on the capturer's own thread, the 33 ms frame timer of
// the polling modes and the pacing of those driven by notifications, and the output size, which
// any thread may ask for while only the capture thread scales. The capture thread is the one the
// capturer lives on: its monitor's own for the X11 modes, the share's for a desktop's stream.
class LIBGLIMORA_EXPORT PacedCapturer : public IDeskCapture {
    Q_OBJECT
public:
    ~PacedCapturer() override;

    // Sets the capturer up on the thread it lives on (waiting for it when called from another
    // thread) and starts its frame timer there. False: this mode cannot capture the monitor; the
    // owner then gives the capturer up.
    bool init(const CaptureContext &context);

    QSize outputSize() override;
    QSize originSize() override;
    bool setOutputSize(QSize size) override;
    void repeatLastFrame() override;

    static constexpr int kFrameIntervalMs = 33;

Q_SIGNALS:
    // The source's pictures cannot be read (true: a desktop's stream of graphics memory only,
    // the strips are dark) or can be again (false). Emitted on the capture thread when that
    // changes; the X11 modes read the server's memory and never emit it.
    void unreadableChanged(bool unreadable);
    // A desktop's stream brought no picture within a while of its connection (true: the strips
    // are dark), or its first picture came after all (false); on the capture thread. The X11
    // modes never emit it.
    void pictureMissingChanged(bool missing);
    // A desktop's stream ended; on the capture thread. The X11 modes never emit it.
    void streamEnded(quint32 node);

protected:
    enum class SizeChange { None, Changed, Refused };

    PacedCapturer(const char *logTag, FrameResizer::Enlarge enlarge, QObject *parent);

    // On the capture thread; false fails init.
    virtual bool setUp() = 0;
    // On the capture thread, every kFrameIntervalMs once set up, for a mode that polls.
    virtual void onFrameTimer() {}
    // A mode driven by the server's notifications has no frame timer: it calls scheduleFrame
    // when something changed, and frames leave at most once per frame period.
    virtual bool pollsEveryFrame() const { return true; }
    // A notification-driven mode: a change waits for its frame.
    virtual bool framePending() const { return false; }
    // A notification-driven mode: frames can be made now (not stopped, the picture is there).
    virtual bool canMakeFrames() const { return true; }

    // A notification-driven mode, on the capture thread: onFrameTimer runs when a change or a
    // size asked for waits, at once when the last frame left a frame period ago, else when it
    // will have. Nothing before the set-up has succeeded.
    void scheduleFrame();
    // No paced frame until the next scheduleFrame.
    void stopPacing();
    // Sends the frame as publish does; the next paced frame waits a frame period from now.
    void sendFrame(const QImage &frame);
    // The next paced frame waits a frame period from now, as after a frame.
    void startFramePeriod() { m_sinceFrame.start(); }

    // Sends the frame and keeps it as the newest, unless it is null or the very picture sent
    // last (same size and pixels): every mode sends only what changed.
    void publish(const QImage &frame);
    const QImage &lastFrame() const { return m_lastFrame; }
    void forgetLastFrame() { m_lastFrame = QImage(); }

    // Takes the size asked for since the last call into the scaler. Called on the capture thread
    // only, so a size asked for on another thread never meets a frame being scaled. A size asked
    // for once it has begun schedules another frame.
    SizeChange applyRequestedSize();
    // The monitor's size; a change makes a zero request follow it.
    void setOriginSize(QSize size);
    QImage scale(const uchar *bgrx, int width, int height, int bytesPerLine);

    const CaptureContext &context() const { return m_context; }
    const QString &logTag() const { return m_logTag; }

private:
    bool setUpOnThread();
    SizeChange stopForRefusal();
    // m_sizeMutex held.
    QSize resolvedSizeLocked() const;

    QString m_logTag;
    CaptureContext m_context;
    FrameResizer m_resizer;
    QTimer *m_frameTimer = nullptr;
    QTimer *m_paceTimer = nullptr; // notification-driven modes, once set up
    QElapsedTimer m_sinceFrame;    // since the last paced frame left; invalid before the first
    std::atomic<bool> m_sizeAsked{false};    // a size was asked for since the last frame
    QImage m_lastFrame;                      // capture thread
    std::atomic<bool> m_repeatQueued{false}; // a repeat is on its way to the capture thread

    QMutex m_sizeMutex;        // guards the four below
    QSize m_requested{0, 0};   // as asked; a zero side stands for the monitor's size
    QSize m_origin{-1, -1};    // the monitor's size, (-1, -1) until known
    bool m_sizePending = true; // asked for, not yet in the scaler
    bool m_refused = false;    // the last size asked for was refused
    // Capture thread: frames stopped for a refused size; the next size accepted brings them
    // back even when the scaler still has it.
    bool m_stoppedByRefusal = false;
};
