#pragma once

#include "libglimora_export.h"

#include <QDate>
#include <QString>

#include <cstdint>

// True when version a is strictly newer than b ("1.0.1" against "1.0.0").
LIBGLIMORA_EXPORT bool compareVersion(QString a, QString b);

// Readable text of a result code for log lines: "0x<code>: <text>". Codes are 32-bit values;
// one given in a wider type is sign-extended from its low 32 bits, so 0x80004005 is a failure.
LIBGLIMORA_EXPORT QString win32ErrorMsg(long hr);

// Parses a compiler date text such as "Nov 21 2023".
LIBGLIMORA_EXPORT QDate convertDateMacro(const QString &text);

// The result codes of the capture layer: the values and meanings of the Windows codes the
// capture code was designed around, so that logs read the same on every platform.
namespace HResult {
constexpr long fromBits(std::uint32_t bits) {
    return static_cast<std::int32_t>(bits);
}
inline constexpr long Ok = 0;
inline constexpr long False = 1;
inline constexpr long NotImpl = fromBits(0x80004001);
inline constexpr long NoInterface = fromBits(0x80004002);
inline constexpr long Pointer = fromBits(0x80004003);
inline constexpr long Abort = fromBits(0x80004004);
inline constexpr long Fail = fromBits(0x80004005);
inline constexpr long Unexpected = fromBits(0x8000FFFF);
inline constexpr long AccessDenied = fromBits(0x80070005);
inline constexpr long Handle = fromBits(0x80070006);
inline constexpr long OutOfMemory = fromBits(0x8007000E);
inline constexpr long InvalidArg = fromBits(0x80070057);
inline constexpr long DxgiNotFound = fromBits(0x887A0002);
inline constexpr long DxgiUnsupported = fromBits(0x887A0004);
inline constexpr long DxgiDeviceRemoved = fromBits(0x887A0005);
inline constexpr long DxgiInvalidCall = fromBits(0x887A0001);
inline constexpr long DxgiAccessLost = fromBits(0x887A0026);
inline constexpr long DxgiWaitTimeout = fromBits(0x887A0027);
inline constexpr long DxgiNotCurrentlyAvailable = fromBits(0x887A0022);
} // namespace HResult

inline bool hrSucceeded(long hr) {
    return static_cast<std::int32_t>(hr) >= 0;
}
