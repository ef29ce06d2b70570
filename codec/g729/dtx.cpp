// Discontinuous transmission: the autocorrelation history of the DTX, the
// choice between a silence descriptor (SID) and an untransmitted frame, the
// SID parameters, and the comfort-noise frame the encoder runs through its
// own memories so that it stays in step with the decoder.
#include <algorithm>
#include <cmath>

#include "codec/g729/internal.h"

namespace {

float dot11(const float* a, const float* b)
{
    float sum = 0.0f;
    for (int i = 0; i < 11; ++i)
        sum += a[i] * b[i];
    return sum;
}

void advance_sums(G729DtxState* d)
{
    float* sums = &d->autocorr_sums[0][0];
    std::copy_backward(sums, sums + 22, sums + 33);
    for (int i = 0; i < 11; ++i)
        d->autocorr_sums[0][i] = d->autocorr[0][i] + d->autocorr[1][i];
}

// Autocorrelation of a filter's 11 coefficients, the lag-0 term halved.
void filter_autocorr(const float* a, float* out)
{
    cross_correlation_f32(a, 11, a, 11, out, 11, 0);
    out[0] *= 0.5f;
}

// The order-10 filter of an autocorrelation; a zero one gives the unit filter.
void noise_filter(G729EncoderState* s, const float* r, float* a, float* err)
{
    if (r[0] == 0.0f) {
        std::fill(a, a + 11, 0.0f);
        a[0] = 1.0f;
        *err = 0.0f;
        return;
    }
    float refl[10];
    g729_levinson_10(s, r, a, refl, err);
}

void pad_filter(const float* a, float* padded)
{
    std::fill(padded, padded + 31, 0.0f);
    std::copy(a, a + 11, padded);
}

void push_pitch_gain(G729EncoderState* s, float gain)
{
    std::copy(s->pitch_gain_history + 1, s->pitch_gain_history + 5, s->pitch_gain_history);
    s->pitch_gain_history[4] = gain;
}

// Synthesis of the noise excitation into the reconstructed speech, and the
// error between speech and synthesis that starts the next target.
void synthesise_noise(G729EncoderState* s, const float* filter, int sub)
{
    const float* exc = s->excitation + G729_EXC_HISTORY + 40 * sub;
    float* out = s->backward_speech + G729_BWD_HISTORY + 40 * sub;
    synthesis_filter_f32(filter, 10, exc, out, 40, s->synthesis_memory + G729_MEMORY - 10);
    copy_f32(out + 40 - G729_MEMORY, s->synthesis_memory, G729_MEMORY);
    const float* speech = s->speech + G729_SPEECH_FRAME + 40 * sub;
    float* error = s->error_history + G729_MEMORY;
    for (int i = 0; i < 40; ++i)
        error[i] = speech[i] - out[i];
}

}  // namespace

void g729_sid_lsf_limits(float* lsf)
{
    lsf[0] = std::max(lsf[0], 0.005f);
    for (int i = 1; i < 10; ++i)
        lsf[i] = std::max(lsf[i], lsf[i - 1] + 0.0784f);
    lsf[9] = std::min(lsf[9], 3.135f);
    if (lsf[9] < lsf[8])
        lsf[8] = lsf[9] - 0.0392f;
}

void g729_dtx_init(G729DtxState* d)
{
    *d = G729DtxState{};
}

void g729_dtx_update_autocorr(const float* r, std::int32_t vad, G729DtxState* d)
{
    std::copy(d->autocorr[0], d->autocorr[0] + 11, d->autocorr[1]);
    std::copy(r, r + 11, d->autocorr[0]);
    d->half_toggle ^= 1;
    if (d->half_toggle == 0 && vad == 1)
        advance_sums(d);
}

