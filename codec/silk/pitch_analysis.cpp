// Pitch search of a frame in three stages: a coarse normalised correlation
// at 4 kHz picks a few candidate lags, the 8 kHz signal tries each with the
// pitch contours over the four subframes, and above 8 kHz a final search at
// the internal rate refines lag and contour.  Works on 40 ms of whitened
// signal whose second half is the frame coded.
#include <cmath>
#include <cstring>

#include "codec/silk/internal.h"

using namespace silk;

namespace {

// Both lag ranges span 2 to 18 ms: 8 to 72 samples at 4 kHz and 16 to 144 at 8 kHz.
constexpr std::int32_t MIN_LAG_4K = 8;
constexpr std::int32_t MAX_LAG_4K = 72;
constexpr std::int32_t MIN_LAG_8K = 16;
constexpr std::int32_t MAX_LAG_8K = 144;
constexpr std::int32_t SUBFRAME_8K = 40;

// Stage 3 by complexity: contours searched, first contour, and per subframe
// the lowest and highest lag offset whose correlation is needed.
struct Stage3Search {
    std::int32_t count;
    std::int32_t first;
    // These bounds must cover the contour offset plus the 0 to 4 lags of the final sweep. The
    // widest, -9 to 12, needs 22 entries, which the 23-entry rows of stage 3 hold.
    std::int32_t range[4][2];
};
constexpr Stage3Search STAGE3[3] = {
    {16, 9, {{-2, 6}, {-1, 5}, {-1, 5}, {-2, 7}}},
    {24, 5, {{-4, 8}, {-1, 6}, {-1, 6}, {-4, 9}}},
    {34, 0, {{-9, 12}, {-3, 7}, {-2, 7}, {-7, 13}}},
};

float log2f_(double x) {
    return static_cast<float>(std::log10(x) * 3.32192809488736);
}

// Decimation by 2 with the complexity's decimator and a cleared state.
void decimate(const float* in, float* out, std::int32_t out_length, std::int32_t complexity) {
    // Sized for the longest output asked for here, 320 samples.
    float scratch[3 * 320];
    if (complexity == 2) {
        float state[4] = {};
        silk_decimate2_coarse(in, state, out, scratch, out_length);
    } else {
        float state[2] = {};
        silk_decimate2_coarsest(in, state, out, scratch, out_length);
    }
}

void to_i16(std::int16_t* out, const float* in, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) out[i] = silk_round_to_i16(in[i]);
}

}  // namespace

