// Range-coding one frame's parameters and pulses in the order the reader
// expects; the encoder and the test streams both come through here.
#include <algorithm>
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

// The rate level that codes the blocks' counts (and escapes) in the fewest bits.
static std::int32_t rate_level(std::int32_t signal_type, const std::int32_t* shifts, const std::int32_t* counts,
                               std::int32_t blocks) {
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
    return best_level;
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

    const std::int32_t best_level = rate_level(signal_type, shifts, counts, blocks);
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

// A symbol of width w narrows the coder's range by 65535 / w, which adds
// 16 - log2(w) bits to its length; rounded up, that is clz(w) - 15, and the
// one bit more covers the truncation of the range after each symbol (under
// 0.006 bits) and the rounding of the length to whole bits.
static std::int32_t symbol_bits(std::uint32_t width) {
    return silk_clz32(width) - 14;
}

std::int32_t silk_most_bits(const std::uint16_t* cdf) {
    std::uint32_t narrowest = 65535;
    for (std::int32_t i = 0; cdf[i] != 65535; ++i) {
        const std::uint32_t width = static_cast<std::uint32_t>(cdf[i + 1] - cdf[i]);
        if (width > 0 && width < narrowest) narrowest = width;
    }
    return symbol_bits(narrowest);
}

static std::int32_t most_bytes_without_pulses(std::int32_t khz) {
    const std::int32_t frame_length = 20 * khz;
    const std::int32_t blocks = frame_length / 16;
    const std::int32_t delta_gains = 3 * silk_most_bits(SILK_DELTA_GAIN_CDF.data());
    std::int32_t context = 0;
    for (const auto& row : SILK_TYPE_OFFSET_COND_CDF) context = std::max(context, silk_most_bits(row.data()));
    std::int32_t start = 0;
    std::int32_t ltp = 0;
    for (const std::uint16_t* cdf : {SILK_LTP_CDF_0.data(), SILK_LTP_CDF_1.data(), SILK_LTP_CDF_2.data()}) {
        ltp = std::max(ltp, silk_most_bits(cdf));
    }
    const std::int32_t pitch = silk_most_bits(silk_lag_cdf(khz, &start)) +
                               silk_most_bits(khz == 8 ? SILK_CONTOUR_CDF_8K.data() : SILK_CONTOUR_CDF.data()) +
                               silk_most_bits(SILK_PERIODICITY_CDF.data()) + 4 * ltp +
                               silk_most_bits(SILK_LTP_SCALE_CDF.data());
    const std::int32_t shifts[30] = {};
    const std::int32_t counts[30] = {};
    std::int32_t most = 0;
    for (std::int32_t type = 0; type < 2; ++type) {
        // A packet's first frame codes the rate and an absolute gain, a later
        // one its type in context and a delta.
        const std::int32_t head =
            std::max(silk_most_bits(SILK_RATE_CDF.data()) + silk_most_bits(SILK_TYPE_OFFSET_CDF.data()) +
                         silk_most_bits(SILK_GAIN_CDF[type].data()),
                     context + silk_most_bits(SILK_DELTA_GAIN_CDF.data()));
        const SilkNlsfCodebook* cb = silk_nlsf_codebook(khz == 8 ? 10 : 16, type);
        std::int32_t nlsf = silk_most_bits(SILK_NLSF_INTERP_CDF.data());
        for (std::int32_t k = 0; k < cb->stage_count; ++k) nlsf += silk_most_bits(cb->stage_cdfs[k]);
        const std::int32_t level = rate_level(type, shifts, counts, blocks);
        const std::uint16_t* level_cdf = SILK_RATE_LEVEL_CDF[type].data();
        const std::uint16_t* count_cdf = SILK_PULSE_COUNT_CDF[level].data();
        const std::int32_t silence = symbol_bits(static_cast<std::uint32_t>(level_cdf[level + 1] - level_cdf[level])) +
                                     blocks * symbol_bits(static_cast<std::uint32_t>(count_cdf[1] - count_cdf[0]));
        const std::int32_t bits = head + delta_gains + nlsf + (type == 0 ? pitch : 0) +
                                  silk_most_bits(SILK_SEED_CDF.data()) + silence +
                                  silk_most_bits(SILK_VAD_CDF.data()) + silk_most_bits(SILK_TERMINATION_CDF.data());
        most = std::max(most, bits);
    }
    return (most + 7) / 8;
}

std::int32_t silk_most_bytes_without_pulses(std::int32_t khz) {
    static const std::int32_t bytes[4] = {most_bytes_without_pulses(8), most_bytes_without_pulses(12),
                                          most_bytes_without_pulses(16), most_bytes_without_pulses(24)};
    return bytes[khz == 8 ? 0 : khz == 12 ? 1 : khz == 16 ? 2 : 3];
}
