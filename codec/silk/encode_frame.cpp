// The road of one 20 ms frame through the encoder: voice activity, input
// filters, pitch, noise-shaping analysis, prefilter, prediction and gains,
// the low-bit-rate redundant (LBRR) copy, quantisation and range coding (again,
// more coarsely, while the frame would not fit the packet); and, when the
// packet is complete, its terminator and the LBRR copy of the previous packet
// behind it.
#include <cstring>

#include "codec/silk/internal.h"

using namespace silk;

namespace {

// Rate above which the LBRR copy carries its own excitation (else none).
std::int32_t lbrr_excitation_rate(std::int32_t khz) {
    return khz == 8 ? 13500 : khz == 12 ? 15500 : khz == 16 ? 17500 : 19500;
}

SilkFrameWriterState writer_state(const SilkEncoderState* st) {
    return {st->internal_khz, st->frames_in_payload, st->frame_length, st->prev_type_offset, st->vad_flag};
}

void write_frame(SilkEncoderState* st, const SilkFrameIndices* ix, SilkRangeCoder* rc, const std::int8_t* pulses) {
    SilkFrameWriterState w = writer_state(st);
    silk_write_frame_params(&w, ix, rc, pulses);
    st->prev_type_offset = w.prev_type_offset;
}

// Finishes a range coder into `out` when it fits `capacity`; returns the
// length, or -1 when it does not fit (or the coder failed).
std::int32_t finish_into(SilkRangeCoder* rc, std::uint8_t* out, std::int32_t capacity) {
    std::int32_t n = 0;
    silk_range_bytes_used(rc, &n);
    if (rc->error != 0 || n > capacity) return -1;
    silk_range_writer_finish(rc);
    if (rc->error != 0) return -1;
    std::memcpy(out, rc->buffer, static_cast<std::size_t>(n));
    return n;
}

// Levels of gain a frame that does not fit is raised by at most before it
// goes without pulses: from any level the top one.
constexpr std::int32_t MOST_RAISED_LEVELS = 64;

// What finishing the range coder may write past its symbols.
constexpr std::int32_t CLOSING_BYTES = 2;

// By how many bytes the frame just written leaves too little room in the
// range coder's buffer for its terminator, the frames the packet still
// expects (at their smallest: without pulses) and the closing bytes; 0 or
// less when it fits.  A frame that filled the buffer is counted a quarter of
// a byte a sample over.
std::int32_t bytes_over(const SilkEncoderState* st) {
    if (st->range_enc.error != 0) return st->frame_length / 4;
    std::int32_t used = 0;
    silk_range_bytes_used(&st->range_enc, &used);
    const std::int32_t later = st->packet_size_ms / 20 - st->frames_in_payload - 1;
    const std::int32_t terminator = (silk_most_bits(SILK_TERMINATION_CDF.data()) + 7) / 8;
    return used + terminator + later * silk_most_bytes_without_pulses(st->internal_khz) + CLOSING_BYTES -
           SILK_RANGE_BUFFER_BYTES;
}

// The raise of the next pass with pulses after one raised by `raised` whose
// frame still lacked room for `step` levels (at least 1): at least half as
// much again as the last, never past the most.
constexpr std::int32_t next_raise(std::int32_t raised, std::int32_t step) {
    const std::int32_t next = raised + (step > raised / 2 ? step : raised / 2);
    return next < MOST_RAISED_LEVELS ? next : MOST_RAISED_LEVELS;
}

// Passes with pulses that reach the most raised gains when each lacks room
// for one level only; lacking more, or raised further before, gets there no
// later, as the next raise never falls with either.  0 when the raise stops
// growing short of the top.
constexpr std::int32_t passes_to_most_raised() {
    std::int32_t passes = 0;
    for (std::int32_t raised = 0; raised < MOST_RAISED_LEVELS; ++passes) {
        const std::int32_t next = next_raise(raised, 1);
        if (next <= raised) return 0;
        raised = next;
    }
    return passes;
}

constexpr std::int32_t PASSES_WITH_PULSES = passes_to_most_raised();
static_assert(PASSES_WITH_PULSES > 0, "the raise of a frame that does not fit must grow to the most raised gains");

// What coding a frame changes in the encoder and in the frame's control, as it
// stood where the frame began, so that the frame can be coded again.
struct FrameStart {
    SilkNsqState nsq;
    SilkRangeCoder range_enc;
    std::int32_t prev_type_offset;
    std::int32_t last_gain_index;  // the running level before this frame's gains
    std::int32_t gain_indices[4];
    float gains[4];
    std::int32_t seed;  // the delayed-decision quantiser picks its own
};

FrameStart frame_start(const SilkEncoderState* st, const SilkEncoderFrameControl* fc,
                       std::int32_t running_gain_index) {
    FrameStart start;
    std::memcpy(&start.nsq, &st->nsq, sizeof(start.nsq));
    std::memcpy(&start.range_enc, &st->range_enc, sizeof(start.range_enc));
    start.prev_type_offset = st->prev_type_offset;
    start.last_gain_index = running_gain_index;
    std::memcpy(start.gain_indices, fc->ix.gain_indices, sizeof(start.gain_indices));
    std::memcpy(start.gains, fc->gains, sizeof(start.gains));
    start.seed = fc->ix.seed;
    return start;
}

void back_to(const FrameStart* start, SilkEncoderState* st, SilkEncoderFrameControl* fc) {
    std::memcpy(&st->nsq, &start->nsq, sizeof(start->nsq));
    std::memcpy(&st->range_enc, &start->range_enc, sizeof(start->range_enc));
    st->prev_type_offset = start->prev_type_offset;
    st->shape.last_gain_index = start->last_gain_index;
    std::memcpy(fc->ix.gain_indices, start->gain_indices, sizeof(start->gain_indices));
    std::memcpy(fc->gains, start->gains, sizeof(start->gains));
    fc->ix.seed = start->seed;
}

}  // namespace

