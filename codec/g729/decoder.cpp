// Decoder state set-up and the frame decoder: checks, erasure resolution,
// filters, the two subframes of excitation and synthesis, then the
// post-filter and PCM output.
#include <cmath>
#include <cstring>

#include "codec/g729/internal.h"

namespace {

// Runs the decoder on one caller-supplied block of memory: the fixed state record, then the output
// filter, dispersion and hybrid window records and, except for variant A, the post-filter record.
// The sizing call tells how much to allocate, initialisation lays the records out as byte offsets,
// and each decode call then turns one frame into 80 samples. A frame is first resolved to a mode,
// so an erased one borrows the mode before it. It then goes through the comfort-noise or the
// speech path, whose excitation and synthesis histories carry over to the next frame, so frames
// must be decoded in order.
constexpr std::int32_t kFixedPart = static_cast<std::int32_t>(sizeof(G729DecoderState));

// The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295 and fails just as
// 5 does.
bool variant_ok(G729Variant v) { return static_cast<std::uint32_t>(v) <= 4u; }

std::int32_t iir_size()
{
    std::int32_t size = 0;
    iir_state_size_f32(2, &size);
    return size;
}

void set_unit_filter(float* a)
{
    for (int i = 0; i < 31; ++i)
        a[i] = 0.0f;
    a[0] = 1.0f;
}

// Energy history takes the mean less 4 dB, at least -14 dB, as its newest value.
void conceal_energy(float* q)
{
    // Example: a history of 10, 6, 2, -2 has mean 4, so 0 goes in front and the history becomes 0,
    // 10, 6, 2. A history of all -14 gives -18, which is raised to -14.
    float mean = (q[0] + q[1] + q[2] + q[3]) / 4.0f - 4.0f;
    if (mean < -14.0f)
        mean = -14.0f;
    // Shifted from the oldest end, so each value is copied before it is overwritten.
    q[3] = q[2];
    q[2] = q[1];
    q[1] = q[0];
    q[0] = mean;
}

// LSP filters of a forward frame (received or erased).
void forward_filters(G729DecoderState* s, const G729FrameParams& p, G729FrameContext* ctx)
{
    alignas(32) float lsf[10];
    if (!ctx->erased) {
        // lsp1 packs a mode bit above a 7-bit index, lsp2 two 5-bit indices. For example, lsp1 =
        // 0x85 gives mode 1 and index 5, and lsp2 = 67 gives 2 and 3.
        const LsfIndices idx{(p.lsp1 >> 7) & 1, p.lsp1 & 127, (p.lsp2 >> 5) & 31, p.lsp2 & 31};
        s->pred_switch = idx.mode;
        lsf_decode_f32(&idx, s->lsf_memory, lsf);
        copy_f32(lsf, s->last_lsf, 10);
    } else {
        // An erased frame repeats the last received LSFs. The predictor memory is still updated,
        // with the last received mode, because the next good frame is decoded against it.
        copy_f32(s->last_lsf, lsf, 10);
        lsf_erasure_update_f32(s->pred_switch, s->lsf_memory, s->last_lsf);
    }
    alignas(32) float lsp[10];
    g729_lsf_to_lsp(lsf, lsp, 10);
    // backward_filters leaves prev_lsp alone, so after a backward frame it is out of date. Both
    // subframes then use the new filter instead of a midpoint with the old one.
    if (s->prev_backward) {
        lsp_to_lpc_f32(lsp, ctx->a1);
        lsp_to_lpc_f32(lsp, ctx->a2);
    } else {
        alignas(32) float mid[10];
        weighted_sum_f32(s->prev_lsp, 0.5f, lsp, 0.5f, mid, 10);
        lsp_to_lpc_f32(mid, ctx->a1);
        lsp_to_lpc_f32(lsp, ctx->a2);
    }
    copy_f32(lsp, s->prev_lsp, 10);
    // Prepares a later switch to backward filters: the blend restarts at its initial factor, from
    // this order-10 filter padded with zeros to 31 coefficients.
    s->switch_factor = 1.1f;
    zero_f32(s->last_filter, 31);
    copy_f32(ctx->a2, s->last_filter, 11);
    ctx->order = 10;
}

// Needs ctx->bwd, so g729_backward_analysis must have run for this frame. pair holds the two
// subframe filters end to end, 31 coefficients each, with the new backward filter entering as the
// second.
void backward_filters(G729DecoderState* s, G729FrameContext* ctx)
{
    alignas(32) float pair[62];
    copy_f32(ctx->bwd, pair + 31, 31);
    g729_switch_backward_filter(pair, s->last_filter, &s->switch_factor);
    g729_stabilise_backward_pair(pair, s->stable_bwd_filter);
    copy_f32(pair, ctx->a1, 31);
    copy_f32(pair + 31, ctx->a2, 31);
    ctx->order = 30;
}

// Each subframe finds its lag, builds the adaptive vector in place in s->exc, adds the code vector
// and synthesises. The order matters because subframe 1 draws on the finished excitation of
// subframe 0. Variant A's speech goes to a_input after its 10 remembered samples, that of the
// others to syn_hist.
void speech_frame(G729DecoderState* s, const G729FrameParams& p, G729FrameContext* ctx,
                  float* a_input)
{
    const int m = ctx->mode;
    const bool variant_a = s->variant == G729_VARIANT_A;
    s->noise_seed = 11111;
    if (m == G729_FRAME_11K8 && ctx->backward)
        backward_filters(s, ctx);
    else
        forward_filters(s, p, ctx);

    // A parity error conceals only the lags; the codes and gains are still decoded, since those
    // steps test ctx->erased alone.
    const std::int32_t damaged = ctx->erased + p.parity_error;
    std::int32_t t0 = 0;
    std::int32_t long_run = 0;
    G729DispersionState* disp = g729_dispersion(s);
    for (int k = 0; k < 2; ++k) {
        float* exc = s->exc + G729_EXC_HISTORY + 40 * k;
        const float* a = k == 0 ? ctx->a1 : ctx->a2;

        PitchLag lag{};
        if (damaged == 0) {
            if (k == 0)
                g729_decode_lag_first(p.p1, &lag.lag, &lag.fraction);
            else
                g729_decode_lag_second(p.p2, t0, m == G729_FRAME_6K4, &lag.lag, &lag.fraction);
            s->prev_lag = lag.lag;
            s->prev_fraction = lag.fraction;
        } else {
            // Below 11.8 kbit/s the repeated lag grows by one per damaged subframe, up to 143:
            // from 60, the two subframes use 60 and 61, and 62 is left for the next.
            lag.lag = s->prev_lag;
            if (m == G729_FRAME_11K8) {
                lag.fraction = s->prev_fraction;
            } else {
                lag.fraction = 0;
                s->prev_lag = lag.lag + 1 < 143 ? lag.lag + 1 : 143;
            }
        }
        if (k == 0)
            t0 = lag.lag;
        ctx->lags[k] = lag.lag;
        adaptive_codebook_vector_f32(&lag, exc);

        if (!variant_a) {
            // At 11.8 kbit/s the tracker gets the stored lag itself and may change what a later
            // erasure repeats. In the other modes it works on copies, so the concealment lag stays
            // as set above.
            if (m == G729_FRAME_11K8) {
                g729_track_pitch(&s->prev_lag, &s->prev_fraction, &s->track_lag, &s->track_count,
                                 &s->track_stable_lag, &s->track_stable_fraction);
            } else {
                std::int32_t l = s->prev_lag, f = s->prev_fraction;
                g729_track_pitch(&l, &f, &s->track_lag, &s->track_count, &s->track_stable_lag,
                                 &s->track_stable_fraction);
            }
        }

        alignas(32) float code[40];
        if (m == G729_FRAME_11K8) {
            std::int32_t fields[5];
            for (int i = 0; i < 5; ++i)
                fields[i] = ctx->erased ? g729_random(&s->erasure_seed) : p.code[k][i];
            if (!ctx->backward) {
                g729_code_11k8_forward(fields, code);
                s->backward_count = 0;
                long_run = 0;
            } else {
                g729_code_11k8_backward(fields, code);
                // Counts subframes, not frames: starting from 0, long_run is first set at the 30th
                // backward subframe in a row, which ends the 15th frame. The cap keeps the counter
                // from growing further.
                s->backward_count += 1;
                long_run = 0;
                if (s->backward_count > 29) {
                    s->backward_count = 30;
                    long_run = 1;
                }
            }
        } else {
            std::int32_t c = p.code[k][0], sg = p.sign[k];
            if (ctx->erased) {
                // The masks cut the random values to a 13-bit code index and 4 sign bits.
                c = g729_random(&s->erasure_seed) & 0x1FFF;
                sg = g729_random(&s->erasure_seed) & 0xF;
            }
            if (m == G729_FRAME_8K)
                g729_code_8k(c, sg, code);
            else
                g729_code_6k4(c, sg, code);
            s->backward_count = 0;
        }

        // With a lag of 25, the last 15 samples, from code[25], are sharpened. The gain is still
        // the one from the previous subframe, and this must precede gain decoding, which takes the
        // sharpened code.
        if (lag.lag < 40)
            pitch_sharpen_f32(s->sharp_gain, lag.lag, code + lag.lag, 40 - lag.lag);

        if (!ctx->erased) {
            // m - 2 maps 6.4, 8 and 11.8 kbit/s to 0, 1 and 2.
            g729_decode_gains(p.gain[k], code, 40, &s->adaptive_gain, &s->fixed_gain, m - 2, s->energy_hist);
        } else if (m != G729_FRAME_11K8) {
            // The pitch gain decays by a tenth per erased subframe and never exceeds 0.9: 1.2
            // becomes 1.08 and is cut to 0.9, then 0.81 follows.
            const float ga = 0.9f * s->adaptive_gain;
            s->adaptive_gain = ga < 0.9f ? ga : 0.9f;
            s->fixed_gain = 0.98f * s->fixed_gain;
            conceal_energy(s->energy_hist);
        } else {
            // erased_count advances once per subframe, so this branch covers the first erased
            // frame and fading starts with the second.
            if (s->erased_count < 2) {
                s->adaptive_gain = long_run ? 1.0f : 0.95f;
                s->fixed_gain = s->saved_fixed_gain;
            } else {
                s->adaptive_gain = s->saved_adaptive_gain * s->conceal_atten;
                s->fixed_gain = s->saved_fixed_gain * s->conceal_atten;
                // After a long backward run the factor holds until more than 10 subframes have
                // been lost, then falls more slowly.
                if (long_run == 0)
                    s->conceal_atten *= 0.98f;
                else if (s->erased_count > 10)
                    s->conceal_atten *= 0.995f;
            }
            conceal_energy(s->energy_hist);
        }
        // Saved after concealment too, so the fade compounds: each erased subframe scales gains
        // that the one before has already reduced.
        s->saved_adaptive_gain = s->adaptive_gain;
        s->saved_fixed_gain = s->fixed_gain;
        float sharp = s->adaptive_gain;
        if (sharp < 0.2f)
            sharp = 0.2f;
        if (sharp > 0.7945f)
            sharp = 0.7945f;
        // Takes effect in the next subframe, even across a frame boundary, limited to 0.2 to
        // 0.7945.
        s->sharp_gain = sharp;

        if (variant_a) {
            weighted_sum_f32(exc, s->adaptive_gain, code, s->fixed_gain, exc, 40);
            float* out = a_input + 10 + 40 * k;
            synthesis_filter_f32(a, 10, exc, out, 40, s->syn_mem);
            copy_f32(out + 30, s->syn_mem, 10);
            continue;
        }

        // Local copies, so muting one part for an erased subframe leaves the stored gains intact
        // for the following ones.
        float ga = s->adaptive_gain, gc = s->fixed_gain;
        if (ctx->erased) {
            s->erased_count += 1;
            // Unvoiced speech is concealed by noise alone, voiced by the pitch alone.
            if (s->voicing == 0)
                ga = 0.0f;
            else
                gc = 0.0f;
        }
        weighted_sum_f32(exc, ga, code, gc, exc, 40);
        // Dispersion writes to a separate buffer, so s->exc keeps the plain excitation from which
        // later adaptive vectors are built.
        const float* input = exc;
        alignas(32) float dispersed[40];
        if (m == G729_FRAME_6K4) {
            alignas(32) float scratch[40];
            g729_disperse_excitation(exc, dispersed, s->fixed_gain, s->adaptive_gain, code, disp, scratch);
            input = dispersed;
        } else {
            // Keeps the gain history current in the other modes, ready for a switch to 6.4 kbit/s.
            g729_dispersion_push_gains(s->adaptive_gain, s->fixed_gain, disp);
        }
        float* out = s->syn_hist + G729_SYN_HISTORY + 40 * k;
        // The filter memory is aligned to its end: order 10 starts at syn_mem + 20, order 30 at
        // syn_mem. Saving 30 outputs whatever the order lets the next frame change order.
        synthesis_filter_f32(a, ctx->order, input, out, 40, s->syn_mem + 30 - ctx->order);
        copy_f32(out + 10, s->syn_mem, 30);
    }
}

}  // namespace

