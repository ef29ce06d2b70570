// Range-coding one frame's parameters and pulses in the order the reader
// expects; the encoder and the test streams both come through here.
#include <cstdlib>

#include "codec/silk/internal.h"

using namespace silk;

void silk_write_signs(SilkRangeCoder* rc, const std::int8_t* pulses, std::int32_t length, std::int32_t signal_type,
                      std::int32_t offset_type, std::int32_t rate_level) {
    const std::uint16_t p = SILK_SIGN_PROB[9 * (2 * signal_type + offset_type) + rate_level];
    const std::uint16_t cdf[3] = {0, p, 65535};
    for (std::int32_t i = 0; i < length; ++i) {
        if (pulses[i] != 0) silk_range_write_symbol(rc, pulses[i] > 0 ? 1 : 0, cdf);
    }
}

static bool block_too_big(const std::int32_t* a) {
    for (int i = 0; i < 16; i += 2) {
        if (a[i] + a[i + 1] > SILK_MAX_PULSES[0]) return true;
    }
    for (int i = 0; i < 16; i += 4) {
        if (a[i] + a[i + 1] + a[i + 2] + a[i + 3] > SILK_MAX_PULSES[1]) return true;
    }
    for (int i = 0; i < 16; i += 8) {
        std::int32_t s = 0;
        for (int j = 0; j < 8; ++j) s += a[i + j];
        if (s > SILK_MAX_PULSES[2]) return true;
    }
    std::int32_t s = 0;
    for (int j = 0; j < 16; ++j) s += a[j];
    return s > SILK_MAX_PULSES[3];
}

void silk_write_pulses(SilkRangeCoder* rc, std::int32_t signal_type, std::int32_t offset_type,
                       const std::int8_t* pulses, std::int32_t frame_length) {
    const std::int32_t blocks = frame_length / 16;
    std::int32_t shifted[SILK_MAX_FRAME];
    std::int32_t shifts[30];
    std::int32_t counts[30];
    for (std::int32_t b = 0; b < blocks; ++b) {
        std::int32_t* a = shifted + 16 * b;
        for (int i = 0; i < 16; ++i) a[i] = std::abs(static_cast<std::int32_t>(pulses[16 * b + i]));
        shifts[b] = 0;
        while (block_too_big(a)) {
            for (int i = 0; i < 16; ++i) a[i] >>= 1;
            shifts[b] += 1;
        }
        counts[b] = 0;
        for (int i = 0; i < 16; ++i) counts[b] += a[i];
    }

    std::int32_t best_level = 0;
    std::int32_t best_cost = 0x7FFFFFFF;
    for (std::int32_t k = 0; k < 9; ++k) {
        std::int32_t cost = SILK_RATE_LEVEL_COST_Q6[signal_type][k];
        for (std::int32_t b = 0; b < blocks; ++b) {
            cost += shifts[b] > 0 ? SILK_PULSE_COUNT_COST_Q6[k][19] : SILK_PULSE_COUNT_COST_Q6[k][counts[b]];
        }
        if (cost < best_cost) {
            best_cost = cost;
            best_level = k;
        }
    }
    silk_range_write_symbol(rc, best_level, SILK_RATE_LEVEL_CDF[signal_type].data());

    for (std::int32_t b = 0; b < blocks; ++b) {
        if (shifts[b] == 0) {
            silk_range_write_symbol(rc, counts[b], SILK_PULSE_COUNT_CDF[best_level].data());
        } else {
            silk_range_write_symbol(rc, 19, SILK_PULSE_COUNT_CDF[best_level].data());
            for (std::int32_t s = 1; s < shifts[b]; ++s) silk_range_write_symbol(rc, 19, SILK_PULSE_COUNT_CDF[9].data());
            silk_range_write_symbol(rc, counts[b], SILK_PULSE_COUNT_CDF[9].data());
        }
    }
    for (std::int32_t b = 0; b < blocks; ++b) {
        if (counts[b] > 0) silk_shell_encode(rc, shifted + 16 * b);
    }
    for (std::int32_t b = 0; b < blocks; ++b) {
        const std::int32_t s = shifts[b];
        if (s == 0) continue;
        for (int i = 0; i < 16; ++i) {
            const std::int32_t a = std::abs(static_cast<std::int32_t>(pulses[16 * b + i]));
            for (std::int32_t j = s - 1; j >= 1; --j) silk_range_write_symbol(rc, (a >> j) & 1, SILK_LSB_CDF.data());
            silk_range_write_symbol(rc, a & 1, SILK_LSB_CDF.data());
        }
    }
    silk_write_signs(rc, pulses, frame_length, signal_type, offset_type, best_level);
}

void silk_write_frame_params(SilkFrameWriterState* st, const SilkFrameIndices* ix, SilkRangeCoder* rc,
                             const std::int8_t* pulses) {
    if (st->frames_in_payload == 0) {
        const std::int32_t r = st->internal_khz == 8 ? 0 : st->internal_khz == 12 ? 1 : st->internal_khz == 16 ? 2 : 3;
        silk_range_write_symbol(rc, r, SILK_RATE_CDF.data());
    }
    const std::int32_t t = 2 * ix->signal_type + ix->offset_type;
    if (st->frames_in_payload == 0) {
        silk_range_write_symbol(rc, t, SILK_TYPE_OFFSET_CDF.data());
    } else {
        silk_range_write_symbol(rc, t, SILK_TYPE_OFFSET_COND_CDF[st->prev_type_offset].data());
    }
    st->prev_type_offset = t;

    if (st->frames_in_payload == 0) {
        silk_range_write_symbol(rc, ix->gain_indices[0], SILK_GAIN_CDF[ix->signal_type].data());
    } else {
        silk_range_write_symbol(rc, ix->gain_indices[0], SILK_DELTA_GAIN_CDF.data());
    }
    for (int k = 1; k < 4; ++k) silk_range_write_symbol(rc, ix->gain_indices[k], SILK_DELTA_GAIN_CDF.data());

    const bool narrow = st->internal_khz == 8;
    const SilkNlsfCodebook* cb = silk_nlsf_codebook(narrow ? 10 : 16, ix->signal_type);
    silk_range_write_symbols(rc, ix->nlsf_indices, cb->stage_cdfs, cb->stage_count);
    silk_range_write_symbol(rc, ix->nlsf_interp_q2, SILK_NLSF_INTERP_CDF.data());

    if (ix->signal_type == 0) {
        std::int32_t start = 0;
        silk_range_write_symbol(rc, ix->lag_index, silk_lag_cdf(st->internal_khz, &start));
        silk_range_write_symbol(rc, ix->contour_index, narrow ? SILK_CONTOUR_CDF_8K.data() : SILK_CONTOUR_CDF.data());
        silk_range_write_symbol(rc, ix->periodicity_index, SILK_PERIODICITY_CDF.data());
        const std::uint16_t* ltp = silk_ltp_cdf(ix->periodicity_index, &start);
        for (int k = 0; k < 4; ++k) silk_range_write_symbol(rc, ix->ltp_indices[k], ltp);
        silk_range_write_symbol(rc, ix->ltp_scale_index, SILK_LTP_SCALE_CDF.data());
    }
    silk_range_write_symbol(rc, ix->seed, SILK_SEED_CDF.data());
    silk_write_pulses(rc, ix->signal_type, ix->offset_type, pulses, st->frame_length);
    silk_range_write_symbol(rc, st->vad_flag, SILK_VAD_CDF.data());
}
