#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "primitives/float/bodies.h"
#include "primitives/float/float_prims.h"

// Sums and products are formed in long double (the x87 format) and rounded
// once when stored.
using ext = long double;

namespace {

template <typename... P>
bool any_null(const P*... p)
{
    return ((p == nullptr) || ...);
}

ext dot_ext(const float* src1, const float* src2, std::int32_t n)
{
    ext s = 0;
    for (std::int32_t i = 0; i < n; ++i)
        s += static_cast<ext>(src1[i]) * src2[i];
    return s;
}

}  // namespace

float* aligned_alloc_f32(std::int32_t n)
{
    // Byte counts whose request would leave the positive 32-bit range are
    // refused, as on the 32-bit layout.
    if (n <= 0 || n > (INT32_MAX - 36) / 4)
        return nullptr;
    return static_cast<float*>(aligned_alloc32(static_cast<std::ptrdiff_t>(n) * 4));
}

PrimStatus abs_f32(const float* src, float* dst, std::int32_t n)
{
    if (any_null(src, dst))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    for (std::int32_t i = 0; i < n; ++i)
        dst[i] = std::fabs(src[i]);
    return PRIM_OK;
}

PrimStatus add_inplace_f32(const float* src, float* srcdst, std::int32_t n)
{
    if (any_null(src, srcdst))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    for (std::int32_t i = 0; i < n; ++i)
        srcdst[i] = static_cast<float>(static_cast<ext>(srcdst[i]) + src[i]);
    return PRIM_OK;
}

PrimStatus sub_f32(const float* src1, const float* src2, float* dst, std::int32_t n)
{
    if (any_null(src1, src2, dst))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    for (std::int32_t i = 0; i < n; ++i)
        dst[i] = static_cast<float>(static_cast<ext>(src2[i]) - src1[i]);
    return PRIM_OK;
}

PrimStatus sub_inplace_f32(const float* src, float* srcdst, std::int32_t n)
{
    if (any_null(src, srcdst))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    for (std::int32_t i = 0; i < n; ++i)
        srcdst[i] = static_cast<float>(static_cast<ext>(srcdst[i]) - src[i]);
    return PRIM_OK;
}

PrimStatus mul_f32(const float* src1, const float* src2, float* dst, std::int32_t n)
{
    if (any_null(src1, src2, dst))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    for (std::int32_t i = 0; i < n; ++i)
        dst[i] = static_cast<float>(static_cast<ext>(src1[i]) * src2[i]);
    return PRIM_OK;
}

PrimStatus mul_inplace_f32(const float* src, float* srcdst, std::int32_t n)
{
    if (any_null(src, srcdst))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    for (std::int32_t i = 0; i < n; ++i)
        srcdst[i] = static_cast<float>(static_cast<ext>(src[i]) * srcdst[i]);
    return PRIM_OK;
}

PrimStatus mul_const_inplace_f32(float c, float* srcdst, std::int32_t n)
{
    if (any_null(srcdst))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    // 1 and NaN leave the data alone; 0 clears even infinite or NaN elements.
    if (c == 1.0f || std::isnan(c))
        return PRIM_OK;
    if (c == 0.0f)
        return zero_f32(srcdst, n);
    for (std::int32_t i = 0; i < n; ++i)
        srcdst[i] = static_cast<float>(static_cast<ext>(c) * srcdst[i]);
    return PRIM_OK;
}

PrimStatus convert_i16_f32(const std::int16_t* src, float* dst, std::int32_t n)
{
    if (any_null(src, dst))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    for (std::int32_t i = 0; i < n; ++i)
        dst[i] = static_cast<float>(src[i]);
    return PRIM_OK;
}

PrimStatus convert_f32_f64(const float* src, double* dst, std::int32_t n)
{
    if (any_null(src, dst))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    for (std::int32_t i = 0; i < n; ++i)
        dst[i] = static_cast<double>(src[i]);
    return PRIM_OK;
}

