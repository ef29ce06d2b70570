// Sample-rate converter between any two rates of 8..192 kHz: a main converter
// (copy, 2x up, interpolating, FIR down) with optional 2x/4x outer stages.
#include <cstring>
#include <numeric>

#include "codec/silk/internal.h"

using namespace silk;

namespace {

constexpr std::int32_t MAGIC = 123456789;

// Coefficient sets by number, so the record holds no pointer.
enum : std::int32_t { COEF_3_4 = 0, COEF_2_3, COEF_1_2, COEF_3_8, COEF_1_3, COEF_ARMA4_FIRST };

// Ids from COEF_ARMA4_FIRST (5) on select a row of SILK_RESAMPLER_ARMA4: set-up's found = 2 is
// stored as 7 and comes back as row 2.
const std::int16_t* coefficients(std::int32_t id) {
    switch (id) {
    case COEF_3_4: return SILK_RESAMPLER_DOWN_3_4.data();
    case COEF_2_3: return SILK_RESAMPLER_DOWN_2_3.data();
    case COEF_1_2: return SILK_RESAMPLER_DOWN_1_2.data();
    case COEF_3_8: return SILK_RESAMPLER_DOWN_3_8.data();
    case COEF_1_3: return SILK_RESAMPLER_DOWN_1_3.data();
    default: return SILK_RESAMPLER_ARMA4[id - COEF_ARMA4_FIRST].data();
    }
}

constexpr std::int32_t DOWN2_0 = 9872;
constexpr std::int32_t DOWN2_1 = 39809;
constexpr std::int32_t UP2_LQ_0 = 8102;
constexpr std::int32_t UP2_LQ_1 = 36783;

// One output of the half-band all-pass pair from its even-phase input a and
// odd-phase input b (both Q10).
inline std::int16_t down2_step(std::int32_t* S, std::int32_t a, std::int32_t b) {
    std::int32_t d = sub_w(a, S[0]);
    std::int32_t X = smulw(d, DOWN2_1);
    std::int32_t y = add_w(S[0], X);
    S[0] = add_w(a, X);
    d = sub_w(b, S[1]);
    X = smulw(d, DOWN2_0);
    y = add_w(add_w(y, S[1]), X);
    S[1] = add_w(b, X);
    // The two branches are added, not averaged, so the shift is 11 instead of 10: a steady input
    // of 100 gives 102400 per branch, and 204800 >> 11 is 100.
    return sat16(rshr(y, 11));
}

void down2(std::int32_t* S, std::int16_t* out, const std::int16_t* in, std::int32_t n) {
    for (std::int32_t k = 0; k < n / 2; ++k) out[k] = down2_step(S, in[2 * k] * 1024, in[2 * k + 1] * 1024);
}

// Pairs of inputs summed first: the half-band pair then halves the rate again.
void down4(std::int32_t* S, std::int16_t* out, const std::int16_t* in, std::int32_t n) {
    for (std::int32_t k = 0; k < n / 4; ++k) {
        // The factor 512 makes the mean of two samples in Q10: 100 and 102 give 202 * 512 =
        // 103424, which is 101 * 1024.
        out[k] = down2_step(S, (in[4 * k] + in[4 * k + 1]) * 512, (in[4 * k + 2] + in[4 * k + 3]) * 512);
    }
}

// Two all-pass sections with one state word apiece make the two output phases. A repeat of 1
// writes 2 * n samples; otherwise both outputs are doubled, which is how the 4x outer stage is
// made.
void up2_lq(std::int32_t* S, std::int16_t* out, const std::int16_t* in, std::int32_t n, int repeat) {
    for (std::int32_t k = 0; k < n; ++k) {
        const std::int32_t a = in[k] * 1024;
        std::int32_t X = smulw(sub_w(a, S[0]), UP2_LQ_0);
        const std::int16_t o0 = sat16(rshr(add_w(S[0], X), 10));
        S[0] = add_w(a, X);
        X = smulw(sub_w(a, S[1]), UP2_LQ_1);
        const std::int16_t o1 = sat16(rshr(add_w(S[1], X), 10));
        S[1] = add_w(a, X);
        if (repeat == 1) {
            out[2 * k] = o0;
            out[2 * k + 1] = o1;
        } else {
            out[4 * k] = o0;
            out[4 * k + 1] = o0;
            out[4 * k + 2] = o1;
            out[4 * k + 3] = o1;
        }
    }
}

// Each output phase has two all-pass sections of its own (S[0], S[1] and S[2], S[3]), then a
// section coupled through S[4] and S[5]. The second phase reads the S[5] that the first has just
// written, so the halves cannot be swapped.
void up2_hq(std::int32_t* S, std::int16_t* out, const std::int16_t* in, std::int32_t n) {
    for (std::int32_t k = 0; k < n; ++k) {
        const std::int32_t a = in[k] * 1024;
        std::int32_t X = smulw(sub_w(a, S[0]), 4280);
        std::int32_t o1 = add_w(S[0], X);
        S[0] = add_w(a, X);
        X = smulw(sub_w(o1, S[1]), 33727);
        std::int32_t o2 = add_w(S[1], X);
        S[1] = add_w(o1, X);
        o2 = add_w(o2, add_w(smulw(S[5], 13107), smulw(S[4], -3604)));
        o1 = add_w(o2, smulw(S[4], 7864));
        S[5] = sub_w(o2, S[5]);
        // The coupled section lifts a steady input by about 1.14. 28508 / 65536 with a shift of 9
        // is a gain of 0.87 on a Q10 value, which brings it back near 1.
        out[2 * k] = sat16((256 + smulw(o1, 28508)) >> 9);

        X = smulw(sub_w(a, S[2]), 16295);
        o1 = add_w(S[2], X);
        S[2] = add_w(a, X);
        X = smulw(sub_w(o1, S[3]), 54015);
        o2 = add_w(S[3], X);
        S[3] = add_w(o1, X);
        o2 = add_w(o2, add_w(smulw(S[4], 13107), smulw(S[5], -3604)));
        o1 = add_w(o2, smulw(S[5], 7864));
        S[4] = sub_w(o2, S[4]);
        out[2 * k + 1] = sat16((256 + smulw(o1, 28508)) >> 9);
    }
}

void arma4(std::int32_t* S, const std::int16_t* C, std::int16_t* out, const std::int16_t* in, std::int32_t n) {
    for (std::int32_t k = 0; k < n; ++k) {
        const std::int32_t x8 = in[k] * 256;
        const std::int32_t o1 = add_w(x8, shl_w(S[0], 2));
        const std::int32_t o2 = add_w(o1, shl_w(S[2], 2));
        // Signals are Q8 and states Q6. S[0] takes the old S[1] and S[2] the old S[3], so these
        // two lines must stay ahead of the next two.
        S[0] = add_w(add_w(S[1], smulw(x8, C[0])), smulw(o1, C[2]));
        S[2] = add_w(add_w(S[3], smulw(o1, C[1])), smulw(o2, C[4]));
        S[1] = add_w(x8 >> 2, smulw(o1, C[3]));
        S[3] = add_w(o1 >> 2, smulw(o2, C[5]));
        out[k] = sat16((128 + smulw(o2, C[6])) >> 8);
    }
}

// Second-order recursion ahead of the FIR stages. The Q8 output is kept in 32 bits and not
// saturated; clipping waits until the FIR has run.
void ar2(std::int32_t* S, const std::int16_t* A, std::int32_t* out, const std::int16_t* in, std::int32_t n) {
    for (std::int32_t k = 0; k < n; ++k) {
        std::int32_t y = add_w(S[0], in[k] * 256);
        out[k] = y;
        y = shl_w(y, 2);
        S[0] = add_w(S[1], smulw(y, A[0]));
        S[1] = smulw(y, A[1]);
    }
}

// Each batch is doubled, or filtered by arma4 when input_2x is 0, into buf behind six samples kept
// from the batch before. A Q16 position then walks over buf, and a six-tap filter gives one output
// per step.
std::int32_t run_interp(SilkResampler* rs, std::int16_t* out, const std::int16_t* in, std::int32_t n) {
    std::int16_t buf[2 * 480 + 6];
    for (int i = 0; i < 6; ++i) buf[i] = static_cast<std::int16_t>(rs->fir_state[i]);
    std::int16_t* o = out;
    while (n > 0) {
        const std::int32_t b = n < rs->batch_size ? n : rs->batch_size;
        if (rs->input_2x) {
            if (rs->up2_stage == SILK_UP2_HQ) up2_hq(rs->iir_state, buf + 6, in, b);
            else up2_lq(rs->iir_state, buf + 6, in, b, 1);
        } else {
            arma4(rs->iir_state, coefficients(rs->coefficients), buf + 6, in, b);
        }
        const std::int32_t limit = b << (16 + rs->input_2x);
        // The position restarts at 0 for each batch and any overshoot is dropped, so an even
        // output spacing relies on a batch spanning a whole number of output steps.
        for (std::int32_t pos = 0; pos < limit; pos += rs->inv_ratio_q16) {
            const std::int32_t r = ((pos & 0xFFFF) * 144) >> 16;
            const std::int16_t* p = buf + (pos >> 16);
            const std::int16_t* t0 = SILK_RESAMPLER_INTERP[r].data();
            const std::int16_t* t1 = SILK_RESAMPLER_INTERP[143 - r].data();
            // Rows store half of a symmetric filter: row r covers p[0] to p[2], and the row of the
            // mirrored phase, read backwards, covers p[3] to p[5].
            std::int32_t acc = p[0] * t0[0] + p[1] * t0[1] + p[2] * t0[2];
            acc = add_w(acc, p[3] * t1[2] + p[4] * t1[1] + p[5] * t1[0]);
            *o++ = sat16(rshr(acc, 15));
        }
        const std::int32_t made = b << rs->input_2x;
        std::memmove(buf, buf + made, 6 * sizeof(std::int16_t));
        in += b;
        n -= b;
    }
    for (int i = 0; i < 6; ++i) rs->fir_state[i] = buf[i];
    return static_cast<std::int32_t>(o - out);
}

// Optionally halves the rate, applies ar2, then runs a 12-tap FIR at Q16 positions over the
// result. The first two entries of the coefficient set belong to the recursion; the FIR taps
// follow.
std::int32_t run_fir_down(SilkResampler* rs, std::int16_t* out, const std::int16_t* in, std::int32_t n) {
    std::int32_t buf[480 + 12];
    std::int16_t half[480];
    std::memcpy(buf, rs->fir_state, 12 * sizeof(std::int32_t));
    const std::int16_t* cs = coefficients(rs->coefficients);
    const std::int16_t* C = cs + 2;
    const std::int32_t phases = rs->fir_phases;
    std::int16_t* o = out;
    // When halving, one leftover sample makes no pair: b would become 0 and the loop would not
    // advance, so it ends with that sample unread.
    while (n > rs->input_2x) {
        std::int32_t b = n < rs->batch_size ? n : rs->batch_size;
        if (rs->input_2x) {
            down2(rs->down2_state, half, in, b);
            b /= 2;
            ar2(rs->iir_state, cs, buf + 12, half, b);
        } else {
            ar2(rs->iir_state, cs, buf + 12, in, b);
        }
        const std::int32_t limit = b << 16;
        for (std::int32_t pos = 0; pos < limit; pos += rs->inv_ratio_q16) {
            const std::int32_t* p = buf + (pos >> 16);
            std::int32_t acc = 0;
            if (phases == 1) {
                for (int m = 0; m < 6; ++m) acc = add_w(acc, smulw(add_w(p[m], p[11 - m]), C[m]));
            } else {
                // For 16000 to 12000 Hz the step is 87382, so the fractions 0, 21846 and 43692
                // times 3 give phases 0, 1 and 2. A step of 87381 would give 65535 >> 16 = 0 for
                // the second.
                const std::int32_t f = ((pos & 0xFFFF) * phases) >> 16;
                for (int m = 0; m < 6; ++m) acc = add_w(acc, smulw(p[m], C[6 * f + m]));
                for (int m = 0; m < 6; ++m) acc = add_w(acc, smulw(p[11 - m], C[6 * (phases - 1 - f) + m]));
            }
            *o++ = sat16(rshr(acc, 6));
        }
        const std::int32_t used = b << rs->input_2x;
        in += used;
        n -= used;
        std::memmove(buf, buf + b, 12 * sizeof(std::int32_t));
    }
    std::memcpy(rs->fir_state, buf, 12 * sizeof(std::int32_t));
    return static_cast<std::int32_t>(o - out);
}

std::int32_t run_converter(SilkResampler* rs, std::int16_t* out, const std::int16_t* in, std::int32_t n) {
    switch (rs->converter) {
    case SILK_CONV_COPY:
        if (out != in) std::memmove(out, in, sizeof(std::int16_t) * n);
        return n;
    case SILK_CONV_UP2: up2_hq(rs->iir_state, out, in, n); return 2 * n;
    case SILK_CONV_INTERP: return run_interp(rs, out, in, n);
    default: return run_fir_down(rs, out, in, n);
    }
}

}  // namespace

