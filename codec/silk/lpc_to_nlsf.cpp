// LPC to NLSF conversion by root search on the cosine grid, and the float
// wrappers through which the float analysis reaches the integer NLSF code.
#include "codec/silk/internal.h"

using namespace silk;

namespace {

// Sum and difference polynomials of the predictor, in the cosine variable
// (Q16); built in 32-bit wrapping arithmetic like the rest of the conversion.
void build_polynomials(std::int32_t* p, std::int32_t* q, const std::int32_t* a, std::int32_t dd) {
    // The leading coefficient is 1.0 in Q16. The loop below fills only entries 0 to dd - 1, so
    // both arrays need dd + 1 places.
    p[dd] = 65536;
    q[dd] = 65536;
    // Pairs run from the middle outwards: k = 0 combines a[dd - 1] with a[dd], and k = dd - 1
    // combines a[0] with the last coefficient.
    for (std::int32_t k = 0; k < dd; ++k) {
        p[k] = sub_w(sub_w(0, a[dd - 1 - k]), a[dd + k]);
        q[k] = add_w(sub_w(0, a[dd - 1 - k]), a[dd + k]);
    }
    // Divides out the root each polynomial has on the real axis, at -1 for one and 1 for the
    // other. It must run from the top down, because each step uses the quotient coefficient
    // finished just before it.
    for (std::int32_t k = dd; k > 0; --k) {
        p[k - 1] = sub_w(p[k - 1], p[k]);
        q[k - 1] = add_w(q[k - 1], q[k]);
    }
    // Rewrites a sum of terms 2cos(nw) as powers of x = 2cos(w). For dd = 3, 2cos(3w) = x^3 - 3x:
    // round k = 2 takes poly[3] from poly[1] once, and round k = 3 takes it twice more.
    for (std::int32_t* poly : {p, q}) {
        for (std::int32_t k = 2; k <= dd; ++k) {
            for (std::int32_t n = dd; n > k; --n) poly[n - 2] = sub_w(poly[n - 2], poly[n]);
            poly[k - 2] = sub_w(poly[k - 2], shl_w(poly[k], 1));
        }
    }
}

// Horner's rule from the top coefficient down. The point x comes in Q12 and is raised by 4 bits to
// match the Q16 coefficients.
std::int32_t evaluate(const std::int32_t* poly, std::int32_t x, std::int32_t dd) {
    std::int32_t y = poly[dd];
    const std::int32_t x_q16 = shl_w(x, 4);
    for (std::int32_t n = dd - 1; n >= 0; --n) y = add_w(poly[n], mul_ww(y, x_q16));
    return y;
}

// Two points at once: the chains of products are independent and overlap.
void evaluate2(const std::int32_t* poly, std::int32_t x1, std::int32_t x2, std::int32_t dd, std::int32_t* y1,
               std::int32_t* y2) {
    std::int32_t a = poly[dd], b = poly[dd];
    const std::int32_t x1_q16 = shl_w(x1, 4), x2_q16 = shl_w(x2, 4);
    for (std::int32_t n = dd - 1; n >= 0; --n) {
        a = add_w(poly[n], mul_ww(a, x1_q16));
        b = add_w(poly[n], mul_ww(b, x2_q16));
    }
    *y1 = a;
    *y2 = b;
}

// A zero on either side counts as a change, so a root lying exactly on a grid point is still
// caught.
bool sign_change(std::int32_t a, std::int32_t b) {
    return (a <= 0 && b >= 0) || (a >= 0 && b <= 0);
}

}  // namespace

