// Private records and stage entry points of the SILK decoder.
#pragma once

#include <cmath>
#include <cstdint>

#include "codec/silk/range_coder.h"
#include "codec/silk/silk.h"
#include "codec/silk/tables.h"

// ---------------------------------------------------------------- arithmetic
// Wrap-around is wanted in several places of the format; signed overflow is not
// allowed in C++, so those sums go through unsigned arithmetic.
inline std::int32_t add_w(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t sub_w(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
inline std::int32_t mul_wrap(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
inline std::int32_t shl_w(std::int32_t a, int n) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << n);
}
// floor(a * b / 2^16) from the exact product, low 32 bits kept.
inline std::int32_t smulw(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint64_t>((static_cast<std::int64_t>(a) * b) >> 16));
}
// floor(a * b / 2^32).
inline std::int32_t smmul(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(a) * b) >> 32);
}
inline std::int32_t rshr(std::int32_t x, int n) {
    return n == 1 ? (x >> 1) + (x & 1) : add_w(x >> (n - 1), 1) >> 1;
}
inline std::int32_t rshr64(std::int64_t x, int n) {
    return static_cast<std::int32_t>(static_cast<std::uint64_t>(((x >> (n - 1)) + 1) >> 1));
}
inline std::int16_t sat16(std::int32_t x) {
    return static_cast<std::int16_t>(x > 32767 ? 32767 : (x < -32768 ? -32768 : x));
}
inline std::int32_t silk_next_random(std::int32_t seed) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(seed) * 196314165u + 907633515u);
}
// r >> s for s > 0; for s <= 0, r << -s saturated to the 32-bit range.
inline std::int32_t silk_shift_sat(std::int32_t r, int s) {
    if (s <= 0) {
        const int ls = -s;
        if (ls >= 31) return r > 0 ? 2147483647 : (r < 0 ? (-2147483647 - 1) : 0);
        const std::int32_t hi = 2147483647 >> ls;
        const std::int32_t lo = (-2147483647 - 1) >> ls;
        if (r > hi) r = hi;
        if (r < lo) r = lo;
        return shl_w(r, ls);
    }
    if (s < 32) return r >> s;
    return 0;
}
// Approximate 2^q / b for b > 0.
std::int32_t silk_inverse32(std::int32_t b, int q);
// Approximate (a << 16) / b for positive a and b, Q16.
std::int32_t silk_div32_q16(std::int32_t a, std::int32_t b);

// ---------------------------------------------------------------- records
inline constexpr int SILK_MAX_FRAME = 480;
inline constexpr int SILK_MAX_ORDER = 16;

struct SilkFrameParams {
    std::int32_t pitch_lags[4];
    std::int32_t gains_q16[4];
    std::int32_t seed;
    std::int16_t lpc_q12[2][16];
    std::int16_t ltp_q14[20];
    std::int32_t ltp_scale_q14;
    std::int32_t periodicity;
    std::int32_t rate_level;
    std::int32_t offset_type;
    std::int32_t signal_type;
    std::int32_t nlsf_interp_q2;
};

// One frame's indices as the stream carries them: what the frame reader
// produces and the writers code.  The encoder's frame control begins with
// this record.
struct SilkFrameIndices {
    std::int32_t lag_index;
    std::int32_t contour_index;
    std::int32_t periodicity_index;
    std::int32_t ltp_indices[4];
    std::int32_t nlsf_indices[10];
    std::int32_t nlsf_interp_q2;
    std::int32_t gain_indices[4];
    std::int32_t seed;
    std::int32_t ltp_scale_index;
    std::int32_t rate_level_index;  // read by the decoder; the pulse writer picks its own
    std::int32_t offset_type;
    std::int32_t signal_type;
};

enum : std::int32_t { SILK_CONV_COPY = 0, SILK_CONV_UP2, SILK_CONV_INTERP, SILK_CONV_DOWN_FIR };
enum : std::int32_t { SILK_STAGE_NONE = 0, SILK_STAGE_2X, SILK_STAGE_4X };
enum : std::int32_t { SILK_UP2_HQ = 0, SILK_UP2_LQ = 1 };

struct SilkResampler {
    std::int32_t iir_state[6];
    std::int32_t fir_state[16];
    std::int32_t down2_state[2];
    std::int32_t converter;
    std::int32_t up2_stage;
    std::int32_t batch_size;
    std::int32_t inv_ratio_q16;
    std::int32_t fir_phases;
    std::int32_t input_2x;
    std::int32_t coefficients;  // table number, see resampler.cpp (an index keeps the record position-free)
    std::int32_t pre_down_state[2];
    std::int32_t post_up_state[2];
    std::int32_t pre_down;
    std::int32_t post_up;
    std::int32_t batch_size_pre_post;
    std::int32_t ratio_q16;
    std::int32_t pre_down_count;
    std::int32_t post_up_count;
    std::int32_t magic;
};

std::int32_t silk_resampler_setup(SilkResampler* rs, std::int32_t in_rate, std::int32_t out_rate);
std::int32_t silk_resampler_run(SilkResampler* rs, std::int16_t* out, const std::int16_t* in, std::int32_t n);
std::int32_t silk_resampler_clear(SilkResampler* rs);
// Encoder-side fixed converters: state[6] (4 history words, AR2 pair) and
// state[8] (6 history words, AR2 pair).
void silk_down2_3(std::int32_t* state, std::int16_t* out, const std::int16_t* in, std::int32_t n);
void silk_down3(std::int32_t* state, std::int16_t* out, const std::int16_t* in, std::int32_t n);

struct SilkConcealment {
    std::int32_t pitch_lag_q8;
    std::int16_t ltp_q14[5];
    std::int16_t prev_lpc_q12[16];
    std::int32_t last_frame_lost;
    std::int32_t seed;
    std::int16_t random_scale_q14;
    std::int32_t conc_energy;
    std::int32_t conc_energy_shift;
    std::int16_t prev_ltp_scale_q14;
    std::int32_t prev_gains_q16[4];
    std::int32_t internal_khz;
};

