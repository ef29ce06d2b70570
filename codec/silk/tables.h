// Constant tables of the SILK codec: the printed ones live in tables.cpp, the
// designed distributions and codebooks in tables_designed.cpp (generated).
#pragma once

#include <array>
#include <cstdint>

// The vectors lie row after row and the row length is not stored here: vector v starts at
// vectors[v * order], so the reader must bring the order of the codebook. The pointers own
// nothing.
struct SilkNlsfStage {
    std::int32_t vector_count;
    const std::int16_t* vectors;  // [vector_count][order], Q15
    const std::int16_t* rates;    // [vector_count], Q5 bits per index
};

struct SilkNlsfCodebook {
    std::int32_t stage_count;
    const SilkNlsfStage* stages;
    // One more entry than the order, because the gaps to both ends of the range count as well as
    // those between neighbours.
    const std::int32_t* min_spacing_q15;  // [order + 1]
    const std::uint16_t* cdf;             // every stage's CDF back to back
    const std::uint16_t* const* stage_cdfs;
    const std::int32_t* middle_index;
};

namespace silk {

// Frame fields.
extern const std::array<std::uint16_t, 5> SILK_RATE_CDF;
extern const std::array<std::uint16_t, 5> SILK_TYPE_OFFSET_CDF;
// The row is the previous frame's symbol, hence as many rows as symbols.
extern const std::array<std::array<std::uint16_t, 5>, 4> SILK_TYPE_OFFSET_COND_CDF;
extern const std::array<std::array<std::uint16_t, 65>, 2> SILK_GAIN_CDF;
extern const std::array<std::uint16_t, 46> SILK_DELTA_GAIN_CDF;
extern const std::array<std::uint16_t, 6> SILK_NLSF_INTERP_CDF;
// A CDF has one entry more than it has symbols. The lags span 16 ms with both ends included: 8 x
// 16 + 1 = 129 lags at 8 kHz, so 130 entries.
extern const std::array<std::uint16_t, 130> SILK_LAG_CDF_8K;
extern const std::array<std::uint16_t, 194> SILK_LAG_CDF_12K;
extern const std::array<std::uint16_t, 258> SILK_LAG_CDF_16K;
extern const std::array<std::uint16_t, 386> SILK_LAG_CDF_24K;
extern const std::array<std::uint16_t, 12> SILK_CONTOUR_CDF_8K;
extern const std::array<std::uint16_t, 35> SILK_CONTOUR_CDF;
// Indexed by subframe first and contour second.
extern const std::array<std::array<std::int8_t, 11>, 4> SILK_CONTOUR_8K;
extern const std::array<std::array<std::int8_t, 34>, 4> SILK_CONTOUR;
// Three symbols, one for each LTP codebook below; a codebook's rows, CDF and rates must change
// size together.
extern const std::array<std::uint16_t, 4> SILK_PERIODICITY_CDF;
extern const std::array<std::uint16_t, 11> SILK_LTP_CDF_0;
extern const std::array<std::uint16_t, 21> SILK_LTP_CDF_1;
extern const std::array<std::uint16_t, 41> SILK_LTP_CDF_2;
extern const std::array<std::array<std::int16_t, 5>, 10> SILK_LTP_CODEBOOK_0;
extern const std::array<std::array<std::int16_t, 5>, 20> SILK_LTP_CODEBOOK_1;
extern const std::array<std::array<std::int16_t, 5>, 40> SILK_LTP_CODEBOOK_2;
extern const std::array<std::int16_t, 10> SILK_LTP_RATES_Q6_0;
extern const std::array<std::int16_t, 20> SILK_LTP_RATES_Q6_1;
extern const std::array<std::int16_t, 40> SILK_LTP_RATES_Q6_2;
extern const std::array<std::uint16_t, 4> SILK_LTP_SCALE_CDF;
extern const std::array<std::int32_t, 3> SILK_LTP_SCALES_Q14;
extern const std::array<std::uint16_t, 5> SILK_SEED_CDF;
extern const std::array<std::uint16_t, 3> SILK_VAD_CDF;
extern const std::array<std::uint16_t, 5> SILK_TERMINATION_CDF;
extern const std::array<std::array<std::int32_t, 2>, 2> SILK_QUANT_OFFSETS_Q10;

// Excitation.
extern const std::array<std::array<std::uint16_t, 10>, 2> SILK_RATE_LEVEL_CDF;
// Symbols 0..18 are block sums and 19 is the escape for larger ones. The tenth row serves the
// counts after an escape, so the cost table has only nine.
extern const std::array<std::array<std::uint16_t, 21>, 10> SILK_PULSE_COUNT_CDF;
extern const std::array<std::uint16_t, 3> SILK_LSB_CDF;
// The shell tables are triangular: a sum p splits in p + 1 ways and takes p + 2 entries, and p = 0
// needs none. For pairs, up to 6, that is 3 + 4 + 5 + 6 + 7 + 8 = 33.
extern const std::array<std::uint16_t, 33> SILK_SHELL_PAIR_CDF;
extern const std::array<std::uint16_t, 52> SILK_SHELL_QUAD_CDF;
extern const std::array<std::uint16_t, 102> SILK_SHELL_OCTET_CDF;
extern const std::array<std::uint16_t, 207> SILK_SHELL_BLOCK_CDF;
extern const std::array<std::uint16_t, 36> SILK_SIGN_PROB;
// The largest sum a shell node of each level can hold: pair, quad, octet, block.
inline constexpr std::array<std::int32_t, 4> SILK_MAX_PULSES = {6, 8, 12, 18};
extern const std::array<std::array<std::int16_t, 9>, 2> SILK_RATE_LEVEL_COST_Q6;
extern const std::array<std::array<std::int16_t, 20>, 9> SILK_PULSE_COUNT_COST_Q6;

// NLSF.
extern const std::array<std::int32_t, 129> SILK_COS_Q12;
extern const SilkNlsfCodebook SILK_NLSF_CB_10_VOICED;
extern const SilkNlsfCodebook SILK_NLSF_CB_10_UNVOICED;
extern const SilkNlsfCodebook SILK_NLSF_CB_16_VOICED;
extern const SilkNlsfCodebook SILK_NLSF_CB_16_UNVOICED;

// Output high-pass, by internal rate 8, 12, 16, 24 kHz.
extern const std::array<std::int16_t, 3> SILK_HP_B;
extern const std::array<std::array<std::int16_t, 2>, 4> SILK_HP_A;

// Resampler.
extern const std::array<std::int16_t, 20> SILK_RESAMPLER_DOWN_3_4;
extern const std::array<std::int16_t, 14> SILK_RESAMPLER_DOWN_2_3;
extern const std::array<std::int16_t, 8> SILK_RESAMPLER_DOWN_1_2;
extern const std::array<std::int16_t, 20> SILK_RESAMPLER_DOWN_3_8;
extern const std::array<std::int16_t, 8> SILK_RESAMPLER_DOWN_1_3;
extern const std::array<std::array<std::int16_t, 7>, 5> SILK_RESAMPLER_ARMA4;
// Half of a 6-tap filter per phase; the other half is the mirrored row, 143 - i.
extern const std::array<std::array<std::int16_t, 3>, 144> SILK_RESAMPLER_INTERP;

}  // namespace silk
