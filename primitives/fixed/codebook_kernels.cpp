// Kernels of the algebraic codebook searches over 40-sample subframes with
// five interleaved tracks of 8 positions: impulse-response correlation
// matrices in three layouts, their scaling and sign weighting, signs and
// magnitudes of the target correlation, the candidate steps of the searches,
// and the filtered vector of four pulses.
#include "primitives/fixed/bodies.h"
#include "primitives/fixed/fixed_prims.h"

namespace {

constexpr std::int32_t N = 40;
// A cross block holds PER_TRACK * PER_TRACK = 64 words, one for each pair of positions on its two
// tracks.
constexpr std::int32_t TRACKS = 5, PER_TRACK = 8, BLOCK = 64;
// The 40 diagonal words plus the nine 64-word blocks of the 4-pulse layout: 40 + 9 * 64 = 616.
constexpr std::int32_t MATRIX = 616;
constexpr std::int32_t CROSS_AT = N;

struct TrackPair {
    std::int32_t t1, t2;
};

// Cross blocks of the 4-pulse matrix, in storage order.
constexpr TrackPair BLOCKS_4PULSE[9] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}};
// The order is the storage layout, so block b starts at word 40 + 64 b and readers depend on it.
// {1, 1} pairs track 1 with itself.
constexpr TrackPair BLOCKS_2PULSE[8] = {{0, 1}, {1, 1}, {0, 3}, {3, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}};
// In the last block the rows belong to track 4 and the columns to track 0.
constexpr TrackPair BLOCKS_11K8[5] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}};

// Sample index of slot m on a track: track 3, m = 2 gives 13. Tables indexed 8 * track + m use
// another order, so the two indices must not be mixed.
constexpr std::int32_t position(std::int32_t track, std::int32_t m)
{
    return 5 * m + track;
}

// phi(p, q) = sum over n = max(p, q)..39 of h[n-p] h[n-q], modulo 2^32.
std::uint32_t phi(const std::int16_t* h, std::int32_t p, std::int32_t q)
{
    // Shifting the sum to start at zero leaves a plain dot product of h with itself at lag hi -
    // lo. For p = 7, q = 2 it is h[5..37] against h[0..32], 33 terms.
    const std::int32_t hi = p > q ? p : q, lo = p > q ? q : p;
    return FIXED_BODIES.corr_sum(h + (hi - lo), h, N - hi);
}

void diagonal(const std::int16_t* h, std::int32_t* rr)
{
    for (std::int32_t t = 0; t < TRACKS; ++t)
        for (std::int32_t m = 0; m < PER_TRACK; ++m)
            rr[PER_TRACK * t + m] = static_cast<std::int32_t>(phi(h, position(t, m), position(t, m)));
}

// Rows follow track t1 and columns track t2. The bias is added before the cast, so it wraps modulo
// 2^32 together with the sum.
void cross_block(const std::int16_t* h, TrackPair b, std::int32_t* out, std::uint32_t bias)
{
    for (std::int32_t m1 = 0; m1 < PER_TRACK; ++m1)
        for (std::int32_t m2 = 0; m2 < PER_TRACK; ++m2)
            out[PER_TRACK * m1 + m2] =
                static_cast<std::int32_t>(phi(h, position(b.t1, m1), position(b.t2, m2)) + bias);
}

// The samples of an expanded response (h[k] in word 2k).
void compact(const std::int16_t* hx, std::int16_t* h)
{
    for (std::int32_t k = 0; k < N; ++k)
        h[k] = hx[2 * k];
}

inline std::int16_t lo16(std::int32_t v)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v)));
}

// (C C) >> 15; the square of -32768 saturates instead of coming back negative.
inline std::int16_t square15(std::int16_t C)
{
    return sat16((std::int32_t{C} * C) >> 15);
}

inline std::int32_t wrap_sum(std::uint32_t v)
{
    return static_cast<std::int32_t>(v);
}

}  // namespace

// -------------------------------------------------------------- matrices ----

