// Decoder entry points: state set-up, the walk over a packet's frames, the
// per-frame flow and the internal-rate switch.
#include <cstring>

#include "codec/silk/internal.h"

using namespace silk;

static_assert(sizeof(SilkDecoderState) == 13680, "the decoder state keeps its published size");

namespace {
constexpr std::int32_t ENCODER_STATE_BYTES = 26136;

// What a rate switch resets.  A packet whose first frame switches the rate but
// then turns out corrupt must leave the decoder as it was, so these are kept
// aside while that frame is read.
struct RateSnapshot {
    std::int32_t internal_khz, frame_length, subframe_length, lpc_order;
    std::int32_t lpc_history[16];
    std::int16_t history[480];
    std::int32_t prev_lag, last_gain_index, prev_signal_type, first_frame_after_reset;
    std::int32_t prev_nlsf_q15[16];
    std::int32_t nlsf_codebooks[2];
    std::int32_t hp_a, hp_b;
};

void take_snapshot(RateSnapshot* s, const SilkDecoderState* st) {
    s->internal_khz = st->internal_khz;
    s->frame_length = st->frame_length;
    s->subframe_length = st->subframe_length;
    s->lpc_order = st->lpc_order;
    std::memcpy(s->lpc_history, st->lpc_state_q14, sizeof(s->lpc_history));
    std::memcpy(s->history, st->history, sizeof(s->history));
    s->prev_lag = st->prev_lag;
    s->last_gain_index = st->last_gain_index;
    s->prev_signal_type = st->prev_signal_type;
    s->first_frame_after_reset = st->first_frame_after_reset;
    std::memcpy(s->prev_nlsf_q15, st->prev_nlsf_q15, sizeof(s->prev_nlsf_q15));
    std::memcpy(s->nlsf_codebooks, st->nlsf_codebooks, sizeof(s->nlsf_codebooks));
    s->hp_a = st->hp_a;
    s->hp_b = st->hp_b;
}

void restore_snapshot(SilkDecoderState* st, const RateSnapshot* s) {
    st->internal_khz = s->internal_khz;
    st->frame_length = s->frame_length;
    st->subframe_length = s->subframe_length;
    st->lpc_order = s->lpc_order;
    std::memcpy(st->lpc_state_q14, s->lpc_history, sizeof(s->lpc_history));
    std::memcpy(st->history, s->history, sizeof(s->history));
    st->prev_lag = s->prev_lag;
    st->last_gain_index = s->last_gain_index;
    st->prev_signal_type = s->prev_signal_type;
    st->first_frame_after_reset = s->first_frame_after_reset;
    std::memcpy(st->prev_nlsf_q15, s->prev_nlsf_q15, sizeof(s->prev_nlsf_q15));
    std::memcpy(st->nlsf_codebooks, s->nlsf_codebooks, sizeof(s->nlsf_codebooks));
    st->hp_a = s->hp_a;
    st->hp_b = s->hp_b;
}

int rate_row(std::int32_t khz) {
    switch (khz) {
    case 8: return 0;
    case 12: return 1;
    case 16: return 2;
    case 24: return 3;
    default: return -1;
    }
}
}  // namespace

const SilkNlsfCodebook* silk_nlsf_codebook(const SilkDecoderState* st, std::int32_t signal_type) {
    if (st->nlsf_codebooks[signal_type & 1] == 10) {
        return signal_type == 0 ? &SILK_NLSF_CB_10_VOICED : &SILK_NLSF_CB_10_UNVOICED;
    }
    return signal_type == 0 ? &SILK_NLSF_CB_16_VOICED : &SILK_NLSF_CB_16_UNVOICED;
}

std::int32_t silk_decoder_size(std::int32_t* size) {
    *size = static_cast<std::int32_t>(sizeof(SilkDecoderState));
    return 0;
}

std::int32_t silk_encoder_size(std::int32_t* size) {
    *size = ENCODER_STATE_BYTES;
    return 0;
}

const char* silk_version() {
    return "1.0.9";
}

void silk_set_internal_rate(SilkDecoderState* st, std::int32_t khz) {
    if (khz == st->internal_khz) return;
    st->internal_khz = khz;
    st->frame_length = 20 * khz;
    st->subframe_length = 5 * khz;
    std::memset(st->lpc_state_q14, 0, 16 * sizeof(std::int32_t));
    for (int i = 0; i < 480; ++i) st->history[i] = 0;
    st->prev_lag = 100;
    st->last_gain_index = 1;
    st->prev_signal_type = 0;
    st->first_frame_after_reset = 1;
    for (std::int32_t& v : st->prev_nlsf_q15) v = 0;
    if (khz == 8) {
        st->lpc_order = 10;
    } else {
        st->lpc_order = 16;
    }
    st->nlsf_codebooks[0] = st->lpc_order;
    st->nlsf_codebooks[1] = st->lpc_order;
    const int row = rate_row(khz);
    if (row >= 0) {
        st->hp_a = static_cast<std::int16_t>(row);
        st->hp_b = 0;
    }
}

