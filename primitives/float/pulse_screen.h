// Screening of the 4-pulse search (pulse_search.cpp).
//
// Most triples the search looks at lie clearly on one side of its threshold,
// and most of the sixteen placements of the fourth pulse after a triple lose
// clearly against the best code so far. Both decisions are made first in
// double precision, with margins that cover every rounding: a triple or a
// placement the double values cannot decide goes to the extended comparison
// in its turn, the others are decided by the double values alone, and only
// where the extended comparison would have decided the same way. The search
// thus takes exactly the steps it takes without the screen.
//
// The bounds, with u = 2^-53 and w = 2^-64 the unit roundoffs of double and
// extended precision. Every double value is formed from the floats of the
// magnitudes and the matrix, never from an extended one.
// - A triple's c3 = a0 + a1 + a2 sums non-negative terms; its double value
//   lies within 2u + w of the extended one, relatively. The screen widens
//   the threshold by 16u both ways.
// - A placement's c = c3 + a has its double value within 3u + w of the
//   extended one, and c^2 E (E the best code's energy) within 9u. Its
//   energy e = e3 + D + 2 (R0 + R1 + R2), with e3 = D0 + D1 + D2 + 2 (R01 +
//   R02 + R12), takes nine roundings in double and eight in extended, each
//   below u (or w) times the sum of the terms' magnitudes, itself below
//   4 Mdiag + 12 Mcross <= 4 B for B = Mdiag + 6 Mcross, the largest
//   magnitudes of the diagonal and of the cross blocks. So the double energy
//   is within de = 40u B of the extended one, and C2 e (C2 >= 0 the best
//   code's squared correlation) within 2u |C2 e| + C2 de. A placement is
//   ruled out when
//       c^2 (E + 24u |E|)  <  C2 (e - 8u |e| - 4 de)
//   in double: twice the margins needed, which also covers the roundings of
//   the margins themselves.
// No value can overflow or become subnormal in double, since each is a
// product of at most four sums of floats; infinities and NaNs make a test
// undecided, which leaves the decision to the extended comparison (a NaN
// entry of the matrix makes B NaN). The bounds hold with round-to-nearest
// in both units, floats read as they are (MXCSR without denormals-are-zero)
// and the x87 at extended precision (float_screens_available, bodies.h);
// under other settings the search runs without the screen.
#pragma once

#include <cmath>
#include <cstdint>

// The screen's tables for one search. Tracks 3 and 4 side by side: the pair
// (t = 3, t = 4) for each position index k.
struct alignas(16) FourthPulseScreen {
    double a[8][2];        // |d| of 5k + 3, 5k + 4
    double diag[8][2];     // their diagonal terms
    double r0[8][8][2];    // [i0][k]: cross terms of 5 i0 with them
    double r1[8][8][2];    // [i1][k]: of 5 i1 + 1
    double r2x2[8][8][2];  // [i2][k]: twice those of 5 i2 + 2
    double a012[3][8];     // |d| of tracks 0, 1, 2
    double d012[3][8];     // their diagonal terms
    double r01[8][8];      // [i0][i1]: cross terms of tracks 0 and 1
    double r02[8][8];      // [i0][i2]
    double r12[8][8];      // [i1][i2]
    double p01[8][2];      // for the pair (i0, i1) at hand: 2 (r0 + r1) + diag
    double c3[8];          //   and of its triples by i2: a0 + a1 + a2
    double e3[8];          //   and D0 + D1 + D2 + 2 (R01 + R02 + R12)
    double bound;          // B = Mdiag + 6 Mcross, NaN when the matrix holds a NaN
};

// The tables from the magnitudes a[40] and the sign-weighted 4-pulse matrix.
using PulseScreenFill = void (*)(const float* a, const float* matrix, FourthPulseScreen* s);
// Bits i2 of the triples (i0, i1, i2) that surely pass the threshold
// (widened, pulse_screen_threshold); *unsure gets those left undecided.
using PulseScreenThird = unsigned (*)(const FourthPulseScreen* s, int i0, int i1, double thr_lo, double thr_hi,
                                      unsigned* unsure);
// p01, c3 and e3 for the pair (i0, i1).
using PulseScreenPair = void (*)(FourthPulseScreen* s, int i0, int i1);
// Bits 2k + (t - 3) of the placements after triple (i0, i1, i2), the pair's
// values in place, that the screen cannot rule out against the best code
// (best_e, best_c2).
using PulseScreenFourth = unsigned (*)(const FourthPulseScreen* s, int i2, double best_e, double best_c2);

// The unit roundoff u of double precision.
inline constexpr double PULSE_SCREEN_UNIT = 0x1p-53;
// The search's threshold widened both ways for the screen of the triples:
// 16u covers the conversion, the two roundings of the double sum and those
// of the widening, below 6u together.
inline void pulse_screen_threshold(double threshold, double* lo, double* hi)
{
    *lo = threshold - 16.0 * PULSE_SCREEN_UNIT * std::fabs(threshold);
    *hi = threshold + 16.0 * PULSE_SCREEN_UNIT * std::fabs(threshold);
}

// The cross blocks of the 4-pulse layout (float_encoder.h) between tracks
// 0, 1, 2 and tracks 3, 4, those of the pairs (0, 1), (0, 2), (1, 2), and
// the diagonal's length before them.
inline constexpr int PULSE_SCREEN_BLOCKS[3][2] = {{2, 3}, {5, 6}, {7, 8}};
inline constexpr int PULSE_SCREEN_BLOCKS_012[3] = {0, 1, 4};
inline constexpr int PULSE_SCREEN_DIAGONAL = 40;

