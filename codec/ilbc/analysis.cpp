// Encoder-side analysis and quantisation: the counterparts of the decoder's
// tables and conversions. Nothing in the converter calls them.
#include <cmath>

#include "codec/ilbc/internal.h"

// Supplies the numeric steps from a block of samples to quantised parameters, as free functions
// that keep no state and write into the caller's arrays. The lags of ilbc_autocorrelation feed
// ilbc_levinson, whose predictor with its leading 1 has the layout that ilbc_bandwidth_expand and,
// at order 10, ilbc_lpc_to_lsf take. The quantisers deliver both an index and the value it stands
// for, so later steps can work with the quantised value.
void ilbc_autocorrelation(float r[], const float x[], int n, int order)
{
    for (int k = 0; k <= order; ++k) {
        float acc = 0.0f;
        // Lag k has n - k products, since x is read only inside the block; a lag of n or more
        // gives 0.
        for (int i = 0; i < n - k; ++i)
            acc += x[i] * x[i + k];
        r[k] = acc;
    }
}

// Each output depends on index i alone, so z may be the same array as x or y.
void ilbc_window(float z[], const float x[], const float y[], int n)
{
    for (int i = 0; i < n; ++i)
        z[i] = x[i] * y[i];
}

void ilbc_levinson(float a[], float k[], const float r[], int order)
{
    a[0] = 1.0f;
    // A block without energy gets the predictor 1, 0, 0 .. instead of a division by zero.
    if (r[0] < 2.220446e-16f) {
        for (int i = 0; i < order; ++i) {
            k[i] = 0.0f;
            a[i + 1] = 0.0f;
        }
        return;
    }
    a[1] = k[0] = -r[1] / r[0];
    // The remaining prediction error: r = {1, 0.5} gives k[0] = -0.5 and alpha = 0.75. Each later
    // stage multiplies it by 1 - k[m] squared.
    float alpha = r[0] + r[1] * k[0];
    for (int m = 1; m < order; ++m) {
        float s = r[m + 1];
        for (int i = 0; i < m; ++i)
            s += a[i + 1] * r[m - i];
        k[m] = -s / alpha;
        alpha += s * k[m];
        // Updates the coefficients in place from both ends, so both old values are saved before
        // either is written. For odd m the middle one pairs with itself and gets the same result
        // twice.
        for (int i = 0; i < (m + 1) / 2; ++i) {
            float lo = a[i + 1];
            float hi = a[m - i];
            a[i + 1] = lo + k[m] * hi;
            a[m - i] = hi + k[m] * lo;
        }
        a[m + 1] = k[m];
    }
}

// Coefficient i is scaled by chirp to the power i, and n counts the leading coefficient too: 11
// for order 10.
void ilbc_bandwidth_expand(float out[], const float in[], float chirp, int n)
{
    float power = chirp;
    out[0] = in[0];
    for (int i = 1; i < n; ++i) {
        out[i] = power * in[i];
        power *= chirp;
    }
}

