// Perceptual weighting W(z) = A(z/gamma1) / A(z/gamma2): the factors follow
// the spectrum (flat spectra are weighted gently, sharply tilted ones with a
// gamma2 set by the closest LSF pair), and the weighted speech the open-loop
// pitch and the targets are formed from.
#include <algorithm>
#include <cmath>

#include "codec/g729/internal.h"

namespace {

// log10 of the area ratio of a reflection coefficient. The recursion keeps
// |k| below its stability limit, but a ratio at +-1 must not divide by zero.
float log_area_ratio(float k)
{
    const double kc = std::clamp(static_cast<double>(k), -0.9999, 0.9999);
    return static_cast<float>(std::log10((1.0 + kc) / (1.0 - kc)));
}

}  // namespace

void g729_weighting_gammas(float* gamma1, float* gamma2, const float* lsf_interp, const float* lsf_new,
                           const float* refl, std::int32_t* smoothing, float* log_area_previous)
{
    const float lar[2] = {log_area_ratio(refl[0]), log_area_ratio(refl[1])};
    const float mean[2] = {(lar[0] + log_area_previous[0]) / 2.0f, (lar[1] + log_area_previous[1]) / 2.0f};
    log_area_previous[0] = lar[0];
    log_area_previous[1] = lar[1];

    for (int sub = 0; sub < 2; ++sub) {
        const float* l = sub == 0 ? mean : lar;
        const float* lsf = sub == 0 ? lsf_interp : lsf_new;
        if (*smoothing == 1) {
            if (l[0] < -1.74f && l[1] > 0.65f)
                *smoothing = 0;
        } else if (l[0] > -1.52f || !(l[1] >= 0.43f)) {
            *smoothing = 1;
        }
        if (*smoothing == 1) {
            gamma1[sub] = 0.94f;
            gamma2[sub] = 0.6f;
            continue;
        }
        float dmin = lsf[1] - lsf[0];
        for (int i = 1; i < 9; ++i)
            dmin = std::min(dmin, lsf[i + 1] - lsf[i]);
        gamma1[sub] = 0.98f;
        gamma2[sub] = std::clamp(1.0f - 6.0f * dmin, 0.4f, 0.7f);
    }
}

void g729_weighted_speech(G729EncoderState* s, G729EncoderFrame* f)
{
    const int n = f->weight_order;
    for (int sub = 0; sub < 2; ++sub) {
        g729_bandwidth_expand(f->weight[sub], f->gamma1[sub], n, f->w1[sub]);
        g729_bandwidth_expand(f->weight[sub], f->gamma2[sub], n, f->w2[sub]);
        alignas(32) float residual[40];
        convolve_biased_f32(f->w1[sub], n + 1, s->speech + G729_SPEECH_FRAME + 40 * sub, 40 + n, residual, 40, n);
        float* out = s->weighted_speech + G729_WSP_HISTORY + 40 * sub;
        synthesis_filter_f32(f->w2[sub], n, residual, out, 40, s->weighting_memory + G729_MEMORY - n);
        copy_f32(out + 40 - G729_MEMORY, s->weighting_memory, G729_MEMORY);
    }
}

void g729_weighted_speech_reduced(G729EncoderState* s, G729EncoderFrame* f)
{
    for (int sub = 0; sub < 2; ++sub) {
        g729_bandwidth_expand(f->aq[sub], 0.75f, 10, f->ap[sub]);
        convolve_biased_f32(f->aq[sub], 11, s->speech + G729_SPEECH_FRAME + 40 * sub, 50,
                            s->excitation + G729_EXC_HISTORY + 40 * sub, 40, 10);
    }
    for (int sub = 0; sub < 2; ++sub) {
        // Ap(z) (1 - 0.7 z^-1), cut at order 10: a fixed tilt in place of gamma2.
        alignas(32) float tilted[11];
        tilted[0] = 1.0f;
        for (int i = 1; i <= 10; ++i)
            tilted[i] = f->ap[sub][i] - 0.7f * f->ap[sub][i - 1];
        float* out = s->weighted_speech + G729_WSP_HISTORY + 40 * sub;
        synthesis_filter_f32(tilted, 10, s->excitation + G729_EXC_HISTORY + 40 * sub, out, 40,
                             s->weighting_memory + G729_MEMORY - 10);
        copy_f32(out + 40 - G729_MEMORY, s->weighting_memory, G729_MEMORY);
    }
}
