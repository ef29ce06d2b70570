// The two filters every input frame passes before analysis: a high-pass whose
// cutoff (80..150 Hz) follows the pitch of voiced speech, and the low-pass
// that narrows or widens the band smoothly around a change of internal rate.
// Both are second-order sections with Q28 coefficients.
#include <cmath>
#include <cstring>

#include "codec/silk/internal.h"

namespace {

// Transition low-pass, widest (0) to narrowest (4): b0, b1, b2, a1, a2 in Q28.
constexpr std::int32_t TRANSITION_ROWS[5][5] = {
    {250767114, 501534038, 250767114, 506393414, 239854379},
    {209867381, 419732057, 209867381, 411067935, 169683996},
    {170987846, 341967853, 170987846, 306733530, 116694253},
    {131531482, 263046905, 131531482, 185807084, 77959395},
    {89306658, 178584282, 89306658, 35497197, 57401098},
};
constexpr std::int32_t NARROWING_FRAMES = 128;
constexpr std::int32_t WIDENING_FRAMES = 256;

// Coefficients between rows i and i + 1 at fraction f (Q16).
void interpolate_rows(std::int32_t* c, std::int32_t i, std::int32_t f) {
    const std::int32_t* lo = TRANSITION_ROWS[i];
    const std::int32_t* hi = TRANSITION_ROWS[i + 1];
    for (int k = 0; k < 5; ++k) {
        if (f == 0) {
            c[k] = lo[k];
        } else if (f < 32768) {
            c[k] = lo[k] + mul_w(hi[k] - lo[k], f);
        } else if (f == 32768) {
            c[k] = (lo[k] + hi[k]) >> 1;
        } else {
            c[k] = hi[k] + mul_w(lo[k] - hi[k], 65536 - f);
        }
    }
}

// Float to int32, half away from zero.
std::int32_t round_q(float x) {
    return silk_round_to_int(x);
}

}  // namespace

// Transposed direct form II; the state is kept in Q12 and the feedback
// coefficients are split into 14-bit halves so that each product stays
// inside 32 bits.
void silk_biquad_q28(const std::int16_t* in, const std::int32_t* b, const std::int32_t* a, std::int32_t* state,
                     std::int16_t* out, std::int32_t n) {
    const std::int32_t a0 = -a[0];
    const std::int32_t a1 = -a[1];
    const std::int32_t a0_lo = a0 & 0x3FFF, a0_hi = a0 >> 14;
    const std::int32_t a1_lo = a1 & 0x3FFF, a1_hi = a1 >> 14;
    // State and taps in locals: stored through `state` they could alias the taps.
    const std::int32_t b0 = b[0], b1 = b[1], b2 = b[2];
    std::int32_t s0 = state[0], s1 = state[1];
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t x = in[i];
        const std::int32_t y = shl_w(add_w(s0, mul_w(b0, x)), 2);
        s0 = add_w(add_w(add_w(s1, add_w(mul_w(y, a0_lo) >> 13, 1) >> 1), mul_w(y, a0_hi)), mul_w(b1, x));
        s1 = add_w(add_w(add_w(mul_w(y, a1_lo) >> 13, 1) >> 1, mul_w(y, a1_hi)), mul_w(b2, x));
        out[i] = sat16(add_w(y, 16383) >> 14);
    }
    state[0] = s0;
    state[1] = s1;
}

void silk_variable_highpass(SilkEncoderState* st, SilkEncoderFrameControl* fc, std::int16_t* out,
                            const std::int16_t* in) {
    if (st->prev_signal_type == 0 && st->prev_lag > 0) {
        // The cutoff follows the pitch frequency (log2 of Hz), pulled toward
        // 80 Hz when the low band is clean, and falls faster than it rises.
        const float f = 1000.0f * static_cast<float>(st->internal_khz) / static_cast<float>(st->prev_lag);
        float l = static_cast<float>(std::log10(f) * 3.32192809488736);
        const float q = fc->input_quality_bands[0];
        l = l - q * q * (l - 6.321928f) + 0.5f * (0.6f - q);
        float d = l - st->hp_smooth1;
        if (d < 0.0f) d *= 3.0f;
        if (d < -0.4f) d = -0.4f;
        if (d > 0.4f) d = 0.4f;
        st->hp_smooth1 += st->speech_activity * d * 0.1f;
    }
    st->hp_smooth2 += (st->hp_smooth1 - st->hp_smooth2) * 0.015f;
    float cutoff = static_cast<float>(std::pow(2.0, static_cast<double>(st->hp_smooth2)));
    if (!(cutoff >= 80.0f)) cutoff = 80.0f;
    if (cutoff > 150.0f) cutoff = 150.0f;
    fc->pitch_freq_low_hz = cutoff;

    const float fc_rad = 2.8274333133295944f * cutoff / (1000.0f * static_cast<float>(st->internal_khz));
    const float r = 1.0f - 0.92f * fc_rad;
    const std::int32_t b[3] = {round_q(268435456.0f * r), round_q(-536870912.0f * r), round_q(268435456.0f * r)};
    const std::int32_t a[2] = {round_q(-536870912.0f * r * (1.0f - 0.5f * fc_rad * fc_rad)),
                               round_q(r * (268435456.0f * r))};
    silk_biquad_q28(in, b, a, st->hp_state, out, st->frame_length);
}

void silk_transition_lowpass(SilkTransitionLowPass* lp, std::int16_t* out, const std::int16_t* in, std::int32_t n) {
    std::int32_t t = lp->transition_frame;
    if (t <= 0) {
        if (out != in) std::memcpy(out, in, sizeof(std::int16_t) * static_cast<std::size_t>(n));
        return;
    }
    std::int32_t c[5];
    if (lp->mode == 0) {
        if (t >= NARROWING_FRAMES) {
            std::memcpy(c, TRANSITION_ROWS[4], sizeof(c));
        } else {
            const std::int32_t x = t << 11;
            interpolate_rows(c, x >> 16, x & 0xFFFF);
            lp->transition_frame = t + 1;
        }
    } else {
        if (t >= WIDENING_FRAMES) {
            std::memcpy(c, TRANSITION_ROWS[0], sizeof(c));
        } else {
            const std::int32_t x = (WIDENING_FRAMES - t) << 10;
            interpolate_rows(c, x >> 16, x & 0xFFFF);
            lp->transition_frame = t + 1;
        }
    }
    silk_biquad_q28(in, c, c + 3, lp->lp_state, out, n);
}
