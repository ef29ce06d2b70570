// Encoder state set-up and the frame encoder: pre-processing, LPC analysis,
// VAD and DTX, LSP quantisation, the LP mode of 11.8 kbit/s frames,
// weighting and open-loop pitch, the subframes, and packing.
#include <algorithm>
#include <cstring>

#include "codec/g729/internal.h"

namespace {

// The cast to unsigned turns a negative value into a huge one, so the single comparison rejects
// both ends and leaves 0..4.
bool variant_ok(G729Variant v) { return static_cast<std::uint32_t>(v) <= 4u; }
bool mode_ok(std::int32_t mode) { return mode >= 0 && mode <= 3; }

// Indexed by coding mode, so the mode must have passed mode_ok first. Modes 0 and 1 are two ways
// of coding the same 8 kbit/s frame type.
constexpr G729FrameType kSpeechType[4] = {G729_FRAME_8K, G729_FRAME_8K, G729_FRAME_6K4, G729_FRAME_11K8};

// Null is ruled out before the size and magic fields are read. A block that g729_encoder_init has
// not filled normally fails on one of these two fields.
CodecResult check_state(const void* state)
{
    if (state == nullptr)
        return CODEC_ERR_NULL;
    const G729EncoderState* s = static_cast<const G729EncoderState*>(state);
    if (s->size < 1)
        return CODEC_ERR_SIZE;
    if (s->magic != G729_ENCODER_MAGIC)
        return CODEC_ERR_INVALID;
    return CODEC_OK;
}

void set_unit_filter(float* a, int n)
{
    std::fill(a, a + n, 0.0f);
    a[0] = 1.0f;
}

// Here n counts coefficients, not the order: an order-10 filter passes 11, and the 20 places after
// them become zero. That lets order-10 and order-30 filters share the same 31-wide arrays.
void pad_filter(const float* a, int n, float* padded)
{
    std::fill(padded, padded + 31, 0.0f);
    std::copy(a, a + n, padded);
}

// The analysis buffers move on by one frame.
void shift_buffers(G729EncoderState* s)
{
    // Of the 240 samples the last 160 move to the front, which frees 160..239 for the next call's
    // new input. The old look-ahead, 200..239, becomes 120..159, the first half of the next frame
    // to be coded.
    copy_f32(s->speech + 80, s->speech, G729_SPEECH_SIZE - 80);
    copy_f32(s->weighted_speech + 80, s->weighted_speech, G729_WSP_HISTORY);
    copy_f32(s->excitation + 80, s->excitation, G729_EXC_HISTORY);
}

// Kept apart from shift_buffers because it has to run earlier in the frame: the 80 places after
// the history must be free before this frame's synthesis is written there.
void shift_backward_speech(G729EncoderState* s)
{
    copy_f32(s->backward_speech + 80, s->backward_speech, G729_BWD_HISTORY);
}

// Counter, pre-processing, LPC analysis and, with VAD on, the decision.
std::int32_t analyse(G729EncoderState* s, const std::int16_t* pcm, G729EncoderFrame* f)
{
    // Counts 1, 2, ..., 32767 and then goes on from 256, so the values 1..255 occur only once
    // after set-up and a long call never looks like a fresh start.
    s->frames_encoded = s->frames_encoded == 32767 ? 256 : static_cast<std::int16_t>(s->frames_encoded + 1);
    g729_preprocess(s, pcm);
    g729_lpc_analysis(s, f);
    // Without VAD each frame counts as active, and the VAD, music and DTX records stay as they
    // are.
    if (s->vad != 1)
        return 1;
    float lsf[10];
    g729_lsp_to_lsf(f->lsp, lsf, 10);
    std::int32_t decision = 1;
    float energy = 0.0f;
    float scratch[10];
    g729_vad(f->refl[1], lsf, f->r, s->speech, s->frames_encoded, s->vad_previous, s->vad_before_previous,
             &decision, &energy, g729_vad_record(s), scratch);
    // The music detector gets the decision by pointer, so it runs before the DTX update, which
    // takes the final value. Coding mode 1 goes without it.
    if (f->mode != 1)
        g729_music_detect(s, f->mode, f->r[0], f->refl, &decision, energy, g729_music_record(s), scratch);
    g729_dtx_update_autocorr(f->r_dtx, decision, g729_dtx_record(s));
    return decision;
}

// Resetting the seed on each active frame makes every stretch of comfort noise begin from the same
// generator state. The older flag must take its value before the newer one is overwritten.
void mark_active(G729EncoderState* s)
{
    s->seed = 11111;
    s->vad_before_previous = s->vad_previous;
    s->vad_previous = 1;
}

// An inactive frame: comfort noise through the encoder's memories.
void inactive_frame(G729EncoderState* s, G729EncoderFrame* f, G729SidRecord* record)
{
    shift_backward_speech(s);
    g729_decay_lp_statistics(s);
    if (f->mode == 1) {
        g729_encode_noise_frame_a(s, record);
        copy_f32(f->lsp, s->lsp_previous, 10);
    } else {
        // Interpolation reads lsp_previous as the last frame's LSP, so it has to come before the
        // copy that replaces it. The weighting factors in turn need the two LSF sets it leaves in
        // the frame.
        g729_interpolate_unquantised(s, f);
        copy_f32(f->lsp, s->lsp_previous, 10);
        g729_weighting_gammas(f->gamma1, f->gamma2, f->lsf_interp, f->lsf_current, f->refl, &s->smoothing,
                              s->log_area_previous);
        g729_encode_noise_frame(s, f, record);
    }
    // Marks the frame as forward, so the next one interpolates from lsp_previous instead of using
    // its own filter for both subframes.
    s->prev_filter_mode = 0;
    s->sharpening_gain = 0.2f;
    shift_buffers(s);
}

void active_frame(G729EncoderState* s, G729EncoderFrame* f, G729FrameWords* words)
{
    const std::int32_t mode = f->mode;
    // Quantised even when the frame may turn out backward, because the mode decision needs the
    // quantised filters. The predictor memory advances only in g729_commit_lsp, so a backward
    // frame leaves it alone.
    g729_quantise_lsp(s, f);
    if (mode != 1)
        g729_interpolate_unquantised(s, f);
    g729_interpolate_quantised(s, f);
    if (mode == 3) {
        // Runs before the backward speech is shifted, so the analysis still finds all 145 samples:
        // 65 of history and the 80 of the last frame.
        g729_backward_lpc(s, f);
    } else {
        f->filter_mode = 0;
        g729_decay_lp_statistics(s);
    }
    shift_backward_speech(s);
    copy_f32(f->lsp, s->lsp_previous, 10);

    words->type = kSpeechType[mode];
    if (mode == 3) {
        words->backward = f->filter_mode;
        // Only mode 3 frames carry this word, and it goes ahead of all others: 3 for backward, 0
        // for forward.
        words->put(f->filter_mode ? 3 : 0);
    }
    if (f->filter_mode == 0) {
        g729_commit_lsp(s, f, words);
        for (int sub = 0; sub < 2; ++sub)
            pad_filter(f->aq[sub], 11, f->syn[sub]);
        f->syn_order = 10;
        pad_filter(f->aq[1], 11, s->backward_interp_filter);
        if (mode == 1) {
            // Also leaves the LPC residual in the excitation buffer, where the mode 1 subframes
            // expect to find their target's input.
            g729_weighted_speech_reduced(s, f);
            open_loop_pitch_f32(s->weighted_speech + G729_WSP_HISTORY, &f->open_loop_lag);
        } else {
            // While backward frames are in the majority, even a forward frame is weighted by its
            // quantised filters; otherwise by the unquantised ones.
            const float (*w)[11] = s->backward_majority == 1 ? f->aq : f->a;
            for (int sub = 0; sub < 2; ++sub)
                pad_filter(w[sub], 11, f->weight[sub]);
            f->weight_order = 10;
            g729_weighting_gammas(f->gamma1, f->gamma2, f->lsf_interp, f->lsf_current, f->refl, &s->smoothing,
                                  s->log_area_previous);
        }
    } else {
        // The pair the decoder synthesises with: an unstable blend gives way
        // by the decoder's rule, here as there (the next frame still blends
        // from the blend the mode decision left).
        g729_stabilise_backward_pair(&f->b[0][0], s->last_backward_filter);
        // A backward frame takes fixed factors instead of adaptive ones. Without a backward
        // majority the weighting stays with the order-10 forward filters; with one it uses the
        // order-30 backward pair.
        if (s->backward_majority == 0) {
            for (int sub = 0; sub < 2; ++sub) {
                pad_filter(f->a[sub], 11, f->weight[sub]);
                f->gamma1[sub] = 0.9f;
                f->gamma2[sub] = 0.4f;
            }
            f->weight_order = 10;
        } else {
            for (int sub = 0; sub < 2; ++sub) {
                copy_f32(f->b[sub], f->weight[sub], 31);
                f->gamma1[sub] = 0.98f;
                f->gamma2[sub] = 0.4f;
            }
            f->weight_order = 30;
        }
        // Both filters in one copy, 2 x 31 = 62 coefficients, taken after stabilisation so that
        // the subframes synthesise with the final pair.
        copy_f32(&f->b[0][0], &f->syn[0][0], 62);
        f->syn_order = 30;
    }
    if (mode != 1) {
        g729_weighted_speech(s, f);
        g729_open_loop_pitch(s->weighted_speech + G729_WSP_HISTORY, &f->open_loop_lag);
    }
    g729_push_lag_history(s, f->open_loop_lag);

    g729_encode_subframes(s, f, words);
    // Set only now, since the interpolation above still needed the previous frame's mode. The
    // buffers shift last because the subframes read speech and write excitation at the current
    // frame's position.
    s->prev_filter_mode = f->filter_mode;
    shift_buffers(s);
}

}  // namespace