// Clears just the filter memories. The ratios, coefficient id and magic stay, so the record can be
// run again without set-up.
std::int32_t silk_resampler_clear(SilkResampler* rs) {
    std::memset(rs->iir_state, 0, sizeof(rs->iir_state));
    std::memset(rs->fir_state, 0, sizeof(rs->fir_state));
    std::memset(rs->down2_state, 0, sizeof(rs->down2_state));
    std::memset(rs->pre_down_state, 0, sizeof(rs->pre_down_state));
    std::memset(rs->post_up_state, 0, sizeof(rs->post_up_state));
    return 0;
}

std::int32_t silk_resampler_setup(SilkResampler* rs, std::int32_t in, std::int32_t out) {
    std::memset(rs, 0, sizeof(*rs));
    if (in < 8000 || in > 192000 || out < 8000 || out > 192000) return -1;
    // The outer stages bring both inner rates to 48000 Hz or less, which keeps a 10 ms batch
    // within the 480-sample buffers: 192000 >> 2 is 48000.
    if (in > 96000) {
        rs->pre_down = SILK_STAGE_4X;
        rs->pre_down_count = 2;
    } else if (in > 48000) {
        rs->pre_down = SILK_STAGE_2X;
        rs->pre_down_count = 1;
    }
    if (out > 96000) {
        rs->post_up = SILK_STAGE_4X;
        rs->post_up_count = 2;
    } else if (out > 48000) {
        rs->post_up = SILK_STAGE_2X;
        rs->post_up_count = 1;
    }
    if (rs->pre_down_count + rs->post_up_count > 0) {
        // Shifted by 13 and then 3 because 192000 << 13 fits 32 bits and 192000 << 14 does not.
        // The ratio is then rounded up: 96000 to 44100 Hz gives 30104, raised to 30106, so that
        // 960 inputs count as 441 outputs; 30105 would give 440.
        std::int32_t ratio = ((out << 13) / in) << 3;
        while (smulw(ratio, in) < out) ++ratio;
        rs->ratio_q16 = ratio;
        rs->batch_size_pre_post = in / 100;
        in >>= rs->pre_down_count;
        out >>= rs->post_up_count;
    }
    rs->batch_size = in / 100;
    if (in % 100 != 0) {
        // c inputs are one full cycle of the ratio. From 11025 to 8000 Hz the gcd is 25 and c is
        // 441, so a batch of 441 ends on a whole output; a cycle longer than 480 falls back to
        // 480.
        const std::int32_t c = in / std::gcd(in, out);
        rs->batch_size = 480 / c == 0 ? 480 : c * (480 / c);
    }
    // Together with the shift of 2 below, s sets the Q16 step: 14 steps at the input rate, 15 at
    // twice it and 13 at half. Its low bit becomes input_2x.
    int s = 14;
    if (out > in) {
        if (out == 2 * in) {
            rs->converter = SILK_CONV_UP2;
        } else {
            rs->converter = SILK_CONV_INTERP;
            rs->up2_stage = in <= 24000 ? SILK_UP2_HQ : SILK_UP2_LQ;
            s = 15;
        }
    } else if (out == in) {
        rs->converter = SILK_CONV_COPY;
    } else {
        rs->converter = SILK_CONV_DOWN_FIR;
        if (4 * out == 3 * in) {
            rs->coefficients = COEF_3_4;
            rs->fir_phases = 3;
        } else if (3 * out == 2 * in) {
            rs->coefficients = COEF_2_3;
            rs->fir_phases = 2;
        } else if (2 * out == in) {
            rs->coefficients = COEF_1_2;
            rs->fir_phases = 1;
        } else if (8 * out == 3 * in) {
            rs->coefficients = COEF_3_8;
            rs->fir_phases = 3;
        } else if (3 * out == in) {
            rs->coefficients = COEF_1_3;
            rs->fir_phases = 1;
        } else if (4 * out == in) {
            rs->coefficients = COEF_1_2;
            rs->fir_phases = 1;
            s = 13;
        } else if (6 * out == in) {
            rs->coefficients = COEF_1_3;
            rs->fir_phases = 1;
            s = 13;
        } else {
            // Outputs per 441 inputs: 44100 to 8000 Hz matches as 441 * 8000 = 80 * 44100. These
            // ratios go through arma4 at the input rate, as s stays 14.
            static constexpr std::int32_t K[5] = {80, 120, 160, 240, 320};
            int found = -1;
            for (int i = 0; i < 5; ++i) {
                if (441 * out == K[i] * in) found = i;
            }
            if (found >= 0) {
                rs->converter = SILK_CONV_INTERP;
                rs->coefficients = COEF_ARMA4_FIRST + found;
            } else {
                rs->converter = SILK_CONV_INTERP;
                rs->up2_stage = in <= 24000 ? SILK_UP2_HQ : SILK_UP2_LQ;
                s = 15;
            }
        }
    }
    rs->input_2x = s & 1;
    // The loop below rounds this up. For 8000 to 12000 Hz 87380 becomes 87382, and a batch of 80,
    // with limit 80 << 17, yields 120 outputs; 87381 would leave room for a 121st.
    std::int32_t inv = ((in << s) / out) << 2;
    const std::int32_t out2 = s == 13 ? out * 2 : out;
    const std::int32_t in2 = s == 15 ? in * 2 : in;
    while (smulw(inv, out2) < in2) ++inv;
    rs->inv_ratio_q16 = inv;
    rs->magic = MAGIC;
    return 0;
}

