// Analysis side of the MLT: windowing and folding, the automatic magnitude
// shift and the forward DCT-IV. Nothing in the decoder calls these.
#include "codec/g7221/basic_ops.h"
#include "codec/g7221/internal.h"
#include "codec/g7221/tables.h"

using namespace siren;

void siren_forward_dct4(int16_t* in, int16_t* out, int16_t n) {
    int16_t buf_a[SIREN_MAX_FRAME];
    int16_t buf_b[SIREN_MAX_FRAME];
    const int stages = n == 640 ? 6 : 5;

    // A fixed input offset at 320 points. Only its first twelve entries are
    // known values; the generator fills the rest, and they correct no rounding
    // of the stages below. It stays because the bundled sample was coded with it.
    if (n == 320) {
        for (int i = 0; i < 320; ++i) in[i] = add(in[i], SIREN_ANALYSIS_BIAS[i]);
    }

    // Every split stage halves, which keeps the block inside 16 bits.
    const int16_t* src = in;
    int16_t* dst = buf_a;
    const auto half_sum = [](int16_t lo, int16_t hi) { return low16(L_shr(L_add(lo, hi), 1)); };
    const auto half_difference = [](int16_t lo, int16_t hi) { return low16(L_shr(L_sub(lo, hi), 1)); };
    for (int s = 0; s < stages; ++s) {
        siren_split_stage(src, dst, n, n >> s, half_sum, half_difference);
        src = dst;
        dst = dst == buf_a ? buf_b : buf_a;
    }

    for (int base = 0; base < n; base += 10) siren_dct4_core(src + base, dst + base, SIREN_DCT_CORE_FORWARD);
    siren_dct4_rotations<0>(dst, dst == buf_a ? buf_b : buf_a, out, n, SIREN_ROTATIONS_FORWARD);
}

int16_t siren_forward_mlt(const int16_t* new_samples, int16_t* old_samples, int16_t* coefs, int16_t n) {
    int16_t y[SIREN_MAX_FRAME];
    const int16_t* w = n == 640 ? SIREN_ANALYSIS_WINDOW_640 : SIREN_ANALYSIS_WINDOW_320;
    const int h = n / 2;

    // Fold the previous and the new frame into one block of N.
    for (int i = 0; i < h; ++i) {
        y[i] = round_fx(L_mac(L_mult(w[h - 1 - i], old_samples[h - 1 - i]), w[h + i], old_samples[h + i]));
    }
    for (int i = 0; i < h; ++i) {
        y[h + i] = round_fx(L_mac(L_mult(w[n - 1 - i], new_samples[i]), negate(w[i]), new_samples[n - 1 - i]));
    }
    siren_copy_i16(old_samples, new_samples, n);

    // Scale the block towards the top of the range without clipping its peak.
    int16_t peak = 0;
    for (int i = 0; i < n; ++i) {
        const int16_t a = abs_s(y[i]);
        if (a > peak) peak = a;
    }
    int16_t shift;
    if (sub(peak, 14000) >= 0) {
        shift = 0;
    } else {
        int16_t t = peak;
        if (peak < 438) t = add(t, 1);
        const int16_t v = low16(L_shr(L_mult(t, 9587), 20));
        const int16_t norm = norm_s(v);
        shift = norm == 0 ? int16_t{9} : static_cast<int16_t>(norm - 6);
    }
    int32_t total = 0;
    for (int i = 0; i < n; ++i) total = L_add(total, abs_s(y[i]));
    if (peak < L_shr(total, 7)) shift = static_cast<int16_t>(shift - 1);

    if (shift > 0) {
        for (int i = 0; i < n; ++i) y[i] = shl(y[i], shift);
    } else if (shift < 0) {
        for (int i = 0; i < n; ++i) y[i] = shr(y[i], static_cast<int16_t>(-shift));
    }
    siren_forward_dct4(y, coefs, n);
    return shift;
}
