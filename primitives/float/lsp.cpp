/*
 * Rebuilds a frame's ten line spectral frequencies from codebook indices and turns them into
 * cosines or LPC coefficients. Codebook rows are summed into a residual, neighbouring entries are
 * spread apart, the residual is mixed with four past ones, and the result is put in order and
 * clamped. The caller owns the shared state, forty floats of past residuals with the newest ten
 * first. A new residual may enter it only after the mixing, which needs the older four. An erased
 * frame updates the same memory by solving the mixing for the residual.
 */
#include <cmath>
#include <cstdint>

#include "primitives/float/float_prims.h"

using ext = long double;

namespace {

constexpr int ORDER = 10;
constexpr float GAP_FIRST = 0.0012f;
constexpr float GAP_SECOND = 0.0006f;
// These limits are radians, since lsf_to_lsp_f32 takes their cosine; 3.135 lies just below pi.
constexpr float LSF_FLOOR = 0.005f;
constexpr float LSF_MIN_GAP = 0.0392f;
constexpr float LSF_CEILING = 3.135f;

// lsf = r * sum + the four past residuals weighted by the MA predictor,
// added in this order and rounded once.
void ma_compose(const float* r, const float* memory, const float (*pred)[ORDER], const float* sum,
                float* lsf)
{
    for (int i = 0; i < ORDER; ++i) {
        ext v = static_cast<ext>(r[i]) * sum[i];
        for (int j = 0; j < 4; ++j)
            v += static_cast<ext>(memory[j * ORDER + i]) * pred[j][i];
        lsf[i] = static_cast<float>(v);
    }
}

// The four vectors move down by one (oldest dropped) and the newest residual
// goes on top.
void push_residual(float* memory, const float* r)
{
    // Source and destination overlap (entries 10..39 go to 0..29), so the move must tolerate
    // overlap and must come before the top ten are overwritten.
    move_f32(memory, memory + ORDER, 3 * ORDER);
    for (int i = 0; i < ORDER; ++i)
        memory[i] = r[i];
}

// The second codebook is split: row l2 supplies entries 0..4 and row l3 entries 5..9. Nothing is
// range-checked here, so callers check the indices first.
void stage_vectors(std::int32_t l1, std::int32_t l2, std::int32_t l3, float* out)
{
    for (int i = 0; i < 5; ++i)
        out[i] = LSP_CB1[l1][i] + LSP_CB2[l2][i];
    for (int i = 5; i < ORDER; ++i)
        out[i] = LSP_CB1[l1][i] + LSP_CB2[l3][i];
}

}  // namespace

PrimStatus lsp_stage_vectors_f32(std::int32_t l1, const std::int32_t* l23, float* out)
{
    if (l23 == nullptr || out == nullptr)
        return PRIM_ERR_NULL;
    if (l1 < 0 || l1 > 127 || l23[0] < 0 || l23[0] > 31 || l23[1] < 0 || l23[1] > 31)
        return PRIM_ERR_BAD_ARG;
    stage_vectors(l1, l23[0], l23[1], out);
    return PRIM_OK;
}

// Each pair closer than gap is pushed apart by half the shortfall on either side: 0.5 and 0.5 with
// gap 0.0012 give d = 0.0006, hence 0.4994 and 0.5006. The single ascending pass does not revisit
// a pair whose upper member is later moved down.
void lsf_spread_f32(float* x, float gap)
{
    for (int i = 1; i < ORDER; ++i) {
        const ext d = (static_cast<ext>(x[i - 1]) - x[i] + gap) * 0.5L;
        if (d > 0) {
            x[i - 1] = static_cast<float>(x[i - 1] - d);
            x[i] = static_cast<float>(x[i] + d);
        }
    }
}

void lsf_stabilise_f32(float* x)
{
    // One bubble pass only: a value far out of place moves a single step.
    for (int i = 0; i + 1 < ORDER; ++i) {
        // Written as a negated >= so that a NaN difference also takes the swap.
        if (!(static_cast<ext>(x[i + 1]) - x[i] >= 0)) {
            const float t = x[i];
            x[i] = x[i + 1];
            x[i + 1] = t;
        }
    }
    if (x[0] < LSF_FLOOR)
        x[0] = LSF_FLOOR;
    // Runs upwards so each value is measured against its already corrected neighbour: 0.300 and
    // 0.310 become 0.300 and 0.3392.
    for (int i = 1; i < ORDER; ++i)
        if (!(static_cast<ext>(x[i]) - x[i - 1] >= LSF_MIN_GAP))
            x[i] = static_cast<float>(static_cast<ext>(x[i - 1]) + LSF_MIN_GAP);
    // The cap comes last because the gap pass can push the top value up; here the ceiling takes
    // precedence over the minimum gap.
    if (x[ORDER - 1] > LSF_CEILING)
        x[ORDER - 1] = LSF_CEILING;
}

void lsf_to_lsp_f32(const float* src, float* dst, std::int32_t n)
{
    for (std::int32_t i = 0; i < n; ++i)
        dst[i] = static_cast<float>(std::cos(static_cast<double>(src[i])));
}

