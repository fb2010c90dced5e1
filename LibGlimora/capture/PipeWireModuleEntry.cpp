// What the library finds in the PipeWire module when it loads it.
#include "PipeWireCapturer.h"

extern "C" LIBGLIMORA_EXPORT X11Capturer *
glimoraNewPipeWireCapturer(quint32 node, const QRect &rect, int remote) {
    auto *capturer = new PipeWireCapturer(node, rect);
    if (remote >= 0) {
        capturer->setRemote(remote);
    }
    return capturer;
}