void silk_lbrr_decide(const SilkEncoderState* st, SilkEncoderFrameControl* fc) {
    fc->lbrr_usage = st->lbrr_enabled && st->speech_activity > 0.5f && st->packet_loss_percent > 1 ? 1 : 0;
}

void silk_encode_lbrr_frame(SilkEncoderState* st, SilkEncoderFrameControl* fc, std::uint8_t* lbrr,
                            std::int16_t* lbrr_bytes, const float* prefiltered) {
    silk_lbrr_decide(st, fc);
    if (!st->lbrr_enabled) {
        *lbrr_bytes = 0;
        return;
    }
    std::int32_t gain_indices[4];
    float gains[4];
    std::memcpy(gain_indices, fc->ix.gain_indices, sizeof(gain_indices));
    std::memcpy(gains, fc->gains, sizeof(gains));
    const std::int32_t prev_type_offset = st->prev_type_offset;
    const std::int32_t ltp_scale_index = fc->ix.ltp_scale_index;

    if (st->complexity > 0 && st->target_bitrate > lbrr_excitation_rate(st->internal_khz)) {
        if (st->frames_in_payload == 0) {
            // A receiver that lost the packet starts the copy from where the
            // packet before left it: the quantiser state before this frame.
            std::memcpy(&st->nsq_lbrr, &st->nsq, sizeof(SilkNsqState));
            st->lbrr_prev_last_gain_index = st->shape.last_gain_index;
            std::int32_t g = fc->ix.gain_indices[0] + st->lbrr_gain_increases;
            fc->ix.gain_indices[0] = g < 0 ? 0 : g > 63 ? 63 : g;
        }
        std::int32_t gains_q16[4];
        silk_dequantize_gains(gains_q16, fc->ix.gain_indices, &st->lbrr_prev_last_gain_index, st->frames_in_payload);
        for (int k = 0; k < 4; ++k) fc->gains[k] = static_cast<float>(gains_q16[k]) / 65536.0f;
        silk_quantize_excitation(st, fc, prefiltered, st->pulses_lbrr, 1);
    } else {
        std::memset(st->pulses_lbrr, 0, sizeof(std::int8_t) * static_cast<std::size_t>(st->frame_length));
        fc->ix.ltp_scale_index = 0;
    }

    if (st->frames_in_payload == 0) {
        silk_range_writer_init(&st->range_enc_lbrr);
        st->bytes_in_payload = 0;
    }
    write_frame(st, &fc->ix, &st->range_enc_lbrr, st->pulses_lbrr);

    const std::int32_t frames = st->range_enc_lbrr.error != 0 ? 0 : st->frames_in_payload + 1;
    if (20 * frames >= st->packet_size_ms) {
        silk_range_write_symbol(&st->range_enc_lbrr, 0, SILK_TERMINATION_CDF.data());
        const std::int32_t n = finish_into(&st->range_enc_lbrr, lbrr, *lbrr_bytes);
        *lbrr_bytes = static_cast<std::int16_t>(n > 0 ? n : 0);
    } else {
        *lbrr_bytes = 0;
        silk_range_write_symbol(&st->range_enc_lbrr, 1, SILK_TERMINATION_CDF.data());
    }

    std::memcpy(fc->ix.gain_indices, gain_indices, sizeof(gain_indices));
    std::memcpy(fc->gains, gains, sizeof(gains));
    fc->ix.ltp_scale_index = ltp_scale_index;
    st->prev_type_offset = prev_type_offset;
}

