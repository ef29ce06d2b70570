// 11.8 kbit/s backward-adaptive filtering, pitch tracking and the
// forward/backward statistics kept by every variant but A.
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "codec/g729/internal.h"

void g729_bandwidth_expand(const float* src, float g, int order, float* dst)
{
    long double power = 1.0L;
    dst[0] = src[0];
    for (int i = 1; i <= order; ++i) {
        power *= g;
        dst[i] = static_cast<float>(power * src[i]);
    }
}

bool g729_filter_is_stable(const float* a, int order)
{
    // Step-down recursion: the filter is stable when every reflection
    // coefficient lies strictly inside the unit interval. The polynomial is
    // kept unnormalised (its leading term shrinks by 1 - k^2 each step).
    long double c[31] = {};
    for (int i = 0; i <= order; ++i)
        c[i] = a[i];
    for (int m = order; m >= 1; --m) {
        const long double k = c[m] / c[0];
        if (!(std::fabs(k) < 1.0L))
            return false;
        long double next[31] = {};
        for (int i = 0; i < m; ++i)
            next[i] = c[i] - k * c[m - i];
        for (int i = 0; i < m; ++i)
            c[i] = next[i];
    }
    return true;
}

void g729_switch_backward_filter(float* pair, float* last, float* switch_factor)
{
    float x = *switch_factor - 0.1f;
    if (x < 0.0f)
        x = 0.0f;
    float* first = pair;
    float* second = pair + 31;
    for (int i = 0; i < 31; ++i) {
        second[i] = (1.0f - x) * second[i] + x * last[i];
        first[i] = 0.5f * (last[i] + second[i]);
        last[i] = second[i];
    }
    *switch_factor = x;
}

void g729_stabilise_backward_pair(float* pair, const float* stable)
{
    // A blend of stable filters (with the last filter while switching, with
    // the concealment filter after an erasure) need not be stable, and an
    // unstable order-30 recursion runs to infinity within a few frames. Such
    // a filter gives way to the last analysed filter, which the stability
    // limit of the recursion keeps stable, expanded as every backward filter.
    // The encoder synthesises through the same rule, or its reconstruction
    // and the decoder's output part ways from the first such frame on.
    for (float* a : {pair, pair + 31})
        if (!g729_filter_is_stable(a, 30))
            g729_bandwidth_expand(stable, 0.98f, 30, a);
}

void g729_track_pitch(std::int32_t* lag, std::int32_t* fraction, std::int32_t* prev,
                      std::int32_t* count, std::int32_t* stable_lag, std::int32_t* stable_fraction)
{
    const std::int32_t d = std::abs(*lag - *prev);
    if (d <= 4) {
        *count = *count + 1 < 7 ? *count + 1 : 7;
        *stable_lag = *lag;
        *stable_fraction = *fraction;
        *prev = *lag;
        return;
    }
    const std::int32_t small = *lag < *prev ? *lag : *prev;
    const std::int32_t large = *lag < *prev ? *prev : *lag;
    std::int32_t m = d;
    for (int k = 2; k <= 4; ++k) {
        const std::int32_t dist = std::abs(k * small - large);
        if (dist < m)
            m = dist;
    }
    if (m <= 4) {
        if (*count > 0) {
            *lag = *stable_lag;
            *fraction = *stable_fraction;
        }
        *count = *count - 1 > 0 ? *count - 1 : 0;
        *prev = *lag;
    } else {
        *count = 0;
        *stable_lag = *lag;
        *stable_fraction = *fraction;
        *prev = *lag;
    }
}

void g729_update_mode_counts(std::int32_t* flag, std::int32_t b, std::int32_t* backward_count,
                             std::int32_t* forward_count)
{
    if (b == 1)
        *backward_count += 1;
    else
        *forward_count += 1;
    *flag = 0;
    if (*backward_count + *forward_count >= 100) {
        *backward_count >>= 1;
        *forward_count >>= 1;
    } else if (*backward_count + *forward_count <= 9) {
        return;
    }
    if (4 * *forward_count < *backward_count)
        *flag = 1;
}

float g729_energy_db(const float* x, int n)
{
    double sum = 0.0;
    dot_product_f32_f64(x, x, n, &sum);
    const double e = sum + 0.0001;
    const int k = static_cast<int>(std::log10(e) * 3.321928);
    if (k <= 3)
        return 0.005f;
    if (e > 2147483647.0)
        return 93.1814f;
    // Only the leading bits of the energy count: a coarse level.
    const std::uint32_t mask = 0xFFFFFFFFu << (k - 4);
    const std::uint32_t kept = static_cast<std::uint32_t>(static_cast<std::int64_t>(e)) & mask;
    return static_cast<float>(10.0 * std::log10(static_cast<double>(kept)));
}

void g729_backward_filter(const float* history, HybridWindowState* window, float* levinson_result,
                          float* levinson_reflection, float* stable, float* a)
{
    alignas(32) float r[31];
    hybrid_window_autocorr_f32(history, r, window);
    mul_inplace_f32(G729_BACKWARD_LAG_WINDOW, r + 1, 30);
    if (r[0] < 1.0f)
        r[0] = 1.0f;
    float k[30];
    float err = 0.0f;
    if (levinson_durbin_f32(r, 30, a, k, &err) == PRIM_WARN_OVERFLOW) {
        copy_f32(levinson_result, a, 31);
    } else {
        copy_f32(a, levinson_result, 31);
        levinson_reflection[0] = k[0];
        levinson_reflection[1] = k[1];
    }
    g729_keep_stable_filter(a, stable);
    g729_bandwidth_expand(a, 0.98f, 30, a);
}

void g729_keep_stable_filter(float* a, float* stable)
{
    bool large = false;
    for (int i = 0; i <= 30; ++i)
        large = large || a[i] >= 8.0f;
    if (large)
        copy_f32(stable, a, 31);
    else
        copy_f32(a, stable, 31);
}

void g729_backward_analysis(G729DecoderState* s, G729FrameContext* ctx)
{
    if (s->prev_erased)
        s->voicing = s->saved_voicing;
    alignas(32) float a[31];
    g729_backward_filter(s->syn_hist, g729_hybrid(s), s->prev_bwd_result, s->prev_refl, s->stable_bwd_filter, a);
    if (ctx->backward == 1 && s->blend_weight != 0.0f)
        weighted_sum_f32(a, 1.0f - s->blend_weight, s->conceal_filter, s->blend_weight, a, 31);
    if (ctx->erased && !s->prev_erased && s->prev_mode == G729_FRAME_11K8)
        copy_f32(a, s->conceal_filter, 31);
    copy_f32(a, ctx->bwd, 31);
}

void g729_update_statistics(G729DecoderState* s, G729FrameContext* ctx)
{
    const float level = g729_energy_db(s->syn_hist + G729_SYN_HISTORY, 80);
    ctx->dominance = 0;
    if (level >= 40.0f)
        g729_update_mode_counts(&ctx->dominance, ctx->backward, &s->backward_frames, &s->forward_frames);
    s->prev_erased = ctx->erased;
    s->prev_backward = ctx->backward;
    s->saved_voicing = s->voicing;
    if (ctx->erased) {
        s->blend_weight = 1.0f;
    } else if (ctx->backward) {
        float w = s->blend_weight - (ctx->dominance ? 0.1f : 0.5f);
        s->blend_weight = w < 0.0f ? 0.0f : w;
    } else {
        s->blend_weight = 0.0f;
    }
}
