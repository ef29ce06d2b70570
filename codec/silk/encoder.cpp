// Encoder entry points: state set-up, the settings query, and silk_encode,
// which checks the caller's settings, configures the encoder once per packet,
// brings the input to the internal rate and hands every full 20 ms frame to
// the frame encoder.
#include <cmath>
#include <cstring>

#include "codec/silk/internal.h"

// Any change to a state field that alters the size stops the build here, since silk_encoder_size
// hands this size out to callers.
static_assert(sizeof(SilkEncoderState) == 26136, "the encoder state keeps its published size");

namespace {

bool valid_api_rate(std::int32_t rate) {
    switch (rate) {
    case 8000: case 12000: case 16000: case 24000: case 32000: case 44100: case 48000: return true;
    default: return false;
    }
}

bool valid_internal_rate(std::int32_t rate) {
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000;
}

// Three sections picking out the band above 8 kHz, Q13.
constexpr std::int16_t SWB_B[3][3] = {{575, -948, 575}, {575, -221, 575}, {575, 104, 575}};
// Feedback pairs, row for row with SWB_B; in Q13 a value of 8192 is 1.0.
constexpr std::int16_t SWB_A[3][2] = {{14613, 6868}, {12883, 7337}, {11586, 7911}};

}  // namespace

std::int32_t silk_encoder_size(std::int32_t* size) {
    if (size == nullptr) return SILK_ENC_ERR_ARGUMENT;
    *size = static_cast<std::int32_t>(sizeof(SilkEncoderState));
    return 0;
}

// The memset also wipes rates, packet size and buffered input, so every non-zero starting value
// has to be set after it.
std::int32_t silk_encoder_reset_state(SilkEncoderState* st) {
    std::memset(st, 0, sizeof(*st));
    st->hp_smooth1 = 6.1292830f;  // log2(70 Hz)
    st->hp_smooth2 = 6.1292830f;
    st->first_frame_after_reset = 1;
    // 65536 is 1.0 in Q16: the main and the LBRR quantiser both start from unity rather than from
    // the zero of the memset.
    st->nsq.previous_inverse_gain_q16 = 65536;
    st->nsq_lbrr.previous_inverse_gain_q16 = 65536;
    return silk_vad_init(&st->vad);
}

// The control comes back describing a freshly zeroed state, so its rates are 0 and the caller must
// fill them in before silk_encode, which refuses a rate of 0.
std::int32_t silk_encoder_init(SilkEncoderState* st, SilkEncoderControl* control) {
    if (st == nullptr || control == nullptr) return SILK_ENC_ERR_ARGUMENT;
    const std::int32_t r = silk_encoder_reset_state(st);
    silk_encoder_query(st, control);
    return r;
}

std::int32_t silk_encoder_query(const SilkEncoderState* st, SilkEncoderControl* control) {
    if (st == nullptr || control == nullptr) return SILK_ENC_ERR_ARGUMENT;
    control->api_rate = st->api_rate;
    control->max_internal_rate = 1000 * st->max_internal_khz;
    // Turns milliseconds back into samples at the API rate, the reverse of the conversion in
    // silk_encode: 20 ms at 44100 gives 882.
    control->packet_samples = static_cast<std::int32_t>(static_cast<std::int64_t>(st->api_rate) * st->packet_size_ms / 1000);
    control->bitrate = st->target_bitrate;
    control->packet_loss_percent = st->packet_loss_percent;
    control->complexity = st->complexity;
    control->use_inband_fec = st->use_inband_fec;
    control->use_dtx = st->use_dtx;
    return 0;
}

