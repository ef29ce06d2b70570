// Records and stage functions shared inside the iSAC codec.
#pragma once

#include <cstdint>
#include <utility>

#include "codec/isac/bodies.h"
#include "codec/isac/isac.h"

constexpr int ISAC_STREAM_BYTES = 600;
constexpr int ISAC_FRAME_SAMPLES = 480;   // 30 ms at 16 kHz
constexpr int ISAC_HALF_SAMPLES = 240;    // one half-band of a frame

// Results of the spectrum and frame encoders: the spectrum reached the
// logistic coder's 400-byte cap; a frame that no re-scaling fits.
constexpr int ISAC_SPECTRUM_FULL = -6440;
constexpr int ISAC_NO_FIT = -6450;

// ---------------------------------------------------------------------------
// Arithmetic coder
struct IsacBitstream {
    std::uint8_t stream[ISAC_STREAM_BYTES];
    std::uint32_t range_width;
    std::uint32_t stream_value;
    std::int32_t stream_index;
};

void isac_stream_reset(IsacBitstream& bs);

void isac_range_encode(IsacBitstream& bs, const std::int32_t* symbols,
                       const std::uint16_t* const* cdfs, int n);
int isac_range_encode_finish(IsacBitstream& bs);
int isac_range_decode_bisect(std::int32_t* symbols, IsacBitstream& bs,
                             const std::uint16_t* const* cdfs, const std::uint16_t* sizes, int n);
int isac_range_decode_step(std::int32_t* symbols, IsacBitstream& bs,
                           const std::uint16_t* const* cdfs, const std::uint16_t* init, int n);
std::uint32_t isac_logistic_cdf(std::int32_t x_q15);
int isac_encode_logistic(IsacBitstream& bs, std::int16_t* samples_q7,
                         const std::uint16_t* envelope_q8, int n, std::int16_t is_12khz);
int isac_decode_logistic(std::int16_t* samples_q7, IsacBitstream& bs,
                         const std::uint16_t* envelope_q8, const std::int16_t* dither_q7, int n,
                         std::int16_t is_12khz);

// ---------------------------------------------------------------------------
// Frame length, bandwidth index and one-bit fields
int isac_decode_frame_length(IsacBitstream& bs, std::int16_t* samples);
int isac_encode_frame_length(std::int16_t samples, IsacBitstream& bs);
int isac_decode_bw_index(IsacBitstream& bs, std::int16_t* index);
void isac_encode_bw_index(const std::int32_t* index, IsacBitstream& bs);
int isac_decode_jitter_bit(IsacBitstream& bs, std::int32_t* bit);
int isac_encode_jitter_bit(std::int32_t bit, IsacBitstream& bs);
int isac_decode_bandwidth_bit(IsacBitstream& bs, std::int32_t* bandwidth_khz);
int isac_encode_bandwidth_bit(std::int32_t bandwidth_khz, IsacBitstream& bs);

// ---------------------------------------------------------------------------
// Pitch gains and lags
int isac_decode_pitch_gains(IsacBitstream& bs, std::int16_t* gains_q12);
int isac_decode_pitch_lags(IsacBitstream& bs, const std::int16_t* gains_q12, double* lags);
// Encoders write the joint gain index / the four lag indices to `indices`
// when it is not null (the encoder's saved-parameter slot).
void isac_encode_pitch_gains(std::int16_t* gains_q12, IsacBitstream& bs, std::int32_t* index);
void isac_encode_pitch_lags(double* lags, const std::int16_t* gains_q12, IsacBitstream& bs,
                            std::int32_t* indices, double* mean_gain);

// ---------------------------------------------------------------------------
// Lower-band LPC
int isac_decode_lpc_lower(IsacBitstream& bs, double* lo_blocks, double* hi_blocks,
                          std::int32_t* model);
int isac_decode_klt_lpc(IsacBitstream& bs, double* vector, std::int32_t* model);
void isac_lar_to_poly(const double* vector, double* lo, int lo_order, double* hi, int hi_order,
                      int subframes);
void isac_lar_to_rc(const double* lar, double* rc, int n);
void isac_rc_to_poly(const double* rc, int n, double* poly);
void isac_poly_to_lar(const double* lo, int lo_order, const double* hi, int hi_order,
                      int subframes, double* vector);