// The sum must match the layout that g729_decoder_init sets up; a record added in one place has to
// be added in the other.
CodecResult g729_decoder_size(G729Variant variant, std::int32_t* size)
{
    if (size == nullptr)
        return CODEC_ERR_NULL;
    if (!variant_ok(variant))
        return CODEC_ERR_INVALID;
    *size = kFixedPart + iir_size() + static_cast<std::int32_t>(sizeof(G729DispersionState)) +
            static_cast<std::int32_t>(sizeof(HybridWindowState)) +
            (variant == G729_VARIANT_A ? 0 : static_cast<std::int32_t>(sizeof(G729PostFilterState)));
    return CODEC_OK;
}

// memory must hold at least the bytes reported by g729_decoder_size for the same variant. Calling
// this again restarts the decoder from scratch.
CodecResult g729_decoder_init(void* memory, G729Variant variant)
{
    if (memory == nullptr)
        return CODEC_ERR_NULL;
    if (!variant_ok(variant))
        return CODEC_ERR_INVALID;
    G729DecoderState* s = static_cast<G729DecoderState*>(memory);
    // Clears the fixed part only, and must come before the size, magic and offsets are written.
    std::memset(s, 0, sizeof *s);
    g729_decoder_size(variant, &s->size);
    s->magic = G729_DECODER_MAGIC;
    s->variant = variant;

    char* base = static_cast<char*>(memory);
    // Three numerator taps, then three denominator taps. They sum to about 0.00003 and 0.0028, so
    // a constant offset is cut to about a hundredth.
    static const float kOutputTaps[6] = {0.9398058f, -1.8795834f, 0.9398058f, 1.0f, -1.9330735f, 0.935892f};
    IirState* iir = nullptr;
    iir_init_f32(&iir, kOutputTaps, 2, nullptr, base + kFixedPart);
    // Taken from the pointer that iir_init_f32 returns, not assumed to equal kFixedPart.
    s->output_filter_offset = static_cast<std::int32_t>(reinterpret_cast<char*>(iir) - base);
    s->dispersion_offset = kFixedPart + iir_size();
    s->hybrid_offset = s->dispersion_offset + static_cast<std::int32_t>(sizeof(G729DispersionState));
    // Variant A leaves this offset at 0, where g729_postfilter would return the start of the state
    // itself, so it must not be called for that variant.
    if (variant != G729_VARIANT_A)
        s->postfilter_offset = s->hybrid_offset + static_cast<std::int32_t>(sizeof(HybridWindowState));

    s->sharp_gain = 0.2f;
    s->prev_lag = 60;
    copy_f32(G729_INIT_LSP, s->prev_lsp, 10);
    for (int i = 0; i < 4; ++i) {
        s->energy_hist[i] = -14.0f;
        copy_f32(G729_INIT_LSF, s->lsf_memory + 10 * i, 10);
    }
    copy_f32(G729_INIT_LSF, s->last_lsf, 10);
    s->erasure_seed = 21845;
    // Lets a stream begin with an erased frame: it is concealed as an 8 kbit/s speech frame.
    s->prev_mode = G729_FRAME_8K;
    s->noise_seed = 11111;
    lsf_to_lsp_f32(G729_INIT_LSF, s->noise_lsp, 10);
    s->noise_target_gain = 0.502f;
    set_unit_filter(s->conceal_filter);
    set_unit_filter(s->stable_bwd_filter);
    set_unit_filter(s->last_filter);
    set_unit_filter(s->prev_bwd_result);
    s->switch_factor = 1.1f;
    s->track_lag = 30;
    s->conceal_atten = 1.0f;
    // Any nonzero value counts as voiced when an erased subframe is concealed.
    s->voicing = 60;
    s->pf_den_factor = 0.7f;
    s->pf_num_factor = 0.65f;
    s->pf_ltp_factor = 0.25f;
    g729_dispersion_state_init(g729_dispersion(s));

    s->a_gain = 1.0f;
    s->a_residual_pos = G729_PFA_HISTORY;
    if (variant == G729_VARIANT_A)
        return CODEC_OK;
    hybrid_window_init_f32(g729_hybrid(s));
    g729_postfilter_state_init(g729_postfilter(s));
    return CODEC_OK;
}

