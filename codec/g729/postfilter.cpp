// Adaptive post-filter (long-term, short-term, tilt, gain control), the
// 100 Hz output high-pass and the conversion to 16 bits.
#include <cmath>
#include <cstring>

#include "codec/g729/internal.h"

CodecResult g729_postfilter_state_size(std::int32_t* size)
{
    if (size == nullptr)
        return CODEC_ERR_NULL;
    *size = static_cast<std::int32_t>(sizeof(G729PostFilterState));
    return CODEC_OK;
}

void g729_postfilter_state_init(G729PostFilterState* pf)
{
    std::memset(pf, 0, sizeof *pf);
    pf->gain = 1.0f;
}

namespace {

inline float sq(float x) { return x * x; }

// Long-term part on the residual r (with 152 samples of history before it).
// Returns the delay it used, or 0 when it left the residual unfiltered.
std::int32_t long_term(const float* r, std::int32_t lag, float gl, float* p)
{
    for (int j = 0; j < 40; ++j)
        p[j] = r[j];
    // The energy of r is formed beside that of its delayed copy, once the
    // delay is known; nothing before its test depends on it.
    float corr = 0.0f;
    std::int32_t lambda = 0;
    max_autocorr_lag_f32(r, 40, lag - 1, lag + 2, &corr, &lambda);
    const float* es[2] = {r, r - lambda};
    double energies[2];
    dot_products_f32_f64(es, es, 2, 40, energies);
    const double energy = energies[0], d0 = energies[1];
    if (energy < 0.1)
        return 0;
    if (corr <= 0.0f)
        return 0;
    if (d0 < 0.1)
        return 0;

    // u[phase][0..40]: the residual around delay lambda + 1 - phase/8, its
    // energy over 1..39 and its correlations with r at offsets 0 and 1, made
    // when a phase is first needed. (The largest denominator, which the
    // search once compared with 0.1, is at least d0 here: that test could
    // not fire and is left out.)
    const float* x = r + 1 - lambda;
    alignas(32) float u[7][44];
    double den0[7], den1[7], nums[7][2];
    bool made[7] = {};
    const auto make = [&](int ph) {
        convolve_biased_f32(G729_PF_SHORT_INTERP[ph], 4, x, 45, u[ph], 41, 4);
        // The energy over 1..39 as a sum of forty with a zero last term,
        // which leaves it as it is, beside the two correlations.
        alignas(32) float w[40];
        copy_f32(u[ph] + 1, w, 39);
        w[39] = 0.0f;
        const float* xs[3] = {w, r, r};
        const float* ys[3] = {w, u[ph], u[ph] + 1};
        double sums[3];
        dot_products_f32_f64(xs, ys, 3, 40, sums);
        den0[ph] = static_cast<double>(sq(u[ph][0])) + sums[0];
        den1[ph] = static_cast<double>(sq(u[ph][40])) + sums[0];
        nums[ph][0] = sums[1];
        nums[ph][1] = sums[2];
        made[ph] = true;
    };
    // The screen of phase_screen.h bounds every phase's values from float
    // sums; a (phase, offset) whose best ratio still loses is passed over.
    PhaseBounds bounds[7];
    const bool screened = phase_bounds_f32(r, x, G729_PF_SHORT_INTERP, 7, bounds) != 0;
    if (!screened)
        for (int ph = 0; ph < 7; ++ph)
            make(ph);

    double best_num = corr;
    double best_den = d0;
    int best_phase = 0;
    int best_offset = 1;
    for (int ph = 0; ph < 7; ++ph) {
        for (int off = 0; off <= 1; ++off) {
            if (!made[ph]) {
                // The candidate's denominator is at least den_lo and its
                // clamped numerator at most num_hi; both sides of the
                // comparison are monotone in them.
                const PhaseBounds& b = bounds[ph];
                const float u_lo = off == 0 ? b.u0_lo : b.u40_lo;
                const double den_lo = static_cast<double>(sq(u_lo)) + static_cast<double>(b.e_lo);
                const double num_hi = b.num_hi[off] > 0.0f ? static_cast<double>(b.num_hi[off]) : 0.0;
                if (best_num * best_num * den_lo >= num_hi * num_hi * best_den)
                    continue;
                make(ph);
            }
            double num = nums[ph][off];
            if (num < 0.0)
                num = 0.0;
            const double den = off == 0 ? den0[ph] : den1[ph];
            if (best_num * best_num * den < num * num * best_den) {
                best_num = num;
                best_den = den;
                best_phase = ph + 1;
                best_offset = off;
            }
        }
    }
    if (best_num == 0.0 || !(best_den > 0.1) || 0.5 * energy * best_den > best_num * best_num)
        return 0;

    const std::int32_t delay = lambda + 1 - best_offset;
    alignas(32) float y[40];
    double num = best_num, den = best_den;
    if (best_phase == 0) {
        for (int j = 0; j < 40; ++j)
            y[j] = r[j - delay];
    } else {
        alignas(32) float y2[40];
        // A stored lag of 144 (P2 = 31 above Tmin 134, reused after an
        // erasure) gives a delay of up to 146, whose first long-filter term
        // lies one sample before the 152-sample history: it counts as zero,
        // like the always-zero memory that precedes the history.
        const std::int32_t bias = delay > G729_PF_HISTORY - 8 ? G729_PF_HISTORY + 8 - delay : 16;
        convolve_biased_f32(G729_PF_LONG_INTERP[best_phase - 1], 16, r + 8 - delay, 40 + bias, y2, 40,
                            bias);
        double num2 = 0.0;
        dot_product_f32_f64(r, y2, 40, &num2);
        if (num2 < 0.0)
            num2 = 0.0;
        float den2f = 0.0f;
        dot_product_f32(y2, y2, 40, &den2f);
        const double den2 = den2f;
        if (num2 * num2 * best_den < best_num * best_num * den2) {
            for (int j = 0; j < 40; ++j)
                y[j] = u[best_phase - 1][j + best_offset];
        } else {
            for (int j = 0; j < 40; ++j)
                y[j] = y2[j];
            num = num2;
            den = den2;
        }
    }
    const float g = num < den ? static_cast<float>(den / (gl * num + den)) : 1.0f / (1.0f + gl);
    for (int j = 0; j < 40; ++j)
        p[j] = g * r[j] + (1.0f - g) * y[j];
    return delay;
}

// What the short-term part of a subframe takes from its LP filter alone.
struct ShortTermShape {
    alignas(32) float den[32];
    alignas(32) float num[32];  // weighted numerator a[0..order], zeros after
    alignas(32) float h[40];    // impulse response of num / den, lh samples
};

// The shapes of `count` (1 or 2) subframes; two impulse responses are formed
// side by side.
void short_term_shapes(G729DecoderState* s, const float* const* a, int count, int lh, int order,
                       ShortTermShape* shape)
{
    const float* zero = g729_postfilter(s)->zero_mem + 30 - order;
    const float* den[2];
    const float* num[2];
    float* h[2];
    const float* mem[2] = {zero, zero};
    for (int c = 0; c < count; ++c) {
        g729_bandwidth_expand(a[c], s->pf_den_factor, order, shape[c].den);
        zero_f32(shape[c].num, 32);
        g729_bandwidth_expand(a[c], s->pf_num_factor, order, shape[c].num);
        den[c] = shape[c].den;
        num[c] = shape[c].num;
        h[c] = shape[c].h;
    }
    if (count == 2)
        synthesis_filter_pair_f32(den, order, num, h, lh, mem);
    else
        synthesis_filter_f32(den[0], order, num[0], h[0], lh, zero);
}

void subframe(G729DecoderState* s, std::int32_t lag, const float* syn, const ShortTermShape& shape,
              float* out, std::int32_t* voicing, int lh, int order, int mode)
{
    G729PostFilterState* pf = g729_postfilter(s);
    copy_f32(shape.num, pf->num_taps, 32);

    // The level of the unfiltered subframe, for the gain control at the end.
    double in_level = 0.0;
    for (int j = 0; j < 40; ++j)
        in_level += std::fabs(static_cast<double>(syn[j]));

    float* r = pf->residual + G729_PF_HISTORY;
    convolve_biased_f32(pf->num_taps, order + 1, syn, 40 + order, r, 40, order);

    alignas(32) float p[40];
    *voicing = 0;
    if (mode >= 2)
        *voicing = long_term(r, lag, s->pf_ltp_factor, p);
    else
        copy_f32(r, p, 40);

    // Short-term filter and tilt compensation.
    const float m1 = pf->syn_mem[29];
    const float* h = shape.h;
    double r0 = 0.0, r1 = 0.0;
    dot_product_f32_f64(h, h, lh, &r0);
    dot_product_f32_f64(h, h + 1, lh - 1, &r1);
    const double k = (r0 == 0.0 || r0 < std::fabs(r1)) ? 0.0 : -r1 / r0;
    float habs = 0.0f;
    for (int i = 0; i < lh; ++i)
        habs += std::fabs(h[i]);
    if (habs >= 1.0f)
        mul_const_inplace_f32(1.0f / habs, p, 40);
    alignas(32) float y[40];
    synthesis_filter_f32(shape.den, order, p, y, 40, pf->syn_mem + 30 - order);
    copy_f32(y + 10, pf->syn_mem, 30);
    const float kf = static_cast<float>(k);
    const float kt = kf <= 0.0f ? 0.9f * kf : 0.2f * kf;
    const float norm = 1.0f / (1.0f - std::fabs(kt));
    out[0] = (kt * m1 + y[0]) * norm;
    for (int j = 1; j < 40; ++j)
        out[j] = (kt * y[j - 1] + y[j]) * norm;

    // Gain control towards the level of the unfiltered subframe.
    float g0 = 0.0f;
    bool apply = true;
    if (in_level != 0.0) {
        float out_level = 0.0f;
        for (int j = 0; j < 40; ++j)
            out_level += std::fabs(out[j]);
        if (out_level == 0.0f) {
            pf->gain = 0.0f;
            apply = false;
        } else {
            g0 = static_cast<float>(in_level / out_level * 0.012499988f);
        }
    }
    if (apply)
        gain_control_f32(g0, 0.9875f, out, &pf->gain);

    move_f32(pf->residual + 40, pf->residual, G729_PF_HISTORY);
}

}  // namespace