CodecResult g729_encoder_size(G729Variant variant, std::int32_t* size)
{
    if (size == nullptr)
        return CODEC_ERR_NULL;
    if (!variant_ok(variant))
        return CODEC_ERR_INVALID;
    *size = G729_ENCODER_SIZE;
    return CODEC_OK;
}

CodecResult g729_encoder_init(void* state, G729Variant variant, std::int32_t vad)
{
    if (state == nullptr)
        return CODEC_ERR_NULL;
    if (!variant_ok(variant))
        return CODEC_ERR_INVALID;
    // Every byte is written, and every record is set up whatever the VAD
    // flag and the variant: the flag may be set later and the coding mode
    // changes from call to call.
    std::memset(state, 0, G729_ENCODER_SIZE);
    G729EncoderState* s = static_cast<G729EncoderState*>(state);
    s->size = G729_ENCODER_SIZE;
    s->magic = G729_ENCODER_MAGIC;
    s->vad = vad;
    s->variant = variant;

    // The records follow the structure without gaps: the filter tail at 5176, then VAD at 5288,
    // DTX at 5448, music at 5788 and the window at 6128. A static_assert in the header ties their
    // sum to G729_ENCODER_SIZE.
    constexpr auto fixed = static_cast<std::int32_t>(sizeof(G729EncoderState));
    g729_preprocess_init(s, reinterpret_cast<char*>(s) + fixed);
    s->vad_offset = fixed + G729_ENCODER_TAIL_IIR;
    s->dtx_offset = s->vad_offset + static_cast<std::int32_t>(sizeof(G729VadState));
    s->music_offset = s->dtx_offset + static_cast<std::int32_t>(sizeof(G729DtxState));
    s->window_offset = s->music_offset + static_cast<std::int32_t>(sizeof(G729MusicState));

    // The lower limit that the subframes clamp this gain to.
    s->sharpening_gain = 0.2f;
    copy_f32(G729_INIT_LSP, s->lsp_previous, 10);
    copy_f32(G729_INIT_LSP, s->lsp_previous_quantised, 10);
    set_f32(1.0f, s->taming_errors, 4);
    set_f32(-14.0f, s->energy_history, 4);
    for (int i = 0; i < 4; ++i)
        copy_f32(G729_INIT_LSF, s->lsf_predictor_memory + 10 * i, 10);
    // After the memset these filters are all zero; a leading 1 makes them pass a signal unchanged
    // until a real filter replaces them.
    set_unit_filter(s->prev_filter, 11);
    s->vad_previous = 1;
    s->vad_before_previous = 1;
    s->seed = 11111;
    // The record accessors work from the offsets stored above, so those must be set before these
    // calls.
    g729_vad_init(g729_vad_record(s));
    g729_dtx_init(g729_dtx_record(s));
    g729_music_init(g729_music_record(s));
    set_unit_filter(s->backward_interp_filter, 31);
    hybrid_window_init_f32(g729_window_record(s));
    set_unit_filter(s->last_backward_filter, 31);
    s->blend_factor = 1.1f;
    s->stationarity = 10000;
    set_unit_filter(s->levinson_backward_filter, 31);
    set_i32(20, s->lag_history, 5);
    set_f32(0.7f, s->pitch_gain_history, 5);
    s->smoothing = 1;
    s->search_budget = 30;
    return CODEC_OK;
}

