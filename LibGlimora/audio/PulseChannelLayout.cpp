/*
 * Translates channel positions to layout bits and back through one table, in which the index of an
 * entry is its bit number. A mask holds no order: left-right and right-left maps both give 0x3,
 * and mapOf always lists channels by rising bit.
 */
#include "PulseChannelLayout.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace PulseChannelLayout {
namespace {
// The server position of every layout bit from front left (bit 0) to top back right (bit 17).
constexpr pa_channel_position_t kPositions[] = {
    PA_CHANNEL_POSITION_FRONT_LEFT,
    PA_CHANNEL_POSITION_FRONT_RIGHT,
    PA_CHANNEL_POSITION_FRONT_CENTER,
    PA_CHANNEL_POSITION_LFE,
    PA_CHANNEL_POSITION_REAR_LEFT,
    PA_CHANNEL_POSITION_REAR_RIGHT,
    PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER,
    PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER,
    PA_CHANNEL_POSITION_REAR_CENTER,
    PA_CHANNEL_POSITION_SIDE_LEFT,
    PA_CHANNEL_POSITION_SIDE_RIGHT,
    PA_CHANNEL_POSITION_TOP_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_LEFT,
    PA_CHANNEL_POSITION_TOP_FRONT_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_RIGHT,
    PA_CHANNEL_POSITION_TOP_REAR_LEFT,
    PA_CHANNEL_POSITION_TOP_REAR_CENTER,
    PA_CHANNEL_POSITION_TOP_REAR_RIGHT,
};
// Taken from the table, so both searches follow its length; entries must stay in bit order.
constexpr int kBits = sizeof kPositions / sizeof kPositions[0];

quint64 bitOf(pa_channel_position_t position) {
    // The server's mono position is not in the table and shares the front centre bit.
    if (position == PA_CHANNEL_POSITION_MONO) {
        return AV_CH_FRONT_CENTER;
    }
    for (int bit = 0; bit < kBits; ++bit) {
        if (kPositions[bit] == position) {
            return quint64(1) << bit;
        }
    }
    return 0;
}
} // namespace

quint64 maskOf(const pa_channel_map &map) {
    quint64 mask = 0;
    for (int c = 0; c < map.channels; ++c) {
        const quint64 bit = bitOf(map.map[c]);
        // One unusable channel voids the whole mask, so a nonzero result has exactly one bit per
        // channel.
        if (bit == 0 || (mask & bit) != 0) {
            return 0;
        }
        mask |= bit;
    }
    return mask;
}

pa_channel_map mapOf(const AudioStreamFormat &format) {
    pa_channel_map map;
    pa_channel_map_init(&map);
    // Without this case, the table would label the single channel front centre instead of mono.
    if (format.channels == 1 && format.channelMask == AV_CH_FRONT_CENTER) {
        pa_channel_map_init_mono(&map);
        return map;
    }
    int channel = 0;
    for (int bit = 0;
         bit < kBits && channel < format.channels && channel < static_cast<int>(PA_CHANNELS_MAX);
         ++bit) {
        if (format.channelMask & (quint64(1) << bit)) {
            map.map[channel++] = kPositions[bit];
        }
    }
    // Fewer bits found than channels, such as mask 0x1 with 2 channels, means the partial map is
    // replaced below. Surplus bits are ignored: mask 0x7 with 2 channels gives front left and
    // front right.
    map.channels = static_cast<uint8_t>(channel);
    if (channel != format.channels) {
        pa_channel_map_init_auto(&map, static_cast<unsigned>(format.channels),
                                 PA_CHANNEL_MAP_DEFAULT);
    }
    return map;
}

} // namespace PulseChannelLayout
