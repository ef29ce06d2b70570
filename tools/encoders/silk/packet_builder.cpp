/*
 * Builds SILK packets from frame indices and pulses, and makes the frames to put in them.
 * make_packet range-codes the frames one after another, with a termination symbol behind each.
 * random_frame draws indices within the limits of the tables they address, and plain_frame gives a
 * fixed, silent-pulse frame. Both size the pulses at 20 ms for the given rate, the length the
 * writer is set up with.
 */
#include "tools/encoders/silk/packet_builder.h"

namespace silktest {

// Rates other than 8 kHz get the order-16 codebooks, and signal type 0 means voiced.
static const SilkNlsfCodebook* book(std::int32_t khz, std::int32_t signal_type) {
    if (khz == 8) return signal_type == 0 ? &silk::SILK_NLSF_CB_10_VOICED : &silk::SILK_NLSF_CB_10_UNVOICED;
    return signal_type == 0 ? &silk::SILK_NLSF_CB_16_VOICED : &silk::SILK_NLSF_CB_16_UNVOICED;
}

std::int32_t nlsf_stage_count(std::int32_t khz, std::int32_t signal_type) {
    return book(khz, signal_type)->stage_count;
}

std::int32_t nlsf_stage_size(std::int32_t khz, std::int32_t signal_type, std::int32_t stage) {
    return book(khz, signal_type)->stages[stage].vector_count;
}

std::vector<std::uint8_t> make_packet(std::int32_t khz, const std::vector<Frame>& frames,
                                      std::int32_t last_termination, std::int32_t extra,
                                      std::int32_t* prev_type_offset) {
    SilkRangeCoder rc;
    silk_range_writer_init(&rc);
    // Without prev_type_offset the type context starts at 0; with it, the context continues from
    // the caller's previous packet and is handed back below.
    SilkFrameWriterState st{khz, 0, 20 * khz, prev_type_offset ? *prev_type_offset : 0, 0};
    for (std::size_t f = 0; f < frames.size(); ++f) {
        st.frames_in_payload = static_cast<std::int32_t>(f);
        st.vad_flag = frames[f].vad;
        silk_write_frame_params(&st, &frames[f].ix, &rc, frames[f].pulses.data());
        // Frames before the last are followed by 1, so three frames write 1, 1 and
        // last_termination, which the caller may choose freely.
        const std::int32_t term = f + 1 < frames.size() ? 1 : last_termination;
        silk_range_write_symbol(&rc, term, silk::SILK_TERMINATION_CDF.data());
    }
    silk_range_writer_finish(&rc);
    if (prev_type_offset) *prev_type_offset = st.prev_type_offset;
    std::vector<std::uint8_t> out(rc.buffer, rc.buffer + rc.position);
    // Trailing bytes lie outside the range-coded data and vary with position: 0xA5, 0xA4, 0xA7.
    for (std::int32_t i = 0; i < extra; ++i) out.push_back(static_cast<std::uint8_t>(0xA5 ^ i));
    return out;
}

Frame random_frame(std::mt19937& rng, std::int32_t khz, bool first_in_packet, int pulse_scale) {
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Frame f;
    SilkFrameIndices& ix = f.ix;
    ix.signal_type = uni(0, 1);
    ix.offset_type = uni(0, 1);
    // A packet's first gain is an absolute index and later ones are deltas, where 4 means no
    // change; 2 to 6 thus moves by at most two steps.
    ix.gain_indices[0] = first_in_packet ? uni(20, 50) : uni(2, 6);
    for (int k = 1; k < 4; ++k) ix.gain_indices[k] = uni(2, 6);
    const std::int32_t stages = nlsf_stage_count(khz, ix.signal_type);
    // The signal type must be drawn first, as it decides the codebook and with it the stage sizes.
    for (int s = 0; s < stages; ++s) ix.nlsf_indices[s] = uni(0, nlsf_stage_size(khz, ix.signal_type, s) - 1);
    ix.nlsf_interp_q2 = uni(0, 4);
    // Lags span 16 ms in steps of one sample, which makes 129 values at 8 kHz.
    const int lag_values = 16 * khz + 1;
    ix.lag_index = uni(0, lag_values - 1);
    ix.contour_index = uni(0, khz == 8 ? 10 : 33);
    ix.periodicity_index = uni(0, 2);
    // The periodicity index picks an LTP codebook of 10, 20 or 40 rows, so it has to be drawn
    // before the row indices.
    const int rows = ix.periodicity_index == 0 ? 10 : ix.periodicity_index == 1 ? 20 : 40;
    for (int k = 0; k < 4; ++k) ix.ltp_indices[k] = uni(0, rows - 1);
    ix.ltp_scale_index = uni(0, 2);
    ix.seed = uni(0, 3);
    f.pulses.resize(20 * khz);
    std::geometric_distribution<int> mag(0.75);
    for (auto& p : f.pulses) {
        // Three quarters of the draws are 0. The large values below bypass pulse_scale and stop at
        // 127, so either sign fits in eight bits.
        int m = std::min(mag(rng), pulse_scale);
        if (uni(0, 200) == 0) m = uni(10, 127);  // now and then a block that needs LSB layers
        p = static_cast<std::int8_t>(uni(0, 1) ? m : -m);
    }
    f.vad = uni(0, 1);
    return f;
}

Frame plain_frame(std::int32_t khz, std::int32_t signal_type) {
    Frame f;
    f.ix.signal_type = signal_type;
    // An absolute gain followed by three zero deltas holds the level constant; by random_frame's
    // convention this suits the first frame of a packet.
    f.ix.gain_indices[0] = 30;
    for (int k = 1; k < 4; ++k) f.ix.gain_indices[k] = 4;
    f.ix.nlsf_interp_q2 = 4;
    f.ix.lag_index = 4 * khz;
    f.ix.contour_index = 0;
    f.pulses.assign(20 * khz, 0);
    return f;
}

}  // namespace silktest
