// Algebraic codebook searches of 4 pulses (8 kbit/s) and 2 pulses (6.4 kbit/s).
// A candidate code c is scored by (d . c)^2 / (c' R c); candidates compare by
// cross-multiplication, so no division is made, and the first of equal
// candidates is kept.
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

#include "primitives/float/bodies.h"
#include "primitives/float/fcb_correlation.h"
#include "primitives/float/float_prims.h"

using ext = long double;

namespace {

constexpr int L = 40;
constexpr int DIAG = 40;  // the diagonal terms come first in both matrices

// Cross blocks of the 4-pulse matrix by (lower track, higher track); -1 where
// the layout has none.
constexpr int BLOCK_4PULSE[5][5] = {
    {-1, 0, 1, 2, 3}, {-1, -1, 4, 5, 6}, {-1, -1, -1, 7, 8}, {-1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1},
};
constexpr int PAIRS_2PULSE[8][2] = {{0, 1}, {1, 1}, {0, 3}, {3, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}};

void diagonal(const FcbRrTable& rr, float* matrix)
{
    for (int t = 0; t < 5; ++t)
        for (int k = 0; k < 8; ++k)
            matrix[t * 8 + k] = rr.rr(5 * k + t, 5 * k + t);
}

void cross_block(const FcbRrTable& rr, int ta, int tb, float* block)
{
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            block[i * 8 + j] = rr.rr(5 * i + ta, 5 * j + tb);
}

// Where each running correlation sum of the 4-pulse matrix goes: after term
// n of lag L the sum is rr(P, Q) for Q = 39 - n, P = Q - L, which the layout
// holds at one index (on the diagonal for L = 0, in the block of the two
// tracks otherwise) or nowhere (two positions on one track); nowhere is
// FCB_4PULSE_SIZE.
struct RrIndex {
    std::int16_t at[L][L];
};

constexpr RrIndex rr_index_4pulse()
{
    RrIndex t{};
    for (int lag = 0; lag < L; ++lag)
        for (int n = 0; n < L; ++n) {
            t.at[lag][n] = FCB_MATRIX_4PULSE_SIZE;
            const int q = L - 1 - n, p = q - lag;
            if (p < 0)
                continue;
            const int tp = p % 5, tq = q % 5;
            if (lag == 0) {
                t.at[lag][n] = static_cast<std::int16_t>(tp * 8 + p / 5);
            } else if (tp != tq) {
                const int lo = tp < tq ? p : q, hi = tp < tq ? q : p;
                const int block = BLOCK_4PULSE[lo % 5][hi % 5];
                if (block >= 0)
                    t.at[lag][n] = static_cast<std::int16_t>(DIAG + 64 * block + 8 * (lo / 5) + hi / 5);
            }
        }
    return t;
}

constexpr RrIndex RR_INDEX_4PULSE = rr_index_4pulse();

float diag_of(const float* matrix, int p)
{
    return matrix[(p % 5) * 8 + p / 5];
}

// Sign-weighted cross term of two positions on different tracks that have a
// block in the 4-pulse layout.
float cross_of(const float* matrix, int p, int q)
{
    if (p % 5 > q % 5) {
        const int t = p;
        p = q;
        q = t;
    }
    return matrix[DIAG + 64 * BLOCK_4PULSE[p % 5][q % 5] + 8 * (p / 5) + q / 5];
}

bool has_block(int p, int q)
{
    if (p < 0 || p >= L || q < 0 || q >= L)
        return false;
    const int a = p % 5 < q % 5 ? p % 5 : q % 5;
    const int b = p % 5 < q % 5 ? q % 5 : p % 5;
    return BLOCK_4PULSE[a][b] >= 0;
}

// Keeps the first of equal candidates: a later one must be strictly better.
struct Best {
    ext c2;
    ext e;
    bool beaten_by(ext c, ext e_new) const { return c * c * e > c2 * e_new; }
    void take(ext c, ext e_new)
    {
        c2 = c * c;
        e = e_new;
    }
};

void signs_and_magnitudes(const float* d, float* sign, float* neg_sign, float* a)
{
    for (int p = 0; p < L; ++p) {
        sign[p] = d[p] < 0 ? -1.0f : 1.0f;
        neg_sign[p] = -sign[p];
        a[p] = d[p] < 0 ? -d[p] : d[p];
    }
}

// Code vector and words of a 4-pulse choice (positions on tracks 0, 1, 2 and
// 3 or 4).
void write_4pulse(const std::int32_t* p, const float* sign, float* code, std::int32_t* words)
{
    for (int n = 0; n < L; ++n)
        code[n] = 0.0f;
    std::int32_t signs = 0;
    for (int k = 0; k < 4; ++k) {
        code[p[k]] = sign[p[k]];
        if (sign[p[k]] > 0)
            signs |= 1 << k;
    }
    words[0] = (p[0] / 5) | (p[1] / 5) << 3 | (p[2] / 5) << 6 | (2 * (p[3] / 5) + (p[3] % 5 - 3)) << 9;
    words[1] = signs;
}

std::int32_t gray(std::int32_t i)
{
    return i ^ (i >> 1);
}

}  // namespace

