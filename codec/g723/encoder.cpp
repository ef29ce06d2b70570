// Encoder entry points and the road of one frame: conditioning, LPC analysis,
// voice activity, LSP quantisation, perceptual weighting and open-loop pitch
// over the whole frame; then per subframe the target, the adaptive and fixed
// codebooks and the tracking of the coder's own output (or comfort noise for
// an inactive frame); then the packing.
#include <algorithm>
#include <cstring>

#include "codec/g723/internal.h"
#include "primitives/fixed/fixed_prims.h"

// Codes 240 input samples per call by running the whole analysis on a private copy of the state
// and committing it only on success. Analysis results and sample buffers pass between the stages
// in one work structure, whose frame buffer is reused in turn for weighted speech, target and
// excitation, so the order of the stages matters. Speech and silence take separate branches, but
// both leave the excitation history, taming error and output tracking ready for the next frame. A
// state must be initialised before its first frame.
CodecResult g723_encoder_size(std::int32_t* bytes)
{
    if (bytes == nullptr) {
        return CODEC_ERR_NULL;
    }
    *bytes = G723_ENCODER_STATE_BYTES;
    return CODEC_OK;
}

CodecResult g723_vad_state_size(std::int32_t* bytes)
{
    if (bytes == nullptr) {
        return CODEC_ERR_NULL;
    }
    *bytes = G723_VAD_STATE_BYTES;
    return CODEC_OK;
}

CodecResult g723_encoder_init(G723EncoderState* state, std::int32_t mode)
{
    if (state == nullptr) {
        return CODEC_ERR_NULL;
    }
    std::memset(static_cast<void*>(state), 0, G723_ENCODER_STATE_BYTES);
    state->size = G723_ENCODER_STATE_BYTES;
    state->magic = G723_ENCODER_MAGIC;
    state->mode = mode;
    state->unit_impulse[0] = 8192;
    std::copy(G723_LSP_DC.begin(), G723_LSP_DC.end(), state->previous_lsp);
    state->acelp_budget = 120;
    // Unity in Q13. The comfort noise code rewrites only entries 1 to 10 of this filter, so the
    // leading coefficient is set here once.
    state->vad_filter[0] = 8192;
    std::fill(state->taming_error, state->taming_error + 5, 4);
    // An offset from the start of the state, not a pointer, so it stays valid when the state is
    // copied for each frame.
    state->vad = static_cast<std::int32_t>(offsetof(G723EncoderState, vad_state));
    if ((mode & G723_MODE_VAD) != 0) {
        state->vad_lags[0] = 60;
        state->vad_lags[1] = 60;
        state->cng_seed = 12345;
        // Makes the first silent frame count as following speech, which forces an SID frame.
        state->previous_type = G723_FRAME_ACTIVE;
        // The sets are still empty. Sums align on the smallest exponent, so a large one here lets
        // a real frame with a smaller exponent decide the scale.
        std::fill(state->acf_shift, state->acf_shift + 4, std::int16_t{40});
        g723_vad_init(&state->vad_state);
    }
    return CODEC_OK;
}