void silk_detect_swb_input(SilkSwbDetector* det, const std::int16_t* in, std::int32_t count, std::int32_t block) {
    // Keeps a block within the local arrays, and above zero so that the loop advances.
    if (block < 1 || block > SILK_MAX_FRAME) block = SILK_MAX_FRAME;
    // Every sample goes through the filters, whose state runs on from call
    // to call; each block is judged by itself, and the blocks after a verdict
    // are left alone as later calls are, so that nothing depends on how the
    // input was cut into calls.
    for (std::int32_t at = 0; at < count && det->swb_detected == 0; at += block) {
        const std::int32_t n = count - at < block ? count - at : block;
        std::int16_t a[SILK_MAX_FRAME], b[SILK_MAX_FRAME];
        silk_biquad_filter(in + at, SWB_B[0], SWB_A[0], det->states[0], a, n);
        silk_biquad_filter(a, SWB_B[1], SWB_A[1], det->states[1], b, n);
        // The third section writes back into a, whose first-section output is no longer needed.
        silk_biquad_filter(b, SWB_B[2], SWB_A[2], det->states[2], a, n);
        std::int32_t energy = 0, shift = 0;
        silk_energy_with_shift(&energy, &shift, a, n);
        // The limit is shifted like the energy, so the test asks for a mean square above about 10
        // at any scaling; 240 samples give an unshifted limit of 2400.
        if (((10 * n) >> shift) < energy) {
            const std::int64_t c = static_cast<std::int64_t>(det->consecutive_above) + n;
            det->consecutive_above = static_cast<std::int32_t>(c > 2147483647 ? 2147483647 : c);
            // The count is in samples and must exceed 7200: with blocks of 240, thirty loud ones
            // only reach it and the next one sets the verdict.
            if (det->consecutive_above > 7200) det->swb_detected = 1;
        } else {
            // A quiet block takes back its own length instead of clearing the count, so short gaps
            // only delay the verdict.
            det->consecutive_above -= n;
            if (det->consecutive_above < 0) det->consecutive_above = 0;
        }
    }
    // silk_encode_frame adds 20 ms for each frame with activity above 0.7, so 750 such frames
    // reach 15000 and one more settles on wideband.
    if (det->active_speech_ms > 15000 && det->swb_detected == 0) det->wb_detected = 1;
}

