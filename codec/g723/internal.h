// Pieces of the G.723.1 decoder shared between its source files (and reached
// by the tests): the unpacked frame, the stages of a frame's road and the
// printed tables.
#pragma once

#include <array>
#include <cstdint>

#include "codec/g723/g723.h"

enum : std::int32_t {
    G723_FRAME_UNTRANSMITTED = 0,
    G723_FRAME_ACTIVE = 1,
    G723_FRAME_SID = 2,
};

inline constexpr int G723_SUBFRAMES = 4;
inline constexpr int G723_SUBFRAME_SAMPLES = 60;
inline constexpr int G723_HISTORY = 145;
// History followed by the frame: the adaptive codebook of subframe m reads the
// 145 samples before 145 + 60 m.
inline constexpr int G723_EXCITATION = G723_HISTORY + G723_FRAME_SAMPLES;

// One frame as unpacked from its bits.
struct G723FrameParams {
    std::int16_t bad_frame;
    std::int32_t frame_type;
    std::int32_t rate;                  // 0 = 6.3 kbit/s, 1 = 5.3 kbit/s
    std::int32_t lsp_index;             // band 0 in bits 16-23, band 1 in 8-15, band 2 in 0-7
    std::int16_t olp_lag[2];            // subframes 0-1 and 2-3
    std::int16_t lag_offset[4];
    std::int16_t acb_gain_index[4];
    std::int16_t fcb_gain_index[4];     // of a SID frame, element 0 is the SID gain index
    std::int16_t grid[4];
    std::int16_t train[4];
    std::int16_t pulse_signs[4];
    std::int32_t pulse_positions[4];
};

// One record per subframe: 4096, then a1..a10 in Q13.
using G723Lpc = std::array<std::int16_t, 11>;

// Tables (tables.cpp).
struct G723SharpenRow {
    std::int16_t offset;  // lag offset -2 to 2; 60 switches sharpening off
    std::int16_t gain;    // Q15
};
extern const std::array<std::int16_t, 10> G723_LSP_DC;
extern const std::array<std::int16_t, 24> G723_FCB_GAINS;
extern const std::array<std::int16_t, 4> G723_PULSE_COUNT;
extern const std::array<std::int32_t, 4> G723_POSITION_LIMIT;
extern const std::array<std::array<std::int32_t, 30>, 6> G723_COMBINATORIAL;
extern const std::array<G723SharpenRow, 170> G723_SHARPEN;
extern const std::array<std::int16_t, 10> G723_PF_ZERO_WEIGHTS;
extern const std::array<std::int16_t, 10> G723_PF_POLE_WEIGHTS;
extern const std::array<std::int16_t, 3> G723_SID_BASE;
extern const std::array<std::int16_t, 4> G723_SID_FACTOR;

// The G723RateCode that the primitives take for a frame rate of 0 or 1.
inline std::int32_t g723_rate_code(std::int32_t rate) { return rate == 0 ? 4 : 2; }

// Unpacking.
std::uint32_t g723_read_bits(const std::uint8_t** pos, int* offset, int count);
void g723_unpack_frame(const std::uint8_t* frame, G723FrameParams* params);

// Active frames.
void g723_lsp_interpolate(const std::int16_t* lsp, const std::int16_t* previous, G723Lpc* lpc);
void g723_fixed_codebook_vector(std::int32_t positions, std::int16_t signs, std::int16_t fcb_gain_index,
                                std::int16_t grid, std::int16_t acb_gain_index, int subframe,
                                std::int32_t rate, std::int16_t* out, std::int32_t* sharpen_offset,
                                std::int16_t* sharpen_gain);
// Builds the frame's excitation in excitation[145..384] (history already loaded).
void g723_active_excitation(const G723FrameParams& params, std::int16_t* excitation);
// The LSP stage shared by active and erased frames: fills lpc, moves
// previous_lsp on, loads the history into excitation[0..144]; returns the
// frame's LSP vector in lsp.
void g723_lsp_stage(G723DecoderState* state, const G723FrameParams& params, std::int16_t* lsp,
                    G723Lpc* lpc, std::int16_t* excitation);

// Erased frames.
void g723_concealment_info(std::int16_t* excitation, std::int16_t lag1, std::int16_t* sid_gain,
                           std::int16_t* cng_gain, std::int16_t* conceal_lag);
void g723_conceal_excitation(std::int16_t* excitation, std::int16_t* out, std::int16_t conceal_lag,
                             std::int16_t conceal_gain, std::int16_t* conceal_seed);

// Comfort noise.
void g723_decode_comfort_noise(G723DecoderState* state, G723FrameParams* params, std::int16_t* out,
                               G723Lpc* lpc);
void g723_sid_gain_decode(std::int32_t index, std::int16_t* gain);
void g723_sid_gain_quantize(const std::int16_t* energies, const std::int16_t* shifts, int count,
                            std::int32_t* index);
// Segment search of the quantiser on the prepared energy x (0 to 231232).
std::int32_t g723_sid_gain_index(std::int32_t x);
void g723_comfort_noise_excitation(std::int16_t gain, std::int16_t* history, std::int16_t* out,
                                   std::int16_t* seed, std::int16_t* olp_lag, std::int16_t* lag_offset,
                                   std::int16_t* acb_gain_index, std::int32_t rate);

// Post-filter.
std::int16_t g723_tilt_factor(std::int16_t tilt_ratio);
void g723_pitch_postfilter_params(const std::int16_t* excitation, const G723FrameParams& params,
                                  std::int16_t lag[4], std::int16_t w_lag[4], std::int16_t w_cur[4]);
void g723_postfilter_subframe(G723DecoderState* state, std::int16_t* y, const std::int16_t* a);
