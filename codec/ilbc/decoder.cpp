// Decoder entry points: set-up and the road of one frame.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/ilbc/internal.h"

// Sets up the decoder record and turns each frame, good or lost, into output samples. A frame is
// unpacked and checked, its residual and per-sub-block filters are rebuilt, and concealment stands
// in when the checks fail or the frame is lost. The residual then goes through the optional
// enhancer, the synthesis filters and a high-pass. Filter memories, lags and the last frame's
// filters live in the record, so set-up must come first and frames must follow in stream order.
int ilbc_decoder_init(IlbcDecoderState* state, int mode, int use_enhancer)
{
    if (mode != 30 && mode != 20)
        std::exit(2);
    std::memset(state, 0, sizeof *state);
    state->mode = mode;
    if (mode == 30) {
        state->block_length = 240;
        state->subblock_count = 6;
        state->coded_subblock_count = 4;
        state->frame_bytes = 50;
        state->frame_words = 25;
        state->lsf_sets = 2;
        state->state_short_length = 58;
        state->bit_allocation = 0;
    } else {
        state->block_length = 160;
        state->subblock_count = 4;
        state->coded_subblock_count = 2;
        state->frame_bytes = 38;
        state->frame_words = 19;
        state->lsf_sets = 1;
        state->state_short_length = 57;
        state->bit_allocation = 1;
    }
    std::memcpy(state->previous_lsf, ILBC_LSF_MEAN, sizeof state->previous_lsf);
    state->last_lag = 20;
    state->plc_lag = 120;
    state->previous_lpc[0] = 1.0f;
    state->seed = 777;
    for (auto& row : state->previous_lpcs)
        row[0] = 1.0f;
    state->use_enhancer = use_enhancer;
    for (float& p : state->enhancer_periods)
        p = 40.0f;
    return state->block_length;
}

namespace {

bool frame_is_valid(const IlbcFrameParams& params, const IlbcDecoderState* state)
{
    // The start state covers two 40-sample sub-blocks from the one-based position start, so the
    // last legal start is one less than the sub-block count. With 6 sub-blocks, start 5 fills
    // samples 160..239; start 6 would write beyond the frame.
    const int last_start = state->mode == 30 ? 5 : 3;
    return params.start >= 1 && params.start <= last_start && params.empty_bit == 0;
}

}  // namespace

void ilbc_decode_frame(float out[], const std::uint8_t frame[], IlbcDecoderState* state, int mode)
{
    const int n = state->block_length;
    const int subblocks = state->subblock_count;
    float residual[ILBC_MAX_BLOCK];
    float lpc[ILBC_MAX_SUBBLOCKS][ILBC_ORDER + 1];

    // Concealment is the default; just a frame that passes the checks clears this.
    bool concealed = true;
    if (mode != 0) {
        IlbcFrameParams params;
        ilbc_unpack_frame(&params, frame, state);
        if (frame_is_valid(params, state)) {
            concealed = false;
            ilbc_expand_cb_indices(params.cb_index);
            float lsf[2 * ILBC_ORDER];
            ilbc_lsf_dequantize(lsf, params.lsf, state->lsf_sets);
            ilbc_lsf_stabilise(lsf, ILBC_ORDER, state->lsf_sets);
            ilbc_subblock_lpcs(lpc, lsf, ILBC_ORDER, state);
            ilbc_decode_residual(state, residual, params.start, params.scale, params.state, lpc, params.cb_index,
                                 params.cb_gain, params.extra_cb_index, params.extra_cb_gain, params.state_first);
            float recorded_lpc[ILBC_ORDER + 1];
            // Good frames pass through concealment too, with lost = 0 and the residual as both
            // input and output. last_lag still holds the previous frame's value here, as it is
            // renewed further down.
            ilbc_conceal(residual, recorded_lpc, 0, residual, lpc[subblocks - 1], state->last_lag, state);
        }
    }
    if (concealed) {
        float plc_lpc[ILBC_ORDER + 1];
        ilbc_conceal(residual, plc_lpc, 1, nullptr, nullptr, state->last_lag, state);
        for (int i = 0; i < subblocks; ++i)
            std::memcpy(lpc[i], plc_lpc, sizeof plc_lpc);
    }

    float work[ILBC_MAX_BLOCK];
    if (state->use_enhancer) {
        // The enhancer's lag can exceed what concealment may reach back to
        // (it doubles a full-rate lag after a concealed frame); keep it to 20..119.
        state->last_lag = std::clamp(ilbc_run_enhancer(work, residual, state), 20, 119);
        // Its output is late by 80 (30 ms) or 40 (20 ms) samples, so the first
        // sub-blocks still belong to the previous frame's filters.
        const int delayed = state->mode == 30 ? 2 : 1;
        for (int i = 0; i < subblocks; ++i) {
            // In 30 ms mode sub-blocks 0 and 1 take previous_lpcs[4] and [5], and sub-block 2
            // takes lpc[0]. In 20 ms mode sub-block 0 takes previous_lpcs[3].
            const float* filter = i < delayed ? state->previous_lpcs[subblocks - delayed + i] : lpc[i - delayed];
            ilbc_synthesis_filter(work + ILBC_SUBBLOCK * i, filter, ILBC_SUBBLOCK, state->synthesis_memory);
        }
    } else {
        state->last_lag = ilbc_lag_search(residual, n);
        std::memcpy(work, residual, sizeof(float) * n);
        for (int i = 0; i < subblocks; ++i)
            ilbc_synthesis_filter(work + ILBC_SUBBLOCK * i, lpc[i], ILBC_SUBBLOCK, state->synthesis_memory);
    }
    ilbc_output_highpass(work, n, out, state->hp_memory);

    // Saved after synthesis, because the enhancer path above still reads the older filters.
    for (int i = 0; i < subblocks; ++i)
        std::memcpy(state->previous_lpcs[i], lpc[i], sizeof lpc[i]);
    state->previous_enhancer_concealed = concealed ? 1 : 0;
}
