// Fixed-length filters of the encoder: combined synthesis and weighting,
// perceptual weighting, the input high-pass, harmonic noise shaping and the
// 40-sample tilt filter.
//
// The recursive filters saturate their outputs where a 32-bit wrap would
// send a burst of the opposite sign round the recursion.
#include "primitives/fixed/fixed_prims.h"

namespace {

// Longest lag the harmonic filters accept: the history the encoder keeps in
// front of its weighted speech and excitation.
constexpr std::int32_t MAX_HARMONIC_LAG = 145;

// Rounds a Q13 accumulator to a 16-bit sample.
inline std::int16_t q13_to_sample(std::int64_t a)
{
    return sat16((a + 4096) >> 13);
}

// t * 2^s with t held first to +-2^min(50, 62 - s): the product then fits 64
// bits and still lies beyond anything the recursion's other terms can undo,
// so it saturates every result that the exact value would.
inline std::int64_t shift_held(std::int64_t t, std::int32_t s)
{
    if (s >= 32)
        return 0;  // a numerator shifted out entirely contributes nothing
    const std::int64_t hold = std::int64_t{1} << (s > 12 ? 62 - s : 50);
    const std::int64_t v = t > hold ? hold : (t < -hold ? -hold : t);
    return v * (std::int64_t{1} << s);
}

// The pole-zero recursion shared by the weighting filters. in[0..9] are the
// past inputs (oldest first) and in[10..69] the current ones; cur[n] is the
// current sample's full-scale term; out[0..9] hold the past outputs and
// out[10..69] receive the new ones.
template <class Current>
void pole_zero(const std::int16_t* c, const std::int16_t* in, Current cur, std::int16_t* out)
{
    for (int n = 0; n < 60; ++n) {
        std::int64_t num = 0, den = 0;
        for (int k = 0; k < 10; ++k) {
            num += std::int32_t{c[k]} * in[9 + n - k];
            den += std::int32_t{c[10 + k]} * out[9 + n - k];
        }
        out[10 + n] = q13_to_sample(cur(n, num) + den);
    }
}

}  // namespace

PrimStatus synthesis_filter_60_i16(const std::int16_t* c, const std::int16_t* x, std::int32_t* acc,
                                   std::int16_t* mem)
{
    if (c == nullptr || x == nullptr || acc == nullptr || mem == nullptr)
        return PRIM_ERR_NULL;
    std::int16_t y[70];
    for (int k = 0; k < 10; ++k)
        y[k] = mem[k];
    for (int n = 0; n < 60; ++n) {
        std::int64_t a = std::int32_t{c[0]} * x[n];
        for (int k = 1; k <= 10; ++k)
            a += std::int32_t{c[k]} * y[10 + n - k];
        acc[n] = sat32(a);
        y[10 + n] = q13_to_sample(acc[n]);
    }
    for (int k = 0; k < 10; ++k)
        mem[k] = y[60 + k];
    return PRIM_OK;
}

PrimStatus pole_zero_filter_i16(const std::int16_t* c, const std::int32_t* x, std::int32_t s, std::int16_t* y,
                                std::int16_t* mem)
{
    if (c == nullptr || x == nullptr || y == nullptr || mem == nullptr)
        return PRIM_ERR_NULL;
    if (s < 0)
        return PRIM_ERR_SCALE;
    // Past inputs enter as the rounded 16-bit values, the current one at full
    // 32-bit precision.
    std::int16_t u[70], out[70];
    for (int k = 0; k < 10; ++k) {
        u[k] = mem[k];
        out[k] = mem[10 + k];
    }
    for (int n = 0; n < 60; ++n)
        u[10 + n] = q13_to_sample(x[n]);
    pole_zero(c, u, [&](int n, std::int64_t num) { return shift_held(x[n] - num, s); }, out);
    for (int n = 0; n < 60; ++n)
        y[n] = out[10 + n];
    for (int k = 0; k < 10; ++k) {
        mem[k] = u[60 + k];
        mem[10 + k] = out[60 + k];
    }
    return PRIM_OK;
}

