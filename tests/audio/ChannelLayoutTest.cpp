/*
 * Checks the translation between the sound server's channel maps and FFmpeg's channel masks in
 * both directions. A parameterised test turns maps into masks, with 0 as the answer for a map that
 * no mask expresses. A second test turns stream formats into maps, where the order of the channels
 * matters as well as their set.
 */
#include "PulseChannelLayout.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <vector>

namespace {

pa_channel_map serverMap(const std::vector<pa_channel_position_t> &positions) {
    pa_channel_map map;
    pa_channel_map_init(&map);
    // The positions must number at most PA_CHANNELS_MAX, because the loop below fills the map's
    // fixed array without checking.
    map.channels = static_cast<uint8_t>(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        map.map[i] = positions[i];
    }
    return map;
}

struct MaskCase {
    std::vector<pa_channel_position_t> positions;
    // 0 means no layout. It is expected for positions without a bit and also for a position named
    // twice, since one bit cannot stand for two channels.
    quint64 mask;
};

class ServerChannelMap : public ::testing::TestWithParam<MaskCase> {};

TEST_P(ServerChannelMap, GivesTheLayoutBitsOrNoneWhenAPositionHasNoBit) {
    EXPECT_EQ(PulseChannelLayout::maskOf(serverMap(GetParam().positions)), GetParam().mask);
}

INSTANTIATE_TEST_SUITE_P(
    Maps, ServerChannelMap,
    ::testing::Values(
        MaskCase{{PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT},
                 AV_CH_LAYOUT_STEREO},
        MaskCase{{PA_CHANNEL_POSITION_MONO}, AV_CH_FRONT_CENTER},
        // The server's usual 5.1 order differs from the layout order; the bits are the same.
        MaskCase{{PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT,
                  PA_CHANNEL_POSITION_REAR_LEFT, PA_CHANNEL_POSITION_REAR_RIGHT,
                  PA_CHANNEL_POSITION_FRONT_CENTER, PA_CHANNEL_POSITION_LFE},
                 AV_CH_LAYOUT_5POINT1_BACK},
        MaskCase{{PA_CHANNEL_POSITION_AUX0, PA_CHANNEL_POSITION_AUX1}, 0},
        MaskCase{{PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_LEFT}, 0}));

TEST(StreamChannelMap, PutsTheChannelsInLayoutOrderSoTheResamplerReadsThemRight) {
    AudioStreamFormat format;
    format.channels = 6;
    format.channelMask = AV_CH_LAYOUT_5POINT1_BACK;
    const pa_channel_map map = PulseChannelLayout::mapOf(format);
    // Ascending mask bits give this order: 0x1, 0x2, 0x4 (centre), 0x8 (LFE), 0x10, 0x20. The
    // centre is therefore third here, not fifth as in the server-side case above.
    const std::vector<pa_channel_position_t> expected{
        PA_CHANNEL_POSITION_FRONT_LEFT,   PA_CHANNEL_POSITION_FRONT_RIGHT,
        PA_CHANNEL_POSITION_FRONT_CENTER, PA_CHANNEL_POSITION_LFE,
        PA_CHANNEL_POSITION_REAR_LEFT,    PA_CHANNEL_POSITION_REAR_RIGHT};
    ASSERT_EQ(map.channels, 6);
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(map.map[c], expected[static_cast<size_t>(c)]) << c;
    }

    format.channels = 1;
    // A lone front centre must come back as mono, the reverse of the mono case above.
    format.channelMask = AV_CH_FRONT_CENTER;
    EXPECT_EQ(PulseChannelLayout::mapOf(format).map[0], PA_CHANNEL_POSITION_MONO);

    // No mask: the server's usual map for the count.
    format.channels = 4;
    format.channelMask = 0;
    // Only the count and the validity are checked, not which positions the fallback picks.
    const pa_channel_map fallback = PulseChannelLayout::mapOf(format);
    EXPECT_EQ(fallback.channels, 4);
    EXPECT_TRUE(pa_channel_map_valid(&fallback));
}

} // namespace
