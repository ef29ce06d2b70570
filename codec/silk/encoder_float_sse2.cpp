// SSE2 bodies of the encoder's sums (see float_bodies.h).
#if defined(__SSE2__)
#include <emmintrin.h>

#include "codec/silk/float_bodies.h"

namespace {

// The eight lanes joined as float_bodies.h says.
double join_lanes(const double* l) {
    // The grouping must match the return expression of silk_inner_product_scalar, as another order
    // of additions could round differently.
    return ((l[0] + l[4]) + (l[2] + l[6])) + ((l[1] + l[5]) + (l[3] + l[7]));
}

// Lanes 0-1, 2-3, 4-5 and 6-7 of the eight, then the products past the last
// whole group of eight, each in its lane; joined.
double join(__m128d l01, __m128d l23, __m128d l45, __m128d l67, const float* x, const float* y, std::int32_t i,
            std::int32_t n) {
    // Aligned because _mm_store_pd requires 16 bytes. The index i must arrive as a multiple of
    // eight for the tail to start in lane 0: with n = 19 the loops stop at 16, and products 16, 17
    // and 18 go to lanes 0, 1 and 2.
    alignas(16) double lanes[8];
    _mm_store_pd(lanes, l01);
    _mm_store_pd(lanes + 2, l23);
    _mm_store_pd(lanes + 4, l45);
    _mm_store_pd(lanes + 6, l67);
    for (; i < n; ++i) lanes[i & 7] += static_cast<double>(x[i]) * y[i];
    return join_lanes(lanes);
}

// Widens floats 0 and 1 of the register to double.
inline __m128d low_pair(__m128 v) {
    return _mm_cvtps_pd(v);
}
// The conversion reads only the lower half, so floats 2 and 3 are moved down first.
inline __m128d high_pair(__m128 v) {
    return _mm_cvtps_pd(_mm_movehl_ps(v, v));
}

}  // namespace

// Each register holds two of the eight lanes, so one pass adds exactly one product to each lane,
// as eight steps of the scalar loop do. Fewer than eight samples are left entirely to join. The
// loads accept any alignment.
double silk_inner_product_sse2(const float* x, const float* y, std::int32_t n) {
    __m128d l01 = _mm_setzero_pd(), l23 = _mm_setzero_pd(), l45 = _mm_setzero_pd(), l67 = _mm_setzero_pd();
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128 x0 = _mm_loadu_ps(x + i), x1 = _mm_loadu_ps(x + i + 4);
        const __m128 y0 = _mm_loadu_ps(y + i), y1 = _mm_loadu_ps(y + i + 4);
        l01 = _mm_add_pd(l01, _mm_mul_pd(low_pair(x0), low_pair(y0)));
        l23 = _mm_add_pd(l23, _mm_mul_pd(high_pair(x0), high_pair(y0)));
        l45 = _mm_add_pd(l45, _mm_mul_pd(low_pair(x1), low_pair(y1)));
        l67 = _mm_add_pd(l67, _mm_mul_pd(high_pair(x1), high_pair(y1)));
    }
    return join(l01, l23, l45, l67, x, y, i, n);
}

// The same sums as an inner product of x with itself, but each group is widened once instead of
// twice.
double silk_energy_sse2(const float* x, std::int32_t n) {
    __m128d l01 = _mm_setzero_pd(), l23 = _mm_setzero_pd(), l45 = _mm_setzero_pd(), l67 = _mm_setzero_pd();
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128 x0 = _mm_loadu_ps(x + i), x1 = _mm_loadu_ps(x + i + 4);
        const __m128d a = low_pair(x0), b = high_pair(x0), c = low_pair(x1), d = high_pair(x1);
        l01 = _mm_add_pd(l01, _mm_mul_pd(a, a));
        l23 = _mm_add_pd(l23, _mm_mul_pd(b, b));
        l45 = _mm_add_pd(l45, _mm_mul_pd(c, c));
        l67 = _mm_add_pd(l67, _mm_mul_pd(d, d));
    }
    return join(l01, l23, l45, l67, x, x, i, n);
}

