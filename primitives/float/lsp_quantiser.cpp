// Encoder side of the two LSP quantisers. The reconstruction always goes
// through the decoder's own steps (lsf_compose_f32, sid_lsp_decode_f32), so
// the encoder's quantised LSP are the ones the decoder will rebuild.
#include <cmath>
#include <cstdint>
#include <limits>

#include "primitives/float/bodies.h"
#include "primitives/float/float_prims.h"

using ext = long double;

namespace {

constexpr int ORDER = 10;
constexpr int CB1_ROWS = 128;
constexpr int CB2_ROWS = 32;
constexpr int SID_FIRST = 32;
constexpr int SID_SECOND = 16;
constexpr int SID_CANDIDATES = 4;

// First-stage error factors of the SID search, one per noise mode.
constexpr ext SID_STAGE1_FACTOR[2] = {0.0659420714L, 0.126446038L};

// A positive d weighs 1 and anything else grows with its square: d = -0.5 gives 10 * 0.25 + 1 =
// 3.5. Closely spaced frequencies therefore count more in the search.
float weight_of(ext d)
{
    return static_cast<float>(d > 0 ? 1.0L : 10.0L * d * d + 1.0L);
}

ext squared_distance(const float* x, const float* row, int lo, int hi)
{
    ext s = 0;
    for (int k = lo; k < hi; ++k) {
        const ext d = static_cast<ext>(x[k]) - row[k];
        s += d * d;
    }
    return s;
}

// Target of one MA mode: the part of the LSF that the predictor does not
// explain, divided by the weight the residual will get.
void prediction_target(const float* lsf, const float* memory, const float (*pred)[ORDER],
                       const float* inverse_sum, float* t)
{
    for (int k = 0; k < ORDER; ++k) {
        ext v = lsf[k];
        for (int j = 0; j < 4; ++j)
            v -= static_cast<ext>(memory[j * ORDER + k]) * pred[j][k];
        t[k] = static_cast<float>(v * inverse_sum[k]);
    }
}

void stage1(const float* target, float* dist, std::int32_t* index)
{
    // The screen of lsp_screen.h leaves the rows that may be nearest; the
    // others are farther than some row and are passed over.
    bool open[CB1_ROWS];
    // Stays true when the screen is unavailable or a bound is not finite; open is then never read
    // and all 128 rows are compared.
    bool all = true;
    if (float_screens_available() != 0) {
        // The screen reads twelve floats, so the ten target values are followed by two zeros.
        alignas(16) float t[12] = {};
        for (int k = 0; k < ORDER; ++k)
            t[k] = target[k];
        float lower[CB1_ROWS], upper[CB1_ROWS];
        FLOAT_BODIES.lsp_stage1_screen(t, lower, upper);
        float nearest = std::numeric_limits<float>::infinity();
        bool finite = true;
        for (int r = 0; r < CB1_ROWS; ++r) {
            nearest = upper[r] < nearest ? upper[r] : nearest;
            finite = finite && std::isfinite(lower[r]) && std::isfinite(upper[r]);
        }
        if (finite) {
            all = false;
            // A lower bound equal to nearest stays open, since that row could still tie or win.
            // The row that set nearest is open too, its lower bound being no greater than its
            // upper, so the search below has at least one row.
            for (int r = 0; r < CB1_ROWS; ++r)
                open[r] = !(lower[r] > nearest);
        }
    }
    std::int32_t best = -1;
    ext best_d = 0;
    for (std::int32_t r = 0; r < CB1_ROWS; ++r) {
        if (!all && !open[r])
            continue;
        const ext d = squared_distance(target, LSP_CB1[r], 0, ORDER);
        // The strict comparison keeps the lowest index on a tie. The best < 0 test accepts the
        // first open row whatever its distance, even NaN, so index ends up a valid row.
        if (best < 0 || d < best_d) {
            best_d = d;
            best = r;
        }
    }
    *dist = static_cast<float>(best_d);
    *index = best;
}

// Quantises what the first-stage row leaves over. Entries 0..4 and 5..9 are searched independently
// in one pass over the 32 rows, matching the split in stage_vectors; dist and index each receive
// two values, low half first.
void stage2(const float* target, std::int32_t l1, const float* w, float* dist, std::int32_t* index)
{
    float e[ORDER];
    for (int k = 0; k < ORDER; ++k)
        e[k] = static_cast<float>(static_cast<ext>(target[k]) - LSP_CB1[l1][k]);
    // With infinite starting errors and row 0 preset, both indices stay valid even when no
    // distance compares below infinity.
    ext best[2] = {std::numeric_limits<ext>::infinity(), std::numeric_limits<ext>::infinity()};
    std::int32_t row[2] = {0, 0};
    for (std::int32_t r = 0; r < CB2_ROWS; ++r) {
        for (int half = 0; half < 2; ++half) {
            ext s = 0;
            for (int k = 5 * half; k < 5 * half + 5; ++k) {
                const ext d = static_cast<ext>(e[k]) - LSP_CB2[r][k];
                s += w[k] * d * d;
            }
            if (s < best[half]) {
                best[half] = s;
                row[half] = r;
            }
        }
    }
    for (int half = 0; half < 2; ++half) {
        dist[half] = static_cast<float>(best[half]);
        index[half] = row[half];
    }
}

}  // namespace

