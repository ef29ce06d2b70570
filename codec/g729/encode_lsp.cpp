// LSP quantisation and the interpolation of the frame's filters. The
// quantiser gives exactly the LSP the decoder rebuilds from the words, so the
// quantised filters here are the decoder's.
#include "codec/g729/internal.h"

void g729_quantise_lsp(G729EncoderState* s, G729EncoderFrame* f)
{
    lsp_quantize_f32(f->lsp, s->lsf_predictor_memory, f->lsf_residual, f->lsp_q, f->lsp_words);
}

void g729_interpolate_unquantised(const G729EncoderState* s, G729EncoderFrame* f)
{
    g729_lsp_to_lsf(f->lsp, f->lsf_current, 10);
    if (s->prev_filter_mode == 0) {
        alignas(32) float mid[10];
        weighted_sum_f32(s->lsp_previous, 0.5f, f->lsp, 0.5f, mid, 10);
        lsp_to_lpc_f32(mid, f->a[0]);
        g729_lsp_to_lsf(mid, f->lsf_interp, 10);
    } else {
        // After a backward frame there is no forward filter to start from.
        lsp_to_lpc_f32(f->lsp, f->a[0]);
        copy_f32(f->lsf_current, f->lsf_interp, 10);
    }
}

void g729_interpolate_quantised(const G729EncoderState* s, G729EncoderFrame* f)
{
    lsp_to_lpc_f32(f->lsp_q, f->aq[1]);
    if (s->prev_filter_mode == 0) {
        alignas(32) float mid[10];
        weighted_sum_f32(s->lsp_previous_quantised, 0.5f, f->lsp_q, 0.5f, mid, 10);
        lsp_to_lpc_f32(mid, f->aq[0]);
    } else {
        copy_f32(f->aq[1], f->aq[0], 11);
    }
}

void g729_commit_lsp(G729EncoderState* s, const G729EncoderFrame* f, G729FrameWords* words)
{
    copy_f32(f->lsp_q, s->lsp_previous_quantised, 10);
    move_f32(s->lsf_predictor_memory, s->lsf_predictor_memory + 10, 30);
    copy_f32(f->lsf_residual, s->lsf_predictor_memory, 10);
    words->put(f->lsp_words[0]);
    words->put(f->lsp_words[1]);
}