PrimStatus fcb_correlation_matrix_4pulse_f32(const float* h, float* matrix)
{
    if (h == nullptr || matrix == nullptr)
        return PRIM_ERR_NULL;
    // The running sums of fcb_rr_table, each rounded value stored straight
    // to its place in the layout (the last slot takes the ones it lacks).
    float out[FCB_MATRIX_4PULSE_SIZE + 1];
    for (int lag = 0; lag < L; ++lag) {
        const std::int16_t* at = RR_INDEX_4PULSE.at[lag];
        ext s = 0;
        for (int n = 0; n + lag < L; ++n) {
            s += static_cast<ext>(h[n]) * h[n + lag];
            out[at[n]] = static_cast<float>(s);
        }
    }
    std::memcpy(matrix, out, FCB_MATRIX_4PULSE_SIZE * sizeof(float));
    return PRIM_OK;
}

PrimStatus fcb_correlation_matrix_2pulse_f32(const float* h, float* matrix)
{
    if (h == nullptr || matrix == nullptr)
        return PRIM_ERR_NULL;
    FcbRrTable rr;
    fcb_rr_table(h, &rr);
    diagonal(rr, matrix);
    for (int b = 0; b < 8; ++b)
        cross_block(rr, PAIRS_2PULSE[b][0], PAIRS_2PULSE[b][1], matrix + DIAG + 64 * b);
    return PRIM_OK;
}

PrimStatus fcb_sign_matrix_4pulse_f32(float* blocks, const float* sign)
{
    if (blocks == nullptr || sign == nullptr)
        return PRIM_ERR_NULL;
    for (int a = 0; a < 5; ++a)
        for (int b = a + 1; b < 5; ++b) {
            if (BLOCK_4PULSE[a][b] < 0)
                continue;
            float* block = blocks + 64 * BLOCK_4PULSE[a][b];
            float column[8];
            for (int j = 0; j < 8; ++j)
                column[j] = sign[5 * j + b];
            for (int i = 0; i < 8; ++i) {
                const float row = sign[5 * i + a];
                for (int j = 0; j < 8; ++j)
                    block[i * 8 + j] *= row * column[j];
            }
        }
    return PRIM_OK;
}

PrimStatus fcb_sign_matrix_fast_f32(float* blocks, const float* sign, const float* neg_sign)
{
    if (blocks == nullptr || sign == nullptr || neg_sign == nullptr)
        return PRIM_ERR_NULL;
    // A negative row position takes the negated sign vector, which is the
    // product of the two signs without a multiplication per row.
    for (int a = 0; a < 5; ++a)
        for (int b = a + 1; b < 5; ++b) {
            if (BLOCK_4PULSE[a][b] < 0)
                continue;
            float* block = blocks + 64 * BLOCK_4PULSE[a][b];
            for (int i = 0; i < 8; ++i) {
                const float* s = sign[5 * i + a] > 0 ? sign : neg_sign;
                for (int j = 0; j < 8; ++j)
                    block[i * 8 + j] *= s[5 * j + b];
            }
        }
    return PRIM_OK;
}

