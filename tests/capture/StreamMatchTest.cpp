/*
 * Runs matchStreams over a table of desktop layouts and checks which monitor each shared stream is
 * paired with and by which rule. A row gives the monitors, the streams and the expected pairs; the
 * test turns the indexes it gets back into node numbers and monitor names, so both sides can be
 * compared as text. The layouts cover scaled desktops, rounded sizes, streams without a place and
 * counts that differ. A last test checks the wording used for a scaled match.
 */
#include "StreamMatch.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>

#include <ostream>
#include <vector>

namespace {

// The primary flag is off unless a case asks for it. It decides where one stream without a place
// meets several monitors: the primary is expected then, and no match at all if none is marked.
ScreenMonitor monitor(const char *name, int x, int y, int width, int height, bool primary = false) {
    return {QLatin1String(name), QRect(x, y, width, height), primary};
}

// A stream whose place is known. Place and size are in logical units, so at scale 2 a 3840x2160
// monitor at x = 3840 appears as 1920x1080 at x = 1920.
SharedStream placed(quint32 node, int x, int y, int width, int height) {
    return {node, QPoint(x, y), QSize(width, height)};
}

// A stream with a size but no place. Having no value differs from a place of (0, 0), which would
// point to the monitor in the corner.
SharedStream unplaced(quint32 node, int width, int height) {
    return {node, std::nullopt, QSize(width, height)};
}

// Names a pair by node and monitor name instead of list positions, so the streams or monitors of a
// case can be reordered without touching its expectations.
struct Expected {
    quint32 node;
    const char *monitor;
    // Compared as well, so a right pair found for the wrong reason fails. With sizes rounded by a
    // pixel, the stream at x = 0 is expected by Place, but its neighbour at 1919 instead of 1920
    // by Scale.
    MatchRule rule;
};

struct MatchCase {
    const char *name;
    // Not necessarily from left to right: one case lists XWAYLAND1 at x = 1920 first and still
    // expects the first stream on XWAYLAND0 at x = 0.
    QList<ScreenMonitor> monitors; // on the X screen
    // The order counts only where places are absent. With places 3000 and 100 that fit no factor,
    // the second stream is the left one and is expected on the left monitor.
    QList<SharedStream> streams;   // in the portal's order
    // In the case of three monitors at scale 2, stream 45 at x = 1920 belongs to XWAYLAND2, as
    // 1920 * 2 is 3840. Taking its place unscaled would give it XWAYLAND1.
    std::vector<Expected> matches; // every stream not named here shows no monitor
};

// The X screen in Xwayland's pixels, the streams in the portal's logical coordinates.
const MatchCase kCases[] = {
    {"Scale1TwoSideBySide",
     {monitor("XWAYLAND0", 0, 0, 1920, 1080), monitor("XWAYLAND1", 1920, 0, 1280, 1024)},
     {placed(43, 0, 0, 1920, 1080), placed(44, 1920, 0, 1280, 1024)},
     {{43, "XWAYLAND0", MatchRule::Place}, {44, "XWAYLAND1", MatchRule::Place}}},
    {"Scale1PortalOrderUnlikeTheScreens",
     {monitor("XWAYLAND0", 0, 0, 1920, 1080), monitor("XWAYLAND1", 1920, 0, 1280, 1024)},
     {placed(44, 1920, 0, 1280, 1024), placed(43, 0, 0, 1920, 1080)},
     {{43, "XWAYLAND0", MatchRule::Place}, {44, "XWAYLAND1", MatchRule::Place}}},
    {"Scale2TwoSideBySide",
     {monitor("XWAYLAND0", 0, 0, 3840, 2160), monitor("XWAYLAND1", 3840, 0, 3840, 2160)},
     {placed(43, 0, 0, 1920, 1080), placed(44, 1920, 0, 1920, 1080)},
     {{43, "XWAYLAND0", MatchRule::Scale}, {44, "XWAYLAND1", MatchRule::Scale}}},
    // The third stream's logical place is the second monitor's X place.
    {"Scale2ThreeSideBySide",
     {monitor("XWAYLAND0", 0, 0, 1920, 1080), monitor("XWAYLAND1", 1920, 0, 1920, 1080),
      monitor("XWAYLAND2", 3840, 0, 1920, 1080)},
     {placed(43, 0, 0, 960, 540), placed(44, 960, 0, 960, 540), placed(45, 1920, 0, 960, 540)},
     {{43, "XWAYLAND0", MatchRule::Scale},
      {44, "XWAYLAND1", MatchRule::Scale},
      {45, "XWAYLAND2", MatchRule::Scale}}},
    {"Scale2Stacked",
     {monitor("XWAYLAND0", 0, 0, 3840, 2160), monitor("XWAYLAND1", 0, 2160, 2560, 1440)},
     {placed(43, 0, 0, 1920, 1080), placed(44, 0, 1080, 1280, 720)},
     {{43, "XWAYLAND0", MatchRule::Scale}, {44, "XWAYLAND1", MatchRule::Scale}}},
    {"Scale1Point5TwoSideBySide",
     {monitor("XWAYLAND0", 0, 0, 2880, 1620), monitor("XWAYLAND1", 2880, 0, 2880, 1620)},
     {placed(43, 0, 0, 1920, 1080), placed(44, 1920, 0, 1920, 1080)},
     {{43, "XWAYLAND0", MatchRule::Scale}, {44, "XWAYLAND1", MatchRule::Scale}}},
    // 2560 / 1.5 is 1706.67: rounded up in one case, down in the other.
    {"Scale1Point5RoundedUp",
     {monitor("XWAYLAND0", 0, 0, 2560, 1440), monitor("XWAYLAND1", 2560, 0, 2560, 1440)},
     {placed(43, 0, 0, 1707, 960), placed(44, 1707, 0, 1707, 960)},
     {{43, "XWAYLAND0", MatchRule::Scale}, {44, "XWAYLAND1", MatchRule::Scale}}},
    {"Scale1Point5RoundedDown",
     {monitor("XWAYLAND0", 0, 0, 2560, 1440), monitor("XWAYLAND1", 2560, 0, 2560, 1440)},
     {placed(43, 0, 0, 1706, 960), placed(44, 1706, 0, 1706, 960)},
     {{43, "XWAYLAND0", MatchRule::Scale}, {44, "XWAYLAND1", MatchRule::Scale}}},
    {"Scale1SizesRoundedByOnePixel",
     {monitor("XWAYLAND0", 0, 0, 1920, 1080), monitor("XWAYLAND1", 1920, 0, 1920, 1080)},
     {placed(43, 0, 0, 1919, 1080), placed(44, 1919, 0, 1921, 1081)},
     {{43, "XWAYLAND0", MatchRule::Place}, {44, "XWAYLAND1", MatchRule::Scale}}},
    // A monitor whose size just changed: its stream keeps the old size until the desktop ends it.
    {"ResizedMonitorKeepsItsStream",
     {monitor("XWAYLAND0", 0, 0, 1280, 1024)},
     {placed(43, 0, 0, 1920, 1080)},
     {{43, "XWAYLAND0", MatchRule::Place}}},
    // Places that agree under no factor (a desktop laid out otherwise), as many as the monitors.
    {"PlacesInTheScreensOrder",
     {monitor("XWAYLAND0", 0, 0, 1920, 1080), monitor("XWAYLAND1", 1920, 0, 1920, 1080)},
     {placed(44, 3000, 0, 1600, 900), placed(43, 100, 0, 2000, 1000)},
     {{43, "XWAYLAND0", MatchRule::PlaceOrder}, {44, "XWAYLAND1", MatchRule::PlaceOrder}}},
    {"NoPlaceOneMonitor",
     {monitor("XWAYLAND0", 0, 0, 1920, 1080)},
     {unplaced(43, 1920, 1080)},
     {{43, "XWAYLAND0", MatchRule::OnlyMonitor}}},
    {"NoPlaceSeveralMonitorsThePrimary",
     {monitor("XWAYLAND0", 0, 0, 1920, 1080), monitor("XWAYLAND1", 1920, 0, 1920, 1080, true)},
     {unplaced(43, 1920, 1080)},
     {{43, "XWAYLAND1", MatchRule::Primary}}},
    // Any one of them could be the one shared.
    {"NoPlaceSeveralMonitorsNoPrimary",
     {monitor("XWAYLAND0", 0, 0, 1920, 1080), monitor("XWAYLAND1", 1920, 0, 1920, 1080)},
     {unplaced(43, 1920, 1080)},
     {}},
    {"NoPlacesSeveralInThePortalsOrder",
     {monitor("XWAYLAND1", 1920, 0, 1920, 1080), monitor("XWAYLAND0", 0, 0, 1920, 1080)},
     {unplaced(43, 1920, 1080), unplaced(44, 1920, 1080)},
     {{43, "XWAYLAND0", MatchRule::PortalOrder}, {44, "XWAYLAND1", MatchRule::PortalOrder}}},
    {"MoreStreamsThanMonitors",
     {monitor("XWAYLAND0", 0, 0, 3840, 2160)},
     {placed(43, 0, 0, 1920, 1080), placed(44, 1920, 0, 1920, 1080)},
     {{43, "XWAYLAND0", MatchRule::Scale}}},
    {"FewerStreamsThanMonitors",
     {monitor("XWAYLAND0", 0, 0, 3840, 2160), monitor("XWAYLAND1", 3840, 0, 3840, 2160),
      monitor("XWAYLAND2", 7680, 0, 3840, 2160)},
     {placed(44, 1920, 0, 1920, 1080)},
     {{44, "XWAYLAND1", MatchRule::Scale}}},
    // One of two monitors shared, its place agreeing with neither: not a guess.
    {"FewerStreamsAgreeingWithNoMonitor",
     {monitor("XWAYLAND0", 0, 0, 1920, 1080), monitor("XWAYLAND1", 1920, 0, 1920, 1080)},
     {placed(43, 5000, 0, 1600, 900)},
     {}},
    {"NoMonitorsKnown", {}, {placed(43, 0, 0, 1920, 1080)}, {}},
};

// GoogleTest finds this overload by the argument's type and prints the case name in its messages
// instead of the raw bytes of the structure.
void PrintTo(const MatchCase &table, std::ostream *out) {
    *out << table.name;
}

class StreamMatchTable : public ::testing::TestWithParam<MatchCase> {};

// Gives one pair as text, with the rule as its enum number. Found and expected pairs both go
// through here, so equal text means equal node, monitor and rule.
QString describe(quint32 node, const QString &monitor, MatchRule rule) {
    return QStringLiteral("%1=%2(%3)").arg(node).arg(monitor).arg(int(rule));
}

TEST_P(StreamMatchTable, EachStreamShowsItsMonitor) {
    const MatchCase &table = GetParam();
    const QList<StreamMatch> matches = matchStreams(table.streams, table.monitors);

    QSet<int> streams;
    QSet<int> monitors;
    QStringList found;
    for (const StreamMatch &match : matches) {
        // The bounds are asserted because both indexes are used with at() further down, where a
        // wrong one would end the program instead of failing the case.
        ASSERT_GE(match.stream, 0);
        ASSERT_LT(match.stream, table.streams.size());
        ASSERT_GE(match.monitor, 0);
        ASSERT_LT(match.monitor, table.monitors.size());
        // A pairing is one to one: with two streams and one monitor, one stream has to stay
        // without a match. The sets remember the indexes already used.
        EXPECT_FALSE(streams.contains(match.stream)) << "a stream matched twice";
        EXPECT_FALSE(monitors.contains(match.monitor)) << "a monitor matched twice";
        streams.insert(match.stream);
        monitors.insert(match.monitor);
        found.append(describe(table.streams.at(match.stream).node,
                              table.monitors.at(match.monitor).name, match.rule));
    }
    QStringList expected;
    for (const Expected &match : table.matches) {
        expected.append(describe(match.node, QLatin1String(match.monitor), match.rule));
    }
    // Sorting both lists leaves the order of the matches open, so only the set of pairs counts.
    found.sort();
    expected.sort();
    // Whole lists are compared, so a surplus match fails too. This is what checks the cases with
    // an empty expectation, where guessing a monitor would be wrong.
    EXPECT_EQ(found, expected) << "found " << found.join(QLatin1Char(' ')).toStdString()
                               << "; expected " << expected.join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Layouts, StreamMatchTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MatchCase> &info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // wants each name once, which is why the table writes Scale1Point5
                             // and not 1.5.
                             return std::string(info.param.name);
                         });

// The log names the factor a scaled desktop was matched by.
TEST(StreamMatchText, NamesTheScale) {
    // The factor must come out clean despite rounding: 2560 / 1707 is about 1.4997 and 1440 / 960
    // is 1.5, while the text has to say 1.5.
    const QList<StreamMatch> matches =
        matchStreams({placed(43, 1707, 0, 1707, 960)}, {monitor("XWAYLAND0", 0, 0, 2560, 1440),
                                                        monitor("XWAYLAND1", 2560, 0, 2560, 1440)});
    // Asserted, as first() on an empty list is not allowed.
    ASSERT_EQ(matches.size(), 1);
    EXPECT_EQ(matchRuleText(matches.first()), QStringLiteral("by place and size at scale 1.5"));
}

} // namespace
