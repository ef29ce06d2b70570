// Real FFT of 2^order floats (order 0..30) and the auto- and cross-
// correlations that use it for long work.
//
// Spectra are exchanged in the pack format: X[0], Re X[1], Im X[1], ...,
// Re X[N/2-1], Im X[N/2-1], X[N/2] (N = 2 gives X[0], X[1]; N = 1 X[0]).
// Forward X[k] = sum x[n] e^(-j 2 pi k n / N); the inverse uses e^(+j ...), so
// an unscaled inverse of a forward transform gives N times the signal.
#pragma once

#include <cstdint>

#include "primitives/common/status.h"

inline constexpr std::int32_t REAL_FFT_TAG = 6;

// Scaling flags of real_fft_create.
enum : std::int32_t {
    REAL_FFT_FORWARD_BY_N = 1,  // forward times 1/N, inverse unscaled
    REAL_FFT_INVERSE_BY_N = 2,  // forward unscaled, inverse times 1/N
    REAL_FFT_BY_SQRT_N = 4,     // both times 1/sqrt(N)
    REAL_FFT_NO_SCALE = 8,
};

// Created by real_fft_create and owned by the caller until real_fft_release;
// read-only in between and used only inside the library. Every table is a
// 32-byte-aligned block owned by the record; all are null for orders 0..3.
struct RealFftSpec {
    std::int32_t tag;             // REAL_FFT_TAG
    std::int32_t order;           // 0..30
    std::int32_t forward_scaled;  // 0 or 1
    std::int32_t inverse_scaled;  // 0 or 1
    float scale;                  // 1/N, 1/sqrt(N), or 0 when neither direction scales
    std::int32_t hint;            // kept as given; no transform reads it
    std::int32_t work_size;       // bytes of caller work memory a transform can use
    std::int32_t* bitrev;         // bit reversal of the N/2-point complex transform
    float* core_twiddles;         // radix-4 twiddles of the innermost complex core
    float* block_twiddles;        // radix-2 twiddles of the blocked long path
    float* block_twiddles2;       // second blocked-path table: never built, always null
    float* split_forward;         // (0.5 cos, 0.5 (1 - sin)) of 2 pi k / N, k < N/4
    float* split_inverse;         // (cos, -sin) of 2 pi k / N, k < N/4
    float* level_twiddles[3];     // core twiddles of each four-step level's rows
    float* level_cross[3];        // cross twiddles of each four-step level
};

// PRIM_ERR_NULL for a null out, PRIM_ERR_FFT_ORDER for an order outside 0..30,
// PRIM_ERR_FFT_FLAG for a flag outside the four above, PRIM_ERR_MEMORY when
// the record or a table cannot be obtained (orders 29 and 30 need tables
// beyond the 32-bit block limit). A failure leaves nothing allocated.
PrimStatus real_fft_create(RealFftSpec** out, std::int32_t order, std::int32_t flag,
                           std::int32_t hint);
// Releases the tables and the record. A record is known to the library from
// its creation until its release: anything else (a stale or never-created
// pointer, or a record whose tag was overwritten) gives PRIM_ERR_CONTEXT
// without its memory being read.
PrimStatus real_fft_release(RealFftSpec* spec);
// Work size in bytes: 0 up to order 11, at most 16 + 32 * 1024 beyond.
PrimStatus real_fft_buffer_size(const RealFftSpec* spec, std::int32_t* size);
// The record is checked first (null -8, unknown or wrong tag -17), then src
// and dst (-8). src may equal dst; src is never written otherwise. work may
// be null (the transform then obtains its own, PRIM_ERR_MEMORY when it
// cannot) or a buffer of real_fft_buffer_size bytes, any alignment.
PrimStatus real_fft_forward(const float* src, float* dst, const RealFftSpec* spec, void* work);
PrimStatus real_fft_inverse(const float* src, float* dst, const RealFftSpec* spec, void* work);

// srcdst = src times the conjugate of srcdst, element by element in the pack
// format of n floats.
PrimStatus mul_pack_conj_f32(const float* src, float* srcdst, std::int32_t n);

// dst[k] = sum over j of src[j] src[j + k], k < lags (0 for k >= len). The
// direct sums run while min(len, lags) < 600, the FFT otherwise.
PrimStatus autocorrelation_f32(const float* src, std::int32_t len, float* dst, std::int32_t lags);
// dst[i] = r(lowLag + i), r(m) = sum over n of src1[n] src2[n + m] where both
// indices are inside their signals (0 for a lag without overlap). The FFT
// runs when the lags with overlap, weighted by min(len1, len2) / max(len1,
// len2), reach 384. On a failure of the FFT path the zeros of the lags
// without overlap have already been written.
PrimStatus cross_correlation_f32(const float* src1, std::int32_t len1, const float* src2,
                                 std::int32_t len2, float* dst, std::int32_t dstLen,
                                 std::int32_t lowLag);