// Walks the 129 grid points looking for roots of P and Q in turn, since their roots interleave,
// and writes each as one NLSF in rising order. The order d must be even and at most
// SILK_MAX_ORDER. The array a_q16 is working storage: when a walk ends with too few roots, its
// bandwidth is widened in place and the search starts again from the first root.
void silk_lpc_to_nlsf(std::int32_t* nlsf_q15, std::int32_t* a_q16, std::int32_t d) {
    const std::int32_t dd = d / 2;
    std::int32_t P[SILK_MAX_ORDER / 2 + 1];
    std::int32_t Q[SILK_MAX_ORDER / 2 + 1];
    build_polynomials(P, Q, a_q16, dd);
    const std::int32_t* c = SILK_COS_Q12.data();

    std::int32_t expansions = 0;
    for (;;) {
        const std::int32_t* p = P;
        std::int32_t x_lo = c[0];
        std::int32_t y_lo = evaluate(P, x_lo, dd);
        std::int32_t r = 0;
        // P already negative at the first point means its first root lies at or before the grid's
        // start, so that NLSF is set to 0 and the search goes on with Q.
        if (y_lo < 0) {
            nlsf_q15[0] = 0;
            p = Q;
            y_lo = evaluate(Q, x_lo, dd);
            r = 1;
        }
        std::int32_t k = 1;
        // The walk up the grid evaluates the next point with this one; the
        // second value is dropped where a root intervenes.
        bool have_next = false;
        std::int32_t y_next = 0;
        for (;;) {
            std::int32_t x_hi = c[k];
            std::int32_t y_hi;
            // The stored value belongs to the current polynomial at this k, so it holds only if
            // the previous step moved on without finding a root.
            if (have_next) {
                y_hi = y_next;
                have_next = false;
            } else if (k < 128) {
                evaluate2(p, x_hi, c[k + 1], dd, &y_hi, &y_next);
                have_next = true;
            } else {
                y_hi = evaluate(p, x_hi, dd);
            }
            if (sign_change(y_lo, y_hi)) {
                have_next = false;
                // f is the offset from grid point k in 1/256 steps, starting at the interval's
                // lower end. Three halvings add 128, 64 or 32 whenever the root lies in the upper
                // part, leaving an interval 32 wide.
                std::int32_t f = -256;
                for (int m = 0; m < 3; ++m) {
                    const std::int32_t s = x_lo + x_hi;
                    const std::int32_t x_mid = (s >> 1) + (s & 1);
                    const std::int32_t y_mid = evaluate(p, x_mid, dd);
                    if (sign_change(y_lo, y_mid)) {
                        x_hi = x_mid;
                        y_hi = y_mid;
                    } else {
                        x_lo = x_mid;
                        y_lo = y_mid;
                        f += 128 >> m;
                    }
                }
                // Around a root the values have opposite signs, so the
                // difference is at least |y_lo|; only polynomials that wrapped
                // (no filter the analysis gives) could make it vanish.
                if (y_lo > -65536 && y_lo < 65536) {
                    // Linear interpolation within the last 32 steps, rounded by half the divisor.
                    // With y_lo = 3000 and y_hi = -1000, den is 4000 and f grows by 98000 / 4000 =
                    // 24.
                    const std::int32_t den = sub_w(y_lo, y_hi);
                    if (den != 0) f += ((y_lo << 5) + (den >> 1)) / den;
                } else {
                    // For large values the divisor is scaled down by 32 instead of y_lo being
                    // scaled up, which could overflow. Excluding -1 avoids the one quotient that
                    // does not fit in 32 bits.
                    const std::int32_t den = sub_w(y_lo, y_hi) >> 5;
                    if (den != 0 && den != -1) f += y_lo / den;
                }
                const std::int32_t v = (k << 8) + f;
                // A root at the very end of the grid gives 128 * 256 = 32768, one more than Q15
                // allows here, hence the upper clamp.
                nlsf_q15[r] = v < 0 ? 0 : (v < 32767 ? v : 32767);
                ++r;
                if (r >= d) return;
                p = (r & 1) ? Q : P;
                // k stays where it is, because the other polynomial may have its root in this same
                // interval.
                x_lo = c[k - 1];
                // The sign at the restart follows from how many roots are already passed, so
                // nothing is evaluated: r = 1 gives 4096, r = 2 and 3 give -4096, r = 4 gives 4096
                // again.
                y_lo = (1 - (r & 2)) << 12;
            } else {
                ++k;
                x_lo = x_hi;
                y_lo = y_hi;
                if (k > 128) break;
            }
        }
        // Roots were missed: widen the bandwidth a little more each round.
        ++expansions;
        if (expansions > 30) {
            // After 30 widenings the search gives up and returns evenly spaced values; for d = 10
            // these are 2978, 5956 and so on up to 29780.
            nlsf_q15[0] = 32768 / (d + 1);
            for (std::int32_t i = 1; i < d; ++i) nlsf_q15[i] = (i + 1) * nlsf_q15[0];
            return;
        }
        // The factor is 65525 in round 1 and 64336 in round 30, and it acts on coefficients
        // already widened by the earlier rounds.
        silk_chirp_i32(a_q16, d, 65536 - expansions * (expansions + 10));
        build_polynomials(P, Q, a_q16, dd);
    }
}

