// Algebraic codebook searches of 10 and 12 pulses (11.8 kbit/s): signs are
// fixed first, the first two pulses go to the maxima of two neighbouring
// tracks, and each further pair is the best of an 8 x 8 search on the next
// two tracks; three starting tracks are tried.
#include <cmath>
#include <cstdint>

#include "primitives/float/bodies.h"
#include "primitives/float/fcb_correlation.h"
#include "primitives/float/float_prims.h"

using ext = long double;

namespace {

// Places signed unit pulses on 40 positions, split into five interleaved tracks of eight (position
// p lies on track p % 5), looking for a large ratio of squared correlation to energy. Signs are
// first folded into d and the cross-correlation blocks, so the pair searches can add plain numbers
// without handling signs. Each round turns the responses of the pulses placed so far into eight
// terms per track, then adds the best pair to two running sums. The winning positions are finally
// rebuilt into the code vector, the filtered vector and the index words.
constexpr int L = 40;
constexpr int ZEROS = 40;  // zeros before h in the +h and -h vectors

// The low three bits hold the place within the track and bit 3 marks a negative sign: position 23
// with sign -1 gives 4 + 8 = 12. The track is not stored and must be known from the context.
int value_of(int p, const float* sign)
{
    return p / 5 + (sign[p] < 0 ? 8 : 0);
}

// Two pulses of one track as lo + 16 hi. The decoder gives the second pulse
// the first one's sign when its position is not above the first's, else the
// opposite sign, so lo is the higher pulse for equal signs and the lower one
// for opposite signs.
int pair_code(int u, int v)
{
    // For places 3 and 5 with equal signs the code is 5 + 16 * 3 = 53. If the pulse at 5 is
    // negative (value 13), lo is 3 and the code is 3 + 16 * 13 = 211. Bit 7, the sign of the hi
    // pulse, follows from the order and can be masked off: 211 & 127 = 83.
    const bool same_sign = (u & 8) == (v & 8);
    const bool u_is_lo = same_sign ? (u & 7) >= (v & 7) : (u & 7) <= (v & 7);
    return u_is_lo ? u + 16 * v : v + 16 * u;
}

// pos[0] and pos[1] are the fixed pulses on track and on the one after it; later pairs follow in
// search order. A ten-pulse search leaves the last two entries zero.
struct Start {
    int track;
    std::int16_t pos[12];
};

void search(float* d, const float* res, const float* h, float* code, float* y, std::int32_t* words,
            bool twelve)
{
    float sign[L], neg_sign[L], best_val[5];
    std::int16_t best_pos[5];
    // This flips the caller's d in place where the chosen sign is negative, so from here on a
    // pulse at p adds d[p] to the correlation whatever its sign. The signs must exist before the
    // next call, which multiplies them into blocks.
    fcb_signs_11k8_f32(res, d, sign, neg_sign, best_pos, best_val);
    float hp[ZEROS + L], hn[ZEROS + L], energies[L], blocks[5 * 64];
    fcb_prepare_11k8_f32(h, sign, neg_sign, hp, hn, energies, blocks);

    ext score[5];
    for (int t = 0; t < 5; ++t)
        score[t] = static_cast<ext>(best_val[t]) + best_val[(t + 1) % 5];
    int starts[3];
    // Takes the three largest scores in falling order, ties going to the lower track. Scores are
    // sums of magnitudes and so at least zero, which makes -1 a mark that keeps a taken track from
    // being picked again.
    for (int n = 0; n < 3; ++n) {
        int top = 0;
        for (int t = 1; t < 5; ++t)
            if (score[t] > score[top])
                top = t;
        starts[n] = top;
        score[top] = -1;
    }

    // Two pulses are placed beforehand, so four pairs give 2 + 8 = 10 pulses and five give 2 + 10
    // = 12.
    const int pairs = twelve ? 5 : 4;
    ext best_c2 = -1, best_e = 1;
    Start chosen{starts[0], {}};
    for (int s : starts) {
        Start cur{s, {}};
        cur.pos[0] = best_pos[s];
        cur.pos[1] = best_pos[(s + 1) % 5];
        const int p0 = cur.pos[0], p1 = cur.pos[1];
        float c_sum = static_cast<float>(static_cast<ext>(d[p0]) + d[p1]);
        // Rows of block s belong to track s and columns to the next track, so p0 must select the
        // row: positions 10 and 21 read entry 2 * 8 + 4 = 20 of block 0.
        float e_sum = static_cast<float>(static_cast<ext>(energies[(p0 % 5) * 8 + p0 / 5]) +
                                         energies[(p1 % 5) * 8 + p1 / 5] +
                                         blocks[s * 64 + (p0 / 5) * 8 + p1 / 5]);
        float sum[L] = {};
        for (int i = 0; i < pairs; ++i) {
            // The correlations with every placed pulse come through the sum
            // of their signed, delayed responses.
            for (int k = 2 * i; k < 2 * i + 2; ++k) {
                // These are the pulses placed in the round before, or the two fixed ones when i is
                // 0.
                const int p = cur.pos[k];
                // Stepping back p samples from h gives p zeros followed by h[0], h[1] and so on,
                // the response to a pulse at p. As p is at most 39, the pointer stays inside the
                // array.
                const float* hd = (sign[p] > 0 ? hp : hn) + ZEROS - p;
                for (int n = 0; n < L; ++n)
                    sum[n] = static_cast<float>(static_cast<ext>(sum[n]) + hd[n]);
            }
            // From start 0 the pairs fall on tracks (2, 3), (4, 0), (1, 2) and (3, 4), which with
            // the fixed pulses on 0 and 1 makes two per track. A fifth pair returns to (0, 1), so
            // those two tracks end with three.
            const int ta = (s + 2 + 2 * i) % 5;
            float terms_a[8], terms_b[8];
            fcb_pair_terms_11k8_f32(hp, sum, ta, sign, energies, terms_a, terms_b);
            fcb_pair_search_11k8_f32(ta, &c_sum, &e_sum, cur.pos + 2 * i + 2, d, terms_a, terms_b,
                                     blocks);
        }
        const ext c = c_sum;
        // Starting from -1 over 1 lets the first start win for any positive energy, even with zero
        // correlation. A tie keeps the earlier start.
        if (c * c * best_e > best_c2 * e_sum) {
            best_c2 = c * c;
            best_e = e_sum;
            chosen = cur;
        }
    }

    std::int16_t codes[5];
    if (!twelve) {
        fcb_build_code_11k8_f32(chosen.pos, sign, 10, h, code, y, codes);
        for (int t = 0; t < 5; ++t)
            words[t] = codes[t] & 127;
        return;
    }
    // The ten pulses after the fixed two put two on each track, which is as many as a pair code
    // can hold. The fixed pulses are the third ones of tracks t1 and t1 + 1 and are added to code
    // and y below.
    fcb_build_code_11k8_f32(chosen.pos + 2, sign, 10, h, code, y, codes);
    const int t1 = chosen.track;
    int packed[2];
    for (int k = 0; k < 2; ++k) {
        const int p = chosen.pos[k];
        // A fixed pulse may share its position with a searched one, so it has to be added to the
        // amplitude, not assigned.
        code[p] += sign[p];
        const float* hd = (sign[p] > 0 ? hp : hn) + ZEROS - p;
        for (int n = 0; n < L; ++n)
            y[n] = static_cast<float>(static_cast<ext>(y[n]) + hd[n]);
        // The pair code is split back into its two 4-bit values with both signs intact, because
        // the packing of three pulses compares all three signs.
        const int tc = codes[(t1 + k) % 5];
        packed[k] = fcb_pack_track3(tc & 15, tc >> 4, value_of(p, sign));
    }
    // A packed value takes 10 bits, so the start track sits above it: track 3 with packed value
    // 659 gives 3072 + 659 = 3731. The start track also fixes which tracks the remaining words
    // belong to.
    words[0] = t1 << 10 | packed[0];
    words[1] = packed[1];
    for (int k = 0; k < 3; ++k)
        words[2 + k] = codes[(t1 + 2 + k) % 5] & 127;
}

bool any_null(const void* a, const void* b, const void* c, const void* d, const void* e,
              const void* f)
{
    return !a || !b || !c || !d || !e || !f;
}

// One term of fcb_pair_terms_11k8_f32, the correlation in extended precision.
float pair_term(const float* hp, const float* s, int q, const float* sign, float energy)
{
    const float* hq = hp + ZEROS - q;
    ext c = 0;
    for (int n = 0; n < L; ++n)
        c += static_cast<ext>(s[n]) * hq[n];
    return static_cast<float>(sign[q] * c + energy);
}

// The terms through the screen of dot_screen.h. Position q correlates s
// with hp from ZEROS - q on, so the pair (q + 1, q) is a pair of neighbouring
// sums, and the pairs run five apart from the last positions of the two
// tracks down. With the first track 4 the lowest pair is (0, -1) (track 0
// follows track 4), whose second lane is not used, nor the highest pair's
// first one. False, with nothing written, where the screen does not apply.
bool screened_pair_terms(const float* hp, const float* s, int ta, const float* sign, const float* energies,
                         float* terms_a, float* terms_b)
{
    if (float_screens_available() == 0)
        return false;
    double sd[L], hd[ZEROS + L + 8];
    for (int n = 0; n < L; ++n)
        sd[n] = s[n];
    for (int j = 0; j < ZEROS + L; ++j)
        hd[j] = hp[j];
    // The padding is needed for first track 4: the unused lane for q = -1 starts at index 41 and
    // its 40 samples reach index 80, one past the copied values.
    for (int j = ZEROS + L; j < ZEROS + L + 8; ++j)
        hd[j] = 0.0;
    const int first = ta < 4 ? ta : -1;  // q of the lowest pair's second lane
    const int pairs = ta < 4 ? 8 : 9;
    double c[18];
    // For ta = 2 the start index is 40 - 1 - 2 - 35 = 2, where the lanes hold q = 38 and 37; the
    // next pair, five further on, holds 33 and 32. For ta = 4 the start index is 0, with q = 40
    // (unused) and 39.
    FLOAT_BODIES.dot_screen_slide(sd, hd + ZEROS - 1 - first - 5 * (pairs - 1), L, 2 * pairs, 5, c);
    const double delta =
        dot_screen_delta(L, std::sqrt(dot_screen_energy(sd, L) * dot_screen_energy(hd, ZEROS + L)));
    const int tb = (ta + 1) % 5;
    for (int k = 0; k < 8; ++k) {
        const int qa = 5 * k + ta, qb = 5 * k + tb;
        // Sums were stored from the highest position down, so 7 - k undoes the reversal. With
        // first track 4 the ninth pair moves track b by one place: its k = 0 reads c[16], while k
        // = 7 of track a still reads c[1]. Where the decision call returns false, the term is
        // computed in extended precision instead.
        if (!dot_screen_decide_affine(c[2 * (7 - k) + 1], delta, sign[qa], energies[ta * 8 + k], terms_a + k))
            terms_a[k] = pair_term(hp, s, qa, sign, energies[ta * 8 + k]);
        if (!dot_screen_decide_affine(c[2 * (pairs - 1 - k)], delta, sign[qb], energies[tb * 8 + k], terms_b + k))
            terms_b[k] = pair_term(hp, s, qb, sign, energies[tb * 8 + k]);
    }
    return true;
}

}  // namespace