std::int32_t silk_encode_frame(SilkEncoderState* st, std::uint8_t* packet, std::int16_t* packet_bytes,
                               const std::int16_t* frame) {
    const std::int32_t L = st->frame_length;
    const std::int32_t ahead = 5 * st->internal_khz;
    const std::int32_t capacity = *packet_bytes > 0 ? *packet_bytes : 0;
    *packet_bytes = 0;

    SilkEncoderFrameControl fc;
    std::memset(&fc, 0, sizeof(fc));
    fc.ix.seed = st->frame_counter & 3;
    st->frame_counter += 1;

    silk_vad_float(st, &fc, frame);

    std::int16_t high_passed[SILK_MAX_FRAME];
    std::int16_t low_passed[SILK_MAX_FRAME];
    silk_variable_highpass(st, &fc, high_passed, frame);
    silk_transition_lowpass(&st->transition_lp, low_passed, high_passed, L);

    // The frame analysed and coded lags the newest input by the 5 ms look-ahead.
    float* x_frame = st->x_buffer + L;
    for (std::int32_t i = 0; i < L; ++i) x_frame[ahead + i] = low_passed[i];
    // A faint fixed pattern keeps the analysis of digital silence away from
    // zero energy.
    for (int k = 0; k < 8; ++k) x_frame[ahead + k * (L >> 3)] += (k & 2) ? -1e-6f : 1e-6f;

    float residual[2 * SILK_MAX_FRAME + 2 * 24];
    silk_find_pitch_lags(st, &fc, residual, x_frame);
    silk_noise_shape_analysis(st, &fc, residual + L, x_frame);
    float prefiltered[SILK_MAX_FRAME];
    silk_prefilter(st, &fc, prefiltered, x_frame);
    silk_find_pred_coefs(st, &fc, residual);
    const std::int32_t running_gain_index = st->shape.last_gain_index;
    silk_process_gains(st, &fc);

    std::uint8_t lbrr[SILK_RANGE_BUFFER_BYTES];
    std::int16_t lbrr_bytes = SILK_RANGE_BUFFER_BYTES;
    silk_encode_lbrr_frame(st, &fc, lbrr, &lbrr_bytes, prefiltered);

    // DTX: after five inactive frames the encoder goes quiet, and after each
    // twenty quiet frames of a long pause one is sent to refresh the far end.
    if (st->speech_activity < 0.1f) {
        st->vad_flag = 0;
        st->no_speech_counter += 1;
        if (st->no_speech_counter > 25) {
            st->no_speech_counter = 5;
            st->in_dtx = 0;
        } else if (st->no_speech_counter > 5) {
            st->in_dtx = 1;
        }
    } else {
        st->no_speech_counter = 0;
        st->in_dtx = 0;
        st->vad_flag = 1;
    }

    if (st->frames_in_payload == 0) {
        silk_range_writer_init(&st->range_enc);
        st->bytes_in_payload = 0;
    }
    // Kept to code the frame again should it not fit.
    const FrameStart start = frame_start(st, &fc, running_gain_index);
    silk_quantize_excitation(st, &fc, prefiltered, st->pulses, 0);
    write_frame(st, &fc.ix, &st->range_enc, st->pulses);

    // A frame that leaves too little room is coded again from where it began
    // with higher gains, hence fewer pulses, and at last with none: that pass
    // fits, as every frame before it left room for this one without pulses,
    // and it is the last.  The passes with pulses reach the top gains within
    // their bound; the bound stands should they ever not.
    std::int32_t raised = 0;
    for (std::int32_t pass = 0; pass <= PASSES_WITH_PULSES; ++pass) {
        const std::int32_t over = bytes_over(st);
        if (over <= 0) break;
        back_to(&start, st, &fc);
        const bool with_pulses = pass < PASSES_WITH_PULSES && raised < MOST_RAISED_LEVELS;
        // About 0.2 bits a sample for each level, where pulses are many.
        if (with_pulses) raised = next_raise(raised, 1 + 40 * over / L);
        // Without pulses the frame keeps its own gains: they are the noise's.
        std::int32_t gains_q16[4];
        silk_raise_gains(fc.ix.gain_indices, gains_q16, &st->shape.last_gain_index, st->frames_in_payload,
                         with_pulses ? raised : 0);
        for (int k = 0; k < 4; ++k) fc.gains[k] = static_cast<float>(gains_q16[k]) / 65536.0f;
        if (with_pulses) {
            silk_quantize_excitation(st, &fc, prefiltered, st->pulses, 0);
        } else {
            silk_quantize_without_pulses(st, &fc, prefiltered, st->pulses);
        }
        write_frame(st, &fc.ix, &st->range_enc, st->pulses);
        if (!with_pulses) break;
    }

    std::memmove(st->x_buffer, x_frame, sizeof(float) * static_cast<std::size_t>(L + ahead));
    st->prev_signal_type = fc.ix.signal_type;
    st->prev_lag = fc.pitch_lags[3];
    st->first_frame_after_reset = 0;
    st->frames_in_payload = st->range_enc.error != 0 ? 0 : st->frames_in_payload + 1;

    std::int32_t result = SILK_ENC_OK;
    std::int32_t n = 0;
    if (st->frames_in_payload > 0 && 20 * st->frames_in_payload >= st->packet_size_ms) {
        // The slot whose copy this packet may carry: the previous packet's.
        std::int32_t idx = (st->oldest_lbrr_index + 1) & 1;
        std::int32_t terminator = 0;
        if (st->lbrr_buffers[idx].usage == 1 && st->lbrr_buffers[idx].byte_count > 0) terminator = 2;
        if (st->lbrr_buffers[st->oldest_lbrr_index].usage == 2 &&
            st->lbrr_buffers[st->oldest_lbrr_index].byte_count > 0) {
            terminator = 3;
            idx = st->oldest_lbrr_index;
        }
        // The terminator announces the copy only once the copy is known to
        // fit behind the packet, in the caller's buffer and in the largest
        // payload a decoder takes; otherwise the packet goes without it.
        bool with_copy = false;
        if (terminator > 1) {
            SilkRangeCoder trial;
            std::memcpy(&trial, &st->range_enc, sizeof(trial));
            silk_range_write_symbol(&trial, terminator, SILK_TERMINATION_CDF.data());
            std::int32_t used = 0;
            silk_range_bytes_used(&trial, &used);
            const std::int32_t with_copy_bytes = used + st->lbrr_buffers[idx].byte_count;
            if (trial.error == 0 && with_copy_bytes <= capacity && with_copy_bytes <= SILK_RANGE_BUFFER_BYTES) {
                std::memcpy(&st->range_enc, &trial, sizeof(trial));
                with_copy = true;
            }
        }
        if (!with_copy) silk_range_write_symbol(&st->range_enc, 0, SILK_TERMINATION_CDF.data());

        if (st->range_enc.error != 0) {
            result = SILK_ENC_ERR_RANGE_CODER;
        } else {
            n = finish_into(&st->range_enc, packet, capacity);
            if (n < 0) {
                // Too big for the caller's buffer: the packet is dropped, never cut.
                n = 0;
                result = st->range_enc.error != 0 ? SILK_ENC_ERR_RANGE_CODER : SILK_ENC_ERR_BUFFER;
            } else {
                if (with_copy) {
                    const SilkLbrrBuffer& slot = st->lbrr_buffers[idx];
                    std::memcpy(packet + n, slot.payload, static_cast<std::size_t>(slot.byte_count));
                    n += slot.byte_count;
                }
                *packet_bytes = static_cast<std::int16_t>(n);
            }
            // This packet's copy is kept even when the packet itself was
            // dropped: the next packet announces the copy of the one before
            // it, and a receiver that never got this one needs exactly that.
            SilkLbrrBuffer& mine = st->lbrr_buffers[st->oldest_lbrr_index];
            mine.byte_count = lbrr_bytes;
            if (lbrr_bytes > 0) std::memcpy(mine.payload, lbrr, static_cast<std::size_t>(lbrr_bytes));
            mine.usage = fc.lbrr_usage;
            st->oldest_lbrr_index = (st->oldest_lbrr_index + 1) & 1;
        }
        st->frames_in_payload = 0;
    } else {
        silk_range_write_symbol(&st->range_enc, 1, SILK_TERMINATION_CDF.data());
        silk_range_bytes_used(&st->range_enc, &n);
        if (st->range_enc.error != 0) {
            result = SILK_ENC_ERR_RANGE_CODER;
            st->frames_in_payload = 0;
        }
    }

    float buffered = st->buffered_in_channel_ms +
                     8000.0f * static_cast<float>(n - st->bytes_in_payload) / static_cast<float>(st->target_bitrate) -
                     20.0f;
    st->buffered_in_channel_ms = buffered < 0.0f ? 0.0f : buffered > 100.0f ? 100.0f : buffered;
    st->bytes_in_payload = n;

    if (st->speech_activity > 0.7f && st->swb_detector.active_speech_ms < 2147483647 - 20) {
        st->swb_detector.active_speech_ms += 20;
    } else if (st->speech_activity > 0.7f) {
        st->swb_detector.active_speech_ms = 2147483647;
    }
    return result;
}