// Any widening happens on the local Q16 copy, so the caller's predictor stays as it was even when
// the NLSFs describe a widened one.
void silk_lpc_to_nlsf_float(float* nlsf, const float* a, std::int32_t d) {
    std::int32_t a_q16[SILK_MAX_ORDER] = {};
    std::int32_t nlsf_q15[SILK_MAX_ORDER] = {};
    for (std::int32_t i = 0; i < d; ++i) a_q16[i] = silk_round_to_int(a[i] * 65536.0f);
    silk_lpc_to_nlsf(nlsf_q15, a_q16, d);
    for (std::int32_t i = 0; i < d; ++i) nlsf[i] = static_cast<float>(nlsf_q15[i]) * (1.0f / 32768.0f);
}

// The predictor comes back through 16-bit Q12 values, so the floats are multiples of 1/4096.
void silk_nlsf_to_lpc_stable_float(float* a, const float* nlsf, std::int32_t d) {
    std::int32_t nlsf_q15[SILK_MAX_ORDER] = {};
    std::int16_t a_q12[SILK_MAX_ORDER] = {};
    for (std::int32_t i = 0; i < d; ++i) nlsf_q15[i] = silk_round_to_int(nlsf[i] * 32768.0f);
    silk_nlsf_to_lpc_stable(a_q12, nlsf_q15, d);
    for (std::int32_t i = 0; i < d; ++i) a[i] = static_cast<float>(a_q12[i]) * (1.0f / 4096.0f);
}

void silk_nlsf_stabilize_float(float* nlsf, const float* min_spacing, std::int32_t d) {
    std::int32_t nlsf_q15[SILK_MAX_ORDER] = {};
    std::int32_t spacing_q15[SILK_MAX_ORDER + 1] = {};
    for (std::int32_t i = 0; i < d; ++i) nlsf_q15[i] = silk_round_to_int(nlsf[i] * 32768.0f);
    // There are d + 1 spacings for d values, one more than the NLSFs, so the caller's array must
    // be that long.
    for (std::int32_t i = 0; i <= d; ++i) spacing_q15[i] = silk_round_to_int(min_spacing[i] * 32768.0f);
    silk_nlsf_enforce_spacing(nlsf_q15, spacing_q15, d);
    for (std::int32_t i = 0; i < d; ++i) nlsf[i] = static_cast<float>(nlsf_q15[i]) * (1.0f / 32768.0f);
}

void silk_interpolate_float(float* out, const float* x0, const float* x1, float factor, std::int32_t d) {
    // The factor is truncated to quarters: 0.75 becomes 3, while 0.6 becomes 2 and acts as 0.5.
    const std::int32_t factor_q2 = static_cast<std::int32_t>(factor * 4.0f);
    std::int32_t a[SILK_MAX_ORDER] = {};
    std::int32_t b[SILK_MAX_ORDER] = {};
    std::int32_t r[SILK_MAX_ORDER] = {};
    for (std::int32_t i = 0; i < d; ++i) {
        a[i] = silk_round_to_int(x0[i] * 32768.0f);
        b[i] = silk_round_to_int(x1[i] * 32768.0f);
    }
    silk_interpolate_i32(r, a, b, factor_q2, d);
    for (std::int32_t i = 0; i < d; ++i) out[i] = static_cast<float>(r[i]) * (1.0f / 32768.0f);
}