struct SilkComfortNoise {
    std::int32_t exc_buf_q10[480];
    std::int32_t smth_nlsf_q15[16];
    std::int32_t synth_state[16];
    std::int32_t smth_gain_q16;
    std::int32_t seed;
    std::int32_t internal_khz;
};

struct SilkDecoderState {
    SilkRangeCoder range_coder;
    std::int32_t prev_inv_gain_q16;
    std::int32_t ltp_state_q16[960];
    std::int32_t lpc_state_q14[136];
    std::int32_t excitation_q10[480];
    std::int32_t residual_q10[480];
    std::int16_t history[960];
    std::int32_t prev_lag;
    std::int32_t last_gain_index;
    std::int32_t last_gain_index_enh;
    std::int32_t prev_type_offset;
    std::int32_t hp_state[2];
    std::int32_t hp_a;  // row of SILK_HP_A (by internal rate); a row number keeps the record position-free
    std::int32_t hp_b;  // 0: SILK_HP_B, the only feed-forward set
    std::int32_t internal_khz;
    std::int32_t prev_api_rate;
    std::int32_t frame_length;
    std::int32_t subframe_length;
    std::int32_t lpc_order;
    std::int32_t prev_nlsf_q15[16];
    std::int32_t first_frame_after_reset;
    std::int32_t bytes_left;
    std::int32_t frames_decoded;
    std::int32_t frames_in_packet;
    std::int32_t more_frames;
    std::int32_t termination;
    SilkResampler resampler;
    std::int32_t nlsf_codebooks[2];  // voiced, unvoiced: 16 or 10 for the codebook of that order
    std::int32_t vad_flag;
    std::int32_t no_fec_counter;
    std::int32_t fec_offset;
    SilkComfortNoise cng;
    std::int32_t loss_count;
    std::int32_t prev_signal_type;
    SilkConcealment plc;
};

struct SilkPacketContents {
    std::int32_t frames;
    std::int32_t internal_khz;
    std::int32_t fec_code;
    std::int32_t corrupt;
    std::int32_t vad_flags[5];
    std::int32_t signal_types[5];
};

// ---------------------------------------------------------------- decoder
std::int32_t silk_clear_decoder_state(SilkDecoderState* st);
void silk_set_internal_rate(SilkDecoderState* st, std::int32_t khz);
std::int32_t silk_process_frame(SilkDecoderState* st, std::int16_t* out, std::int16_t* count,
                                const std::uint8_t* payload, std::int32_t length, std::int32_t lost,
                                std::int32_t* bytes_used);
const char* silk_version();
void silk_packet_contents(const std::uint8_t* payload, std::int32_t length, SilkPacketContents* contents);
void silk_find_fec_payload(const std::uint8_t* payload, std::int32_t length, std::int32_t lost_offset,
                           std::uint8_t* out, std::int16_t* count);

// ---------------------------------------------------------------- frame fields
// Reads one frame's fields and pulses from the decoder's range coder.  Only
// the reading context moves (type/offset context, VAD flag, termination,
// bytes left); the decoder's signal state is untouched, so a frame that fails
// leaves nothing behind.  `khz` receives the frame's internal rate: the one
// coded on a packet's first frame, else the decoder's.
void silk_read_frame_indices(SilkDecoderState* st, std::int32_t* khz, SilkFrameIndices* ix, std::int32_t* pulses);
// Applies a cleanly read frame: the rate switch it carries, then its gains,
// NLSFs and LPC (interpolated, widened after a loss), pitch lags and LTP taps.
void silk_decode_frame_params(SilkDecoderState* st, std::int32_t khz, const SilkFrameIndices* ix,
                              SilkFrameParams* p);
void silk_pitch_lags_from_index(std::int32_t lag_index, std::int32_t contour_index, SilkFrameParams* p,
                                std::int32_t khz);
void silk_dequantize_gains(std::int32_t* gains_q16, const std::int32_t* indices, std::int32_t* running,
                           std::int32_t conditional);
// The Q16 gain of a running gain index (taken as 16 bits), as both sides rebuild it.
std::int32_t silk_gain_from_index(std::int32_t index);
std::int32_t silk_exp2_q7(std::int32_t x);
std::int32_t silk_log2_q7(std::int32_t x);
const std::uint16_t* silk_lag_cdf(std::int32_t khz, std::int32_t* start);
const std::uint16_t* silk_ltp_cdf(std::int32_t periodicity, std::int32_t* start);
const std::int16_t* silk_ltp_row(std::int32_t periodicity, std::int32_t index);
// Code lengths of an LTP codebook's rows, 1/64 bit.
const std::int16_t* silk_ltp_rates(std::int32_t periodicity);
// Rows of an LTP codebook: 10, 20 or 40.
std::int32_t silk_ltp_rows(std::int32_t periodicity);

// ---------------------------------------------------------------- pulses
void silk_read_pulses(SilkRangeReader& rd, SilkFrameIndices* ix, std::int32_t* pulses, std::int32_t frame_length);
void silk_read_pulses(SilkRangeCoder* rc, SilkFrameIndices* ix, std::int32_t* pulses, std::int32_t frame_length);
void silk_shell_split_decode(std::int32_t* pulses, SilkRangeCoder* rc, std::int32_t sum);
void silk_read_signs(SilkRangeReader& rd, std::int32_t* pulses, std::int32_t length, std::int32_t signal_type,
                     std::int32_t offset_type, std::int32_t rate_level);
void silk_shell_encode(SilkRangeCoder* rc, const std::int32_t* pulses);