// On entry packet_bytes holds the room in packet, on return the length written. The first error
// met while coding is returned, though the loop carries on past it.
std::int32_t silk_encode(SilkEncoderState* st, const SilkEncoderControl* control, const std::int16_t* samples,
                         std::int32_t count, std::uint8_t* packet, std::int16_t* packet_bytes) {
    if (st == nullptr || control == nullptr || packet_bytes == nullptr || (samples == nullptr && count > 0) ||
        (packet == nullptr && *packet_bytes > 0)) {
        return SILK_ENC_ERR_ARGUMENT;
    }
    // Read before it is zeroed, so that every later error return reports an empty packet.
    const std::int16_t capacity = *packet_bytes;
    *packet_bytes = 0;
    if (!valid_api_rate(control->api_rate) || !valid_internal_rate(control->max_internal_rate)) {
        return SILK_ENC_ERR_RATE;
    }
    st->api_rate = control->api_rate;
    // Gives the exact kHz for the four rates let through above: 8000 >> 10 is 7, giving 8, and
    // 24000 >> 10 is 23, giving 24.
    st->max_internal_khz = (control->max_internal_rate >> 10) + 1;

    // Input must be whole 10 ms blocks: 441 samples at 44100 pass, 450 do not. A negative multiple
    // would pass the division test, hence the separate sign check.
    const std::int64_t hundred_count = 100 * static_cast<std::int64_t>(count);
    const std::int64_t input_10ms = hundred_count / st->api_rate;
    if (count < 0 || input_10ms * st->api_rate != hundred_count) return SILK_ENC_ERR_SAMPLES;

    std::int32_t bitrate = control->bitrate;
    if (bitrate < 5000) bitrate = 5000;
    if (bitrate > 100000) bitrate = 100000;
    const std::int64_t packet_ms = 1000 * static_cast<std::int64_t>(control->packet_samples) / st->api_rate;
    // A length outside 0 to 1000 ms is passed on as 0, which also keeps the narrowing cast in
    // range.
    const std::int32_t r = silk_encoder_configure(
        st, packet_ms > 1000 || packet_ms < 0 ? 0 : static_cast<std::int32_t>(packet_ms), bitrate,
        control->packet_loss_percent, control->use_dtx, control->complexity, control->use_inband_fec);
    if (r != 0) return r;

    // Must follow the configuration, as it reads the packet size in force. At 24000 with 20 ms
    // packets, 480 samples is the most one call may bring.
    if (1000 * static_cast<std::int64_t>(count) > static_cast<std::int64_t>(st->packet_size_ms) * st->api_rate) {
        return SILK_ENC_ERR_SAMPLES;
    }

    const std::int32_t band = 1000 * st->max_internal_khz < st->api_rate ? 1000 * st->max_internal_khz : st->api_rate;
    // Detection runs only when both the API and the internal limit reach 24 kHz, and stops for
    // good at either verdict.
    if (band == 24000 && st->swb_detector.swb_detected == 0 && st->swb_detector.wb_detected == 0) {
        const std::int32_t block_10ms = st->api_rate / 100;
        silk_detect_swb_input(&st->swb_detector, samples, count, block_10ms);
    }

    std::int32_t result = SILK_ENC_OK;
    std::int16_t packet_length = 0;
    const std::int16_t* in = samples;
    std::int32_t left = count;
    // Whatever input is left is taken; the loop ends when none is.
    while (left > 0) {
        const std::int32_t khz = st->internal_khz;
        const std::int32_t room = st->frame_length - st->input_buffer_fill;
        std::int32_t take, consumed;
        if (st->api_rate == 1000 * khz) {
            take = room < left ? room : left;
            std::memcpy(st->input_buffer + st->input_buffer_fill, in, sizeof(std::int16_t) * static_cast<std::size_t>(take));
            consumed = take;
        } else {
            // Counts in whole 10 ms blocks to keep both rates in step: 960 samples at 48000 are
            // two blocks, so 320 at 16 kHz, and converting 320 back gives consumed = 960.
            const std::int32_t left_10ms = static_cast<std::int32_t>(100 * static_cast<std::int64_t>(left) / st->api_rate);
            const std::int32_t available = 10 * khz * left_10ms;
            take = room < available ? room : available;
            consumed = static_cast<std::int32_t>(static_cast<std::int64_t>(take) * st->api_rate / (1000 * khz));
            if (take <= 0 || consumed <= 0) break;
            const std::int32_t rr = silk_resampler_run(&st->resampler, st->input_buffer + st->input_buffer_fill, in, consumed);
            if (result == SILK_ENC_OK) result = rr;
        }
        st->input_buffer_fill += take;
        // A partial frame stays in input_buffer, and the next call fills it up.
        if (st->input_buffer_fill < st->frame_length) break;

        // Renewed for each frame, because silk_encode_frame overwrites it with the packet length,
        // or 0 while the packet is incomplete.
        std::int16_t bytes = capacity;
        const std::int32_t fr = silk_encode_frame(st, packet, &bytes, st->input_buffer);
        if (result == SILK_ENC_OK) result = fr;
        if (bytes > 0) packet_length = bytes;
        st->input_buffer_fill = 0;
        // The settings may change again once the packet is out; a packet
        // begun later in this call keeps them until it is out in turn.
        st->controlled_since_last_payload = st->frames_in_payload != 0 ? 1 : 0;
        // Counted in API-rate samples, unlike take, which counts internal-rate ones.
        left -= consumed;
        in += consumed;
    }

    *packet_bytes = st->use_dtx && st->in_dtx ? 0 : packet_length;
    // A length of 0 with an OK result is normal: the packet still lacks frames, or DTX withheld it
    // after coding, with the encoder state already moved on.
    return result;
}
