// Short-term predictor of a frame by the Burg method (double precision), and
// the choice of an NLSF interpolation for its first half.
#include <cfloat>
#include <cstring>

#include "codec/silk/internal.h"

// Fits one predictor jointly to several blocks, then tests whether the first half of a frame does
// better with a blend of the previous and new NLSFs. The Burg fit raises the order step by step on
// running correlations, so the signal is not filtered again; products never cross from one block
// to the next, and n must be at least `order`. silk_find_lpc runs it on all four blocks and, when
// interpolation is allowed, on the last two, and compares energies.
float silk_burg_lpc(float* a, const float* x, std::int32_t n, std::int32_t count, float conditioning,
                    std::int32_t order) {
    const std::int32_t D = order;
    double first[SILK_MAX_ORDER] = {}, last[SILK_MAX_ORDER] = {};
    double caf[SILK_MAX_ORDER + 1] = {}, cab[SILK_MAX_ORDER + 1] = {};
    double af[SILK_MAX_ORDER] = {};

    const double c0 = silk_energy(x, n * count);
    for (std::int32_t s = 0; s < count; ++s) {
        double lagged[SILK_MAX_ORDER];
        silk_lag_products(lagged, x + s * n, n, 1, D);
        for (std::int32_t j = 0; j < D; ++j) first[j] += lagged[j];
    }
    std::memcpy(last, first, sizeof(first));
    // The added terms keep the divisor of the reflection coefficient above zero for a silent
    // input.
    caf[0] = cab[0] = c0 + conditioning * c0 + 1e-9;

    for (std::int32_t m = 0; m < D; ++m) {
        // Up to four subframes at a time: their filtered sums are independent
        // chains and run side by side; every other sum still takes its terms
        // subframe by subframe, in order.
        for (std::int32_t s0 = 0; s0 < count; s0 += 4) {
            const std::int32_t group = count - s0 < 4 ? count - s0 : 4;
            const float* y[4];
            double t1[4], t2[4];
            for (std::int32_t g = 0; g < group; ++g) {
                y[g] = x + (s0 + g) * n;
                // t1 and t2 become the forward error at sample m and the backward error at sample
                // n - m - 1. These edge samples leave the sums as the order rises, so their
                // products are subtracted below.
                t1[g] = y[g][m];
                t2[g] = y[g][n - m - 1];
            }
            for (std::int32_t k = 0; k < m; ++k) {
                for (std::int32_t g = 0; g < group; ++g) {
                    t1[g] += y[g][m - k - 1] * af[k];
                    t2[g] += y[g][n - m + k] * af[k];
                }
            }
            for (std::int32_t k = 0; k < m; ++k) {
                for (std::int32_t g = 0; g < group; ++g) {
                    first[k] -= static_cast<double>(y[g][m]) * y[g][m - k - 1];
                    last[k] -= static_cast<double>(y[g][n - m - 1]) * y[g][n - m + k];
                }
            }
            for (std::int32_t k = 0; k <= m; ++k) {
                for (std::int32_t g = 0; g < group; ++g) {
                    caf[k] -= t1[g] * y[g][m - k];
                    cab[k] -= t2[g] * y[g][n - m + k - 1];
                }
            }
        }
        double t1 = first[m];
        double t2 = last[m];
        for (std::int32_t k = 0; k < m; ++k) {
            t1 += last[m - k - 1] * af[k];
            t2 += first[m - k - 1] * af[k];
        }
        caf[m + 1] = t1;
        cab[m + 1] = t2;

        double num = cab[m + 1];
        double eb = cab[0];
        double ef = caf[0];
        for (std::int32_t k = 0; k < m; ++k) {
            num += cab[m - k] * af[k];
            eb += cab[k + 1] * af[k];
            ef += caf[k + 1] * af[k];
        }
        // Without conditioning, one block {1, 0.5} at order 1 has num = 0.5 and ef + eb = 1.25, so
        // rc = -0.8 and the tap returned is 0.8.
        const double rc = -2.0 * num / (ef + eb);

        // Taps are updated in mirrored pairs from saved values; for odd m the middle tap pairs
        // with itself and gets the same result twice.
        for (std::int32_t k = 0; k < (m + 1) / 2; ++k) {
            const double lo = af[k];
            const double hi = af[m - k - 1];
            af[k] = lo + rc * hi;
            af[m - k - 1] = hi + rc * lo;
        }
        af[m] = rc;

        for (std::int32_t k = 0; k <= m + 1; ++k) {
            const double old = caf[k];
            caf[k] += rc * cab[m - k + 1];
            cab[m - k + 1] += rc * old;
        }
    }

    double e = caf[0];
    double g = 1.0;
    for (std::int32_t k = 0; k < D; ++k) {
        e += caf[k + 1] * af[k];
        g += af[k] * af[k];
        a[k] = static_cast<float>(-af[k]);
    }
    // Removes the conditioning term's share, which scales with 1 plus the sum of the squared taps.
    return static_cast<float>(e - conditioning * c0 * g);
}

void silk_find_lpc(float* nlsf, std::int32_t* interp_q2, const float* prev_nlsf, std::int32_t use_interpolation,
                   std::int32_t order, const float* x, std::int32_t n) {
    constexpr float CONDITIONING = 2.5e-5f;
    constexpr float CHIRP = 0.99995f;
    *interp_q2 = 4;
    float a[SILK_MAX_ORDER];
    double e = silk_burg_lpc(a, x, n, 4, CONDITIONING, order);
    silk_bandwidth_expand(a, order, CHIRP);

    if (use_interpolation == 1) {
        float a2[SILK_MAX_ORDER];
        // What remains is the budget for the first half: if the joint fit leaves 10 and the last
        // half alone 4, a blend must stay below 6 to win.
        e -= silk_burg_lpc(a2, x + 2 * n, n, 2, CONDITIONING, order);
        silk_bandwidth_expand(a2, order, CHIRP);
        silk_lpc_to_nlsf_float(nlsf, a2, order);

        double best2 = FLT_MAX;
        float residual[2 * (SILK_MAX_FRAME / 4 + SILK_MAX_ORDER)];
        for (std::int32_t k = 3; k >= 0; --k) {
            float mid[SILK_MAX_ORDER], a0[SILK_MAX_ORDER];
            silk_interpolate_float(mid, prev_nlsf, nlsf, 0.25f * static_cast<float>(k), order);
            silk_nlsf_to_lpc_stable_float(a0, mid, order);
            silk_lpc_analysis_filter(residual, a0, x, 2 * n, order);
            // The first `order` outputs of each block are left out, as they lack a full history
            // within the block.
            const double ek = silk_energy(residual + order, n - order) + silk_energy(residual + n + order, n - order);
            if (ek < e) {
                e = ek;
                *interp_q2 = k;
            } else if (ek > best2) {
                // best2 is the energy of the previous candidate, so the search stops once a losing
                // blend is worse than the one before. With a budget of 6, energies 8, 7, 5 reach
                // and select k = 1, while 8, 9 stop at k = 2.
                break;
            }
            best2 = ek;
        }
    }
    // If a blend won, nlsf must keep the last half's fit, which the blend was built from.
    if (*interp_q2 == 4) silk_lpc_to_nlsf_float(nlsf, a, order);
}