std::int32_t silk_clear_decoder_state(SilkDecoderState* st) {
    std::memset(st, 0, sizeof(*st));
    silk_set_internal_rate(st, 24);
    st->first_frame_after_reset = 1;
    st->prev_inv_gain_q16 = 65536;
    silk_comfort_noise_reset(st);
    silk_loss_reset(st);
    return 0;
}

std::int32_t silk_decoder_init(SilkDecoderState* st) {
    return silk_clear_decoder_state(st);
}

std::int32_t silk_process_frame(SilkDecoderState* st, std::int16_t* out, std::int16_t* count,
                                const std::uint8_t* payload, std::int32_t length, std::int32_t lost,
                                std::int32_t* bytes_used) {
    SilkFrameParams p;
    std::memset(&p, 0, sizeof(p));
    std::int32_t pulses[SILK_MAX_FRAME];
    std::int32_t result = 0;
    *bytes_used = 0;
    std::int32_t n = st->frame_length;

    if (lost == 0) {
        const std::int32_t old_khz = st->internal_khz;
        const std::int32_t old_length = st->frame_length;
        RateSnapshot snapshot;
        if (st->frames_decoded == 0) {
            take_snapshot(&snapshot, st);
            silk_range_reader_init(&st->range_coder, payload, static_cast<std::uint32_t>(length));
        }
        silk_read_frame_params(st, &p, pulses, 1);
        if (st->range_coder.error != 0) {
            st->bytes_left = 0;
            // The rate only changes on a packet's first frame, where the snapshot was taken.
            if (st->internal_khz != old_khz) restore_snapshot(st, &snapshot);
            *bytes_used = length;
            result = st->range_coder.error == SILK_RANGE_ERR_TOO_LONG ? SILK_DEC_ERR_PAYLOAD_TOO_LONG
                                                                      : SILK_DEC_ERR_CORRUPT;
            // Concealment works from the last good frame's record; drop whatever
            // the failed read left in the parameter record.
            std::memset(&p, 0, sizeof(p));
            silk_loss_handler(st, &p, out, old_length, 1);
            n = old_length;
        } else {
            *bytes_used = length - st->bytes_left;
            st->frames_decoded += 1;
            n = st->frame_length;
            silk_synthesize_frame(st, &p, out, pulses);
            silk_loss_handler(st, &p, out, n, 0);
            st->loss_count = 0;
            st->first_frame_after_reset = 0;
            st->prev_signal_type = p.signal_type;
        }
    } else if (lost == 1) {
        silk_loss_handler(st, &p, out, n, 1);
    }

    std::memcpy(st->history, out, sizeof(std::int16_t) * n);
    silk_loss_glue(st, &p, out, n);
    silk_comfort_noise(st, &p, out, n);
    silk_biquad_filter(out, SILK_HP_B.data(), SILK_HP_A[st->hp_a].data(), st->hp_state, out, n);
    *count = static_cast<std::int16_t>(n);
    st->prev_lag = p.pitch_lags[3];
    return result;
}

