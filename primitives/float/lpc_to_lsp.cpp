/*
 * Converts order-10 prediction coefficients to line spectral pairs in the cosine domain. Two
 * degree-5 polynomials are built from the filter, and their roots are found alternately by walking
 * a grid for sign changes and refining each bracket. The core search walks two grid points at a
 * time and restarts with the full one-point search if it finds fewer than ten roots; if that also
 * falls short, the previous frame's values are returned. Roots are gathered locally, so lsp stays
 * unwritten until the outcome is known.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include "primitives/float/float_prims.h"

using ext = long double;

namespace {

constexpr int ORDER = 10;

// Sum (f1) and difference (f2) polynomials of the order-10 filter with their
// trivial roots at z = -1 and z = +1 divided out; their roots on the unit
// circle alternate, f1 first.
void sum_difference_polynomials(const float* a, float* f1, float* f2)
{
    f1[0] = 1.0f;
    f2[0] = 1.0f;
    for (int i = 0; i < 5; ++i) {
        // Subtracting f1[i] here, and adding f2[i] below, performs the division by the trivial
        // root one coefficient at a time. With a[1] to a[10] all zero, f1 alternates 1, -1, 1 and
        // so on, while f2 is all ones.
        f1[i + 1] = static_cast<float>(static_cast<ext>(a[i + 1]) + a[ORDER - i] - f1[i]);
        f2[i + 1] = static_cast<float>(static_cast<ext>(a[i + 1]) - a[ORDER - i] + f2[i]);
    }
}

// Bisections of (xa, ya)..(xb, yb), then the secant through the two ends.
float refine_root(float xa, float ya, float xb, float yb, const float* f, std::int32_t bisections)
{
    for (std::int32_t i = 0; i < bisections; ++i) {
        const float xm = static_cast<float>((static_cast<ext>(xa) + xb) * 0.5L);
        const float ym = chebyshev_eval_f32(xm, f, 5);
        // A midpoint value of exactly zero replaces the lower end, and the secant then returns
        // that midpoint.
        if (static_cast<ext>(yb) * ym > 0) {
            xb = xm;
            yb = ym;
        } else {
            xa = xm;
            ya = ym;
        }
    }
    // With ends (0.6, 1) and (0.4, -1) this gives 0.4 + 0.2 / 2 = 0.5.
    return static_cast<float>(xb - (static_cast<ext>(xa) - xb) * yb / (static_cast<ext>(ya) - yb));
}

void copy10(const float* src, float* dst)
{
    for (int i = 0; i < ORDER; ++i)
        dst[i] = src[i];
}

}  // namespace

// Clenshaw recurrence for T_n(x) + f[1] T_(n-1)(x) + ... + f[n] / 2. The leading coefficient is
// taken as 1, so f[0] is never read. For n = 2 it yields x(2x + f[1]) - 1 + f[2] / 2.
float chebyshev_eval_f32(float x, const float* f, std::int32_t n)
{
    if (f == nullptr || n < 2 || n > 5)
        return std::numeric_limits<float>::quiet_NaN();
    const ext x2 = 2.0L * x;
    ext b2 = 1.0L;
    ext b1 = x2 + f[1];
    for (std::int32_t i = 2; i < n; ++i) {
        const ext b0 = x2 * b1 - b2 + f[i];
        b2 = b1;
        b1 = b0;
    }
    return static_cast<float>(x * b1 - b2 + f[n] * 0.5L);
}

// grid must hold N + 1 points, and B is the number of bisections per root.
void lpc_to_lsp_full_f32(const float* a, const float* lsp_previous, const float* grid, float* lsp,
                         std::int32_t N, std::int32_t B)
{
    if (a == nullptr || lsp_previous == nullptr || grid == nullptr || lsp == nullptr)
        return;
    if (N < 1) {
        copy10(lsp_previous, lsp);
        return;
    }
    float f[2][6];
    sum_difference_polynomials(a, f[0], f[1]);
    float roots[ORDER];
    int found = 0;
    const float* poly = f[0];
    float xa = grid[0];
    float ya = chebyshev_eval_f32(xa, poly, 5);
    std::int32_t j = 0;
    while (found < ORDER) {
        if (j >= N) {
            copy10(lsp_previous, lsp);
            return;
        }
        const float xb = grid[j + 1];
        const float yb = chebyshev_eval_f32(xb, poly, 5);
        // A product of zero counts as a crossing, so a root lying exactly on a grid point is not
        // stepped over.
        if (static_cast<ext>(ya) * yb > 0) {
            xa = xb;
            ya = yb;
            ++j;
            continue;
        }
        // The next root lies between the root just found and the same upper
        // grid point, so j stays.
        roots[found++] = refine_root(xa, ya, xb, yb, poly, B);
        poly = f[found & 1];
        xa = roots[found - 1];
        // The other polynomial has its own value at this point, so the old ya cannot be reused.
        ya = chebyshev_eval_f32(xa, poly, 5);
    }
    copy10(roots, lsp);
}

void lpc_to_lsp_core_f32(const float* a, const float* lsp_previous, const float* grid, float* lsp,
                         std::int32_t N, std::int32_t B)
{
    if (a == nullptr || lsp_previous == nullptr || grid == nullptr || lsp == nullptr)
        return;
    if (N < 1) {
        lpc_to_lsp_full_f32(a, lsp_previous, grid, lsp, N, B);
        return;
    }
    float f[2][6];
    sum_difference_polynomials(a, f[0], f[1]);
    float roots[ORDER];
    int found = 0;
    const float* poly = f[0];
    float xa = grid[0];
    float ya = chebyshev_eval_f32(xa, poly, 5);
    std::int32_t j = 0;
    while (found < ORDER) {
        if (j >= N) {
            // Two roots of one polynomial inside a double step cancel each other's sign change and
            // go unseen. The full search starts again from the first grid point to catch them.
            lpc_to_lsp_full_f32(a, lsp_previous, grid, lsp, N, B);
            return;
        }
        // A two-point step from N - 1 would land one point past the grid;
        // it stops at the grid's last point instead.
        const std::int32_t jb = j + 2 <= N ? j + 2 : N;
        float xb = grid[jb];
        float yb = chebyshev_eval_f32(xb, poly, 5);
        if (static_cast<ext>(ya) * yb > 0) {
            xa = xb;
            ya = yb;
            j += 2;
            continue;
        }
        // The midpoint decides which half holds the root, so refinement starts from a single grid
        // interval as in the full search.
        const float xm = grid[j + 1];
        const float ym = chebyshev_eval_f32(xm, poly, 5);
        std::int32_t upper;
        if (static_cast<ext>(ym) * ya > 0) {
            xa = xm;
            ya = ym;
            upper = jb;
        } else {
            xb = xm;
            yb = ym;
            upper = j + 1;
        }
        roots[found++] = refine_root(xa, ya, xb, yb, poly, B);
        poly = f[found & 1];
        xa = roots[found - 1];
        ya = chebyshev_eval_f32(xa, poly, 5);
        // Makes the next midpoint grid[upper], the top of the interval just searched. If the
        // crossing was between points 5 and 6, j becomes 5 and the next double step ends at point
        // 7.
        j = upper - 1;
    }
    copy10(roots, lsp);
}

PrimStatus lpc_to_lsp_grid51_f32(const float* a, const float* lsp_previous, float* lsp)
{
    if (a == nullptr || lsp_previous == nullptr || lsp == nullptr)
        return PRIM_ERR_NULL;
    // 50 intervals use 51 grid points, and two bisections cut each bracket to a quarter before the
    // secant.
    lpc_to_lsp_core_f32(a, lsp_previous, LSP_GRID51.data(), lsp, 50, 2);
    return PRIM_OK;
}

PrimStatus lpc_to_lsp_grid61_f32(const float* a, const float* lsp_previous, float* lsp)
{
    if (a == nullptr || lsp_previous == nullptr || lsp == nullptr)
        return PRIM_ERR_NULL;
    // Four bisections cut each bracket to a sixteenth.
    lpc_to_lsp_core_f32(a, lsp_previous, LSP_GRID61.data(), lsp, 60, 4);
    return PRIM_OK;
}
