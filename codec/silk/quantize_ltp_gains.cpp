// Choice of the LTP codebook and of one row per subframe by weighted error
// plus rate.
#include "codec/silk/internal.h"

// Takes D taps and a D by D weight matrix per subframe, and overwrites the taps with the chosen
// codebook rows.
void silk_quantize_ltp_gains(float* taps, std::int32_t* indices, std::int32_t* periodicity, const float* w,
                             float mu, std::int32_t low_complexity) {
    constexpr std::int32_t D = SILK_LTP_ORDER;
    float best = 3.4028235e38f;
    *periodicity = 0;
    for (std::int32_t i = 0; i < 4; ++i) indices[i] = 0;
    // One codebook serves all four subframes, so the costs are summed before codebooks are
    // compared.
    for (std::int32_t k = 0; k < 3; ++k) {
        std::int32_t chosen[4];
        float cost = 0.0f;
        for (std::int32_t j = 0; j < 4; ++j) {
            float rd = 0.0f;
            silk_ltp_codebook_search(&chosen[j], &rd, taps + j * D, w + j * D * D, silk_ltp_row(k, 0),
                                     silk_ltp_rates(k), mu, silk_ltp_rows(k));
            cost += rd;
        }
        // On a tie the earlier codebook stays.
        if (cost < best) {
            best = cost;
            *periodicity = k;
            for (std::int32_t j = 0; j < 4; ++j) indices[j] = chosen[j];
        }
        // Low complexity stops at the first codebook whose cost is below about 0.672.
        if (low_complexity && cost * 16384.0f < 11010.0f) break;
    }
    for (std::int32_t j = 0; j < 4; ++j) {
        const std::int16_t* row = silk_ltp_row(*periodicity, indices[j]);
        // The factor is about 1/16384, so an entry of 8192 becomes roughly 0.5.
        for (std::int32_t i = 0; i < D; ++i) taps[j * D + i] = static_cast<float>(row[i]) * 0.000061035f;
    }
}
