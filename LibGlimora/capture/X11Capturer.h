#pragma once

#include "CaptureContext.h"
#include "FrameResizer.h"
#include "IDeskCapture.h"
#include "libglimora_export.h"

#include <QImage>
#include <QMutex>
#include <QSize>

#include <atomic>

class QTimer;

// What the three X11 capture modes share: the set-up on the capturer's own thread, the 33 ms frame
// timer, and the output size, which any thread may ask for while only the capture thread scales.
class LIBGLIMORA_EXPORT X11Capturer : public IDeskCapture {
    Q_OBJECT
public:
    ~X11Capturer() override;

    // Sets the capturer up on the thread it lives on (waiting for it when called from another
    // thread) and starts its frame timer there. A negative result code means this mode cannot
    // capture the monitor; the owner then gives the capturer up.
    long init(const CaptureContext &context);

    QSize outputSize() override;
    QSize originSize() override;
    bool setOutputSize(QSize size) override;
    void repeatLastFrame() override;

    static constexpr int kFrameIntervalMs = 33;

protected:
    enum class SizeChange { None, Changed, Refused };

    X11Capturer(const char *logTag, FrameResizer::Enlarge enlarge, QObject *parent);

    // On the capture thread; a negative result code fails init.
    virtual long setUp() = 0;
    // On the capture thread, every kFrameIntervalMs once set up, for a mode that polls.
    virtual void onFrameTimer() {}
    // A mode driven by the server's notifications has no frame timer.
    virtual bool pollsEveryFrame() const { return true; }

    // Sends the frame and keeps it as the newest, unless it is null or the very picture sent
    // last (same size and pixels): every mode sends only what changed.
    void publish(const QImage &frame);
    const QImage &lastFrame() const { return m_lastFrame; }
    void forgetLastFrame() { m_lastFrame = QImage(); }

    // Takes the size asked for since the last call into the scaler. Called on the capture thread
    // only, so a size asked for on another thread never meets a frame being scaled.
    SizeChange applyRequestedSize();
    // The monitor's size; a change makes a zero request follow it.
    void setOriginSize(QSize size);
    QImage scale(const uchar *bgrx, int width, int height, int bytesPerLine);

    const CaptureContext &context() const { return m_context; }
    const QString &logTag() const { return m_logTag; }

private:
    long setUpOnThread();
    SizeChange stopForRefusal();
    // m_sizeMutex held.
    QSize resolvedSizeLocked() const;

    QString m_logTag;
    CaptureContext m_context;
    FrameResizer m_resizer;
    QTimer *m_frameTimer = nullptr;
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