namespace {

// Everything about the frame that the subframe loop reads.
struct FrameWork {
    std::int16_t x[G723_FRAME_SAMPLES];       // conditioned input
    std::int16_t frame[G723_FRAME_SAMPLES];   // delayed, then weighted, then target basis / excitation
    std::int16_t d[G723_EXCITATION];          // weighted history and frame, normalised
    G723Analysis analysis;
    G723Weights w[G723_SUBFRAMES];
    // Rebuilt from the quantised LSPs in speech and from the SID LSPs in silence, so the encoder
    // filters with what the decoder will have.
    G723Lpc q[G723_SUBFRAMES];
    std::int16_t sine_flag = 1;
};

bool encode_inactive(G723EncoderState* state, FrameWork& f, G723FrameParams* params)
{
    // Must come first: the frame buffer still holds the weighted speech here, and the comfort
    // noise then overwrites it with excitation.
    std::memcpy(state->weighted_history, f.frame + G723_FRAME_SAMPLES - G723_HISTORY,
                sizeof(state->weighted_history));
    std::int16_t* e = f.frame;
    if (!g723_encode_comfort_noise(state, params, e, f.q)) {
        return false;
    }
    // Silence still passes through the taming and output tracking, so that the next active frame
    // starts from current memories. Subframes 0 and 1 share the first lag, 2 and 3 the second.
    for (int k = 0; k < G723_SUBFRAMES; ++k) {
        g723_update_taming_error(state->taming_error, params->olp_lag[k >> 1], params->lag_offset[k],
                                 params->acb_gain_index[k], params->rate);
        std::memmove(state->error_history, state->error_history + G723_SUBFRAME_SAMPLES,
                     G723_HISTORY * sizeof(std::int16_t));
        if (!g723_track_output(state, f.q[k], f.w[k], e + G723_SUBFRAME_SAMPLES * k)) {
            return false;
        }
    }
    return true;
}

bool encode_subframe(G723EncoderState* state, FrameWork& f, G723FrameParams* params, G723HarmonicNoise shaping,
                     int k)
{
    // This slice enters as the target, becomes the fixed codebook vector during the searches, and
    // leaves as the finished excitation.
    std::int16_t* t = f.frame + G723_SUBFRAME_SAMPLES * k;
    const std::int32_t rate_code = g723_rate_code(params->rate);
    std::int16_t h[G723_SUBFRAME_SAMPLES];
    if (!g723_impulse_response(*state, f.q[k], f.w[k], shaping, h) ||
        !g723_subtract_ringing(state, f.q[k], f.w[k], shaping, t)) {
        return false;
    }

    // Adaptive codebook: an even subframe refines the half's open-loop lag
    // (searched from 19 to 140, so that the three candidates stay codable),
    // an odd one codes its offset from the refined lag.
    std::int16_t& lag = params->olp_lag[k >> 1];
    // An open-loop lag of 142 is searched around 140, giving candidates 139, 140 and 141.
    const bool even = (k & 1) == 0;
    const std::int16_t centre = even ? std::clamp<std::int16_t>(lag, 19, 140) : lag;
    std::int16_t offset = 0;
    if (g723_failed(adaptive_codebook_search_i16(centre, t, h, state->excitation_history, state->taming_error,
                                                 &offset, &params->acb_gain_index[k], static_cast<std::int16_t>(k),
                                                 f.sine_flag, rate_code))) {
        return false;
    }
    if (even) {
        // Offset 1 means no displacement. With a centre of 60 and a found offset of 2 the lag
        // becomes 61 and the stored offset 1. Since lag is a reference, the odd subframe that
        // follows searches around 61.
        lag = static_cast<std::int16_t>(centre + offset - 1);
        params->lag_offset[k] = 1;
    } else {
        params->lag_offset[k] = offset;
    }

    std::int16_t adaptive[G723_SUBFRAME_SAMPLES];
    // Built from the coded parameters while the history still ends just before this subframe, so
    // it must precede the shift below. Its filtered contribution is then taken out of the target,
    // leaving the rest to the fixed codebook.
    if (g723_failed(adaptive_codebook_vector_i16(lag, params->lag_offset[k], params->acb_gain_index[k],
                                                 state->excitation_history, adaptive, rate_code)) ||
        !g723_subtract_adaptive_contribution(adaptive, h, t) ||
        !g723_fixed_codebook_search(state, params, t, h, k)) {
        return false;
    }

    // The excitation as the decoder builds it: the fixed vector doubled with
    // saturation, then the adaptive vector added.
    std::memmove(state->excitation_history, state->excitation_history + G723_SUBFRAME_SAMPLES,
                 (G723_HISTORY - G723_SUBFRAME_SAMPLES) * sizeof(std::int16_t));
    std::int16_t* e = state->excitation_history + G723_HISTORY - G723_SUBFRAME_SAMPLES;
    for (int j = 0; j < G723_SUBFRAME_SAMPLES; ++j) {
        // The two saturations cannot be merged: with a fixed value of 20000 and an adaptive one of
        // -10000, the doubling stops at 32767 and the result is 22767, not 30000.
        e[j] = sat16(std::int32_t{sat16(2 * std::int32_t{t[j]})} + adaptive[j]);
        t[j] = e[j];
    }

    g723_update_taming_error(state->taming_error, lag, params->lag_offset[k], params->acb_gain_index[k],
                             params->rate);
    return g723_track_output(state, f.q[k], f.w[k], t);
}

bool encode_active(G723EncoderState* state, FrameWork& f, G723FrameParams* params)
{
    G723HarmonicNoise shaping[G723_SUBFRAMES];
    // All four parameter sets are taken from the normalised speech before that buffer is
    // overwritten below.
    for (int k = 0; k < G723_SUBFRAMES; ++k) {
        const std::int16_t* d = f.d + G723_HISTORY + G723_SUBFRAME_SAMPLES * k;
        if (g723_failed(harmonic_noise_params_i16(params->olp_lag[k >> 1], d, &shaping[k].lag, &shaping[k].gain))) {
            return false;
        }
    }
    // The target basis: the unnormalised weighted speech through the
    // harmonic noise-shaping filter.
    std::memcpy(f.d, state->weighted_history, sizeof(state->weighted_history));
    std::memcpy(f.d + G723_HISTORY, f.frame, sizeof(f.frame));
    std::memcpy(state->weighted_history, f.d + G723_FRAME_SAMPLES, sizeof(state->weighted_history));
    // Input and output are separate buffers, so each subframe looks back at weighted speech that
    // has not been through this filter.
    for (int k = 0; k < G723_SUBFRAMES; ++k) {
        if (g723_failed(harmonic_filter_i16(static_cast<std::int16_t>(-shaping[k].gain), shaping[k].lag,
                                            f.d + G723_HISTORY + G723_SUBFRAME_SAMPLES * k,
                                            f.frame + G723_SUBFRAME_SAMPLES * k, G723_SUBFRAME_SAMPLES))) {
            return false;
        }
    }

    // The LPC the decoder will use.
    const std::int16_t bands[3] = {static_cast<std::int16_t>((params->lsp_index >> 16) & 0xFF),
                                   static_cast<std::int16_t>((params->lsp_index >> 8) & 0xFF),
                                   static_cast<std::int16_t>(params->lsp_index & 0xFF)};
    std::int16_t lsp[10];
    // Indices that do not decode fall back to the previous spectrum, as the decoder's SID handling
    // also does.
    if (lsp_decode_i16(bands, state->previous_lsp, 0, lsp) != PRIM_OK) {
        std::memcpy(lsp, state->previous_lsp, sizeof(lsp));
    }
    g723_lsp_interpolate(lsp, state->previous_lsp, f.q);
    // Replaced only now, because the quantiser, the decoding and the interpolation above all need
    // the previous frame's LSPs.
    std::memcpy(state->previous_lsp, lsp, sizeof(lsp));

    // Strictly in order: each subframe predicts from the excitation history the one before it has
    // just extended.
    for (int k = 0; k < G723_SUBFRAMES; ++k) {
        if (!encode_subframe(state, f, params, shaping[k], k)) {
            return false;
        }
    }
    state->previous_type = G723_FRAME_ACTIVE;
    state->cng_seed = 12345;
    return true;
}

bool encode(G723EncoderState* state, const std::int16_t* input, G723FrameParams* params)
{
    FrameWork f;
    if (!g723_condition_input(state, input, f.x) || !g723_lpc_analysis(state, f.x, &f.analysis)) {
        return false;
    }
    g723_sine_detect(&state->sine_history, &f.sine_flag);
    // Runs for speech frames too, so that the first SID frame after speech already has earlier
    // frames to take its spectrum from.
    g723_cng_accumulate_acf(state, f.analysis.acf, f.analysis.exponent);

    std::int16_t lsp[10];
    // Only the last subframe's LPC is coded; the filters of the others come from interpolating
    // towards it.
    if (g723_failed(lpc_to_lsp_i16(f.analysis.lpc[3], state->previous_lsp, lsp))) {
        return false;
    }
    params->frame_type = G723_FRAME_ACTIVE;
    // With the VAD bit off the detector is skipped and the frame stays active.
    if ((state->mode & G723_MODE_VAD) != 0 &&
        !g723_vad_detect(f.x, state->vad_filter, state->vad_lags, f.sine_flag, &params->frame_type,
                         &state->vad_adaptation, &state->vad_state)) {
        return false;
    }
    if (g723_failed(lsp_quantize_i16(lsp, state->previous_lsp, &params->lsp_index))) {
        return false;
    }

    // The coded frame lags the input by 60 samples, so that each subframe
    // sits in the middle of its analysis window.
    std::memcpy(f.frame, state->input_history + 60, 60 * sizeof(std::int16_t));
    // The frame is the last 60 samples of the saved input followed by samples 0 to 179 of the new
    // one. Samples 180 to 239 wait for the next call.
    std::memcpy(f.frame + 60, f.x, 180 * sizeof(std::int16_t));
    // Must follow the copy above, which still needs the old history.
    std::memcpy(state->input_history, f.x + 120, sizeof(state->input_history));

    if (!g723_weighting_coefficients(f.analysis, f.w) || !g723_weight_frame(state, f.w, f.frame) ||
        !g723_open_loop_pitch(*state, f.frame, f.d, params->olp_lag)) {
        return false;
    }
    // Voice detection runs before the pitch search, so it works with the lags of the previous
    // frame. These are the open-loop lags, before the subframes refine them.
    std::copy(params->olp_lag, params->olp_lag + 2, state->vad_lags);

    return params->frame_type == G723_FRAME_ACTIVE ? encode_active(state, f, params)
                                                    : encode_inactive(state, f, params);
}

}  // namespace

