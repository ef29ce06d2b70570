// Spectrum field: dither, order-6 AR envelope (reflection coefficients and a
// gain), and the logistic-coded Q7 samples.
#include <cstdlib>

#include "codec/isac/internal.h"
#include "codec/isac/tables.h"

namespace {

// Wrapping 32-bit helpers: the envelope arithmetic is defined on int32 and
// may overflow on a corrupt stream.
inline std::int32_t wmul(std::int32_t a, std::int32_t b) {
    // The detour through unsigned makes overflow wrap modulo 2^32, where signed overflow would be
    // undefined behaviour.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
inline std::int32_t wadd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t wshl(std::int32_t a, int s) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << s);
}

inline std::uint32_t next_seed(std::uint32_t seed) { return seed * 196314165u + 907633515u; }
// Two steps of the generator in one: the same value, half the chain.
constexpr std::uint32_t SEED_A2 = 196314165u * 196314165u;
// Substituting the step into itself gives A(As + B) + B = A²s + AB + B, hence the added constant
// AB + B; both constants are reduced modulo 2^32, like the seed.
constexpr std::uint32_t SEED_B2 = 196314165u * 907633515u + 907633515u;
inline std::uint32_t second_seed(std::uint32_t seed) { return seed * SEED_A2 + SEED_B2; }
// Keeps the top seven bits of the seed as a signed number, rounded by adding half a step (2^24),
// so the result lies in -64..63. Seeds just below 2^31 wrap in the addition and give -64, not 64.
inline std::int16_t dither_of(std::uint32_t seed) {
    return static_cast<std::int16_t>(wadd(static_cast<std::int32_t>(seed), 16777216) >> 25);
}

}  // namespace

// Position of the highest set bit counted from 1: 0 gives 0, 255 gives 8, 256 gives 9.
int isac_bit_size(std::uint32_t x) {
    int n = 0;
    while (x) {
        ++n;
        x >>= 1;
    }
    return n;
}

// Number of places x can be shifted left without losing its sign: 1 gives 30, INT32_MIN gives 0,
// -1 gives 31. Negative values are complemented so that their redundant sign bits count as zeros.
// Zero returns 0, so a caller cannot tell it from a full-scale value.
int isac_norm_w32(std::int32_t x) {
    if (x == 0) return 0;
    std::uint32_t v = static_cast<std::uint32_t>(x < 0 ? ~x : x);
    int zeros = 0;
    for (std::uint32_t bit = 0x80000000u; bit && !(v & bit); bit >>= 1) ++zeros;
    return zeros - 1;
}

// The quotient is truncated towards zero and cut to its low 16 bits without saturation; only a
// zero divisor gives the 32767 limit.
std::int16_t isac_div_to_w16(std::int32_t num, std::int16_t den) {
    if (den == 0) return 32767;
    return static_cast<std::int16_t>(num / den);
}

// Fills the dither in groups with one zero each: two values out of three below a mean gain of 614,
// one out of two from there on. Only whole groups are written, so n should be a multiple of 3 or 2
// respectively; the 480 used here is both.
void isac_dither_lower(std::int16_t* dither, std::uint32_t seed, int n, std::int16_t mean_gain) {
    // The placements are picked without jumps: they are random, so a jump
    // would be mispredicted half the time.
    if (mean_gain < 614) {
        for (int k = 0; k < n - 2; k += 3) {
            const std::uint32_t first = next_seed(seed);
            seed = second_seed(seed);
            const std::int16_t d1 = dither_of(first);
            const std::int16_t d2 = dither_of(seed);
            // The placement comes from the same seed as d2, so no extra generator step is spent.
            // Of the 16 values, 5, 5 and 6 fall to the three placements.
            const int s = static_cast<int>((seed >> 25) & 15u);
            // s < 5: (d1, d2, 0); s < 10: (d1, 0, d2); else (0, d1, d2).
            const bool a = s < 5, b = s < 10;
            dither[k] = b ? d1 : std::int16_t{0};
            dither[k + 1] = a ? d2 : (b ? std::int16_t{0} : d1);
            dither[k + 2] = a ? std::int16_t{0} : d2;
        }
    } else {
        // The dither fades as the mean gain rises: 614 gives 16388, about 1.0, and 1024 gives
        // 12288, exactly 0.75, which turns a dither of 40 into 30.
        const std::int16_t gain = static_cast<std::int16_t>(22528 - 10 * mean_gain);  // Q14
        for (int k = 0; k < n - 1; k += 2) {
            seed = next_seed(seed);
            const std::int16_t d = dither_of(seed);
            const bool second = ((seed >> 25) & 1u) != 0;
            const std::int16_t v = static_cast<std::int16_t>((gain * d + 8192) >> 14);
            dither[k] = second ? std::int16_t{0} : v;
            dither[k + 1] = second ? v : std::int16_t{0};
        }
    }
}

