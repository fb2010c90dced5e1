// What the library finds in the PipeWire module when it loads it.
#include "PipeWireCapturer.h"
#include "PipeWireShare.h"

// C linkage carries no C++ return type: the share comes back through its pointer.
extern "C" LIBGLIMORA_EXPORT void glimoraOpenPipeWireShare(int remote, std::function<void()> *lost,
                                                           std::shared_ptr<PipeWireShare> *share) {
    *share = PipeWireShare::open(remote, std::move(*lost));
}

extern "C" LIBGLIMORA_EXPORT void
glimoraClosePipeWireShare(const std::shared_ptr<PipeWireShare> &share) {
    share->close();
}

extern "C" LIBGLIMORA_EXPORT PacedCapturer *
glimoraNewPipeWireCapturer(const std::shared_ptr<PipeWireShare> &share, quint32 node,
                           const QRect &rect) {
    return new PipeWireCapturer(share, node, rect);
}
