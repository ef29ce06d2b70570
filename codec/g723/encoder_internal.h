// Pieces of the G.723.1 encoder shared between its source files (and reached
// by the tests): the stages of a frame's road, from input conditioning to
// frame packing, and the encoder's tables. The decoder's tables, LSP
// interpolation and comfort-noise generator are shared (decoder_internal.h).
//
// A stage returns false when one of the primitives it calls failed (a
// negative status); saturation warnings are results, not failures.
#pragma once

#include <array>
#include <cstdint>

#include "codec/g723/decoder_internal.h"
#include "primitives/common/status.h"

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