void isac_poly_to_rc(double* poly, int n, double* rc);
void isac_rc_to_lar(const double* rc, double* lar, int n);
// The coder's two-stage KLT in the encoder's direction, the transpose of the
// decoder's klt_inverse: six subframes of `width` values (18 shape or 2 gain
// coefficients) through t1 within each subframe, then t2 across them.
void isac_klt_forward(const double* in, int width, const double* t1, const double* t2,
                      double* out);
// Encoding halves (model 0 only). With a saved-parameter record they store
// what they code in its current frame slot.
struct IsacSavedLowerBandParameters;
void isac_encode_klt_lpc(double* vector, std::int32_t* model, double* bits, IsacBitstream& bs,
                         IsacSavedLowerBandParameters* saved = nullptr);
void isac_encode_lpc_lower(double* lo_blocks, double* hi_blocks, std::int32_t* model,
                           double* bits, IsacBitstream& bs,
                           IsacSavedLowerBandParameters* saved = nullptr);
void isac_encode_lpc_lower_gains(double* lo_blocks, double* hi_blocks, int model,
                                 IsacBitstream& bs,
                                 IsacSavedLowerBandParameters* saved = nullptr);
void isac_quantize_lpc_lower_gains(const double* lo_blocks, const double* hi_blocks, int model,
                                   std::int32_t* indices);
// The gains a decoder makes of the twelve gain indices: the six of the low
// half-band's sub-frames, then the six of the high.
void isac_dequantize_lpc_lower_gains(int model, const std::int32_t* indices, double* gains);

// ---------------------------------------------------------------------------
// Spectrum
int isac_decode_spectrum_lower(IsacBitstream& bs, double* re, double* im,
                               std::int16_t mean_gain_q12);
int isac_decode_spectrum_upper16(IsacBitstream& bs, double* re, double* im);
int isac_decode_spectrum_upper12(IsacBitstream& bs, double* re, double* im);
int isac_decode_reflection_coefs(IsacBitstream& bs, std::int16_t* rc_q15);
int isac_decode_ar_gain(IsacBitstream& bs, std::int32_t* gain_q10);
void isac_ar_envelope(const std::int16_t* poly_q12, std::int32_t gain_q10,
                      std::int32_t* envelope_sq_q16);
void isac_envelope_sqrt(const std::int32_t* envelope_sq, std::int16_t* envelope);
void isac_dither_lower(std::int16_t* dither, std::uint32_t seed, int n, std::int16_t mean_gain_q12);
void isac_dither_upper(std::int16_t* dither, std::uint32_t seed, int n);
int isac_bit_size(std::uint32_t x);
int isac_norm_w32(std::int32_t x);
std::int16_t isac_div_to_w16(std::int32_t num, std::int16_t den);
int isac_encode_spectrum_lower(const std::int16_t* re, const std::int16_t* im, IsacBitstream& bs,
                               int mean_gain_q12);
int isac_encode_spectrum_upper16(const std::int16_t* re, const std::int16_t* im,
                                 IsacBitstream& bs);
int isac_encode_spectrum_upper12(const std::int16_t* re, const std::int16_t* im,
                                 IsacBitstream& bs);
void isac_encode_reflection_coefs(std::int16_t* rc_q15, IsacBitstream& bs);
int isac_encode_ar_gain(std::int32_t* gain_q10, IsacBitstream& bs);
void isac_spectrum_correlation(const std::int32_t* power, std::int32_t* corr);
// Fixed-point operations of the spectrum encoder, and the rest of their
// family that nothing in the codec calls.
std::int16_t isac_sat_w16(std::int32_t x);
std::int16_t isac_add_sat_w16(std::int16_t a, std::int16_t b);
void isac_schur(const std::int32_t* r, int order, std::int16_t* k_q15);
std::int32_t isac_div_q31(std::int32_t num, std::int32_t den);
std::int32_t isac_div_to_w32(std::int32_t num, std::int16_t den);
std::uint32_t isac_div_u32_u16(std::uint32_t num, std::uint16_t den);
std::int32_t isac_div_w32_hi_low(std::int32_t num, std::int16_t den_hi, std::int16_t den_low);
int isac_norm_u32(std::uint32_t x);
std::int32_t isac_log2_q10(std::uint32_t x);
std::int32_t isac_table_lookup_100(std::int32_t x);