void g729_postfilter_subframe(G729DecoderState* s, std::int32_t lag, const float* syn,
                              const float* a, float* out, std::int32_t* voicing, int lh,
                              int order, int mode)
{
    ShortTermShape shape;
    short_term_shapes(s, &a, 1, lh, order, &shape);
    subframe(s, lag, syn, shape, out, voicing, lh, order, mode);
}

void g729_postfilter_frame(G729DecoderState* s, G729FrameContext* ctx, float* out)
{
    int lh = 20;
    if (ctx->mode == G729_FRAME_11K8) {
        if (ctx->backward == 1 && ctx->dominance == 1) {
            s->pf_ltp_factor = std::fmax(s->pf_ltp_factor - 0.0125f, 0.0f);
            s->pf_den_factor = std::fmax(s->pf_den_factor - 0.035f, 0.0f);
            s->pf_num_factor = std::fmax(s->pf_num_factor - 0.0325f, 0.0f);
        } else {
            s->pf_ltp_factor = std::fmin(s->pf_ltp_factor + 0.0125f, 0.25f);
            s->pf_den_factor = std::fmin(s->pf_den_factor + 0.035f, 0.7f);
            s->pf_num_factor = std::fmin(s->pf_num_factor + 0.0325f, 0.65f);
        }
        lh = 32;
    } else {
        s->pf_den_factor = 0.7f;
        s->pf_num_factor = 0.55f;
        s->pf_ltp_factor = 0.5f;
    }
    s->voicing = 0;
    const float* a[2] = {ctx->a1, ctx->a2};
    ShortTermShape shape[2];
    short_term_shapes(s, a, 2, lh, ctx->order, shape);
    for (int k = 0; k < 2; ++k) {
        std::int32_t v = 0;
        subframe(s, ctx->lags[0], s->syn_hist + G729_SYN_HISTORY + 40 * k, shape[k], out + 40 * k, &v, lh,
                 ctx->order, ctx->mode);
        if (v != 0)
            s->voicing = v;
    }
}

