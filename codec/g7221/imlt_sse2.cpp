// SSE2 bodies of the inverse MLT kernels (see bodies.h).
//
// A product of two words saturates only for -32768 * -32768, and no core,
// rotation or window entry is -32768; so each saturating L_mac chain of two
// products is the exact pair sum of _mm_madd_epi16 clamped once, and the
// doublings and the rounding after it come to one arithmetic shift of that
// sum followed by the saturating pack to 16 bits.
#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "codec/g7221/basic_ops.h"
#include "codec/g7221/bodies.h"
#include "codec/g7221/tables.h"

namespace {

__m128i load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The eight words in reverse order.
__m128i reverse(__m128i v) {
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
}

// The first and the second words of the eight pairs held in a, b.
void deinterleave(__m128i a, __m128i b, __m128i& first, __m128i& second) {
    first = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
    second = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
}

// Negates the words where mask is -1 (none of them is -32768).
__m128i negate_where(__m128i v, __m128i mask) { return _mm_sub_epi16(_mm_xor_si128(v, mask), mask); }

// L_add on four lanes: a wrapped sum is replaced by the limit on a's side.
__m128i saturating_add32(__m128i a, __m128i b) {
    const __m128i s = _mm_add_epi32(a, b);
    const __m128i wrapped = _mm_srai_epi32(_mm_and_si128(_mm_xor_si128(a, s), _mm_xor_si128(b, s)), 31);
    const __m128i limit = _mm_xor_si128(_mm_srai_epi32(a, 31), _mm_set1_epi32(INT32_MAX));
    return _mm_or_si128(_mm_andnot_si128(wrapped, s), _mm_and_si128(wrapped, limit));
}

// clamp16((e + 2^(shift - 1)) >> shift) of two sets of four sums.
template <int Shift>
__m128i round_pack(__m128i e0, __m128i e1) {
    const __m128i half = _mm_set1_epi32(1 << (Shift - 1));
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(e0, half), Shift),
                           _mm_srai_epi32(_mm_add_epi32(e1, half), Shift));
}

// The core in the two forms the 10-point DCT needs, built once from the table.
struct CoreTables {
    // Fast path: words (C[2j][k], C[2j+1][k]) for the four k = 4g..4g+3
    // (columns past 9 are zero), to multiply with the input pair (2j, 2j+1).
    __m128i pairs[5][3];
    // Saturating path: C[i][k] in the low word of lane k - 4g, high word zero.
    __m128i rows[10][3];
};

CoreTables make_core_tables() {
    CoreTables t{};
    for (int g = 0; g < 3; ++g) {
        for (int j = 0; j < 5; ++j) {
            alignas(16) int16_t w[8] = {};
            for (int l = 0; l < 4 && 4 * g + l < 10; ++l) {
                w[2 * l] = SIREN_DCT_CORE[2 * j][4 * g + l];
                w[2 * l + 1] = SIREN_DCT_CORE[2 * j + 1][4 * g + l];
            }
            t.pairs[j][g] = load(w);
        }
        for (int i = 0; i < 10; ++i) {
            alignas(16) int16_t w[8] = {};
            for (int l = 0; l < 4 && 4 * g + l < 10; ++l) w[2 * l] = SIREN_DCT_CORE[i][4 * g + l];
            t.rows[i][g] = load(w);
        }
    }
    return t;
}

const CoreTables CORE = make_core_tables();

// No partial sum of the chain can saturate, nor its rounding, while
// 2 * 29400 * sum |b| + 32768 stays below 2^31 (29400 is the core's largest
// magnitude): then the plain sum equals the saturating chain. The sum is taken
// over |b| saturated to 32767, at most one short per word, so the bound is
// lowered by ten.
constexpr int CORE_SAFE_SUM = (INT32_MAX - 32768) / (2 * 29400) - 10;
static_assert(2LL * 29400 * (CORE_SAFE_SUM + 10) + 32768 <= INT32_MAX);

void store10(int16_t* dst, __m128i first8, __m128i last2) {
    store(dst, first8);
    const int32_t tail = _mm_cvtsi128_si32(last2);
    std::memcpy(dst + 8, &tail, sizeof tail);
}

