// LSP quantisation: predictive split vector quantisation into the band
// codebooks that lsp_decode_i16 reads.
#include "primitives/fixed/bodies.h"
#include "primitives/fixed/fixed_prims.h"

PrimStatus lsp_quantize_i16(const std::int16_t* lsp, const std::int16_t* previous_lsp, std::int32_t* index)
{
    if (lsp == nullptr || previous_lsp == nullptr || index == nullptr)
        return PRIM_ERR_NULL;
    std::int16_t work[10];
    copy_i16(lsp, work, 10);
    std::int16_t band[3];
    lsp_vq_search_i16(previous_lsp, work, band);
    *index = std::int32_t{band[0]} << 16 | std::int32_t{band[1]} << 8 | band[2];
    return PRIM_OK;
}

void lsp_vq_search_i16(const std::int16_t* previous_lsp, std::int16_t* lsp, std::int16_t* band_index)
{
    const std::int16_t* l = lsp;
    // Weights from the distance to the nearer neighbour: close LSPs mark a
    // formant and are weighted up.
    std::int16_t d[10];
    d[0] = static_cast<std::int16_t>(l[1] - l[0]);
    d[9] = static_cast<std::int16_t>(l[9] - l[8]);
    for (int k = 1; k < 9; ++k) {
        const auto up = static_cast<std::int16_t>(l[k + 1] - l[k]);
        const auto down = static_cast<std::int16_t>(l[k] - l[k - 1]);
        d[k] = up < down ? up : down;
    }
    std::int32_t wide[10];
    std::int32_t peak = 0;
    for (int k = 0; k < 10; ++k) {
        wide[k] = d[k] <= 32 ? 32767 : 1048576 / d[k];
        peak = wide[k] > peak ? wide[k] : peak;
    }
    const int s = norm_shift_i16(peak);
    // Four readable words per band for the search body (band 2 has four).
    std::int16_t w[10], e[10];
    for (int k = 0; k < 10; ++k)
        w[k] = static_cast<std::int16_t>(wide[k] << s);

    // Residual after the prediction lsp_decode_i16 adds back.
    for (int k = 0; k < 10; ++k) {
        const std::int32_t dc = LSP_DC[static_cast<std::size_t>(k)];
        const std::int32_t pred = (12288 * (previous_lsp[k] - dc) + 16384) >> 15;
        e[k] = static_cast<std::int16_t>((l[k] - dc) - pred);
    }
    for (int k = 0; k < 10; ++k)
        lsp[k] = e[k];
    band_index[0] = static_cast<std::int16_t>(FIXED_BODIES.lsp_band_search(&LSP_BAND0[0][0], 3, e, w));
    band_index[1] = static_cast<std::int16_t>(FIXED_BODIES.lsp_band_search(&LSP_BAND1[0][0], 3, e + 3, w + 3));
    band_index[2] = static_cast<std::int16_t>(FIXED_BODIES.lsp_band_search(&LSP_BAND2[0][0], 4, e + 6, w + 6));
}

// score(j) = 2 sum t e - sum t c with t = w c in Q15 (saturated), in 32-bit
// wrapping arithmetic; the highest score wins, the smallest index on ties.
std::int32_t lsp_band_search_scalar(const std::int16_t* codebook, std::int32_t columns, const std::int16_t* e,
                                    const std::int16_t* w)
{
    std::int32_t best = 0, best_score = 0;
    for (std::int32_t j = 0; j < 256; ++j) {
        const std::int16_t* c = codebook + j * columns;
        std::uint32_t te = 0, tc = 0;
        for (std::int32_t k = 0; k < columns; ++k) {
            const std::int16_t t = sat16((std::int32_t{w[k]} * c[k] + 16384) >> 15);
            te += static_cast<std::uint32_t>(std::int32_t{t} * e[k]);
            tc += static_cast<std::uint32_t>(std::int32_t{t} * c[k]);
        }
        const auto score = static_cast<std::int32_t>(2u * te - tc);
        if (j == 0 || score > best_score) {
            best = j;
            best_score = score;
        }
    }
    return best;
}