// ---------------------------------------------------------------------------
// Upper-band LPC
int isac_decode_lpc_upper(IsacBitstream& bs, double* blocks, int bandwidth_khz);
int isac_decode_upper_lpc_shape(IsacBitstream& bs, double* lars, double* gains,
                                std::int16_t bandwidth_khz);
int isac_decode_upper_lpc_gains(double* gains, IsacBitstream& bs);
void isac_interpolate_upper_lpc(const double* first, const double* second, double* blocks, int n);
int isac_encode_lpc_upper(double* polys, IsacBitstream& bs, double* blocks, int bandwidth_khz,
                          std::int32_t* indices);
void isac_encode_upper_lpc_gains(double* gains, IsacBitstream& bs, std::int32_t* indices);
void isac_encode_upper_lpc_gains_plain(double* gains, IsacBitstream& bs);
// Steps of the upper-band LAR path; -1 for a bandwidth other than 12 or 16.
int isac_dequantize_upper_lar(const std::int32_t* idx, double* out, std::int16_t bandwidth);
int isac_upper_lar_inter_inverse(const double* in, double* out, std::int16_t bandwidth);
int isac_upper_lar_intra_inverse(const double* in, double* out, std::int16_t bandwidth);
int isac_upper_lar_add_mean(double* lars, std::int16_t bandwidth);
int isac_upper_poly_to_lar(const double* polys, double* lars, std::int16_t bandwidth);
int isac_upper_lar_remove_mean(double* lars, std::int16_t bandwidth);
int isac_upper_lar_intra_forward(const double* in, double* out, std::int16_t bandwidth);
int isac_upper_lar_inter_forward(const double* in, double* out, std::int16_t bandwidth);
int isac_quantize_upper_lar(double* values, std::int32_t* idx, std::int16_t bandwidth);
// Steps of the upper-band gain path (six values).
void isac_upper_gains_to_log(double* gains);
void isac_upper_gains_forward(const double* in, double* out);
void isac_quantize_upper_gains(double* values, std::int32_t* idx);
void isac_dequantize_upper_gains(const std::int32_t* idx, double* out);
void isac_upper_gains_inverse(const double* in, double* out);
void isac_upper_gains_to_linear(double* values);
// The six gains a decoder makes of six gain indices.
void isac_upper_gains_from_indices(const std::int32_t* idx, double* gains);

// ---------------------------------------------------------------------------
// Transform and FFT
struct IsacFftWork {
    std::int32_t cached_n;      // length whose twiddles odd_cos/odd_sin hold
    std::int32_t cached_sign;
    double tmp_re[2048];
    double tmp_im[2048];
    double odd_cos[2048];
    double odd_sin[2048];
    std::int32_t perm[2048];
    std::int32_t factors[11];
};

// One dimension: `length` points at index step span / length (times |sign|)
// within arrays of n values.
std::int32_t isac_fft_kernel(double* re, double* im, std::int32_t n, std::int32_t length,
                             std::int32_t span, std::int32_t sign, std::int32_t max_factor,
                             std::int32_t max_perm, IsacFftWork& work);
std::int32_t isac_fft(std::uint32_t ndim, const std::int32_t* dims, double* re, double* im,
                      std::int32_t sign, double scaling, IsacFftWork& work);
// The 240-point transform of the codec (sign +1 or -1, no scaling) on re/im,
// with spare_re/spare_im as scratch; returns the arrays holding the result,
// the same values isac_fft gives.
std::pair<const double*, const double*> isac_fft_240(double* re, double* im, double* spare_re,
                                                     double* spare_im, std::int32_t sign,
                                                     IsacFftWork& work);
void isac_transform_tables_init();
void isac_inverse_transform(const double* re, const double* im, double* x, double* y,
                            IsacFftWork& work);
void isac_forward_transform(const double* x, const double* y, std::int16_t* re, std::int16_t* im,
                            IsacFftWork& work);
// floor(v + 0.499999999999) without a library call; values outside the int32
// range (only from corrupt data) saturate instead of being undefined, NaN
// gives 0. Inline: the decoder calls it for every output sample.
inline std::int32_t isac_round_to_int(double v) {
    const double x = v + 0.499999999999;
    if (!(x > -2147483648.0)) return x != x ? 0 : INT32_MIN;
    if (!(x < 2147483647.0)) return INT32_MAX;
    std::int32_t i = static_cast<std::int32_t>(x);
    if (static_cast<double>(i) > x) --i;
    return i;
}

