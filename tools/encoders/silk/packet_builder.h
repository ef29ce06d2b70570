// Builds SILK packets with the codec's own parameter and pulse writers.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "codec/silk/internal.h"

namespace silktest {

struct Frame {
    SilkFrameIndices ix{};
    std::vector<std::int8_t> pulses;  // frame_length values
    std::int32_t vad = 1;
};

// Codes the frames as one packet at `khz`; every frame but the last ends with
// termination 1, the last with `last_termination`.  `extra` bytes are appended
// after the coded stream (the redundancy that terminations 2 and 3 announce).
std::vector<std::uint8_t> make_packet(std::int32_t khz, const std::vector<Frame>& frames,
                                      std::int32_t last_termination = 0, std::int32_t extra = 0,
                                      std::int32_t* prev_type_offset = nullptr);

// A valid frame with random indices and pulses.
Frame random_frame(std::mt19937& rng, std::int32_t khz, bool first_in_packet, int pulse_scale = 3);

// A quiet unvoiced frame: mid gains, all-zero pulses.
Frame plain_frame(std::int32_t khz, std::int32_t signal_type = 1);

std::int32_t nlsf_stage_count(std::int32_t khz, std::int32_t signal_type);
std::int32_t nlsf_stage_size(std::int32_t khz, std::int32_t signal_type, std::int32_t stage);

}  // namespace silktest