void core_block(const int16_t* b, int16_t* dst) {
    int32_t tail;
    std::memcpy(&tail, b + 8, sizeof tail);
    const __m128i head = load(b);
    const __m128i rest = _mm_cvtsi32_si128(tail);

    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i magnitude = _mm_add_epi32(_mm_madd_epi16(_mm_max_epi16(head, _mm_subs_epi16(zero, head)), ones),
                                            _mm_madd_epi16(_mm_max_epi16(rest, _mm_subs_epi16(zero, rest)), ones));
    const __m128i halves = _mm_add_epi32(magnitude, _mm_shuffle_epi32(magnitude, _MM_SHUFFLE(1, 0, 3, 2)));
    const int sum_abs = _mm_cvtsi128_si32(_mm_add_epi32(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1))));
    if (sum_abs <= CORE_SAFE_SUM) {
        __m128i acc[3];
        for (int g = 0; g < 3; ++g) {
            __m128i sum = _mm_madd_epi16(_mm_shuffle_epi32(head, 0x00), CORE.pairs[0][g]);
            sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_shuffle_epi32(head, 0x55), CORE.pairs[1][g]));
            sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_shuffle_epi32(head, 0xAA), CORE.pairs[2][g]));
            sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_shuffle_epi32(head, 0xFF), CORE.pairs[3][g]));
            sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_shuffle_epi32(rest, 0x00), CORE.pairs[4][g]));
            // Doubled: round_fx of 2 * sum is (sum + 2^14) >> 15.
            acc[g] = sum;
        }
        store10(dst, round_pack<15>(acc[0], acc[1]), round_pack<15>(acc[2], acc[2]));
        return;
    }

    // The chain of L_mac in order, saturating after every product.
    __m128i acc[3] = {zero, zero, zero};
    for (int i = 0; i < 10; ++i) {
        const __m128i word = _mm_set1_epi32(static_cast<uint16_t>(b[i]));
        for (int g = 0; g < 3; ++g) {
            const __m128i product = _mm_slli_epi32(_mm_madd_epi16(word, CORE.rows[i][g]), 1);
            acc[g] = saturating_add32(acc[g], product);
        }
    }
    const __m128i half = _mm_set1_epi32(0x8000);
    for (__m128i& a : acc) a = _mm_srai_epi32(saturating_add32(a, half), 16);
    store10(dst, _mm_packs_epi32(acc[0], acc[1]), _mm_packs_epi32(acc[2], acc[2]));
}

// One rotation output with the scalar operators: o = round(2 * (a * x + b * y)).
int16_t rotated(int16_t a, int16_t x, int16_t b, int16_t y) {
    using namespace siren;
    return round_fx(L_shl(L_mac(L_mult(a, x), b, y), 1));
}

}  // namespace

void siren_split_sse2(const int16_t* src, int16_t* dst, int n, int span) {
    const int half = span / 2;
    for (int base = 0; base < n; base += span) {
        const int16_t* pair = src + base;
        int16_t* set = dst + base;
        const auto eight = [&](int p) {
            __m128i lo, hi;
            deinterleave(load(pair + 2 * p), load(pair + 2 * p + 8), lo, hi);
            store(set + p, _mm_adds_epi16(lo, hi));
            store(set + span - 8 - p, reverse(_mm_subs_epi16(lo, hi)));
        };
        int p = 0;
        for (; p + 8 <= half; p += 8) eight(p);
        if (p < half && half >= 8) {
            // The last eight pairs again, overlapping: each output depends on its own pair only.
            eight(half - 8);
            p = half;
        }
        for (; p < half; ++p) {
            set[p] = siren::add(pair[2 * p], pair[2 * p + 1]);
            set[span - 1 - p] = siren::sub(pair[2 * p], pair[2 * p + 1]);
        }
    }
}

void siren_split_dither_sse2(const int16_t* src, int16_t* dst, int n, const int16_t* dither) {
    const int half = n / 2;
    int p = 0;
    for (; p + 8 <= half; p += 8) {
        __m128i lo, hi, d_sum, d_diff;
        deinterleave(load(src + 2 * p), load(src + 2 * p + 8), lo, hi);
        deinterleave(load(dither + 2 * p), load(dither + 2 * p + 8), d_sum, d_diff);
        const __m128i a = _mm_adds_epi16(lo, d_sum);
        const __m128i b = _mm_adds_epi16(lo, d_diff);
        // floor((a + hi) / 2) = (a & hi) + ((a ^ hi) >> 1) and
        // floor((b - hi) / 2) = ((b ^ hi) >> 1) - (~b & hi), exact in 16 bits.
        const __m128i sum = _mm_add_epi16(_mm_and_si128(a, hi), _mm_srai_epi16(_mm_xor_si128(a, hi), 1));
        const __m128i diff = _mm_sub_epi16(_mm_srai_epi16(_mm_xor_si128(b, hi), 1), _mm_andnot_si128(b, hi));
        store(dst + p, sum);
        store(dst + n - 8 - p, reverse(diff));
    }
    for (; p < half; ++p) {
        using namespace siren;
        const int16_t lo = src[2 * p];
        const int16_t hi = src[2 * p + 1];
        dst[p] = low16(L_shr(L_add(add(lo, dither[2 * p]), hi), 1));
        dst[n - 1 - p] = low16(L_shr(L_sub(add(lo, dither[2 * p + 1]), hi), 1));
    }
}

void siren_core_sse2(const int16_t* src, int16_t* dst, int n) {
    for (int base = 0; base < n; base += 10) core_block(src + base, dst + base);
}

