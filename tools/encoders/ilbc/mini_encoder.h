// A small iLBC encoder for the tests, the samples and the benchmark, built
// from the codec's analysis and quantisation routines: it writes frames the
// decoder can take back.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/ilbc/internal.h"

struct MiniEncoder {
    IlbcDecoderState shadow;  // geometry and the LSF memory the decoder will have
    float analysis_past[120];
    float fir_memory[10];
};

void mini_encoder_init(MiniEncoder* enc, int mode);
// Encodes block_length samples into frame_bytes bytes; also returns the parameters.
IlbcFrameParams mini_encode(MiniEncoder* enc, const float speech[], std::uint8_t frame[]);

// Whole-signal helpers: frames of `mode` ms for every whole block of the input.
std::vector<std::uint8_t> mini_encode_signal(const std::vector<float>& speech, int mode);
std::vector<float> decode_signal(const std::vector<std::uint8_t>& stream, int mode, int enhancer);
