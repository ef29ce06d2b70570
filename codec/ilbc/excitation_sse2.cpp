// SSE2 bodies of the FIR filter and the codebook's half-sample filter (see
// bodies.h): four outputs per register, each lane summing in the scalar order.
#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

#include "codec/ilbc/bodies.h"
#include "codec/ilbc/internal.h"

void ilbc_fir_sse2(const float in[], const float coef[], int n, int order, float out[])
{
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128 acc = _mm_mul_ps(_mm_set1_ps(coef[0]), _mm_loadu_ps(in + i));
        for (int k = 1; k <= order; ++k)
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(coef[k]), _mm_loadu_ps(in + i - k)));
        _mm_storeu_ps(out + i, acc);
    }
    ilbc_fir_scalar(in + i, coef, n - i, order, out + i);
}

void ilbc_codebook_filter_sse2(const float mem[], int m, int from, float out[])
{
    if (from >= m)
        return;
    // The memory between zeros: a term from outside it adds a zero product,
    // which leaves a sum that started at +0 unchanged (such a sum is never -0).
    constexpr int LEAD = 3;
    constexpr int TAIL = 4 + 3;  // the filter's reach ahead, and the lanes past the last output
    float padded[LEAD + ILBC_CB_MEMORY + TAIL] = {};
    std::memcpy(padded + LEAD, mem, sizeof(float) * static_cast<unsigned>(m));
    __m128 taps[8];
    for (int j = 0; j < 8; ++j)
        taps[j] = _mm_set1_ps(ILBC_CB_FILTER[7 - j]);
    for (int s = from; s < m; s += 4) {
        __m128 acc = _mm_setzero_ps();
        for (int j = 0; j < 8; ++j)
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(padded + s + j), taps[j]));
        if (s + 4 <= m) {
            _mm_storeu_ps(out + s, acc);
        } else {
            float lanes[4];
            _mm_storeu_ps(lanes, acc);
            std::memcpy(out + s, lanes, sizeof(float) * static_cast<unsigned>(m - s));
        }
    }
}

#endif  // __SSE2__