PrimStatus fcb_correlation_matrix_4pulse_i32(const std::int16_t* h, std::int16_t* work, std::int32_t* rr,
                                             std::int32_t* rr_296)
{
    if (h == nullptr || work == nullptr || rr == nullptr)
        return PRIM_ERR_NULL;
    // The second pointer only names rr[296]; anything else would write
    // rows of the matrix somewhere the caller did not mean.
    if (rr_296 != rr + 296)
        return PRIM_ERR_BAD_ARG;
    // work receives the expanded response, 80 words with h[k] in word 2k, the form that compact
    // reads back. The matrix below is computed from h itself.
    for (std::int32_t k = 0; k < N; ++k) {
        work[2 * k] = h[k];
        work[2 * k + 1] = 0;
    }
    diagonal(h, rr);
    // Block 4, the pair {1, 2}, starts at 40 + 4 * 64 = 296, which is the address rr_296 has to
    // name.
    for (std::int32_t b = 0; b < 9; ++b)
        cross_block(h, BLOCKS_4PULSE[b], rr + CROSS_AT + BLOCK * b, 0);
    return PRIM_OK;
}

// Takes the expanded response and reads its even words up to hx[78]. It writes 40 + 8 * 64 = 552
// words to rr.
void fcb_correlation_matrix_2pulse_i32(const std::int16_t* hx, std::int32_t* rr)
{
    std::int16_t h[N];
    compact(hx, h);
    diagonal(h, rr);
    for (std::int32_t b = 0; b < 8; ++b)
        cross_block(h, BLOCKS_2PULSE[b], rr + CROSS_AT + BLOCK * b, 0);
}

void fcb_correlation_matrix_11k8_i16(const std::int16_t* hx, std::int16_t* diag, std::int32_t* cross)
{
    std::int16_t h[N];
    compact(hx, h);
    // The diagonal keeps the rounded upper half of each sum: 98304 + 32768 = 131072, and shifting
    // by 16 gives 2.
    for (std::int32_t t = 0; t < TRACKS; ++t)
        for (std::int32_t m = 0; m < PER_TRACK; ++m)
            diag[PER_TRACK * t + m] = static_cast<std::int16_t>(
                static_cast<std::uint16_t>((phi(h, position(t, m), position(t, m)) + 32768u) >> 16));
    // The cross sums stay 32 bits wide and unshifted. 16384 is half of 2^15, so it acts as
    // rounding once a reader shifts by 15.
    for (std::int32_t b = 0; b < 5; ++b)
        cross_block(h, BLOCKS_11K8[b], cross + BLOCK * b, 16384u);
}

void fcb_matrix_scale_4pulse_i32(std::int32_t* rr)
{
    // The shift covers the diagonal as well as the cross blocks and works in place, so a second
    // call would scale the matrix again.
    FIXED_BODIES.shift_right_i32(rr, MATRIX, 15);
}

void shift_right_i32_scalar(std::int32_t* x, std::int32_t n, int s)
{
    // Negative values round towards minus infinity: -1 stays -1 for any s.
    for (std::int32_t i = 0; i < n; ++i)
        x[i] >>= s;
}

// blocks points at the first cross block, past the diagonal. pos and neg are indexed 8 * track +
// m, 40 words each.
void fcb_sign_matrix_fast_i32(std::int32_t* blocks, const std::int32_t* pos, const std::int32_t* neg)
{
    for (std::int32_t b = 0; b < 9; ++b) {
        const TrackPair tp = BLOCKS_4PULSE[b];
        for (std::int32_t m1 = 0; m1 < PER_TRACK; ++m1) {
            // The entry of the row's position selects the table for the whole row; zero counts as
            // not positive and selects neg.
            const std::int32_t* v = pos[PER_TRACK * tp.t1 + m1] > 0 ? pos : neg;
            for (std::int32_t m2 = 0; m2 < PER_TRACK; ++m2) {
                std::int32_t& c = blocks[BLOCK * b + PER_TRACK * m1 + m2];
                // With c = 6, an s of 32767 gives 196602 >> 15 = 5, while -32768 gives exactly -6,
                // because the shift rounds down.
                const std::int32_t s = v[PER_TRACK * tp.t2 + m2];
                // Both halves multiplied and added as one multiply-add does;
                // two products of 2^30 wrap.
                const std::uint32_t sum = static_cast<std::uint32_t>(std::int32_t{lo16(c)} * lo16(s)) +
                                          static_cast<std::uint32_t>(std::int32_t{lo16(c >> 16)} * lo16(s >> 16));
                c = wrap_sum(sum) >> 15;
            }
        }
    }
}

