// A plain open-loop SILK encoder for test streams: LPC analysis of real speech,
// NLSFs quantised stage by stage, subframe gains from the residual level and
// the residual itself as pulses (unvoiced frames only, no noise shaping).
#pragma once

#include <cstdint>
#include <vector>

namespace silktest {

// Encodes `pcm` (at khz kHz) into packets of `frames_per_packet` frames (0: one,
// two and three frames in turn).
std::vector<std::vector<std::uint8_t>> encode_speech(const std::vector<std::int16_t>& pcm, std::int32_t khz,
                                                     int frames_per_packet);

}  // namespace silktest
