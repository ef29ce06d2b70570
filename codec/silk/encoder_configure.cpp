// Encoder configuration, once per packet: the internal rate with its
// switching state machine, the input resampler (and the buffered analysis
// signal carried over a rate change), packet duration, per-rate geometry and
// codebooks, complexity preset, the coding SNR from the bit rate, and the
// in-band FEC and DTX settings.
#include <cstring>

#include "codec/silk/internal.h"

namespace {

// Rows follow rate_row (8, 12, 16 and 24 kHz) and columns pair with SNR_Q1. Each row must rise
// strictly, because the interpolation in silk_encoder_configure divides by the distance between
// neighbours.
constexpr std::int32_t BITRATE_BREAKPOINTS[4][8] = {
    {0, 8000, 9000, 11000, 13000, 16000, 22000, 100000},
    {0, 10000, 12000, 14000, 17000, 21000, 28000, 100000},
    {0, 11000, 14000, 17000, 21000, 26000, 36000, 100000},
    {0, 13000, 16000, 19000, 25000, 32000, 46000, 100000},
};
// In half decibels: the ends, 19 and 64, stand for 9.5 and 32 dB.
constexpr std::int32_t SNR_Q1[8] = {19, 31, 35, 39, 43, 47, 54, 64};

// What depends on the internal rate alone. The two thresholds are compared with the target bit
// rate in silk_choose_internal_rate; lbrr_min_rate is the target below which in-band FEC is
// switched off.
struct RateSettings {
    std::int32_t khz;
    std::int32_t lpc_order;
    float mu_ltp;
    std::int32_t threshold_up;
    std::int32_t threshold_down;
    std::int32_t lbrr_min_rate;
};
// A rate is entered at a higher target than the one that leaves it: 12 kHz moves up to 16 at
// 18000, while 16 kHz builds up a deficit only below 14000, so a target in between does not swing
// back and forth. The largest int32 in the last row and the 0 in the first mark the ends of the
// ladder.
constexpr RateSettings RATES[4] = {
    {8, 10, 0.03f, 14000, 0, 9000},
    {12, 16, 0.025f, 18000, 10000, 12000},
    {16, 16, 0.02f, 30000, 14000, 15000},
    {24, 16, 0.016f, 2147483647, 25000, 18000},
};

// One row per complexity level, indexed directly by the checked argument. The look-ahead is in
// milliseconds and the warping is per kHz, so both are multiplied by the internal rate when
// applied: 983 at 16 kHz gives 15728, about 0.24 in Q16.
struct ComplexityPreset {
    std::int32_t shape_lookahead_ms;
    std::int32_t pitch_complexity;
    std::int32_t pitch_threshold_q16;
    std::int32_t pitch_lpc_order;
    std::int32_t shaping_lpc_order;
    std::int32_t nsq_states;
    std::int32_t use_interpolated_nlsfs;
    std::int32_t ltp_low_complexity;
    std::int32_t nlsf_survivors;
    std::int32_t warping_per_khz;  // Q16
};
constexpr ComplexityPreset PRESETS[3] = {
    {3, 0, 52429, 6, 8, 1, 0, 1, 2, 0},
    {5, 1, 49152, 12, 12, 2, 0, 0, 4, 983},
    {5, 2, 45875, 16, 16, 4, 1, 0, 16, 983},
};

// The deficit that starts a down transition; the accumulator stops there, so
// a long run of speech cannot overflow it.
constexpr std::int32_t BITRATE_DIFF_FLOOR = -30000000;
// Both limits are compared with transition_frame, where 0 means that no transition is running.
// Narrowing counts before the rate drops; widening counts after it has risen.
constexpr std::int32_t NARROWING_FRAMES = 128;
constexpr std::int32_t WIDENING_FRAMES = 256;

// Anything other than 8, 12 or 16 lands in the 24 kHz row, so the argument has to be a real
// internal rate.
std::int32_t rate_row(std::int32_t khz) {
    return khz == 8 ? 0 : khz == 12 ? 1 : khz == 16 ? 2 : 3;
}

std::int32_t min3(std::int32_t a, std::int32_t b, std::int32_t c) {
    const std::int32_t m = a < b ? a : b;
    return m < c ? m : c;
}

bool valid_packet_ms(std::int32_t ms) {
    return ms == 20 || ms == 40 || ms == 60 || ms == 80 || ms == 100;
}

// Clears the signal history that belongs to the old sampling rate, then derives the geometry from
// the new one. It must run after silk_encoder_setup_resampler, which still needs the old
// internal_khz and frame_length to read x_buffer.
void set_internal_rate(SilkEncoderState* st, std::int32_t khz) {
    std::memset(&st->shape, 0, sizeof(st->shape));
    std::memset(&st->prefilter, 0, sizeof(st->prefilter));
    silk_nsq_reset(&st->nsq);
    std::memset(st->nsq_lbrr.output_history, 0, sizeof(st->nsq_lbrr.output_history));
    std::memset(st->lbrr_buffers, 0, sizeof(st->lbrr_buffers));
    std::memset(st->prev_nlsf_q, 0, sizeof(st->prev_nlsf_q));
    st->transition_lp.lp_state[0] = st->transition_lp.lp_state[1] = 0;
    // An upward switch arrives with mode 1 and starts its count here at 1; after any other change
    // the transition is idle. The filter memory above is cleared because it holds samples at the
    // old rate.
    st->transition_lp.transition_frame = st->transition_lp.mode == 1 ? 1 : 0;
    st->input_buffer_fill = 0;
    st->frames_in_payload = 0;
    st->bytes_in_payload = 0;
    st->oldest_lbrr_index = 0;
    st->target_bitrate = 0;  // forces a fresh SNR below
    // The non-zero starting values have to follow the clearing above, since several of them lie
    // inside the structures just wiped. The inverse gains become 65536, which is 1.0 in Q16.
    st->prev_lag = 100;
    st->prev_signal_type = 1;
    st->first_frame_after_reset = 1;
    st->prefilter.previous_lag = 100;
    st->shape.last_gain_index = 1;
    st->nsq.previous_lag = 100;
    st->nsq.previous_inverse_gain_q16 = 65536;
    st->nsq_lbrr.previous_inverse_gain_q16 = 65536;

    const RateSettings& r = RATES[rate_row(khz)];
    st->internal_khz = khz;
    st->predict_lpc_order = r.lpc_order;
    st->nlsf_codebooks[0] = st->nlsf_codebooks[1] = r.lpc_order;
    st->nlsf_codebooks_float[0] = st->nlsf_codebooks_float[1] = r.lpc_order;
    st->mu_ltp = r.mu_ltp;
    st->bitrate_threshold_up = r.threshold_up;
    st->bitrate_threshold_down = r.threshold_down;
    // A frame is 20 ms, or four subframes of 5 ms. At 16 kHz that makes 320 and 80 samples, with
    // pitch lags from 48 to 288.
    st->frame_length = 20 * khz;
    st->subframe_length = 5 * khz;
    st->pitch_lookahead = 2 * khz;
    st->pitch_lpc_window_length = 24 * khz;
    st->min_pitch_lag = 3 * khz;
    st->max_pitch_lag = 18 * khz;
    st->internal_rate_changed = 1;
}

}  // namespace