// Unlike the fast form, this one multiplies two entries of a single sign table and applies the
// product to each matrix word.
void fcb_sign_matrix_4pulse_i32(const std::int32_t* sign, std::int32_t* blocks)
{
    for (std::int32_t b = 0; b < 9; ++b) {
        const TrackPair tp = BLOCKS_4PULSE[b];
        for (std::int32_t m1 = 0; m1 < PER_TRACK; ++m1) {
            const std::int32_t s1 = lo16(sign[PER_TRACK * tp.t1 + m1]);
            for (std::int32_t m2 = 0; m2 < PER_TRACK; ++m2) {
                const std::int32_t s2 = lo16(sign[PER_TRACK * tp.t2 + m2]);
                // Saturation matters only when both signs are -32768: 2^30 >> 15 is 32768, which
                // becomes 32767. Otherwise the product already fits.
                const std::int32_t p = sat16((s1 * s2) >> 15);
                std::int32_t& c = blocks[BLOCK * b + PER_TRACK * m1 + m2];
                // Only the low half of c is used, so the matrix must already be scaled to 16 bits.
                // For c = 1000, signs 32767 and -32768 give p = -32767 and a result of -1000.
                c = (std::int32_t{lo16(c)} * p) >> 15;
            }
        }
    }
}

void fcb_signs_abs_i16(const std::int16_t* d, std::int16_t* sign, std::int16_t* mag)
{
    FIXED_BODIES.signs_abs(d, sign, mag, N);
}

void signs_abs_scalar(const std::int16_t* d, std::int16_t* sign, std::int16_t* mag, std::int32_t n)
{
    for (std::int32_t i = 0; i < n; ++i) {
        // Zero gets sign 1. The sign is stored before d[i] is read for the magnitude, so sign must
        // not share storage with d.
        sign[i] = d[i] < 0 ? std::int16_t{-1} : std::int16_t{1};
        // |-32768| saturates: the magnitude must not come back negative.
        mag[i] = sat16(d[i] < 0 ? -std::int32_t{d[i]} : d[i]);
    }
}

// ------------------------------------------------------------ candidates ----

std::int32_t candidate_scan_scalar(const std::int16_t* C2, const std::int16_t* E, std::int32_t n,
                                   std::int16_t* best_E, std::int16_t* best_C2)
{
    std::int16_t bE = *best_E, bC2 = *best_C2;
    std::int32_t last = -1;
    for (std::int32_t i = 0; i < n; ++i) {
        // Cross-multiplying compares C2/E ratios without dividing, as long as the energies are
        // positive. Against a best of C2 = 10, E = 4, the candidate C2 = 13, E = 5 gives 52 - 50 =
        // 2 and wins. A tie gives 0 and keeps the earlier one.
        const std::uint32_t crit = static_cast<std::uint32_t>(std::int32_t{C2[i]} * bE) -
                                   static_cast<std::uint32_t>(std::int32_t{E[i]} * bC2);
        if (wrap_sum(crit) > 0) {
            bE = E[i];
            bC2 = C2[i];
            last = i;
        }
    }
    *best_E = bE;
    *best_C2 = bC2;
    // With n <= 0 this is -1 and the best values are written back unchanged.
    return last;
}