namespace {

// One or two lags of lag_products from the signal in double: the eight lanes
// of each in four registers while every lag has whole groups of eight left,
// then lane by lane.
void lag_pair(double* out, const double* xd, std::int32_t n, std::int32_t lag, std::int32_t lags) {
    // The a registers gather the sums for lag, the b registers those for lag + 1; with a single
    // lag the b registers stay zero and unused.
    __m128d a01 = _mm_setzero_pd(), a23 = _mm_setzero_pd(), a45 = _mm_setzero_pd(), a67 = _mm_setzero_pd();
    __m128d b01 = _mm_setzero_pd(), b23 = _mm_setzero_pd(), b45 = _mm_setzero_pd(), b67 = _mm_setzero_pd();
    const double* p = xd + lag;
    const double* q = xd + lag + 1;
    std::int32_t i = 0;
    if (lags == 2) {
        // The bound is that of the longer lag, which has one product fewer. With n = 24 and lag 0
        // the loop stops at 16, although lag 0 still has a whole group left. Those eight products
        // are added in the tail, each to the same lane and in the same order, so the sum does not
        // change.
        for (; i + 8 <= n - lag - 1; i += 8) {
            // The plain signal can use aligned loads, since xd is aligned and i moves in eights.
            // The lagged pointers may start at an odd index and need unaligned ones.
            const __m128d x01 = _mm_load_pd(xd + i), x23 = _mm_load_pd(xd + i + 2);
            const __m128d x45 = _mm_load_pd(xd + i + 4), x67 = _mm_load_pd(xd + i + 6);
            a01 = _mm_add_pd(a01, _mm_mul_pd(x01, _mm_loadu_pd(p + i)));
            b01 = _mm_add_pd(b01, _mm_mul_pd(x01, _mm_loadu_pd(q + i)));
            a23 = _mm_add_pd(a23, _mm_mul_pd(x23, _mm_loadu_pd(p + i + 2)));
            b23 = _mm_add_pd(b23, _mm_mul_pd(x23, _mm_loadu_pd(q + i + 2)));
            a45 = _mm_add_pd(a45, _mm_mul_pd(x45, _mm_loadu_pd(p + i + 4)));
            b45 = _mm_add_pd(b45, _mm_mul_pd(x45, _mm_loadu_pd(q + i + 4)));
            a67 = _mm_add_pd(a67, _mm_mul_pd(x67, _mm_loadu_pd(p + i + 6)));
            b67 = _mm_add_pd(b67, _mm_mul_pd(x67, _mm_loadu_pd(q + i + 6)));
        }
    } else {
        for (; i + 8 <= n - lag; i += 8) {
            a01 = _mm_add_pd(a01, _mm_mul_pd(_mm_load_pd(xd + i), _mm_loadu_pd(p + i)));
            a23 = _mm_add_pd(a23, _mm_mul_pd(_mm_load_pd(xd + i + 2), _mm_loadu_pd(p + i + 2)));
            a45 = _mm_add_pd(a45, _mm_mul_pd(_mm_load_pd(xd + i + 4), _mm_loadu_pd(p + i + 4)));
            a67 = _mm_add_pd(a67, _mm_mul_pd(_mm_load_pd(xd + i + 6), _mm_loadu_pd(p + i + 6)));
        }
    }
    // Puts the registers in lane order so that both lags share the tail below.
    const __m128d acc[2][4] = {{a01, a23, a45, a67}, {b01, b23, b45, b67}};
    for (std::int32_t k = 0; k < lags; ++k) {
        alignas(16) double l[8];
        for (int r = 0; r < 4; ++r) _mm_store_pd(l + 2 * r, acc[k][r]);
        const double* y = xd + lag + k;
        // Each lag runs to its own end; the number of products left can differ between the two.
        for (std::int32_t j = i; j < n - lag - k; ++j) l[j & 7] += xd[j] * y[j];
        out[k] = join_lanes(l);
    }
}

}  // namespace

// The signal is brought to double once; then two lags at a time.
void silk_lag_products_sse2(double* out, const float* x, std::int32_t n, std::int32_t first, std::int32_t count) {
    // Bounds the array on the stack. Longer signals take the inner product lag by lag, which keeps
    // the same lanes and so the same sums, at the cost of widening the samples again for each lag.
    constexpr std::int32_t MAX = 1024;
    if (n > MAX) {
        for (std::int32_t k = 0; k < count; ++k) out[k] = silk_inner_product_sse2(x, x + first + k, n - first - k);
        return;
    }
    alignas(16) double xd[MAX];
    // Widening a float to double is exact, so doing it in advance does not alter any product.
    for (std::int32_t i = 0; i < n; ++i) xd[i] = x[i];
    std::int32_t k = 0;
    for (; k + 2 <= count; k += 2) lag_pair(out + k, xd, n, first + k, 2);
    // An odd count leaves one last lag.
    if (k < count) lag_pair(out + k, xd, n, first + k, 1);
}

