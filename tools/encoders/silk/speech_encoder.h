// Plain SILK encoders for the tests, the samples and the benchmark: LPC
// analysis of real speech, NLSFs quantised stage by stage, subframe gains from
// the residual level and the residual itself as pulses (unvoiced frames only,
// no noise shaping).
#pragma once

#include <cstdint>
#include <vector>

namespace silktest {

// Encodes `pcm` (at khz kHz) into packets of `frames_per_packet` frames (0: one,
// two and three frames in turn).
std::vector<std::vector<std::uint8_t>> encode_speech(const std::vector<std::int16_t>& pcm, std::int32_t khz,
                                                     int frames_per_packet);

// Closed-loop variant with voiced frames: pitch lag and LTP rows from the input,
// pulses chosen sample by sample against a copy of the decoder's own state so
// that the decoded output follows the input.
// `pulses_per_rms` sets the gain: the residual's RMS in pulse units (the bit rate).
std::vector<std::vector<std::uint8_t>> encode_speech_closed_loop(const std::vector<std::int16_t>& pcm,
                                                                 std::int32_t khz, int frames_per_packet,
                                                                 double pulses_per_rms = 2.5);

}  // namespace silktest