CodecResult g723_encode_frame(G723EncoderState* state, const std::int16_t* input, std::int16_t rate,
                              std::uint8_t* frame)
{
    if (state == nullptr || input == nullptr || frame == nullptr) {
        return CODEC_ERR_NULL;
    }
    if (state->size <= 0) {
        return CODEC_ERR_SIZE;
    }
    if (state->magic != G723_ENCODER_MAGIC) {
        return CODEC_ERR_INVALID;
    }
    if (rate != G723_RATE_63 && rate != G723_RATE_53) {
        return CODEC_ERR_INVALID;
    }

    // The frame is coded on a copy, so that a failure leaves the state as it
    // was.
    G723EncoderState work;
    std::memcpy(&work, state, sizeof(work));
    work.flags = static_cast<std::uint8_t>((work.flags & ~1u) | static_cast<unsigned>(rate));
    if (rate == G723_RATE_53) {
        // Each frame at this rate starts with the same budget init gives, so what one frame spends
        // does not limit the next.
        work.acelp_budget = 120;
    }
    G723FrameParams params{};
    params.rate = rate;
    if (!encode(&work, input, &params)) {
        // Leaves before both the commit and the packing, so the caller's output bytes are
        // untouched as well.
        return CODEC_ERR_FAILED;
    }
    std::memcpy(state, &work, sizeof(work));
    g723_pack_frame(params, frame);
    return CODEC_OK;
}
