// Decoder entry points: state set-up, the walk over a packet's frames, the
// per-frame flow and the internal-rate switch.
#include <cstring>

#include "codec/silk/internal.h"

using namespace silk;

// A changed field that alters the size stops the build here; silk_decoder_size reports the same
// number to callers.
static_assert(sizeof(SilkDecoderState) == 13680, "the decoder state keeps its published size");

namespace {

// Gives the row of the high-pass coefficients for a rate, or -1 for a rate without one, in which
// case the caller keeps the row it had.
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

std::int32_t silk_decoder_size(std::int32_t* size) {
    *size = static_cast<std::int32_t>(sizeof(SilkDecoderState));
    return 0;
}

const char* silk_version() {
    return "1.0.9";
}

// Returns at once for the current rate, so the signal memory survives from frame to frame and is
// cleared only by a real change. A frame is 20 ms in four subframes: 24 kHz gives 480 and 120
// samples.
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
        // Despite its name, hp_a holds the row number with which silk_process_frame picks the
        // feedback coefficients.
        st->hp_a = static_cast<std::int16_t>(row);
        st->hp_b = 0;
    }
}

std::int32_t silk_clear_decoder_state(SilkDecoderState* st) {
    // The order matters. Zeroing makes the stored rate 0, so that setting 24 is a change and does
    // its full work; the two resets below then need the filter order and frame length it has set.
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

// Runs one frame: read and synthesise it, or replace it, then apply in turn the fade after a loss,
// the comfort noise and the high-pass filter. The count returned is at the internal rate.
std::int32_t silk_process_frame(SilkDecoderState* st, std::int16_t* out, std::int16_t* count,
                                const std::uint8_t* payload, std::int32_t length, std::int32_t lost,
                                std::int32_t* bytes_used) {
    SilkFrameParams p;
    std::memset(&p, 0, sizeof(p));
    std::int32_t pulses[SILK_MAX_FRAME];
    std::int32_t result = 0;
    *bytes_used = 0;
    // The length at the old rate, right for a replaced frame; a good frame may change the rate, so
    // it is read again below.
    std::int32_t n = st->frame_length;

    if (lost == 0) {
        // The frames of a packet share one coded stream, so the reader starts only with the first;
        // later ones go on where it stopped.
        if (st->frames_decoded == 0) {
            silk_range_reader_init(&st->range_coder, payload, static_cast<std::uint32_t>(length));
        }
        SilkFrameIndices ix;
        std::int32_t khz = 0;
        // Only reads: the new rate comes back in khz and is applied after the error check.
        silk_read_frame_indices(st, &khz, &ix, pulses);
        if (st->range_coder.error != 0) {
            // Nothing of the frame was applied: the decoder conceals at the rate it had.
            st->bytes_left = 0;
            *bytes_used = length;
            result = st->range_coder.error == SILK_RANGE_ERR_TOO_LONG ? SILK_DEC_ERR_PAYLOAD_TOO_LONG
                                                                      : SILK_DEC_ERR_CORRUPT;
            silk_loss_handler(st, &p, out, n, 1);
        } else {
            *bytes_used = length - st->bytes_left;
            silk_decode_frame_params(st, khz, &ix, &p);
            st->frames_decoded += 1;
            n = st->frame_length;
            silk_synthesize_frame(st, &p, out, pulses);
            silk_loss_handler(st, &p, out, n, 0);
            // Must be cleared before the steps after this branch, which take a non-zero count as a
            // sign that the frame was replaced.
            st->loss_count = 0;
            st->first_frame_after_reset = 0;
            st->prev_signal_type = p.signal_type;
        }
    } else if (lost == 1) {
        silk_loss_handler(st, &p, out, n, 1);
    }

    // Keeps the frame as synthesised, before the fade, noise and high-pass filter change the
    // output.
    std::memcpy(st->history, out, sizeof(std::int16_t) * n);
    silk_loss_glue(st, &p, out, n);
    silk_comfort_noise(st, &p, out, n);
    silk_biquad_filter(out, SILK_HP_B.data(), SILK_HP_A[st->hp_a].data(), st->hp_state, out, n);
    *count = static_cast<std::int16_t>(n);
    // Comes from the decoded parameters or, after a loss, from the lag the replacement ended with.
    st->prev_lag = p.pitch_lags[3];
    return result;
}

// Decodes or replaces one 20 ms frame and brings it to the output rate. The unsigned comparison
// checks both ends at once: 8000 to 48000 pass, and 7999 wraps to a huge number. While more_frames
// is 1, the caller passes the same packet again for its next frame.
std::int32_t silk_decode_next_frame(SilkDecoderState* st, SilkDecoderControl* control, std::int32_t lost,
                                    const std::uint8_t* payload, std::int32_t length, std::int16_t* out,
                                    std::int16_t* count) {
    // A rate the decoder cannot serve is refused before anything changes.
    if (static_cast<std::uint32_t>(control->api_rate - 8000) > 40000u) return SILK_DEC_ERR_RATE;

    // Remembered because the frame's header can change the rate, and the resampler must then be
    // set up anew.
    const std::int32_t old_khz = st->internal_khz;
    std::int16_t local[2 * SILK_MAX_FRAME];
    // The frame is synthesised at the internal rate, which its own header may
    // raise above the output rate: only an output rate no internal rate
    // exceeds lets it go straight into `out` without landing past the samples
    // the call reports.
    constexpr std::int32_t kHighestInternalRate = 24000;
    std::int16_t* target = control->api_rate < kHighestInternalRate ? local : out;
    std::int32_t pending = 0;

    // A new packet starts here; the zero count makes silk_process_frame start its reader. A packet
    // over the size limit is treated as lost, and its error is added to the result at the end.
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

    // A lost frame reports no bytes used and so leaves the packet's bookkeeping as it was.
    if (used != 0) {
        // The packet goes on only if bytes are left, the frame announces another and fewer than
        // five have been decoded.
        if (st->bytes_left > 0 && st->termination == 1 && st->frames_decoded < 5) {
            st->more_frames = 1;
        } else {
            st->more_frames = 0;
            st->frames_in_packet = st->frames_decoded;
            // Only packets that end in active speech steer the offset. Termination 2 means
            // redundant data one packet back, 3 means two; the offset is dropped after the
            // eleventh packet in a row without any.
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
        // The input is copied because it may already lie in out, which the resampler writes to.
        std::int16_t copy[2 * SILK_MAX_FRAME];
        std::memcpy(copy, target, sizeof(std::int16_t) * n);
        if (st->internal_khz != old_khz || api != st->prev_api_rate) {
            result += silk_resampler_setup(&st->resampler, internal, api);
        }
        result += silk_resampler_run(&st->resampler, out, copy, n);
        // Rescales the count: 480 samples at 24 kHz become 960 at 48 kHz, or 882 at 44.1 kHz.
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

// Walks through the packet's frames on a scratch state and reports on them without making sound.
// On an error the partial findings are wiped and only the corrupt flag is set.
void silk_packet_contents(const std::uint8_t* payload, std::int32_t length, SilkPacketContents* contents) {
    SilkDecoderState st;
    std::memset(&st, 0, sizeof(st));
    std::memset(contents, 0, sizeof(*contents));
    silk_range_reader_init(&st.range_coder, payload, static_cast<std::uint32_t>(length));
    SilkFrameIndices ix;
    std::int32_t pulses[SILK_MAX_FRAME];
    for (;;) {
        std::int32_t khz = 0;
        silk_read_frame_indices(&st, &khz, &ix, pulses);
        if (st.range_coder.error != 0) {
            std::memset(contents, 0, sizeof(*contents));
            contents->corrupt = 1;
            return;
        }
        // Frames count from 0 here, so entries 0 to 4 are filled; a sixth frame is read but not
        // recorded, and makes the packet corrupt below.
        if (st.frames_decoded < 5) {
            contents->vad_flags[st.frames_decoded] = st.vad_flag;
            contents->signal_types[st.frames_decoded] = ix.signal_type;
        }
        // Later frames of the packet are read at the rate of its first.
        silk_set_internal_rate(&st, khz);
        if (st.bytes_left > 0 && st.termination == 1 && st.frames_decoded < 5) {
            st.frames_decoded += 1;
        } else {
            break;
        }
    }
    // A last frame that still announces another, or a walk past five frames, does not form a whole
    // packet.
    if (st.termination == 1 || st.frames_decoded >= 5) {
        std::memset(contents, 0, sizeof(*contents));
        contents->corrupt = 1;
        return;
    }
    contents->frames = st.frames_decoded + 1;
    contents->internal_khz = st.internal_khz;
    // Termination 2 becomes 1 and 3 becomes 2, the same numbering as lost_offset in
    // silk_find_fec_payload.
    contents->fec_code = st.termination == 0 ? 0 : st.termination - 1;
}

void silk_find_fec_payload(const std::uint8_t* payload, std::int32_t length, std::int32_t lost_offset,
                           std::uint8_t* out, std::int16_t* count) {
    *count = 0;
    // Redundant data reaches one or two packets back, so other offsets return with a count of
    // zero.
    if (lost_offset != 1 && lost_offset != 2) return;
    SilkDecoderState st;
    std::memset(&st, 0, sizeof(st));
    silk_range_reader_init(&st.range_coder, payload, static_cast<std::uint32_t>(length));
    SilkFrameIndices ix;
    std::int32_t pulses[SILK_MAX_FRAME];
    // Frames follow one another while bytes are left and the frame says more
    // come.  A frame of this format takes well over a byte, so no more frames
    // than payload bytes are read, however the stream was made.
    for (std::int32_t frame = 0; frame <= length; ++frame) {
        std::int32_t khz = 0;
        silk_read_frame_indices(&st, &khz, &ix, pulses);
        if (st.range_coder.error != 0) return;
        silk_set_internal_rate(&st, khz);
        // Termination 2 matches offset 1, and 3 matches offset 2. The second test is needed
        // because termination 0 gives -1, whose bits match either offset.
        if (((st.termination - 1) & lost_offset) != 0 && st.termination > 0) {
            if (st.bytes_left < 0) return;
            *count = static_cast<std::int16_t>(st.bytes_left);
            // The redundant data is the tail of the packet: with 100 bytes and 30 left, the copy
            // starts at byte 70. The caller's buffer must have room for it.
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
