// Decoder entry points: state layout, frame classification, and the
// synthesis and output stage that ends every frame.
#include <algorithm>
#include <cstring>

#include "codec/g723/internal.h"
#include "primitives/fixed/fixed_prims.h"

// Turns each packed frame into 240 output samples in two steps: one of four treatments writes an
// excitation into the output buffer and fills one LPC set per subframe, then a shared synthesis
// stage filters that buffer in place. The state carries the excitation history, the previous LSPs,
// the gains and the last frame type from call to call, so frames must arrive in order.
// Initialisation must come first, because decoding rejects a state whose size or magic is not set.
CodecResult g723_decoder_size(std::int32_t* bytes)
{
    *bytes = G723_DECODER_STATE_BYTES;
    return CODEC_OK;
}

CodecResult g723_decoder_init(G723DecoderState* state, std::int32_t mode)
{
    // Whatever is not set below starts at zero, including the erased count, the filter memories
    // and the flags whose bit 0 holds the rate. Repeating this call therefore discards all
    // history.
    std::memset(static_cast<void*>(state), 0, G723_DECODER_STATE_BYTES);
    state->size = G723_DECODER_STATE_BYTES;
    state->magic = G723_DECODER_MAGIC;
    state->mode = mode;
    std::copy(G723_LSP_DC.begin(), G723_LSP_DC.end(), state->previous_lsp);
    // Both LSP sets start equal, so silence without an SID frame at the very start interpolates
    // between identical spectra.
    std::copy(G723_LSP_DC.begin(), G723_LSP_DC.end(), state->sid_lsp);
    state->pf_gain = 4096;
    // Starting as if after speech makes a bad first frame count as erased, and lets a first silent
    // frame set its noise gain directly instead of averaging it with zero.
    state->previous_type = G723_FRAME_ACTIVE;
    state->cng_seed = 12345;
    return CODEC_OK;
}

CodecResult g723_decoder_set_mode(G723DecoderState* state, std::int32_t mode)
{
    // Only the value 1 switches the post-filters on; any other value clears bit 0. The remaining
    // mode bits keep what init stored.
    if (mode == 1) {
        state->mode |= 1;
    } else {
        state->mode &= ~1;
    }
    return CODEC_OK;
}

namespace {

enum class Treatment { Active, Sid, Untransmitted, Erased };

void decode_active(G723DecoderState* state, const G723FrameParams& params, std::int16_t* out, G723Lpc* lpc)
{
    std::int16_t excitation[G723_EXCITATION];
    std::int16_t lsp[10];
    g723_lsp_stage(state, params, lsp, lpc, excitation);

    // Gain for the noise of erased frames that may follow.
    state->conceal_gain = G723_FCB_GAINS[static_cast<std::size_t>((params.fcb_gain_index[2] + params.fcb_gain_index[3]) >> 1)];

    g723_active_excitation(params, excitation);
    // Saved before the buffer is normalised: this copy rebuilds the buffer below, and with the
    // post-filter off it is already the final excitation.
    std::copy(excitation + G723_HISTORY, excitation + G723_EXCITATION, out);

    // The analysis normalises the buffer in place; the pitch post-filter
    // searches the normalised copy, then works on the restored one.
    g723_concealment_info(excitation, params.olp_lag[1], &state->sid_gain, &state->cng_gain, &state->conceal_lag);
    const bool postfilter = (state->mode & 1) != 0;
    std::int16_t pf_lag[4] = {};
    std::int16_t pf_w_lag[4] = {};
    std::int16_t pf_w_cur[4] = {32767, 32767, 32767, 32767};
    if (postfilter) {
        g723_pitch_postfilter_params(excitation, params, pf_lag, pf_w_lag, pf_w_cur);
    }
    std::copy(state->excitation_history, state->excitation_history + G723_HISTORY, excitation);
    std::copy(out, out + G723_FRAME_SAMPLES, excitation + G723_HISTORY);
    if (postfilter) {
        // Reads from the buffer and writes to out, so the filtered samples never enter the
        // excitation history saved below. The lag is a signed offset: negative looks back,
        // positive looks ahead.
        for (int m = 0; m < G723_SUBFRAMES; ++m) {
            const std::int16_t* x = excitation + G723_HISTORY + G723_SUBFRAME_SAMPLES * m;
            weighted_sum_i16(x, pf_w_cur[m], x + pf_lag[m], pf_w_lag[m], out + G723_SUBFRAME_SAMPLES * m,
                             G723_SUBFRAME_SAMPLES, 15);
        }
    }

    // An untransmitted frame right after speech then continues with the spectrum of the last good
    // speech frame.
    std::memcpy(state->sid_lsp, lsp, sizeof(state->sid_lsp));
    std::copy(excitation + G723_FRAME_SAMPLES, excitation + G723_EXCITATION, state->excitation_history);
    // The encoder reseeds with the same value after each active frame, so both ends draw the same
    // noise when silence begins.
    state->cng_seed = 12345;
}

void decode_erased(G723DecoderState* state, const G723FrameParams& params, std::int16_t* out, G723Lpc* lpc)
{
    std::int16_t excitation[G723_EXCITATION];
    std::int16_t lsp[10];
    g723_lsp_stage(state, params, lsp, lpc, excitation);
    // The noise fades by a quarter per lost frame; the third loss is silent.
    state->conceal_gain = static_cast<std::int16_t>((3 * state->conceal_gain + 2) >> 2);
    // The caller has already counted this loss, so counts 1 and 2 are concealed and 3 gives zeros.
    // A repeated period is saved back already scaled by 3/4, so a second loss plays it at 9/16.
    if (state->erased_count < 3) {
        g723_conceal_excitation(excitation, out, state->conceal_lag, state->conceal_gain, &state->conceal_seed);
    } else {
        std::fill(out, out + G723_FRAME_SAMPLES, std::int16_t{0});
        std::fill(excitation, excitation + G723_EXCITATION, std::int16_t{0});
    }
    std::copy(excitation + G723_FRAME_SAMPLES, excitation + G723_EXCITATION, state->excitation_history);
    state->cng_seed = 12345;
}

void synthesise(G723DecoderState* state, const G723Lpc* lpc, std::int16_t* out)
{
    for (int s = 0; s < G723_SUBFRAMES; ++s) {
        std::int16_t* y = out + G723_SUBFRAME_SAMPLES * s;
        std::int16_t c[11];
        c[0] = lpc[s][0];
        for (int k = 1; k <= 10; ++k) {
            // The filter subtracts c_k; a coefficient of -32768 (-4.0 in Q13)
            // has no 16-bit negation and takes the nearest value instead.
            c[k] = static_cast<std::int16_t>(std::min(-static_cast<std::int32_t>(lpc[s][k]), 32767));
        }
        // Q13 coefficients with a unit input gain of 4096 give half the level;
        // the doubling below (or the post-filter's gain control) restores it.
        synthesis_filter_i16(c, y, G723_SUBFRAME_SAMPLES, 13, state->synthesis_memory);
        // The last ten outputs are kept at the filter's half level. Saving them after the doubling
        // or the post-filter would feed the next subframe a memory of the wrong scale.
        std::copy(y + 50, y + 60, state->synthesis_memory);
        if ((state->mode & 1) != 0) {
            g723_postfilter_subframe(state, y, lpc[s].data() + 1);
        } else {
            mul_const_inplace_i16(2, y, G723_SUBFRAME_SAMPLES);
        }
    }
}

}  // namespace

