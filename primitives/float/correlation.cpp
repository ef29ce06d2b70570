// Auto- and cross-correlation: direct sums for short work, products of real
// FFT spectra for long work.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "primitives/common/aligned.h"
#include "primitives/float/bodies.h"
#include "primitives/float/fft_engine.h"
#include "primitives/float/float_prims.h"

using ext = long double;

namespace {

constexpr std::int32_t AUTO_FFT_FROM = 600;
constexpr double CROSS_FFT_FROM = 384;

// Smallest order >= 1 whose length reaches n (n > 0); may exceed 30.
std::int32_t order_for(std::int64_t n)
{
    std::int32_t order = 1;
    while ((std::int64_t{1} << order) < n)
        ++order;
    return order;
}

void clear(float* dst, std::int64_t n)
{
    if (n > 0)
        std::memset(dst, 0, static_cast<std::size_t>(n) * sizeof(float));
}

// Spec, work buffer and signal buffer of one FFT-path call, all released
// when it ends, whatever the outcome.
class FftScratch {
public:
    PrimStatus open(std::int32_t order, std::int64_t signal_floats)
    {
        if (const PrimStatus st = real_fft_create(&spec_, order, REAL_FFT_INVERSE_BY_N, 0);
            st != PRIM_OK) {
            spec_ = nullptr;
            return st;
        }
        std::int32_t size = 0;
        real_fft_buffer_size(spec_, &size);
        // Without a work buffer each transform obtains its own.
        work_ = size > 0 ? fft_alloc(size) : nullptr;
        if (signal_floats <= INT32_MAX)
            buffer_ = aligned_alloc_f32(static_cast<std::int32_t>(signal_floats));
        return buffer_ != nullptr ? PRIM_OK : PRIM_ERR_MEMORY;
    }
    ~FftScratch()
    {
        aligned_free(buffer_);
        aligned_free(work_);
        if (spec_ != nullptr)
            real_fft_release(spec_);
    }
    const RealFftSpec* spec() const { return spec_; }
    void* work() const { return work_; }
    float* buffer() const { return buffer_; }

private:
    RealFftSpec* spec_ = nullptr;
    void* work_ = nullptr;
    float* buffer_ = nullptr;
};

// Lags k .. k + M - 1 in one pass over the signal, each sum in ascending
// order: the samples all M lags reach, then each lag's own tail.
template <int M>
void autocorrelation_lags(const float* x, std::int32_t len, std::int32_t k, float* dst)
{
    ext s[M] = {};
    const std::int32_t common = len - k - (M - 1);
    const float* y = x + k;
    for (std::int32_t j = 0; j < common; ++j) {
        const ext v = x[j];
#pragma GCC unroll 4
        for (int i = 0; i < M; ++i)
            s[i] += v * y[j + i];
    }
    for (int i = 0; i + 1 < M; ++i)
        for (std::int32_t j = std::max(common, 0); j < len - k - i; ++j)
            s[i] += static_cast<ext>(x[j]) * x[j + k + i];
    for (int i = 0; i < M; ++i)
        dst[k + i] = static_cast<float>(s[i]);
}

// Up to four lags per pass over the signal.
void direct_autocorrelation(const float* x, std::int32_t len, float* dst, std::int32_t lags)
{
    for (std::int32_t k = 0; k < lags; k += 4) {
        switch (lags - k) {
        case 1: autocorrelation_lags<1>(x, len, k, dst); break;
        case 2: autocorrelation_lags<2>(x, len, k, dst); break;
        case 3: autocorrelation_lags<3>(x, len, k, dst); break;
        default: autocorrelation_lags<4>(x, len, k, dst); break;
        }
    }
}

// The direct sums through the screen of dot_screen.h, forming the extended
// sum of a lag only where the double one cannot decide it; false, with
// nothing written, where the screen does not apply.
bool screened_autocorrelation(const float* x, std::int32_t len, float* dst, std::int32_t lags)
{
    if (len < 1 || lags < 1 || len > DOT_SCREEN_TERMS || len + lags > DOT_SCREEN_SPAN || float_screens_available() == 0)
        return false;
    double b[DOT_SCREEN_SPAN], d[DOT_SCREEN_SPAN];
    for (std::int32_t k = 0; k < len; ++k)
        b[k] = x[k];
    for (std::int32_t k = len; k < len + lags; ++k)
        b[k] = 0.0;
    FLOAT_BODIES.dot_screen_slide(b, b, len, lags, 2, d);
    // Every lag's magnitudes sum to at most the energy, lag 0.
    dot_screen_finish(FLOAT_BODIES.dot_screen_round, d, dot_screen_delta(len, d[0]), lags, dst, [&](std::int32_t i) {
        ext s = 0;
        for (std::int32_t j = 0; j < len - i; ++j)
            s += static_cast<ext>(x[j]) * x[j + i];
        return static_cast<float>(s);
    });
    return true;
}

// Lags lo .. lo + count - 1, lo >= 0, of the direct path through the screen
// of dot_screen.h; false, with nothing written, where it does not apply.
bool screened_cross_correlation(const float* src1, std::int32_t len1, const float* src2, std::int32_t len2,
                                float* out, std::int64_t lo, std::int64_t count)
{
    if (lo < 0 || len1 < 1 || count < 1 || len1 > DOT_SCREEN_TERMS || len1 + count > DOT_SCREEN_SPAN ||
        float_screens_available() == 0)
        return false;
    double a[DOT_SCREEN_TERMS], b[DOT_SCREEN_SPAN], d[DOT_SCREEN_SPAN];
    for (std::int32_t k = 0; k < len1; ++k)
        a[k] = src1[k];
    const std::int64_t span = len1 + count;
    for (std::int64_t j = 0; j < span; ++j)
        b[j] = lo + j < len2 ? src2[lo + j] : 0.0f;
    FLOAT_BODIES.dot_screen_slide(a, b, len1, static_cast<std::int32_t>(count), 2, d);
    const double delta = dot_screen_delta(
        len1, std::sqrt(dot_screen_energy(a, len1) * dot_screen_energy(b, static_cast<std::int32_t>(span))));
    dot_screen_finish(FLOAT_BODIES.dot_screen_round, d, delta, static_cast<std::int32_t>(count), out,
                      [&](std::int32_t i) {
                          const std::int64_t lag = lo + i;
                          const std::int64_t n1 = std::min<std::int64_t>(len1, len2 - lag);
                          ext s = 0;
                          for (std::int64_t n = 0; n < n1; ++n)
                              s += static_cast<ext>(src1[n]) * src2[n + lag];
                          return static_cast<float>(s);
                      });
    return true;
}

}  // namespace

