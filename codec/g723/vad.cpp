// Voice activity detection: the energy of the frame through the inverse
// filter of the comfort noise, against a threshold that follows the noise
// level. The noise level adapts only while the signal shows neither a steady
// pitch nor a sinusoid; a hangover keeps speech endings active.
#include <algorithm>
#include <cstdlib>

#include "codec/g723/internal.h"
#include "primitives/fixed/fixed_prims.h"

void g723_vad_init(G723VadState* vad)
{
    vad->previous_energy = 1024;
    vad->noise_level = 1024;
    vad->hangover = 3;
    vad->active_count = 0;
    vad->adaptation = 0;
    std::fill(vad->lags, vad->lags + 4, std::int16_t{1});
    vad->reserved = 0;
}

bool g723_vad_detect(const std::int16_t* x, const std::int16_t* vad_filter, const std::int16_t* vad_lags,
                     std::int16_t sine_flag, std::int32_t* type, std::int32_t* adaptation, G723VadState* vad)
{
    vad->lags[2] = vad_lags[0];
    vad->lags[3] = vad_lags[1];

    // Periodicity: every lag of the last two frames a multiple of the shortest.
    std::int32_t shortest = std::min<std::int32_t>(vad->lags[0], 145);
    for (int i = 1; i < 4; ++i) {
        shortest = std::min<std::int32_t>(shortest, vad->lags[i]);
    }
    int periodic = 0;
    for (int i = 0; i < 4; ++i) {
        for (int j = 1; j <= 8; ++j) {
            if (std::abs(static_cast<std::int16_t>(j * shortest - vad->lags[i])) <= 3) {
                ++periodic;
            }
        }
    }
    if (periodic == 4 || sine_flag == -1) {
        vad->adaptation = static_cast<std::int16_t>(std::min(vad->adaptation + 2, 6));
    } else {
        vad->adaptation = static_cast<std::int16_t>(std::max(vad->adaptation - 1, 0));
    }

    // Energy of the last 180 samples through the inverse filter; the output is
    // a quarter of the Q13 filter's.
    std::int16_t residual[180];
    if (g723_failed(fir_filter_i16(vad_filter, 10, x + 60, residual, 180, 14))) {
        return false;
    }
    std::int64_t sum = 0;
    for (std::int16_t r : residual) {
        sum += std::int32_t{r} * r;
    }
    const std::int32_t e = sat32(2 * sum);
    const std::int32_t energy =
        sat32(((std::int64_t{e & 0xFFFF} * 2913) >> 15) + std::int64_t{e >> 16} * 5826);

    std::int32_t noise = vad->noise_level;
    if (noise > vad->previous_energy) {
        noise = (noise >> 2) + vad->previous_energy - (vad->previous_energy >> 2);
    }
    noise = vad->adaptation == 0 ? noise + (noise >> 5) : noise - (noise >> 11);
    vad->previous_energy = energy;
    noise = std::clamp(noise, 128, 131071);
    vad->noise_level = noise;

    // Threshold: a piecewise-linear factor of the noise level by its octave.
    std::int32_t mantissa = noise << 13;
    int n = 0;
    while (mantissa <= 0x3FFFFFFF) {
        mantissa <<= 1;
        ++n;
    }
    const std::int32_t v = mantissa >> 15;
    const auto factor = static_cast<std::int16_t>(
        (std::int64_t{G723_VAD_THRESHOLD_BASE[static_cast<std::size_t>(n)]} -
         std::int64_t{G723_VAD_THRESHOLD_SLOPE[static_cast<std::size_t>(n)]} * (v & 0x7E00)) >>
        15);
    const std::int32_t threshold = static_cast<std::int32_t>((std::int64_t{factor} * (noise >> 2)) >> 10);

    bool active = false;
    if (threshold > energy) {
        vad->active_count = static_cast<std::int16_t>(std::max(vad->active_count - 1, 0));
    } else {
        ++vad->active_count;
        ++vad->hangover;
        active = true;
    }
    if (vad->active_count >= 2) {
        vad->hangover = 6;
        vad->active_count = std::min<std::int16_t>(vad->active_count, 3);
    }
    if (vad->hangover != 0) {
        active = true;
        if (vad->active_count == 0) {
            --vad->hangover;
        }
    }

    vad->lags[0] = vad->lags[2];
    vad->lags[1] = vad->lags[3];
    *type = active ? G723_FRAME_ACTIVE : G723_FRAME_UNTRANSMITTED;
    *adaptation = vad->adaptation;
    return true;
}