PrimStatus fcb_search_4pulse_f32(const float* d, float* matrix, float* code, std::int32_t* words,
                                 std::int32_t* search_budget, std::int32_t start)
{
    if (d == nullptr || matrix == nullptr || search_budget == nullptr || code == nullptr ||
        words == nullptr)
        return PRIM_ERR_NULL;
    float sign[L], neg_sign[L], a[L];
    signs_and_magnitudes(d, sign, neg_sign, a);
    fcb_sign_matrix_4pulse_f32(matrix + DIAG, sign);

    if (start == 0)
        *search_budget = 30;
    // Wide enough that no budget the caller hands in can overflow.
    std::int64_t time = static_cast<std::int64_t>(*search_budget) + 75;

    ext peak[3] = {0, 0, 0}, sum = 0;
    for (int t = 0; t < 3; ++t)
        for (int k = 0; k < 8; ++k) {
            const float v = a[5 * k + t];
            sum += v;
            if (v > peak[t])
                peak[t] = v;
        }
    const ext average = sum / 8;
    const ext threshold = average + 0.4L * (peak[0] + peak[1] + peak[2] - average);

    Best best{0, 1000000};
    // Without any strict win the first position of each track stays.
    std::int32_t choice[4] = {0, 1, 2, 3};
    // The screen of pulse_screen.h decides what it safely can in double
    // precision; without it every decision is the extended one.
    const bool screened = float_screens_available() != 0;
    const FloatBodies& body = FLOAT_BODIES;
    FourthPulseScreen screen;
    if (screened)
        body.pulse_screen_fill(a, matrix, &screen);
    double thr_lo = 0.0, thr_hi = 0.0;
    pulse_screen_threshold(static_cast<double>(threshold), &thr_lo, &thr_hi);
    double best_e = static_cast<double>(best.e), best_c2 = static_cast<double>(best.c2);
    // The rows of the cross blocks are read through pointers: block b of the
    // layout, row r, holds cross_of(first track position 5r + ., second track).
    const float* blocks = matrix + DIAG;
    const auto row = [blocks](int b, int r) { return blocks + 64 * b + 8 * r; };
    for (int i0 = 0; i0 < 8; ++i0) {
        const int p0 = 5 * i0;
        const ext a0 = a[p0];
        const float* r01 = row(BLOCK_4PULSE[0][1], i0);
        const float* r02 = row(BLOCK_4PULSE[0][2], i0);
        const float* r0x[2] = {row(BLOCK_4PULSE[0][3], i0), row(BLOCK_4PULSE[0][4], i0)};
        for (int i1 = 0; i1 < 8; ++i1) {
            const int p1 = 5 * i1 + 1;
            const ext c01 = a0 + a[p1];
            // The third pulses whose triple passes the threshold: the screen
            // settles what it can, the rest is compared in extended
            // precision; they are visited in order.
            unsigned unsure = 0xFFu;
            unsigned pass = screened ? body.pulse_screen_third(&screen, i0, i1, thr_lo, thr_hi, &unsure) : 0;
            for (; unsure != 0; unsure &= unsure - 1) {
                const int i2 = std::countr_zero(unsure);
                pass |= static_cast<unsigned>(c01 + a[5 * i2 + 2] > threshold) << i2;
            }
            if (pass == 0)
                continue;
            const ext d01 = static_cast<ext>(matrix[i0]) + matrix[8 + i1];
            const ext r01v = r01[i1];
            const float* r12 = row(BLOCK_4PULSE[1][2], i1);
            const float* r1x[2] = {row(BLOCK_4PULSE[1][3], i1), row(BLOCK_4PULSE[1][4], i1)};
            if (screened)
                body.pulse_screen_pair(&screen, i0, i1);
            for (; pass != 0; pass &= pass - 1) {
                const int i2 = std::countr_zero(pass);
                const int p2 = 5 * i2 + 2;
                unsigned maybe = screened ? body.pulse_screen_fourth(&screen, i2, best_e, best_c2) : 0xFFFFu;
                if (maybe != 0) {
                    const ext c3 = c01 + a[p2];
                    const ext e3 = d01 + matrix[16 + i2] + 2.0L * (r01v + r02[i2] + r12[i2]);
                    const float* r2x[2] = {row(BLOCK_4PULSE[2][3], i2), row(BLOCK_4PULSE[2][4], i2)};
                    for (; maybe != 0; maybe &= maybe - 1) {
                        const int bit = std::countr_zero(maybe);
                        const int k = bit >> 1, x = bit & 1;
                        const int t = 3 + x;
                        const ext c = c3 + a[5 * k + t];
                        const ext e = e3 + matrix[8 * t + k] +
                                      2.0L * (static_cast<ext>(r0x[x][k]) + r1x[x][k] + r2x[x][k]);
                        if (best.beaten_by(c, e)) {
                            best.take(c, e);
                            choice[0] = p0;
                            choice[1] = p1;
                            choice[2] = p2;
                            choice[3] = 5 * k + t;
                            best_e = static_cast<double>(best.e);
                            best_c2 = static_cast<double>(best.c2);
                            // The screen held against the best before; the
                            // rest of the triple goes to the extended
                            // comparison.
                            maybe |= (0xFFFFu << bit) & 0xFFFFu;
                        }
                    }
                }
                if (--time < 1)
                    goto done;
            }
        }
    }
done:
    *search_budget = time > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(time);
    write_4pulse(choice, sign, code, words);
    return PRIM_OK;
}