void isac_dither_upper(std::int16_t* dither, std::uint32_t seed, int n) {
    // Two interleaved chains of the generator, each two steps at a time.
    std::uint32_t a = next_seed(seed), b = second_seed(seed);
    int k = 0;
    for (; k + 1 < n; k += 2) {
        // 2048 / 8192 is a quarter, rounded down: the range -64..63 becomes -16..15.
        dither[k] = static_cast<std::int16_t>((dither_of(a) * 2048) >> 13);
        dither[k + 1] = static_cast<std::int16_t>((dither_of(b) * 2048) >> 13);
        a = second_seed(a);
        b = second_seed(b);
    }
    // An odd n leaves one sample, which is chain a's turn.
    if (k < n) dither[k] = static_cast<std::int16_t>((dither_of(a) * 2048) >> 13);
}

// Computes gain times the squared magnitude of the polynomial at 120 frequencies. The products of
// the coefficients at each lag give an autocorrelation, whose cosine series is that squared
// magnitude. Encoder and decoder both run this, so any change in rounding or shift makes their
// envelopes differ.
void isac_ar_envelope(const std::int16_t* a, std::int32_t gain, std::int32_t* env) {
    const std::int16_t (&cos_q9)[6][60] = isac_cos_q9();
    std::int32_t s = 0;
    for (int n = 0; n <= 6; ++n) s = wadd(s, a[n] * a[n]);
    // Lag 0 enters at half weight, since the other lags count twice in the series, and is raised
    // by 1/64. For a = {4096, 0, ...} s is 2^24 and becomes 260 where a plain half would be 256;
    // with a gain of 1024, c[0] is then 520 and the whole envelope 520 * 128 = 66560.
    s = wadd(wmul(s >> 6, 65), 32768) >> 16;
    std::int32_t c[7];
    c[0] = wadd(wmul(s, gain), 256) >> 9;
    std::int32_t g = gain, round = 256, shift = 9;
    // For large gains three of the nine bits are dropped before the product instead of after it,
    // leaving more headroom in 32 bits at the same scale.
    if (gain > 400000) g = gain >> 3, round = 32, shift = 6;
    for (int k = 1; k <= 6; ++k) {
        std::int32_t t = 16384;
        for (int n = k; n <= 6; ++n) t = wadd(t, a[n - k] * a[n]);
        t >>= 15;
        c[k] = wadd(wmul(t, g), round) >> shift;
    }
    for (int n = 0; n < 60; ++n) {
        env[n] = wshl(c[0], 7);
        // Even lags (2, 4, 6) have cosines symmetric about the middle frequency, so one sum serves
        // both bin n and bin 119 - n.
        for (int k = 1; k <= 5; k += 2) env[n] = wadd(env[n], wadd(wmul(cos_q9[k][n], c[k + 1]), 2) >> 2);
    }
    int h = isac_norm_w32(c[1]);
    if (c[1] == 0) h = isac_norm_w32(c[2]);
    // The Q9 cosine needs nine bits of headroom. If c[1] has fewer, the odd-lag terms are shifted
    // down by the shortfall and the sum back up: c[1] = 2^24 has 6, so t = 3.
    const int t = h < 9 ? 9 - h : 0;
    for (int n = 0; n < 60; ++n) {
        std::int32_t d = wadd(wmul(cos_q9[0][n], c[1] >> t), 2) >> 2;
        for (int k = 2; k <= 4; k += 2) d = wadd(d, wadd(wmul(cos_q9[k][n], c[k + 1] >> t), 2) >> 2);
        // Odd lags change sign in the mirrored bin. This line must precede the next, which
        // overwrites the even-lag sum in env[n] that both need.
        env[119 - n] = wadd(env[n], -wshl(d, t));
        env[n] = wadd(env[n], wshl(d, t));
    }
}

