// Voice activity detection of the encoder, all in fixed point: a tree of
// all-pass half-band splits gives four bands (0-1/8, 1/8-1/4, 1/4-1/2 and 1/2-1
// of the Nyquist band), each band's noise level follows its energy slowly
// from below, and a sigmoid of the mean band SNR gives the activity.
#include <cstring>

#include "codec/silk/internal.h"

namespace {

constexpr std::int32_t TILT_WEIGHTS[4] = {30000, 6000, -12000, -12000};
constexpr std::int32_t SIGMOID_SLOPE_Q10[6] = {237, 153, 73, 30, 12, 7};
constexpr std::int32_t SIGMOID_POS_Q15[6] = {16384, 23955, 28861, 31213, 32178, 32548};
constexpr std::int32_t SIGMOID_NEG_Q15[6] = {16384, 8812, 3906, 1554, 589, 219};
constexpr std::int32_t NOISE_BIAS[4] = {50, 25, 16, 12};
constexpr std::int32_t INT32_MAX_ = 2147483647;

// Sum that saturates at the top of the range; the sums here are never negative.
std::int32_t add_pos_sat(std::int32_t a, std::int32_t b) {
    const std::int32_t s = add_w(a, b);
    return s < 0 ? INT32_MAX_ : s;
}

}  // namespace

std::int32_t silk_sqrt_approx(std::int32_t x) {
    if (x <= 0) return 0;
    const std::int32_t lz = silk_clz32(static_cast<std::uint32_t>(x));
    // Rotating the value right by 24 - lz brings the 7 bits below its
    // leading one to the bottom.
    const std::uint32_t u = static_cast<std::uint32_t>(x);
    const unsigned r = static_cast<unsigned>(24 - lz) & 31u;
    const std::uint32_t rot = r == 0 ? u : (u >> r) | (u << (32 - r));
    const std::int32_t f = static_cast<std::int32_t>(rot & 0x7F);
    std::int32_t y = (lz & 1) ? 32768 : 46214;
    y >>= lz >> 1;
    return y + mul_w(y, 213 * f);
}

std::int32_t silk_sigmoid_q15(std::int32_t x) {
    if (x < 0) {
        if (x <= -192) return 0;
        const std::int32_t a = -x;
        return SIGMOID_NEG_Q15[a >> 5] - SIGMOID_SLOPE_Q10[a >> 5] * (a & 31);
    }
    if (x >= 192) return 32767;
    return SIGMOID_POS_Q15[x >> 5] + SIGMOID_SLOPE_Q10[x >> 5] * (x & 31);
}

std::int32_t silk_vad_init(SilkEncoderVadState* vad) {
    std::memset(vad, 0, sizeof(*vad));
    for (int b = 0; b < 4; ++b) {
        vad->noise_bias[b] = NOISE_BIAS[b];
        vad->noise_level[b] = 100 * NOISE_BIAS[b];
        vad->inverse_noise_level[b] = INT32_MAX_ / vad->noise_level[b];
        vad->smoothed_ratio_q8[b] = 25600;
    }
    vad->counter = 15;
    return 0;
}

// Two first-order all-pass branches in Q10: their sum is the lower half band,
// their difference the upper, each at half the rate.
void silk_vad_split_bands(const std::int16_t* in, std::int32_t* state, std::int16_t* low, std::int16_t* high,
                          std::int32_t n) {
    for (std::int32_t k = 0; k < n / 2; ++k) {
        const std::int32_t a = static_cast<std::int32_t>(in[2 * k]) << 10;
        std::int32_t y = sub_w(a, state[0]);
        std::int32_t x = add_w(y, mul_w(y, -24290));
        const std::int32_t out1 = add_w(state[0], x);
        state[0] = add_w(a, x);
        const std::int32_t b = static_cast<std::int32_t>(in[2 * k + 1]) << 10;
        y = sub_w(b, state[1]);
        x = mul_w(y, 10788);
        const std::int32_t out2 = add_w(state[1], x);
        state[1] = add_w(b, x);
        low[k] = sat16(add_w(add_w(out2, out1) >> 10, 1) >> 1);
        high[k] = sat16(add_w(sub_w(out2, out1) >> 10, 1) >> 1);
    }
}

void silk_vad_noise_levels(const std::int32_t* energies, SilkEncoderVadState* vad) {
    // Fast adaptation while the detector is young, so a noisy start does not
    // read as speech for long.
    const std::int32_t min_coef = vad->counter < 1000 ? 32767 / ((vad->counter >> 4) + 1) : 0;
    for (int b = 0; b < 4; ++b) {
        const std::int32_t nl = vad->noise_level[b];
        const std::int32_t e = add_pos_sat(energies[b], vad->noise_bias[b]);
        const std::int32_t inv = INT32_MAX_ / e;
        std::int32_t coef;
        if (e > (nl << 3)) {
            coef = 128;
        } else if (e < nl) {
            coef = 1024;
        } else {
            coef = mul_w(mul_ww(inv, nl), 2048);
        }
        if (coef < min_coef) coef = min_coef;
        vad->inverse_noise_level[b] = add_w(vad->inverse_noise_level[b],
                                            mul_w(sub_w(inv, vad->inverse_noise_level[b]), coef));
        // Never below inv >= 1 (the step is less than the whole difference);
        // the guard only keeps a damaged record from dividing by zero.
        const std::int32_t inl = vad->inverse_noise_level[b] > 0 ? vad->inverse_noise_level[b] : 1;
        const std::int32_t level = INT32_MAX_ / inl;
        vad->noise_level[b] = level < 0xFFFFFF ? level : 0xFFFFFF;
    }
    vad->counter += 1;
}

