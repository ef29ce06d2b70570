// Fixed-point operations: the saturation, Schur recursion and Q31 division
// that turn the spectrum encoder's correlations into its AR model, and the
// rest of their family (divisions, log2, a table lookup) that nothing in the
// codec calls.
#include "codec/isac/internal.h"
#include "codec/isac/tables.h"

namespace {

// Wrapping 32-bit helpers: the two-part division below is defined on int32
// and its intermediate terms may leave the range.
inline std::int32_t wadd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t wsub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
inline std::int32_t wshl(std::int32_t a, int s) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << s);
}

}  // namespace

std::int16_t isac_sat_w16(std::int32_t x) {
    if (x > 32767) return 32767;
    if (x < -32768) return -32768;
    return static_cast<std::int16_t>(x);
}

std::int16_t isac_add_sat_w16(std::int16_t a, std::int16_t b) { return isac_sat_w16(a + b); }

void isac_schur(const std::int32_t* r, int order, std::int16_t* k) {
    const int t = isac_norm_w32(r[0]);
    std::int16_t p[16], w[16];
    for (int i = 0; i <= order; ++i) p[i] = static_cast<std::int16_t>(wshl(r[i], t) >> 16);
    for (int i = 1; i <= order; ++i) w[i] = p[i];
    for (int n = 1; n <= order; ++n) {
        const int abs_p1 = p[1] < 0 ? -p[1] : p[1];
        if (p[0] < abs_p1) {
            for (int i = n; i <= order; ++i) k[i - 1] = 0;
            return;
        }
        std::int32_t kk = 0;
        if (abs_p1 != 0) {
            std::int32_t num = abs_p1;
            for (int s = 0; s < 15; ++s) {
                kk *= 2;
                num *= 2;
                if (num >= p[0]) {
                    num -= p[0];
                    kk += 1;
                }
            }
            if (p[1] > 0) kk = -kk;
        }
        k[n - 1] = static_cast<std::int16_t>(kk);
        if (n == order) return;
        auto m = [&](std::int16_t x) {
            return static_cast<std::int16_t>((x * kk + 16384) >> 15);
        };
        p[0] = isac_add_sat_w16(p[0], m(p[1]));
        for (int i = 1; i <= order - n; ++i) {
            const std::int16_t old_w = w[i];
            const std::int16_t old_p = p[i + 1];
            p[i] = isac_add_sat_w16(old_p, m(old_w));
            w[i] = isac_add_sat_w16(old_w, m(old_p));
        }
    }
}

std::int32_t isac_div_q31(std::int32_t num, std::int32_t den) {
    if (num == 0) return 0;
    const std::uint64_t n =
        num < 0 ? 0u - static_cast<std::uint32_t>(num) : static_cast<std::uint32_t>(num);
    const std::uint64_t d =
        den < 0 ? 0u - static_cast<std::uint32_t>(den) : static_cast<std::uint32_t>(den);
    const bool neg = (num < 0) != (den < 0);
    // A quotient of one or more has no Q31 value: it saturates, where the
    // 31-step division would let its remainder grow and wrap. The remainder
    // is kept in 64 bits, so a denominator above 2^30 divides exactly too.
    std::uint32_t q = 0x7FFFFFFFu;
    if (n < d) {
        std::uint64_t r = n;
        q = 0;
        for (int i = 0; i < 31; ++i) {
            q <<= 1;
            r <<= 1;
            if (r >= d) {
                r -= d;
                q += 1;
            }
        }
    }
    return neg ? static_cast<std::int32_t>(0u - q) : static_cast<std::int32_t>(q);
}

std::int32_t isac_div_to_w32(std::int32_t num, std::int16_t den) {
    if (den == 0) return 0x7FFFFFFF;
    // The one quotient outside the range, which the processor would trap on.
    if (num == INT32_MIN && den == -1) return 0x7FFFFFFF;
    return num / den;
}

std::uint32_t isac_div_u32_u16(std::uint32_t num, std::uint16_t den) {
    if (den == 0) return 0xFFFFFFFFu;
    return num / den;
}

// num / den in Q31 for a denominator given as a high int16 and a low int16
// holding its 15 bits below: one Newton step refines the inverse of the high
// part, then a three-term product.
std::int32_t isac_div_w32_hi_low(std::int32_t num, std::int16_t den_hi, std::int16_t den_low) {
    const auto approx = static_cast<std::int16_t>(isac_div_to_w32(0x1FFFFFFF, den_hi));
    std::int32_t t = wsub(0x7FFFFFFF, wshl(den_hi * approx, 1));
    t = wsub(t, wshl((den_low * approx) >> 15, 1));
    const auto th = static_cast<std::int16_t>(t >> 16);
    const auto tl = static_cast<std::int16_t>(wsub(t, wshl(th, 16)) >> 1);
    const std::int32_t r = wshl(wadd(th * approx, (tl * approx) >> 15), 1);
    const auto rh = static_cast<std::int16_t>(r >> 16);
    const auto rl = static_cast<std::int16_t>(wsub(r, wshl(rh, 16)) >> 1);
    const auto nh = static_cast<std::int16_t>(num >> 16);
    const auto nl = static_cast<std::int16_t>(wsub(num, wshl(nh, 16)) >> 1);
    return wshl(wadd(wadd(nh * rh, (nh * rl) >> 15), (nl * rh) >> 15), 3);
}

int isac_norm_u32(std::uint32_t x) {
    if (x == 0) return 0;
    int zeros = 0;
    while (!(x & 0x80000000u)) {
        x <<= 1;
        ++zeros;
    }
    return zeros;
}

std::int32_t isac_log2_q10(std::uint32_t x) {
    const int s = isac_norm_u32(x);
    return ((31 - s) << 10) + static_cast<std::int32_t>(((x << s) & 0x7FFFFFFFu) >> 21);
}

std::int32_t isac_table_lookup_100(std::int32_t x) {
    if (x < -10240) x = -10240;
    if (x > 10239) x = 10239;
    return ISAC_LOOKUP_100[((x + 10240) * 5) >> 10];
}
