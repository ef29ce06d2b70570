// Reading one frame's indices from the range-coded stream, turning a clean
// frame's indices into its parameters, and the gain conversions between the
// log domain and Q16.
#include <cstring>

#include "codec/silk/internal.h"

using namespace silk;

// Turns coded indices into decoder parameters in two stages: silk_read_frame_indices takes symbols
// from the range coder, and silk_decode_frame_params maps them to gains, filters and lags. The
// stages share the decoder state, where frames_decoded selects absolute or relative coding and the
// last gain index and NLSFs carry over between frames, so frames must be handled in order. The
// table helpers choose by rate or periodicity, and the log conversions use 128 steps per octave,
// so silk_exp2_q7(2176) is 2^17, or 2.0 in Q16.
std::int32_t silk_exp2_q7(std::int32_t x) {
    if (x < 0) return 0;
    if (x >= 3968) return 2147483647;
    const std::int32_t p = 1 << (x >> 7);
    const std::int32_t f = x & 127;
    // Bends the straight line between powers of two towards the true curve: x = 2112 has f = 64
    // and d = 53, giving 92672 where 2^16.5 is about 92682.
    const std::int32_t d = f + ((f * (128 - f) * -174) >> 16);
    // Small p multiplies first, since p >> 7 would drop to zero below 128; large p shifts first,
    // since p * d could pass 32 bits.
    if (x < 2048) return p + ((p * d) >> 7);
    return p + (p >> 7) * d;
}

std::int32_t silk_log2_q7(std::int32_t x) {
    const std::uint32_t u = static_cast<std::uint32_t>(x);
    const std::int32_t z = silk_clz32(u);
    std::int32_t f = 0;
    if (u != 0) {
        const int lead = 31 - z;
        // Takes the seven bits below the leading one, shifting up when there are fewer: 3 gives f
        // = 64, and the result is 128 + 64 + 11 = 203.
        f = static_cast<std::int32_t>(lead >= 7 ? (u >> (lead - 7)) & 127u : (u << (7 - lead)) & 127u);
    }
    return ((31 - z) * 128) + f + ((f * (128 - f) * 179) >> 16);
}

// `running` carries the index across subframes and frames. Deltas are stored with an offset of 4,
// so unconditional indices {20, 4, 6, 3} give 20, 20, 22, 21.
void silk_dequantize_gains(std::int32_t* gains_q16, const std::int32_t* indices, std::int32_t* running,
                           std::int32_t conditional) {
    for (int k = 0; k < 4; ++k) {
        if (k == 0 && conditional == 0) {
            *running = indices[0];
        } else {
            // Kept within 16 bits: a long corrupt run of rising deltas cannot overflow it.
            std::int32_t v = *running + indices[k] - 4;
            *running = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
        }
        gains_q16[k] = silk_gain_from_index(*running);
    }
}

std::int32_t silk_gain_from_index(std::int32_t index) {
    const std::int32_t i = static_cast<std::int16_t>(index);
    // One index step is about 27.08 / 128 of an octave, roughly 1.27 dB. Indices from 67 up hit
    // the cap, which stays below the saturation point of silk_exp2_q7; a strongly negative index
    // gives a gain of 0.
    std::int32_t lg = 27 * i + ((i * 5201) >> 16) + 2176;
    if (lg > 3967) lg = 3967;
    return silk_exp2_q7(lg);
}

void silk_pitch_lags_from_index(std::int32_t lag_index, std::int32_t contour_index, SilkFrameParams* p,
                                std::int32_t khz) {
    // The shortest lag is 2 ms: at 16 kHz, lag index 100 with a contour offset of 0 gives 32 + 100
    // = 132 samples.
    const std::int32_t min_lag = 2 * khz;
    for (int k = 0; k < 4; ++k) {
        const std::int32_t c = khz == 8 ? SILK_CONTOUR_8K[k][contour_index] : SILK_CONTOUR[k][contour_index];
        p->pitch_lags[k] = min_lag + lag_index + c;
    }
}

// `start` belongs to the returned table and is handed to rd.symbol with it, so the two must change
// together. Any rate other than 8, 12 or 16 takes the 24 kHz table.
const std::uint16_t* silk_lag_cdf(std::int32_t khz, std::int32_t* start) {
    switch (khz) {
    case 8: *start = 43; return SILK_LAG_CDF_8K.data();
    case 12: *start = 64; return SILK_LAG_CDF_12K.data();
    case 16: *start = 86; return SILK_LAG_CDF_16K.data();
    default: *start = 128; return SILK_LAG_CDF_24K.data();
    }
}

