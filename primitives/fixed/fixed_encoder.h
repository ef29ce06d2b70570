// Encoder-side fixed-point primitives used by the G.723.1 encoder.
// Declared here so the codec layer compiles against one stable interface;
// their bodies belong to the encoder work of the library and are not built
// yet, so nothing on the decoding path may reference them.
#pragma once

#include "primitives/common/status.h"

#include <cstdint>

PrimStatus highpass_filter_i16(const std::int16_t* x, std::int16_t* y, std::int32_t* mem);
PrimStatus windowed_autocorrelation_i16(const std::int16_t* x, std::int16_t* exponent, std::int16_t* r);
PrimStatus levinson_durbin_i16(const std::int16_t* r, std::uint16_t* history, std::int16_t* error,
                               std::int16_t* lpc);
PrimStatus lpc_to_lsp_i16(const std::int16_t* lpc, const std::int16_t* previous_lsp, std::int16_t* lsp);
PrimStatus lsp_quantize_i16(const std::int16_t* lsp, const std::int16_t* previous_lsp, std::int32_t* index);
PrimStatus weighting_filter_i16(const std::int16_t* c, std::int16_t* x, std::int16_t* mem);
PrimStatus open_loop_pitch_i16(const std::int16_t* x, std::int16_t* lag_out);
PrimStatus harmonic_noise_params_i16(std::int16_t L, const std::int16_t* x, std::int16_t* lag_out,
                                     std::int16_t* gain_out);
PrimStatus harmonic_filter_i16(std::int16_t c, std::int32_t L, const std::int16_t* x, std::int16_t* y,
                               std::int32_t n);
PrimStatus harmonic_noise_subtract_i16(std::int16_t c, std::int32_t L, const std::int16_t* x, std::int16_t* t);
PrimStatus synthesis_filter_60_i16(const std::int16_t* c, const std::int16_t* x, std::int32_t* acc,
                                   std::int16_t* mem);
PrimStatus pole_zero_filter_i16(const std::int16_t* c, const std::int32_t* x, std::int32_t s, std::int16_t* y,
                                std::int16_t* mem);
PrimStatus convolve_i16(const std::int16_t* x, const std::int16_t* h, std::int32_t* y, std::int32_t n);
PrimStatus cross_correlation_norm_i16(const std::int16_t* x, const std::int16_t* y, std::int32_t n,
                                      std::int16_t* out);
PrimStatus adaptive_codebook_search_i16(std::int16_t L, const std::int16_t* target, const std::int16_t* h,
                                        const std::int16_t* exc, const std::int32_t* err,
                                        std::int16_t* lag_offset_out, std::int16_t* gain_index_out,
                                        std::int16_t subframe, std::int16_t sine_flag, std::int32_t rate);
// rr: 416 words of impulse-response correlations.
PrimStatus fcb_correlation_matrix_i16(const std::int16_t* h, std::int32_t* rr);
PrimStatus fcb_search_acelp_i16(const std::int16_t* D, std::int32_t* rr, std::int16_t* signs_out,
                                std::int16_t* positions_out, std::int16_t* shift_out, std::int16_t* code_out,
                                std::int16_t* budget);
PrimStatus fcb_search_mpmlq_i16(std::int16_t L, const std::int16_t* h, const std::int16_t* target,
                                std::int16_t* code_out, std::int16_t* grid_out, std::int16_t* train_out,
                                std::int16_t* gain_index_out, std::int16_t* signs_out,
                                std::int32_t* positions_out, std::int16_t subframe);
PrimStatus fir_filter_i16(const std::int16_t* c, std::int16_t order, const std::int16_t* x, std::int16_t* y,
                          std::int32_t n, std::int32_t s);