// ---------------------------------------------------------------- NLSF and LPC
// The codebook of an LPC order (10 or 16) for a signal type (0 voiced, 1 unvoiced).
const SilkNlsfCodebook* silk_nlsf_codebook(std::int32_t order, std::int32_t signal_type);
// out = x0 + ((x1 - x0) * factor_q2 >> 2), the NLSF interpolation of both sides.
void silk_interpolate_i32(std::int32_t* out, const std::int32_t* x0, const std::int32_t* x1, std::int32_t factor_q2,
                          std::int32_t d);
void silk_nlsf_stage_sum(std::int32_t* nlsf_q15, const SilkNlsfCodebook* cb, const std::int32_t* indices,
                         std::int32_t order);
void silk_nlsf_enforce_spacing(std::int32_t* nlsf_q15, const std::int32_t* min_spacing_q15, std::int32_t order);
void silk_nlsf_to_lpc(std::int16_t* a_q12, const std::int32_t* nlsf_q15, std::int32_t order);
void silk_nlsf_to_lpc_stable(std::int16_t* a_q12, const std::int32_t* nlsf_q15, std::int32_t order);
std::int32_t silk_inverse_prediction_gain(std::int32_t* inv_gain_q30, const std::int16_t* a_q12, std::int32_t order);
std::int32_t silk_inverse_prediction_gain_q24(std::int32_t* inv_gain_q30, const std::int32_t* a_q24,
                                              std::int32_t order);
void silk_chirp_i16(std::int16_t* a, std::int32_t order, std::int32_t factor_q16);
void silk_chirp_i32(std::int32_t* a, std::int32_t order, std::int32_t factor_q16);
void silk_insertion_sort_i32(std::int32_t* values, std::int32_t count);
void silk_insertion_sort_increasing_i32(std::int32_t* values, std::int32_t* indices, std::int32_t total,
                                        std::int32_t kept);
void silk_insertion_sort_decreasing_i16(std::int16_t* values, std::int32_t* indices, std::int32_t total,
                                        std::int32_t kept);

// ---------------------------------------------------------------- synthesis
void silk_synthesize_frame(SilkDecoderState* st, SilkFrameParams* p, std::int16_t* out, const std::int32_t* pulses);
// Brings the memories to subframe k's gain before its synthesis: the LTP
// memory ending at `ltp_end` (voiced only) is re-whitened from the output
// history where the subframe starts an LPC set, otherwise its last lag + 2
// values are scaled by the ratio of the previous inverse gain to the new one,
// as are the LPC memory's 16 history words.
void silk_rescale_to_subframe_gain(SilkDecoderState* st, const SilkFrameParams* p, std::int32_t k, std::int32_t lag,
                                   std::int32_t ltp_end, std::int32_t voiced);
void silk_ma_filter(const std::int16_t* in, const std::int16_t* coef_q12, std::int32_t* state, std::int16_t* out,
                    std::int32_t len, std::int32_t order);
void silk_lpc_synthesis_even(const std::int16_t* in, const std::int16_t* coef_q12, std::int32_t gain_q26,
                             std::int32_t* state, std::int16_t* out, std::int32_t len, std::int32_t order);
void silk_lpc_synthesis_order16(const std::int16_t* in, const std::int16_t* coef_q12, std::int32_t gain_q26,
                                std::int32_t* state, std::int16_t* out, std::int32_t len);
void silk_short_term_subframe(SilkDecoderState* st, const std::int16_t* A, const std::int32_t* residual,
                              std::int32_t* sig_q10, std::int32_t L);
void silk_lpc_analysis_i16(const std::int16_t* in, const std::int16_t* coef_q12, std::int16_t* state,
                           std::int16_t* out, std::int32_t len, std::int32_t order);

// ---------------------------------------------------------------- loss, noise, high-pass
void silk_loss_reset(SilkDecoderState* st);
void silk_loss_handler(SilkDecoderState* st, SilkFrameParams* p, std::int16_t* out, std::int32_t length,
                       std::int32_t lost);
void silk_loss_update(SilkDecoderState* st, const SilkFrameParams* p);
void silk_loss_conceal(SilkDecoderState* st, SilkFrameParams* p, std::int16_t* out);
void silk_loss_glue(SilkDecoderState* st, const SilkFrameParams* p, std::int16_t* signal, std::int32_t length);
void silk_energy_with_shift(std::int32_t* energy, std::int32_t* shift, const std::int16_t* x, std::int32_t length);
void silk_comfort_noise_reset(SilkDecoderState* st);
void silk_comfort_noise(SilkDecoderState* st, const SilkFrameParams* p, std::int16_t* signal, std::int32_t length);
void silk_biquad_filter(const std::int16_t* in, const std::int16_t* b_q13, const std::int16_t* a_q13,
                        std::int32_t* state, std::int16_t* out, std::int32_t len);

// ---------------------------------------------------------------- writers
// The fields of SilkEncoderState that the writers read.
struct SilkFrameWriterState {
    std::int32_t internal_khz;
    std::int32_t frames_in_payload;
    std::int32_t frame_length;
    std::int32_t prev_type_offset;
    std::int32_t vad_flag;
};
void silk_write_frame_params(SilkFrameWriterState* st, const SilkFrameIndices* ix, SilkRangeCoder* rc,
                             const std::int8_t* pulses);
void silk_write_pulses(SilkRangeCoder* rc, std::int32_t signal_type, std::int32_t offset_type,
                       const std::int8_t* pulses, std::int32_t frame_length);
void silk_write_signs(SilkRangeCoder* rc, const std::int8_t* pulses, std::int32_t length, std::int32_t signal_type,
                      std::int32_t offset_type, std::int32_t rate_level);
// At most what one symbol of `cdf` adds to a range coder's length, in bits.
std::int32_t silk_most_bits(const std::uint16_t* cdf);
// At most what one frame at `khz` whose pulses are all zero adds to a packet,
// in bytes, its terminator included, whatever its other fields.
std::int32_t silk_most_bytes_without_pulses(std::int32_t khz);