// Scalar bodies.

namespace pulse_screen_detail {

// One row of the cross terms of tracks 3 and 4, side by side, times f.
inline void pair_row(const float* row3, const float* row4, double (*out)[2], double f)
{
    for (int k = 0; k < 8; ++k) {
        out[k][0] = static_cast<double>(row3[k]) * f;
        out[k][1] = static_cast<double>(row4[k]) * f;
    }
}

}  // namespace pulse_screen_detail

inline void pulse_screen_fill_scalar(const float* a, const float* matrix, FourthPulseScreen* s)
{
    const float* blocks = matrix + PULSE_SCREEN_DIAGONAL;
    float mdiag = 0.0f, mcross = 0.0f;
    bool nan = false;
    for (int i = 0; i < PULSE_SCREEN_DIAGONAL; ++i) {
        const float v = std::fabs(matrix[i]);
        mdiag = v > mdiag ? v : mdiag;
        nan = nan || v != v;
    }
    for (int i = 0; i < 9 * 64; ++i) {
        const float v = std::fabs(blocks[i]);
        mcross = v > mcross ? v : mcross;
        nan = nan || v != v;
    }
    s->bound = nan ? std::nan("") : static_cast<double>(mdiag) + 6.0 * mcross;
    for (int k = 0; k < 8; ++k) {
        s->a[k][0] = a[5 * k + 3];
        s->a[k][1] = a[5 * k + 4];
        for (int t = 0; t < 3; ++t) {
            s->a012[t][k] = a[5 * k + t];
            s->d012[t][k] = matrix[8 * t + k];
        }
    }
    using pulse_screen_detail::pair_row;
    pair_row(matrix + 24, matrix + 32, s->diag, 1.0);
    const auto row = [blocks](int block, int i) { return blocks + 64 * block + 8 * i; };
    for (int i = 0; i < 8; ++i) {
        pair_row(row(PULSE_SCREEN_BLOCKS[0][0], i), row(PULSE_SCREEN_BLOCKS[0][1], i), s->r0[i], 1.0);
        pair_row(row(PULSE_SCREEN_BLOCKS[1][0], i), row(PULSE_SCREEN_BLOCKS[1][1], i), s->r1[i], 1.0);
        pair_row(row(PULSE_SCREEN_BLOCKS[2][0], i), row(PULSE_SCREEN_BLOCKS[2][1], i), s->r2x2[i], 2.0);
        for (int j = 0; j < 8; ++j) {
            s->r01[i][j] = row(PULSE_SCREEN_BLOCKS_012[0], i)[j];
            s->r02[i][j] = row(PULSE_SCREEN_BLOCKS_012[1], i)[j];
            s->r12[i][j] = row(PULSE_SCREEN_BLOCKS_012[2], i)[j];
        }
    }
}

inline unsigned pulse_screen_third_scalar(const FourthPulseScreen* s, int i0, int i1, double thr_lo,
                                          double thr_hi, unsigned* unsure)
{
    const double c01 = s->a012[0][i0] + s->a012[1][i1];
    unsigned pass = 0, open = 0;
    for (int i = 0; i < 8; ++i) {
        const double c3 = c01 + s->a012[2][i];
        const bool above = c3 > thr_hi;
        pass |= static_cast<unsigned>(above) << i;
        open |= static_cast<unsigned>(!above && !(c3 < thr_lo)) << i;
    }
    *unsure = open;
    return pass;
}

inline void pulse_screen_pair_scalar(FourthPulseScreen* s, int i0, int i1)
{
    for (int k = 0; k < 8; ++k)
        for (int t = 0; t < 2; ++t) {
            const double r = s->r0[i0][k][t] + s->r1[i1][k][t];
            s->p01[k][t] = (r + r) + s->diag[k][t];
        }
    const double c01 = s->a012[0][i0] + s->a012[1][i1];
    const double d01 = s->d012[0][i0] + s->d012[1][i1];
    const double r01 = s->r01[i0][i1];
    for (int i2 = 0; i2 < 8; ++i2) {
        s->c3[i2] = c01 + s->a012[2][i2];
        const double r = (r01 + s->r02[i0][i2]) + s->r12[i1][i2];
        s->e3[i2] = (d01 + s->d012[2][i2]) + (r + r);
    }
}

inline unsigned pulse_screen_fourth_scalar(const FourthPulseScreen* s, int i2, double best_e, double best_c2)
{
    const double de4 = 160.0 * PULSE_SCREEN_UNIT * s->bound;
    const double e_hi = best_e + 24.0 * PULSE_SCREEN_UNIT * std::fabs(best_e);
    unsigned maybe = 0;
    for (int k = 0; k < 8; ++k)
        for (int t = 0; t < 2; ++t) {
            const double c = s->c3[i2] + s->a[k][t];
            const double l = (c * c) * e_hi;
            const double e = (s->e3[i2] + s->p01[k][t]) + s->r2x2[i2][k][t];
            const double r = best_c2 * (e - (std::fabs(e) * (8.0 * PULSE_SCREEN_UNIT) + de4));
            maybe |= static_cast<unsigned>(!(l < r)) << (2 * k + t);
        }
    return maybe;
}