// n counts input samples, and the number of outputs is not reported. Without outer stages the
// converter runs straight through; otherwise each block of up to 10 ms passes pre-down, converter
// and post-up in turn.
std::int32_t silk_resampler_run(SilkResampler* rs, std::int16_t* out, const std::int16_t* in, std::int32_t n) {
    if (rs->magic != MAGIC) return -1;
    if (rs->pre_down_count + rs->post_up_count == 0) {
        run_converter(rs, out, in, n);
        return 0;
    }
    std::int16_t pre[480];
    std::int16_t mid[480];
    while (n > 0) {
        const std::int32_t m = n < rs->batch_size_pre_post ? n : rs->batch_size_pre_post;
        const std::int32_t k = smulw(rs->ratio_q16, static_cast<std::int16_t>(m));
        const std::int16_t* src = in;
        if (rs->pre_down == SILK_STAGE_2X) {
            down2(rs->pre_down_state, pre, in, m);
            src = pre;
        } else if (rs->pre_down == SILK_STAGE_4X) {
            down4(rs->pre_down_state, pre, in, m);
            src = pre;
        }
        std::int16_t* dst = rs->post_up == SILK_STAGE_NONE ? out : mid;
        run_converter(rs, dst, src, m >> rs->pre_down_count);
        if (rs->post_up == SILK_STAGE_2X) up2_lq(rs->post_up_state, out, mid, k >> rs->post_up_count, 1);
        else if (rs->post_up == SILK_STAGE_4X) up2_lq(rs->post_up_state, out, mid, k >> rs->post_up_count, 2);
        in += m;
        out += k;
        n -= m;
    }
    return 0;
}

