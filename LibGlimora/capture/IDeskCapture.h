#pragma once

#include "libglimora_export.h"

#include <QImage>
#include <QObject>
#include <QSize>

// A source of one monitor's desktop frames, scaled to the size its user asks for. Frames arrive
// through frameTick on the source's own thread, one per change of the picture; receivers connect
// queued.
class LIBGLIMORA_EXPORT IDeskCapture : public QObject {
    Q_OBJECT
public:
    explicit IDeskCapture(QObject *parent = nullptr);
    ~IDeskCapture() override;

    // The size of the frames that frameTick carries.
    virtual QSize outputSize() = 0;
    // The size of the captured monitor in pixels.
    virtual QSize originSize() = 0;
    // Frames leave only when the picture changed (or its size did): a consumer that connects to
    // a still screen asks for the newest frame once. Any thread; nothing when there is none yet.
    virtual void repeatLastFrame() = 0;

public Q_SLOTS:
    // Asks for frames of the size; a zero side means the monitor's. Returns false when the size
    // is refused (a negative side or one beyond what the scaler can make): no frames follow
    // until a size is accepted.
    virtual bool setOutputSize(QSize size) = 0;

Q_SIGNALS:
    void frameTick(QImage frame);
};