const std::uint16_t* silk_ltp_cdf(std::int32_t periodicity, std::int32_t* start) {
    switch (periodicity) {
    case 0: *start = 1; return SILK_LTP_CDF_0.data();
    case 1: *start = 3; return SILK_LTP_CDF_1.data();
    default: *start = 10; return SILK_LTP_CDF_2.data();
    }
}

// `index` must be below silk_ltp_rows for the same periodicity. The selection of codebook, rates,
// CDF and row count has to agree across these helpers.
const std::int16_t* silk_ltp_row(std::int32_t periodicity, std::int32_t index) {
    switch (periodicity) {
    case 0: return SILK_LTP_CODEBOOK_0[index].data();
    case 1: return SILK_LTP_CODEBOOK_1[index].data();
    default: return SILK_LTP_CODEBOOK_2[index].data();
    }
}

const std::int16_t* silk_ltp_rates(std::int32_t periodicity) {
    switch (periodicity) {
    case 0: return SILK_LTP_RATES_Q6_0.data();
    case 1: return SILK_LTP_RATES_Q6_1.data();
    default: return SILK_LTP_RATES_Q6_2.data();
    }
}

std::int32_t silk_ltp_rows(std::int32_t periodicity) {
    return periodicity == 0 ? 10 : periodicity == 1 ? 20 : 40;
}

// The order of the reads is the bitstream format, and earlier symbols choose the tables for later
// ones. The new rate goes out through `khz`; st->internal_khz is not written here.
void silk_read_frame_indices(SilkDecoderState* st, std::int32_t* khz, SilkFrameIndices* ix, std::int32_t* pulses) {
    SilkRangeCoder* rc = &st->range_coder;
    SilkRangeReader rd(rc);
    std::int32_t v = 0;
    *khz = st->internal_khz;

    if (st->frames_decoded == 0) {
        v = rd.symbol(SILK_RATE_CDF.data(), 2);
        // Keeps the KHZ lookup in range; on this path the indices are left unfilled and *khz holds
        // the old rate.
        if (v > 3) {
            rd.close();
            rc->error = SILK_RANGE_ERR_RATE;
            return;
        }
        static constexpr std::int32_t KHZ[4] = {8, 12, 16, 24};
        *khz = KHZ[v];
        v = rd.symbol(SILK_TYPE_OFFSET_CDF.data(), 2);
    } else {
        v = rd.symbol(SILK_TYPE_OFFSET_COND_CDF[st->prev_type_offset].data(), 2);
    }
    // The joint symbol packs both types: 2 means signal type 1 with offset type 0. It is also kept
    // as the context for the next frame's symbol.
    ix->signal_type = v >> 1;
    ix->offset_type = v & 1;
    st->prev_type_offset = v;

    if (st->frames_decoded == 0) {
        ix->gain_indices[0] = rd.symbol(SILK_GAIN_CDF[ix->signal_type].data(), 32);
    } else {
        ix->gain_indices[0] = rd.symbol(SILK_DELTA_GAIN_CDF.data(), 5);
    }
    for (int k = 1; k < 4; ++k) ix->gain_indices[k] = rd.symbol(SILK_DELTA_GAIN_CDF.data(), 5);

    // The codebook follows the rate just read, not the state's, which may still be the old one.
    const SilkNlsfCodebook* cb = silk_nlsf_codebook(*khz == 8 ? 10 : 16, ix->signal_type);
    for (std::int32_t s = 0; s < cb->stage_count; ++s) {
        ix->nlsf_indices[s] = rd.symbol(cb->stage_cdfs[s], cb->middle_index[s]);
    }
    ix->nlsf_interp_q2 = rd.symbol(SILK_NLSF_INTERP_CDF.data(), 4);

    if (ix->signal_type == 0) {
        std::int32_t start = 0;
        const std::uint16_t* lag_cdf = silk_lag_cdf(*khz, &start);
        ix->lag_index = rd.symbol(lag_cdf, start);
        if (*khz == 8) {
            ix->contour_index = rd.symbol(SILK_CONTOUR_CDF_8K.data(), 5);
        } else {
            ix->contour_index = rd.symbol(SILK_CONTOUR_CDF.data(), 17);
        }
        ix->periodicity_index = rd.symbol(SILK_PERIODICITY_CDF.data(), 1);
        const std::uint16_t* ltp_cdf = silk_ltp_cdf(ix->periodicity_index, &start);
        for (int k = 0; k < 4; ++k) ix->ltp_indices[k] = rd.symbol(ltp_cdf, start);
        ix->ltp_scale_index = rd.symbol(SILK_LTP_SCALE_CDF.data(), 2);
    } else {
        // Zeroed so that values from an earlier voiced frame do not linger in ix.
        ix->lag_index = 0;
        ix->contour_index = 0;
        ix->periodicity_index = 0;
        for (std::int32_t& i : ix->ltp_indices) i = 0;
        ix->ltp_scale_index = 0;
    }

    ix->seed = rd.symbol(SILK_SEED_CDF.data(), 2);
    // 20 ms of pulses, for example 320 at 16 kHz.
    silk_read_pulses(rd, ix, pulses, 20 * *khz);
    st->vad_flag = rd.symbol(SILK_VAD_CDF.data(), 1);
    st->termination = rd.symbol(SILK_TERMINATION_CDF.data(), 2);
    rd.close();

    std::int32_t used = 0;
    silk_range_bytes_used(rc, &used);
    st->bytes_left = rc->buffer_length - used;
    if (st->bytes_left < 0) {
        // An error recorded earlier is kept, as it is closer to the cause than the overrun.
        // Padding is checked only when the data is used up exactly; leftover bytes are not an
        // error here.
        if (rc->error == 0) rc->error = SILK_RANGE_ERR_OVERRUN;
    } else if (st->bytes_left == 0) {
        silk_range_check_padding(rc);
    }
}

