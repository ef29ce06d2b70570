// iLBC decoder: 30 ms frames (50 bytes, 240 samples) and 20 ms frames
// (38 bytes, 160 samples) at 8 kHz, single precision.
#pragma once

#include <cstdint>

// The whole decoder memory, owned by the caller. The layout keeps the size of
// the 32-bit record (4024 bytes): the bit-allocation table is named by an
// index instead of a pointer.
struct IlbcDecoderState {
    std::int32_t mode;                   // 30 or 20
    std::int32_t block_length;           // samples per frame
    std::int32_t subblock_count;         // 40-sample sub-blocks per frame
    std::int32_t coded_subblock_count;   // sub-blocks coded outside the start state
    std::int32_t frame_bytes;
    std::int32_t frame_words;
    std::int32_t lsf_sets;
    std::int32_t state_short_length;     // scalar-coded start-state samples
    std::int32_t bit_allocation;         // 0: 30 ms table, 1: 20 ms table
    float synthesis_memory[10];
    float previous_lsf[10];
    std::int32_t last_lag;
    std::int32_t plc_lag;
    std::int32_t concealed_count;
    std::int32_t previous_concealed;
    std::int32_t previous_enhancer_concealed;
    float previous_lpc[11];
    float previous_residual[240];
    float periodicity;
    std::uint32_t seed;
    float previous_lpcs[6][11];
    float hp_memory[4];
    std::int32_t use_enhancer;
    float enhancer_history[640];
    float enhancer_periods[8];
};

static_assert(sizeof(IlbcDecoderState) == 4024, "decoder record keeps its 32-bit size");

// Sets up the record for mode 30 or 20 and returns the samples per frame.
// Any other mode ends the process with status 2.
int ilbc_decoder_init(IlbcDecoderState* state, int mode, int use_enhancer);

// Writes block_length samples at the 16-bit scale. mode 1: the frame_bytes
// bytes at `frame` are decoded (or concealed when they fail the frame checks);
// mode 0: the frame is lost and `frame` is not read.
void ilbc_decode_frame(float out[], const std::uint8_t frame[], IlbcDecoderState* state, int mode);