// Integer Newton iteration, each bin starting from the estimate left by the one before. Negative
// inputs are taken by magnitude.
void isac_envelope_sqrt(const std::int32_t* sq, std::int16_t* out) {
    // The starting guess is a power of two near the root. For 66560 (17 bits) it is 256; the
    // estimates then go 258, 257, 257 and the loop stops at 257.
    std::uint32_t r = 1u << (isac_bit_size(static_cast<std::uint32_t>(sq[0])) >> 1);
    for (int n = 0; n < 120; ++n) {
        const std::uint32_t x = sq[n] < 0 ? 0u - static_cast<std::uint32_t>(sq[n])
                                          : static_cast<std::uint32_t>(sq[n]);
        if (x == 0) {
            // The square root of zero is zero; halving the estimate towards
            // it would end in a division by zero.
            out[n] = 0;
            continue;
        }
        if (r == 0) r = 1;
        std::uint32_t r2 = (x / r + r) >> 1;
        // The cap is needed because the iteration can alternate between two neighbours: for x = 3
        // it swaps 1 and 2 for ever. The result then depends on the start and the count, so both
        // must stay equal in encoder and decoder.
        for (int i = 0; i < 11 && r2 != r; ++i) {
            r = r2;
            r2 = (x / r + r) >> 1;
        }
        // Roots can reach 46340, beyond int16. The bits are kept, and the logistic coder is handed
        // the array as uint16_t.
        out[n] = static_cast<std::int16_t>(static_cast<std::uint16_t>(r2));
    }
}

int isac_decode_reflection_coefs(IsacBitstream& bs, std::int16_t* rc) {
    const std::uint16_t* cdfs[6];
    // 5 is the middle of the indices 0..10 that the encoder writes.
    const std::uint16_t init[6] = {5, 5, 5, 5, 5, 5};
    for (int i = 0; i < 6; ++i) cdfs[i] = ISAC_RC_CDFS[i];
    std::int32_t idx[6];
    const int r = isac_range_decode_step(idx, bs, cdfs, init, 6);
    if (r < 0) return r;
    // rc is written only after all six symbols have decoded; on failure it is left as it was.
    for (int i = 0; i < 6; ++i) rc[i] = ISAC_RC_LEVELS_Q15[i][idx[i]];
    return 0;
}

int isac_decode_ar_gain(IsacBitstream& bs, std::int32_t* gain) {
    const std::uint16_t* cdfs[1] = {ISAC_AR_GAIN_CDF};
    const std::uint16_t init = 11;
    std::int32_t idx = 0;
    const int r = isac_range_decode_step(&idx, bs, cdfs, &init, 1);
    if (r < 0) return r;
    *gain = ISAC_AR_GAIN_LEVELS_Q10[idx];
    return 0;
}

