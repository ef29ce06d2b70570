// Gain primitives of the integer G.729 family: moving-average prediction of
// the fixed-codebook gain from past quantised energies (Q10 dB), its updates
// after a good and after an erased subframe, and the adaptive-codebook gain
// of a 40-sample subframe.
#include "primitives/fixed/fixed_prims.h"

namespace {

constexpr std::int32_t SUBFRAME = 40;

// Exact dot product of 40 samples, saturated to 32 bits.
std::int32_t dot40_sat(const std::int16_t* a, const std::int16_t* b)
{
    std::int32_t out = 0;
    dot_product_sf_i16(a, b, SUBFRAME, &out, 0);
    return out;
}

// round16 of a normalised positive or negative 32-bit value.
std::int16_t mantissa16(std::int32_t v)
{
    return v >= 0x7FFF8000 ? std::int16_t{32767} : static_cast<std::int16_t>((std::int64_t{v} + 0x8000) >> 16);
}

}  // namespace

void gain_predict_i16(const std::int16_t* past, std::int32_t energy, std::int16_t* gain, std::int16_t* exponent)
{
    // The doubled energy saturates: a wrapped one would come out negative
    // and read as silence.
    std::int16_t e = 0, f = 0;
    log2_i32(sat32(2 * std::int64_t{energy}), &e, &f);
    // The codevector's energy in dB (20 log10(2) is 24660 in Q12) against
    // the mean, plus the prediction; the sums stay inside 32 bits for every
    // input.
    std::int32_t L = ((-24660 * e) + ((-24660 * f) >> 15) + 1042816) * 1024;
    L += 5571 * past[0] + 4751 * past[1] + 2785 * past[2] + 1556 * past[3];
    const std::int16_t g = sat16(L >> 15);
    // Back from dB to a power of two.
    const std::int32_t M = g * 5439;
    const std::int32_t e2 = M >> 23;
    const std::int32_t f2 = (M >> 8) & 0x7FFF;
    *gain = static_cast<std::int16_t>(static_cast<std::uint16_t>(pow2_i32(14, static_cast<std::int16_t>(f2))));
    *exponent = static_cast<std::int16_t>(14 - e2);
}

void gain_update_i16(std::int16_t* past, std::int32_t gain)
{
    past[3] = past[2];
    past[2] = past[1];
    past[1] = past[0];
    std::int16_t e = 0, f = 0;
    log2_i32(gain, &e, &f);
    std::int32_t L = (e - 13) * 65536 + 2 * f;
    if (L > 0x3FFFF)
        L = INT32_MAX;
    else if (L < -0x40000)
        L = INT32_MIN;
    else
        L *= 8192;
    past[0] = static_cast<std::int16_t>(((L >> 16) * 24660) >> 15);
}

void gain_update_erasure_i16(std::int16_t* past)
{
    std::int16_t m = sat16(((past[0] + past[1] + past[2] + past[3]) >> 2) - 4096);
    if (m <= -14336)
        m = -14336;
    past[3] = past[2];
    past[2] = past[1];
    past[1] = past[0];
    past[0] = m;
}

void pitch_gain_i16(std::int32_t xy_start, const std::int16_t* y, const std::int16_t* xn, std::int16_t* coeff,
                    std::int16_t* gain)
{
    std::int32_t E = dot40_sat(y, y);
    std::int32_t d1 = 0;
    if (E >= 0x3FFFFFFF) {
        energy_i16(y, SUBFRAME, 2, &E);
        d1 = -4;
    }
    E = sat32(2 * std::int64_t{E} + 1);
    const int c1 = norm_shift_i32(E);
    E <<= c1;
    const std::int32_t exp_yy = c1 + d1;
    const std::int16_t yy = mantissa16(E);

    // The correlation is tested saturated: a wrapped sum may look small
    // enough to keep the full-scale samples.
    std::int32_t C = dot40_sat(y, xn);
    std::int32_t d2 = 0;
    if (C >= 0x3FFFFFFF || C <= -0x40000000) {
        std::int16_t ys[SUBFRAME];
        shift_right_i16(y, 2, ys, SUBFRAME);
        C = dot40_sat(xn, ys);
        d2 = -2;
    }
    C = sat32(2 * std::int64_t{C} + xy_start);
    int c2 = 0;
    if (C == -1) {
        C = INT32_MIN;
        c2 = 31;
    } else if (C != 0) {
        c2 = norm_shift_i32(C);
        C = static_cast<std::int32_t>(static_cast<std::uint32_t>(C) << c2);
    }
    const std::int32_t exp_xy = c2 + d2;
    const std::int16_t xy = mantissa16(C);

    coeff[0] = yy;
    coeff[1] = static_cast<std::int16_t>(15 - exp_yy);
    coeff[2] = xy;
    coeff[3] = static_cast<std::int16_t>(15 - exp_xy);

    if (xy < 4) {
        *gain = 0;
        return;
    }
    // yy >= 16384 and xy <= 32767 keep q inside 16 bits.
    const std::int32_t q = ((xy >> 1) << 15) / yy;
    const std::int32_t i = exp_xy - exp_yy;
    const std::int16_t g = i >= 0 ? static_cast<std::int16_t>(q >> (i > 31 ? 31 : i)) : sat16(std::int64_t{q} << -i);
    *gain = g < 19661 ? g : std::int16_t{19661};
}
