// The two subframes of a speech frame, by analysis through synthesis: the
// target, the adaptive codebook (closed-loop pitch), the fixed codebook, the
// gains, and the memories that carry the encoder's own reconstruction on.
#include <algorithm>

#include "codec/g729/internal.h"

namespace {

// Impulse response h of W1 / (A W2) and the target x of one subframe, the
// LPC residual left in the subframe's excitation. The response and the
// target go through the same filters, so each filter runs them side by side.
void target_and_response(G729EncoderState* s, const G729EncoderFrame* f, int sub, float* h, float* x)
{
    const int start = 40 * sub;
    float* exc = s->excitation + G729_EXC_HISTORY + start;
    if (f->mode == 1) {
        // The residual is already in place; 1/Ap is the weighted synthesis filter.
        alignas(32) float impulse[40] = {1.0f};
        const float* ap[2] = {f->ap[sub], f->ap[sub]};
        const float* in[2] = {impulse, exc};
        float* out[2] = {h, x};
        const float* mem[2] = {s->zero_response_memory, s->target_memory + G729_MEMORY - 10};
        synthesis_filter_pair_f32(ap, 10, in, out, 40, mem);
        return;
    }
    const int n = f->syn_order;
    const int wn = f->weight_order;
    zero_f32(s->padded_weighting_filter, 31);
    copy_f32(f->w1[sub], s->padded_weighting_filter, wn + 1);
    alignas(32) float impulse[40] = {};
    copy_f32(s->padded_weighting_filter, impulse, 31);

    const float* speech = s->speech + G729_SPEECH_FRAME + start;
    convolve_biased_f32(f->syn[sub], n + 1, speech, 40 + n, exc, 40, n);
    // Speech less the synthesis filter's ringing, then weighted; the
    // impulse response through the same two filters.
    float* error = s->error_history + G729_MEMORY;
    const float* syn[2] = {f->syn[sub], f->syn[sub]};
    const float* syn_in[2] = {impulse, exc};
    float* syn_out[2] = {h, error};
    const float* syn_mem[2] = {s->zero_response_memory, error - n};
    synthesis_filter_pair_f32(syn, n, syn_in, syn_out, 40, syn_mem);
    convolve_biased_f32(s->padded_weighting_filter, n + 1, error, 40 + n, x, 40, n);
    const float* w2[2] = {f->w2[sub], f->w2[sub]};
    const float* w2_in[2] = {h, x};
    float* w2_out[2] = {h, x};
    const float* w2_mem[2] = {s->zero_response_memory, s->target_memory + G729_MEMORY - wn};
    synthesis_filter_pair_f32(w2, wn, w2_in, w2_out, 40, w2_mem);
}

}  // namespace

void g729_encode_subframes(G729EncoderState* s, G729EncoderFrame* f, G729FrameWords* words)
{
    const std::int32_t mode = f->mode;
    const int n = f->syn_order;
    std::int32_t t_min = 0, t_max = 0;
    g729_first_pitch_range(f->open_loop_lag, &t_min, &t_max);
    for (int sub = 0; sub < 2; ++sub) {
        const int start = 40 * sub;
        const float* speech = s->speech + G729_SPEECH_FRAME + start;
        float* exc = s->excitation + G729_EXC_HISTORY + start;
        alignas(32) float h[40], x[40], residual[40], scratch[40];

        target_and_response(s, f, sub, h, x);
        if (mode == 3)
            copy_f32(exc, residual, 40);

        // Adaptive codebook.
        std::int32_t fraction = 0;
        const std::int32_t t0 = mode == 1 ? g729_pitch_search_fast(exc, x, h, t_min, t_max, start, &fraction, scratch)
                                          : g729_pitch_search(exc, x, h, 40, t_min, t_max, start, &fraction, mode,
                                                              scratch);
        if (sub == 0) {
            const std::int32_t index = g729_first_pitch_index(t0, fraction);
            words->put(index);
            if (mode != 2)
                words->put(g729_pitch_parity(index, mode));
            g729_second_pitch_range(t0, &t_min, &t_max);
        } else {
            words->put(g729_second_pitch_index(t0, fraction, t_min, mode));
        }
        alignas(32) float y1[40];
        if (mode == 1) {
            synthesis_filter_f32(f->ap[sub], 10, exc, y1, 40, s->zero_history);
        } else {
            const PitchLag lag{t0, fraction};
            adaptive_codebook_vector_f32(&lag, exc);
            convolve_biased_f32(h, 40, exc, 40, y1, 40, 0);
        }
        float terms[5];
        float gp = g729_pitch_gain(x, y1, terms, 40);
        const std::int32_t taming = g729_taming_test(t0, fraction, s->taming_errors);
        if (taming == 1 && gp > 0.95f)
            gp = 0.95f;
        alignas(32) float x2[40];
        sub_scaled_40_f32(gp, y1, x, x2);

        // Fixed codebook, searched through the pitch-sharpened response.
        if (t0 < 40)
            pitch_sharpen_f32(s->sharpening_gain, t0, h + t0, 40 - t0);
        alignas(32) float d[40];
        cross_correlation_f32(h, 40, x2, 40, d, 40, 0);
        alignas(32) float code[40], y2[40], ltp_residual[40];
        if (mode == 3)
            for (int i = 0; i < 40; ++i)
                ltp_residual[i] = residual[i] - gp * exc[i];
        std::int32_t code_words[5] = {};
        g729_search_fixed_codebook(s, mode, f->filter_mode, d, ltp_residual, h, start, code, y2, code_words);
        for (int i = 0; i < (mode == 3 ? 5 : 2); ++i)
            words->put(code_words[i]);
        if (t0 < 40)
            pitch_sharpen_f32(s->sharpening_gain, t0, code + t0, 40 - t0);

        // Gains.
        g729_gain_terms_code(x, y1, y2, terms);
        float gq = 0.0f, gc = 0.0f;
        words->put(g729_gain_quantize(code, terms, 40, &gq, &gc, taming, s->energy_history, mode, scratch));
        std::copy(s->pitch_gain_history + 1, s->pitch_gain_history + 5, s->pitch_gain_history);
        s->pitch_gain_history[4] = gq;
        s->sharpening_gain = std::clamp(gq, 0.2f, 0.7945f);
        weighted_sum_f32(exc, gq, code, gc, exc, 40);
        g729_taming_update(gq, t0, s->taming_errors);

        // Memories: the decoder's synthesis, the error it leaves and the
        // weighted error, for the next subframe's target.
        float* out = s->backward_speech + G729_BWD_HISTORY + start;
        synthesis_filter_f32(f->syn[sub], n, exc, out, 40, s->synthesis_memory + G729_MEMORY - n);
        copy_f32(out + 40 - G729_MEMORY, s->synthesis_memory, G729_MEMORY);
        for (int i = 40 - G729_MEMORY; i < 40; ++i) {
            s->error_history[i - 10] = speech[i] - out[i];
            s->target_memory[i - 10] = x[i] - gq * y1[i] - gc * y2[i];
        }
    }
}
