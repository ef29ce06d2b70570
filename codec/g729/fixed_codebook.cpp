// Fixed (algebraic) codebook of each coding mode: 4 pulses at 8 kbit/s (full
// search with a budget, or the depth-first search of the reduced-complexity
// mode), 2 pulses at 6.4 kbit/s, 10 or 12 pulses at 11.8 kbit/s.
#include <algorithm>

#include "codec/g729/internal.h"

// Finds the algebraic code vector for the chosen coding mode and its response through h. The
// search fills code and words; in the 4-pulse modes y2 is then rebuilt from words[0] and the signs
// in code, while the other searches receive y2 directly. The search budget lives in the encoder
// state and is used only by the full 4-pulse search.
void g729_filtered_code_4pulse(std::int32_t index, const float* code, const float* h, float* y2)
{
    // The last track is not masked, so index must fit in 13 bits.
    std::int32_t pos[4] = {5 * (index & 7), 5 * ((index >> 3) & 7) + 1, 5 * ((index >> 6) & 7) + 2,
                           5 * (index >> 10) + 3 + ((index >> 9) & 1)};
    // Ascending order lets the inner loop stop at the first pulse after n, so h is never indexed
    // below zero. Signs are read after sorting to stay paired with their positions.
    std::sort(pos, pos + 4);
    float sign[4];
    for (int k = 0; k < 4; ++k)
        sign[k] = code[pos[k]] > 0.0f ? 1.0f : -1.0f;
    for (int n = 0; n < 40; ++n) {
        float sum = 0.0f;
        for (int k = 0; k < 4 && pos[k] <= n; ++k)
            sum += sign[k] * h[n - pos[k]];
        y2[n] = sum;
    }
}

void g729_search_fixed_codebook(G729EncoderState* s, std::int32_t mode, std::int32_t filter_mode, float* d,
                                const float* ltp_residual, const float* h, std::int32_t start, float* code,
                                float* y2, std::int32_t* words)
{
    alignas(32) float matrix[FCB_MATRIX_4PULSE_SIZE];
    switch (mode) {
    case 0:
        fcb_correlation_matrix_4pulse_f32(h, matrix);
        fcb_search_4pulse_f32(d, matrix, code, words, &s->search_budget, start);
        g729_filtered_code_4pulse(words[0], code, h, y2);
        break;
    case 1:
        fcb_correlation_matrix_4pulse_f32(h, matrix);
        fcb_search_4pulse_fast_f32(d, matrix, code, words);
        g729_filtered_code_4pulse(words[0], code, h, y2);
        break;
    case 2:
        fcb_correlation_matrix_2pulse_f32(h, matrix);
        fcb_search_2pulse_f32(d, matrix, h, code, y2, words);
        break;
    default:
        fcb_search_high_rate_f32(filter_mode, d, ltp_residual, h, code, y2, words);
        break;
    }
}