// Scores the 16 places for the last pulse on top of the correlation ps and energy alp gathered so
// far. The result is the candidate number j, not a sample position, or -1 when the running best
// stands.
std::int32_t fcb_last_pulse_4pulse_i16(const std::int16_t* dq, const std::int32_t* diag34, const std::int32_t* r0,
                                       const std::int32_t* r1, const std::int32_t* r2, std::int16_t* best_E,
                                       std::int16_t* best_C2, std::int16_t ps, std::int32_t alp)
{
    // Candidate j: position index j >> 1, on track 3 (even j) or 4 (odd j),
    // whose terms sit one block (64 words) further on.
    std::int16_t C2[16], E[16];
    for (std::int32_t j = 0; j < 16; ++j) {
        const std::int32_t m = j >> 1;
        const bool track4 = (j & 1) != 0;
        // Candidate 5 has m = 2 on track 4, so it reads word 66 of r0, r1 and r2 and word 10 of
        // diag34. dq is indexed by j directly.
        const std::int32_t k = track4 ? BLOCK + m : m;
        const std::int32_t D = diag34[track4 ? PER_TRACK + m : m];
        // This addition wraps, where the pair searches below saturate: 30000 + 10000 becomes
        // -25536 before squaring.
        C2[j] = square15(lo16(ps + dq[j]));
        // The cross terms count twice because they come from squaring a sum of pulses. The sum
        // wraps modulo 2^32; after the shift by 4, anything from 524288 up saturates to 32767.
        const std::uint32_t sum = static_cast<std::uint32_t>(D) + static_cast<std::uint32_t>(alp) +
                                  2u * (static_cast<std::uint32_t>(r0[k]) + static_cast<std::uint32_t>(r1[k]) +
                                        static_cast<std::uint32_t>(r2[k]));
        E[j] = sat16(wrap_sum(sum) >> 4);
    }
    return FIXED_BODIES.candidate_scan(C2, E, 16, best_E, best_C2);
}

// Tries all 64 position pairs on the two tracks in start, added to the correlation *ps and energy
// *alp of the pulses already placed. On success *alp becomes the energy including the new pair. d
// is indexed by sample position, ex and ey by slot within the track.
PrimStatus fcb_pair_search_given_i16(const std::int16_t* start, const std::int16_t* ps, std::int16_t* alp,
                                     std::int16_t* pos_x, std::int16_t* pos_y, const std::int16_t* d,
                                     const std::int16_t* ex, const std::int16_t* ey, const std::int16_t* rxy)
{
    if (start == nullptr || ps == nullptr || alp == nullptr || pos_x == nullptr || pos_y == nullptr ||
        d == nullptr || ex == nullptr || ey == nullptr || rxy == nullptr)
        return PRIM_ERR_NULL;
    // Both tracks are checked before any output is written; equal tracks are accepted.
    const std::int32_t x0 = start[0], y0 = start[1];
    if (x0 < 0 || x0 >= TRACKS || y0 < 0 || y0 >= TRACKS)
        return PRIM_ERR_RANGE;
    std::int16_t C2[BLOCK], E[BLOCK];
    for (std::int32_t mx = 0; mx < PER_TRACK; ++mx) {
        // Saturating after each addition makes the order part of the result: *ps = 30000 with
        // 10000 and then -10000 gives 22767, not 30000.
        const std::int16_t ps1 = sat16(d[position(x0, mx)] + *ps);
        const std::int16_t alp1 = sat16(ex[mx] + *alp);
        for (std::int32_t my = 0; my < PER_TRACK; ++my) {
            const std::int32_t i = PER_TRACK * mx + my;
            C2[i] = square15(sat16(d[position(y0, my)] + ps1));
            // rxy is added once here, not doubled as in the block search, and again the order of
            // the saturations counts.
            E[i] = sat16(sat16(rxy[i] + ey[my]) + alp1);
        }
    }
    std::int16_t best_E = 1, best_C2 = -1;
    // Index 19 means mx = 2, my = 3. If nothing wins, best_E still holds its start value, so *alp
    // is taken from E[win] instead.
    std::int32_t win = FIXED_BODIES.candidate_scan(C2, E, BLOCK, &best_E, &best_C2);
    // No pair beats the start values only when every C2 + E <= 0; the first
    // pair then stands, so the positions are always those of a real pair.
    if (win < 0)
        win = 0;
    *pos_x = static_cast<std::int16_t>(position(x0, win / PER_TRACK));
    *pos_y = static_cast<std::int16_t>(position(y0, win % PER_TRACK));
    *alp = E[win];
    return PRIM_OK;
}