PrimStatus set_f32(float value, float* dst, std::int32_t n)
{
    if (any_null(dst))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    for (std::int32_t i = 0; i < n; ++i)
        dst[i] = value;
    return PRIM_OK;
}

PrimStatus set_i32(std::int32_t value, std::int32_t* dst, std::int32_t n)
{
    if (any_null(dst))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    for (std::int32_t i = 0; i < n; ++i)
        dst[i] = value;
    return PRIM_OK;
}

PrimStatus zero_f32(float* dst, std::int32_t n)
{
    if (any_null(dst))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    std::memset(dst, 0, static_cast<std::size_t>(n) * sizeof(float));
    return PRIM_OK;
}

PrimStatus copy_f32(const float* src, float* dst, std::int32_t n)
{
    if (any_null(src, dst))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    // Strictly ascending, so a destination below an overlapping source works.
    for (std::int32_t i = 0; i < n; ++i)
        dst[i] = src[i];
    return PRIM_OK;
}

PrimStatus move_f32(const float* src, float* dst, std::int32_t n)
{
    if (any_null(src, dst))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    const auto s = reinterpret_cast<std::uintptr_t>(src);
    const auto d = reinterpret_cast<std::uintptr_t>(dst);
    if (s == d)
        return PRIM_OK;
    std::memmove(dst, src, static_cast<std::size_t>(n) * sizeof(float));
    return PRIM_OK;
}

PrimStatus dot_product_f32_f64(const float* src1, const float* src2, std::int32_t n, double* out)
{
    if (any_null(src1, src2, out))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    *out = static_cast<double>(dot_ext(src1, src2, n));
    return PRIM_OK;
}

namespace {

// M dot products side by side: each sum is its own chain in ascending order,
// and the chains overlap in the pipeline.
template <int M>
void dot_ext_side_by_side(const float* const* x, const float* const* y, std::int32_t n, double* out)
{
    ext s[M] = {};
    for (std::int32_t i = 0; i < n; ++i)
#pragma GCC unroll 4
        for (int k = 0; k < M; ++k)
            s[k] += static_cast<ext>(x[k][i]) * y[k][i];
    for (int k = 0; k < M; ++k)
        out[k] = static_cast<double>(s[k]);
}

}  // namespace

PrimStatus dot_products_f32_f64(const float* const* x, const float* const* y, std::int32_t m,
                                std::int32_t n, double* out)
{
    if (any_null(x, y, out))
        return PRIM_ERR_NULL;
    // The count first: the pointer arrays hold m entries only when m is one
    // this routine takes.
    if (n < 1 || m < 1 || m > 4)
        return PRIM_ERR_SIZE;
    for (std::int32_t k = 0; k < m; ++k)
        if (any_null(x[k], y[k]))
            return PRIM_ERR_NULL;
    switch (m) {
    case 1: dot_ext_side_by_side<1>(x, y, n, out); break;
    case 2: dot_ext_side_by_side<2>(x, y, n, out); break;
    case 3: dot_ext_side_by_side<3>(x, y, n, out); break;
    default: dot_ext_side_by_side<4>(x, y, n, out); break;
    }
    return PRIM_OK;
}

PrimStatus dot_product_f32(const float* src1, const float* src2, std::int32_t n, float* out)
{
    if (any_null(src1, src2, out))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    *out = static_cast<float>(dot_ext(src1, src2, n));
    return PRIM_OK;
}

PrimStatus sum_f64(const double* src, std::int32_t n, double* out)
{
    if (any_null(src, out))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    // Even and odd positions of the complete groups of four go to two partial
    // sums; the tail joins the even one. The order is part of the result.
    ext even = 0, odd = 0;
    const std::int32_t whole = n & ~3;
    for (std::int32_t i = 0; i < whole; i += 2) {
        even += src[i];
        odd += src[i + 1];
    }
    for (std::int32_t i = whole; i < n; ++i)
        even += src[i];
    *out = static_cast<double>(odd + even);
    return PRIM_OK;
}

