// Symmetric solve by LDL' factorisation with diagonal loading, for the LTP
// normal equations.
#include "codec/silk/internal.h"

namespace {
constexpr int MAX_M = 16;
// Pivots are kept at or above this even when the matrix gives no scale of its
// own (a zero or negative diagonal), so that every inverse stays finite.
constexpr float MIN_FLOOR = 1e-9f;
}  // namespace

std::int32_t silk_ldl_factor(float* a, std::int32_t m, float* l, float* d_inv) {
    float floor = 5e-6f * (a[0] + a[(m - 1) * m + m - 1]);
    if (!(floor > MIN_FLOOR)) floor = MIN_FLOOR;
    double d[MAX_M];
    for (std::int32_t attempt = 0; attempt < m; ++attempt) {
        const bool last = attempt == m - 1;
        bool restart = false;
        bool clamped = false;
        for (std::int32_t j = 0; j < m && !restart; ++j) {
            double v[MAX_M];
            double t = a[j * m + j];
            for (std::int32_t k = 0; k < j; ++k) {
                v[k] = static_cast<double>(l[j * m + k]) * d[k];
                t -= l[j * m + k] * v[k];
            }
            if (t < floor) {
                if (!last) {
                    // Load the diagonal and start again.
                    const double add = static_cast<double>(attempt + 1) * floor - t;
                    for (std::int32_t i = 0; i < m; ++i) a[i * m + i] = static_cast<float>(a[i * m + i] + add);
                    restart = true;
                    break;
                }
                // The last attempt finishes with the pivot held at the floor, so
                // the factors are always complete.
                t = floor;
                clamped = true;
            }
            d[j] = t;
            d_inv[j] = static_cast<float>(1.0 / t);
            l[j * m + j] = 1.0f;
            for (std::int32_t i = j + 1; i < m; ++i) {
                double s = a[j * m + i];
                for (std::int32_t k = 0; k < j; ++k) s -= l[i * m + k] * v[k];
                l[i * m + j] = static_cast<float>(s * d_inv[j]);
            }
        }
        if (!restart) return clamped ? 1 : 0;
    }
    return 1;
}

void silk_solve_lower_triangular(const float* l, std::int32_t m, const float* b, float* x) {
    for (std::int32_t i = 0; i < m; ++i) {
        float s = b[i];
        for (std::int32_t j = 0; j < i; ++j) s -= l[i * m + j] * x[j];
        x[i] = s;
    }
}

void silk_solve_upper_triangular(const float* l, std::int32_t m, const float* b, float* x) {
    for (std::int32_t i = m - 1; i >= 0; --i) {
        float s = b[i];
        for (std::int32_t j = i + 1; j < m; ++j) s -= l[j * m + i] * x[j];
        x[i] = s;
    }
}

void silk_solve_ldl(float* a, std::int32_t m, const float* b, float* x) {
    float l[MAX_M * MAX_M];
    float d_inv[MAX_M];
    float t[MAX_M];
    silk_ldl_factor(a, m, l, d_inv);
    silk_solve_lower_triangular(l, m, b, t);
    for (std::int32_t i = 0; i < m; ++i) t[i] *= d_inv[i];
    silk_solve_upper_triangular(l, m, t, x);
}