void silk_decode_frame_params(SilkDecoderState* st, std::int32_t khz, const SilkFrameIndices* ix,
                              SilkFrameParams* p) {
    // Comes first, since the order and codebooks read from the state below depend on the rate.
    silk_set_internal_rate(st, khz);
    const std::int32_t order = st->lpc_order;
    p->signal_type = ix->signal_type;
    p->offset_type = ix->offset_type;
    p->seed = ix->seed;
    p->rate_level = ix->rate_level_index;

    silk_dequantize_gains(p->gains_q16, ix->gain_indices, &st->last_gain_index, st->frames_decoded);

    std::int32_t nlsf_q15[16];
    silk_nlsf_stage_sum(nlsf_q15, silk_nlsf_codebook(st->nlsf_codebooks[ix->signal_type & 1], ix->signal_type),
                        ix->nlsf_indices, order);
    // After a reset there are no earlier NLSFs to blend with, so 4 makes both halves use the new
    // filter.
    p->nlsf_interp_q2 = st->first_frame_after_reset == 1 ? 4 : ix->nlsf_interp_q2;
    silk_nlsf_to_lpc_stable(p->lpc_q12[1], nlsf_q15, order);
    if (p->nlsf_interp_q2 == 4) {
        std::memcpy(p->lpc_q12[0], p->lpc_q12[1], sizeof(p->lpc_q12[0]));
    } else {
        std::int32_t mid[16];
        silk_interpolate_i32(mid, st->prev_nlsf_q15, nlsf_q15, p->nlsf_interp_q2, order);
        silk_nlsf_to_lpc_stable(p->lpc_q12[0], mid, order);
    }
    // Must follow the interpolation, which reads the previous frame's values.
    std::memcpy(st->prev_nlsf_q15, nlsf_q15, sizeof(std::int32_t) * order);

    // After a loss both filters are chirped, but the NLSFs saved above stay unaltered for the next
    // frame's interpolation.
    if (st->loss_count != 0) {
        silk_chirp_i16(p->lpc_q12[0], order, 63570);
        silk_chirp_i16(p->lpc_q12[1], order, 63570);
    }

    if (p->signal_type == 0) {
        silk_pitch_lags_from_index(ix->lag_index, ix->contour_index, p, khz);
        p->periodicity = ix->periodicity_index;
        for (int k = 0; k < 4; ++k) {
            const std::int16_t* row = silk_ltp_row(ix->periodicity_index, ix->ltp_indices[k]);
            for (int j = 0; j < 5; ++j) p->ltp_q14[5 * k + j] = row[j];
        }
        p->ltp_scale_q14 = SILK_LTP_SCALES_Q14[ix->ltp_scale_index];
    } else {
        std::memset(p->pitch_lags, 0, sizeof(p->pitch_lags));
        std::memset(p->ltp_q14, 0, sizeof(p->ltp_q14));
        p->periodicity = 0;
        p->ltp_scale_q14 = 0;
    }
}
