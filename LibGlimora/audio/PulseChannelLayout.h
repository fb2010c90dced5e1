#pragma once

#include "AudioEndpoint.h"
#include "libglimora_export.h"

#include <pulse/pulseaudio.h>

#include <QtGlobal>

// Between the sound server's channel positions and the resampler's channel-layout bits.
namespace PulseChannelLayout {

// The layout bits of a server channel map, one per channel; 0 when a position has no bit or
// appears twice, so that no layout can be read from the map.
LIBGLIMORA_EXPORT quint64 maskOf(const pa_channel_map &map);

// The server channel map of a stream in the format: its channels in the order of their layout
// bits, the order the resampler reads them in. The server's usual map for the channel count
// when the format has no mask.
LIBGLIMORA_EXPORT pa_channel_map mapOf(const AudioStreamFormat &format);

} // namespace PulseChannelLayout