PrimStatus fcb_pair_search_fast_f32(const float* a, const float* matrix, const std::int32_t* best,
                                    std::int32_t track_b, std::int32_t* out, float* c_sum,
                                    float* e_sum)
{
    if (a == nullptr || matrix == nullptr || best == nullptr || out == nullptr ||
        c_sum == nullptr || e_sum == nullptr)
        return PRIM_ERR_NULL;
    if (track_b < 0 || track_b > 4 || !has_block(best[0], track_b) || !has_block(best[1], track_b) ||
        best[0] % 5 != best[1] % 5)
        return PRIM_ERR_RANGE;
    Best top{-1, 1};
    std::int32_t pa = best[0], pb = track_b;
    for (int i = 0; i < 2; ++i) {
        const int p = best[i];
        for (int k = 0; k < 8; ++k) {
            const int q = 5 * k + track_b;
            const ext c = static_cast<ext>(a[p]) + a[q];
            const ext e = 0.5L * (static_cast<ext>(diag_of(matrix, p)) + diag_of(matrix, q)) +
                          cross_of(matrix, p, q);
            if (top.beaten_by(c, e)) {
                top.take(c, e);
                pa = p;
                pb = q;
            }
        }
    }
    out[0] = pa;
    out[1] = pb;
    *c_sum = static_cast<float>(static_cast<ext>(a[pa]) + a[pb]);
    *e_sum = static_cast<float>(top.e);
    return PRIM_OK;
}

PrimStatus fcb_pair_search_8x8_f32(const float* a, const float* matrix, const std::int32_t* fixed,
                                   float c_sum, float e_sum, std::int32_t track_a,
                                   std::int32_t track_b, float* best, std::int32_t* out)
{
    if (a == nullptr || matrix == nullptr || fixed == nullptr || best == nullptr || out == nullptr)
        return PRIM_ERR_NULL;
    if (track_a < 0 || track_a > 4 || track_b < 0 || track_b > 4 || !has_block(track_a, track_b) ||
        !has_block(fixed[0], fixed[1]) || !has_block(fixed[0], track_a) ||
        !has_block(fixed[0], track_b) || !has_block(fixed[1], track_a) ||
        !has_block(fixed[1], track_b))
        return PRIM_ERR_RANGE;
    const int f0 = fixed[0], f1 = fixed[1];
    Best top{best[0], best[1]};
    std::int32_t won[2] = {-1, -1};
    for (int i = 0; i < 8; ++i) {
        const int p = 5 * i + track_a;
        const ext cp = static_cast<ext>(c_sum) + a[p];
        const ext ep = static_cast<ext>(e_sum) + 0.5L * diag_of(matrix, p) + cross_of(matrix, p, f0) +
                       cross_of(matrix, p, f1);
        for (int j = 0; j < 8; ++j) {
            const int q = 5 * j + track_b;
            const ext c = cp + a[q];
            const ext e = ep + 0.5L * diag_of(matrix, q) + cross_of(matrix, q, f0) +
                          cross_of(matrix, q, f1) + cross_of(matrix, p, q);
            if (top.beaten_by(c, e)) {
                top.take(c, e);
                won[0] = p;
                won[1] = q;
            }
        }
    }
    best[0] = static_cast<float>(top.c2);
    best[1] = static_cast<float>(top.e);
    out[0] = won[0];
    out[1] = won[1];
    return PRIM_OK;
}

PrimStatus fcb_search_4pulse_fast_f32(const float* d, float* matrix, float* code,
                                      std::int32_t* words)
{
    if (d == nullptr || matrix == nullptr || code == nullptr || words == nullptr)
        return PRIM_ERR_NULL;
    float sign[L], neg_sign[L], a[L];
    signs_and_magnitudes(d, sign, neg_sign, a);
    fcb_sign_matrix_fast_f32(matrix + DIAG, sign, neg_sign);

    // The two largest magnitudes of tracks 2, 3 and 4 (a value equal to the
    // best can only become the second).
    std::int32_t top2[5][2] = {};
    for (int t = 2; t < 5; ++t) {
        float v1 = -1.0f, v2 = -1.0f;
        std::int32_t k1 = t, k2 = t;
        for (int k = 0; k < 8; ++k) {
            const int p = 5 * k + t;
            if (a[p] > v1) {
                v2 = v1;
                k2 = k1;
                v1 = a[p];
                k1 = p;
            } else if (a[p] > v2) {
                v2 = a[p];
                k2 = p;
            }
        }
        top2[t][0] = k1;
        top2[t][1] = k2;
    }

    float best[2] = {-1.0f, 1.0f};
    std::int32_t choice[4] = {0, 1, 2, 3};
    for (int t = 3; t <= 4; ++t) {
        std::int32_t pair[2], won[2];
        float c, e;
        fcb_pair_search_fast_f32(a, matrix, top2[2], t, pair, &c, &e);
        fcb_pair_search_8x8_f32(a, matrix, pair, c, e, 0, 1, best, won);
        if (won[0] >= 0) {
            choice[0] = won[0];
            choice[1] = won[1];
            choice[2] = pair[0];
            choice[3] = pair[1];
        }
        fcb_pair_search_fast_f32(a, matrix, top2[t], 0, pair, &c, &e);
        fcb_pair_search_8x8_f32(a, matrix, pair, c, e, 1, 2, best, won);
        if (won[0] >= 0) {
            choice[0] = pair[1];
            choice[1] = won[0];
            choice[2] = won[1];
            choice[3] = pair[0];
        }
    }
    write_4pulse(choice, sign, code, words);
    return PRIM_OK;
}

