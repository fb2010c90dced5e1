#pragma once

#include <QRect>

#include <functional>
#include <memory>

class PacedCapturer;
class PipeWireShare;

// The PipeWire stream reader lives in a module of its own, loaded the first time a Wayland
// desktop's screen is captured: an X11 session never maps libpipewire, whose relocations alone
// would cost every run memory for nothing.
class PipeWireModule {
public:
    // The PipeWire side of a granted share, owning the connection `remote` to the desktop's
    // PipeWire daemon: one core on a thread of its own, connected there without the caller
    // waiting. lost is called once, on the share's thread, when the connection breaks. Null,
    // with the reason logged once, when the module cannot be loaded; the remote is closed then.
    static std::shared_ptr<PipeWireShare> openShare(int remote, std::function<void()> lost);
    // Ends the share's streams and its connection now, whoever still holds it; never waits.
    static void closeShare(const std::shared_ptr<PipeWireShare> &share);
    // A capturer of the stream `node` (the monitor `rect`) on the share's core, living on the
    // share's thread; null when the module cannot be loaded.
    static PacedCapturer *newCapturer(const std::shared_ptr<PipeWireShare> &share, quint32 node,
                                      const QRect &rect);
};
