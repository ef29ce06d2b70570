// LPC analysis of the encoder: windowed autocorrelation over the 240-sample
// buffer (30 ms with 5 ms look-ahead), lag window, Levinson-Durbin at order
// 10 and the root search for the frame's LSP.
#include <algorithm>
#include <cmath>

#include "codec/g729/internal.h"

std::int32_t g729_lpc_autocorr(const float* speech, std::int32_t order, float* r, float* scratch)
{
    mul_f32(speech, g729_analysis_window(), scratch, G729_SPEECH_SIZE);
    autocorrelation_f32(scratch, G729_SPEECH_SIZE, r, order + 1);
    // Silence must still give a usable recursion.
    if (r[0] < 1.0f)
        r[0] = 1.0f;
    return 0;
}

std::int32_t g729_lsp_to_lsf(const float* src, float* dst, std::int32_t n)
{
    for (std::int32_t i = 0; i < n; ++i) {
        const float x = src[i];
        // A cosine a rounding step outside -1..1 must not make the root negative.
        const float y = std::max(0.0f, 1.0f - x * x);
        dst[i] = static_cast<float>(std::atan2(std::sqrt(static_cast<double>(y)), static_cast<double>(x)));
    }
    return n;
}

void g729_levinson_10(G729EncoderState* s, const float* r, float* a, float* refl, float* err)
{
    float k[10] = {};
    if (levinson_durbin_f32(r, 10, a, k, err) == PRIM_WARN_OVERFLOW) {
        // The recursion stopped at its stability limit: the previous filter
        // stands, and so do its reflection coefficients (the higher ones of
        // the rejected recursion were never computed).
        copy_f32(s->prev_filter, a, 11);
        std::fill(refl, refl + 10, 0.0f);
        refl[0] = s->prev_reflection[0];
        refl[1] = s->prev_reflection[1];
        return;
    }
    copy_f32(a, s->prev_filter, 11);
    s->prev_reflection[0] = k[0];
    s->prev_reflection[1] = k[1];
    std::copy(k, k + 10, refl);
}

void g729_lpc_analysis(G729EncoderState* s, G729EncoderFrame* f)
{
    alignas(32) float scratch[G729_SPEECH_SIZE];
    g729_lpc_autocorr(s->speech, 12, f->r, scratch);
    std::copy(f->r, f->r + 11, f->r_dtx);
    mul_inplace_f32(G729_LAG_WINDOW_10, f->r + 1, 12);
    float err = 0.0f;
    g729_levinson_10(s, f->r, f->a[1], f->refl, &err);
    if (f->mode == 1)
        lpc_to_lsp_grid51_f32(f->a[1], s->lsp_previous, f->lsp);
    else
        lpc_to_lsp_grid61_f32(f->a[1], s->lsp_previous, f->lsp);
}
