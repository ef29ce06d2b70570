// Open-loop pitch of coding modes 0, 2 and 3: the best normalised
// correlation of the weighted speech in three sections of lags, favouring
// the shorter sections so that multiples of the true period lose, and the
// lag history the music detector reads.
#include <cmath>
#include <cstdlib>

#include "codec/g729/internal.h"

namespace {

// The section's maximum normalised by the energy of the delayed signal.
float normalised(const float* wsp, float max, std::int32_t lag)
{
    double energy = 0.0;
    dot_product_f32_f64(wsp - lag, wsp - lag, 80, &energy);
    return static_cast<float>(max / std::sqrt(energy + 0.01));
}

}  // namespace

std::int32_t g729_open_loop_pitch(const float* weighted_speech, std::int32_t* lag)
{
    float m1 = 0.0f, m2 = 0.0f, m3 = 0.0f;
    std::int32_t t1 = 0, t2 = 0, t3 = 0;
    max_autocorr_lag_f32(weighted_speech, 80, 80, 144, &m1, &t1);
    max_autocorr_lag_f32(weighted_speech, 80, 40, 80, &m2, &t2);
    max_autocorr_lag_f32(weighted_speech, 80, 20, 40, &m3, &t3);
    m1 = normalised(weighted_speech, m1, t1);
    m2 = normalised(weighted_speech, m2, t2);
    m3 = normalised(weighted_speech, m3, t3);
    float reference = 0.85f * m1;
    std::int32_t t = t1;
    if (!(reference >= m2)) {
        t = t2;
        reference = 0.85f * m2;
    }
    if (reference < m3)
        t = t3;
    *lag = t;
    return t;
}

void g729_push_lag_history(G729EncoderState* s, std::int32_t lag)
{
    std::int32_t* h = s->lag_history;
    for (int i = 0; i < 4; ++i)
        h[i] = h[i + 1];
    const std::int32_t mean = static_cast<std::int32_t>(0.25 * (h[0] + h[1] + h[2] + h[3]) + 0.5);
    // A lag near twice or three times the recent ones is taken as that multiple.
    const std::int32_t half = lag / 2;
    const std::int32_t third = static_cast<std::int32_t>(lag * 0.3333333333333333);
    if (std::abs(half - mean) <= 2)
        h[4] = half;
    else if (std::abs(third - mean) <= 2)
        h[4] = third;
    else
        h[4] = lag;
}