// Both signals in double first.  Sixteen lags (k .. k + 15) in eight pairs
// of double lanes, then four in two, then one by one.  A pair is loaded from
// ascending addresses, so its lanes hold lags k + 2r + 1 and k + 2r.
void silk_correlations_sse2(double* out, const float* x, const float* y, std::int32_t n, std::int32_t count) {
    // Longer signals go to the scalar body, which keeps the stack arrays small.
    constexpr std::int32_t MAX = 256;
    if (n > MAX) {
        silk_correlations_scalar(out, x, y, n, count);
        return;
    }
    alignas(16) double xd[MAX];
    // The extra 15 entries hold the older samples needed by the highest lag of a block.
    alignas(16) double yd[MAX + 15];
    for (std::int32_t i = 0; i < n; ++i) xd[i] = x[i];
    // The upper half of a pair belongs to the lower lag, so it is stored first and the output
    // comes out in ascending order.
    const auto store = [](double* o, __m128d pair) {
        _mm_storeh_pd(o, pair);
        _mm_storel_pd(o + 1, pair);
    };
    std::int32_t k = 0;
    // The window of y is copied again for every block, because the next sixteen lags reach sixteen
    // samples further back. As in the scalar body, count - 1 samples before y must be readable.
    for (; k + 16 <= count; k += 16) {
        // yd[t] = y[t - k - 15]
        for (std::int32_t t = 0; t < n + 15; ++t) yd[t] = y[t - k - 15];
        __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
        __m128d s4 = _mm_setzero_pd(), s5 = _mm_setzero_pd(), s6 = _mm_setzero_pd(), s7 = _mm_setzero_pd();
        for (std::int32_t i = 0; i < n; ++i) {
            // One sample of x meets all sixteen lags at once. Each lane therefore adds its
            // products in order of i, just as the scalar sums do.
            const __m128d t = _mm_set1_pd(xd[i]);
            const double* b = yd + i;
            // Lag k needs y[i - k], which is yd[i + 15]. Loading from b + 14 thus gives lag k + 1
            // in the lower half and lag k in the upper; every step down by two moves on by two
            // lags, until b itself holds lags k + 15 and k + 14.
            s0 = _mm_add_pd(s0, _mm_mul_pd(t, _mm_loadu_pd(b + 14)));
            s1 = _mm_add_pd(s1, _mm_mul_pd(t, _mm_loadu_pd(b + 12)));
            s2 = _mm_add_pd(s2, _mm_mul_pd(t, _mm_loadu_pd(b + 10)));
            s3 = _mm_add_pd(s3, _mm_mul_pd(t, _mm_loadu_pd(b + 8)));
            s4 = _mm_add_pd(s4, _mm_mul_pd(t, _mm_loadu_pd(b + 6)));
            s5 = _mm_add_pd(s5, _mm_mul_pd(t, _mm_loadu_pd(b + 4)));
            s6 = _mm_add_pd(s6, _mm_mul_pd(t, _mm_loadu_pd(b + 2)));
            s7 = _mm_add_pd(s7, _mm_mul_pd(t, _mm_loadu_pd(b)));
        }
        store(out + k, s0);
        store(out + k + 2, s1);
        store(out + k + 4, s2);
        store(out + k + 6, s3);
        store(out + k + 8, s4);
        store(out + k + 10, s5);
        store(out + k + 12, s6);
        store(out + k + 14, s7);
    }
    // The same scheme for blocks of four, with an offset of 3 instead of 15. After the loop above,
    // at most three such blocks remain.
    for (; k + 4 <= count; k += 4) {
        // yd[t] = y[t - k - 3]
        for (std::int32_t t = 0; t < n + 3; ++t) yd[t] = y[t - k - 3];
        __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
        for (std::int32_t i = 0; i < n; ++i) {
            const __m128d t = _mm_set1_pd(xd[i]);
            s0 = _mm_add_pd(s0, _mm_mul_pd(t, _mm_loadu_pd(yd + i + 2)));
            s1 = _mm_add_pd(s1, _mm_mul_pd(t, _mm_loadu_pd(yd + i)));
        }
        store(out + k, s0);
        store(out + k + 2, s1);
    }
    // Up to three last lags, read from y directly because no shifted copy is needed.
    for (; k < count; ++k) {
        double s = 0.0;
        for (std::int32_t i = 0; i < n; ++i) s += xd[i] * y[i - k];
        out[k] = s;
    }
}

