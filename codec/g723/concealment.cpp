// Erased active frames: the analysis after each good frame that arms the
// concealment, and the excitation of a lost frame (the last pitch period
// repeated, or noise when the speech was not periodic enough).
#include <algorithm>

#include "codec/g723/internal.h"
#include "primitives/fixed/fixed_prims.h"

void g723_concealment_info(std::int16_t* excitation, std::int16_t lag1, std::int16_t* sid_gain,
                           std::int16_t* cng_gain, std::int16_t* conceal_lag)
{
    std::int32_t shift = 3;
    autoscale_inplace_i16(excitation, G723_EXCITATION, &shift);
    *cng_gain = static_cast<std::int16_t>(shift);

    const std::int16_t* tail = excitation + G723_EXCITATION - 120;
    const std::int32_t centre = std::min<std::int32_t>(lag1, 142);
    std::int32_t best = 0;
    std::int32_t lag = 0;
    max_autocorr_lag_i16(tail, 120, centre - 3, centre + 3, &best, &lag);
    if (best <= 0) {
        *conceal_lag = 0;
        return;
    }
    std::int32_t energy = 0;
    std::int32_t past_energy = 0;
    dot_product_sf_i16(tail, tail, 120, &energy, -1);
    dot_product_sf_i16(tail - lag, tail - lag, 120, &past_energy, -1);
    const std::int32_t c = round16(best);
    const std::int32_t e = round16(energy);
    const std::int32_t p = round16(past_energy);
    *sid_gain = static_cast<std::int16_t>(e);
    // Repeat the period only when the normalised correlation is high enough:
    // c^2 / (e p) above 1/8.
    *conceal_lag = static_cast<std::int16_t>(((e * p) >> 3) < c * c ? lag : 0);
}

void g723_conceal_excitation(std::int16_t* excitation, std::int16_t* out, std::int16_t conceal_lag,
                             std::int16_t conceal_gain, std::int16_t* conceal_seed)
{
    if (conceal_lag > 0) {
        std::int16_t* x = excitation + G723_HISTORY;
        for (int i = -conceal_lag; i < 0; ++i) {
            x[i] = static_cast<std::int16_t>((3 * x[i]) >> 2);
        }
        // Forward copy: the scaled period repeats through the frame.
        for (int i = 0; i < G723_FRAME_SAMPLES; ++i) {
            x[i] = x[i - conceal_lag];
        }
        std::copy(x, x + G723_FRAME_SAMPLES, out);
        return;
    }
    auto seed = static_cast<std::uint16_t>(*conceal_seed);
    for (int i = 0; i < G723_FRAME_SAMPLES; ++i) {
        seed = static_cast<std::uint16_t>(521u * seed + 259u);
        out[i] = static_cast<std::int16_t>((static_cast<std::int16_t>(seed) * conceal_gain) >> 15);
    }
    *conceal_seed = static_cast<std::int16_t>(seed);
    std::fill(excitation, excitation + G723_EXCITATION, std::int16_t{0});
}
