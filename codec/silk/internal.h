// Private records and stage entry points of the SILK decoder.
#pragma once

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
inline std::int32_t mul_w(std::int32_t a, std::int32_t b) {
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
std::int32_t silk_exp2_q7(std::int32_t x);
std::int32_t silk_log2_q7(std::int32_t x);
const std::uint16_t* silk_lag_cdf(std::int32_t khz, std::int32_t* start);
const std::uint16_t* silk_ltp_cdf(std::int32_t periodicity, std::int32_t* start);
const std::int16_t* silk_ltp_row(std::int32_t periodicity, std::int32_t index);

// ---------------------------------------------------------------- pulses
void silk_read_pulses(SilkRangeCoder* rc, SilkFrameIndices* ix, std::int32_t* pulses, std::int32_t frame_length);
void silk_shell_split_decode(std::int32_t* pulses, SilkRangeCoder* rc, std::int32_t sum);
void silk_read_signs(SilkRangeCoder* rc, std::int32_t* pulses, std::int32_t length, std::int32_t signal_type,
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
