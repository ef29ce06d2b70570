// Pieces of the G.723.1 codec shared between its source files (and reached
// by the tests): the unpacked frame, the printed tables, and the stages of a
// frame's road through the decoder and through the encoder.
#pragma once

#include <array>
#include <cstdint>

#include "codec/g723/g723.h"
#include "primitives/common/status.h"
#include "primitives/fixed/fixed_tables.h"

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
// The mean LSP vector, the fixed-codebook gains, the pulse counts and the
// position-code binomials are the primitives' own copies (the multipulse
// search codes with them).
inline constexpr const std::array<std::int16_t, 10>& G723_LSP_DC = LSP_DC;
inline constexpr const std::array<std::int16_t, 24>& G723_FCB_GAINS = MPMLQ_GAINS;
inline constexpr const std::array<std::int16_t, 4>& G723_PULSE_COUNT = MPMLQ_PULSES;
inline constexpr const std::array<std::array<std::int32_t, 30>, 6>& G723_COMBINATORIAL = MPMLQ_COMBINATORIAL;
extern const std::array<std::int32_t, 4> G723_POSITION_LIMIT;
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

// ================================================================ encoder ==
//
// A stage returns false when one of the primitives it calls failed (a
// negative status); saturation warnings are results, not failures.

inline bool g723_failed(PrimStatus status) { return status < 0; }

// Doublings that bring a positive v above 0x3FFFFFFF: 0 when it already is
// there, and 0 for v <= 0, which no doubling would bring there.
int g723_doublings(std::int32_t v);

// ----------------------------------------------------------------- tables --

extern const std::array<std::int16_t, 10> G723_WEIGHT_ZERO_TABLE;
extern const std::array<std::int16_t, 10> G723_WEIGHT_POLE_TABLE;
extern const std::array<std::int32_t, 11> G723_VAD_THRESHOLD_BASE;
extern const std::array<std::int16_t, 11> G723_VAD_THRESHOLD_SLOPE;

// Peak gain of each adaptive-codebook gain row, Q13: in the 85-row table (0
// for rows 85 and above) and in the 170-row table (tables_designed.cpp).
struct G723TamingRow {
    std::int16_t bound85;
    std::int16_t bound170;
};
extern const std::array<G723TamingRow, 170> G723_TAMING_GAINS;

// -------------------------------------------------- analysis (lpc_analysis) --

struct G723Analysis {
    std::int16_t lpc[4][10];     // unquantised LPC of each subframe's window, Q13
    std::int16_t acf[4][11];     // the windows' autocorrelations
    std::int16_t exponent[4];    // and their exponents
};

// High-pass (G723_MODE_HIGHPASS) or halving of the input into x[240].
bool g723_condition_input(G723EncoderState* state, const std::int16_t* input, std::int16_t* x);
// Four windows over input_history and x, one Levinson recursion each; shifts
// one bit per window into sine_history.
bool g723_lpc_analysis(G723EncoderState* state, const std::int16_t* x, G723Analysis* analysis);
// Keeps the low 15 bits of the history; *flag is -1 when 14 or 15 of them are
// set (a near-sinusoidal input), else 1.
void g723_sine_detect(std::uint16_t* history, std::int16_t* flag);

// ------------------------------------- weighting and pitch (perceptual_weighting)

// The four pole-zero coefficient sets A(z/0.9) / A(z/0.5): ten numerator,
// then ten denominator coefficients each.
using G723Weights = std::array<std::int16_t, 20>;

bool g723_weighting_coefficients(const G723Analysis& analysis, G723Weights* w);
// Weights the 240 delayed samples in place with the state's filter memory.
bool g723_weight_frame(G723EncoderState* state, const G723Weights* w, std::int16_t* frame);
// The open-loop lags of both halves of the weighted frame; d[385] receives
// weighted_history and the frame, normalised.
bool g723_open_loop_pitch(const G723EncoderState& state, const std::int16_t* weighted, std::int16_t* d,
                          std::int16_t* olp_lag);