// Only the usage marks are cleared; the rest of the two buffers stays as it was. Configuration
// calls this when the packet duration changes, while a rate change wipes the buffers whole.
void silk_lbrr_reset(SilkEncoderState* st) {
    st->lbrr_buffers[0].usage = 0;
    st->lbrr_buffers[1].usage = 0;
}

// Returns the rate in kHz for the next packet without storing it; the caller applies it. It does
// update the deficit and the transition state, so it must run once per packet: a second call would
// count the same packet twice.
std::int32_t silk_choose_internal_rate(SilkEncoderState* st, std::int32_t target) {
    const std::int32_t fs = st->internal_khz;
    const std::int32_t api_khz = st->api_rate / 1000;
    if (fs == 0) {
        // With no rate yet, the target alone decides, capped by the input rate and the configured
        // maximum. A target of 20000 picks 16 kHz, but 12 kHz if the input is sampled at 12000.
        const std::int32_t choice = target >= 25000 ? 24 : target >= 14000 ? 16 : target >= 10000 ? 12 : 8;
        return min3(choice, api_khz, st->max_internal_khz);
    }
    // A rate above the input or the maximum is given up at once, without waiting for a pause or a
    // transition.
    if (1000 * fs > st->api_rate || fs > st->max_internal_khz) {
        return api_khz < st->max_internal_khz ? api_khz : st->max_internal_khz;
    }
    std::int32_t result = fs;
    SilkTransitionLowPass& lp = st->transition_lp;
    if (st->api_rate > 8000) {
        // The deficit grows by packet duration times the shortfall. At 16 kHz with a target of
        // 11000, each 20 ms packet adds 20 * (11000 - 14000) = -60000, so the floor is reached
        // after 500 packets, or 10 seconds. A surplus works it off, but no credit builds up above
        // 0. packet_size_ms is still the previous setting here.
        const std::int64_t diff = static_cast<std::int64_t>(st->bitrate_diff) +
                                  static_cast<std::int64_t>(st->packet_size_ms) * (target - st->bitrate_threshold_down);
        st->bitrate_diff = static_cast<std::int32_t>(diff > 0 ? 0 : diff < BITRATE_DIFF_FLOOR ? BITRATE_DIFF_FLOOR : diff);
        if (st->vad_flag == 0) {
            // Rate changes wait for a pause in the speech.
            if (lp.transition_frame == 0) {
                // Besides the exhausted deficit, a set wb_detected also starts narrowing, but only
                // at 24 kHz, where the product equals 24. The rate itself stays for now.
                if (st->bitrate_diff <= BITRATE_DIFF_FLOOR || st->swb_detector.wb_detected * fs == 24) {
                    lp.transition_frame = 1;
                    lp.mode = 0;
                }
            } else if (lp.transition_frame >= NARROWING_FRAMES && lp.mode == 0) {
                lp.transition_frame = 0;
                st->bitrate_diff = 0;
                result = fs == 24 ? 16 : fs == 16 ? 12 : 8;
            }
            // The configured maximum has to reach the next rate on the ladder; at 24 kHz this is
            // false.
            const bool room_above = (fs == 16 && st->max_internal_khz > 23) || (fs == 12 && st->max_internal_khz > 15) ||
                                    (fs == 8 && st->max_internal_khz > 11);
            // The product with wb_detected blocks only the step from 16 to 24 kHz, since 8 and 12
            // are under the limit anyway. A running transition blocks the step as well.
            if (1000 * fs < st->api_rate && target >= st->bitrate_threshold_up &&
                st->swb_detector.wb_detected * fs <= 15 && room_above && lp.transition_frame == 0) {
                // Going up changes the rate immediately. transition_frame stays 0 here, and
                // set_internal_rate starts the count when it sees mode 1.
                lp.mode = 1;
                st->bitrate_diff = 0;
                result = fs == 8 ? 12 : fs == 12 ? 16 : 24;
            }
        }
    }
    // A finished widening also waits for a pause before its filter memory is cleared, and until
    // then the non-zero count keeps new switches from starting.
    if (lp.mode == 1 && lp.transition_frame >= WIDENING_FRAMES && st->vad_flag == 0) {
        lp.transition_frame = 0;
        lp.lp_state[0] = lp.lp_state[1] = 0;
    }
    return result;
}

