/*
 * Checks three independent helpers against fixed inputs and exact results: version ordering,
 * Windows error texts and the parsing of compiler dates.
 */
#include "Utils.h"

#include <gtest/gtest.h>

namespace {

struct VersionCase {
    const char *a;
    const char *b;
    bool newer;
};

TEST(CompareVersion, DecidesStrictlyNewerPartByPart) {
    // Parts compare as numbers, so 10 beats 9 in the last row. An empty part counts as 0: "1..2"
    // ties with "1.0.1" on the first two parts, then wins with 2 over 1.
    const VersionCase cases[] = {
        {"1.0.1", "1.0.0", true},  {"1.0.0", "1.0.0", false},
        {"1.0", "1.0.0.1", false}, {"1.0.0.231121", "1.0.0.230101", true},
        {"1.x", "1.0", false},     {"2", "1.9.9", true},
        {"1..2", "1.0.1", true},   {"", "0", false},
        {"1.10", "1.9", true},
    };
    for (const VersionCase &c : cases) {
        EXPECT_EQ(compareVersion(c.a, c.b), c.newer) << c.a << " vs " << c.b;
    }
}

TEST(Win32ErrorMsg, SuccessCodesHaveNoError) {
    EXPECT_EQ(win32ErrorMsg(0), QStringLiteral("没有错误"));
    // 1 is S_FALSE, a success code despite being nonzero.
    EXPECT_EQ(win32ErrorMsg(1), QStringLiteral("没有错误"));
}

TEST(Win32ErrorMsg, FailureCodesAreSignExtendedAndDescribed) {
    // Given as the unsigned 32-bit pattern, as code written for 32-bit longs does.
    EXPECT_EQ(win32ErrorMsg(0x80004005L),
              QStringLiteral("0xFFFFFFFF80004005: Unspecified error\r\n"));
    EXPECT_EQ(win32ErrorMsg(HResult::Fail), win32ErrorMsg(0x80004005L));
    // Only the prefix is compared, which leaves the description's wording free to change.
    EXPECT_TRUE(win32ErrorMsg(HResult::DxgiAccessLost).startsWith("0xFFFFFFFF887A0026: "));
    EXPECT_EQ(win32ErrorMsg(HResult::fromBits(0x80001234)),
              QStringLiteral("0xFFFFFFFF80001234: 未知的错误描述"));
}

TEST(ConvertDateMacro, ParsesCompilerDates) {
    EXPECT_EQ(convertDateMacro("Nov 21 2023"), QDate(2023, 11, 21));
    EXPECT_EQ(convertDateMacro("Jan 02 2024"), QDate(2024, 1, 2));
    EXPECT_FALSE(convertDateMacro("21 Nov 2023").isValid());
}

} // namespace