// ---------------------------------------------------------------------------
// Lattice filters
void isac_lattice_synthesis(int order, float* f, float* g, const double* in, const double* coef,
                            float* out);
// Two independent lattice syntheses (each as isac_lattice_synthesis), run
// side by side.
void isac_lattice_synthesis_pair(int order_a, float* f_a, float* g_a, const double* in_a,
                                 const double* coef_a, float* out_a, int order_b, float* f_b,
                                 float* g_b, const double* in_b, const double* coef_b,
                                 float* out_b);
// One block through the scalar lattice.
void isac_lattice_filter(const IsacLatticeBlock& l);
void isac_lattice_analysis(int order, float* f, float* g, const float* in, const double* coef,
                           double* out);
void isac_poly_to_lattice(double* a, int order, float* sth, float* cth);
void isac_rc_to_lpc_q12(const std::int16_t* k_q15, int order, std::int16_t* a_q12);

// ---------------------------------------------------------------------------
// Filter state records
struct IsacMaskingState {
    double data_buffer_lo[256];
    double data_buffer_hi[256];
    double corr_buffer_lo[13];
    double corr_buffer_hi[7];
    float pre_lo_f[13], pre_lo_g[13];
    float pre_hi_f[7], pre_hi_g[7];
    float post_lo_f[13], post_lo_g[13];
    float post_hi_f[7], post_hi_g[7];
    double old_energy;
};

struct IsacPitchFilterState {
    double buffer[190];
    double damping_state[5];
    double old_lag;
    double old_gain;
};

struct IsacSynthesisFilterbankState {
    float chain_p[2];
    float chain_q[2];
    float out1[2];   // w1, w2 of output filter 1
    float out2[2];
};

struct IsacAnalysisFilterbankState {
    float la_chain_p[2];
    float la_chain_q[2];
    float chain_p[2];
    float chain_q[2];
    float la_odd[24];
    float la_even[24];
    float hp[2];
};

// Encoder-side records: the weighting filter and the pitch analysis state.
struct IsacWeightingState {
    double weighting_buffer[240];
    double mem1[6];  // only cleared
    double mem2[6];
    double mem3[6];
    double weighting_window[240];
};

struct IsacPitchAnalysisState {
    double decimated_buffer[72];
    double decimator_state[5];
    double hp_state[2];
    double weighted_tail[24];
    double input_tail[24];
    IsacPitchFilterState weighted_prefilter_state;
    IsacPitchFilterState lookahead_prefilter_state;
    IsacWeightingState weighting_state;
};

void isac_masking_state_init(IsacMaskingState& s);
void isac_weighting_init(IsacWeightingState& s);
void isac_pitch_analysis_init(IsacPitchAnalysisState& s);
void isac_prefilterbank_init(IsacAnalysisFilterbankState& s);
void isac_postfilterbank_init(IsacSynthesisFilterbankState& s);
void isac_pitch_filter_init(IsacPitchFilterState& s);

void isac_pitch_postfilter(const double* in, double* out, IsacPitchFilterState& state,
                           const double* lags, double* gains);

// Integer lag and fractional-delay row of the pitch comb filters for the
// current (gliding) lag c: the 9 taps start L samples back, L = round(c + 2).
// L is kept within 9..190, where the taps read only the history and samples
// already written.
const double* isac_pitch_interp_row(double lag, int* lag_int);

// Pitch pre-filters of the encoder: the post-filter's comb subtracted instead
// of added, without its 1.3 gain boost.
void isac_pitch_prefilter(const double* in, double* out, IsacPitchFilterState& state,
                          const double* lags, const double* gains);
// 240 samples that advance the state, then 24 look-ahead samples that do not.
void isac_pitch_prefilter_lookahead(const double* in, double* out, IsacPitchFilterState& state,
                                    const double* lags, const double* gains);
// 264 samples from a read-only state, with the derivative of each output
// sample with respect to each of the four gains.
void isac_pitch_prefilter_gains(const double* in, double* out, double (*dout)[264],
                                const IsacPitchFilterState& state, const double* lags,
                                const double* gains);