PrimStatus mul_pack_conj_f32(const float* src, float* srcdst, std::int32_t n)
{
    if (src == nullptr || srcdst == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    srcdst[0] = static_cast<float>(static_cast<ext>(srcdst[0]) * src[0]);
    if (n % 2 == 0 && n > 1)
        srcdst[n - 1] = static_cast<float>(static_cast<ext>(srcdst[n - 1]) * src[n - 1]);
    const std::int32_t pairs = n % 2 == 0 ? (n - 2) / 2 : (n - 1) / 2;
    for (std::int32_t k = 1; k <= pairs; ++k) {
        const ext sr = src[2 * k - 1], si = src[2 * k];
        const ext tr = srcdst[2 * k - 1], ti = srcdst[2 * k];
        srcdst[2 * k - 1] = static_cast<float>(sr * tr + si * ti);
        srcdst[2 * k] = static_cast<float>(si * tr - sr * ti);
    }
    return PRIM_OK;
}

PrimStatus autocorrelation_f32(const float* src, std::int32_t len, float* dst, std::int32_t lags)
{
    if (src == nullptr || dst == nullptr)
        return PRIM_ERR_NULL;
    if (len < 1 || lags < 1)
        return PRIM_ERR_SIZE;
    const std::int32_t m = std::min(len, lags);
    if (m < AUTO_FFT_FROM) {
        if (!screened_autocorrelation(src, len, dst, m))
            direct_autocorrelation(src, len, dst, m);
        clear(dst + m, static_cast<std::int64_t>(lags) - m);
        return PRIM_OK;
    }
    // A transform of at least twice the signal keeps the circular
    // correlation free of wrap-around.
    const std::int32_t order = order_for(2 * static_cast<std::int64_t>(len));
    FftScratch fft;
    const std::int64_t N = std::int64_t{1} << std::min(order, 31);
    if (const PrimStatus st = fft.open(order, N); st != PRIM_OK)
        return st;
    float* x = fft.buffer();
    std::memcpy(x, src, static_cast<std::size_t>(len) * sizeof(float));
    clear(x + len, N - len);
    if (const PrimStatus st = real_fft_forward(x, x, fft.spec(), fft.work()); st != PRIM_OK)
        return st;
    mul_pack_conj_f32(x, x, static_cast<std::int32_t>(N));
    if (const PrimStatus st = real_fft_inverse(x, x, fft.spec(), fft.work()); st != PRIM_OK)
        return st;
    std::memcpy(dst, x, static_cast<std::size_t>(m) * sizeof(float));
    clear(dst + m, static_cast<std::int64_t>(lags) - m);
    return PRIM_OK;
}

PrimStatus cross_correlation_f32(const float* src1, std::int32_t len1, const float* src2,
                                 std::int32_t len2, float* dst, std::int32_t dstLen,
                                 std::int32_t lowLag)
{
    if (src1 == nullptr || src2 == nullptr || dst == nullptr)
        return PRIM_ERR_NULL;
    if (len1 < 1 || len2 < 1 || dstLen < 1)
        return PRIM_ERR_SIZE;
    // Lags are handled in 64 bits: lowLag + dstLen may pass the 32-bit range.
    std::int64_t lo = lowLag, count = dstLen;
    float* out = dst;
    const std::int64_t first_overlap = 1 - static_cast<std::int64_t>(len1);
    if (lo < first_overlap) {
        const std::int64_t z = std::min(first_overlap - lo, count);
        clear(out, z);
        out += z;
        count -= z;
        lo = first_overlap;
        if (count == 0)
            return PRIM_OK;
    }
    if (lo + count > len2) {
        const std::int64_t keep = std::max<std::int64_t>(0, len2 - lo);
        clear(out + keep, count - keep);
        count = keep;
        if (count == 0)
            return PRIM_OK;
    }

    const double shorter = std::min(len1, len2), longer = std::max(len1, len2);
    if (static_cast<std::int64_t>(static_cast<double>(count) * shorter / longer) >= CROSS_FFT_FROM) {
        const std::int64_t span = static_cast<std::int64_t>(len1) + len2 - 1;
        const std::int32_t order = order_for(span);
        FftScratch fft;
        const std::int64_t N = std::int64_t{1} << std::min(order, 31);
        if (const PrimStatus st = fft.open(order, 2 * N); st != PRIM_OK)
            return st;
        float* s1 = fft.buffer();
        float* s2 = s1 + N;
        std::memcpy(s1, src1, static_cast<std::size_t>(len1) * sizeof(float));
        clear(s1 + len1, N - len1);
        clear(s2, len1 - 1);
        std::memcpy(s2 + len1 - 1, src2, static_cast<std::size_t>(len2) * sizeof(float));
        clear(s2 + span, N - span);
        PrimStatus st = real_fft_forward(s1, s1, fft.spec(), fft.work());
        if (st == PRIM_OK)
            st = real_fft_forward(s2, s2, fft.spec(), fft.work());
        if (st != PRIM_OK)
            return st;
        // Spectrum 2 times the conjugate of spectrum 1: lag m lands at
        // m + len1 - 1 of the inverse.
        mul_pack_conj_f32(s2, s1, static_cast<std::int32_t>(N));
        if (const PrimStatus inv = real_fft_inverse(s1, s2, fft.spec(), fft.work()); inv != PRIM_OK)
            return inv;
        std::memcpy(out, s2 + lo + len1 - 1, static_cast<std::size_t>(count) * sizeof(float));
        return PRIM_OK;
    }

    if (screened_cross_correlation(src1, len1, src2, len2, out, lo, count))
        return PRIM_OK;
    std::int64_t i = 0;
    // Four lags from 0 up per pass over src1: the terms all four reach, then
    // each lag's own tail, every sum in ascending n.
    for (; i + 4 <= count && lo + i >= 0; i += 4) {
        const std::int64_t lag = lo + i;
        const std::int64_t common = std::min<std::int64_t>(len1, len2 - lag - 3);
        const float* y = src2 + lag;
        ext s[4] = {};
        for (std::int64_t n = 0; n < common; ++n) {
            const ext v = src1[n];
            s[0] += v * y[n];
            s[1] += v * y[n + 1];
            s[2] += v * y[n + 2];
            s[3] += v * y[n + 3];
        }
        for (int k = 0; k < 3; ++k) {
            const std::int64_t end = std::min<std::int64_t>(len1, len2 - lag - k);
            for (std::int64_t n = common; n < end; ++n)
                s[k] += static_cast<ext>(src1[n]) * y[n + k];
        }
        for (int k = 0; k < 4; ++k)
            out[i + k] = static_cast<float>(s[k]);
    }
    for (; i < count; ++i) {
        const std::int64_t lag = lo + i;
        const std::int64_t n0 = std::max<std::int64_t>(0, -lag);
        const std::int64_t n1 = std::min<std::int64_t>(len1, len2 - lag);
        ext s = 0;
        for (std::int64_t n = n0; n < n1; ++n)
            s += static_cast<ext>(src1[n]) * src2[n + lag];
        out[i] = static_cast<float>(s);
    }
    return PRIM_OK;
}
