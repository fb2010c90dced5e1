/*
 * Puts dotted versions in order, turns 32-bit result codes into log text and reads compiler dates
 * into a QDate. The functions do not call each other and share no changing state, only constant
 * tables. Odd input raises no error: a version part that is no number counts as 0, an unlisted
 * code gets a generic text, and a date that does not parse gives an invalid QDate.
 */
#include "Utils.h"

#include <QHash>
#include <QStringList>

namespace {
const QString kNoError = QStringLiteral("没有错误");
const QString kUnknownError = QStringLiteral("%1: 未知的错误描述");

// What the system would say of each code; the text ends with a line break as system texts do.
const QHash<std::int32_t, QString> &errorTexts() {
    // Built on the first call and shared from then on, so the iterators win32ErrorMsg takes from
    // separate calls belong to one hash and may be compared.
    static const QHash<std::int32_t, QString> texts = {
        {HResult::NotImpl, QStringLiteral("Not implemented\r\n")},
        {HResult::NoInterface, QStringLiteral("No such interface supported\r\n")},
        {HResult::Pointer, QStringLiteral("Invalid pointer\r\n")},
        {HResult::Abort, QStringLiteral("Operation aborted\r\n")},
        {HResult::Fail, QStringLiteral("Unspecified error\r\n")},
        {HResult::Unexpected, QStringLiteral("Catastrophic failure\r\n")},
        {HResult::AccessDenied, QStringLiteral("Access is denied.\r\n")},
        {HResult::Handle, QStringLiteral("The handle is invalid.\r\n")},
        {HResult::OutOfMemory, QStringLiteral("Not enough memory resources are available to "
                                              "complete this operation.\r\n")},
        {HResult::InvalidArg, QStringLiteral("The parameter is incorrect.\r\n")},
        {HResult::DxgiInvalidCall, QStringLiteral("The application made a call that is invalid."
                                                  "\r\n")},
        {HResult::DxgiNotFound, QStringLiteral("The object was not found.\r\n")},
        {HResult::DxgiUnsupported, QStringLiteral("The requested functionality is not "
                                                  "supported by the device or the driver.\r\n")},
        {HResult::DxgiDeviceRemoved, QStringLiteral("The display connection was lost.\r\n")},
        {HResult::DxgiNotCurrentlyAvailable,
         QStringLiteral("The resource or request is not currently available.\r\n")},
        {HResult::DxgiAccessLost, QStringLiteral("The desktop duplication interface is invalid: "
                                                 "the display changed.\r\n")},
        {HResult::DxgiWaitTimeout, QStringLiteral("The time-out interval elapsed before the next "
                                                  "desktop frame was available.\r\n")},
    };
    return texts;
}

// The index plus one is the month number, and convertDateMacro replaces exactly three characters,
// so order and name length both matter.
const QStringList kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
} // namespace

bool compareVersion(QString a, QString b) {
    const QStringList partsA = a.split(QLatin1Char('.'));
    const QStringList partsB = b.split(QLatin1Char('.'));
    const int n = qMax(partsA.size(), partsB.size());
    for (int i = 0; i < n; ++i) {
        // A missing part counts as 0, so "1.2" equals "1.2.0". Parts compare as numbers: "1.10" is
        // newer than "1.9" because 10 > 9, though as text it would sort lower.
        const int x = i < partsA.size() ? partsA.at(i).toInt(nullptr, 10) : 0;
        const int y = i < partsB.size() ? partsB.at(i).toInt(nullptr, 10) : 0;
        if (x > y) {
            return true;
        }
        if (x < y) {
            return false;
        }
    }
    return false;
}

QString win32ErrorMsg(long hr) {
    const auto code = static_cast<std::int32_t>(hr);
    // HResult::False (1) is not negative, so it also ends here, and its value does not appear in
    // the text.
    if (code >= 0) {
        return kNoError;
    }
    // Printed as the 64-bit two's complement, as the logs of the original build show it.
    const QString codeText = QStringLiteral("0x%1").arg(
        QString::number(static_cast<quint64>(static_cast<qint64>(code)), 16).toUpper());
    const auto it = errorTexts().constFind(code);
    if (it == errorTexts().constEnd()) {
        return kUnknownError.arg(codeText);
    }
    // 0x80004005 gives "0xFFFFFFFF80004005: Unspecified error", still followed by the table's line
    // break; the unknown text above has none.
    return QStringLiteral("%1: %2").arg(codeText, it.value());
}

QDate convertDateMacro(const QString &text) {
    QString converted = text;
    for (int i = 0; i < kMonths.size(); ++i) {
        if (converted.startsWith(kMonths.at(i))) {
            // "Nov" has index 10, so "Nov 21 2023" becomes "11 21 2023"; the zero padding makes
            // "Jan" "01", the two digits MM stands for.
            converted.replace(0, 3, QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0')));
            break;
        }
    }
    return QDate::fromString(converted, QStringLiteral("MM dd yyyy"));
}