// ================================================================ encoder
// The encoder analyses in single precision and quantises in fixed point.  Its
// reconstruction uses the decoder's dequantisers and the same synthesis
// arithmetic, so that what it quantises against is what the decoder will hear.

// Products of the quantisers: mul_w takes the low 16 bits of b as a signed
// value, mul_wt its high 16 bits, mul_ww all of it; each is the product
// shifted right by 16, low 32 bits kept.
inline std::int32_t mul_w(std::int32_t a, std::int32_t b) {
    return smulw(a, static_cast<std::int16_t>(b));
}
inline std::int32_t mul_wt(std::int32_t a, std::int32_t b) {
    return smulw(a, b >> 16);
}
inline std::int32_t mul_ww(std::int32_t a, std::int32_t b) {
    return smulw(a, b);
}
// Float to int32, half away from zero, saturated; NaN gives 0 (the bridge
// never hands undefined conversions to the fixed-point side).
inline std::int32_t silk_round_to_int(float x) {
    if (!(x == x)) return 0;
    if (x >= 2147483647.0f) return 2147483647;
    if (x <= -2147483648.0f) return -2147483647 - 1;
    // x - 0.5 below zero, x + 0.5 above (at zero either truncates to 0),
    // without a branch on a sign that speech flips at random.
    return static_cast<std::int32_t>(x + std::copysign(0.5f, x));
}
// The same, then limited to the 16-bit range.
inline std::int16_t silk_round_to_i16(float x) {
    return sat16(silk_round_to_int(x));
}

// ---------------------------------------------------------------- encoder records
inline constexpr std::int32_t SILK_LTP_ORDER = 5;
inline constexpr std::int32_t SILK_MAX_NSQ_STATES = 4;
inline constexpr std::int32_t SILK_MAX_NLSF_SURVIVORS = 16;

// One frame's indices and float parameters, filled by the analysis steps.
struct SilkEncoderFrameControl {
    SilkFrameIndices ix;
    std::int32_t pitch_lags[4];
    std::int32_t lbrr_usage;
    float gains[4];
    float pred_coef[2][16];  // [0] first half frame (interpolated), [1] second
    float ltp_coef[20];
    float ltp_scale;
    float ar1[64];
    float ar2[64];
    float lf_ma_shaping[4];
    float lf_ar_shaping[4];
    float gains_pre[4];
    float harm_boost[4];
    float tilt[4];
    float harm_shape_gain[4];
    float lambda;
    float input_quality;
    float coding_quality;
    float pitch_freq_low_hz;
    float current_snr_db;
    float sparseness;
    float pred_gain;
    float ltp_pred_cod_gain;
    float input_quality_bands[4];
    float input_tilt;
    float res_nrg[4];
};

// The quantiser's copy of the decoder's synthesis state, plus its shaping memories.
struct SilkNsqState {
    std::int16_t output_history[960];      // previous frame, then the frame being quantised
    std::int32_t shaping_history_q10[960];
    std::int32_t lpc_state_q14[152];       // 32 past outputs, then room for one subframe
    std::int32_t ar_shaping_state_q14[16];
    std::int32_t lf_shaping_state_q12;
    std::int32_t previous_lag;
    std::int32_t ltp_index;
    std::int32_t shaping_index;
    std::int32_t seed;
    std::int32_t previous_inverse_gain_q16;
    std::int32_t rewhitened;
};

struct SilkTransitionLowPass {
    std::int32_t lp_state[2];
    std::int32_t transition_frame;
    std::int32_t mode;  // 0 switching down, 1 switching up
};

struct SilkEncoderVadState {
    std::int32_t split_state0[2];
    std::int32_t split_state1[2];
    std::int32_t split_state2[2];
    std::int32_t last_subframe_energy[4];
    std::int32_t smoothed_ratio_q8[4];
    std::int16_t differentiator_state;
    std::int32_t noise_level[4];
    std::int32_t inverse_noise_level[4];
    std::int32_t noise_bias[4];
    std::int32_t counter;
};

struct SilkLbrrBuffer {
    std::uint8_t payload[SILK_RANGE_BUFFER_BYTES];
    std::int32_t byte_count;
    std::int32_t usage;  // 0 none, 1 attach to the next packet, 2 to the one after
};

struct SilkSwbDetector {
    std::int32_t states[3][2];
    std::int32_t consecutive_above;
    std::int32_t active_speech_ms;
    std::int32_t swb_detected;
    std::int32_t wb_detected;
};

struct SilkShapeState {
    std::int32_t last_gain_index;
    float harmonic_boost_smooth;
    float harmonic_shaping_gain_smooth;
    float tilt_smooth;
};

struct SilkPrefilterState {
    float harmonic_buffer[512];
    float warped_state[17];
    std::int32_t harmonic_index;
    float lf_ar_state;
    float lf_ma_state;
    float emphasis_state;
    std::int32_t prefilter_seed;
    std::int32_t previous_lag;
};