// Returns 0 or the first resampler error. It also serves a change of API rate alone, when new_khz
// equals the current rate.
std::int32_t silk_encoder_setup_resampler(SilkEncoderState* st, std::int32_t new_khz) {
    if (new_khz == st->internal_khz && st->api_rate == st->prev_api_rate) {
        st->prev_api_rate = st->api_rate;
        return 0;
    }
    // On first use there is no buffered signal to convert.
    if (st->internal_khz == 0) {
        st->prev_api_rate = st->api_rate;
        return silk_resampler_setup(&st->resampler, st->api_rate, 1000 * new_khz);
    }

    // The buffered analysis signal (two frames and the look-ahead) goes to the
    // new rate through the API rate, which also primes the input resampler
    // with the recent past.
    const std::int32_t old_khz = st->internal_khz;
    // That is 45 ms: 720 samples at 16 kHz.
    std::int32_t n = 2 * st->frame_length + 5 * old_khz;
    static constexpr std::int32_t MAX_BUFFERED = 2 * SILK_MAX_FRAME + 5 * 24;
    static constexpr std::int32_t MAX_API = MAX_BUFFERED * 2 + 16;  // 45 ms at 48 kHz, with room
    std::int16_t old16[MAX_BUFFERED];
    for (std::int32_t i = 0; i < n; ++i) old16[i] = silk_round_to_i16(st->x_buffer[i]);

    std::int32_t r = 0;
    // Starts at zero so that a failed first conversion feeds silence to the second, which still
    // sets up the input resampler.
    std::int16_t api16[MAX_API] = {};
    const std::int32_t old_rate = 1000 * old_khz;
    if (old_rate != st->api_rate) {
        // A throwaway resampler for the way up; the encoder's own one is set up below for the
        // opposite direction.
        SilkResampler temp;
        r = silk_resampler_setup(&temp, old_rate, st->api_rate);
        if (r == 0) r = silk_resampler_run(&temp, api16, old16, n);
        // From here n counts samples at the API rate: 720 at 16 kHz become 2160 at 48 kHz.
        n = static_cast<std::int32_t>(static_cast<std::int64_t>(n) * st->api_rate / old_rate);
    } else {
        std::memcpy(api16, old16, sizeof(std::int16_t) * static_cast<std::size_t>(n));
    }

    std::int16_t new16[MAX_API] = {};
    if (1000 * new_khz != st->api_rate) {
        std::int32_t r2 = silk_resampler_setup(&st->resampler, st->api_rate, 1000 * new_khz);
        if (r2 == 0) r2 = silk_resampler_run(&st->resampler, new16, api16, n);
        if (r == 0) r = r2;
    } else {
        std::memcpy(new16, api16, sizeof(std::int16_t) * static_cast<std::size_t>(n));
    }
    // What the conversions did not fill (a sample at most, from rounding the
    // counts down) stays zero.
    const std::int32_t keep = 45 * new_khz;
    for (std::int32_t i = 0; i < keep; ++i) st->x_buffer[i] = new16[i];
    st->prev_api_rate = st->api_rate;
    return r;
}

