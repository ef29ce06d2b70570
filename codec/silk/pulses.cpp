// Excitation pulses: block sums, shell split tree, LSB layers and signs.
#include <cstring>

#include "codec/silk/internal.h"

using namespace silk;

namespace {

// Tree levels from the pulses up: pair (2), quad (4), octet (8), block (16).
const std::uint16_t* const SHELL_TABLES[4] = {SILK_SHELL_PAIR_CDF.data(), SILK_SHELL_QUAD_CDF.data(),
                                              SILK_SHELL_OCTET_CDF.data(), SILK_SHELL_BLOCK_CDF.data()};

inline const std::uint16_t* shell_cdf(int level, std::int32_t p) {
    return SHELL_TABLES[level] + (p - 1) * (p + 4) / 2;
}

// Splits the node of `level` with sum p into its two children.  A parent sum
// above the level's limit can only come from a corrupt stream; it is reported
// as a range error rather than read through a table that has no row for it.
void split(std::int32_t* left, std::int32_t* right, SilkRangeCoder* rc, int level, std::int32_t p) {
    if (p <= 0) {
        *left = 0;
        *right = 0;
        return;
    }
    if (p > SILK_MAX_PULSES[level]) {
        if (rc->error == 0) rc->error = SILK_RANGE_ERR_SEARCH;
        *left = 0;
        *right = 0;
        return;
    }
    std::int32_t v = 0;
    silk_range_read_symbol(&v, rc, shell_cdf(level, p), p >> 1);
    if (rc->error != 0) v = 0;
    if (v > p) v = p;
    *left = v;
    *right = p - v;
}

void decode_node(std::int32_t* out, SilkRangeCoder* rc, int level, std::int32_t p) {
    std::int32_t l = 0;
    std::int32_t r = 0;
    split(&l, &r, rc, level, p);
    if (level == 0) {
        out[0] = l;
        out[1] = r;
        return;
    }
    const int half = 1 << level;
    decode_node(out, rc, level - 1, l);
    decode_node(out + half, rc, level - 1, r);
}

void encode_node(SilkRangeCoder* rc, const std::int32_t* sums_by_level[5], int level, int index) {
    // Node `index` at `level` (0 pairs .. 3 block) has children 2i, 2i+1 one level below.
    const std::int32_t p = sums_by_level[level + 1][index];
    if (p <= 0) return;
    const std::int32_t left = sums_by_level[level][2 * index];
    silk_range_write_symbol(rc, left, shell_cdf(level, p));
    if (level > 0) {
        encode_node(rc, sums_by_level, level - 1, 2 * index);
        encode_node(rc, sums_by_level, level - 1, 2 * index + 1);
    }
}

}  // namespace

void silk_shell_split_decode(std::int32_t* pulses, SilkRangeCoder* rc, std::int32_t sum) {
    decode_node(pulses, rc, 3, sum);
}

void silk_shell_encode(SilkRangeCoder* rc, const std::int32_t* pulses) {
    std::int32_t pairs[8], quads[4], octets[2], block[1];
    for (int i = 0; i < 8; ++i) pairs[i] = pulses[2 * i] + pulses[2 * i + 1];
    for (int i = 0; i < 4; ++i) quads[i] = pairs[2 * i] + pairs[2 * i + 1];
    for (int i = 0; i < 2; ++i) octets[i] = quads[2 * i] + quads[2 * i + 1];
    block[0] = octets[0] + octets[1];
    const std::int32_t* sums[5] = {pulses, pairs, quads, octets, block};
    encode_node(rc, sums, 3, 0);
}

void silk_read_signs(SilkRangeCoder* rc, std::int32_t* pulses, std::int32_t length, std::int32_t signal_type,
                     std::int32_t offset_type, std::int32_t rate_level) {
    const std::uint16_t p = SILK_SIGN_PROB[9 * (2 * signal_type + offset_type) + rate_level];
    const std::uint16_t cdf[3] = {0, p, 65535};
    for (std::int32_t i = 0; i < length; ++i) {
        if (pulses[i] > 0) {
            std::int32_t b = 0;
            silk_range_read_symbol(&b, rc, cdf, 1);
            pulses[i] *= 2 * b - 1;
        }
    }
}

void silk_read_pulses(SilkRangeCoder* rc, SilkFrameIndices* ix, std::int32_t* pulses, std::int32_t frame_length) {
    silk_range_read_symbol(&ix->rate_level_index, rc, SILK_RATE_LEVEL_CDF[ix->signal_type].data(), 4);
    const std::int32_t blocks = frame_length / 16;
    std::int32_t sums[30];
    std::int32_t lsbs[30];
    for (std::int32_t b = 0; b < blocks; ++b) {
        lsbs[b] = 0;
        std::int32_t v = 0;
        silk_range_read_symbol(&v, rc, SILK_PULSE_COUNT_CDF[ix->rate_level_index].data(), 6);
        while (v == 19) {
            lsbs[b] += 1;
            // Ten layers already exceed any 16-bit excitation: a longer run is corrupt.
            if (lsbs[b] > 10) {
                if (rc->error == 0) rc->error = SILK_RANGE_ERR_SEARCH;
                v = 0;
                lsbs[b] = 0;
                break;
            }
            silk_range_read_symbol(&v, rc, SILK_PULSE_COUNT_CDF[9].data(), 6);
        }
        sums[b] = v;
    }
    for (std::int32_t b = 0; b < blocks; ++b) {
        if (sums[b] > 0) {
            silk_shell_split_decode(pulses + 16 * b, rc, sums[b]);
        } else {
            std::memset(pulses + 16 * b, 0, 16 * sizeof(std::int32_t));
        }
    }
    for (std::int32_t b = 0; b < blocks; ++b) {
        const std::int32_t n = lsbs[b];
        if (n == 0) continue;
        std::int32_t* q = pulses + 16 * b;
        for (int i = 0; i < 16; ++i) {
            std::int32_t a = q[i];
            for (std::int32_t j = 0; j < n; ++j) {
                std::int32_t bit = 0;
                silk_range_read_symbol(&bit, rc, SILK_LSB_CDF.data(), 1);
                a = 2 * a + bit;
            }
            q[i] = a;
        }
    }
    silk_read_signs(rc, pulses, frame_length, ix->signal_type, ix->offset_type, ix->rate_level_index);
}