struct SilkEncoderState {
    SilkRangeCoder range_enc;
    SilkRangeCoder range_enc_lbrr;
    SilkNsqState nsq;
    SilkNsqState nsq_lbrr;
    std::int32_t hp_state[2];
    SilkTransitionLowPass transition_lp;
    SilkEncoderVadState vad;
    std::int32_t lbrr_prev_last_gain_index;
    std::int32_t prev_signal_type;
    std::int32_t prev_type_offset;
    std::int32_t prev_lag;
    std::int32_t prev_lag_index;
    std::int32_t api_rate;
    std::int32_t prev_api_rate;
    std::int32_t max_internal_khz;
    std::int32_t internal_khz;
    std::int32_t internal_rate_changed;
    std::int32_t frame_length;
    std::int32_t subframe_length;
    std::int32_t pitch_lookahead;
    std::int32_t shape_lookahead;
    std::int32_t shape_window_length;
    std::int32_t target_bitrate;
    std::int32_t packet_size_ms;
    std::int32_t packet_loss_percent;
    std::int32_t frame_counter;
    std::int32_t complexity;
    std::int32_t nsq_states;
    std::int32_t use_interpolated_nlsfs;
    std::int32_t shaping_lpc_order;
    std::int32_t predict_lpc_order;
    std::int32_t pitch_complexity;
    std::int32_t pitch_lpc_order;
    std::int32_t pitch_threshold_q16;
    std::int32_t ltp_low_complexity;
    std::int32_t nlsf_survivors;
    std::int32_t first_frame_after_reset;
    std::int32_t controlled_since_last_payload;
    std::int32_t warping_q16;
    std::int16_t input_buffer[SILK_MAX_FRAME];
    std::int32_t input_buffer_fill;
    std::int32_t frames_in_payload;
    std::int32_t bytes_in_payload;
    std::int32_t frames_since_onset;
    std::int32_t nlsf_codebooks[2];  // voiced, unvoiced: the LPC order whose codebook applies (10 or 16)
    SilkLbrrBuffer lbrr_buffers[2];
    std::int32_t oldest_lbrr_index;
    std::int32_t use_inband_fec;
    std::int32_t lbrr_enabled;
    std::int32_t lbrr_gain_increases;
    std::int32_t bitrate_diff;
    std::int32_t bitrate_threshold_up;
    std::int32_t bitrate_threshold_down;
    SilkResampler resampler;
    std::int32_t no_speech_counter;
    std::int32_t use_dtx;
    std::int32_t in_dtx;
    std::int32_t vad_flag;
    SilkSwbDetector swb_detector;
    std::int8_t pulses[SILK_MAX_FRAME];
    std::int8_t pulses_lbrr[SILK_MAX_FRAME];
    float hp_smooth1;
    float hp_smooth2;
    SilkShapeState shape;
    SilkPrefilterState prefilter;
    std::int32_t pitch_lpc_window_length;
    std::int32_t min_pitch_lag;
    std::int32_t max_pitch_lag;
    float prev_nlsf_q[16];
    float x_buffer[1080];  // previous frame, current frame, 5 ms look-ahead
    float ltp_corr;
    float mu_ltp;
    float snr_db;
    float avg_gain;
    float buffered_in_channel_ms;
    float speech_activity;
    float prev_ltp_pred_cod_gain;
    float hp_ltp_pred_cod_gain;
    float fec_snr_compensation;
    std::int32_t nlsf_codebooks_float[2];  // as nlsf_codebooks, for the float copies
};

// The float form of an NLSF codebook: every vector and spacing is the Q15
// value / 32768 and every rate the Q5 value / 32, derived once from the
// fixed-point codebook (there is no second table).
struct SilkNlsfStageFloat {
    std::int32_t vector_count;
    const float* vectors;  // [vector_count][order]
    const float* rates;    // bits
};
struct SilkNlsfCodebookFloat {
    std::int32_t stage_count;
    const SilkNlsfStageFloat* stages;
    const float* min_spacing;  // [order + 1]
    const std::uint16_t* cdf;
    const std::uint16_t* const* stage_cdfs;
    const std::int32_t* middle_index;
};
const SilkNlsfCodebookFloat* silk_nlsf_codebook_float(std::int32_t order, std::int32_t signal_type);

// ---------------------------------------------------------------- encoder float primitives
// pred[i] = sum over j < order of a[j] * newest[i - j], summed in tap order.
void silk_fir_prediction(float* pred, const float* a, const float* newest, std::int32_t count, std::int32_t order);
// out[k] = sum over i < n of x[i] * y[i - k] in double, for k < count.
void silk_correlations(double* out, const float* x, const float* y, std::int32_t n, std::int32_t count);
// The residual and the signal must not overlap.
void silk_lpc_analysis_filter(float* residual, const float* a, const float* x, std::int32_t length,
                              std::int32_t order);
void silk_lpc_analysis_filter_order16(float* residual, const float* a, const float* x, std::int32_t length);
void silk_lpc_analysis_filter_order12(float* residual, const float* a, const float* x, std::int32_t length);
void silk_lpc_analysis_filter_order10(float* residual, const float* a, const float* x, std::int32_t length);
void silk_lpc_analysis_filter_order8(float* residual, const float* a, const float* x, std::int32_t length);
void silk_lpc_analysis_filter_order6(float* residual, const float* a, const float* x, std::int32_t length);
std::int32_t silk_lpc_inverse_pred_gain_float(float* inv_gain, const float* a, std::int32_t order);
void silk_sine_window(float* out, const float* in, std::int32_t type, std::int32_t length);
void silk_autocorrelation(float* r, const float* x, std::int32_t length, std::int32_t count);
void silk_bandwidth_expand(float* a, std::int32_t order, float chirp);
double silk_energy(const float* x, std::int32_t length);
double silk_inner_product(const float* x, const float* y, std::int32_t length);
// out[k] = silk_inner_product(x, x + first + k, length - first - k) for k < count.
void silk_lag_products(double* out, const float* x, std::int32_t length, std::int32_t first, std::int32_t count);
float silk_levinson_durbin(float* a, const float* r, std::int32_t order);
void silk_allpass_section(const float* in, float* state, float coefficient, float* out, std::int32_t length);
void silk_decimate2_coarse(const float* in, float* state, float* out, float* scratch, std::int32_t length);
void silk_decimate2_coarsest(const float* in, float* state, float* out, float* scratch, std::int32_t length);

// ---------------------------------------------------------------- encoder float support
float silk_residual_energy_covar(const float* c, float* w, const float* v, float e, std::int32_t d);
void silk_residual_energies(float* energies, const float* x, const float a[2][16], const float* gains,
                            std::int32_t subframe_length, std::int32_t order);
