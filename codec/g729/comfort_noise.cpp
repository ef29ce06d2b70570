// Comfort noise between talk spurts: SID gains and filters, and the random
// excitation shared with the encoder.
#include <cmath>
#include <cstdlib>

#include "codec/g729/internal.h"

// Produces the signal for frames without coded speech. A frame takes its target gain from a SID
// index or, right after speech, by quantising the last excitation energy; the gain is smoothed, a
// random excitation of that level is built, and it is filtered through the noise spectrum. The
// excitation history, random seed, synthesis memory and previous LSPs live in the decoder state,
// so noise continues from speech and speech from noise. The excitation routine also serves the
// encoder, and both sides match only while they draw the same random numbers in the same order.
void g729_quantize_sid_gain(const float* energies, int count, float* quantised, std::int32_t* index)
{
    float a = 0.0f;
    if (count == 0) {
        a = energies[0] * 0.003125f;
    } else if (count > 0) {
        // The divisors are 320, 1280 and 2560 for one, two and three or more energies. A count of
        // 0 uses the single-energy scale, and a negative count leaves a at zero, which gives the
        // lowest index.
        static constexpr float kScale[3] = {0.003125f, 0.00078125f, 0.000390625f};
        float sum = 0.0f;
        for (int i = 0; i < count; ++i)
            sum += energies[i];
        a = sum * kScale[count < 3 ? count - 1 : 2];
    }
    if (!(a > 0.15884893f)) {
        *quantised = -12.0f;
        *index = 0;
        return;
    }
    const float level = static_cast<float>(10.0 * std::log10(static_cast<double>(a)));
    if (!(level > -8.0f)) {
        *quantised = -12.0f;
        *index = 0;
    } else if (level >= 65.0f) {
        *quantised = 66.0f;
        *index = 31;
    } else if (level > 14.0f) {
        // Above 14 dB the steps are 2 dB wide and the offset rounds to the nearest: 30 dB gives
        // 13.5, so index 13 and again 30 dB. Just above 14 dB the division yields 5, which is
        // raised to 6, where this scale meets the coarser one at 16 dB.
        std::int32_t i = static_cast<std::int32_t>((level - 3.0f) * 0.5f);
        if (i > 5) {
            *quantised = static_cast<float>(2 * i + 4);
        } else {
            i = 6;
            *quantised = 16.0f;
        }
        *index = i;
    } else {
        // Up to 14 dB the steps are 4 dB: a level of 0 dB gives 2.5, so index 2 and 0 dB. Index 0
        // is kept for the floor of -12 dB, hence the lift to 1.
        std::int32_t i = static_cast<std::int32_t>((level + 10.0f) * 0.25f);
        if (i <= 0) {
            i = 1;
            *quantised = -4.0f;
        } else {
            *quantised = static_cast<float>(4 * i - 8);
        }
        *index = i;
    }
}