// Harmonic noise shaping of one subframe: the lag and (positive, Q15) gain of
// the filter 1 - g z^-lag.
struct G723HarmonicNoise {
    std::int16_t lag;
    std::int16_t gain;
};

// -------------------------------------- subframe filters (subframe_filters) --

// Impulse response h[60] of synthesis, weighting and harmonic noise shaping
// of subframe k (h[0] is 8192 for a unit gain).
bool g723_impulse_response(const G723EncoderState& state, const G723Lpc& q, const G723Weights& w,
                           G723HarmonicNoise shaping, std::int16_t* h);
// Subtracts from t the ringing of the coder's filters, harmonically filtered;
// moves error_history on by one subframe.
bool g723_subtract_ringing(G723EncoderState* state, const G723Lpc& q, const G723Weights& w,
                           G723HarmonicNoise shaping, std::int16_t* t);
// Runs the subframe's excitation e[60] through the coder's synthesis and
// weighting filters, updating their memories, into error_history[85..144].
bool g723_track_output(G723EncoderState* state, const G723Lpc& q, const G723Weights& w, const std::int16_t* e);

// ---------------------------------------- excitation search (excitation_search)

// t[i] -= v * h rounded at 2^-14: the filtered adaptive contribution.
bool g723_subtract_adaptive_contribution(const std::int16_t* v, const std::int16_t* h, std::int16_t* t);
// Fixed codebook of subframe k: fills its fields of params and leaves the
// gain-scaled fixed vector in t; h may be modified.
bool g723_fixed_codebook_search(G723EncoderState* state, G723FrameParams* params, std::int16_t* t,
                                std::int16_t* h, int k);
// Gain of the 5.3 kbit/s codeword from the target t and the filtered codeword
// y: the nearest of G723_FCB_GAINS and its index.
void g723_quantize_fcb_gain(const std::int16_t* t, const std::int16_t* y, std::int16_t* gain,
                            std::int32_t* index, std::int16_t* scratch);

// --------------------------------------------------------- taming (taming) --

// Moves the excitation error bounds on by one subframe of lag L, offset l,
// gain index g at rate 0 (6.3 kbit/s) or 1.
void g723_update_taming_error(std::int32_t* taming_error, std::int16_t L, std::int16_t l, std::int16_t g,
                              std::int32_t rate);

// -------------------------------------------- voice activity detection (vad) --

void g723_vad_init(G723VadState* vad);
// Type 1 (active) or 0 for the conditioned frame x[240].
bool g723_vad_detect(const std::int16_t* x, const std::int16_t* vad_filter, const std::int16_t* vad_lags,
                     std::int16_t sine_flag, std::int32_t* type, std::int32_t* adaptation, G723VadState* vad);

// ------------------------------------ comfort noise (encode_comfort_noise) --

// Adds the frame's four windows to acf_history (every frame).
void g723_cng_accumulate_acf(G723EncoderState* state, const std::int16_t (*acf)[11], const std::int16_t* exponent);
// Autocorrelation of the inverse filter with coefficients a[10] (Q13), and
// its exponent.
void g723_cng_filter_acf(const std::int16_t* a, std::int16_t* out, std::int16_t* shift);
// True when the SID filter (filter_acf) still fits the current frame.
bool g723_sid_filter_fits(const G723EncoderState& state);
// An inactive frame: SID or untransmitted (params->frame_type), the comfort
// noise excitation e[240] and the four LPC sets.
bool g723_encode_comfort_noise(G723EncoderState* state, G723FrameParams* params, std::int16_t* e, G723Lpc* lpc);

// --------------------------------------------------------- packing (pack) --

// Writes the frame's bytes (24, 20, 4 or 1) and returns their count.
int g723_pack_frame(const G723FrameParams& params, std::uint8_t* out);
