// Inverse MLT: fixed-point DCT-IV, removal of the magnitude shift and the
// windowed overlap-add with the previous frame. The kernels here are the
// scalar bodies; the decoder runs them through SIREN_BODIES (bodies.h).
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

#include "codec/g7221/basic_ops.h"
#include "codec/g7221/bodies.h"
#include "codec/g7221/internal.h"
#include "codec/g7221/tables.h"

using namespace siren;

namespace {

// Largest block magnitude for which ten doubled products with core entries
// (at most 29400) always sum inside 32 bits.
constexpr int CORE_SAFE_INPUT = 3640;
static_assert(10LL * 2 * CORE_SAFE_INPUT * 29400 <= INT32_MAX);

// Stages before the 10-point core: 5 for N = 320, 6 for N = 640.
int split_stages(int16_t n) { return n == 640 ? 6 : 5; }

// The rotation table of a span: 20, 40, ... 640 are entries 0 to 5.
int rotation_index(int span) { return __builtin_ctz(static_cast<unsigned>(span / 20)); }

template <int OutShift>
void rotation_stage(const int16_t* src, int16_t* dst, int n, int span, const int16_t (*rot)[2]) {
    const auto out_round = [](int32_t v) {
        if constexpr (OutShift == 0) {
            return round_fx(v);
        } else {
            return round_fx(L_shl(v, OutShift));
        }
    };
    const int half = span / 2;
    for (int base = 0; base < n; base += span) {
        const int16_t* lo = src + base;
        const int16_t* hi = src + base + half;
        int16_t* o = dst + base;
        for (int p = 0; p < half; p += 2) {
            const int16_t c0 = rot[p][0], m0 = rot[p][1];
            const int16_t c1 = rot[p + 1][0], m1 = rot[p + 1][1];
            o[p] = out_round(L_mac(L_mult(c0, lo[p]), static_cast<int16_t>(-m0), hi[p]));
            o[span - 1 - p] = out_round(L_mac(L_mult(m0, lo[p]), c0, hi[p]));
            o[p + 1] = out_round(L_mac(L_mult(c1, lo[p + 1]), m1, hi[p + 1]));
            o[span - 2 - p] = out_round(L_mac(L_mult(m1, lo[p + 1]), static_cast<int16_t>(-c1), hi[p + 1]));
        }
    }
}

}  // namespace

void siren_dct4_core(const int16_t* b, int16_t* out, const int16_t (*core)[10]) {
    for (int k = 0; k < 10; ++k) {
        int32_t acc = 0;
        for (int i = 0; i < 10; ++i) acc = L_mac(acc, b[i], core[i][k]);
        out[k] = round_fx(acc);
    }
}

template <int OutShift>
void siren_dct4_rotations(int16_t* src, int16_t* dst, int16_t* out, int16_t n,
                          const int16_t (*const rotations[6])[2]) {
    for (int s = split_stages(n) - 1; s >= 0; --s) {
        const int span = n >> s;
        rotation_stage<OutShift>(src, s == 0 ? out : dst, n, span, rotations[rotation_index(span)]);
        std::swap(src, dst);
    }
}

template void siren_dct4_rotations<0>(int16_t*, int16_t*, int16_t*, int16_t, const int16_t (*const[6])[2]);
template void siren_dct4_rotations<1>(int16_t*, int16_t*, int16_t*, int16_t, const int16_t (*const[6])[2]);

void siren_split_scalar(const int16_t* src, int16_t* dst, int n, int span) {
    siren_split_stage(src, dst, n, span, add, sub);
}

// The dither keeps the rounding of the halving from always going the same way.
void siren_split_dither_scalar(const int16_t* src, int16_t* dst, int n, const int16_t* dither) {
    for (int p = 0; p < n / 2; ++p) {
        const int16_t lo = src[2 * p];
        const int16_t hi = src[2 * p + 1];
        dst[p] = low16(L_shr(L_add(add(lo, dither[2 * p]), hi), 1));
        dst[n - 1 - p] = low16(L_shr(L_sub(add(lo, dither[2 * p + 1]), hi), 1));
    }
}

void siren_core_scalar(const int16_t* src, int16_t* dst, int n) {
    for (int base = 0; base < n; base += 10) {
        const int16_t* b = src + base;
        int peak = 0;
        for (int i = 0; i < 10; ++i) peak = std::max(peak, std::abs(int{b[i]}));
        if (peak <= CORE_SAFE_INPUT) {
            // No partial sum can reach the 32-bit limits, so the saturating
            // chain equals the plain sum.
            for (int k = 0; k < 10; ++k) {
                int32_t acc = 0;
                for (int i = 0; i < 10; ++i) acc += 2 * int32_t{b[i]} * SIREN_DCT_CORE[i][k];
                dst[base + k] = round_fx(acc);
            }
        } else {
            siren_dct4_core(b, dst + base, SIREN_DCT_CORE);
        }
    }
}

void siren_rotate_scalar(const int16_t* src, int16_t* dst, int n, int span, const int16_t (*rot)[2]) {
    rotation_stage<1>(src, dst, n, span, rot);
}

void siren_scale_scalar(int16_t* x, int n, int16_t mag_shift) {
    if (mag_shift > 0) {
        for (int i = 0; i < n; ++i) x[i] = shr(x[i], mag_shift);
    } else if (mag_shift < 0) {
        const int16_t up = negate(mag_shift);
        for (int i = 0; i < n; ++i) x[i] = shl(x[i], up);
    }
}

void siren_overlap_add_scalar(const int16_t* x, const int16_t* old, const int16_t* w, int16_t* out, int n) {
    const int h = n / 2;
    for (int i = 0; i < h; ++i) {
        out[i] = round_fx(L_shl(L_mac(L_mult(w[i], x[h - 1 - i]), w[n - 1 - i], old[i]), 2));
        out[h + i] = round_fx(L_shl(L_mac(L_mult(w[h + i], x[i]), negate(w[h - 1 - i]), old[h - 1 - i]), 2));
    }
}

void siren_inverse_dct4(const int16_t* in, int16_t* out, int16_t n) {
    const SirenBodies& body = SIREN_BODIES;
    int16_t buf_a[SIREN_MAX_FRAME];
    int16_t buf_b[SIREN_MAX_FRAME];

    // Split: each pair becomes its sum at the front and its difference at the
    // back of its set; stage 0 halves.
    body.split_dither(in, buf_a, n, n == 640 ? SIREN_DITHER_640 : SIREN_DITHER_320);
    int16_t* src = buf_a;
    int16_t* dst = buf_b;
    for (int s = 1; s < split_stages(n); ++s) {
        body.split(src, dst, n, n >> s);
        std::swap(src, dst);
    }

    body.core(src, dst, n);
    std::swap(src, dst);

    // Rotations, span 20 upwards, each output doubled; the last one writes the
    // result.
    for (int span = 20; span <= n; span *= 2) {
        body.rotate(src, span == n ? out : dst, n, span, SIREN_ROTATIONS[rotation_index(span)]);
        std::swap(src, dst);
    }
}

void siren_inverse_mlt(const int16_t* coefs, int16_t* old_samples, int16_t* out, int16_t n, int16_t mag_shift) {
    int16_t x[SIREN_MAX_FRAME];
    siren_inverse_dct4(coefs, x, n);
    SIREN_BODIES.scale(x, n, mag_shift);
    SIREN_BODIES.overlap_add(x, old_samples, n == 640 ? SIREN_WINDOW_640 : SIREN_WINDOW_320, out, n);
    siren_copy_i16(old_samples, x + n / 2, n / 2);
}