// ---------------------------------------------------------------------------
// Filter banks
void isac_allpass_cascade(float* data, const float* coefs, int n, int sections, float* state);
void isac_two_band_synthesis(const float* low, const float* high, float* out,
                             IsacSynthesisFilterbankState& s);
void isac_two_band_analysis(const float* in, float* low_la, float* high_la, double* low,
                            double* high, IsacAnalysisFilterbankState& s);

struct IsacQmfState {
    std::int32_t mem[6];
};
void isac_allpass_chain(std::int32_t* data, int n, std::int32_t* out,
                        const std::uint16_t* coefs, IsacQmfState& state);
void isac_qmf_synthesis(const std::int16_t* low, const std::int16_t* high, std::int16_t* out,
                        IsacQmfState& s1, IsacQmfState& s2);
void isac_qmf_analysis(const std::int16_t* in, std::int16_t* low, std::int16_t* high,
                       IsacQmfState& s1, IsacQmfState& s2);

// ---------------------------------------------------------------------------
// Decoders
struct IsacLowerBandDecoder {
    IsacBitstream bitstream;
    IsacMaskingState masking;
    IsacSynthesisFilterbankState filterbank;
    IsacPitchFilterState pitch;
    IsacFftWork fft;
};

struct IsacUpperBandDecoder {
    IsacBitstream bitstream;
    IsacMaskingState masking;
    IsacSynthesisFilterbankState filterbank;
    IsacFftWork fft;
};

std::int32_t isac_decode_lower_band(float* out, IsacLowerBandDecoder& dec,
                                    std::int16_t* frame_length, std::int16_t redundant);
std::int32_t isac_decode_upper_band_16(float* out, IsacUpperBandDecoder& dec,
                                       std::int16_t redundant);
std::int32_t isac_decode_upper_band_12(float* out, IsacUpperBandDecoder& dec,
                                       std::int16_t redundant);

// ---------------------------------------------------------------------------
// Bandwidth estimator
struct IsacBandwidthEstimator {
    std::int32_t prev_frame_ms;
    std::int32_t prev_seq;
    std::uint32_t prev_send_time;
    std::uint32_t prev_arrival_time;
    float prev_packet_rate;
    std::uint32_t last_update_time;
    std::uint32_t last_reduction_time;
    std::int32_t update_count;
    std::int32_t rec_bottleneck_bps;
    float rec_bw_inv;
    float rec_bw_avg;
    float rec_bw_avg_quant;
    float rec_max_delay;
    float rec_delay_avg;
    float rec_jitter_avg;
    float rec_max_delay_est;
    float send_max_delay_quant;
    float rec_header_rate;
    float send_bw_avg;
    float send_max_delay_avg;
    std::int32_t packets_since_update;
    std::int32_t hold_count;
    std::uint32_t last_send_stamp;
    std::uint32_t last_arrival_stamp;
    std::uint16_t excess_count;
    float excess_sum;
    std::int16_t inhibit_count;
};

std::int16_t isac_bwe_init(IsacBandwidthEstimator& e, std::int32_t encoder_khz,
                           std::int32_t decoder_khz);
std::int16_t isac_bwe_update(IsacBandwidthEstimator& e, std::uint16_t seq, std::int32_t frame_ms,
                             std::uint32_t send_time, std::uint32_t arrival_time,
                             std::int32_t packet_bytes);
std::int16_t isac_bwe_update_from_packet(IsacBandwidthEstimator& e, const std::uint8_t* packet10,
                                         std::int32_t packet_bytes, std::uint16_t seq,
                                         std::uint32_t send_stamp, std::uint32_t arrival_stamp,
                                         std::int32_t encoder_khz, std::int32_t decoder_khz);
std::int16_t isac_bwe_update_remote_index(IsacBandwidthEstimator& e, std::int16_t index,
                                          std::int32_t encoder_khz);
std::int16_t isac_bwe_update_remote_delay_bit(IsacBandwidthEstimator& e, std::int32_t bit);
std::int16_t isac_bwe_get_downlink_index(IsacBandwidthEstimator& e, std::int16_t* index,
                                         std::int16_t* delay_bit, std::int32_t decoder_khz);
