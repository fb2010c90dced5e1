#pragma once

#include <QByteArray>

// The identification exchange the controller firmware speaks right after the port opens. The
// program, the test devices and the virtual strip all take it from here so they cannot drift.
namespace GMHandshake {

// Sent once, six bytes, no terminator.
inline constexpr char query[] = "GMINFO";
inline constexpr int queryLength = sizeof(query) - 1;

// The reply starts with the model code, whose first two letters (in any case) are the prefix.
inline constexpr char replyPrefix[] = "GM";
inline constexpr int modelLength = 6;
inline constexpr char serialSeparator = ',';
inline constexpr char replyTail[] = "\r\n";
inline constexpr int tailLength = sizeof(replyTail) - 1;

// A reply may come in pieces and is complete with its tail. Real serials are a few bytes of a
// chip id; anything longer is no controller's reply and must not become an id (which names the
// controller's settings file) or keep a probe reading.
inline constexpr int maxSerialLength = 32;
inline constexpr int maxReplyLength = modelLength + 1 + maxSerialLength + tailLength;

// Model code, ',' and the raw serial bytes (when there is a serial), then the tail.
inline QByteArray reply(const QByteArray &model, const QByteArray &rawSerial) {
    QByteArray bytes = model;
    if (!rawSerial.isEmpty()) {
        bytes += serialSeparator;
        bytes += rawSerial;
    }
    bytes += replyTail;
    return bytes;
}

} // namespace GMHandshake