void g729_encode_sid(G729EncoderState* s, G729SidRecord* record, std::int32_t flag, float* excitation,
                     float (*noise_filters)[11])
{
    G729DtxState* d = g729_dtx_record(s);
    *record = G729SidRecord{};

    // 1. The filter and prediction error of the last two frames.
    d->sid_energy[1] = d->sid_energy[0];
    float frame_autocorr[11];
    for (int i = 0; i < 11; ++i)
        frame_autocorr[i] = d->autocorr[0][i] + d->autocorr[1][i];
    alignas(32) float current[11];
    noise_filter(s, frame_autocorr, current, &d->sid_energy[0]);

    // 2. SID or nothing.
    float quantised = 0.0f;
    std::int32_t gain_index = 0;
    if (s->vad_previous == 1) {
        record->kind = 1;
        d->frames_since_sid = 0;
        d->sid_energy_count = 1;
        g729_quantize_sid_gain(d->sid_energy, 1, &quantised, &gain_index);
    } else {
        d->sid_energy_count = std::min(d->sid_energy_count + 1, 2);
        g729_quantize_sid_gain(d->sid_energy, d->sid_energy_count, &quantised, &gain_index);
        if (dot11(d->sid_autocorr, frame_autocorr) > d->sid_energy[0] * 1.1481628f * 0.5f ||
            std::fabs(d->previous_energy - quantised) > 2.0f)
            d->noise_changed = 1;
        d->frames_since_sid += 1;
        if (d->frames_since_sid >= 3) {
            d->frames_since_sid = 3;
            record->kind = d->noise_changed;
        }
    }

    // 3. The descriptor: the filter of the last frames when the longer
    // average no longer describes them, and the averaged energy.
    if (record->kind == 1) {
        d->frames_since_sid = 0;
        d->noise_changed = 0;
        float past[11];
        for (int i = 0; i < 11; ++i)
            past[i] = d->autocorr_sums[0][i] + d->autocorr_sums[1][i] + d->autocorr_sums[2][i];
        alignas(32) float past_filter[11];
        float past_error = 0.0f;
        noise_filter(s, past, past_filter, &past_error);
        filter_autocorr(past_filter, d->sid_autocorr);
        const float* chosen = past_filter;
        if (!(dot11(d->sid_autocorr, frame_autocorr) < d->sid_energy[0] * 1.0966465f * 0.5f)) {
            chosen = current;
            filter_autocorr(current, d->sid_autocorr);
        }
        alignas(32) float lsp[10];
        if (flag == 1)
            lpc_to_lsp_grid51_f32(chosen, s->lsp_previous_quantised, lsp);
        else
            lpc_to_lsp_grid61_f32(chosen, s->lsp_previous_quantised, lsp);
        float lsf[10];
        g729_lsp_to_lsf(lsp, lsf, 10);
        g729_sid_lsf_limits(lsf);
        // The decoder rebuilds the descriptor without advancing its speech
        // predictor, so the quantiser works on a copy of the memory.
        float memory[40];
        copy_f32(s->lsf_predictor_memory, memory, 40);
        std::int32_t indices[3];
        sid_lsp_quantize_f32(lsf, memory, d->sid_lsp, indices);
        d->previous_energy = quantised;
        d->sid_target_gain = G729_SID_GAINS[gain_index];
        record->ma_mode = indices[0];
        record->first = indices[1];
        record->second = indices[2];
        record->gain_index = gain_index;
    }

    // 4. The noise gain moves an eighth of the way per frame after the first.
    if (s->vad_previous == 1)
        d->current_noise_gain = d->sid_target_gain;
    else
        d->current_noise_gain = 0.875f * d->current_noise_gain + 0.125f * d->sid_target_gain;

    // 5. Excitation.
    if (d->current_noise_gain == 0.0f) {
        zero_f32(excitation, 80);
        g729_taming_update(0.0f, 41, s->taming_errors);
        g729_taming_update(0.0f, 41, s->taming_errors);
    } else {
        alignas(32) float scratch[64];
        g729_noise_excitation(d->current_noise_gain, excitation, &s->seed, 1, s->taming_errors, nullptr, scratch);
    }

    // 6. Filters of the two subframes.
    alignas(32) float mid[10];
    weighted_sum_f32(s->lsp_previous_quantised, 0.5f, d->sid_lsp, 0.5f, mid, 10);
    lsp_to_lpc_f32(mid, noise_filters[0]);
    lsp_to_lpc_f32(d->sid_lsp, noise_filters[1]);
    copy_f32(d->sid_lsp, s->lsp_previous_quantised, 10);

    // 7.
    if (d->half_toggle == 0)
        advance_sums(d);
}

