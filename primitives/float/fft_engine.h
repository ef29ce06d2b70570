// Complex FFT engine under the real FFT: tables, bit reversal, radix-4 cores
// of up to 1024 points and the two ways of composing longer transforms.
// Internal to the float library. Complex data are interleaved floats; sizes
// are counts of complex points.
#pragma once

#include <cstdint>

#include "primitives/float/float_fft.h"

// Blocks of the FFT family: 32-byte aligned, refused (null) beyond the
// 32-bit size limit of the original layout.
void* fft_alloc(std::int64_t bytes);

// Split b of the four-step path for 2^m points (m >= 11); 0 means the
// blocked path.
int fft_long_split(int m);
// Largest single table, in bytes, that a real FFT of this order builds.
std::int64_t fft_largest_table_bytes(int order);

// Tables, all obtained through fft_alloc (null when it fails).
// s[i] = sin(2 pi i / N), i = 0..N/4, N = 2^order.
float* fft_sine_table(int order);
// Bit-reversal pairs of 2^m points (m >= 2): M/4 + 1 words.
std::int32_t* fft_bitrev_table(int m);
// 2^a/4 + 1 entries of (cos t, -sin t, cos 2t, -sin 2t, cos 3t, -sin 3t),
// t = 2 pi i / 2^a, read from the sine table of the real order.
float* fft_core_twiddles(const float* sine, int order, int a);
// 2^a/4 complex (cos t, -sin t), t = 2 pi i / 2^a.
float* fft_block_twiddles(const float* sine, int order, int a);
// Cross twiddles of one four-step level over 2^m points with 2^b rows.
float* fft_cross_table(const float* sine, int order, int m, int b);
// Both split tables of the real transform (N/4 pairs each).
float* fft_split_table(const float* sine, int order, bool inverse);
// The long-path tables of 2^m points (m >= 11) into the record; the work
// bytes they need go to *need. False when a table cannot be obtained (what
// was built stays in the record for the caller to release).
bool fft_build_long_tables(RealFftSpec* spec, const float* sine, int m, std::int64_t* need);
void fft_release_tables(RealFftSpec* spec);

// Permutations into bit-reversed order over log2(M) bits.
void fft_bitrev_inplace(float* data, std::int64_t M, const std::int32_t* table);
void fft_bitrev_copy(const float* src, float* dst, std::int64_t M, const std::int32_t* table);

// Cores of 2^a points (a = 2..10), bit-reversed in, natural order out.
void fft_complex_core_fwd(float* data, int a, const float* twiddles);
void fft_complex_core_inv(float* data, int a, const float* twiddles);
void fft_scale(float scale, float* data, std::int64_t count);
// 2^m points, m >= 11, bit-reversed in; scale applied inside when scaled.
void fft_long_forward(const RealFftSpec* spec, float* data, int m, float* work, bool scaled);
void fft_long_inverse(const RealFftSpec* spec, float* data, int m, float* work, bool scaled);

// Unrolled transforms of 1, 2, 4 and 8 points, indexed by order 0..3. Each
// reads all its inputs before it writes, so it works in place; scaled
// entries multiply every output by the scale argument, the others ignore it.
// The 1- and 2-point entries of a forward table are those of its inverse.
using FftKernel = void (*)(const float* src, float* dst, float scale);
using FftSplitKernel = void (*)(const float* src_re, const float* src_im, float* dst_re,
                                float* dst_im, float scale);
struct FftSmallKernels {
    FftKernel complex_forward[4], complex_forward_scaled[4];
    FftKernel complex_inverse[4], complex_inverse_scaled[4];
    FftSplitKernel split_forward[4], split_forward_scaled[4];
    FftSplitKernel split_inverse[4], split_inverse_scaled[4];
    // Real in, internal format out (X[0], X[N/2], Re X[1], Im X[1], ...), and
    // back.
    FftKernel real_forward[4], real_forward_scaled[4];
    FftKernel real_inverse[4], real_inverse_scaled[4];
};
extern const FftSmallKernels FFT_SMALL_KERNELS;
