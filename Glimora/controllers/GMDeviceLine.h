#pragma once

#include "GMHandshake.h"

#include <QByteArray>
#include <QVector>

#include <cstdint>

// The device's side of the line: what a controller reads from the program, identification
// queries and "Ada" frames one after the other. The test devices and the virtual strip read
// with it, so they take the line apart the same way.
namespace GMDeviceLine {

inline const QByteArray frameMagic("Ada\0", 4);
inline constexpr int headerSize = 6;

struct Message {
    bool query = false;
    QByteArray frame; // header and colours, when it is no query
};

// The LED count a frame header announces.
inline int ledCount(const QByteArray &frame) {
    return (uint8_t(frame.at(4)) << 8) | uint8_t(frame.at(5));
}

// Takes every query and every whole frame off the front of pending, in order. A byte that
// starts neither is dropped; a piece that may still become one stays for the next read.
inline QVector<Message> take(QByteArray &pending) {
    QVector<Message> messages;
    const QByteArray query(GMHandshake::query, GMHandshake::queryLength);
    int at = 0;
    for (;;) {
        const QByteArray rest =
            QByteArray::fromRawData(pending.constData() + at, pending.size() - at);
        if (rest.startsWith(query)) {
            messages.append(Message{true, QByteArray()});
            at += query.size();
            continue;
        }
        if (rest.startsWith(frameMagic)) {
            if (rest.size() < headerSize) {
                break;
            }
            const int size = headerSize + 3 * ledCount(rest);
            if (rest.size() < size) {
                break;
            }
            // A deep copy: rest only borrows pending's bytes, which are removed below.
            messages.append(Message{false, QByteArray(rest.constData(), size)});
            at += size;
            continue;
        }
        if (rest.isEmpty() || query.startsWith(rest) || frameMagic.startsWith(rest)) {
            break; // the start of something: wait for the rest
        }
        at += 1; // bytes beyond a frame's count
    }
    pending.remove(0, at);
    return messages;
}

} // namespace GMDeviceLine