// Returns 0 when a pitch was found and 1 when not. The signal holds 40 * khz samples, and lags
// come back at that rate. The correlation is both input and output: the value on entry weighs the
// pull towards prev_lag. Complexity must be 0 to 2, since it indexes STAGE3 and sizes the
// candidate list.
std::int32_t silk_pitch_analysis_core(const float* signal, std::int32_t* lags, std::int32_t* lag_index,
                                      std::int32_t* contour_index, float* correlation, std::int32_t prev_lag,
                                      float first_threshold, float final_threshold, std::int32_t khz,
                                      std::int32_t complexity) {
    const auto unvoiced = [&]() {
        std::memset(lags, 0, 4 * sizeof(std::int32_t));
        *lag_index = 0;
        *contour_index = 0;
        *correlation = 0.0f;
        return 1;
    };

    // ---- the 8 kHz and 4 kHz signals
    float s8[320];
    // Every rate ends as 320 samples at 8 kHz. The resamplers for 12 and 24 kHz work on 16-bit
    // integers, hence the rounding and the copy back to float.
    if (khz == 12) {
        std::int16_t in16[480], out16[320];
        std::int32_t state[6] = {};
        to_i16(in16, signal, 480);
        silk_down2_3(state, out16, in16, 480);
        for (int i = 0; i < 320; ++i) s8[i] = out16[i];
    } else if (khz == 16) {
        decimate(signal, s8, 320, complexity);
    } else if (khz == 24) {
        std::int16_t in16[960], out16[320];
        std::int32_t state[8] = {};
        to_i16(in16, signal, 960);
        silk_down3(state, out16, in16, 960);
        for (int i = 0; i < 320; ++i) s8[i] = out16[i];
    } else {
        std::memcpy(s8, signal, sizeof(s8));
    }
    float s4[160];
    decimate(s8, s4, 160, complexity);
    // Running backwards adds the still unsmoothed neighbour to each sample; forwards it would
    // become a running sum.
    for (int i = 159; i > 0; --i) s4[i] += s4[i - 1];

    // ---- stage 1: normalised correlation of the last 20 ms at 4 kHz
    float c1[MAX_LAG_4K + 1] = {};
    // Two blocks of 10 ms add up into one score per lag.
    for (int block = 0; block < 2; ++block) {
        const float* target = s4 + 80 + 40 * block;
        const float* basis = target - MIN_LAG_4K;
        double cross[MAX_LAG_4K - MIN_LAG_4K + 1];
        silk_correlations(cross, target, basis, 40, MAX_LAG_4K - MIN_LAG_4K + 1);
        // The added constant keeps the root away from zero and holds down the scores of very quiet
        // signals.
        double norm = silk_energy(basis, 40) + 160000.0;
        c1[MIN_LAG_4K] += static_cast<float>(cross[0] / std::sqrt(norm));
        for (std::int32_t d = MIN_LAG_4K + 1; d <= MAX_LAG_4K; ++d) {
            basis -= 1;
            // The basis moves one sample back, so its energy gains the new first sample and loses
            // the one that dropped off the end.
            norm += static_cast<double>(basis[0]) * basis[0] - static_cast<double>(basis[40]) * basis[40];
            c1[d] += static_cast<float>(cross[d - MIN_LAG_4K] / std::sqrt(norm));
        }
    }
    // A slight preference for short lags keeps multiples of the pitch out.
    for (std::int32_t d = MAX_LAG_4K; d >= MIN_LAG_4K; --d) c1[d] -= c1[d] * static_cast<float>(d) / 4096.0f;

    // Gives 4, 6 or 8 entries; best has room for just the 8 of complexity 2.
    const std::int32_t kept = 4 + 2 * complexity;
    std::int32_t best[8];
    // The scores are sorted in place, so from here the first entries of c1 are ranked by strength
    // and no longer indexed by lag; best holds the lag offsets they came from.
    silk_insertion_sort_decreasing(c1 + MIN_LAG_4K, best, MAX_LAG_4K - MIN_LAG_4K + 1, kept);
    const float cmax = c1[MIN_LAG_4K];
    const double energy4 = 1000.0 + silk_energy(s4 + 80, 80);
    if (energy4 / 16.0 > static_cast<double>(cmax) * cmax) return unvoiced();

    // Candidates: the lags near the strong ones, doubled to 8 kHz.
    std::int32_t marks[MAX_LAG_8K + 5] = {};
    for (std::int32_t i = 0; i < kept; ++i) {
        // The scores are in decreasing order, so the first one at or below the threshold ends the
        // list.
        if (!(c1[MIN_LAG_4K + i] > first_threshold * cmax)) break;
        marks[2 * (best[i] + MIN_LAG_4K)] = 1;
    }
    // Descending order lets each entry read neighbours not yet changed. A 4 kHz lag of 20 marks
    // 40, which spreads to 40 to 42; the shift by one in the next loop makes the candidates 39 to
    // 41.
    for (std::int32_t i = MAX_LAG_8K + 3; i >= MIN_LAG_8K; --i) marks[i] += marks[i - 1] + marks[i - 2];
    std::int32_t candidates[MAX_LAG_8K + 1];
    std::int32_t n_candidates = 0;
    for (std::int32_t i = MIN_LAG_8K; i <= MAX_LAG_8K; ++i) {
        if (marks[i + 1] > 0) candidates[n_candidates++] = i;
    }
    // Spreads the marks further, from 40 to 42 up to 40 to 45, and the shift by two gives lags 38
    // to 43. That is one below and two above the candidates, room for the contour offsets around
    // them.
    for (std::int32_t i = MAX_LAG_8K + 3; i >= MIN_LAG_8K; --i) {
        marks[i] += marks[i - 1] + marks[i - 2] + marks[i - 3];
    }
    std::int32_t lag_list[MAX_LAG_8K + 4];
    std::int32_t n_lags = 0;
    for (std::int32_t i = MIN_LAG_8K; i <= MAX_LAG_8K + 3; ++i) {
        if (marks[i] > 0) lag_list[n_lags++] = i - 2;
    }

    // ---- stage 2: squared normalised correlation per 5 ms subframe at 8 kHz
    static constexpr std::int32_t LAGS_8K = MAX_LAG_8K + 4;
    // Lags outside lag_list keep a score of zero.
    float c2[4][LAGS_8K] = {};
    for (int k = 0; k < 4; ++k) {
        const float* target = s8 + 160 + SUBFRAME_8K * k;
        const double t = silk_energy(target, SUBFRAME_8K);
        for (std::int32_t j = 0; j < n_lags; ++j) {
            const std::int32_t d = lag_list[j];
            const float* basis = target - d;
            const double cross = silk_inner_product(target, basis, SUBFRAME_8K);
            // A negative correlation stays at zero, as squaring would make it look like a match.
            if (cross > 0.0) {
                const double e = silk_energy(basis, SUBFRAME_8K);
                // At most about 1 per subframe, so the sum over four subframes is at most about 4.
                c2[k][d] = static_cast<float>(cross * cross / (e * t + 1.1920929e-07));
            }
        }
    }

    float prev_log = 0.0f;
    // The previous lag is brought to 8 kHz to be comparable with the candidates: 90 at 12 kHz
    // becomes 60.
    if (prev_lag > 0) {
        std::int32_t prev8 = prev_lag;
        if (khz == 12) prev8 = 2 * prev_lag / 3;
        else if (khz == 16) prev8 = prev_lag >> 1;
        else if (khz == 24) prev8 = prev_lag / 3;
        prev_log = prev8 > 0 ? log2f_(prev8) : 0.0f;
    }
    // Input at 8 kHz has no third stage to refine the contour, so above complexity 0 it tries more
    // contours here.
    const std::int32_t contours2 = complexity > 0 && khz == 8 ? 11 : 3;
    // Read before the result overwrites it.
    const float corr_in = *correlation;
    float best_biased = -1000.0f;
    float best_cc = 0.0f;
    std::int32_t best_lag = -1, best_contour = 0;
    // The threshold applies to a normalised correlation, while the scores are sums of four
    // squares: 0.5 becomes 4 * 0.25 = 1.
    const float min_cc = 4.0f * final_threshold * final_threshold;
    for (std::int32_t i = 0; i < n_candidates; ++i) {
        const std::int32_t d = candidates[i];
        float cc_best = -1e30f;
        std::int32_t contour = 0;
        for (std::int32_t j = 0; j < contours2; ++j) {
            float cc = 0.0f;
            for (int k = 0; k < 4; ++k) cc += c2[k][d + SILK_CONTOUR_8K[k][j]];
            if (cc > cc_best) {
                cc_best = cc;
                contour = j;
            }
        }
        if (!(cc_best > 0.0f)) cc_best = 0.0f;
        const float log_d = log2f_(d);
        // Each doubling of the lag costs 0.8, so lag 100 must beat lag 50 by more than that.
        float biased = cc_best - 0.8f * log_d;
        if (prev_lag > 0) {
            const float q = (log_d - prev_log) * (log_d - prev_log);
            // The penalty for leaving the previous lag levels off: one octave away q is 1 and it
            // costs 0.53 * corr_in, and it never reaches 0.8 * corr_in.
            biased += -0.8f * corr_in * q / (q + 0.5f);
        }
        // The biased score ranks the candidates, but the threshold is tested on the unbiased one.
        if (biased > best_biased && cc_best > min_cc) {
            best_biased = biased;
            best_cc = cc_best;
            best_lag = d;
            best_contour = contour;
        }
    }
    if (best_lag < 0) return unvoiced();
    *correlation = std::sqrt(best_cc / 4.0f);

    if (khz == 8) {
        for (int k = 0; k < 4; ++k) lags[k] = best_lag + SILK_CONTOUR_8K[k][best_contour];
        *lag_index = best_lag - MIN_LAG_8K;
        *contour_index = best_contour;
        return 0;
    }

    // ---- stage 3: lag and contour at the internal rate
    std::int32_t lag = best_lag;
    // The product 1.5 * lag is rounded up at a half: lag 41 gives 61 + 1 = 62.
    if (khz == 12) lag = (3 * best_lag >> 1) + (3 * best_lag & 1);
    else if (khz == 16) lag = 2 * best_lag;
    else lag = 3 * best_lag;
    const std::int32_t min_lag = 2 * khz, max_lag = 18 * khz;
    if (lag < min_lag) lag = min_lag;
    if (lag > max_lag) lag = max_lag;
    // Sweeps up to five lags around the estimate, fewer where the range ends.
    const std::int32_t start = lag - 2 > min_lag ? lag - 2 : min_lag;
    const std::int32_t end = lag + 2 < max_lag ? lag + 2 : max_lag;
    const std::int32_t sub = 5 * khz;
    const Stage3Search& s3 = STAGE3[complexity];

    // x[k][o - lo]: correlation of subframe k's target with the signal
    // start + o samples earlier; y likewise the energy of that signal.
    float xs[4][23], ys[4][23];
    for (int k = 0; k < 4; ++k) {
        const float* target = signal + 20 * khz + sub * k;
        const std::int32_t lo = s3.range[k][0], hi = s3.range[k][1];
        double cross[23];
        silk_correlations(cross, target, target - (start + lo), sub, hi - lo + 1);
        for (std::int32_t o = lo; o <= hi; ++o) xs[k][o - lo] = static_cast<float>(cross[o - lo]);
        const float* basis = target - (start + lo);
        // This slides like the energy in stage 1, one step back per entry, so ys[k][i] and
        // xs[k][i] belong to the same lag.
        double e = silk_energy(basis, sub) + 0.001;
        ys[k][0] = static_cast<float>(e);
        for (std::int32_t i = 1; i <= hi - lo; ++i) {
            basis -= 1;
            e += static_cast<double>(basis[0]) * basis[0] - static_cast<double>(basis[sub]) * basis[sub];
            // Rounding in the running subtraction could bring the energy to zero or below, hence
            // the floor.
            ys[k][i] = static_cast<float>(e > 0.001 ? e : 0.001);
        }
    }

    float best_v = -1000.0f;
    std::int32_t final_lag = start, final_contour = s3.first;
    for (std::int32_t d = start; d <= end; ++d) {
        const std::int32_t n = d - start;
        for (std::int32_t c = s3.first; c < s3.first + s3.count; ++c) {
            float x = 0.0f, e = 0.0f;
            for (int k = 0; k < 4; ++k) {
                // Subframe k has lag d + contour = start + (contour + n), and the row begins at
                // offset lo. With lo = -2, contour offset 0 and n = 3 the entry is 5.
                const std::int32_t at = SILK_CONTOUR[k][c] - s3.range[k][0] + n;
                // Correlation and energy are summed over the subframes before dividing. The
                // target's energy is the same for every choice and is left out.
                x += xs[k][at];
                e += ys[k][at];
            }
            float v = 0.0f;
            if (x > 0.0f) {
                // A gentle preference for the flat contour (17).
                const float bias = 1.0f - (0.05f / static_cast<float>(lag)) * static_cast<float>((c - 17) * (c - 17));
                v = x * x / (e + 1.1920929e-07f) * bias;
            }
            // The strict comparison keeps the earlier of equal choices, and the low starting value
            // lets even a score of 0 be taken.
            if (v > best_v && d + SILK_CONTOUR[0][c] <= max_lag) {
                best_v = v;
                final_lag = d;
                final_contour = c;
            }
        }
    }
    for (int k = 0; k < 4; ++k) lags[k] = final_lag + SILK_CONTOUR[k][final_contour];
    *lag_index = final_lag - min_lag;
    *contour_index = final_contour;
    return 0;
}