// Steps depend on each other: the rate is chosen from the old state, the resampler converts the
// old buffer, then the new geometry is set, and the preset is scaled by it. A resampler error does
// not stop the later steps; it is returned at the end.
std::int32_t silk_encoder_configure(SilkEncoderState* st, std::int32_t packet_ms, std::int32_t target_bitrate,
                                    std::int32_t loss_percent, std::int32_t use_dtx, std::int32_t complexity,
                                    std::int32_t use_inband_fec) {
    if (st->controlled_since_last_payload) {
        // Settings change between packets only; a new API rate in mid-packet
        // just gets its input resampler.
        if (st->api_rate != st->prev_api_rate && st->internal_khz > 0) {
            return silk_encoder_setup_resampler(st, st->internal_khz);
        }
        return 0;
    }

    // Everything is checked before anything changes, so a refused call leaves
    // the encoder as it was.
    if (!valid_packet_ms(packet_ms)) return SILK_ENC_ERR_PACKET_SIZE;
    if (complexity < 0 || complexity > 2) return SILK_ENC_ERR_COMPLEXITY;
    if (loss_percent < 0 || loss_percent > 100) return SILK_ENC_ERR_LOSS;
    if (use_inband_fec < 0 || use_inband_fec > 1) return SILK_ENC_ERR_FEC;
    if (use_dtx < 0 || use_dtx > 1) return SILK_ENC_ERR_DTX;

    const std::int32_t new_khz = silk_choose_internal_rate(st, target_bitrate);
    const std::int32_t r = silk_encoder_setup_resampler(st, new_khz);

    if (packet_ms != st->packet_size_ms) {
        st->packet_size_ms = packet_ms;
        silk_lbrr_reset(st);
    }
    if (new_khz != st->internal_khz) set_internal_rate(st, new_khz);
    const std::int32_t fs = st->internal_khz;

    const ComplexityPreset& c = PRESETS[complexity];
    st->complexity = complexity;
    // At 16 kHz a 5 ms look-ahead is 80 samples, and the shaping window below becomes 80 + 2 * 80
    // = 240, or 15 ms.
    st->shape_lookahead = c.shape_lookahead_ms * fs;
    st->pitch_complexity = c.pitch_complexity;
    st->pitch_threshold_q16 = c.pitch_threshold_q16;
    // Capped by the prediction order of the internal rate, so at 8 kHz a preset of 16 becomes 10.
    // This needs predict_lpc_order to be up to date already.
    st->pitch_lpc_order = c.pitch_lpc_order < st->predict_lpc_order ? c.pitch_lpc_order : st->predict_lpc_order;
    st->shaping_lpc_order = c.shaping_lpc_order;
    st->nsq_states = c.nsq_states;
    st->use_interpolated_nlsfs = c.use_interpolated_nlsfs;
    st->ltp_low_complexity = c.ltp_low_complexity;
    st->nlsf_survivors = c.nlsf_survivors;
    st->warping_q16 = c.warping_per_khz * fs;
    st->shape_window_length = 5 * fs + 2 * st->shape_lookahead;

    // An unchanged target keeps its SNR. A rate change has zeroed the stored target, so the value
    // is worked out again from the new row.
    if (target_bitrate != st->target_bitrate) {
        st->target_bitrate = target_bitrate;
        const std::int32_t* bp = BITRATE_BREAKPOINTS[rate_row(fs)];
        for (int k = 1; k < 8; ++k) {
            if (target_bitrate <= bp[k]) {
                // Linear between two breakpoints. At 16 kHz, 24000 lies 0.6 of the way from 21000
                // to 26000, giving 0.5 * (43 + 0.6 * 4) = 22.7 dB.
                const float frac = static_cast<float>(target_bitrate - bp[k - 1]) / static_cast<float>(bp[k] - bp[k - 1]);
                st->snr_db = 0.5f * (static_cast<float>(SNR_Q1[k - 1]) + frac * static_cast<float>(SNR_Q1[k] - SNR_Q1[k - 1]));
                break;
            }
        }
    }

    st->packet_loss_percent = loss_percent;
    st->use_inband_fec = use_inband_fec;
    st->lbrr_enabled = use_inband_fec;
    // use_inband_fec keeps what was asked for, while lbrr_enabled says whether it takes effect: it
    // needs a sufficient bit rate and a loss above 1 percent.
    if (st->target_bitrate < RATES[rate_row(fs)].lbrr_min_rate) {
        st->fec_snr_compensation = 0.0f;
        st->lbrr_enabled = 0;
    } else {
        // More loss means a smaller gain increase and a larger compensation. Ten percent gives 8 -
        // 5 = 3 and 6 - 1.5 = 4.5 dB; from 16 percent on, the increase is 0 and the compensation 6
        // dB.
        const std::int32_t inc = 8 - (loss_percent >> 1);
        st->lbrr_gain_increases = inc > 0 ? inc : 0;
        if (st->lbrr_enabled && loss_percent > 1) {
            st->fec_snr_compensation = 6.0f - 0.5f * static_cast<float>(st->lbrr_gain_increases);
        } else {
            st->fec_snr_compensation = 0.0f;
            st->lbrr_enabled = 0;
        }
    }
    st->use_dtx = use_dtx;
    // From now on calls take the short path at the top until this flag is cleared.
    st->controlled_since_last_payload = 1;
    return r;
}
