// Excitation taming: an upper bound of how much an error in the excitation
// could have grown through the adaptive codebook, kept per 30 samples of lag
// (zone z covers lags 30 z to 30 z + 29). The adaptive-codebook search leaves
// out the high-gain rows where the bound at the subframe's lag is large, so
// that the decoder's excitation cannot run away after a channel error.
#include <algorithm>

#include "codec/g723/internal.h"
#include "primitives/fixed/fixed_prims.h"

void g723_update_taming_error(std::int32_t* taming_error, std::int16_t L, std::int16_t l, std::int16_t g,
                              std::int32_t rate)
{
    const std::int32_t T = L - 1 + l;
    const G723TamingRow& row = G723_TAMING_GAINS[static_cast<std::size_t>(g)];
    const std::int32_t bound = rate == 0 && L < 58 ? row.bound85 : row.bound170;

    // The two worst errors the lag reaches back to, for the subframe's two
    // zones.
    std::int32_t w0 = 0;
    std::int32_t w1 = 0;
    if (T <= 30) {
        w0 = w1 = taming_error[0];
    } else {
        const std::int32_t i = (T * 273) >> 13;  // T / 30
        if (T == 30 * (i + 1)) {
            w0 = taming_error[i - 1];
            w1 = taming_error[i];
        } else if (i == 1) {
            w0 = w1 = std::max(taming_error[0], taming_error[1]);
        } else {
            w0 = std::max(taming_error[i - 2], taming_error[i - 1]);
            w1 = std::max(taming_error[i - 1], taming_error[i]);
        }
    }
    // w * bound / 2^15 from the halves of w, times 4, plus 4.
    const auto grow = [bound](std::int32_t w) {
        const std::int32_t m = sat32(((std::int64_t{w & 0xFFFF} * bound) >> 15) + std::int64_t{w >> 16} * 2 * bound);
        return sat32(std::int64_t{sat32(4 * std::int64_t{m})} + 4);
    };
    taming_error[4] = taming_error[2];
    taming_error[3] = taming_error[1];
    taming_error[2] = taming_error[0];
    taming_error[1] = grow(w1);
    taming_error[0] = grow(w0);
}