void ilbc_lpc_to_lsf(float lsf[10], const float a[11])
{
    // Grid search with bisection on the sum and difference polynomials,
    // whose roots interlace: even LSFs come from P, odd ones from Q.
    static constexpr float steps[4] = {0.00635f, 0.003175f, 0.0015875f, 0.00079375f};
    float p[5], q[5], P[5], Q[5];
    for (int i = 0; i < 5; ++i) {
        p[i] = -(a[i + 1] + a[10 - i]);
        q[i] = a[10 - i] - a[i + 1];
    }
    // Divides out the fixed roots, z = -1 of the sum and z = 1 of the difference polynomial. The
    // quotients are symmetric, so five coefficients describe each.
    P[0] = -1.0f - p[0];
    Q[0] = 1.0f - q[0];
    for (int i = 1; i < 5; ++i) {
        P[i] = -P[i - 1] - p[i];
        Q[i] = Q[i - 1] - q[i];
    }
    // The middle coefficient has no mirror partner, so it counts half in the cosine sum.
    P[4] /= 2.0f;
    Q[4] /= 2.0f;

    auto evaluate = [](const float c_poly[5], float w) {
        float c = static_cast<float>(std::cos(static_cast<double>(6.2831855f * w)));
        float h1 = 2.0f * c + c_poly[0];
        float h2 = 2.0f * c * h1 - 1.0f + c_poly[1];
        float h3 = 2.0f * c * h2 - h1 + c_poly[2];
        float h4 = 2.0f * c * h3 - h2 + c_poly[3];
        return c * h4 - h3 + c_poly[4];
    };

    float w = 0.0f, w_back = 0.0f;
    // The sign of each entry is the sign its polynomial has before its next root, so it is flipped
    // after every root found.
    float previous[2] = {1e37f, 1e37f};
    for (int j = 0; j < 10; ++j) {
        const float* poly = (j & 1) ? Q : P;
        float& prev = previous[j & 1];
        int level = 0;
        for (;;) {
            float f = evaluate(poly, w);
            // The limit at 0.5 sends the search into refinement even without a sign change, so
            // each of the ten searches ends.
            if (f * prev > 0.0f && w < 0.5f) {
                prev = f;
                w += steps[level];
            } else if (level < 3) {
                if (level == 0)
                    w_back = w;
                ++level;
                w -= steps[level];
            } else {
                // The last bracket is one finest step wide; the end with the smaller magnitude is
                // taken.
                lsf[j] = std::fabs(f) >= std::fabs(prev) ? w - steps[level] : w;
                prev = prev >= 0.0f ? -1e37f : 1e37f;
                // Resumes at the coarse point past this root. If the other polynomial has already
                // changed sign there, the refinement steps back to its root.
                w = w_back;
                break;
            }
        }
    }
    for (int j = 0; j < 10; ++j)
        lsf[j] *= 6.2831855f;
}

void ilbc_vector_quantize(float q[], int* index, const float cb[], const float x[], int entries, int dim)
{
    float best = 1e37f;
    int chosen = 0;
    for (int e = 0; e < entries; ++e) {
        float dist = 0.0f;
        for (int j = 0; j < dim; ++j) {
            float d = x[j] - cb[e * dim + j];
            dist += d * d;
        }
        // On equal distances the lower index wins.
        if (dist < best) {
            best = dist;
            chosen = e;
        }
    }
    *index = chosen;
    for (int j = 0; j < dim; ++j)
        q[j] = cb[chosen * dim + j];
}

void ilbc_split_vector_quantize(float q[], int index[], const float x[], const float cb[], int splits,
                                const int dim[], const int size[])
{
    // The codebooks lie back to back: with sizes {4, 8} and dimensions {3, 3}, the second starts
    // at cb[12] and codes x[3..5].
    int cb_pos = 0, x_pos = 0;
    for (int k = 0; k < splits; ++k) {
        ilbc_vector_quantize(q + x_pos, &index[k], cb + cb_pos, x + x_pos, size[k], dim[k]);
        cb_pos += size[k] * dim[k];
        x_pos += dim[k];
    }
}

void ilbc_scalar_quantize(float* q, int* index, float x, const float cb[], int size)
{
    if (x <= cb[0]) {
        *index = 0;
        *q = cb[0];
        return;
    }
    // Needs ascending levels. For {1, 2, 4} and x = 2.8 the scan stops at 4; the midpoint is 3, so
    // index 1 is chosen. Values above the table get the last level.
    int i = 0;
    while (x > cb[i] && i < size - 1)
        ++i;
    if (i == 0) {  // a table of one level
        *index = 0;
        *q = cb[0];
        return;
    }
    *index = x > (cb[i] + cb[i - 1]) / 2.0f ? i : i - 1;
    *q = cb[*index];
}

float ilbc_gain_quantize(float gain, float previous, int size, int* index)
{
    // Levels are relative to the previous gain; without this floor a previous gain of 0 would make
    // every level 0.
    float scale = previous < 0.1f ? 0.1f : previous;
    const float* table = size == 8 ? ILBC_GAIN_3BIT : size == 16 ? ILBC_GAIN_4BIT : ILBC_GAIN_5BIT;
    const int entries = size == 8 ? 8 : size == 16 ? 16 : 32;
    float best = 10000000.0f;
    int chosen = 0;
    for (int i = 0; i < entries; ++i) {
        float d = gain - scale * table[i];
        d *= d;
        if (d < best) {
            best = d;
            chosen = i;
        }
    }
    *index = chosen;
    return scale * table[chosen];
}