void g729_postfilter_frame_a(G729DecoderState* s, G729FrameContext* ctx, const float* input,
                             float* out)
{
    for (int k = 0; k < 2; ++k) {
        const float* a = k == 0 ? ctx->a1 : ctx->a2;
        const float* in = input + 10 + 40 * k;
        std::int32_t tmin = ctx->lags[k] - 3;
        std::int32_t tmax = ctx->lags[k] + 3;
        if (tmax > 143) {
            tmin = 137;
            tmax = 143;
        }
        alignas(32) float num[11], den[11];
        g729_bandwidth_expand(a, 0.55f, 10, num);
        g729_bandwidth_expand(a, 0.7f, 10, den);

        float* r = s->a_residual + s->a_residual_pos;
        convolve_biased_f32(num, 11, in, 50, r, 40, 10);

        alignas(32) float p[40];
        copy_f32(r, p, 40);
        if (ctx->mode >= 2) {
            double c = 0.0;
            std::int32_t lag = 0;
            max_cross_corr_lag_f32(r, r - tmax, 40, tmax - tmin, &c, &lag);
            const std::int32_t delay = tmax - lag;
            if (c < 0.0)
                c = 0.0;
            double et = 0.0, e0 = 0.0;
            dot_product_f32_f64(r - delay, r - delay, 40, &et);
            et += 0.5;
            dot_product_f32_f64(r, r, 40, &e0);
            if (!(c * c < (e0 + 0.5) * et * 0.5)) {
                float g, g0;
                if (c <= et) {
                    g = static_cast<float>(0.5 * c / (et + 0.5 * c));
                    g0 = 1.0f - g;
                } else {
                    g0 = 0.6666667f;
                    g = 0.33333334f;
                }
                for (int j = 0; j < 40; ++j)
                    p[j] = g0 * r[j] + g * r[j - delay];
            }
        }

        alignas(32) float taps[22] = {};
        copy_f32(num, taps, 11);
        alignas(32) float h[22];
        static const float kZero[10] = {};
        synthesis_filter_f32(den, 10, taps, h, 22, kZero);
        double r0 = 0.0, r1 = 0.0;
        dot_product_f32_f64(h, h, 22, &r0);
        dot_product_f32_f64(h, h + 1, 21, &r1);
        const float kt = r1 <= 0.0 ? 0.0f : static_cast<float>(0.8 * r1 / r0);
        preemphasis_f32(kt, p, 40, &s->a_tilt_mem);

        float* y = out + 40 * k;
        synthesis_filter_f32(den, 10, p, y, 40, s->a_syn_mem);
        copy_f32(y + 30, s->a_syn_mem, 10);

        double eo = 0.0;
        dot_product_f32_f64(y, y, 40, &eo);
        if (eo == 0.0) {
            s->a_gain = 0.0f;
        } else {
            double ei = 0.0;
            dot_product_f32_f64(in, in, 40, &ei);
            const float g0 = ei > 0.0 ? static_cast<float>(std::sqrt(ei / eo) * 0.100000024f) : 0.0f;
            gain_control_f32(g0, 0.9f, y, &s->a_gain);
        }
        move_f32(s->a_residual + 40, s->a_residual, G729_PFA_HISTORY);
    }
    copy_f32(input + 80, s->a_in_mem, 10);
}