void silk_scale_copy_vector(float* out, const float* in, float gain, std::int32_t n);
float silk_schur(float* rc, const float* r, std::int32_t order);
void silk_insertion_sort_increasing(float* values, std::int32_t* indices, std::int32_t total, std::int32_t kept);
void silk_insertion_sort_decreasing(float* values, std::int32_t* indices, std::int32_t total, std::int32_t kept);

// ---------------------------------------------------------------- LPC analysis
void silk_find_lpc(float* nlsf, std::int32_t* interp_q2, const float* prev_nlsf, std::int32_t use_interpolation,
                   std::int32_t order, const float* x, std::int32_t n);
float silk_burg_lpc(float* a, const float* x, std::int32_t n, std::int32_t count, float conditioning,
                    std::int32_t order);

// ---------------------------------------------------------------- LPC to NLSF and the float wrappers
void silk_lpc_to_nlsf(std::int32_t* nlsf_q15, std::int32_t* a_q16, std::int32_t d);
void silk_lpc_to_nlsf_float(float* nlsf, const float* a, std::int32_t d);
void silk_nlsf_to_lpc_stable_float(float* a, const float* nlsf, std::int32_t d);
void silk_nlsf_stabilize_float(float* nlsf, const float* min_spacing, std::int32_t d);
void silk_interpolate_float(float* out, const float* x0, const float* x1, float factor, std::int32_t d);

// ---------------------------------------------------------------- NLSF quantiser
void silk_nlsf_msvq_encode(std::int32_t* indices, float* nlsf, const SilkNlsfCodebookFloat* cb, const float* prev,
                           const float* weights, float mu, float fluctuation_weight, std::int32_t survivors,
                           std::int32_t order, std::int32_t skip_fluctuation);
void silk_nlsf_vq_rate_distortion(float* out, const SilkNlsfStageFloat* stage, const float* in,
                                  const float* weights, const float* rates, float mu, std::int32_t n,
                                  std::int32_t order);
void silk_nlsf_vq_weighted_error(float* out, const float* in, const float* weights, const float* vectors,
                                 std::int32_t n, std::int32_t k, std::int32_t order);
void silk_nlsf_weights_laroia(float* weights, const float* nlsf, std::int32_t d);
void silk_nlsf_msvq_decode_float(float* nlsf, const SilkNlsfCodebookFloat* cb, const std::int32_t* indices,
                                 std::int32_t order);

// ---------------------------------------------------------------- gains
void silk_quantize_gains(std::int32_t* indices, std::int32_t* gains_q16, std::int32_t* running,
                         std::int32_t conditional);
// Indices quantised against `*running` (the running level before them)
// recoded `steps` levels higher, as far as the coding allows; `*running` and
// the gains follow the new indices.
void silk_raise_gains(std::int32_t* indices, std::int32_t* gains_q16, std::int32_t* running, std::int32_t conditional,
                      std::int32_t steps);

// ---------------------------------------------------------------- prediction coefficients and LTP
void silk_find_pred_coefs(SilkEncoderState* st, SilkEncoderFrameControl* fc, const float* residual);
void silk_find_ltp(float* taps, float* weights, float* coding_gain, const float* r_first, const float* r_second,
                   const std::int32_t* lags, const float* subframe_weights, std::int32_t n, std::int32_t offset);
void silk_ltp_analysis_filter(float* out, const float* x, const float* taps, const std::int32_t* lags,
                              const float* inv_gains, std::int32_t n, std::int32_t p);
void silk_ltp_scale_control(SilkEncoderState* st, SilkEncoderFrameControl* fc);
void silk_ltp_codebook_search(std::int32_t* index, float* rate_distortion, const float* target, const float* w,
                              const std::int16_t* codebook_q14, const std::int16_t* lengths_q6, float mu,
                              std::int32_t rows);
void silk_corr_matrix(const float* x, std::int32_t l, std::int32_t d, float* xx);
void silk_corr_vector(const float* x, const float* t, std::int32_t l, std::int32_t d, float* xt);
void silk_regularize_corr(float* m, float* energy, float c, std::int32_t d);
void silk_scale_vector(float* v, float c, std::int32_t n);

// ---------------------------------------------------------------- LDL solver (M at most 16)
void silk_solve_ldl(float* a, std::int32_t m, const float* b, float* x);
std::int32_t silk_ldl_factor(float* a, std::int32_t m, float* l, float* d_inv);
void silk_solve_lower_triangular(const float* l, std::int32_t m, const float* b, float* x);
void silk_solve_upper_triangular(const float* l, std::int32_t m, const float* b, float* x);

// ---------------------------------------------------------------- NLSF, gain and LTP-gain processing
void silk_process_nlsfs(SilkEncoderState* st, SilkEncoderFrameControl* fc, float* nlsf);
void silk_quantize_ltp_gains(float* taps, std::int32_t* indices, std::int32_t* periodicity, const float* w,
                             float mu, std::int32_t low_complexity);
void silk_process_gains(SilkEncoderState* st, SilkEncoderFrameControl* fc);