PrimStatus min_f32(const float* src, std::int32_t n, float* out)
{
    if (any_null(src, out))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    float m = src[0];
    for (std::int32_t i = 1; i < n; ++i)
        if (src[i] < m)
            m = src[i];
    *out = m;
    return PRIM_OK;
}

PrimStatus zero_crossings_f32(const float* src, std::int32_t n, float* out)
{
    if (any_null(src, out))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    // A zero product is no crossing; a NaN one is.
    std::int32_t count = 0;
    for (std::int32_t i = 1; i < n; ++i)
        if (!(static_cast<ext>(src[i]) * src[i - 1] >= 0))
            ++count;
    *out = static_cast<float>(count);
    return PRIM_OK;
}

PrimStatus zero_crossings_i16(const std::int16_t* src, std::int32_t n, std::int32_t* out)
{
    if (any_null(src, out))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    std::int32_t count = 0;
    for (std::int32_t i = 1; i < n; ++i)
        if (static_cast<std::int32_t>(src[i - 1]) * src[i] < 0)
            ++count;
    *out = count;
    return PRIM_OK;
}

PrimStatus sign_bit_changes_i32(const std::int32_t* src, std::int32_t n, std::int32_t* out)
{
    if (any_null(src, out))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    std::int32_t count = 0;
    for (std::int32_t i = 1; i < n; ++i)
        if ((src[i - 1] < 0) != (src[i] < 0))
            ++count;
    *out = count;
    return PRIM_OK;
}

namespace {

template <typename T>
int sgn(T v)
{
    return (v > 0) - (v < 0);
}

// Sum of |sgn(src[i]) - sgn(src[i - 1])|: 2 for a crossing, 1 for a step to
// or from zero.
template <typename T>
std::int32_t sign_steps(const T* src, std::int32_t n)
{
    std::int32_t sum = 0;
    for (std::int32_t i = 1; i < n; ++i) {
        const int d = sgn(src[i]) - sgn(src[i - 1]);
        sum += d < 0 ? -d : d;
    }
    return sum;
}

}  // namespace

PrimStatus sign_change_measure_f32(const float* src, std::int32_t n, float* out)
{
    if (any_null(src, out))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    *out = static_cast<float>(0.5 * sign_steps(src, n));
    return PRIM_OK;
}

PrimStatus sign_change_measure_i16(const std::int16_t* src, std::int32_t n, std::int32_t* out)
{
    if (any_null(src, out))
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    // The half step of a move to or from zero is dropped.
    *out = sign_steps(src, n) >> 1;
    return PRIM_OK;
}