std::int32_t isac_bwe_send_bottleneck(const IsacBandwidthEstimator& e);
std::int32_t isac_bwe_send_max_delay(const IsacBandwidthEstimator& e);
std::int32_t isac_bwe_receive_max_delay(const IsacBandwidthEstimator& e);
std::int32_t isac_bwe_receive_rate(const IsacBandwidthEstimator& e);

// ---------------------------------------------------------------------------
// Generic double-precision filters of the encoder's analysis. Filters that
// need earlier samples read them in front of the array pointer.

// -1 (and x untouched) for a[0] of 0, which has no inverse.
int isac_allpole_filter(double* x, const double* a, int n, int order);
void isac_allzero_filter(const double* x, const double* b, int n, int order, double* y);
int isac_zero_pole_filter(const double* x, const double* b, const double* a, int n, int order,
                          double* y);
int isac_autocorrelation(double* r, const double* x, int n, int order);
void isac_bandwidth_expand(double* out, const double* in, double g, std::int16_t n);
void isac_pitch_weighting_filter(const double* in, double* weighted, double* whitened,
                                 IsacWeightingState& state);
void isac_allpass_stride2(double* x, const double* c, int n, double* state);
void isac_decimate_by_two(const double* in, double* state, int n, double* out);
void isac_highpass_filter(const double* in, double* out, double* state, int n);
int isac_highpass_filter_float(const float* in, double* out, double* state, int n);

// ---------------------------------------------------------------------------
// LPC analysis
double isac_levinson(double* a, double* k, const double* r, int n);
void isac_variability_lower(const double* x, const std::int16_t* gains_q12, double* old_energy,
                            double* scale);
void isac_variability_upper(const double* x, double* old_energy, double* scale);
void isac_lpc_analysis_lower(const double* lo, const double* hi, IsacMaskingState& masking,
                             double snr_db, const std::int16_t* gains_q12, double* lo_blocks,
                             double* hi_blocks);
// -1 for a bandwidth other than 12 or 16.
int isac_lpc_analysis_upper(const double* x, IsacMaskingState& masking, double* polys,
                            double* corrs, double* scales, std::int16_t bandwidth_khz);
void isac_upper_lpc_gains(double snr_db, const double* blocks, int count, double* gains,
                          const double* corrs, const double* scales);

// ---------------------------------------------------------------------------
// Pitch analysis and the initial lag search
void isac_pitch_analysis(const double* in, double* out, IsacPitchAnalysisState& state,
                         double* lags, double* gains);
void isac_initial_pitch_search(const double* x, double prev_lag, double prev_gain,
                               IsacPitchAnalysisState& state, double* lags);
void isac_pitch_ncorr(const double* b, double* r);
double isac_pitch_half_interp(const double* v);
void isac_pitch_peak_fit(const double* t, double* lag1, double* lag2, double* peak);
// The search after its correlations are biased and weighted: score map,
// candidates, refinement and choice; lags as isac_initial_pitch_search.
void isac_pitch_lag_pick(const double* r1, const double* r2, double* lags);

// ---------------------------------------------------------------------------
// Encoder rate model: a leaky bucket of what is queued at the bottleneck.
struct IsacRateModel {
    std::int32_t exceeded;        // the previous packet went above the bottleneck
    std::int32_t since_burst_ms;  // credit earned while packets stayed within it
    std::int32_t burst_packets;   // packets still allowed to burst
    std::int32_t init_packets;    // start-up countdown
    double buffered_ms;           // data still queued at the bottleneck
};

void isac_rate_model_init(IsacRateModel& model);
// Minimum size of the packet just coded (it is filled up to it); updates the
// model with the larger of the two.
std::int32_t isac_rate_min_bytes(IsacRateModel& model, std::int32_t packet_bytes,
                                 std::int32_t frame_samples, double bottleneck,
                                 double max_delay_ms, std::int32_t bandwidth_khz);
void isac_rate_model_update(IsacRateModel& model, std::int32_t packet_bytes,
                            std::int32_t frame_samples, double bottleneck);
std::int32_t isac_choose_frame_length(double bottleneck, std::int32_t frame_samples);
double isac_target_snr_db(double bottleneck, std::int32_t frame_samples);

// ---------------------------------------------------------------------------
// Lower-band frame encoder

