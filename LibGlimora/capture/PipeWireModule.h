#pragma once

#include <QRect>

class X11Capturer;

// The PipeWire stream reader lives in a module of its own, loaded the first time a Wayland
// desktop's screen is captured: an X11 session never maps libpipewire, whose relocations alone
// would cost every run memory for nothing.
class PipeWireModule {
public:
    // A capturer of the stream `node` (the monitor `rect`), owning the connection `remote` to
    // the desktop's PipeWire daemon; null, with the reason logged once, when the module cannot
    // be loaded. The remote is closed then.
    static X11Capturer *newCapturer(quint32 node, const QRect &rect, int remote);
};