// Four samples in the four float lanes; sixteen at a time in four registers,
// whose sums run side by side.
void silk_fir_prediction_sse2(float* pred, const float* a, const float* newest, std::int32_t count,
                              std::int32_t order) {
    // A count of 23 is split into 16, 4 and 3 samples. The lanes are separate output samples, so
    // nothing is summed across a register, and each sample adds its terms in order of j like the
    // scalar body.
    std::int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const float* p = newest + i;
        // The first coefficient starts the sums without a zero to add to, so the order must be at
        // least 1.
        const __m128 c0 = _mm_set1_ps(a[0]);
        __m128 s0 = _mm_mul_ps(c0, _mm_loadu_ps(p));
        __m128 s1 = _mm_mul_ps(c0, _mm_loadu_ps(p + 4));
        __m128 s2 = _mm_mul_ps(c0, _mm_loadu_ps(p + 8));
        __m128 s3 = _mm_mul_ps(c0, _mm_loadu_ps(p + 12));
        for (std::int32_t j = 1; j < order; ++j) {
            const __m128 c = _mm_set1_ps(a[j]);
            // Moving the load back by j lines up every lane with the sample j places before its
            // own newest one.
            s0 = _mm_add_ps(s0, _mm_mul_ps(c, _mm_loadu_ps(p - j)));
            s1 = _mm_add_ps(s1, _mm_mul_ps(c, _mm_loadu_ps(p + 4 - j)));
            s2 = _mm_add_ps(s2, _mm_mul_ps(c, _mm_loadu_ps(p + 8 - j)));
            s3 = _mm_add_ps(s3, _mm_mul_ps(c, _mm_loadu_ps(p + 12 - j)));
        }
        _mm_storeu_ps(pred + i, s0);
        _mm_storeu_ps(pred + i + 4, s1);
        _mm_storeu_ps(pred + i + 8, s2);
        _mm_storeu_ps(pred + i + 12, s3);
    }
    for (; i + 4 <= count; i += 4) {
        const float* p = newest + i;
        __m128 s = _mm_mul_ps(_mm_set1_ps(a[0]), _mm_loadu_ps(p));
        for (std::int32_t j = 1; j < order; ++j) s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(a[j]), _mm_loadu_ps(p - j)));
        _mm_storeu_ps(pred + i, s);
    }
    for (; i < count; ++i) {
        const float* p = newest + i;
        float s = a[0] * p[0];
        for (std::int32_t j = 1; j < order; ++j) s += a[j] * p[-j];
        pred[i] = s;
    }
}

// Four rows in the four float lanes, each lane doing the scalar body's steps
// for its row; the rows are then compared in order.  Past the last row the
// lanes repeat row 0 and are not compared.
void silk_ltp_codebook_search_sse2(std::int32_t* index, float* rate_distortion, const float* target, const float* w,
                                   const std::int16_t* codebook_q14, const std::int16_t* lengths_q6, float mu,
                                   std::int32_t rows) {
    // Each row has five taps. Its cost is the rate term plus the quadratic form of the weights w,
    // a 5 by 5 matrix, over the difference between target and row.
    constexpr std::int32_t D = 5;
    const __m128 scale = _mm_set1_ps(SILK_LTP_Q14_TO_FLOAT);
    const __m128 two = _mm_set1_ps(2.0f);
    // The largest finite float, so that any ordinary cost beats it. With no rows, index 0 and this
    // value are returned.
    float best = 3.4028235e38f;
    *index = 0;
    for (std::int32_t k = 0; k < rows; k += 4) {
        const std::int16_t* r[4];
        float length[4];
        for (int l = 0; l < 4; ++l) {
            // Filling up with row 0 keeps the reads inside the tables. With 10 rows the last group
            // holds rows 8 and 9 and two copies of row 0.
            const std::int32_t row = k + l < rows ? k + l : 0;
            r[l] = codebook_q14 + row * D;
            length[l] = static_cast<float>(lengths_q6[row]);
        }
        __m128 delta[D];
        for (std::int32_t i = 0; i < D; ++i) {
            const __m128 entry = _mm_cvtepi32_ps(_mm_setr_epi32(r[0][i], r[1][i], r[2][i], r[3][i]));
            delta[i] = _mm_sub_ps(_mm_set1_ps(target[i]), _mm_mul_ps(entry, scale));
        }
        // The lengths are in Q6, so 128 counts as 2 and adds 2 * mu to the cost.
        __m128 cost = _mm_div_ps(_mm_mul_ps(_mm_set1_ps(mu), _mm_loadu_ps(length)), _mm_set1_ps(64.0f));
        for (std::int32_t i = 0; i < D; ++i) {
            __m128 cross = _mm_setzero_ps();
            // Only the entries to the right of the diagonal are read, and their sum is doubled
            // below, which takes w to be symmetric.
            for (std::int32_t j = i + 1; j < D; ++j) {
                cross = _mm_add_ps(cross, _mm_mul_ps(_mm_set1_ps(w[i * D + j]), delta[j]));
            }
            const __m128 inner = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(w[i * D + i]), delta[i]), _mm_mul_ps(two, cross));
            cost = _mm_add_ps(cost, _mm_mul_ps(delta[i], inner));
        }
        alignas(16) float costs[4];
        _mm_store_ps(costs, cost);
        // Leaves out the filler lanes of the last group.
        for (int l = 0; l < 4 && k + l < rows; ++l) {
            // The strict comparison keeps the earliest row when costs are equal, as the lanes are
            // visited in row order.
            if (costs[l] < best) {
                best = costs[l];
                *index = k + l;
            }
        }
    }
    *rate_distortion = best;
}

#endif  // __SSE2__
