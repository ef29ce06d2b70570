// Results of the G.729 and G.723.1 codec layers.
#pragma once

#include <cstdint>

using CodecResult = std::int32_t;

enum : CodecResult {
    CODEC_OK = 0,
    CODEC_ERR_NULL = -3,     // a required pointer is null
    CODEC_ERR_SIZE = -4,     // the state's size word is below 1 (never initialised)
    CODEC_ERR_INVALID = -5,  // wrong magic word, or a value out of range
    CODEC_ERR_FAILED = -6,   // bad direction, or the frame coder / set-up failed
};