// Inverse of lsf_to_lsp_f32. Inputs must lie in -1..1, because acos gives NaN outside that range.
void lsp_to_lsf_f32(const float* src, float* dst, std::int32_t n)
{
    if (src == nullptr || dst == nullptr)
        return;
    for (std::int32_t i = 0; i < n; ++i)
        dst[i] = static_cast<float>(std::acos(static_cast<double>(src[i])));
}

void lsf_weights_f32(const float* lsf, float* w)
{
    if (lsf == nullptr || w == nullptr)
        return;
    // Results are gathered locally, so w may be the same array as lsf without spoiling later
    // reads.
    float out[ORDER];
    // The first and last entries have one neighbour only, and a constant takes the place of the
    // other. Inner entries use the distance between both neighbours less 1: a distance of 0.8
    // gives d = -0.2 and weight 1.4.
    out[0] = weight_of(static_cast<ext>(lsf[1]) - 1.125663703334789L);
    for (int i = 1; i < ORDER - 1; ++i)
        out[i] = weight_of(static_cast<ext>(lsf[i + 1]) - lsf[i - 1] - 1.0L);
    out[9] = weight_of(1.8902652937335938L - lsf[8]);
    // The middle of the band counts more.
    out[4] = static_cast<float>(out[4] * 1.2L);
    out[5] = static_cast<float>(out[5] * 1.2L);
    for (int i = 0; i < ORDER; ++i)
        w[i] = out[i];
}

PrimStatus lsp_vq_stage1_f32(const float* target, float* dist, std::int32_t* index)
{
    if (target == nullptr || dist == nullptr || index == nullptr)
        return PRIM_ERR_NULL;
    stage1(target, dist, index);
    return PRIM_OK;
}

PrimStatus lsp_vq_stage2_f32(const float* target, std::int32_t l1, const float* w, float* dist,
                             std::int32_t* index)
{
    if (target == nullptr || w == nullptr || dist == nullptr || index == nullptr)
        return PRIM_ERR_NULL;
    // stage2 indexes LSP_CB1 with l1 directly, so a row outside 0..127 has to be stopped here.
    if (l1 < 0 || l1 >= CB1_ROWS)
        return PRIM_ERR_RANGE;
    stage2(target, l1, w, dist, index);
    return PRIM_OK;
}

// Tries both predictor modes in full and keeps the one with less weighted error. Unlike
// sid_lsp_quantize_f32 it only reads memory; residual returns the vector belonging to the chosen
// indices, so the caller can update the memory.
PrimStatus lsp_quantize_f32(const float* lsp, const float* memory, float* residual,
                            float* lsp_quantised, std::int32_t* words)
{
    if (lsp == nullptr || memory == nullptr || residual == nullptr || lsp_quantised == nullptr ||
        words == nullptr)
        return PRIM_ERR_NULL;
    float lsf[ORDER], w[ORDER];
    lsp_to_lsf_f32(lsp, lsf, ORDER);
    lsf_weights_f32(lsf, w);

    LsfIndices choice[2];
    ext distortion[2];
    for (std::int32_t m = 0; m < 2; ++m) {
        float t[ORDER];
        prediction_target(lsf, memory, LSP_MA_PRED[m], LSP_MA_SUM_INV[m], t);
        float d1, d2[2];
        std::int32_t l1, l23[2];
        stage1(t, &d1, &l1);
        stage2(t, l1, w, d2, l23);
        float c[ORDER];
        lsp_stage_vectors_f32(l1, l23, c);
        // The same two spreads, in the same order, as in lsf_compose_f32, so the distortion is
        // measured on the residual that will really be rebuilt.
        lsf_spread_f32(c, 0.0012f);
        lsf_spread_f32(c, 0.0006f);
        ext D = 0;
        for (int k = 0; k < ORDER; ++k) {
            // Both vectors are in the residual domain; multiplying by the mode's sum turns the
            // difference into an LSF error, which makes the two modes comparable.
            const ext e = (static_cast<ext>(c[k]) - t[k]) * LSP_MA_SUM[m][k];
            D += w[k] * e * e;
        }
        choice[m] = LsfIndices{m, l1, l23[0], l23[1]};
        distortion[m] = D;
    }
    // Mode 0 unless mode 1 is strictly better.
    const LsfIndices& q = distortion[1] < distortion[0] ? choice[1] : choice[0];

    float lsf_q[ORDER], r[ORDER];
    lsf_compose_f32(&q, memory, lsf_q, r);
    for (int k = 0; k < ORDER; ++k)
        residual[k] = r[k];
    lsf_to_lsp_f32(lsf_q, lsp_quantised, ORDER);
    // The first word holds the mode above seven bits of l1: mode 1 with l1 = 5 gives 133. The
    // second holds l2 above five bits of l3: 3 and 7 give 103.
    words[0] = q.mode << 7 | q.l1;
    words[1] = q.l2 << 5 | q.l3;
    return PRIM_OK;
}

