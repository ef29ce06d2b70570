// Adaptive-codebook search of the encoder and the generic pieces it is built
// from: multi-vector dot products and energies, block normalisation to 16
// bits, narrowing and widening, and the maximum searches.
#include "primitives/fixed/bodies.h"
#include "primitives/fixed/fixed_prims.h"

void block_normalize_i32_i16(const std::int32_t* x, std::int16_t* out, std::int32_t n)
{
    // -2^31 counts as negative, never as the largest magnitude.
    std::int32_t m = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t a = x[i] < 0 ? (x[i] == INT32_MIN ? -1 : -x[i]) : x[i];
        m = a > m ? a : m;
    }
    const int s = m == 0 ? 0 : norm_shift_i32(m);
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int64_t v = x[i];
        if (s >= 16)
            out[i] = sat16(v * (std::int64_t{1} << (s - 16)));
        else if (s >= 1)
            out[i] = sat16((v + (std::int64_t{1} << (15 - s))) >> (16 - s));
        else
            out[i] = round16(x[i]);
    }
}

void narrow_shift_i32_i16(const std::int32_t* x, std::int16_t* out, std::int32_t n, std::int32_t s)
{
    for (std::int32_t i = 0; i < n; ++i) {
        if (s > 0) {
            const int sh = s > 62 ? 62 : static_cast<int>(s);
            out[i] = sat16((std::int64_t{x[i]} + (std::int64_t{1} << (sh - 1))) >> sh);
        } else {
            // The left shift keeps 32 bits before the clamp.
            const std::int32_t v =
                s <= -32 ? 0 : static_cast<std::int32_t>(static_cast<std::uint32_t>(x[i]) << -s);
            out[i] = sat16(v);
        }
    }
}

void widen_i16_i32(const std::int16_t* x, std::int32_t* out, std::int32_t n)
{
    for (std::int32_t i = 0; i < n; ++i)
        out[i] = x[i];
}

void max_index_i32(const std::int32_t* x, std::int32_t n, std::int32_t* max_out, std::int32_t* index_out)
{
    if (n < 1)
        return;
    std::int32_t best = 0;
    for (std::int32_t i = 1; i < n; ++i)
        if (x[i] > x[best])
            best = i;
    *max_out = x[best];
    *index_out = best;
}

void max_index_last_i32(const std::int32_t* x, std::int32_t n, std::int32_t* max_out, std::int32_t* index_out)
{
    if (n < 1)
        return;
    std::int32_t best = 0;
    for (std::int32_t i = 1; i < n; ++i)
        if (x[i] >= x[best])
            best = i;
    *max_out = x[best];
    *index_out = best;
}
