// NLSF multi-stage vector quantiser: a tree search that keeps the best few
// paths by weighted error plus rate after every stage, then a final choice
// that also weighs the distance from the previous frame's NLSFs.
#include <cstring>

#include "codec/silk/internal.h"

using namespace silk;

namespace {

// Sizes both the stage table of a FloatBook and each survivor's path, so no codebook may have more
// stages than this.
constexpr int MAX_STAGES = 10;
constexpr int MAX_VECTORS = 128 + 16 + 7 * 8 + 16;  // the largest codebook, order 16 voiced

// Float form of one codebook, built in place from the fixed-point one.
struct FloatBook {
    // Points into the arrays below, so a FloatBook must stay where it was filled: a copy would
    // still refer to the original's storage.
    SilkNlsfCodebookFloat book;
    SilkNlsfStageFloat stages[MAX_STAGES];
    float vectors[MAX_VECTORS * SILK_MAX_ORDER];
    float rates[MAX_VECTORS];
    float spacing[SILK_MAX_ORDER + 1];

    void fill(const SilkNlsfCodebook* cb, std::int32_t order) {
        // v and r run on through all stages, so their values at the start of a stage are the
        // addresses of its vectors and rates. Vectors are scaled from Q15 and rates from Q5.
        float* v = vectors;
        float* r = rates;
        for (std::int32_t s = 0; s < cb->stage_count; ++s) {
            const SilkNlsfStage& st = cb->stages[s];
            stages[s] = {st.vector_count, v, r};
            for (std::int32_t i = 0; i < st.vector_count * order; ++i) *v++ = st.vectors[i] * (1.0f / 32768.0f);
            for (std::int32_t i = 0; i < st.vector_count; ++i) *r++ = st.rates[i] * (1.0f / 32.0f);
        }
        for (std::int32_t i = 0; i <= order; ++i) spacing[i] = static_cast<float>(cb->min_spacing_q15[i]) / 32768.0f;
        book = {cb->stage_count, stages, spacing, cb->cdf, cb->stage_cdfs, cb->middle_index};
    }
};

struct FloatBooks {
    FloatBook books[4];  // order 10 voiced, unvoiced; order 16 voiced, unvoiced
    FloatBooks() {
        for (int i = 0; i < 4; ++i) {
            const std::int32_t order = i < 2 ? 10 : 16;
            books[i].fill(silk_nlsf_codebook(order, i & 1), order);
        }
    }
};

}  // namespace

// The tables are built once, on the first call, and live until the program ends, so callers may
// keep the pointer. The index follows the order in which FloatBooks fills them: order 16 with
// signal type 1 gives 3.
const SilkNlsfCodebookFloat* silk_nlsf_codebook_float(std::int32_t order, std::int32_t signal_type) {
    static const FloatBooks all;
    return &all.books[(order == 10 ? 0 : 2) + (signal_type & 1)].book;
}

// Compares each of n inputs with each of k vectors and stores the weighted squared error for input
// i and vector j at out[i * k + j].
void silk_nlsf_vq_weighted_error(float* out, const float* in, const float* weights, const float* vectors,
                                 std::int32_t n, std::int32_t k, std::int32_t order) {
    for (std::int32_t i = 0; i < n; ++i) {
        const float* x = in + i * order;
        float* o = out + i * k;
        std::int32_t j = 0;
        // Four vectors at a time: four independent sums.
        for (; j + 4 <= k; j += 4) {
            const float* cb = vectors + j * order;
            float e0 = 0.0f, e1 = 0.0f, e2 = 0.0f, e3 = 0.0f;
            for (std::int32_t m = 0; m < order; ++m) {
                const float d0 = x[m] - cb[m];
                const float d1 = x[m] - cb[order + m];
                const float d2 = x[m] - cb[2 * order + m];
                const float d3 = x[m] - cb[3 * order + m];
                e0 += weights[m] * d0 * d0;
                e1 += weights[m] * d1 * d1;
                e2 += weights[m] * d2 * d2;
                e3 += weights[m] * d3 * d3;
            }
            o[j] = e0;
            o[j + 1] = e1;
            o[j + 2] = e2;
            o[j + 3] = e3;
        }
        // Takes the up to three vectors left over when k is not a multiple of four.
        for (; j < k; ++j) {
            const float* cb = vectors + j * order;
            float e = 0.0f;
            for (std::int32_t m = 0; m < order; ++m) {
                const float d = x[m] - cb[m];
                e += weights[m] * d * d;
            }
            o[j] = e;
        }
    }
}

void silk_nlsf_vq_rate_distortion(float* out, const SilkNlsfStageFloat* stage, const float* in,
                                  const float* weights, const float* rates, float mu, std::int32_t n,
                                  std::int32_t order) {
    const std::int32_t k = stage->vector_count;
    silk_nlsf_vq_weighted_error(out, in, weights, stage->vectors, n, k, order);
    for (std::int32_t i = 0; i < n; ++i) {
        // rates[i] is what path i has cost so far, so the sum ranks whole paths rather than single
        // stages. mu sets how much error one unit of rate is worth.
        for (std::int32_t j = 0; j < k; ++j) out[i * k + j] += mu * (rates[i] + stage->rates[j]);
    }
}