// Takes each sign from the sum of d and res, both scaled by their own norms so that neither
// outweighs the other by level alone, then finds the largest magnitude on each track. Because d is
// changed in place, a second call on the same arrays would start from flipped values.
PrimStatus fcb_signs_11k8_f32(const float* res, float* d, float* sign, float* neg_sign,
                              std::int16_t* best_pos, float* best_val)
{
    if (any_null(res, d, sign, neg_sign, best_pos, best_val))
        return PRIM_ERR_NULL;
    ext rr = 0, dd = 0;
    for (int n = 0; n < L; ++n) {
        rr += static_cast<ext>(res[n]) * res[n];
        dd += static_cast<ext>(d[n]) * d[n];
    }
    // The floor of 0.01 keeps an all-zero input from causing a division by zero and limits the
    // gain to 10.
    const ext gr = 1.0L / std::sqrt(rr > 0.01L ? rr : 0.01L);
    const float gd = static_cast<float>(1.0L / std::sqrt(dd > 0.01L ? dd : 0.01L));
    ext mag[L];
    for (int j = 0; j < L; ++j) {
        const ext v = gd * static_cast<ext>(d[j]) + gr * res[j];
        if (v >= 0) {
            sign[j] = 1.0f;
            neg_sign[j] = -1.0f;
        } else {
            sign[j] = -1.0f;
            neg_sign[j] = 1.0f;
            // The flip follows the sign of v, not that of d. Where d is negative but res makes v
            // positive, d[j] stays negative and counts against a pulse there.
            d[j] = -d[j];
        }
        mag[j] = v < 0 ? -v : v;
    }
    for (int t = 0; t < 5; ++t) {
        int top = t;
        // The strict comparison gives ties to the lowest position of the track.
        for (int k = 1; k < 8; ++k)
            if (mag[5 * k + t] > mag[top])
                top = 5 * k + t;
        best_pos[t] = static_cast<std::int16_t>(top);
        best_val[t] = static_cast<float>(mag[top]);
    }
    return PRIM_OK;
}

