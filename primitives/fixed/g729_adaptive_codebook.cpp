// Adaptive-codebook vectors of the integer G.729 family: the 40-sample
// vector at a lag of 1/3-sample resolution, the general one at 1/3 or 1/6
// resolution, and the target update after the pitch contribution.
#include "primitives/fixed/bodies.h"
#include "primitives/fixed/fixed_prims.h"
#include "primitives/fixed/g729_tables.h"

namespace {

constexpr std::int32_t SUBFRAME = 40;
// The record: 154 past samples, then the 40 outputs.
constexpr std::int32_t RECORD_PAST = 154;
constexpr std::int32_t LAG_MIN = 18, LAG_MAX = 144;
// The 1/6-resolution filter reads 10 samples ahead of the output's position
// at the lag; a shorter lag would read outputs not yet written.
constexpr std::int32_t FRACTIONAL_LAG_MIN = 11;

}  // namespace

PrimStatus adaptive_codebook_vector_g729_i16(const std::int16_t* lag, std::int16_t* exc_record)
{
    if (lag == nullptr || exc_record == nullptr)
        return PRIM_ERR_NULL;
    const std::int32_t T0 = lag[0], frac = lag[1];
    if (T0 < LAG_MIN || T0 > LAG_MAX || frac < -1 || frac > 1)
        return PRIM_ERR_RANGE;
    // A fraction of +1/3 is the phase 2/3 one sample further back.
    const std::int32_t phase = frac <= 0 ? -frac : 2;
    const std::int32_t base = RECORD_PAST - T0 - (frac == 1 ? 1 : 0);
    FIXED_BODIES.acb_interp3(exc_record, base, phase);
    return PRIM_OK;
}

void acb_interp3_scalar(std::int16_t* record, std::int32_t base, std::int32_t phase)
{
    const std::int16_t* x0 = record + base;
    for (std::int32_t j = 0; j < SUBFRAME; ++j) {
        std::int64_t S = 0;
        for (std::size_t i = 0; i < 10; ++i) {
            S += std::int32_t{x0[j - static_cast<std::int32_t>(i)]} *
                 PITCH_INTERP_3[static_cast<std::size_t>(phase) + 3 * i];
            S += std::int32_t{x0[j + 1 + static_cast<std::int32_t>(i)]} *
                 PITCH_INTERP_3[static_cast<std::size_t>(3 - phase) + 3 * i];
        }
        // Exact within the amplitude where doubled partial sums fit 32 bits;
        // beyond it (samples above 18076) the result saturates once.
        record[RECORD_PAST + j] = sat16((2 * S + 0x8000) >> 16);
    }
}

PrimStatus target_update_i16(std::int16_t g, const std::int16_t* y, const std::int16_t* x, std::int16_t* out)
{
    if (y == nullptr || x == nullptr || out == nullptr)
        return PRIM_ERR_NULL;
    FIXED_BODIES.target_update(g, y, x, out, SUBFRAME);
    return PRIM_OK;
}

void target_update_scalar(std::int16_t g, const std::int16_t* y, const std::int16_t* x, std::int16_t* out,
                          std::int32_t n)
{
    for (std::int32_t i = 0; i < n; ++i) {
        const auto p = static_cast<std::uint16_t>(static_cast<std::uint32_t>((std::int32_t{y[i]} * g) >> 14));
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint16_t>(x[i]) - p));
    }
}

PrimStatus fractional_pitch_vector_i16(std::int16_t* exc, std::int16_t T0, std::int16_t frac, std::int16_t n,
                                       std::int16_t third)
{
    if (exc == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    const std::int32_t frac_max = third != 0 ? 1 : 5;
    if (frac < -frac_max || frac > frac_max || T0 < FRACTIONAL_LAG_MIN)
        return PRIM_ERR_RANGE;
    std::int32_t f = -frac;
    if (third != 0)
        f *= 2;
    const std::int16_t* x0 = exc - T0;
    if (f < 0) {
        f += 6;
        x0 -= 1;
    }
    const auto& past = PITCH_INTERP_6[static_cast<std::size_t>(f)];
    const auto& future = PITCH_INTERP_6[static_cast<std::size_t>(6 - f)];
    for (std::int32_t j = 0; j < n; ++j) {
        // The sum wraps in 32 bits and the output keeps its low 16 bits.
        std::uint32_t s = 0;
        for (std::int32_t k = 0; k < 10; ++k) {
            s += static_cast<std::uint32_t>(std::int32_t{x0[j - k]} * past[static_cast<std::size_t>(k)]);
            s += static_cast<std::uint32_t>(std::int32_t{x0[j + 1 + k]} * future[static_cast<std::size_t>(k)]);
        }
        exc[j] = static_cast<std::int16_t>(
            static_cast<std::uint16_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(s + 0x4000u) >> 15)));
    }
    return PRIM_OK;
}