std::int32_t silk_vad_speech_activity(SilkEncoderVadState* vad, std::int32_t* activity_q8, std::int32_t* snr_q7,
                                      std::int32_t* quality_q15, std::int32_t* tilt_q15, const std::int16_t* in,
                                      std::int32_t length) {
    // Bands 0..3 from low to high: length/8, length/8, length/4 and length/2 samples.
    std::int16_t x0[SILK_MAX_FRAME / 2], x1[SILK_MAX_FRAME / 8], x2[SILK_MAX_FRAME / 4], x3[SILK_MAX_FRAME / 2];
    std::int16_t low[SILK_MAX_FRAME / 4];
    silk_vad_split_bands(in, vad->split_state0, x0, x3, length);
    silk_vad_split_bands(x0, vad->split_state1, low, x2, length / 2);
    silk_vad_split_bands(low, vad->split_state2, x0, x1, length / 4);

    // The lowest band is differentiated (halved first) to take off the hum
    // and breath noise that would otherwise dominate it.
    const std::int32_t d = length / 8;
    x0[d - 1] = static_cast<std::int16_t>(x0[d - 1] >> 1);
    const std::int16_t last = x0[d - 1];
    for (std::int32_t i = d - 1; i > 0; --i) {
        x0[i - 1] = static_cast<std::int16_t>(x0[i - 1] >> 1);
        x0[i] = static_cast<std::int16_t>(x0[i] - x0[i - 1]);
    }
    x0[0] = static_cast<std::int16_t>(x0[0] - vad->differentiator_state);
    vad->differentiator_state = last;

    const std::int16_t* bands[4] = {x0, x1, x2, x3};
    const std::int32_t sizes[4] = {length / 8, length / 8, length / 4, length / 2};
    std::int32_t energy[4];
    for (int b = 0; b < 4; ++b) {
        const std::int32_t m = sizes[b] / 4;
        energy[b] = vad->last_subframe_energy[b];
        std::int32_t sum = 0;
        for (int s = 0; s < 4; ++s) {
            sum = 0;
            for (std::int32_t i = 0; i < m; ++i) {
                const std::int32_t v = bands[b][s * m + i] >> 3;
                sum += v * v;  // at most 4096^2 x 60: inside 32 bits
            }
            // The last subframe counts half: the other half belongs to the next frame.
            energy[b] = add_pos_sat(energy[b], s < 3 ? sum : sum >> 1);
        }
        vad->last_subframe_energy[b] = sum;
    }

    silk_vad_noise_levels(energy, vad);

    std::int32_t sum_sq = 0;
    std::int32_t tilt = 0;
    std::int32_t ratio_q8[4];
    for (int b = 0; b < 4; ++b) {
        const std::int32_t s = energy[b] - vad->noise_level[b];
        if (s > 0) {
            if (energy[b] <= 0x7FFFFF) {
                ratio_q8[b] = (energy[b] << 8) / (vad->noise_level[b] + 1);
            } else {
                ratio_q8[b] = energy[b] / ((vad->noise_level[b] >> 8) + 1);
            }
            std::int32_t snr = silk_log2_q7(ratio_q8[b]) - 1024;
            sum_sq += snr * snr;
            // A band barely above its noise counts less toward the tilt.
            if (s < 0x100000) snr = mul_w(silk_sqrt_approx(s) << 6, snr);
            tilt = add_w(tilt, mul_w(TILT_WEIGHTS[b], snr));
        } else {
            ratio_q8[b] = 256;
        }
    }
    const std::int32_t mean = sum_sq / 4;
    *snr_q7 = static_cast<std::int16_t>(3 * silk_sqrt_approx(mean));

    std::int32_t activity_q15 = silk_sigmoid_q15(mul_w(45000, *snr_q7) - 128);
    *tilt_q15 = 2 * (silk_sigmoid_q15(tilt) - 16384);

    // Scale the activity down for quiet input, whatever its SNR.
    std::int32_t power = 0;
    for (int b = 0; b < 4; ++b) power += (b + 1) * ((energy[b] - vad->noise_level[b]) >> 4);
    if (power <= 0) {
        activity_q15 >>= 1;
    } else if (power < 32768) {
        activity_q15 = mul_w(32768 + silk_sqrt_approx(power << 15), activity_q15);
    }
    *activity_q8 = (activity_q15 >> 7) < 255 ? (activity_q15 >> 7) : 255;

    // The band qualities follow the ratios faster while the frame is active.
    const std::int32_t c = mul_w(4096, mul_w(activity_q15, activity_q15));
    for (int b = 0; b < 4; ++b) {
        vad->smoothed_ratio_q8[b] =
            add_w(vad->smoothed_ratio_q8[b], mul_w(sub_w(ratio_q8[b], vad->smoothed_ratio_q8[b]), c));
        const std::int32_t snr = 3 * (silk_log2_q7(vad->smoothed_ratio_q8[b]) - 1024);
        quality_q15[b] = silk_sigmoid_q15((snr - 2048) >> 4);
    }
    return 0;
}

std::int32_t silk_vad_float(SilkEncoderState* st, SilkEncoderFrameControl* fc, const std::int16_t* in) {
    std::int32_t activity_q8 = 0, snr_q7 = 0, quality_q15[4] = {}, tilt_q15 = 0;
    const std::int32_t r = silk_vad_speech_activity(&st->vad, &activity_q8, &snr_q7, quality_q15, &tilt_q15, in,
                                                    st->frame_length);
    st->speech_activity = static_cast<float>(activity_q8) / 256.0f;
    for (int b = 0; b < 4; ++b) fc->input_quality_bands[b] = static_cast<float>(quality_q15[b]) / 32768.0f;
    fc->input_tilt = static_cast<float>(tilt_q15) / 32768.0f;
    return r;
}
