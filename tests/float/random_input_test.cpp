// Every encoder-side primitive, the correlations and the FFT on full-scale
// random data in buffers of exactly the documented sizes, so that a read or
// write outside them shows up under the address sanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "primitives/float/float_prims.h"

namespace {

using Vec = std::vector<float>;

// The seed is fixed and gtest builds a new fixture for each test, so a test draws the same
// sequence whether it runs alone or with the others. An extra draw inside a loop shifts the inputs
// of everything after it.
class RandomInput : public ::testing::Test {
protected:
    std::mt19937 rng{2024};
    // The vector holds exactly n elements, so the first access past the documented size is already
    // out of bounds.
    Vec full_scale(std::size_t n)
    {
        std::uniform_real_distribution<float> u(-32768.0f, 32767.0f);
        Vec v(n);
        for (float& x : v)
            x = u(rng);
        return v;
    }
    Vec within(std::size_t n, float lo, float hi)
    {
        std::uniform_real_distribution<float> u(lo, hi);
        Vec v(n);
        for (float& x : v)
            x = u(rng);
        return v;
    }
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
};

bool finite(const Vec& v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

TEST_F(RandomInput, LspSearchesAndQuantisers)
{
    for (int trial = 0; trial < 50; ++trial) {
        // Random coefficients need not form a stable filter, so the test asks for an OK status and
        // finite values, not for a correct set of roots.
        Vec a = within(11, -3.0f, 3.0f);
        a[0] = 1.0f;
        const Vec prev = within(10, -1.0f, 1.0f);
        Vec lsp(10);
        ASSERT_EQ(lpc_to_lsp_grid51_f32(a.data(), prev.data(), lsp.data()), PRIM_OK);
        ASSERT_EQ(lpc_to_lsp_grid61_f32(a.data(), prev.data(), lsp.data()), PRIM_OK);
        ASSERT_TRUE(finite(lsp));

        Vec q = within(10, -1.0f, 1.0f);
        // LSP are cosines of rising frequencies, so a plausible vector falls from first to last.
        std::sort(q.begin(), q.end(), std::greater<float>());
        const Vec memory = within(40, 0.0f, 3.0f);
        Vec residual(10), quantised(10);
        std::int32_t words[2];
        ASSERT_EQ(lsp_quantize_f32(q.data(), memory.data(), residual.data(), quantised.data(), words),
                  PRIM_OK);
        ASSERT_TRUE(finite(quantised));
        ASSERT_LT(words[0], 256);
        ASSERT_LT(words[1], 1024);

        Vec mem = memory;
        // These LSF are neither sorted nor limited to 0..pi, yet the three indices must stay
        // inside ranges of 2, 32 and 16.
        const Vec lsf = within(10, -10.0f, 10.0f);
        std::int32_t ix[3];
        ASSERT_EQ(sid_lsp_quantize_f32(lsf.data(), mem.data(), quantised.data(), ix), PRIM_OK);
        ASSERT_TRUE(ix[0] >= 0 && ix[0] <= 1 && ix[1] >= 0 && ix[1] < 32 && ix[2] >= 0 && ix[2] < 16);

        const Vec target = full_scale(10), w = within(10, 0.0f, 100.0f);
        float d1, d2[2];
        std::int32_t i1, i2[2];
        ASSERT_EQ(lsp_vq_stage1_f32(target.data(), &d1, &i1), PRIM_OK);
        ASSERT_EQ(lsp_vq_stage2_f32(target.data(), i1, w.data(), d2, i2), PRIM_OK);
        ASSERT_TRUE(i1 >= 0 && i1 < 128 && i2[0] >= 0 && i2[0] < 32 && i2[1] >= 0 && i2[1] < 32);
    }
}

TEST_F(RandomInput, PitchHelpersAndNoise)
{
    for (int trial = 0; trial < 30; ++trial) {
        // The 143 samples before the passed pointer are history: a lag of 143 at the first sample
        // reads ws[0]. The other 80 are the frame.
        const Vec ws = full_scale(143 + 80);
        std::int32_t lag = 0;
        ASSERT_EQ(open_loop_pitch_f32(ws.data() + 143, &lag), PRIM_OK);
        ASSERT_TRUE(lag >= 20 && lag <= 143);

        // hi may equal lo. The range [lo, hi) is then empty, as with lo = hi = 50, and the check
        // below can pass only with a lag of 0.
        const int lo = pick(1, 100), hi = pick(lo, 143), step = pick(1, 5);
        float m;
        max_autocorr_lag_even_f32(ws.data() + 143, lo, hi, step, &m, &lag);
        ASSERT_TRUE(lag == 0 || (lag >= lo && lag < hi));

        const int n = pick(1, 80);
        const Vec h = full_scale(n);
        Vec y = full_scale(n);
        ASSERT_EQ(filtered_excitation_update_f32(h.data(), y.data(), n, 0.5f), PRIM_OK);
        float dot;
        ASSERT_EQ(dot_product_even_f32(h.data(), y.data(), n, &dot), PRIM_OK);

        const int past = pick(1, 40);
        // Each lag beyond the first needs one more sample of history: past = 40 and n = 80 take 39
        // + 80 = 119 floats, with the pointer at index 39.
        const Vec hist = full_scale(past - 1 + n);
        Vec dst(past);
        cross_correlation_past_f32(h.data(), n, hist.data() + past - 1, dst.data(), past);
        ASSERT_TRUE(finite(dst));

        std::int16_t seed = static_cast<std::int16_t>(pick(-32768, 32767));
        Vec noise(pick(1, 200));
        ASSERT_EQ(gauss_noise_f32(&seed, noise.data(), static_cast<std::int32_t>(noise.size())), PRIM_OK);
        ASSERT_TRUE(std::all_of(noise.begin(), noise.end(), [](float x) { return std::fabs(x) <= 6; }));
    }
}

TEST_F(RandomInput, CodebookSearches)
{
    for (int trial = 0; trial < 30; ++trial) {
        const Vec h = full_scale(40);
        Vec d = full_scale(40);
        Vec matrix(FCB_MATRIX_4PULSE_SIZE), code(40), y(40);
        std::int32_t words[5];
        // The budget may be zero or negative on entry; the search must still return a valid code
        // and indices.
        std::int32_t budget = pick(-100, 200);
        auto codes_ok = [&] {
            return std::all_of(code.begin(), code.end(), [](float c) { return std::fabs(c) <= 3; });
        };
        ASSERT_EQ(fcb_correlation_matrix_4pulse_f32(h.data(), matrix.data()), PRIM_OK);
        ASSERT_EQ(fcb_search_4pulse_f32(d.data(), matrix.data(), code.data(), words, &budget, 40), PRIM_OK);
        ASSERT_TRUE(codes_ok() && words[0] < 1 << 13 && words[1] < 16);
        // Built again so that the fast search starts from a fresh matrix, whatever the search
        // before it did to the buffer.
        ASSERT_EQ(fcb_correlation_matrix_4pulse_f32(h.data(), matrix.data()), PRIM_OK);
        ASSERT_EQ(fcb_search_4pulse_fast_f32(d.data(), matrix.data(), code.data(), words), PRIM_OK);
        ASSERT_TRUE(codes_ok() && words[0] < 1 << 13 && words[1] < 16);

        Vec m2(FCB_MATRIX_2PULSE_SIZE);
        ASSERT_EQ(fcb_correlation_matrix_2pulse_f32(h.data(), m2.data()), PRIM_OK);
        ASSERT_EQ(fcb_search_2pulse_f32(d.data(), m2.data(), h.data(), code.data(), y.data(), words),
                  PRIM_OK);
        ASSERT_TRUE(codes_ok() && finite(y) && words[0] < 1 << 9 && words[1] < 4);

        const Vec res = full_scale(40);
        d = full_scale(40);
        ASSERT_EQ(fcb_search_high_rate_f32(trial & 1, d.data(), res.data(), h.data(), code.data(),
                                           y.data(), words),
                  PRIM_OK);
        ASSERT_TRUE(codes_ok() && finite(y));
        // On odd trials word 0 must be below 5 * 1024 = 5120, word 1 below 1024 and the rest below
        // 128; on even trials all five must be below 128.
        for (int t = 0; t < 5; ++t)
            ASSERT_LT(words[t], (trial & 1) && t == 0 ? 5 << 10 : (trial & 1) && t == 1 ? 1 << 10 : 1 << 7);

        const Vec terms = full_scale(5);
        // The largest starts put the windows at the far end: 4 + 4 = 8 and 8 + 8 = 16 for the
        // first search, 2 + 6 = 8 on both axes for the second.
        const std::int32_t start8[2] = {pick(0, 4), pick(0, 8)}, start6[2] = {pick(0, 2), pick(0, 2)};
        std::int32_t rows[2];
        ASSERT_EQ(gain_vq_search_4x8_f32(terms.data(), 1000.0f, start8, rows, trial & 1), PRIM_OK);
        ASSERT_TRUE(rows[0] >= start8[0] && rows[0] < start8[0] + 4 && rows[1] >= start8[1] &&
                    rows[1] < start8[1] + 8);
        ASSERT_EQ(gain_vq_search_6x6_f32(terms.data(), 1000.0f, start6, rows, trial & 1), PRIM_OK);
        ASSERT_TRUE(rows[0] >= start6[0] && rows[0] < start6[0] + 6 && rows[1] >= start6[1] &&
                    rows[1] < start6[1] + 6);
    }
}

TEST_F(RandomInput, CorrelationsAndFft)
{
    for (int trial = 0; trial < 20; ++trial) {
        // The two are drawn independently, so there can be more lags than samples; a lag with no
        // overlap must still come out finite.
        const int len = pick(1, 1500), lags = pick(1, 1500);
        const Vec x = full_scale(len);
        Vec r(lags);
        ASSERT_EQ(autocorrelation_f32(x.data(), len, r.data(), lags), PRIM_OK);
        ASSERT_TRUE(finite(r));

        // With lengths of at most 1500, a low of 2000 starts beyond any overlap, and -2000 with a
        // short output ends before it.
        const int len2 = pick(1, 1500), dst_len = pick(1, 3000), low = pick(-2000, 2000);
        const Vec x2 = full_scale(len2);
        Vec c(dst_len);
        ASSERT_EQ(cross_correlation_f32(x.data(), len, x2.data(), len2, c.data(), dst_len, low), PRIM_OK);
        ASSERT_TRUE(finite(c));

        // Order 0 is a transform of one sample and order 14 one of 16384. The flags take turns, so
        // 20 trials use each of them five times.
        const int order = pick(0, 14);
        RealFftSpec* spec = nullptr;
        const std::int32_t flags[4] = {1, 2, 4, 8};
        ASSERT_EQ(real_fft_create(&spec, order, flags[trial % 4], 0), PRIM_OK);
        const Vec s = full_scale(std::size_t{1} << order);
        Vec f(s.size()), back(s.size());
        ASSERT_EQ(real_fft_forward(s.data(), f.data(), spec, nullptr), PRIM_OK);
        ASSERT_EQ(real_fft_inverse(f.data(), back.data(), spec, nullptr), PRIM_OK);
        ASSERT_TRUE(finite(back));
        ASSERT_EQ(mul_pack_conj_f32(f.data(), back.data(), static_cast<std::int32_t>(f.size())), PRIM_OK);
        ASSERT_EQ(real_fft_release(spec), PRIM_OK);
    }
}

}  // namespace
