// Taming: an estimate of how far the excitation could grow through the
// adaptive codebook, kept per 40-sample zone of lags. When it is large the
// pitch gain is held below 0.95 so that an error cannot build up in a loop.
#include <algorithm>

#include "codec/g729/internal.h"

std::int32_t g729_taming_test(std::int32_t t0, std::int32_t fraction, const float* taming_errors)
{
    const std::int32_t t1 = fraction > 0 ? t0 + 1 : t0;
    const std::int32_t zone1 = std::max(t1 - 50, 0) / 40;
    const std::int32_t zone2 = (t1 + 8) / 40;
    float worst = -1.0f;
    for (std::int32_t i = zone1; i <= zone2; ++i)
        worst = std::max(worst, taming_errors[i]);
    return worst > 60000.0f ? 1 : 0;
}

void g729_taming_update(float gp, std::int32_t t0, float* taming_errors)
{
    float worst = -1.0f;
    if (t0 < 40) {
        const float e1 = 1.0f + gp * taming_errors[0];
        const float e2 = 1.0f + gp * e1;
        worst = std::max({worst, e1, e2});
    } else {
        const std::int32_t zone1 = (t0 - 40) / 40;
        const std::int32_t zone2 = (t0 - 1) / 40;
        for (std::int32_t i = zone1; i <= zone2; ++i)
            worst = std::max(worst, 1.0f + gp * taming_errors[i]);
    }
    taming_errors[3] = taming_errors[2];
    taming_errors[2] = taming_errors[1];
    taming_errors[1] = taming_errors[0];
    taming_errors[0] = worst;
}
