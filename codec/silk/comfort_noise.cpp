// Comfort noise added to concealed frames, and the output high-pass biquad.
#include <cstring>

#include "codec/silk/internal.h"

using namespace silk;

namespace {
// Both weights are fractions of 65536: the spectrum moves about a quarter of the way to a new
// value, the gain about 7 percent per subframe.
constexpr std::int32_t NLSF_SMOOTH_Q16 = 16348;
constexpr std::int32_t GAIN_SMOOTH_Q16 = 4634;
constexpr std::int32_t RESET_SEED = 3176576;
}  // namespace

// Spaces the NLSFs evenly, which stands for a roughly flat spectrum: order 16 gives a step of 1927
// and values from 1927 to 30832. The zero gain keeps the noise silent until a good inactive frame
// has been learned. Needs lpc_order to be set.
void silk_comfort_noise_reset(SilkDecoderState* st) {
    SilkComfortNoise* c = &st->cng;
    const std::int32_t step = 32767 / (st->lpc_order + 1);
    for (std::int32_t i = 0; i < st->lpc_order; ++i) c->smth_nlsf_q15[i] = (i + 1) * step;
    c->smth_gain_q16 = 0;
    c->seed = RESET_SEED;
}

void silk_comfort_noise(SilkDecoderState* st, const SilkFrameParams* p, std::int16_t* signal, std::int32_t length) {
    SilkComfortNoise* c = &st->cng;
    if (st->internal_khz != c->internal_khz) {
        silk_comfort_noise_reset(st);
        c->internal_khz = st->internal_khz;
    }
    const std::int32_t L = st->subframe_length;
    if (st->loss_count == 0 && st->vad_flag == 0) {
        for (std::int32_t i = 0; i < st->lpc_order; ++i) {
            c->smth_nlsf_q15[i] =
                add_w(c->smth_nlsf_q15[i], smulw(sub_w(st->prev_nlsf_q15[i], c->smth_nlsf_q15[i]), NLSF_SMOOTH_Q16));
        }
        // The subframe with the highest gain supplies the new excitation. The buffer holds four
        // subframes, so the older three move up and the oldest drops out.
        std::int32_t best = 0;
        std::int32_t max_gain = 0;
        for (int k = 0; k < 4; ++k) {
            if (p->gains_q16[k] > max_gain) {
                max_gain = p->gains_q16[k];
                best = k;
            }
        }
        std::memmove(c->exc_buf_q10 + L, c->exc_buf_q10, sizeof(std::int32_t) * 3 * L);
        std::memcpy(c->exc_buf_q10, st->excitation_q10 + best * L, sizeof(std::int32_t) * L);
        for (int k = 0; k < 4; ++k) {
            c->smth_gain_q16 = add_w(c->smth_gain_q16, smulw(sub_w(p->gains_q16[k], c->smth_gain_q16), GAIN_SMOOTH_Q16));
        }
    }
    if (st->loss_count != 0) {
        // Shrinks the index mask until it fits the frame: a length of 160 gives 127, a length of
        // 320 keeps 255.
        std::int32_t mask = 255;
        while (mask > length) mask >>= 1;
        std::int16_t noise[SILK_MAX_FRAME];
        std::int32_t seed = c->seed;
        for (std::int32_t i = 0; i < length; ++i) {
            seed = silk_next_random(seed);
            const std::int32_t idx = (seed >> 24) & mask;
            noise[i] = sat16(rshr(smulw(c->exc_buf_q10[idx], c->smth_gain_q16), 10));
        }
        c->seed = seed;
        std::int16_t lpc[16];
        silk_nlsf_to_lpc_stable(lpc, c->smth_nlsf_q15, st->lpc_order);
        if (st->lpc_order == 16) {
            silk_lpc_synthesis_order16(noise, lpc, 1 << 26, c->synth_state, noise, length);
        } else {
            silk_lpc_synthesis_even(noise, lpc, 1 << 26, c->synth_state, noise, length, st->lpc_order);
        }
        for (std::int32_t i = 0; i < length; ++i) signal[i] = sat16(signal[i] + noise[i]);
    } else {
        // A good frame clears the filter memory, so the next run of losses starts from rest;
        // within a run the memory carries over from frame to frame.
        std::memset(c->synth_state, 0, sizeof(std::int32_t) * st->lpc_order);
    }
}

// The coefficients have 13 fractional bits, hence the shift up by 3 after a product that dropped
// 16. S carries over between calls, and S[0] must be updated first because it uses the old S[1].
// Each input is read before its output is stored, so in and out may be the same buffer.
void silk_biquad_filter(const std::int16_t* in, const std::int16_t* B, const std::int16_t* A, std::int32_t* S,
                        std::int16_t* out, std::int32_t len) {
    const std::int32_t a0 = static_cast<std::int16_t>(-A[0]);
    const std::int32_t a1 = static_cast<std::int16_t>(-A[1]);
    for (std::int32_t n = 0; n < len; ++n) {
        const std::int32_t x = in[n];
        const std::int32_t y = add_w(S[0], x * B[0]);
        S[0] = add_w(add_w(S[1], x * B[1]), shl_w(smulw(y, a0), 3));
        S[1] = add_w(shl_w(smulw(y, a1), 3), x * B[2]);
        out[n] = sat16(add_w(rshr(y, 13), 1));
    }
}