// Joint search over mode, first and second stage. targets holds twenty floats, mode 0 first. The
// unweighted first stage narrows 64 mode and row pairs to four, and the weighted second stage
// tries 16 entries on each.
PrimStatus sid_lsf_vq_search_f32(const float* targets, const float* w, std::int32_t* out,
                                 std::int32_t* mode)
{
    if (targets == nullptr || w == nullptr || out == nullptr || mode == nullptr)
        return PRIM_ERR_NULL;
    ext e1[2][SID_FIRST];
    for (int m = 0; m < 2; ++m)
        for (int q = 0; q < SID_FIRST; ++q)
            e1[m][q] = SID_STAGE1_FACTOR[m] *
                       squared_distance(targets + m * ORDER, LSP_CB1[SID_FIRST_ROWS[q]], 0, ORDER);

    // Four passes, each taking the smallest error left (mode 0 before mode 1,
    // lower index first on ties) out of the race.
    bool taken[2][SID_FIRST] = {};
    int cand_mode[SID_CANDIDATES], cand_q[SID_CANDIDATES];
    for (int c = 0; c < SID_CANDIDATES; ++c) {
        int bm = -1, bq = -1;
        // Four passes over 64 pairs always leave one untaken, and bm < 0 accepts the first such
        // pair whatever its error, so bm and bq are set before they are used as indices.
        for (int m = 0; m < 2; ++m)
            for (int q = 0; q < SID_FIRST; ++q)
                if (!taken[m][q] && (bm < 0 || e1[m][q] < e1[bm][bq])) {
                    bm = m;
                    bq = q;
                }
        taken[bm][bq] = true;
        cand_mode[c] = bm;
        cand_q[c] = bq;
    }

    ext best = std::numeric_limits<ext>::infinity();
    // If no error compares below infinity, the first candidate with second-stage entry 0 stands.
    int best_c = 0, best_second = 0;
    for (int c = 0; c < SID_CANDIDATES; ++c) {
        const int m = cand_mode[c];
        const float* t = targets + m * ORDER;
        const float* row = LSP_CB1[SID_FIRST_ROWS[cand_q[c]]];
        float e[ORDER];
        ext weight[ORDER];
        for (int k = 0; k < ORDER; ++k) {
            e[k] = static_cast<float>(static_cast<ext>(t[k]) - row[k]);
            // The sum appears squared because it scales the difference before squaring; folding it
            // into the weight gives the same LSF-domain error as in lsp_quantize_f32.
            weight[k] = w[k] * static_cast<ext>(LSP_NOISE_SUM[m][k]) * LSP_NOISE_SUM[m][k];
        }
        for (int s = 0; s < SID_SECOND; ++s) {
            const float* lo = LSP_CB2[SID_SECOND_LO_ROWS[s]];
            const float* hi = LSP_CB2[SID_SECOND_HI_ROWS[s]];
            ext err = 0;
            for (int k = 0; k < ORDER; ++k) {
                const ext d = static_cast<ext>(e[k]) - (k < 5 ? lo[k] : hi[k]);
                err += weight[k] * d * d;
            }
            // Strict, so on a tie the earlier candidate, the one with the smaller first-stage
            // error, is kept.
            if (err < best) {
                best = err;
                best_c = c;
                best_second = s;
            }
        }
    }
    out[0] = cand_q[best_c];
    out[1] = best_second;
    *mode = cand_mode[best_c];
    return PRIM_OK;
}

PrimStatus sid_lsp_quantize_f32(const float* lsf, float* memory, float* lsp_quantised,
                                std::int32_t* indices)
{
    if (lsf == nullptr || indices == nullptr || memory == nullptr || lsp_quantised == nullptr)
        return PRIM_ERR_NULL;
    float w[ORDER];
    lsf_weights_f32(lsf, w);
    float targets[2][ORDER];
    // The targets depend on the past residuals, so they must be formed before the decode step
    // below shifts the memory.
    for (int m = 0; m < 2; ++m)
        prediction_target(lsf, memory, LSP_NOISE_PRED[m], LSP_NOISE_SUM_INV[m], targets[m]);
    std::int32_t found[2], mode;
    sid_lsf_vq_search_f32(targets[0], w, found, &mode);
    const SidLsfIndices ix{mode, found[0], found[1]};
    // Running the decoder's routine both rebuilds the LSP and pushes the new residual, so the
    // caller must not update memory again for this frame.
    sid_lsp_decode_f32(&ix, memory, lsp_quantised);
    indices[0] = mode;
    indices[1] = found[0];
    indices[2] = found[1];
    return PRIM_OK;
}