// Every coded parameter of the packet being built, slot 0 for its first
// 30 ms frame, slot 1 for the second; kept for re-encoding.
struct IsacSavedLowerBandParameters {
    std::int32_t frame_slot;
    std::int16_t frame_samples;
    std::int32_t pitch_gain_index[2];
    double mean_pitch_gain[2];
    std::int32_t pitch_lag_index[2][4];
    std::int32_t lpc_model[2];
    std::int32_t lpc_shape_index[2][108];
    std::int32_t lpc_gain_index[2][12];
    double lpc_lo[2][78];
    double lpc_hi[2][42];
    std::int16_t spectrum_re[2][240];
    std::int16_t spectrum_im[2][240];
    std::int16_t mean_gain_q12[2];
};

struct IsacLowerBandEncoder {
    IsacBitstream bitstream;
    IsacMaskingState masking;
    IsacAnalysisFilterbankState filterbank;
    IsacPitchFilterState pitch_prefilter;
    IsacPitchAnalysisState pitch_analysis;
    IsacFftWork fft;
    IsacSavedLowerBandParameters saved;
    std::int32_t buffer_fill;        // samples already in frame_buffer: 0, 160 or 320
    std::int16_t frame_samples;      // of the packet being coded: 480 or 960
    float frame_buffer[480];
    std::int32_t second_frame;       // 1 while the second half of a 60 ms packet is pending
    double bottleneck;               // bit/s
    std::int16_t new_frame_samples;  // for the next packet
    double target_snr_db;
    std::int16_t payload_limit_30;
    std::int16_t payload_limit_60;
    std::int16_t enforce_frame_length;
    std::int16_t last_bw_index;
    // Limit of the packet being coded: payload_limit_30 or _60 as they stood
    // at its first block, so that a limit changed in the middle of a 60 ms
    // packet cannot leave its second half without room.
    std::int16_t packet_limit;
};

// Coding mode 0 is channel-adaptive, 1 channel-independent.
void isac_lower_encoder_init(IsacLowerBandEncoder& enc, std::int16_t coding_mode,
                             std::int32_t encoder_rate_khz);
// Takes 10 ms (160 samples); returns 0 until a packet is complete, then the
// length of the stream in enc.bitstream, or a negative code (-6450: the frame
// could not be brought within the payload limit).
int isac_encode_lower_band(const float* block, IsacLowerBandEncoder& enc,
                           std::int16_t coding_mode, std::int16_t bw_index);

// ---------------------------------------------------------------------------
// Upper-band frame encoders (12 and 16 kHz bandwidth)

// What the last coded upper-band frame was made of, for re-encoding.
struct IsacSavedUpperBandParameters {
    std::int32_t lar_index[16];  // 8 used at 12 kHz
    // The gains before quantisation, or once a re-scaling pass ran, the first
    // pass's quantised gains; 6 used at 12 kHz.
    double gains[12];
    std::int32_t gain_index[12];  // of the last coding pass
    IsacBitstream stream_before_spectrum;
    std::int16_t spectrum_re[240];
    std::int16_t spectrum_im[240];
};

struct IsacUpperBandEncoder {
    IsacBitstream bitstream;
    IsacMaskingState masking;
    IsacAnalysisFilterbankState filterbank;  // 12 kHz only
    IsacFftWork fft;
    IsacSavedUpperBandParameters saved;
    // 16 kHz: 48 samples of the previous frame and then this frame's, so that
    // the band lines up with the lower band's filter-bank delay; 12 kHz: this
    // frame's samples, delayed by its own filter bank.
    std::int32_t buffer_fill;
    float frame_buffer[1008];
    double bottleneck;            // bit/s
    std::int16_t payload_limit;   // of the whole packet
    std::int16_t packet_limit;    // payload_limit as it stood at the packet's first block
    double previous_poly[4];      // a1..a4 at the end of the previous 16 kHz frame
    std::int16_t lower_band_bytes;  // of the packet being assembled, plus 5
    // Bandwidth (12 or 16) of the frame in `saved` when it belongs with the
    // last packet returned, else 0: re-encoding adds no upper band then.
    std::int16_t packet_bandwidth_khz;
};

void isac_upper_encoder_init(IsacUpperBandEncoder& enc, std::int32_t bandwidth_khz);
// Take 10 ms (160 samples of the upper band); return 0 until a frame is
// complete, then the layer payload's length in enc.bitstream (without length
// byte and CRC), or a negative code (-6450: no fit within the limit).
int isac_encode_upper_band_16(const float* block, IsacUpperBandEncoder& enc,
                              std::int16_t delay_bit);
