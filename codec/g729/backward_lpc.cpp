// Backward LPC at 11.8 kbit/s: an order-30 filter from the speech the
// encoder has already reconstructed, which the decoder derives identically
// and so costs no bits, and the per-frame choice between it and the
// transmitted forward filter, steered by long-term statistics.
#include <algorithm>

#include "codec/g729/internal.h"

namespace {

// Energy in dB of the residual of 80 samples through one filter per subframe.
float residual_energy(const float* speech, const float* f0, const float* f1, int order)
{
    alignas(32) float residual[80];
    convolve_biased_f32(f0, order + 1, speech, 40 + order, residual, 40, order);
    convolve_biased_f32(f1, order + 1, speech + 40, 40 + order, residual + 40, 40, order);
    return g729_energy_db(residual, 80);
}

}  // namespace

void g729_backward_lpc(G729EncoderState* s, G729EncoderFrame* f)
{
    g729_backward_filter(s->backward_speech, g729_window_record(s), s->levinson_backward_filter,
                         s->levinson_backward_reflection, s->last_backward_filter, f->b[1]);
    alignas(32) float scratch[80];
    g729_select_lp_mode(s, s->speech + G729_SPEECH_FRAME, f->aq, f->b, &f->filter_mode, f->lsp, scratch);
}

void g729_select_lp_mode(G729EncoderState* s, const float* speech, const float (*aq)[11], float (*b)[31],
                         std::int32_t* filter_mode, const float* lsp_current, float* scratch)
{
    // 1., 2. Prediction gains in dB.
    const float es = g729_energy_db(speech, 80);
    convolve_biased_f32(b[1], 31, speech, 110, scratch, 80, 30);
    const float gain_gap = es - g729_energy_db(scratch, 80);

    // 3. The backward filter takes over from the last one by a tenth per
    // frame, by the decoder's own rule. The last filter it leaves is the
    // one the next frame starts from when this one is backward; a forward
    // frame puts its own in its place.
    g729_switch_backward_filter(&b[0][0], s->backward_interp_filter, &s->blend_factor);

    // 4.-6.
    const float backward_gain_gap = es - residual_energy(speech, b[0], b[1], 30);
    const float forward_gain_gap = es - residual_energy(speech, aq[0], aq[1], 10);
    const float threshold = forward_gain_gap - 1.0f - static_cast<float>(s->stationarity) * 0.000114375f;
    std::int32_t mode = backward_gain_gap > threshold && gain_gap > threshold && gain_gap > 0.0f &&
                                backward_gain_gap > 0.0f
                            ? 1
                            : 0;
    if (s->stationarity < 13000)
        mode = 0;

    // 7. A very stationary signal stays backward while its spectrum holds.
    float dist = 0.0f;
    for (int i = 0; i < 10; ++i) {
        const float d = s->lsp_previous[i] - lsp_current[i];
        dist += d * d;
    }
    const float bound = s->stationarity >= 32000 ? 0.03f : 0.0f;
    if (dist < bound && mode == 0 && s->prev_filter_mode == 1 && gain_gap > 0.0f && backward_gain_gap > 0.0f)
        mode = 1;

    // 8. Quiet frames are forward and keep nothing.
    if (es < 40.0f) {
        *filter_mode = 0;
        if (s->stationarity > 13000)
            s->stationarity = 13000;
        s->blend_factor = 1.1f;
        return;
    }

    // 9. Which mode dominates.
    if (mode == 0)
        s->forward_frames += 1;
    else
        s->backward_frames += 1;
    if (s->backward_frames + s->forward_frames >= 100) {
        s->backward_frames >>= 1;
        s->forward_frames >>= 1;
    }
    s->backward_majority =
        s->backward_frames + s->forward_frames >= 10 && 4 * s->forward_frames < s->backward_frames ? 1 : 0;

    // 10. Stationarity rises with runs of backward frames and with a
    // backward filter that predicts better, and falls otherwise.
    std::int32_t st = s->stationarity;
    bool rise = true;
    const float d = gain_gap - forward_gain_gap;
    if (mode == 1) {
        s->backward_run = static_cast<std::int16_t>(std::min(s->backward_run + 1, 21));
        s->backward_confidence =
            static_cast<std::int16_t>(s->backward_confidence < 32517 ? s->backward_confidence + 250 : 32767);
        if (s->backward_run == 20) {
            if (st <= 30266) {
                st += 2500;
            } else {
                st = 32767;
                rise = false;
            }
        } else if (s->backward_run > 20) {
            st += 500;
        }
    } else if (s->prev_filter_mode == 1) {
        if (s->backward_run < 20)
            st -= 5000 - s->backward_confidence;
        s->backward_run = 0;
        s->backward_confidence = 0;
    }
    if (rise && st < 13000) {
        if (d > 4.0f)
            st += 3200;
        else if (d > 3.0f)
            st += 2400;
        else if (d > 2.0f)
            st += 1600;
        else if (d > 1.0f)
            st += 800;
        else if (d > 0.0f)
            st += 400;
    }
    if (d < -4.7f)
        st -= 6400;
    else if (d < -4.0f)
        st -= 3200;
    else if (d < -3.0f)
        st -= 1600;
    else if (d < -2.0f)
        st -= 800;
    else if (d < -1.0f)
        st -= 400;
    s->stationarity = static_cast<std::int16_t>(std::clamp(st, 0, 32000));

    // 11.
    if (mode == 0)
        s->blend_factor = 1.1f;
    *filter_mode = mode;
}

void g729_decay_lp_statistics(G729EncoderState* s)
{
    if (s->stationarity > 10000) {
        s->stationarity = static_cast<std::int16_t>(s->stationarity - 2621);
        if (s->stationarity < 10000)
            s->stationarity = 10000;
    }
    s->backward_majority = 0;
    s->blend_factor = 1.1f;
}