// Weights each NLSF by the reciprocals of its distances to both neighbours, with 0 and 1 as outer
// limits, so closely spaced ones count most. Gaps of 0.05 and 0.1 give 20 + 10 = 30. d must be
// even for the paired loop to cover every entry.
void silk_nlsf_weights_laroia(float* w, const float* x, std::int32_t d) {
    // Caps the reciprocal at 10000, which also covers zero or negative gaps.
    const auto inv = [](float gap) { return gap > 0.0001f ? 1.0f / gap : 10000.0f; };
    float a = inv(x[0]);
    float b = inv(x[1] - x[0]);
    w[0] = a + b;
    for (std::int32_t k = 1; k < d - 2; k += 2) {
        // a and b take turns holding the gap shared by two neighbours, so each reciprocal is
        // computed once.
        a = inv(x[k + 1] - x[k]);
        w[k] = a + b;
        b = inv(x[k + 2] - x[k + 1]);
        w[k + 1] = a + b;
    }
    w[d - 1] = inv(1.0f - x[d - 1]) + b;
}

void silk_nlsf_msvq_decode_float(float* nlsf, const SilkNlsfCodebookFloat* cb, const std::int32_t* indices,
                                 std::int32_t order) {
    const float* v0 = cb->stages[0].vectors + indices[0] * order;
    for (std::int32_t i = 0; i < order; ++i) nlsf[i] = v0[i];
    for (std::int32_t s = 1; s < cb->stage_count; ++s) {
        const float* v = cb->stages[s].vectors + indices[s] * order;
        for (std::int32_t i = 0; i < order; ++i) nlsf[i] += v[i];
    }
    silk_nlsf_stabilize_float(nlsf, cb->min_spacing, order);
}

// On entry nlsf is the target; on return it holds the quantised values that belong to indices.
void silk_nlsf_msvq_encode(std::int32_t* indices, float* nlsf, const SilkNlsfCodebookFloat* cb, const float* prev,
                           const float* weights, float mu, float fluctuation_weight, std::int32_t survivors,
                           std::int32_t order, std::int32_t skip_fluctuation) {
    constexpr int S_MAX = SILK_MAX_NLSF_SURVIVORS;
    if (survivors > S_MAX) survivors = S_MAX;
    if (survivors < 1) survivors = 1;

    // Room for every survivor combined with every vector of a stage, so a stage may hold at most
    // 128 vectors.
    float rd[S_MAX * 128];
    std::int32_t sorted_at[S_MAX];
    // The halves swap roles after each stage. Several new survivors may extend the same old path,
    // so writing in place could destroy a parent still needed.
    float residuals[2][S_MAX * SILK_MAX_ORDER];  // [survivor][order]
    float rates[2][S_MAX];
    std::int32_t paths[2][S_MAX][MAX_STAGES] = {};
    int cur = 0;

    // The search starts with one path whose residual is the target itself and whose rate is zero.
    std::memcpy(residuals[cur], nlsf, sizeof(float) * static_cast<std::size_t>(order));
    rates[cur][0] = 0.0f;
    std::int32_t p = 1;
    for (std::int32_t s = 0; s < cb->stage_count; ++s) {
        const SilkNlsfStageFloat* stage = &cb->stages[s];
        const std::int32_t k = stage->vector_count;
        std::int32_t n = p * k < survivors ? p * k : survivors;
        silk_nlsf_vq_rate_distortion(rd, stage, residuals[cur], weights, rates[cur], mu, p, order);
        // Leaves the n lowest costs in order at the front of rd. The trimming that follows can
        // therefore test just the last one: with 16 survivors it drops paths costing more than 2.6
        // times the best, but keeps at least 8 of those present.
        silk_insertion_sort_increasing(rd, sorted_at, p * k, n);
        while (n > survivors / 2 && rd[n - 1] > (1.0f + 0.1f * static_cast<float>(survivors)) * rd[0]) --n;

        const int nxt = 1 - cur;
        for (std::int32_t j = 0; j < n; ++j) {
            // A position in rd is path * k + vector, so with k = 8 position 19 means path 2 and
            // vector 3.
            const std::int32_t from = sorted_at[j] / k;
            const std::int32_t vec = sorted_at[j] - from * k;
            const float* v = stage->vectors + vec * order;
            const float* r = residuals[cur] + from * order;
            for (std::int32_t i = 0; i < order; ++i) residuals[nxt][j * order + i] = r[i] - v[i];
            rates[nxt][j] = rates[cur][from] + stage->rates[vec];
            // Copies the parent's choices for the s stages already done, then the new index is
            // appended.
            std::memcpy(paths[nxt][j], paths[cur][from], sizeof(std::int32_t) * static_cast<std::size_t>(s));
            paths[nxt][j][s] = vec;
        }
        cur = nxt;
        p = n;
    }

    // rd[0..p) still holds the last stage's sorted costs of the survivors.
    std::int32_t best = 0;
    // When this step is skipped, best stays 0, which is the cheapest path because rd is sorted.
    if (skip_fluctuation != 1) {
        float best_cost = 0.0f;
        for (std::int32_t j = 0; j < p; ++j) {
            float candidate[SILK_MAX_ORDER];
            // Decodes with the same routine as the final result, so the distance from prev
            // includes the effect of stabilising.
            silk_nlsf_msvq_decode_float(candidate, cb, paths[cur][j], order);
            float d = 0.0f;
            for (std::int32_t i = 0; i < order; ++i) {
                const float diff = candidate[i] - prev[i];
                d += weights[i] * diff * diff;
            }
            const float cost = rd[j] + fluctuation_weight * d;
            // The first candidate sets the starting cost; on a tie the earlier one, with the lower
            // rd, is kept.
            if (j == 0 || cost < best_cost) {
                best_cost = cost;
                best = j;
            }
        }
    }
    std::memcpy(indices, paths[cur][best], sizeof(std::int32_t) * static_cast<std::size_t>(cb->stage_count));
    // Rebuilds the output from the chosen indices instead of from the residual, because
    // stabilising may move the values.
    silk_nlsf_msvq_decode_float(nlsf, cb, indices, order);
}