PrimStatus fcb_search_2pulse_f32(float* d, float* matrix, const float* h, float* code, float* y,
                                 std::int32_t* words)
{
    if (d == nullptr || matrix == nullptr || h == nullptr || code == nullptr || y == nullptr ||
        words == nullptr)
        return PRIM_ERR_NULL;
    float sign[L];
    for (int p = 0; p < L; ++p) {
        sign[p] = d[p] < 0 ? -1.0f : 1.0f;
        if (d[p] < 0)
            d[p] = -d[p];
    }
    for (int b = 0; b < 8; ++b) {
        float* block = matrix + DIAG + 64 * b;
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
                block[i * 8 + j] *= sign[5 * i + PAIRS_2PULSE[b][0]] * sign[5 * j + PAIRS_2PULSE[b][1]];
    }

    Best best{0, 1};
    // Silence (d all zero) gives no strict win: codebook indices 0 stand then,
    // with the positive signs that zero targets get.
    std::int32_t iA = 0, iB = 0;
    for (int b = 0; b < 8; ++b) {
        const int ta = PAIRS_2PULSE[b][0], tb = PAIRS_2PULSE[b][1];
        const float* block = matrix + DIAG + 64 * b;
        int wi = -1, wj = -1;
        for (int i = 0; i < 8; ++i) {
            const int p = 5 * i + ta;
            for (int j = 0; j < 8; ++j) {
                const int q = 5 * j + tb;
                const ext c = static_cast<ext>(d[p]) + d[q];
                const ext e = 2.0L * block[i * 8 + j] + diag_of(matrix, p) + diag_of(matrix, q);
                if (best.beaten_by(c, e)) {
                    best.take(c, e);
                    wi = i;
                    wj = j;
                }
            }
        }
        if (wi < 0)
            continue;
        // Which pulse of the pair is coded in book A (tracks 1 and 3) and
        // which in book B (tracks 0, 2, 4, then track 1).
        auto a_index = [](int k, int t) { return t == 1 ? 2 * k : 2 * k + 1; };
        auto b_index = [](int k, int t) { return t == 1 ? 24 + k : 3 * k + t / 2; };
        switch (b) {
        case 0: iA = a_index(wj, 1); iB = b_index(wi, 0); break;  // (0,1)
        case 1: iA = a_index(wi, 1); iB = b_index(wj, 1); break;  // (1,1)
        case 2: iA = a_index(wj, 3); iB = b_index(wi, 0); break;  // (0,3)
        case 3: iA = a_index(wi, 3); iB = b_index(wj, 4); break;  // (3,4)
        case 4: iA = a_index(wi, 1); iB = b_index(wj, 2); break;  // (1,2)
        case 5: iA = a_index(wj, 3); iB = b_index(wi, 1); break;  // (1,3)
        case 6: iA = a_index(wi, 1); iB = b_index(wj, 4); break;  // (1,4)
        default: iA = a_index(wj, 3); iB = b_index(wi, 2); break;  // (2,3)
        }
    }

    const int pA = FCB_6K4_POSITIONS_A[iA];
    const int pB = FCB_6K4_POSITIONS_B[iB];
    for (int n = 0; n < L; ++n)
        code[n] = 0.0f;
    code[pA] = sign[pA];
    code[pB] += sign[pB];
    for (int n = 0; n < L; ++n) {
        ext v = 0;
        if (n >= pA)
            v += static_cast<ext>(sign[pA]) * h[n - pA];
        if (n >= pB)
            v += static_cast<ext>(sign[pB]) * h[n - pB];
        y[n] = static_cast<float>(v);
    }
    words[0] = gray(iB) << 4 | gray(iA);
    words[1] = 2 * (sign[pB] > 0) + (sign[pA] > 0);
    return PRIM_OK;
}