// Position 5 * k + t is stored at energies[t * 8 + k], and block t holds track t against the next
// track, with block 4 pairing tracks 4 and 0. Other track pairs are not needed, since cross terms
// are looked up just within a pair of neighbouring tracks.
PrimStatus fcb_correlation_matrix_11k8_f32(const float* h, float* energies, float* blocks)
{
    if (h == nullptr || energies == nullptr || blocks == nullptr)
        return PRIM_ERR_NULL;
    FcbRrTable rr;
    fcb_rr_table(h, &rr);
    for (int t = 0; t < 5; ++t) {
        const int u = (t + 1) % 5;
        for (int k = 0; k < 8; ++k) {
            // The energy of several pulses counts each cross term twice. Halving the diagonal
            // instead lets the searches add each cross term once, and a common factor does not
            // change which ratio is larger.
            energies[t * 8 + k] = 0.5f * rr.rr(5 * k + t, 5 * k + t);
            for (int j = 0; j < 8; ++j)
                blocks[t * 64 + k * 8 + j] = rr.rr(5 * k + t, 5 * j + u);
        }
    }
    return PRIM_OK;
}

// Works in place and must run once per matrix: the signs are +1 or -1, so a second run with the
// same signs would cancel the first.
PrimStatus fcb_sign_matrix_11k8_f32(float* blocks, const float* sign, const float* neg_sign)
{
    if (blocks == nullptr || sign == nullptr || neg_sign == nullptr)
        return PRIM_ERR_NULL;
    for (int t = 0; t < 5; ++t) {
        const int u = (t + 1) % 5;
        for (int k = 0; k < 8; ++k) {
            const float* s = sign[5 * k + t] > 0 ? sign : neg_sign;
            for (int j = 0; j < 8; ++j)
                blocks[t * 64 + k * 8 + j] *= s[5 * j + u];
        }
    }
    return PRIM_OK;
}

