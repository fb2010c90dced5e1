// The identification reply, as a device may send it: any bytes, in pieces of any size. The probe
// must end with a refusal or a reply whose id can name a settings file.
#include "FuzzSupport.h"
#include "GMControllerEnumerator.h"
#include "GMHandshake.h"

#include <QBuffer>

#include <fuzzer/FuzzedDataProvider.h>

namespace {
bool isIdCharacter(QChar c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':';
}

void checkIdentity(const GMControllerEnumerator::Identity &identity) {
    using FuzzSupport::require;
    require(!identity.id.isEmpty(), "an id is never empty");
    require(identity.id.size() <= 2 * GMHandshake::maxReplyLength, "an id is short");
    require(std::all_of(identity.id.begin(), identity.id.end(), isIdCharacter),
            "an id holds upper-case letters, digits and ':' only");
    require(identity.id.startsWith(identity.model.toUpper()), "the id starts with the model");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider input(data, size);
    QByteArray received;
    QByteArray held; // what the port has and did not hand over yet
    while (input.remaining_bytes() > 0) {
        const size_t piece = input.ConsumeIntegralInRange<size_t>(1, 64);
        const std::string bytes = input.ConsumeBytesAsString(piece);
        held.append(bytes.data(), int(bytes.size()));
        GMControllerEnumerator::ReplyState state;
        {
            QBuffer port(&held);
            port.open(QIODevice::ReadOnly);
            state = GMControllerEnumerator::collectReply(received, port);
            const int taken = int(port.pos());
            port.close();
            held.remove(0, taken);
        }
        FuzzSupport::require(received.size() <= GMHandshake::maxReplyLength + 1,
                             "a reply is collected up to one byte beyond the longest");
        if (state == GMControllerEnumerator::ReplyState::Refused) {
            return 0;
        }
        if (state == GMControllerEnumerator::ReplyState::Complete) {
            FuzzSupport::require(received.endsWith(GMHandshake::replyTail),
                                 "a whole reply ends with its tail");
            if (const auto identity = GMControllerEnumerator::parseReply(received)) {
                checkIdentity(*identity);
            }
            return 0;
        }
    }
    return 0;
}