PrimStatus weighting_filter_i16(const std::int16_t* c, std::int16_t* x, std::int16_t* mem)
{
    if (c == nullptr || x == nullptr || mem == nullptr)
        return PRIM_ERR_NULL;
    std::int16_t in[70], out[70];
    for (int k = 0; k < 10; ++k) {
        in[k] = mem[k];
        out[k] = mem[10 + k];
    }
    for (int n = 0; n < 60; ++n)
        in[10 + n] = x[n];
    pole_zero(c, in, [&](int n, std::int64_t num) { return 8192 * std::int64_t{in[10 + n]} - num; }, out);
    for (int n = 0; n < 60; ++n)
        x[n] = out[10 + n];
    for (int k = 0; k < 10; ++k) {
        mem[k] = in[60 + k];
        mem[10 + k] = out[60 + k];
    }
    return PRIM_OK;
}

PrimStatus highpass_filter_i16(const std::int16_t* x, std::int16_t* y, std::int32_t* mem)
{
    if (x == nullptr || y == nullptr || mem == nullptr)
        return PRIM_ERR_NULL;
    // Pole 32512/32768; the numerator is scaled by 2^15 and the output taken
    // at 2^-16, which halves the signal.
    std::int64_t prev_x = mem[0];
    std::int32_t v = mem[1];
    for (int n = 0; n < 240; ++n) {
        const std::int64_t a = 32768 * (x[n] - prev_x) + 2 * 32512 * std::int64_t{v >> 16} +
                               ((32512 * std::int64_t{v & 0xFFFF}) >> 15);
        v = sat32(a);
        prev_x = x[n];
        y[n] = sat16((std::int64_t{v} + 32768) >> 16);
    }
    mem[0] = x[239];
    mem[1] = v;
    return PRIM_OK;
}

PrimStatus harmonic_noise_subtract_i16(std::int16_t c, std::int32_t L, const std::int16_t* x, std::int16_t* t)
{
    if (x == nullptr || t == nullptr)
        return PRIM_ERR_NULL;
    if (L < 0 || L > MAX_HARMONIC_LAG)
        return PRIM_ERR_BAD_ARG;
    const std::int32_t nc = c == -32768 ? 32767 : -c;
    for (int n = 0; n < 60; ++n) {
        const std::int16_t d = sat16(std::int32_t{x[n]} - t[n]);
        std::int32_t a = nc * x[n - L] - 32768 * d;
        a = a < -(1 << 30) ? -(1 << 30) : (a > (1 << 30) - 1 ? (1 << 30) - 1 : a);
        t[n] = sat16((a + 16384) >> 15);
    }
    return PRIM_OK;
}

PrimStatus harmonic_filter_i16(std::int16_t c, std::int32_t L, const std::int16_t* x, std::int16_t* y,
                               std::int32_t n)
{
    if (x == nullptr || y == nullptr)
        return PRIM_ERR_NULL;
    if (n <= 0)
        return PRIM_ERR_SIZE;
    if (L < 0 || L > MAX_HARMONIC_LAG)
        return PRIM_ERR_BAD_ARG;
    // c = -32768 acts as -32767. The sum cannot leave 32 bits.
    const std::int32_t cc = c == -32768 ? -32767 : c;
    for (std::int32_t i = 0; i < n; ++i)
        y[i] = sat16((32768 * std::int32_t{x[i]} + cc * x[i - L] + 16384) >> 15);
    return PRIM_OK;
}

PrimStatus tilt_filter_40_i16(std::int16_t k, const std::int16_t* x, std::int16_t* y)
{
    if (x == nullptr || y == nullptr)
        return PRIM_ERR_NULL;
    // 0.9 k for k <= 0, 0.2 k above; the gain restores 1 / (1 - |m|).
    const std::int32_t m = k <= 0 ? (29491 * k + 16384) >> 15 : (6554 * k + 16384) >> 15;
    const std::uint32_t D = m == 0 ? 32767u : static_cast<std::uint32_t>(32768 - (m < 0 ? -m : m));
    const auto Q = static_cast<std::int32_t>((k <= 0 ? (1u << 26) : (1u << 29)) / D);
    const std::int32_t h = m >> 1;
    for (int i = 0; i < 40; ++i) {
        const std::int16_t w = sat16(std::int32_t{x[i + 1]} + ((h * x[i] + 8192) >> 14));
        y[i] = k <= 0 ? sat16((Q * w + 1024) >> 11) : sat16((Q * w + 8192) >> 14);
    }
    return PRIM_OK;
}