int isac_encode_upper_band_12(const float* block, IsacUpperBandEncoder& enc,
                              std::int16_t delay_bit);

// ---------------------------------------------------------------------------
// Re-encoding of saved frames: a new stream from the saved parameters, no
// signal analysis. Each resets `bs` first and returns the stream's length or
// a negative code.
int isac_reencode_lower_band(const IsacSavedLowerBandParameters& saved, IsacBitstream& bs,
                             int bw_index, float scale);
// The gains at `scale` (a scale above 1 counts as 1) and the spectrum with
// them: the level decoded stays. With `redundant` the spectrum alone is
// halved once more, for the redundant decoder, which doubles it.
int isac_reencode_upper_band_12(const IsacSavedUpperBandParameters& saved, IsacBitstream& bs,
                                std::int16_t delay_bit, float scale, bool redundant = false);
int isac_reencode_upper_band_16(const IsacSavedUpperBandParameters& saved, IsacBitstream& bs,
                                std::int16_t delay_bit, float scale, bool redundant = false);
// The saved frame as first coded up to the spectrum, the spectrum at half level.
int isac_reencode_upper_band_half(const IsacSavedUpperBandParameters& saved, IsacBitstream& bs,
                                  int bandwidth_khz);

// Coders of saved indices, the re-encoders' share of the field coders.
void isac_encode_pitch_gain_index(std::int32_t index, IsacBitstream& bs);
void isac_encode_pitch_lag_indices(const std::int32_t* indices, double mean,
                                   IsacBitstream& bs);
void isac_encode_lpc_lower_shape_indices(std::int32_t model, const std::int32_t* indices,
                                         IsacBitstream& bs);
void isac_encode_lpc_lower_gain_indices(std::int32_t model, const std::int32_t* indices,
                                        IsacBitstream& bs);
int isac_encode_upper_lar_indices(const std::int32_t* indices, IsacBitstream& bs,
                                  int bandwidth_khz);
void isac_encode_upper_gain_indices(const std::int32_t* indices, IsacBitstream& bs);

// ---------------------------------------------------------------------------
// Instance
struct IsacInstance {
    IsacLowerBandEncoder lower_encoder;
    IsacLowerBandDecoder lower_decoder;
    IsacUpperBandEncoder upper_encoder;
    IsacUpperBandDecoder upper_decoder;
    IsacBandwidthEstimator bandwidth_estimator;
    IsacRateModel rate_model;
    double max_delay_ms;
    std::int16_t coding_mode;     // 0 channel-adaptive, 1 channel-independent
    std::int32_t bottleneck_bps;  // of the channel-independent mode
    IsacQmfState analysis_state_1;
    IsacQmfState analysis_state_2;
    IsacQmfState synthesis_state_1;
    IsacQmfState synthesis_state_2;
    std::int16_t error_code;
    std::int32_t bandwidth_khz;
    std::int32_t encoder_rate_khz;
    std::int32_t decoder_rate_khz;
    std::int16_t init_flags;
    std::int16_t upper_band_hangover;
    std::int16_t max_rate_bytes;     // per 30 ms
    std::int16_t max_payload_bytes;
};

// Encoder-side control pieces.
std::int16_t isac_set_lower_band_rate(IsacLowerBandEncoder& enc, double bps, std::int16_t frame_ms);
std::int16_t isac_set_upper_band_rate(IsacUpperBandEncoder& enc, double bps);
// Splits a bottleneck between the bands and chooses the coded bandwidth (8,
// 12 or 16); -1 above 56000 with nothing written.
std::int16_t isac_split_rate(std::int32_t bps, double* lower, double* upper,
                             std::int32_t* bandwidth_khz);
void isac_update_payload_limits(IsacInstance& inst);
// Makes `bandwidth_khz` the coded bandwidth: a change lines the upper band's
// frame buffer up with the lower band's again (the 16 kHz buffer runs 48
// samples ahead) and recomputes the payload limits.
void isac_switch_bandwidth(IsacInstance& inst, std::int32_t bandwidth_khz);

// CRC-32 of an upper-band layer (MSB-first, preset all ones, complemented).
int isac_crc32(const std::uint8_t* data, std::int16_t length, std::uint32_t* crc);