// ---------------------------------------------------------------- noise-shaping quantisers
// The frame control's float parameters in the quantisers' fixed-point formats.
struct SilkNsqParams {
    std::int16_t pred_coef_q12[2][16];
    std::int16_t ltp_coef_q14[20];
    std::int16_t ar2_q13[4][16];
    std::int32_t harm_shape_gain_q14[4];
    std::int32_t tilt_q14[4];
    std::int32_t lf_shaping_q14[4];  // AR part in the upper 16 bits, MA part in the lower
    std::int32_t gains_q16[4];
    std::int32_t lambda_q10;
    std::int32_t ltp_scale_q14;
};
void silk_nsq_reset(SilkNsqState* nsq);
// Subframe k's coefficients as both quantisers take them: the prediction
// filter of its half (the second one alone without interpolated NLSFs), the
// LTP taps, the shaping filter and gains, the harmonic gain packed.
struct SilkNsqSubframeCoefs {
    const std::int16_t* a_q12;
    const std::int16_t* b_q14;
    const std::int16_t* ar_q13;
    std::int32_t harm_packed;
    std::int32_t tilt_q14;
    std::int32_t lf_q14;
    std::int32_t gain_q16;
};
SilkNsqSubframeCoefs silk_nsq_subframe_coefs(const SilkNsqParams* q, std::int32_t k, bool interpolated);
// Whether a voiced subframe k re-whitens the output history: the first of
// each half with interpolated NLSFs, else the first alone.
inline bool silk_nsq_rewhitens(std::int32_t k, bool interpolated) {
    return (k & (3 - 2 * (interpolated ? 1 : 0))) == 0;
}
void silk_nsq_params(const SilkEncoderState* st, const SilkEncoderFrameControl* fc, SilkNsqParams* q);
void silk_quantize_excitation(SilkEncoderState* st, SilkEncoderFrameControl* fc, const float* x,
                              std::int8_t* pulses, std::int32_t lbrr);
// The main frame quantised to pulses that are all zero, by the plain
// quantiser whatever the complexity: the synthesis of the dithered offsets
// alone, which is what the decoder makes of such a frame.
void silk_quantize_without_pulses(SilkEncoderState* st, SilkEncoderFrameControl* fc, const float* x,
                                  std::int8_t* pulses);
void silk_nsq_plain(const SilkEncoderState* st, SilkEncoderFrameControl* fc, SilkNsqState* nsq,
                    const std::int16_t* x, std::int8_t* pulses, const SilkNsqParams* q);
void silk_nsq_delayed_decision(const SilkEncoderState* st, SilkEncoderFrameControl* fc, SilkNsqState* nsq,
                               const std::int16_t* x, std::int8_t* pulses, const SilkNsqParams* q);
// Steps both quantisers share: the inverse gain of a subframe (Q16, at most
// 32767), the harmonic shaping gain packed as two 16-bit halves (gain / 4 low,
// gain / 2 high), and the re-whitening of the output history through the
// subframe's prediction filter into `rewhitened` (from index
// frame_length - lag - order - 2).
std::int32_t silk_nsq_inverse_gain(std::int32_t gain_q16);
std::int32_t silk_nsq_harmonic_packed(std::int32_t gain_q14);
void silk_nsq_rewhiten(const SilkNsqState* nsq, std::int16_t* rewhitened, const std::int16_t* a_q12,
                       std::int32_t lag, std::int32_t k, std::int32_t frame_length, std::int32_t subframe_length,
                       std::int32_t order);
// Brings the memories both quantisers share to subframe k's gain: the LTP
// memory's last lag + 2 words from `rewhitened` (where nsq->rewhitened is
// set) or, when the inverse gain changed, scaled by the ratio of the new to
// the old (voiced only), the shaping history of the last four subframes
// scaled by that ratio too, and the subframe's input scaled by the inverse
// gain into `x_sc`.  Returns whether the inverse gain changed, the ratio
// (Q16) in `adj` for the caller's own memories.
bool silk_nsq_scale_to_gain(SilkNsqState* nsq, std::int32_t* ltp_state, const std::int16_t* rewhitened,
                            std::int32_t* x_sc, const std::int16_t* x, std::int32_t k, std::int32_t subframe_length,
                            std::int32_t lag, bool voiced, std::int32_t gain_q16, std::int32_t ltp_scale_q14,
                            std::int32_t* adj);
// The frame's last lag kept, and the output and shaping histories moved back one frame.
void silk_nsq_end_frame(SilkNsqState* nsq, const SilkEncoderFrameControl* fc, std::int32_t frame_length);
// One sample of the plain quantiser past its filter sums, shared by its
// bodies: the residual against the predictions and the shaping feedback
// (dithered by the sign in `dither`, less the offset, limited to +-64), the
// pulse chosen with the rate term folded into the rounding thresholds, and
// the excitation and output (Q10) that pulse rebuilds.
struct SilkNsqDecisionRule {
    std::int32_t offset_q10;
    std::int32_t lambda_q10;
    std::int32_t t1, t2, t3;
};
inline SilkNsqDecisionRule silk_nsq_decision_rule(std::int32_t offset_q10, std::int32_t lambda_q10) {
    return {offset_q10, lambda_q10, -1536 - (lambda_q10 >> 1),
            -512 - (lambda_q10 >> 1) + ((offset_q10 * lambda_q10) >> 10), 512 + (lambda_q10 >> 1)};
}
// The low-frequency shaping feedback from the last shaping sample and the
// low-frequency state.
inline std::int32_t silk_nsq_lf_feedback(std::int32_t last_shaping_q10, std::int32_t lf_state_q12,
                                         std::int32_t lf_q14) {
    return add_w(shl_w(mul_w(last_shaping_q10, lf_q14), 2), mul_wt(lf_state_q12, lf_q14));
}
// The harmonic shaping feedback from three shaping samples around one pitch
// lag back, s pointing at the middle one's successor (sample i - lag + 1).
inline std::int32_t silk_nsq_harmonic_feedback(const std::int32_t* s, std::int32_t harm_packed) {
    return shl_w(add_w(mul_w(add_w(s[0], s[-2]), harm_packed), mul_wt(s[-1], harm_packed)), 6);
}
struct SilkNsqDecision {
    std::int32_t pulse;
    std::int32_t lpc_exc_q10;
    std::int32_t y_q10;
};
inline SilkNsqDecision silk_nsq_decide(const SilkNsqDecisionRule& rule, std::int32_t x_sc, std::int32_t lpc_pred,
                                       std::int32_t ltp_pred, std::int32_t n_ltp, std::int32_t n_ar,
                                       std::int32_t n_lf, std::int32_t dither) {
    std::int32_t r = sub_w(sub_w(x_sc, lpc_pred), sub_w(ltp_pred, n_ltp) >> 4);
    r = add_w(add_w(r, n_ar), n_lf);
    r = sub_w(r ^ dither, dither);
    r = sub_w(r, rule.offset_q10);
    if (r > 65536) r = 65536;
    if (r < -65536) r = -65536;

    std::int32_t pulse;
    if (r < rule.t1) {
        pulse = rshr(r + (rule.lambda_q10 >> 1), 10);
    } else if (r < rule.t2) {
        pulse = -1;
    } else if (r <= rule.t3) {
        pulse = 0;
    } else {
        pulse = rshr(r - (rule.lambda_q10 >> 1), 10);
    }
    std::int32_t e = (pulse << 10) + rule.offset_q10;
    e = (e ^ dither) - dither;
    const std::int32_t lpc_exc = add_w(e, rshr(ltp_pred, 4));
    return {pulse, lpc_exc, add_w(lpc_exc, lpc_pred)};
}
// Samples the delayed-decision quantiser waits before fixing one: a subframe,
// at most 32, and less for pitch lags below 35.
std::int32_t silk_nsq_decision_delay(const SilkEncoderFrameControl* fc, std::int32_t previous_lag,
                                     std::int32_t subframe_length);