void g729_encode_noise_frame_a(G729EncoderState* s, G729SidRecord* record)
{
    alignas(32) float filters[2][11];
    g729_encode_sid(s, record, 1, s->excitation + G729_EXC_HISTORY, filters);
    s->vad_before_previous = s->vad_previous;
    s->vad_previous = 0;
    for (int sub = 0; sub < 2; ++sub) {
        const float* speech = s->speech + G729_SPEECH_FRAME + 40 * sub;
        const float* exc = s->excitation + G729_EXC_HISTORY + 40 * sub;
        alignas(32) float residual[40];
        convolve_biased_f32(filters[sub], 11, speech, 50, residual, 40, 10);
        alignas(32) float ap[11], tilted[11];
        g729_bandwidth_expand(filters[sub], 0.75f, 10, ap);
        tilted[0] = 1.0f;
        for (int i = 1; i <= 10; ++i)
            tilted[i] = ap[i] - 0.7f * ap[i - 1];
        float* wsp = s->weighted_speech + G729_WSP_HISTORY + 40 * sub;
        synthesis_filter_f32(tilted, 10, residual, wsp, 40, s->weighting_memory + G729_MEMORY - 10);
        copy_f32(wsp + 40 - G729_MEMORY, s->weighting_memory, G729_MEMORY);
        alignas(32) float target[40];
        for (int i = 0; i < 40; ++i)
            residual[i] -= exc[i];
        synthesis_filter_f32(ap, 10, residual, target, 40, s->target_memory + G729_MEMORY - 10);
        copy_f32(target + 40 - G729_MEMORY, s->target_memory, G729_MEMORY);
        // The memories of the other modes follow too, so that a later frame
        // of another mode starts from this one.
        synthesise_noise(s, filters[sub], sub);
        copy_f32(s->error_history + 40, s->error_history, G729_MEMORY);
        push_pitch_gain(s, 0.5f);
    }
    pad_filter(filters[1], s->backward_interp_filter);
}

void g729_encode_noise_frame(G729EncoderState* s, const G729EncoderFrame* f, G729SidRecord* record)
{
    alignas(32) float filters[2][11];
    g729_encode_sid(s, record, 0, s->excitation + G729_EXC_HISTORY, filters);
    s->vad_before_previous = s->vad_previous;
    s->vad_previous = 0;
    for (int sub = 0; sub < 2; ++sub) {
        alignas(32) float w1[11], w2[11];
        g729_bandwidth_expand(f->a[sub], f->gamma1[sub], 10, w1);
        g729_bandwidth_expand(f->a[sub], f->gamma2[sub], 10, w2);
        const float* speech = s->speech + G729_SPEECH_FRAME + 40 * sub;
        alignas(32) float tmp[40];
        convolve_biased_f32(w1, 11, speech, 50, tmp, 40, 10);
        float* wsp = s->weighted_speech + G729_WSP_HISTORY + 40 * sub;
        synthesis_filter_f32(w2, 10, tmp, wsp, 40, s->weighting_memory + G729_MEMORY - 10);
        copy_f32(wsp + 40 - G729_MEMORY, s->weighting_memory, G729_MEMORY);

        synthesise_noise(s, filters[sub], sub);
        convolve_biased_f32(w1, 11, s->error_history + G729_MEMORY, 50, tmp, 40, 10);
        synthesis_filter_f32(w2, 10, tmp, tmp, 40, s->target_memory + G729_MEMORY - 10);
        copy_f32(tmp + 40 - G729_MEMORY, s->target_memory, G729_MEMORY);
        copy_f32(s->error_history + 40, s->error_history, G729_MEMORY);
        push_pitch_gain(s, 0.5f);
    }
    pad_filter(filters[1], s->backward_interp_filter);
}