namespace {

// Outputs u0 .. u1 - 1 whose every tap meets a valid sample, for a tap count
// the compiler can unroll.
template <int N>
void convolve_full(const float* h, const float* x, float* y, std::int64_t u0, std::int64_t u1)
{
    for (std::int64_t u = u0; u < u1; ++u) {
        const float* xu = x + u;
        ext s = 0;
#pragma GCC unroll 32
        for (int v = 0; v < N; ++v)
            s += static_cast<ext>(h[v]) * xu[-v];
        y[u] = static_cast<float>(s);
    }
}

// One output of the biased convolution: taps vlo .. vhi in ascending order.
float convolve_one(const float* h, const float* x, std::int64_t u, std::int64_t vlo, std::int64_t vhi)
{
    ext s = 0;
    for (std::int64_t v = vlo; v <= vhi; ++v)
        s += static_cast<ext>(h[v]) * x[u - v];
    return static_cast<float>(s);
}

// Every output through the screen of dot_screen.h, with the taps reversed so
// that each output is a sliding sum; false, with nothing written, where the
// screen does not apply.
bool screened_convolution(const float* h, std::int32_t len1, const float* x, std::int64_t first,
                          std::int64_t last, float* y, std::int32_t count)
{
    const std::int64_t span = static_cast<std::int64_t>(len1) + count;
    if (len1 < 8 || len1 > DOT_SCREEN_TERMS || span > DOT_SCREEN_SPAN || float_screens_available() == 0)
        return false;
    double a[DOT_SCREEN_TERMS], b[DOT_SCREEN_SPAN], d[DOT_SCREEN_SPAN];
    for (std::int32_t w = 0; w < len1; ++w)
        a[w] = h[len1 - 1 - w];
    // b[j] is sample j - (len1 - 1), zero outside the valid ones.
    const std::int64_t shift = len1 - 1;
    const std::int64_t j0 = std::clamp<std::int64_t>(first + shift, 0, span);
    const std::int64_t j1 = std::clamp<std::int64_t>(last + shift + 1, j0, span);
    for (std::int64_t j = 0; j < j0; ++j)
        b[j] = 0.0;
    for (std::int64_t j = j0; j < j1; ++j)
        b[j] = x[j - shift];
    for (std::int64_t j = j1; j < span; ++j)
        b[j] = 0.0;
    FLOAT_BODIES.dot_screen_slide(a, b, len1, count, 2, d);
    const double delta = dot_screen_delta(
        len1, std::sqrt(dot_screen_energy(a, len1) * dot_screen_energy(b, static_cast<std::int32_t>(span))));
    dot_screen_finish(FLOAT_BODIES.dot_screen_round, d, delta, count, y, [&](std::int32_t u) {
        return convolve_one(h, x, u, std::max<std::int64_t>(0, u - last), std::min<std::int64_t>(len1 - 1, u - first));
    });
    return true;
}

}  // namespace

PrimStatus convolve_biased_f32(const float* src1, std::int32_t len1, const float* src2,
                               std::int32_t len2, float* dst, std::int32_t dstLen,
                               std::int32_t bias)
{
    if (any_null(src1, src2, dst))
        return PRIM_ERR_NULL;
    if (len1 < 1 || len2 < 1 || dstLen < 1)
        return PRIM_ERR_SIZE;
    // Valid signal indices are -bias .. len2 - bias - 1; the other terms
    // count as zero. Terms are added in ascending tap order.
    const std::int64_t first = -static_cast<std::int64_t>(bias);
    const std::int64_t last = static_cast<std::int64_t>(len2) - bias - 1;
    if (screened_convolution(src1, len1, src2, first, last, dst, dstLen))
        return PRIM_OK;
    // Outputs full_lo .. full_hi - 1 meet a valid sample at every tap; the
    // filters of the codec layer have one of the lengths below.
    const std::int64_t full_lo = std::clamp<std::int64_t>(len1 - 1 + first, 0, dstLen);
    const std::int64_t full_hi = std::clamp<std::int64_t>(last + 1, full_lo, dstLen);
    void (*full)(const float*, const float*, float*, std::int64_t, std::int64_t) = nullptr;
    switch (len1) {
    case 4: full = convolve_full<4>; break;
    case 11: full = convolve_full<11>; break;
    case 16: full = convolve_full<16>; break;
    case 31: full = convolve_full<31>; break;
    default: break;
    }
    for (std::int64_t u = 0; u < dstLen; ++u) {
        if (full != nullptr && u == full_lo && full_lo < full_hi) {
            full(src1, src2, dst, full_lo, full_hi);
            u = full_hi - 1;
            continue;
        }
        const std::int64_t vlo = std::max<std::int64_t>(0, u - last);
        const std::int64_t vhi = std::min<std::int64_t>(len1 - 1, u - first);
        ext s = 0;
        for (std::int64_t v = vlo; v <= vhi; ++v)
            s += static_cast<ext>(src1[v]) * src2[u - v];
        dst[u] = static_cast<float>(s);
    }
    return PRIM_OK;
}