PrimStatus fcb_prepare_11k8_f32(const float* h, const float* sign, const float* neg_sign, float* hp,
                                float* hn, float* energies, float* blocks)
{
    if (h == nullptr || sign == nullptr || neg_sign == nullptr || hp == nullptr || hn == nullptr ||
        energies == nullptr || blocks == nullptr)
        return PRIM_ERR_NULL;
    for (int n = 0; n < ZEROS; ++n) {
        hp[n] = 0.0f;
        hn[n] = 0.0f;
    }
    for (int n = 0; n < L; ++n) {
        hp[ZEROS + n] = h[n];
        hn[ZEROS + n] = -h[n];
    }
    // The raw correlations overwrite blocks, so the signs have to be multiplied in afterwards. The
    // energies need no signs, as a squared sign is 1.
    fcb_correlation_matrix_11k8_f32(h, energies, blocks);
    fcb_sign_matrix_11k8_f32(blocks, sign, neg_sign);
    return PRIM_OK;
}

// s must hold the summed responses of the pulses placed before this pair, but not of the pair
// itself, whose mutual term comes from blocks in the pair search.
PrimStatus fcb_pair_terms_11k8_f32(const float* hp, const float* s, std::int32_t track,
                                   const float* sign, const float* energies, float* terms_a,
                                   float* terms_b)
{
    if (any_null(hp, s, sign, energies, terms_a, terms_b))
        return PRIM_ERR_NULL;
    if (track < 0 || track > 4)
        return PRIM_ERR_RANGE;
    if (screened_pair_terms(hp, s, track, sign, energies, terms_a, terms_b))
        return PRIM_OK;
    const int tracks[2] = {track, (track + 1) % 5};
    float* out[2] = {terms_a, terms_b};
    for (int side = 0; side < 2; ++side) {
        const int t = tracks[side];
        for (int k = 0; k < 8; ++k)
            out[side][k] = pair_term(hp, s, 5 * k + t, sign, energies[t * 8 + k]);
    }
    return PRIM_OK;
}