// The encoder's fixed converters for its pitch analysis: low quality, no set-up.
void silk_down2_3(std::int32_t* state, std::int16_t* out, const std::int16_t* in, std::int32_t n) {
    static constexpr std::int16_t AR2[2] = {-2797, -6507};
    std::int32_t buf[4 + 480];
    std::memcpy(buf, state, 4 * sizeof(std::int32_t));
    while (n > 0) {
        const std::int32_t b = n < 480 ? n : 480;
        ar2(state + 4, AR2, buf + 4, in, b);
        const std::int32_t* p = buf;
        // Three inputs make two outputs. Since 480 is a multiple of three, just the last batch can
        // leave one or two samples without an output.
        for (std::int32_t left = b; left > 2; left -= 3) {
            std::int32_t acc = smulw(p[0], 4697);
            acc = add_w(acc, smulw(p[1], 10739));
            acc = add_w(acc, smulw(p[2], 8276));
            acc = add_w(acc, smulw(p[3], 1567));
            *out++ = sat16(rshr(acc, 6));
            acc = smulw(p[1], 1567);
            acc = add_w(acc, smulw(p[2], 8276));
            acc = add_w(acc, smulw(p[3], 10739));
            acc = add_w(acc, smulw(p[4], 4697));
            *out++ = sat16(rshr(acc, 6));
            p += 3;
        }
        in += b;
        n -= b;
        std::memmove(buf, buf + b, 4 * sizeof(std::int32_t));
    }
    std::memcpy(state, buf, 4 * sizeof(std::int32_t));
}

// One output per three inputs, through ar2 and a symmetric six-tap FIR. The state is eight words:
// six filtered values, then the two of ar2.
void silk_down3(std::int32_t* state, std::int16_t* out, const std::int16_t* in, std::int32_t n) {
    static constexpr std::int16_t AR2[2] = {16777, -9792};
    std::int32_t buf[6 + 480];
    std::memcpy(buf, state, 6 * sizeof(std::int32_t));
    while (n > 0) {
        const std::int32_t b = n < 480 ? n : 480;
        ar2(state + 6, AR2, buf + 6, in, b);
        const std::int32_t* p = buf;
        for (std::int32_t left = b; left > 2; left -= 3) {
            std::int32_t acc = smulw(add_w(p[0], p[5]), 890);
            acc = add_w(acc, smulw(add_w(p[1], p[4]), 1614));
            acc = add_w(acc, smulw(add_w(p[2], p[3]), 2148));
            *out++ = sat16(rshr(acc, 6));
            p += 3;
        }
        in += b;
        n -= b;
        std::memmove(buf, buf + b, 6 * sizeof(std::int32_t));
    }
    std::memcpy(state, buf, 6 * sizeof(std::int32_t));
}