CodecResult g729_encode_frame(void* state, const std::int16_t* pcm, std::uint8_t* out, std::int32_t mode,
                              G729FrameType* frame_type)
{
    if (pcm == nullptr || out == nullptr || frame_type == nullptr)
        return CODEC_ERR_NULL;
    if (!mode_ok(mode))
        return CODEC_ERR_INVALID;
    // The state's own null test is in here. All checks come before the analysis, so a refused call
    // leaves the state unchanged.
    if (const CodecResult r = check_state(state); r != CODEC_OK)
        return r;
    G729EncoderState* s = static_cast<G729EncoderState*>(state);

    G729EncoderFrame f;
    f.mode = mode;
    if (analyse(s, pcm, &f) == 0) {
        G729SidRecord record;
        inactive_frame(s, &f, &record);
        G729FrameWords words;
        // An untransmitted frame packs nothing and leaves out untouched; the caller learns of it
        // from the frame type alone.
        words.type = record.kind == 1 ? G729_FRAME_SID : G729_FRAME_UNTRANSMITTED;
        if (record.kind == 1) {
            for (std::int32_t w : {record.ma_mode, record.first, record.second, record.gain_index})
                words.put(w);
            g729_pack_frame(words, out);
        }
        *frame_type = words.type;
        return CODEC_OK;
    }
    // Comes after the analysis, which still needs the decisions of the two frames before this one.
    mark_active(s);
    G729FrameWords words;
    active_frame(s, &f, &words);
    g729_pack_frame(words, out);
    *frame_type = words.type;
    return CODEC_OK;
}