CodecResult g723_decode_frame(G723DecoderState* state, const std::uint8_t* frame, std::int16_t bad_frame,
                              std::int16_t* out)
{
    if (state == nullptr || frame == nullptr || out == nullptr) {
        return CODEC_ERR_NULL;
    }
    if (state->size <= 0) {
        return CODEC_ERR_SIZE;
    }
    if (state->magic != G723_DECODER_MAGIC) {
        return CODEC_ERR_INVALID;
    }

    G723FrameParams params{};
    // A bad frame is not unpacked, so it runs at the rate of the last good active frame, held in
    // bit 0 of the flags.
    params.rate = state->flags & 1;
    params.bad_frame = bad_frame;
    if (bad_frame == 0) {
        g723_unpack_frame(frame, &params);
        if (params.frame_type == G723_FRAME_ACTIVE) {
            state->flags = static_cast<std::uint8_t>((state->flags & ~1u) | static_cast<unsigned>(params.rate));
        }
    }

    Treatment treatment;
    std::int32_t recorded;
    if (params.bad_frame == 0) {
        switch (params.frame_type) {
        case G723_FRAME_ACTIVE:
            treatment = Treatment::Active;
            break;
        case G723_FRAME_SID:
            treatment = Treatment::Sid;
            break;
        default:
            treatment = Treatment::Untransmitted;
            break;
        }
        recorded = params.frame_type;
    } else if (state->previous_type == G723_FRAME_ACTIVE) {
        // Recording a lost frame as active keeps a run of losses in this branch until a good frame
        // arrives. A loss during silence simply continues the comfort noise.
        treatment = Treatment::Erased;
        recorded = G723_FRAME_ACTIVE;
    } else {
        treatment = Treatment::Untransmitted;
        recorded = G723_FRAME_UNTRANSMITTED;
    }

    G723Lpc lpc[G723_SUBFRAMES];
    switch (treatment) {
    case Treatment::Active:
        // Silent frames need no reset: after one of them a loss is treated as untransmitted, so
        // the erased branch cannot be reached again without an active frame passing here.
        state->erased_count = 0;
        decode_active(state, params, out, lpc);
        break;
    case Treatment::Erased:
        state->erased_count = static_cast<std::int16_t>(std::min(state->erased_count + 1, 3));
        // The LSP decoder takes its erased flag from the frame's bad flag.
        params.bad_frame = 1;
        decode_erased(state, params, out, lpc);
        break;
    case Treatment::Sid:
    case Treatment::Untransmitted:
        params.frame_type = treatment == Treatment::Sid ? G723_FRAME_SID : G723_FRAME_UNTRANSMITTED;
        g723_decode_comfort_noise(state, &params, out, lpc);
        break;
    }
    // Updated only after the treatment, because the comfort noise reads the old type to recognise
    // the first silent frame after speech.
    state->previous_type = recorded;
    synthesise(state, lpc, out);
    return CODEC_OK;
}