// ---------------------------------------------------------------- voice activity
// Fixed-point detector: four bands from a tree of all-pass half-band splits,
// a slowly adapting noise level per band, and a sigmoid of the mean band SNR.
std::int32_t silk_vad_init(SilkEncoderVadState* vad);
std::int32_t silk_vad_speech_activity(SilkEncoderVadState* vad, std::int32_t* activity_q8, std::int32_t* snr_q7,
                                      std::int32_t* quality_q15, std::int32_t* tilt_q15, const std::int16_t* in,
                                      std::int32_t length);
void silk_vad_noise_levels(const std::int32_t* energies, SilkEncoderVadState* vad);
void silk_vad_split_bands(const std::int16_t* in, std::int32_t* state, std::int16_t* low, std::int16_t* high,
                          std::int32_t n);
std::int32_t silk_sigmoid_q15(std::int32_t x_q5);
// Square root, about 3 % accurate, of a positive 32-bit value; 0 for x <= 0.
std::int32_t silk_sqrt_approx(std::int32_t x);
// The detector on one frame of the encoder, its results as floats.
std::int32_t silk_vad_float(SilkEncoderState* st, SilkEncoderFrameControl* fc, const std::int16_t* in);

// ---------------------------------------------------------------- input filters
void silk_variable_highpass(SilkEncoderState* st, SilkEncoderFrameControl* fc, std::int16_t* out,
                            const std::int16_t* in);
void silk_transition_lowpass(SilkTransitionLowPass* lp, std::int16_t* out, const std::int16_t* in, std::int32_t n);
void silk_biquad_q28(const std::int16_t* in, const std::int32_t* b, const std::int32_t* a, std::int32_t* state,
                     std::int16_t* out, std::int32_t n);

// ---------------------------------------------------------------- pitch
// Whitens the analysis span (previous frame, this frame, 2 ms look-ahead) and
// searches its pitch; `residual` receives 2 frames + look-ahead of whitened signal.
std::int32_t silk_find_pitch_lags(SilkEncoderState* st, SilkEncoderFrameControl* fc, float* residual,
                                  const float* x);
// Returns 0 (voiced) or 1 (unvoiced) for 40 ms of whitened signal at `khz`.
std::int32_t silk_pitch_analysis_core(const float* signal, std::int32_t* lags, std::int32_t* lag_index,
                                      std::int32_t* contour_index, float* correlation, std::int32_t prev_lag,
                                      float first_threshold, float final_threshold, std::int32_t khz,
                                      std::int32_t complexity);
void silk_reflection_to_lpc(float* a, const float* rc, std::int32_t order);

// ---------------------------------------------------------------- noise shaping and prefilter
void silk_noise_shape_analysis(SilkEncoderState* st, SilkEncoderFrameControl* fc, const float* residual,
                               const float* x);
void silk_warped_autocorrelation(float* corr, const float* in, float warping, std::int32_t length,
                                 std::int32_t order);
void silk_prefilter(SilkEncoderState* st, const SilkEncoderFrameControl* fc, float* out, const float* in);
void silk_warped_lpc_analysis_filter(float* state, float* residual, const float* coef, const float* in,
                                     float warping, std::int32_t length, std::int32_t order);

// ---------------------------------------------------------------- configuration
std::int32_t silk_encoder_reset_state(SilkEncoderState* st);
// Runs once per packet, before its first frame; a refused setting changes nothing.
std::int32_t silk_encoder_configure(SilkEncoderState* st, std::int32_t packet_ms, std::int32_t target_bitrate,
                                    std::int32_t loss_percent, std::int32_t use_dtx, std::int32_t complexity,
                                    std::int32_t use_inband_fec);
std::int32_t silk_choose_internal_rate(SilkEncoderState* st, std::int32_t target_bitrate);
std::int32_t silk_encoder_setup_resampler(SilkEncoderState* st, std::int32_t new_khz);
void silk_lbrr_reset(SilkEncoderState* st);
// Looks for energy above 8 kHz in `count` samples of 24 kHz or more, judged
// in blocks of `block` samples (10 ms, at most 480).
void silk_detect_swb_input(SilkSwbDetector* det, const std::int16_t* in, std::int32_t count, std::int32_t block);

// ---------------------------------------------------------------- frame pipeline
std::int32_t silk_encode_frame(SilkEncoderState* st, std::uint8_t* packet, std::int16_t* packet_bytes,
                               const std::int16_t* frame);
void silk_encode_lbrr_frame(SilkEncoderState* st, SilkEncoderFrameControl* fc, std::uint8_t* lbrr,
                            std::int16_t* lbrr_bytes, const float* prefiltered);
void silk_lbrr_decide(const SilkEncoderState* st, SilkEncoderFrameControl* fc);