// Runs the same stages as g729_encode_frame but packs no bits. Only a SID frame writes to out,
// which then needs room for four values.
CodecResult g729_analyse_vad_frame(void* state, const std::int16_t* pcm, std::int16_t* out, std::int32_t mode,
                                   G729FrameType* frame_type)
{
    if (state == nullptr || pcm == nullptr || out == nullptr || frame_type == nullptr)
        return CODEC_ERR_NULL;
    if (!mode_ok(mode))
        return CODEC_ERR_INVALID;
    if (const CodecResult r = check_state(state); r != CODEC_OK)
        return r;
    G729EncoderState* s = static_cast<G729EncoderState*>(state);
    // Without VAD every frame is speech of the mode's rate; the state is not touched.
    if (s->vad != 1) {
        *frame_type = kSpeechType[mode];
        return CODEC_OK;
    }
    G729EncoderFrame f;
    f.mode = mode;
    if (analyse(s, pcm, &f) == 1) {
        // An active frame is coded as the full encoder codes it, bits
        // unused: the decisions of later frames rest on what coding leaves
        // (the pitch gains and lags of the music detector, the backward
        // mode, the quantiser memories a descriptor is coded against).
        mark_active(s);
        G729FrameWords words;
        active_frame(s, &f, &words);
        *frame_type = kSpeechType[mode];
        return CODEC_OK;
    }
    G729SidRecord record;
    inactive_frame(s, &f, &record);
    if (record.kind == 1) {
        // The same four parameters, in the same order, as the words of a packed SID frame.
        out[0] = static_cast<std::int16_t>(record.ma_mode);
        out[1] = static_cast<std::int16_t>(record.first);
        out[2] = static_cast<std::int16_t>(record.second);
        out[3] = static_cast<std::int16_t>(record.gain_index);
        *frame_type = G729_FRAME_SID;
    } else {
        *frame_type = G729_FRAME_UNTRANSMITTED;
    }
    return CODEC_OK;
}