namespace {

// Sample layouts: Lower and Upper12 store bins in order, Upper16 pairs each bin with its mirror
// from the top. Upper12 carries 120 bins, the others 240.
enum class Band { Lower, Upper16, Upper12 };

// The envelope every spectrum decoder reads before its samples.
bool decode_envelope(IsacBitstream& bs, std::int32_t* env_sq, std::int16_t* env) {
    std::int16_t rc[6], poly[7];
    std::int32_t gain = 0;
    if (isac_decode_reflection_coefs(bs, rc) < 0) return false;
    isac_rc_to_lpc_q12(rc, 6, poly);
    if (isac_decode_ar_gain(bs, &gain) < 0) return false;
    isac_ar_envelope(poly, gain, env_sq);
    isac_envelope_sqrt(env_sq, env);
    return true;
}

int decode_spectrum(IsacBitstream& bs, double* re, double* im, Band band, std::int16_t mean_gain) {
    std::int16_t dither[480];
    // The dither is seeded by the coder's own state, so no seed is sent. It must be read before
    // the envelope, the same point at which encode_spectrum reads it.
    const std::uint32_t seed = bs.range_width;
    if (band == Band::Lower)
        isac_dither_lower(dither, seed, 480, mean_gain);
    else
        isac_dither_upper(dither, seed, 480);
    std::int32_t env_sq[120];
    std::int16_t env[120];
    if (!decode_envelope(bs, env_sq, env)) return -6690;
    std::int16_t q[480];
    const int n = band == Band::Upper12 ? 240 : 480;
    const int r = isac_decode_logistic(q, bs, reinterpret_cast<const std::uint16_t*>(env), dither, n,
                                       band == Band::Upper12 ? 1 : 0);
    if (r <= 0) return -6690;
    if (band == Band::Lower) {
        for (int k = 0; k < 480; k += 4) {
            const int j = k / 4;
            // Lower-band samples are attenuated more where the envelope is larger. The added
            // constants are 33.5 and 40.5 times 65536: an offset plus rounding. With env_sq =
            // 66560 the divisor is 34 and gq = 903, about 0.88 in Q10.
            std::int16_t gq;
            if (mean_gain <= 614)
                gq = isac_div_to_w16(30720, static_cast<std::int16_t>(wadd(env_sq[j], 2195456) >> 16));
            else
                gq = isac_div_to_w16(36864, static_cast<std::int16_t>(wadd(env_sq[j], 2654208) >> 16));
            // Applies the gain with rounding, then leaves Q7: q = 200 with gq = 903 gives 176,
            // that is 1.375.
            auto v = [&](int i) { return ((q[i] * gq + 512) >> 10) / 128.0; };
            re[2 * j] = v(k);
            im[2 * j] = v(k + 1);
            re[2 * j + 1] = v(k + 2);
            im[2 * j + 1] = v(k + 3);
        }
    } else if (band == Band::Upper16) {
        for (int k = 0; k < 480; k += 4) {
            const int j = k / 4;
            re[j] = q[k] / 128.0;
            im[j] = q[k + 1] / 128.0;
            // Bins j and 239 - j share envelope value j, so the envelope runs from both band edges
            // towards the middle.
            re[239 - j] = q[k + 2] / 128.0;
            im[239 - j] = q[k + 3] / 128.0;
        }
    } else {
        for (int k = 0; k < 240; k += 4) {
            const int j = k / 4;
            re[2 * j] = q[k] / 128.0;
            im[2 * j] = q[k + 1] / 128.0;
            re[2 * j + 1] = q[k + 2] / 128.0;
            im[2 * j + 1] = q[k + 3] / 128.0;
        }
        // Only 120 bins were coded; the upper half is cleared so that callers get a full 240.
        for (int i = 120; i < 240; ++i) re[i] = im[i] = 0.0;
    }
    return r;
}

}  // namespace

int isac_decode_spectrum_lower(IsacBitstream& bs, double* re, double* im, std::int16_t mean_gain) {
    return decode_spectrum(bs, re, im, Band::Lower, mean_gain);
}
int isac_decode_spectrum_upper16(IsacBitstream& bs, double* re, double* im) {
    return decode_spectrum(bs, re, im, Band::Upper16, 0);
}
int isac_decode_spectrum_upper12(IsacBitstream& bs, double* re, double* im) {
    return decode_spectrum(bs, re, im, Band::Upper12, 0);
}

// ---------------------------------------------------------------------------
// Encoding half

void isac_spectrum_correlation(const std::int32_t* p, std::int32_t* r) {
    const std::int16_t (&cos_q9)[6][60] = isac_cos_q9();
    std::int32_t s[60], d[60];
    // Starting at 2 keeps r[0] above zero for an all-zero spectrum.
    r[0] = 2;
    for (int n = 0; n < 60; ++n) {
        s[n] = wadd(wadd(p[n], p[119 - n]), 16) >> 5;
        d[n] = wadd(wadd(p[n], -p[119 - n]), 16) >> 5;
        r[0] = wadd(r[0], s[n]);
    }
    for (int k = 0; k < 6; ++k) {
        const std::int32_t* src = (k % 2 == 0) ? d : s;
        std::int32_t sum = 0;
        for (int n = 0; n < 60; ++n) sum = wadd(sum, wadd(wmul(cos_q9[k][n], src[n]), 256) >> 9);
        r[k + 1] = sum;
    }
}