// best_C2 and best_E are carried in and out, so calls over several blocks can share one running
// best; the caller must set them before the first call.
std::int32_t fcb_block_search_2pulse_i16(const std::int16_t* d, const std::int32_t* ex, const std::int32_t* rxy,
                                         const std::int32_t* ey, std::int32_t x0, std::int32_t y0,
                                         std::int16_t* pos_y, std::int16_t* pos_x, std::int16_t* best_C2,
                                         std::int16_t* best_E)
{
    // The result says whether positions were written: a refused call writes
    // none and says so.
    if (d == nullptr || ex == nullptr || rxy == nullptr || ey == nullptr || pos_y == nullptr || pos_x == nullptr ||
        best_C2 == nullptr || best_E == nullptr)
        return 0;
    if (x0 < 0 || x0 >= TRACKS || y0 < 0 || y0 >= TRACKS)
        return 0;
    std::int16_t C2[BLOCK], E[BLOCK];
    for (std::int32_t mx = 0; mx < PER_TRACK; ++mx)
        for (std::int32_t my = 0; my < PER_TRACK; ++my) {
            const std::int32_t i = PER_TRACK * mx + my;
            C2[i] = square15(sat16(d[position(x0, mx)] + d[position(y0, my)]));
            // The energy is that of two pulses, the cross term counted twice: 2 * 300 + 500 + 900
            // = 2000, and 2000 >> 4 = 125.
            const std::uint32_t sum = 2u * static_cast<std::uint32_t>(rxy[i]) + static_cast<std::uint32_t>(ey[my]) +
                                      static_cast<std::uint32_t>(ex[mx]);
            E[i] = sat16(wrap_sum(sum) >> 4);
        }
    const std::int32_t win = FIXED_BODIES.candidate_scan(C2, E, BLOCK, best_E, best_C2);
    // The best values are unchanged in this case, so positions kept from an earlier block still
    // belong to them.
    if (win < 0)
        return 0;
    *pos_x = static_cast<std::int16_t>(position(x0, win / PER_TRACK));
    *pos_y = static_cast<std::int16_t>(position(y0, win % PER_TRACK));
    return 1;
}

// ------------------------------------------------------- filtered vector ----

PrimStatus fcb_filtered_vector_i16(const std::int16_t* h, std::int16_t* y, std::int32_t n, std::int32_t p0,
                                   std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t g0,
                                   std::int32_t g1, std::int32_t g2, std::int32_t g3)
{
    if (h == nullptr || y == nullptr)
        return PRIM_ERR_NULL;
    if (n < 1)
        return PRIM_ERR_SIZE;
    const std::int32_t p[4] = {p0, p1, p2, p3};
    // Only the low 16 bits of a gain reach a 16-bit wrapping sum.
    const std::uint32_t g[4] = {static_cast<std::uint16_t>(g0), static_cast<std::uint16_t>(g1),
                                static_cast<std::uint16_t>(g2), static_cast<std::uint16_t>(g3)};
    // A position equal to n is accepted and adds nothing, since k stays below n. All positions are
    // checked before y is written.
    for (const std::int32_t q : p)
        if (q < 0 || q > n)
            return PRIM_ERR_RANGE;
    // Each output reads h back to its start, so y must not overlap h. Pulses at the same position
    // simply add their gains.
    for (std::int32_t k = 0; k < n; ++k) {
        std::uint32_t s = 0;
        for (int j = 0; j < 4; ++j)
            if (p[j] <= k)
                s += g[j] * static_cast<std::uint32_t>(h[k - p[j]]);
        // No scaling is applied: a gain of 2 on a sample of 20000 gives 40000, stored as -25536.
        y[k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(s));
    }
    return PRIM_OK;
}
