// What the test devices and the virtual strip read from the line, in pieces of any size: only
// whole queries and frames come off it, every frame is as long as its header says, and what
// stays behind is never more than the start of one.
#include "FuzzSupport.h"
#include "GMDeviceLine.h"
#include "VirtualStrip.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {
using FuzzSupport::require;

bool mayStillBecomeOne(const QByteArray &pending) {
    const QByteArray query(GMHandshake::query, GMHandshake::queryLength);
    if (query.startsWith(pending) || GMDeviceLine::frameMagic.startsWith(pending)) {
        return true;
    }
    return pending.startsWith(GMDeviceLine::frameMagic) &&
           (pending.size() < GMDeviceLine::headerSize ||
            pending.size() < GMDeviceLine::headerSize + 3 * GMDeviceLine::ledCount(pending));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider input(data, size);
    QByteArray pending;
    while (input.remaining_bytes() > 0) {
        const size_t piece = input.ConsumeIntegralInRange<size_t>(1, 512);
        const std::string bytes = input.ConsumeBytesAsString(piece);
        pending.append(bytes.data(), int(bytes.size()));
        const QVector<GMDeviceLine::Message> messages = GMDeviceLine::take(pending);
        for (const GMDeviceLine::Message &message : messages) {
            if (message.query) {
                continue;
            }
            const QByteArray &frame = message.frame;
            require(frame.startsWith(GMDeviceLine::frameMagic), "a frame starts with its magic");
            require(frame.size() >= GMDeviceLine::headerSize, "a frame holds its header");
            const int leds = GMDeviceLine::ledCount(frame);
            require(frame.size() == GMDeviceLine::headerSize + 3 * leds,
                    "a frame is as long as its header says");
            require(VirtualStrip::colours(frame).size() == leds,
                    "the virtual strip shows as many LEDs as the frame holds");
        }
        require(mayStillBecomeOne(pending), "only the start of a query or frame stays behind");
    }
    return 0;
}