// Tries 64 placements on top of the running sums and writes the winner's sums back, so calls have
// to follow the order of placement. Both d and blocks must already carry the signs.
PrimStatus fcb_pair_search_11k8_f32(std::int32_t track, float* c_sum, float* e_sum,
                                    std::int16_t* out, const float* d, const float* terms_a,
                                    const float* terms_b, const float* blocks)
{
    if (c_sum == nullptr || e_sum == nullptr || out == nullptr || d == nullptr ||
        terms_a == nullptr || terms_b == nullptr || blocks == nullptr)
        return PRIM_ERR_NULL;
    if (track < 0 || track > 4)
        return PRIM_ERR_RANGE;
    const int ta = track, tb = (track + 1) % 5;
    const float* block = blocks + 64 * ta;
    const ext c0 = *c_sum, e0 = *e_sum;
    // The first placement stands unless a later one is strictly better; the
    // comparison starts from (squared sum -1, energy 1), so a first placement
    // with a non-positive score is still kept rather than left undefined.
    int wa = 0, wb = 0;
    ext best_c2 = -1, best_e = 1;
    ext win_c = c0 + d[ta] + d[tb];
    ext win_e = e0 + terms_a[0] + terms_b[0] + block[0];
    for (int ka = 0; ka < 8; ++ka) {
        const int qa = 5 * ka + ta;
        const ext ca = c0 + d[qa];
        const ext ea = e0 + terms_a[ka];
        for (int kb = 0; kb < 8; ++kb) {
            const int qb = 5 * kb + tb;
            const ext c = ca + d[qb];
            const ext e = ea + terms_b[kb] + block[ka * 8 + kb];
            // Compares c * c / e without dividing, which holds for positive energies: against a
            // best of 9 over 3, c = 4 with e = 5 gives 16 * 3 = 48 > 9 * 5 = 45 and wins, as 3.2 >
            // 3.
            if (c * c * best_e > best_c2 * e) {
                best_c2 = c * c;
                best_e = e;
                wa = ka;
                wb = kb;
                win_c = c;
                win_e = e;
            }
        }
    }
    out[0] = static_cast<std::int16_t>(5 * wa + ta);
    out[1] = static_cast<std::int16_t>(5 * wb + tb);
    *c_sum = static_cast<float>(win_c);
    *e_sum = static_cast<float>(win_e);
    return PRIM_OK;
}

PrimStatus fcb_build_code_11k8_f32(const std::int16_t* positions, const float* sign, std::int32_t n,
                                   const float* h, float* code, float* y,
                                   std::int16_t* track_codes)
{
    if (any_null(positions, sign, h, code, y, track_codes))
        return PRIM_ERR_NULL;
    if (n < 1 || n > L)
        return PRIM_ERR_SIZE;
    // Positions are checked in full before the outputs are touched, so a refused call leaves them
    // unchanged.
    for (std::int32_t i = 0; i < n; ++i)
        if (positions[i] < 0 || positions[i] >= L)
            return PRIM_ERR_RANGE;
    float c[L] = {}, f[L] = {};
    int count[5] = {}, first[5] = {}, codes[5] = {};
    for (std::int32_t i = 0; i < n; ++i) {
        const int p = positions[i];
        const float g = sign[p] < 0 ? -1.0f : 1.0f;
        c[p] += g;
        for (int m = p; m < L; ++m)
            f[m] = static_cast<float>(static_cast<ext>(f[m]) + g * h[m - p]);
        // Only the first two pulses of a track are coded.
        const int t = p % 5;
        const int v = value_of(p, sign);
        // A track without pulses keeps code 0, the same as one positive pulse at place 0, so the
        // pulse count per track must be known to read the codes.
        if (count[t] == 0)
            codes[t] = first[t] = v;
        else if (count[t] == 1)
            codes[t] = pair_code(first[t], v);
        ++count[t];
    }
    for (int m = 0; m < L; ++m) {
        code[m] = c[m];
        y[m] = f[m];
    }
    for (int t = 0; t < 5; ++t)
        track_codes[t] = static_cast<std::int16_t>(codes[t]);
    return PRIM_OK;
}