// Quantises each coefficient by walking outwards from the middle cell; a value exactly on a bound
// stays in the cell nearer the middle. rc is replaced by the decoder's levels, so the caller goes
// on with what the decoder will have.
void isac_encode_reflection_coefs(std::int16_t* rc, IsacBitstream& bs) {
    std::int32_t idx[6];
    const std::uint16_t* cdfs[6];
    for (int i = 0; i < 6; ++i) {
        int x = 5;
        if (rc[i] > ISAC_RC_BOUNDS_Q15[5]) {
            while (x < 10 && rc[i] > ISAC_RC_BOUNDS_Q15[x + 1]) ++x;
        } else {
            while (x > 0 && rc[i] < ISAC_RC_BOUNDS_Q15[x]) --x;
        }
        idx[i] = x;
        rc[i] = ISAC_RC_LEVELS_Q15[i][x];
        cdfs[i] = ISAC_RC_CDFS[i];
    }
    isac_range_encode(bs, idx, cdfs, 6);
}

// Same search over the 18 gain cells, starting at 11; the gain is replaced by its quantised level.
int isac_encode_ar_gain(std::int32_t* gain, IsacBitstream& bs) {
    int x = 11;
    if (*gain > ISAC_AR_GAIN_BOUNDS_Q10[11]) {
        while (x < 17 && *gain > ISAC_AR_GAIN_BOUNDS_Q10[x + 1]) ++x;
    } else {
        while (x > 0 && *gain < ISAC_AR_GAIN_BOUNDS_Q10[x]) --x;
    }
    *gain = ISAC_AR_GAIN_LEVELS_Q10[x];
    const std::int32_t sym = x;
    const std::uint16_t* cdfs[1] = {ISAC_AR_GAIN_CDF};
    isac_range_encode(bs, &sym, cdfs, 1);
    return 0;
}