void g729_noise_excitation(float gain, float* exc, std::int16_t* seed, std::int32_t encoder,
                           float* err, G729DispersionState* d, float* scratch)
{
    float* g = scratch;  // 40 Gaussian samples
    for (int sub = 0; sub < 2; ++sub, exc += 40) {
        const std::int32_t r1 = g729_random(seed);
        // The values 0 to 3 become fractions -1, 0, 1 and 0, so zero comes up twice as often. The
        // lag runs from 40 to 103.
        std::int32_t frac = (r1 & 3) - 1;
        if (frac == 2)
            frac = 0;
        const PitchLag lag{((r1 >> 2) & 63) + 40, frac};
        int pos[4];
        float sign[4];
        pos[0] = 5 * ((r1 >> 8) & 7);
        sign[0] = ((r1 >> 11) & 1) ? 1.0f : -1.0f;
        pos[1] = 5 * ((r1 >> 12) & 7) + 1;
        sign[1] = ((r1 >> 15) & 1) ? 1.0f : -1.0f;
        const std::int32_t r2 = g729_random(seed);
        pos[2] = 5 * (r2 & 7) + 2;
        sign[2] = ((r2 >> 3) & 1) ? 1.0f : -1.0f;
        // The low bit of the four-bit field picks residue 3 or 4 modulo 5 and the upper three pick
        // the group: 11 gives 25 + 3 + 1 = 29. The four pulses have different residues, so they
        // never share a position.
        pos[3] = 5 * (((r2 >> 4) & 15) >> 1) + 3 + ((r2 >> 4) & 1);
        sign[3] = ((r2 >> 8) & 1) ? 1.0f : -1.0f;
        const std::int32_t r3 = g729_random(seed);
        float gp = static_cast<float>(r3 & 0x1FFF) * 6.103515625e-05f;

        float eg = 0.0f;
        for (int i = 0; i < 40; ++i) {
            std::int32_t sum = 0;
            // The sum of twelve draws approximates a Gaussian sample. Each draw advances the seed,
            // so the number of draws is part of the matching sequence.
            for (int k = 0; k < 12; ++k)
                sum += g729_random(seed);
            g[i] = static_cast<float>(sum >> 7) * 0.001953125f;
            eg += g[i] * g[i];
        }
        // A silent Gaussian draw cannot be scaled to the gain; keep it silent.
        if (eg > 0.0f) {
            const float root = std::sqrt(eg);
            // Scaled to an energy of 10 * gain^2, a quarter of the subframe target of 40 * gain^2;
            // the remainder is left to the pitch part and the pulses.
            for (int i = 0; i < 40; ++i)
                g[i] = g[i] * (gain * 3.1622777f) / root;
        } else {
            for (int i = 0; i < 40; ++i)
                g[i] = 0.0f;
        }

        adaptive_codebook_vector_f32(&lag, exc);
        float energy = 0.0f;
        for (int i = 0; i < 40; ++i) {
            exc[i] = exc[i] * gp + g[i];
            energy += exc[i] * exc[i];
        }
        float inter = 0.0f;
        for (int k = 0; k < 4; ++k)
            inter += exc[pos[k]] * sign[k];
        const float target = 40.0f * (gain * gain);
        // Adding pulses of amplitude c gives the energy 4c^2 + 2c * inter + energy, which has to
        // equal target. This is the discriminant of that equation, reduced by a factor of 4; it is
        // negative when the excitation is already too strong for any c to reach the target.
        float delta = inter * inter - 4.0f * (energy - target);
        if (delta < 0.0f) {
            for (int i = 0; i < 40; ++i)
                exc[i] = g[i];
            inter = 0.0f;
            for (int k = 0; k < 4; ++k)
                inter += exc[pos[k]] * sign[k];
            // Without the pitch part the energy is target / 4, so -4 * (energy - target) becomes 3
            // * target and a real root exists. With inter = 0 the pulses add exactly the other
            // three quarters.
            delta = inter * inter + 3.0f * target;
            gp = 0.0f;
        }
        const float root = std::sqrt(delta);
        const float a = (root - inter) * 0.25f;
        const float b = -(inter + root) * 0.25f;
        // Both roots reach the target energy; the smaller one disturbs the excitation least.
        float c = std::fabs(b) <= std::fabs(a) ? b : a;
        if (c > 5000.0f)
            c = 5000.0f;
        if (c < -5000.0f)
            c = -5000.0f;
        for (int k = 0; k < 4; ++k)
            exc[pos[k]] += c * sign[k];

        if (encoder == 0) {
            g729_dispersion_push_gains(gp, std::fabs(c), d);
        } else {
            // The range covers the 40-sample sections of the past that the lag reaches: lag 100
            // looks at err[1] and err[2]. The largest err * gp + 1 becomes the newest entry after
            // the older ones move back.
            const int i1 = static_cast<int>(0.025f * static_cast<float>(lag.lag - 40));
            const int i2 = static_cast<int>(0.025f * static_cast<float>(lag.lag - 1));
            float m = -1.0f;
            for (int i = i1; i <= i2; ++i) {
                const float v = err[i] * gp + 1.0f;
                if (v > m)
                    m = v;
            }
            err[3] = err[2];
            err[2] = err[1];
            err[1] = err[0];
            err[0] = m;
        }
    }
}

