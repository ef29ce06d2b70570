// Fixed-point QMF bank joining (and splitting) the two 16 kHz bands of a
// 32 kHz signal: two chains of three first-order all-pass sections, Q16
// coefficients, samples carried with 10 fractional bits.
#include "codec/isac/internal.h"

namespace {

constexpr std::uint16_t SET_A[3] = {6418, 36982, 57261};
constexpr std::uint16_t SET_B[3] = {21333, 49062, 63010};

// a - b saturated to the int32 range (the only wrap the chains guard against).
// Speech never comes near it: the overflow test is one jump, never taken.
inline std::int32_t sat_sub(std::int32_t a, std::int32_t b) {
    std::int32_t d;
    if (__builtin_sub_overflow(a, b, &d)) [[unlikely]]
        return a < 0 ? INT32_MIN : INT32_MAX;
    return d;
}

// floor(d * c / 65536): the exact value of the 16-bit split product.
inline std::int32_t mul_q16(std::int32_t d, std::uint16_t c) {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(d) * c) >> 16);
}

inline std::int32_t wadd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// One first-order all-pass step: y = x_prev + c (x - y_prev).
inline std::int32_t allpass_step(std::int32_t x, std::int32_t& x_prev, std::int32_t& y_prev,
                                 std::uint16_t c) {
    const std::int32_t y = wadd(x_prev, mul_q16(sat_sub(x, y_prev), c));
    x_prev = x;
    y_prev = y;
    return y;
}

inline std::int16_t sat16(std::int32_t x) {
    if (x > 32767) return 32767;
    if (x < -32768) return -32768;
    return static_cast<std::int16_t>(x);
}

// Two independent chains in one loop, so that their sections overlap.
void two_chains(const std::int32_t* in1, std::int32_t* out1, const std::uint16_t* c1,
                IsacQmfState& s1, const std::int32_t* in2, std::int32_t* out2,
                const std::uint16_t* c2, IsacQmfState& s2) {
    std::int32_t m[6], p[6];
    for (int i = 0; i < 6; ++i) m[i] = s1.mem[i], p[i] = s2.mem[i];
    for (int k = 0; k < 160; ++k) {
        const std::int32_t y1 = allpass_step(in1[k], m[0], m[1], c1[0]);
        const std::int32_t z1 = allpass_step(in2[k], p[0], p[1], c2[0]);
        const std::int32_t y2 = allpass_step(y1, m[2], m[3], c1[1]);
        const std::int32_t z2 = allpass_step(z1, p[2], p[3], c2[1]);
        out1[k] = allpass_step(y2, m[4], m[5], c1[2]);
        out2[k] = allpass_step(z2, p[4], p[5], c2[2]);
    }
    for (int i = 0; i < 6; ++i) s1.mem[i] = m[i], s2.mem[i] = p[i];
}

}  // namespace

void isac_allpass_chain(std::int32_t* data, int n, std::int32_t* out, const std::uint16_t* c,
                        IsacQmfState& s) {
    // The three sections run sample by sample; each still sees exactly the
    // sequence a whole pass would give it.
    std::int32_t m[6];
    for (int i = 0; i < 6; ++i) m[i] = s.mem[i];
    for (int k = 0; k < n; ++k) {
        const std::int32_t y1 = allpass_step(data[k], m[0], m[1], c[0]);
        const std::int32_t y2 = allpass_step(y1, m[2], m[3], c[1]);
        data[k] = y2;
        out[k] = allpass_step(y2, m[4], m[5], c[2]);
    }
    for (int i = 0; i < 6; ++i) s.mem[i] = m[i];
}

void isac_qmf_synthesis(const std::int16_t* low, const std::int16_t* high, std::int16_t* out,
                        IsacQmfState& s1, IsacQmfState& s2) {
    std::int32_t sum[160], diff[160], so[160], dout[160];
    for (int i = 0; i < 160; ++i) {
        sum[i] = (low[i] + high[i]) * 1024;
        diff[i] = (low[i] - high[i]) * 1024;
    }
    two_chains(sum, so, SET_B, s1, diff, dout, SET_A, s2);
    for (int i = 0; i < 160; ++i) {
        out[2 * i] = sat16(wadd(dout[i], 512) >> 10);
        out[2 * i + 1] = sat16(wadd(so[i], 512) >> 10);
    }
}

void isac_qmf_analysis(const std::int16_t* in, std::int16_t* low, std::int16_t* high,
                       IsacQmfState& s1, IsacQmfState& s2) {
    std::int32_t even[160], odd[160], eo[160], oo[160];
    for (int i = 0; i < 160; ++i) {
        even[i] = in[2 * i] * 1024;
        odd[i] = in[2 * i + 1] * 1024;
    }
    two_chains(odd, oo, SET_A, s1, even, eo, SET_B, s2);
    for (int i = 0; i < 160; ++i) {
        low[i] = sat16(wadd(wadd(oo[i], eo[i]), 1024) >> 11);
        high[i] = sat16(wadd(wadd(oo[i], -eo[i]), 1024) >> 11);
    }
}