void siren_rotate_sse2(const int16_t* src, int16_t* dst, int n, int span, const int16_t (*rot)[2]) {
    const int half = span / 2;
    // Per four pairs (c, m): the front output takes (c, -m) on an even pair
    // and (c, m) on an odd one; the back output (m, c) and (m, -c).
    const __m128i neg_front = _mm_setr_epi16(0, -1, 0, 0, 0, -1, 0, 0);
    const __m128i neg_back = _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1);
    const auto front = [&](__m128i r) { return negate_where(r, neg_front); };
    const auto back = [&](__m128i r) {
        return negate_where(_mm_shufflehi_epi16(_mm_shufflelo_epi16(r, 0xB1), 0xB1), neg_back);
    };
    for (int base = 0; base < n; base += span) {
        const int16_t* lo = src + base;
        const int16_t* hi = src + base + half;
        int16_t* o = dst + base;
        // Pairs p..p+7, p even.
        const auto eight = [&](int p) {
            const __m128i l = load(lo + p), h = load(hi + p);
            const __m128i lh0 = _mm_unpacklo_epi16(l, h), lh1 = _mm_unpackhi_epi16(l, h);
            const __m128i r0 = load(rot[p]), r1 = load(rot[p + 4]);
            store(o + p, round_pack<14>(_mm_madd_epi16(lh0, front(r0)), _mm_madd_epi16(lh1, front(r1))));
            store(o + span - 8 - p,
                  reverse(round_pack<14>(_mm_madd_epi16(lh0, back(r0)), _mm_madd_epi16(lh1, back(r1)))));
        };
        int p = 0;
        for (; p + 8 <= half; p += 8) eight(p);
        if (p < half && half >= 8 && half % 2 == 0) {
            // The last eight pairs again, overlapping: each output depends on its own pair only.
            eight(half - 8);
            p = half;
        }
        for (; p < half; ++p) {
            const int16_t c = rot[p][0], m = rot[p][1];
            const bool even = p % 2 == 0;
            o[p] = rotated(c, lo[p], even ? static_cast<int16_t>(-m) : m, hi[p]);
            o[span - 1 - p] = rotated(m, lo[p], even ? c : static_cast<int16_t>(-c), hi[p]);
        }
    }
}

void siren_scale_sse2(int16_t* x, int n, int16_t mag_shift) {
    if (mag_shift == 0) return;
    int i = 0;
    if (mag_shift > 0) {
        // A count above 15 fills with the sign, as shr does.
        const __m128i count = _mm_cvtsi32_si128(mag_shift);
        for (; i + 8 <= n; i += 8) store(x + i, _mm_sra_epi16(load(x + i), count));
    } else {
        // In 32 bits, where a shift of up to 16 cannot lose a bit, then packed
        // with saturation; any larger shift saturates every nonzero word too.
        const int up = mag_shift < -16 ? 16 : -mag_shift;
        const __m128i count = _mm_cvtsi32_si128(up);
        for (; i + 8 <= n; i += 8) {
            const __m128i v = load(x + i);
            const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
            const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
            store(x + i, _mm_packs_epi32(_mm_sll_epi32(lo, count), _mm_sll_epi32(hi, count)));
        }
    }
    siren_scale_scalar(x + i, n - i, mag_shift);
}

void siren_overlap_add_sse2(const int16_t* x, const int16_t* old, const int16_t* w, int16_t* out, int n) {
    const int h = n / 2;
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 8 <= h; i += 8) {
        // out[i] from (w[i], x[h-1-i]) and (w[n-1-i], old[i]).
        const __m128i xr = reverse(load(x + h - 8 - i));
        const __m128i past = load(old + i);
        const __m128i wa = load(w + i);
        const __m128i wb = reverse(load(w + n - 8 - i));
        const __m128i e0 = _mm_madd_epi16(_mm_unpacklo_epi16(xr, past), _mm_unpacklo_epi16(wa, wb));
        const __m128i e1 = _mm_madd_epi16(_mm_unpackhi_epi16(xr, past), _mm_unpackhi_epi16(wa, wb));
        store(out + i, round_pack<13>(e0, e1));

        // out[h+i] from (w[h+i], x[i]) and (negate(w[h-1-i]), old[h-1-i]).
        const __m128i xf = load(x + i);
        const __m128i pastr = reverse(load(old + h - 8 - i));
        const __m128i wc = load(w + h + i);
        const __m128i wd = _mm_subs_epi16(zero, reverse(load(w + h - 8 - i)));
        const __m128i f0 = _mm_madd_epi16(_mm_unpacklo_epi16(xf, pastr), _mm_unpacklo_epi16(wc, wd));
        const __m128i f1 = _mm_madd_epi16(_mm_unpackhi_epi16(xf, pastr), _mm_unpackhi_epi16(wc, wd));
        store(out + h + i, round_pack<13>(f0, f1));
    }
    for (; i < h; ++i) {
        using namespace siren;
        out[i] = round_fx(L_shl(L_mac(L_mult(w[i], x[h - 1 - i]), w[n - 1 - i], old[i]), 2));
        out[h + i] = round_fx(L_shl(L_mac(L_mult(w[h + i], x[i]), negate(w[h - 1 - i]), old[h - 1 - i]), 2));
    }
}

#endif  // __SSE2__
