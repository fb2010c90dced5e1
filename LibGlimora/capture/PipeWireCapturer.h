#pragma once

#include "PacedCapturer.h"
#include "libglimora_export.h"

#include <QRect>

#include <memory>
#include <vector>

class PipeWireShare;
class QTimer;
struct pw_buffer;

// The screen of a Wayland desktop: one monitor's PipeWire stream from the desktop's screen-cast
// session, read in memory buffers. It lives on the thread of the share whose core carries its
// stream (PipeWire's loop runs inside that thread's event loop). The compositor sends a buffer when
// the picture changes; the newest is held, scaled at most once per frame period and sent, so a
// still screen costs nothing. A new size follows the stream's format; a stream that ends (refused,
// or its node gone) leaves the strips dark, and so does one whose buffers cannot be read as memory
// (graphics memory) until it sends readable ones; each is told as what it is. Used on a Wayland
// session whatever the capture mode.
class LIBGLIMORA_EXPORT PipeWireCapturer : public PacedCapturer {
    Q_OBJECT
public:
    // share: the granted share whose core carries the stream, kept while the capturer lives
    // (null: init fails); node: the stream's PipeWire node; rect: the monitor as the portal gave
    // it. Moves to the share's thread.
    PipeWireCapturer(std::shared_ptr<PipeWireShare> share, quint32 node, const QRect &rect);
    ~PipeWireCapturer() override;

    // On the share's thread, from the share. The connection broke: the capture stops.
    void coreFailed(const QString &why);
    // The share ended: the stream goes before its core, the strips go dark, nothing is told.
    void dropStream();

    // The loop's callbacks, called from PipeWire on the capture thread.
    struct Callbacks;

protected:
    bool setUp() override;
    bool pollsEveryFrame() const override { return false; }
    bool framePending() const override { return m_held != nullptr && !m_heldScaled; }
    bool canMakeFrames() const override { return !m_stopped; }
    void onFrameTimer() override;

private:
    void onFormat(const struct spa_pod *param);
    void onProcess();
    void onStreamState(int state, const char *error);
    void scaleHeld();
    // The stream brought no picture in time: the log and the window say what to check.
    void onPictureMissing();
    // Why the buffer's picture cannot be read; empty when it can, or when it carries none.
    QString unreadableWhy(const struct spa_data &data) const;
    // Gives the held buffer back to the stream.
    void releaseHeld();
    void stopCapture(const QString &why);
    // No more frames from this stream, and the strips dark; told by the caller, or not at all.
    void halt();
    // The stream is over (refused, or its node gone): the capture stops and the share hears of
    // it once.
    void endStream(const QString &why);
    // The buffers cannot be read: the strips go dark until a readable one comes.
    void setUnreadable(const QString &why);
    // A format agreed, and no buffers came by then: none could be agreed.
    void tellNoBuffers(const QString &when);
    void goDark();
    void destroyStream();
    void teardown();

    struct PipeWire;
    std::unique_ptr<PipeWire> m_pw;
    std::shared_ptr<PipeWireShare> m_share;
    quint32 m_node;
    QRect m_rect;

    QTimer *m_buffersWait = nullptr; // from a format until the stream's buffers come
    QTimer *m_pictureWait = nullptr; // from the connection until the first picture comes
    bool m_pictureMissing = false;   // the wait for the first picture ran out
    pw_buffer *m_held = nullptr;     // the newest picture, kept until a newer one comes
    bool m_heldScaled = false;
    bool m_stopped = false;
    bool m_hadPicture = false;     // a buffer with a picture came
    bool m_unreadable = false;     // the last buffer could not be read
    bool m_toldUnreadable = false; // the log said so, once for the stream
    bool m_graphicsFormat = false; // the agreed format is one of graphics memory (a modifier)
    bool m_dmaBufOnly = false;     // the buffers the stream settled on are graphics memory
    bool m_toldEnd = false;        // streamEnded went out

    // The negotiated format.
    QSize m_size;
    int m_videoFormat = 0;
    std::vector<uchar> m_converted; // a picture in the resizer's byte order, for other orders
};
