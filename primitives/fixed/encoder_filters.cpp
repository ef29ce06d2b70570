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

// The recursive half of the order-10 filters: out[n] = round(cur(n) + sum
// over k of d[k] out[n - 1 - k]) for n < 60, out[-1 - k] = past[9 - k]; the
// last ten outputs are kept in registers, and the newest enters the sum
// last, so that only one product and the rounding lie between two outputs.
// sink(n, a) sees each sum before rounding.
template <class Current, class Sink>
void all_pole(const std::int16_t* d, const std::int16_t* past, Current cur, Sink sink, std::int16_t* out)
{
    const std::int64_t d0 = d[0], d1 = d[1], d2 = d[2], d3 = d[3], d4 = d[4];
    const std::int64_t d5 = d[5], d6 = d[6], d7 = d[7], d8 = d[8], d9 = d[9];
    std::int64_t y1 = past[9], y2 = past[8], y3 = past[7], y4 = past[6], y5 = past[5];
    std::int64_t y6 = past[4], y7 = past[3], y8 = past[2], y9 = past[1], y10 = past[0];
    for (int n = 0; n < 60; ++n) {
        const std::int64_t early = cur(n) + (d1 * y2 + d2 * y3) + (d3 * y4 + d4 * y5) + (d5 * y6 + d6 * y7) +
                                   (d7 * y8 + d8 * y9) + d9 * y10;
        const std::int64_t a = sink(n, early + d0 * y1);
        const std::int16_t y = q13_to_sample(a);
        out[n] = y;
        y10 = y9;
        y9 = y8;
        y8 = y7;
        y7 = y6;
        y6 = y5;
        y5 = y4;
        y4 = y3;
        y3 = y2;
        y2 = y1;
        y1 = y;
    }
}

// The numerator of the weighting filters: sum over k of c[k] in[n - 1 - k],
// in[-1 - k] = past[9 - k]; not recursive.
void zeros_of(const std::int16_t* c, const std::int16_t* past, const std::int16_t* in, std::int64_t* num)
{
    std::int16_t x[70];
    for (int k = 0; k < 10; ++k)
        x[k] = past[k];
    for (int n = 0; n < 60; ++n)
        x[10 + n] = in[n];
    for (int n = 0; n < 60; ++n) {
        std::int64_t s = 0;
        for (int k = 0; k < 10; ++k)
            s += std::int32_t{c[k]} * x[9 + n - k];
        num[n] = s;
    }
}

}  // namespace

PrimStatus synthesis_filter_60_i16(const std::int16_t* c, const std::int16_t* x, std::int32_t* acc,
                                   std::int16_t* mem)
{
    if (c == nullptr || x == nullptr || acc == nullptr || mem == nullptr)
        return PRIM_ERR_NULL;
    std::int16_t y[60];
    const std::int64_t c0 = c[0];
    all_pole(
        c + 1, mem, [&](int n) { return c0 * x[n]; },
        [&](int n, std::int64_t a) {
            acc[n] = sat32(a);
            return std::int64_t{acc[n]};
        },
        y);
    for (int k = 0; k < 10; ++k)
        mem[k] = y[50 + k];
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
    std::int16_t u[60];
    for (int n = 0; n < 60; ++n)
        u[n] = q13_to_sample(x[n]);
    std::int64_t num[60];
    zeros_of(c, mem, u, num);
    std::int16_t out[60];
    all_pole(
        c + 10, mem + 10, [&](int n) { return shift_held(x[n] - num[n], s); },
        [](int, std::int64_t a) { return a; }, out);
    for (int n = 0; n < 60; ++n)
        y[n] = out[n];
    for (int k = 0; k < 10; ++k) {
        mem[k] = u[50 + k];
        mem[10 + k] = out[50 + k];
    }
    return PRIM_OK;
}

PrimStatus weighting_filter_i16(const std::int16_t* c, std::int16_t* x, std::int16_t* mem)
{
    if (c == nullptr || x == nullptr || mem == nullptr)
        return PRIM_ERR_NULL;
    // The numerator reads the input before the outputs replace it.
    std::int16_t in[60];
    for (int n = 0; n < 60; ++n)
        in[n] = x[n];
    std::int64_t num[60];
    zeros_of(c, mem, in, num);
    std::int16_t out[60];
    all_pole(
        c + 10, mem + 10, [&](int n) { return 8192 * std::int64_t{in[n]} - num[n]; },
        [](int, std::int64_t a) { return a; }, out);
    for (int n = 0; n < 60; ++n)
        x[n] = out[n];
    for (int k = 0; k < 10; ++k) {
        mem[k] = in[50 + k];
        mem[10 + k] = out[50 + k];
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