void g729_comfort_noise_frame(G729DecoderState* s, const G729FrameParams& p,
                              G729FrameContext* ctx, float* a_input)
{
    const std::int32_t prev = s->prev_mode;
    if (ctx->mode == G729_FRAME_SID) {
        s->noise_target_gain = G729_SID_GAINS[p.sid_energy & 31];
        // Noise frames leave the speech predictor's memory as it was.
        float memory[40];
        copy_f32(s->lsf_memory, memory, 40);
        const SidLsfIndices idx{p.sid_switch, p.sid_first, p.sid_second};
        sid_lsp_decode_f32(&idx, memory, s->noise_lsp);
    } else if (prev >= 2) {
        float q;
        std::int32_t index;
        g729_quantize_sid_gain(&s->last_exc_energy, 0, &q, &index);
        s->noise_target_gain = G729_SID_GAINS[index];
    }
    // The first noise frame after speech jumps to the target, and later ones move an eighth of the
    // way: gain 8 with target 16 gives 9.
    if (prev >= 2)
        s->noise_gain = s->noise_target_gain;
    else
        s->noise_gain = 0.875f * s->noise_gain + 0.125f * s->noise_target_gain;

    float* exc = s->exc + G729_EXC_HISTORY;
    G729DispersionState* disp = g729_dispersion(s);
    if (s->noise_gain == 0.0f) {
        zero_f32(exc, 80);
        // One push per subframe, as the random path does, keeps the dispersion history in step.
        g729_dispersion_push_gains(0.0f, s->noise_gain, disp);
        g729_dispersion_push_gains(0.0f, s->noise_gain, disp);
    } else {
        alignas(32) float scratch[64];
        g729_noise_excitation(s->noise_gain, exc, &s->noise_seed, 0, nullptr, disp, scratch);
    }

    alignas(32) float mid[10];
    // The first subframe uses the midpoint of the old and noise LSPs, so this must run before
    // prev_lsp is overwritten.
    weighted_sum_f32(s->prev_lsp, 0.5f, s->noise_lsp, 0.5f, mid, 10);
    lsp_to_lpc_f32(mid, ctx->a1);
    lsp_to_lpc_f32(s->noise_lsp, ctx->a2);
    copy_f32(s->noise_lsp, s->prev_lsp, 10);
    ctx->order = 10;

    for (int k = 0; k < 2; ++k) {
        const float* a = k == 0 ? ctx->a1 : ctx->a2;
        ctx->lags[k] = s->prev_lag;
        if (s->variant == G729_VARIANT_A) {
            float* out = a_input + 10 + 40 * k;
            synthesis_filter_f32(a, 10, exc + 40 * k, out, 40, s->syn_mem);
            copy_f32(out + 30, s->syn_mem, 10);
        } else {
            float* out = s->syn_hist + G729_SYN_HISTORY + 40 * k;
            // The order-10 filter needs just the last 10 of the 30 stored outputs, but all 30 are
            // refreshed so that an order-30 filter can follow.
            synthesis_filter_f32(a, 10, exc + 40 * k, out, 40, s->syn_mem + 20);
            copy_f32(out + 10, s->syn_mem, 30);
        }
    }

    s->sharp_gain = 0.2f;
    // g729_switch_backward_filter first takes off 0.1, so a following backward frame starts with
    // full weight on last_filter, here the noise filter padded with zeros to order 30.
    s->switch_factor = 1.1f;
    s->backward_count = 0;
    s->track_count = 0;
    zero_f32(s->last_filter, 31);
    copy_f32(ctx->a2, s->last_filter, 11);
}
