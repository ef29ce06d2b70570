// Gain quantisation: 64 levels uniform in the log domain, the first gain of a
// packet absolute and every other one a delta of -4..+40 levels, each gain
// replaced by what the decoder will rebuild from its index.
#include "codec/silk/internal.h"

namespace {
constexpr std::int32_t OFFSET_Q7 = 2176;  // 17 in Q7
constexpr std::int32_t SCALE_Q16 = 2420;  // levels per Q7 step, Q16
constexpr std::int32_t LEVELS = 64;
constexpr std::int32_t MIN_DELTA = -4;
constexpr std::int32_t MAX_DELTA = 40;

// The delta index that brings the running level as near `level` as one step
// of -4..+40 can, and the running level it leaves.
std::int32_t delta_index(std::int32_t level, std::int32_t* running) {
    std::int32_t delta = level - *running;
    if (delta < MIN_DELTA) delta = MIN_DELTA;
    if (delta > MAX_DELTA) delta = MAX_DELTA;
    *running += delta;
    return delta - MIN_DELTA;
}
}  // namespace

void silk_quantize_gains(std::int32_t* indices, std::int32_t* gains_q16, std::int32_t* running,
                         std::int32_t conditional) {
    for (int k = 0; k < 4; ++k) {
        // The difference is taken as 16 bits, as the format's gain range needs.
        const std::int32_t log_q7 = static_cast<std::int16_t>(silk_log2_q7(gains_q16[k]) - OFFSET_Q7);
        std::int32_t i = (log_q7 * SCALE_Q16) >> 16;
        // Hysteresis: a gain just below the running level stays on it.
        if (i < *running) i += 1;
        if (k == 0 && conditional == 0) {
            if (i < 0) i = 0;
            if (i > LEVELS - 1) i = LEVELS - 1;
            if (i < *running - 4) i = *running - 4;
            // The quantiser's own running level stays at or below 67, so this
            // only guards a level handed in from elsewhere: the index must
            // stay inside the absolute table.
            if (i > LEVELS - 1) i = LEVELS - 1;
            *running = i;
            indices[k] = i;
        } else {
            indices[k] = delta_index(i, running);
        }
        gains_q16[k] = silk_gain_from_index(*running);
    }
}

void silk_raise_gains(std::int32_t* indices, std::int32_t* gains_q16, std::int32_t* running, std::int32_t conditional,
                      std::int32_t steps) {
    // Levels above this one all give the largest gain.
    constexpr std::int32_t TOP_LEVEL = 66;
    std::int32_t level = *running;  // as the indices stand
    for (int k = 0; k < 4; ++k) {
        const bool absolute = k == 0 && conditional == 0;
        level = absolute ? indices[0] : level + indices[k] + MIN_DELTA;
        const std::int32_t target = level + steps < TOP_LEVEL ? level + steps : TOP_LEVEL;
        if (absolute) {
            *running = target < LEVELS - 1 ? target : LEVELS - 1;
            indices[0] = *running;
        } else {
            indices[k] = delta_index(target, running);
        }
        gains_q16[k] = silk_gain_from_index(*running);
    }
}
