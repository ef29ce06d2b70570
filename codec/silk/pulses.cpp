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

// The shell tables again, one row per sum at a fixed width, padded with
// 65535, so that a node's row is found by index and every row is searched
// over the same entries (see SilkRangeReader::padded_symbol).
constexpr int SHELL_ROW_WIDTH = 20;
struct ShellRows {
    std::uint16_t entries[4][SHELL_ROW_WIDTH - 1][SHELL_ROW_WIDTH];  // [level][sum][entry]
};

ShellRows make_shell_rows() {
    ShellRows t{};
    for (int level = 0; level < 4; ++level) {
        for (std::int32_t p = 0; p < SHELL_ROW_WIDTH - 1; ++p) {
            std::uint16_t* row = t.entries[level][p];
            for (int j = 0; j < SHELL_ROW_WIDTH; ++j) row[j] = 65535;
            if (p == 0 || p > SILK_MAX_PULSES[level]) continue;
            for (std::int32_t j = 0; j <= p + 1; ++j) row[j] = shell_cdf(level, p)[j];
        }
    }
    return t;
}

const ShellRows SHELL_ROWS = make_shell_rows();

// Splits a node of LEVEL with sum p into its two children.  A parent sum
// above the level's limit can only come from a corrupt stream; it is reported
// as a range error rather than read through a table that has no row for it.
template <int LEVEL>
inline void split(std::int32_t* left, std::int32_t* right, SilkRangeReader& rd, std::int32_t p) {
    constexpr std::int32_t limit = SILK_MAX_PULSES[LEVEL];
    static_assert(limit + 1 < SHELL_ROW_WIDTH);
    if (p <= 0) {
        *left = 0;
        *right = 0;
        return;
    }
    if (p > limit) {
        rd.fail(SILK_RANGE_ERR_SEARCH);
        *left = 0;
        *right = 0;
        return;
    }
    // The row's last entry, 65535, keeps the symbol at most p.
    const std::int32_t v = rd.counted_symbol<limit>(SHELL_ROWS.entries[LEVEL][p]);
    *left = v;
    *right = p - v;
}

// The block's tree, each node split before its children, the left child's
// subtree before the right's.  The reader is copied in and out so that its
// window stays in registers.
void shell_split_decode(std::int32_t* out, SilkRangeReader& reader, std::int32_t sum) {
    SilkRangeReader rd = reader;
    std::int32_t octets[2];
    split<3>(&octets[0], &octets[1], rd, sum);
    for (int a = 0; a < 2; ++a) {
        std::int32_t quads[2];
        split<2>(&quads[0], &quads[1], rd, octets[a]);
        for (int b = 0; b < 2; ++b) {
            std::int32_t pairs[2];
            split<1>(&pairs[0], &pairs[1], rd, quads[b]);
            for (int c = 0; c < 2; ++c) {
                std::int32_t* q = out + 8 * a + 4 * b + 2 * c;
                split<0>(&q[0], &q[1], rd, pairs[c]);
            }
        }
    }
    reader = rd;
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
    SilkRangeReader rd(rc);
    shell_split_decode(pulses, rd, sum);
    rd.close();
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

void silk_read_signs(SilkRangeReader& reader, std::int32_t* pulses, std::int32_t length, std::int32_t signal_type,
                     std::int32_t offset_type, std::int32_t rate_level) {
    SilkRangeReader rd = reader;
    const std::uint32_t p = SILK_SIGN_PROB[9 * (2 * signal_type + offset_type) + rate_level];
    // Only nonzero pulses carry a sign; they are visited through a mask, one
    // block of 16 at a time, rather than by a branch on every pulse.
    for (std::int32_t b = 0; b < length; b += 16) {
        const std::int32_t n = length - b < 16 ? length - b : 16;
        std::uint32_t nonzero = 0;
        for (std::int32_t i = 0; i < n; ++i) nonzero |= (pulses[b + i] > 0 ? 1u : 0u) << i;
        while (nonzero != 0) {
            const int i = __builtin_ctz(nonzero);
            nonzero &= nonzero - 1;
            pulses[b + i] *= 2 * rd.bit(p) - 1;
        }
    }
    reader = rd;
}

void silk_read_pulses(SilkRangeReader& reader, SilkFrameIndices* ix, std::int32_t* pulses,
                      std::int32_t frame_length) {
    SilkRangeReader rd = reader;
    ix->rate_level_index = rd.symbol(SILK_RATE_LEVEL_CDF[ix->signal_type].data(), 4);
    const std::int32_t blocks = frame_length / 16;
    std::int32_t sums[30];
    std::int32_t lsbs[30];
    for (std::int32_t b = 0; b < blocks; ++b) {
        lsbs[b] = 0;
        std::int32_t v = rd.symbol(SILK_PULSE_COUNT_CDF[ix->rate_level_index].data(), 6);
        while (v == 19) {
            lsbs[b] += 1;
            // Ten layers already exceed any 16-bit excitation: a longer run is corrupt.
            if (lsbs[b] > 10) {
                rd.fail(SILK_RANGE_ERR_SEARCH);
                v = 0;
                lsbs[b] = 0;
                break;
            }
            v = rd.symbol(SILK_PULSE_COUNT_CDF[9].data(), 6);
        }
        sums[b] = v;
    }
    for (std::int32_t b = 0; b < blocks; ++b) {
        if (sums[b] > 0) {
            shell_split_decode(pulses + 16 * b, rd, sums[b]);
        } else {
            std::memset(pulses + 16 * b, 0, 16 * sizeof(std::int32_t));
        }
    }
    const std::uint32_t lsb_split = SILK_LSB_CDF[1];
    for (std::int32_t b = 0; b < blocks; ++b) {
        const std::int32_t n = lsbs[b];
        if (n == 0) continue;
        std::int32_t* q = pulses + 16 * b;
        for (int i = 0; i < 16; ++i) {
            std::int32_t a = q[i];
            for (std::int32_t j = 0; j < n; ++j) a = 2 * a + rd.bit(lsb_split);
            q[i] = a;
        }
    }
    silk_read_signs(rd, pulses, frame_length, ix->signal_type, ix->offset_type, ix->rate_level_index);
    reader = rd;
}

void silk_read_pulses(SilkRangeCoder* rc, SilkFrameIndices* ix, std::int32_t* pulses, std::int32_t frame_length) {
    SilkRangeReader rd(rc);
    silk_read_pulses(rd, ix, pulses, frame_length);
    rd.close();
}
