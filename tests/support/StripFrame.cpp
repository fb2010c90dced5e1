/*
 * Takes the bytes after a frame's header as colours, three to an LED.
 */
#include "StripFrame.h"

#include <QStringList>

namespace {
constexpr int kHeaderBytes = 6;
} // namespace

QVector<StripFrame::Rgb> StripFrame::leds(const QByteArray &frame) {
    QVector<Rgb> leds;
    // A tail under three bytes is dropped: 13 bytes give two LEDs, from bytes 6 to 11.
    for (int i = kHeaderBytes; i + 2 < frame.size(); i += 3) {
        leds.append({uint8_t(frame[i]), uint8_t(frame[i + 1]), uint8_t(frame[i + 2])});
    }
    return leds;
}

QString StripFrame::describe(const QVector<Rgb> &leds) {
    QStringList parts;
    for (const Rgb &c : leds) {
        parts << QStringLiteral("%1,%2,%3").arg(c.r).arg(c.g).arg(c.b);
    }
    return parts.join(' ');
}