std::int32_t silk_decode_next_frame(SilkDecoderState* st, SilkDecoderControl* control, std::int32_t lost,
                                    const std::uint8_t* payload, std::int32_t length, std::int16_t* out,
                                    std::int16_t* count) {
    // A rate the decoder cannot serve is refused before anything changes.
    if (static_cast<std::uint32_t>(control->api_rate - 8000) > 40000u) return SILK_DEC_ERR_RATE;

    const std::int32_t old_khz = st->internal_khz;
    std::int16_t local[2 * SILK_MAX_FRAME];
    // The frame is synthesised at the internal rate, which its own header may
    // raise above the output rate: only an output rate no internal rate
    // exceeds lets it go straight into `out` without landing past the samples
    // the call reports.
    constexpr std::int32_t kHighestInternalRate = 24000;
    std::int16_t* target = control->api_rate < kHighestInternalRate ? local : out;
    std::int32_t pending = 0;

    if (st->more_frames == 0) {
        st->frames_decoded = 0;
        // A negative length is left to the range decoder, which rejects it as
        // too long once the frame is read.
        if (lost == 0 && length > SILK_RANGE_BUFFER_BYTES) {
            pending = SILK_DEC_ERR_PAYLOAD_TOO_LONG;
            lost = 1;
        }
    }

    std::int32_t used = 0;
    std::int16_t n = 0;
    std::int32_t result = silk_process_frame(st, target, &n, payload, length, lost, &used);

    if (used != 0) {
        if (st->bytes_left > 0 && st->termination == 1 && st->frames_decoded < 5) {
            st->more_frames = 1;
        } else {
            st->more_frames = 0;
            st->frames_in_packet = st->frames_decoded;
            if (st->vad_flag == 1) {
                if (st->termination == 0) {
                    st->no_fec_counter += 1;
                    if (st->no_fec_counter > 10) st->fec_offset = 0;
                } else if (st->termination == 2) {
                    st->fec_offset = 1;
                    st->no_fec_counter = 0;
                } else if (st->termination == 3) {
                    st->fec_offset = 2;
                    st->no_fec_counter = 0;
                }
            }
        }
    }

    result += pending;
    const std::int32_t api = control->api_rate;
    const std::int32_t internal = st->internal_khz * 1000;
    if (api != internal) {
        std::int16_t copy[2 * SILK_MAX_FRAME];
        std::memcpy(copy, target, sizeof(std::int16_t) * n);
        if (st->internal_khz != old_khz || api != st->prev_api_rate) {
            result += silk_resampler_setup(&st->resampler, internal, api);
        }
        result += silk_resampler_run(&st->resampler, out, copy, n);
        n = static_cast<std::int16_t>(static_cast<std::int32_t>(n) * api / internal);
    } else if (target == local) {
        std::memcpy(out, target, sizeof(std::int16_t) * n);
    }
    *count = n;

    st->prev_api_rate = api;
    control->frame_samples = static_cast<std::uint16_t>(api / 50);
    control->packet_frames = st->frames_in_packet;
    control->fec_lag = st->fec_offset;
    control->more_frames = st->more_frames;
    return result;
}

void silk_packet_contents(const std::uint8_t* payload, std::int32_t length, SilkPacketContents* contents) {
    SilkDecoderState st;
    std::memset(&st, 0, sizeof(st));
    std::memset(contents, 0, sizeof(*contents));
    silk_range_reader_init(&st.range_coder, payload, static_cast<std::uint32_t>(length));
    SilkFrameParams p;
    std::int32_t pulses[SILK_MAX_FRAME];
    for (;;) {
        std::memset(&p, 0, sizeof(p));
        silk_read_frame_params(&st, &p, pulses, 0);
        if (st.range_coder.error != 0) {
            std::memset(contents, 0, sizeof(*contents));
            contents->corrupt = 1;
            return;
        }
        if (st.frames_decoded < 5) {
            contents->vad_flags[st.frames_decoded] = st.vad_flag;
            contents->signal_types[st.frames_decoded] = p.signal_type;
        }
        if (st.bytes_left > 0 && st.termination == 1 && st.frames_decoded < 5) {
            st.frames_decoded += 1;
        } else {
            break;
        }
    }
    if (st.termination == 1 || st.frames_decoded >= 5) {
        std::memset(contents, 0, sizeof(*contents));
        contents->corrupt = 1;
        return;
    }
    contents->frames = st.frames_decoded + 1;
    contents->internal_khz = st.internal_khz;
    contents->fec_code = st.termination == 0 ? 0 : st.termination - 1;
}

void silk_find_fec_payload(const std::uint8_t* payload, std::int32_t length, std::int32_t lost_offset,
                           std::uint8_t* out, std::int16_t* count) {
    *count = 0;
    if (lost_offset != 1 && lost_offset != 2) return;
    SilkDecoderState st;
    std::memset(&st, 0, sizeof(st));
    silk_range_reader_init(&st.range_coder, payload, static_cast<std::uint32_t>(length));
    SilkFrameParams p;
    std::int32_t pulses[SILK_MAX_FRAME];
    for (int frame = 0; frame < 5; ++frame) {
        std::memset(&p, 0, sizeof(p));
        silk_read_frame_params(&st, &p, pulses, 0);
        if (st.range_coder.error != 0) return;
        if (((st.termination - 1) & lost_offset) != 0 && st.termination > 0) {
            if (st.bytes_left < 0) return;
            *count = static_cast<std::int16_t>(st.bytes_left);
            std::memcpy(out, payload + length - st.bytes_left, static_cast<std::size_t>(st.bytes_left));
            return;
        }
        if (st.bytes_left > 0 && st.termination == 1) {
            st.frames_decoded += 1;
        } else {
            return;
        }
    }
}