// frame must be non-null even for an erased frame, although its bytes are then not read.
CodecResult g729_decode_frame(void* state, const std::uint8_t* frame, G729FrameType type,
                              std::int16_t* samples)
{
    if (frame == nullptr || state == nullptr || samples == nullptr)
        return CODEC_ERR_NULL;
    G729DecoderState* s = static_cast<G729DecoderState*>(state);
    if (s->size < 1)
        return CODEC_ERR_SIZE;
    if (s->magic != G729_DECODER_MAGIC)
        return CODEC_ERR_INVALID;
    const bool variant_a = s->variant == G729_VARIANT_A;
    // Unknown frame types carry no parameters to decode; variant A keeps no
    // synthesis history for the backward analysis of 11.8 kbit/s frames.
    if (type < G729_FRAME_ERASED || type > G729_FRAME_11K8 || (variant_a && type == G729_FRAME_11K8)) {
        // The caller gets silence along with the error, and the state is untouched, so the next
        // frame carries on from the last decoded one.
        std::memset(samples, 0, G729_FRAME_SAMPLES * sizeof *samples);
        return CODEC_ERR_INVALID;
    }

    G729FrameParams params;
    G729FrameContext ctx;
    ctx.erased = type == G729_FRAME_ERASED ? 1 : 0;
    if (type >= G729_FRAME_SID)
        g729_unpack_frame(frame, type, &params);
    // An erased frame after a SID brings no new descriptor, so it is treated as untransmitted and
    // the noise continues.
    if (ctx.erased)
        ctx.mode = s->prev_mode == G729_FRAME_SID ? G729_FRAME_UNTRANSMITTED : s->prev_mode;
    else
        ctx.mode = type;
    if (!ctx.erased) {
        s->conceal_atten = 1.0f;
        s->erased_count = 0;
    }

    if (ctx.mode == G729_FRAME_11K8) {
        // Must run before syn_hist is shifted below, while it still holds the whole previous frame
        // at its end.
        ctx.backward = ctx.erased ? s->prev_backward : (params.header != 0 ? 1 : 0);
        g729_backward_analysis(s, &ctx);
    }
    if (!variant_a)
        move_f32(s->syn_hist + 80, s->syn_hist, G729_SYN_HISTORY);

    alignas(32) float a_input[90];
    copy_f32(s->a_in_mem, a_input, 10);
    if (ctx.mode <= G729_FRAME_SID)
        g729_comfort_noise_frame(s, params, &ctx, a_input);
    else
        speech_frame(s, params, &ctx, a_input);

    float* exc = s->exc + G729_EXC_HISTORY;
    // Erased frames leave the energy of the last received frame in place.
    if (!ctx.erased) {
        double energy = 0.0;
        dot_product_f32_f64(exc, exc, 80, &energy);
        s->last_exc_energy = static_cast<float>(energy);
    }
    // Stores the resolved mode, never the erased type, so a run of erasures keeps repeating the
    // same mode.
    s->prev_mode = ctx.mode;
    // Source and destination overlap, as 154 samples move down by 80, so this has to be a move and
    // not a copy. It also has to follow the energy sum, which reads the current frame at its old
    // place.
    move_f32(s->exc + 80, s->exc, G729_EXC_HISTORY);

    alignas(32) float out[80];
    if (!variant_a) {
        g729_update_statistics(s, &ctx);
        g729_postfilter_frame(s, &ctx, out);
    } else {
        g729_postfilter_frame_a(s, &ctx, a_input, out);
    }
    // The filter state persists between calls, which keeps the output continuous across frames.
    // Filtering comes before the conversion, so rounding and saturation apply to the final values.
    iir_filter_inplace_f32(out, 80, g729_output_filter(s));
    for (int i = 0; i < 80; ++i)
        samples[i] = g729_float_to_pcm(out[i]);
    return CODEC_OK;
}