// Multiplies out five factors 1 - 2 q z^-1 + z^-2, with q taken from lsp[0], lsp[2], ... lsp[8].
// The product is symmetric, so only coefficients 0..5 are kept.
void lsp_poly_f32(const float* lsp, float* f)
{
    f[0] = 1.0f;
    f[1] = -2.0f * lsp[0];
    for (int i = 2; i <= 5; ++i) {
        const float b = -2.0f * lsp[2 * i - 2];
        // By symmetry the old coefficient i equals f[i - 2], hence the factor 2. With q = 0.5 then
        // 0, f[1] is -1 and f[2] becomes 2.
        f[i] = static_cast<float>(static_cast<ext>(b) * f[i - 1] + 2.0L * f[i - 2]);
        // Goes downwards so that f[j - 1] and f[j - 2] still hold the previous product's values.
        for (int j = i - 1; j >= 2; --j)
            f[j] = static_cast<float>(f[j] + static_cast<ext>(b) * f[j - 1] + f[j - 2]);
        f[1] = f[1] + b;
    }
}

PrimStatus lsp_to_lpc_f32(const float* lsp, float* lpc)
{
    if (lsp == nullptr || lpc == nullptr)
        return PRIM_ERR_NULL;
    float f1[6], f2[6];
    lsp_poly_f32(lsp, f1);
    lsp_poly_f32(lsp + 1, f2);
    // Multiplies f1 by 1 + z^-1 and f2 by 1 - z^-1 in place, downwards so f[i - 1] is still
    // unmodified.
    for (int i = 5; i >= 1; --i) {
        f1[i] = f1[i] + f1[i - 1];
        f2[i] = f2[i] - f2[i - 1];
    }
    lpc[0] = 1.0f;
    // f1 is now symmetric and f2 antisymmetric, so the half sum gives coefficients 1..5 and the
    // half difference gives 10..6.
    for (int i = 1; i <= 5; ++i) {
        lpc[i] = static_cast<float>(0.5L * (static_cast<ext>(f1[i]) + f2[i]));
        lpc[11 - i] = static_cast<float>(0.5L * (static_cast<ext>(f1[i]) - f2[i]));
    }
    return PRIM_OK;
}

// Leaves memory untouched and hands the spread residual back, so the decoder can push it and the
// encoder can return it. Pointers and indices must already be checked.
void lsf_compose_f32(const LsfIndices* indices, const float* memory, float* lsf, float* residual)
{
    stage_vectors(indices->l1, indices->l2, indices->l3, residual);
    lsf_spread_f32(residual, GAP_FIRST);
    lsf_spread_f32(residual, GAP_SECOND);
    ma_compose(residual, memory, LSP_MA_PRED[indices->mode], LSP_MA_SUM[indices->mode], lsf);
    lsf_stabilise_f32(lsf);
}

PrimStatus lsf_decode_f32(const LsfIndices* indices, float* memory, float* lsf)
{
    if (indices == nullptr || memory == nullptr || lsf == nullptr)
        return PRIM_ERR_NULL;
    // The caller's bit fields always fit; anything else would index past the
    // tables, so it is refused rather than read.
    if (indices->mode < 0 || indices->mode > 1 || indices->l1 < 0 || indices->l1 > 127 ||
        indices->l2 < 0 || indices->l2 > 31 || indices->l3 < 0 || indices->l3 > 31)
        return PRIM_ERR_RANGE;
    float r[ORDER];
    float out[ORDER];
    lsf_compose_f32(indices, memory, out, r);
    push_residual(memory, r);
    for (int i = 0; i < ORDER; ++i)
        lsf[i] = out[i];
    return PRIM_OK;
}

// Inverts ma_compose: the predicted part is subtracted from the given LSF and the rest scaled back
// to a residual, which then enters the memory like a decoded one.
PrimStatus lsf_erasure_update_f32(std::int32_t mode, float* memory, const float* lsf)
{
    if (memory == nullptr || lsf == nullptr)
        return PRIM_ERR_NULL;
    if (mode < 0 || mode > 1)
        return PRIM_ERR_RANGE;
    float r[ORDER];
    for (int i = 0; i < ORDER; ++i) {
        ext v = lsf[i];
        for (int j = 0; j < 4; ++j)
            v -= static_cast<ext>(memory[j * ORDER + i]) * LSP_MA_PRED[mode][j][i];
        r[i] = static_cast<float>(v * LSP_MA_SUM_INV[mode][i]);
    }
    push_residual(memory, r);
    return PRIM_OK;
}

PrimStatus sid_lsp_decode_f32(const SidLsfIndices* indices, float* memory, float* lsp)
{
    if (indices == nullptr || memory == nullptr || lsp == nullptr)
        return PRIM_ERR_NULL;
    if (indices->mode < 0 || indices->mode > 1 || indices->first < 0 || indices->first > 31 ||
        indices->second < 0 || indices->second > 15)
        return PRIM_ERR_RANGE;
    float r[ORDER];
    // The SID indices are not codebook rows themselves; three tables map them to rows, and one
    // second-stage index selects both halves.
    stage_vectors(SID_FIRST_ROWS[indices->first], SID_SECOND_LO_ROWS[indices->second],
                  SID_SECOND_HI_ROWS[indices->second], r);
    lsf_spread_f32(r, GAP_FIRST);
    float lsf[ORDER];
    ma_compose(r, memory, LSP_NOISE_PRED[indices->mode], LSP_NOISE_SUM[indices->mode], lsf);
    push_residual(memory, r);
    lsf_stabilise_f32(lsf);
    lsf_to_lsp_f32(lsf, lsp, ORDER);
    return PRIM_OK;
}