std::int32_t track_correlation_f32(const float* x, const float* y, std::int32_t n,
                                   std::int32_t step, float* out, std::int32_t m)
{
    if (x == nullptr || y == nullptr || out == nullptr || m < 1 || step < 0)
        return 0;
    for (std::int32_t i = 0; i < m; ++i) {
        // The overlap shrinks with the lag: n = 40 and step 5 leave 25 products at i = 3. A length
        // of zero or less gives 0, and the 64-bit product keeps large lags from overflowing.
        const std::int64_t len = static_cast<std::int64_t>(n) - static_cast<std::int64_t>(i) * step;
        ext s = 0;
        for (std::int64_t j = 0; j < len; ++j)
            s += static_cast<ext>(x[j]) * y[static_cast<std::int64_t>(i) * step + j];
        out[i] = static_cast<float>(s);
    }
    return m;
}

std::int32_t fcb_pack_track3(std::int32_t a, std::int32_t b, std::int32_t c)
{
    a &= 15;
    b &= 15;
    c &= 15;
    auto pos = [](int v) { return v & 7; };
    // Sort by position: e <= f <= g.
    int d, f;
    // a and b are ordered first, then c is set against the lower one, and a last swap orders the
    // upper two. Places 1, 5, 3 pass through e = 1, f = 5, g = 3 and end as 1, 3, 5.
    if (pos(b) >= pos(a)) {
        d = a;
        f = b;
    } else {
        d = b;
        f = a;
    }
    int e, g;
    if (pos(c) >= pos(d)) {
        e = d;
        g = c;
    } else {
        e = c;
        g = d;
    }
    if (pos(g) < pos(f)) {
        const int t = f;
        f = g;
        g = t;
    }
    // The full 4-bit value goes last; the order of the two positions before
    // it tells the decoder which signs are equal.
    const int key = (e >> 3) << 2 | (f >> 3) << 1 | (g >> 3);
    // For distinct places, rising leading positions mean equal signs and falling ones opposite
    // signs. The values 1, 3 and 13 (place 5, negative) give key 1 and 5 << 7 | 1 << 4 | 3 = 659.
    // In the default case the lowest pulse has the odd sign and goes last, below both leading
    // positions.
    switch (key) {
    case 0:
    case 7: return pos(e) << 7 | pos(f) << 4 | g;
    case 1:
    case 6: return pos(g) << 7 | pos(e) << 4 | f;
    case 2:
    case 5: return pos(f) << 7 | pos(e) << 4 | g;
    default: return pos(f) << 7 | pos(g) << 4 | e;
    }
}

PrimStatus fcb_search_10pulse_f32(float* d, const float* res, const float* h, float* code, float* y,
                                  std::int32_t* words)
{
    if (any_null(d, res, h, code, y, words))
        return PRIM_ERR_NULL;
    search(d, res, h, code, y, words, false);
    return PRIM_OK;
}

PrimStatus fcb_search_12pulse_f32(float* d, const float* res, const float* h, float* code, float* y,
                                  std::int32_t* words)
{
    if (any_null(d, res, h, code, y, words))
        return PRIM_ERR_NULL;
    search(d, res, h, code, y, words, true);
    return PRIM_OK;
}

// Mode 0 selects ten pulses and any other value twelve. Both fill five words, but with twelve the
// first two words describe three pulses each. The caller's d comes back with its signs changed.
PrimStatus fcb_search_high_rate_f32(std::int32_t filter_mode, float* d, const float* res,
                                    const float* h, float* code, float* y, std::int32_t* words)
{
    if (any_null(d, res, h, code, y, words))
        return PRIM_ERR_NULL;
    search(d, res, h, code, y, words, filter_mode != 0);
    return PRIM_OK;
}