namespace {

// The point of the lattice 128k - d nearest to x. Near the int16 limits
// x + d + 64 leaves the 16-bit range, so it is formed in 32 bits, and a point
// outside int16 is replaced by its neighbour towards zero (the decoder can
// only rebuild lattice points).
inline std::int16_t dq(std::int16_t x, std::int16_t d) {
    // Adding 64 and clearing seven bits rounds to the nearest multiple of 128: x = 100, d = 10
    // gives 128 - 10 = 118. At x = 32767, d = 0 the point would be 32768, so 32640 is taken.
    std::int32_t q = ((x + d + 64) & ~127) - d;
    if (q > 32767) q -= 128;
    if (q < -32768) q += 128;
    return static_cast<std::int16_t>(q);
}

// Quantises the samples onto the dithered lattice, fits the order-6 envelope to their power,
// writes coefficients and gain, then codes the samples under that envelope. The field order and
// the dither seed must match decode_spectrum.
int encode_spectrum(const std::int16_t* re, const std::int16_t* im, IsacBitstream& bs, Band band,
                    int mean_gain) {
    std::int16_t dither[480];
    if (band == Band::Lower)
        isac_dither_lower(dither, bs.range_width, 480, static_cast<std::int16_t>(mean_gain));
    else
        isac_dither_upper(dither, bs.range_width, 480);
    std::int16_t q[480];
    std::int32_t power[120];
    const int n = band == Band::Upper12 ? 240 : 480;
    for (int k = 0; k < n; k += 4) {
        const int j = k / 4;
        if (band == Band::Upper16) {
            q[k] = dq(re[j], dither[k]);
            q[k + 1] = dq(im[j], dither[k + 1]);
            q[k + 2] = dq(re[239 - j], dither[k + 2]);
            q[k + 3] = dq(im[239 - j], dither[k + 3]);
        } else {
            q[k] = dq(re[2 * j], dither[k]);
            q[k + 1] = dq(im[2 * j], dither[k + 1]);
            q[k + 2] = dq(re[2 * j + 1], dither[k + 2]);
            q[k + 3] = dq(im[2 * j + 1], dither[k + 3]);
        }
        // Four squares of -32768 sum to 2^32: the sums are kept in 64 bits.
        auto sq = [&](int i) { return static_cast<std::uint64_t>(q[i] * q[i]); };
        if (band == Band::Upper12) {
            // Here each complex bin has its own envelope value; in the other layouts two bins
            // share one.
            power[2 * j] = static_cast<std::int32_t>((sq(k) + sq(k + 1)) >> 1);
            power[2 * j + 1] = static_cast<std::int32_t>((sq(k + 2) + sq(k + 3)) >> 1);
        } else {
            power[j] = static_cast<std::int32_t>((sq(k) + sq(k + 1) + sq(k + 2) + sq(k + 3)) >> 2);
        }
    }
    std::int32_t r[7];
    isac_spectrum_correlation(power, r);
    // Scales a positive r[0] into 4096..8191, shifting either way: r[0] = 2 has norm 29, so s = 11
    // and it becomes 4096.
    const int s = isac_norm_w32(r[0]) - 18;
    for (int i = 0; i <= 6; ++i) r[i] = s > 0 ? wshl(r[i], s) : r[i] >> -s;
    std::int16_t rc[6];
    isac_schur(r, 6, rc);
    // Quantising comes before the polynomial is built, so that the gain and envelope below fit the
    // coefficients the decoder reads.
    isac_encode_reflection_coefs(rc, bs);
    std::int16_t a[7];
    isac_rc_to_lpc_q12(rc, 6, a);
    // Residual energy of the quantised polynomial, the double sum of a[j] r[|j - m|] a[m]. The
    // shifts by 9 and 3 remove 12 of the 24 fractional bits: a = {4096, 0, ...} with r[0] = 4096
    // gives 2^24.
    std::int32_t e = 0;
    for (int j = 0; j <= 6; ++j)
        for (int m = 0; m <= 6; ++m) {
            const int lag = j > m ? j - m : m - j;
            e = wadd(e, wadd(wmul(a[j], wadd(wmul(r[lag], a[m]), 256) >> 9), 4) >> 3);
        }
    std::uint32_t ue = static_cast<std::uint32_t>(e);
    // Undoes the scaling of r; the limit after it keeps the cast to int32 from turning negative.
    ue = s > 0 ? ue >> s : ue << -s;
    if (ue > 0x7FFFFFFFu) ue = 0x7FFFFFFFu;
    std::int32_t gain = isac_div_q31(120, static_cast<std::int32_t>(ue));
    isac_encode_ar_gain(&gain, bs);
    std::int32_t env_sq[120];
    std::int16_t env[120];
    // Rebuilt from the quantised values, never from the exact fit: the decoder has nothing else.
    isac_ar_envelope(a, gain, env_sq);
    isac_envelope_sqrt(env_sq, env);
    return isac_encode_logistic(bs, q, reinterpret_cast<const std::uint16_t*>(env), n,
                                band == Band::Upper12 ? 1 : 0);
}

}  // namespace

// mean_gain selects the dither pattern and its level, so the decoder must be given the same value
// or the lattice points will not match.
int isac_encode_spectrum_lower(const std::int16_t* re, const std::int16_t* im, IsacBitstream& bs,
                               int mean_gain) {
    return encode_spectrum(re, im, bs, Band::Lower, mean_gain);
}
// The upper-band dither does not depend on the mean gain, hence the 0.
int isac_encode_spectrum_upper16(const std::int16_t* re, const std::int16_t* im,
                                 IsacBitstream& bs) {
    return encode_spectrum(re, im, bs, Band::Upper16, 0);
}
int isac_encode_spectrum_upper12(const std::int16_t* re, const std::int16_t* im,
                                 IsacBitstream& bs) {
    return encode_spectrum(re, im, bs, Band::Upper12, 0);
}
