// Stand-in SILK encoders for the tests, the samples and the benchmark: the
// codec's own quantisers (NLSF tree search, gain quantiser, LTP codebook
// search, noise-shaping quantiser) driven by the plain analysis of
// quantiser_road.h, without noise shaping, so that the decoded speech follows
// the input closely.
#pragma once

#include <cstdint>
#include <vector>

namespace silktest {

// Encodes `pcm` (at khz kHz) into packets of `frames_per_packet` frames (0: one,
// two and three frames in turn), every frame unvoiced.
std::vector<std::vector<std::uint8_t>> encode_speech(const std::vector<std::int16_t>& pcm, std::int32_t khz,
                                                     int frames_per_packet);

// The same with voiced frames: pitch lags and LTP rows where the input is
// periodic.  `pulses_per_rms` sets the gains: the residual's RMS in pulse units
// (the bit rate).
std::vector<std::vector<std::uint8_t>> encode_speech_closed_loop(const std::vector<std::int16_t>& pcm,
                                                                 std::int32_t khz, int frames_per_packet,
                                                                 double pulses_per_rms = 2.5);

}  // namespace silktest
