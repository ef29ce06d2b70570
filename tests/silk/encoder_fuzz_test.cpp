// Full-scale random input through every routine of the encoder's quantisation
// road: nothing may read or write out of bounds, overflow a signed integer or
// hand back a non-finite value (the sanitizer build checks the first two).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codec/silk/internal.h"

namespace {

// Drives the quantisation routines with seeded random data in four tests, from single float
// primitives up to the two frame-level steps. Each test owns a generator with a fixed seed, so a
// failure comes back on the next run; adding, removing or moving a draw changes the values drawn
// after it in that test. Results are often passed straight on, such as an autocorrelation into the
// recursions or fitted taps into their quantiser, so later calls see both raw noise and their
// neighbours' output. The checks ask for finite values and legal index ranges, not for exact
// results.
class Random {
public:
    explicit Random(std::uint32_t seed) : rng_(seed) {}
    float real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }
    int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    // Takes all 32 bits of the generator, so negative numbers and both ends of the integer range
    // can occur: 0xFFFFFFFF becomes -1.
    std::int32_t word() { return static_cast<std::int32_t>(rng_()); }
    std::vector<float> signal(std::size_t n) {
        std::vector<float> v(n);
        for (auto& x : v) x = real(-32768.0f, 32767.0f);
        return v;
    }

private:
    std::mt19937 rng_;
};

// A failed ASSERT returns from this helper only, so a call reports its first bad element and the
// calling test carries on.
void expect_finite(const float* v, std::size_t n, const char* what) {
    for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(std::isfinite(v[i])) << what << " [" << i << "]";
}

TEST(SilkEncoderFuzz, FloatPrimitivesAndSupport) {
    Random r(1);
    for (int trial = 0; trial < 30; ++trial) {
        // A multiple of 4 from 4 to 480, so n / 2 is a whole, even count of at most 240.
        const std::int32_t n = 4 * r.integer(1, 120);
        const auto x = r.signal(static_cast<std::size_t>(2 * n + 32));
        std::vector<float> out(static_cast<std::size_t>(2 * n + 32));
        float a[16];
        for (auto& v : a) v = r.real(-2.0f, 2.0f);
        for (std::int32_t order : {6, 8, 10, 12, 14, 16}) {
            silk_lpc_analysis_filter(out.data(), a, x.data(), n, order);
            expect_finite(out.data(), static_cast<std::size_t>(n), "analysis filter");
        }
        float g = 0.0f;
        // Taps of up to 2 in size mostly describe unstable filters; the gain must be finite for
        // them too.
        silk_lpc_inverse_pred_gain_float(&g, a, 16);
        ASSERT_TRUE(std::isfinite(g));
        silk_sine_window(out.data(), x.data(), 1 + trial % 2, n);
        expect_finite(out.data(), static_cast<std::size_t>(n), "sine window");
        float c[17];
        // 17 values are lags 0 to 16, what an order 16 recursion needs. The signal may be shorter
        // than that, down to 4 samples.
        silk_autocorrelation(c, x.data(), n, 17);
        expect_finite(c, 17, "autocorrelation");
        float lev[16], k[16];
        silk_levinson_durbin(lev, c, 16);
        expect_finite(lev, 16, "levinson");
        ASSERT_TRUE(std::isfinite(silk_schur(k, c, 16)));
        silk_bandwidth_expand(a, 16, 0.99f);
        float state[4] = {};
        // Three floats for each of the at most 240 samples asked of the decimators.
        float scratch[3 * 240];
        // Both decimators share `state`, so the second starts from what the first left there.
        silk_decimate2_coarse(x.data(), state, out.data(), scratch, n / 2);
        silk_decimate2_coarsest(x.data(), state, out.data(), scratch, n / 2);
        expect_finite(out.data(), static_cast<std::size_t>(n / 2), "decimators");

        float w[25];
        for (auto& v : w) v = r.real(-1e9f, 1e9f);
        float cv[5], vv[5];
        for (int i = 0; i < 5; ++i) {
            cv[i] = r.real(-4.0f, 4.0f);
            vv[i] = r.real(-1e9f, 1e9f);
        }
        // The random matrix is neither symmetric nor positive definite, so it is no real
        // covariance; the energy must come out above zero all the same.
        ASSERT_GT(silk_residual_energy_covar(cv, w, vv, r.real(0.0f, 1e12f), 5), 0.0f);
        float coefs[2][16];
        for (auto& row : coefs) {
            for (auto& v : row) v = r.real(-1.0f, 1.0f);
        }
        const float gains[4] = {r.real(1, 3e4f), r.real(1, 3e4f), r.real(1, 3e4f), r.real(1, 3e4f)};
        // Four subframes of 120 samples, each with 16 more for the order 16 predictor: 544 in all.
        const auto sub = r.signal(4 * (120 + 16));
        float e[4];
        silk_residual_energies(e, sub.data(), coefs, gains, 120, 16);
        expect_finite(e, 4, "residual energies");
        std::vector<float> sortable = r.signal(64);
        std::int32_t idx[16];
        // Only the first 16 of the 64 values have to end up in order, and `idx` has room for just
        // those.
        silk_insertion_sort_increasing(sortable.data(), idx, 64, 16);
        for (int i = 1; i < 16; ++i) ASSERT_LE(sortable[i - 1], sortable[i]);
    }
}

TEST(SilkEncoderFuzz, LpcAnalysisAndNlsfRoutines) {
    Random r(2);
    for (int trial = 0; trial < 30; ++trial) {
        const std::int32_t d = trial % 2 ? 16 : 10;
        // Five milliseconds of samples plus d more for the predictor: 50 at order 10, 136 at order
        // 16. The signal holds four such blocks.
        const std::int32_t n = 5 * (trial % 2 ? 24 : 8) + d;
        const auto x = r.signal(static_cast<std::size_t>(4 * n));
        float a[16];
        ASSERT_TRUE(std::isfinite(silk_burg_lpc(a, x.data(), n, 4, 2.5e-5f, d)));
        expect_finite(a, static_cast<std::size_t>(d), "burg");
        float prev[16];
        // Evenly spaced and strictly inside 0 to 1, hence a valid ascending vector: 1/11 to 10/11
        // at order 10.
        for (std::int32_t i = 0; i < d; ++i) prev[i] = (i + 1.0f) / (d + 1.0f);
        float nlsf[16];
        // Starts outside the accepted 0 to 4, so the check fails if the routine never writes it.
        std::int32_t interp = -1;
        silk_find_lpc(nlsf, &interp, prev, 1, d, x.data(), n);
        ASSERT_GE(interp, 0);
        ASSERT_LE(interp, 4);
        for (std::int32_t i = 0; i < d; ++i) ASSERT_TRUE(nlsf[i] >= 0.0f && nlsf[i] <= 1.0f);

        std::int32_t wild[16], q15[16];
        for (auto& v : wild) v = r.word();
        silk_lpc_to_nlsf(q15, wild, d);
        for (std::int32_t i = 0; i < d; ++i) ASSERT_TRUE(q15[i] >= 0 && q15[i] <= 32767);
        float fa[16];
        for (auto& v : fa) v = r.real(-40000.0f, 40000.0f);
        silk_lpc_to_nlsf_float(nlsf, fa, d);
        silk_nlsf_to_lpc_stable_float(fa, nlsf, d);
        expect_finite(fa, static_cast<std::size_t>(d), "nlsf to lpc");

        float raw[16], w[16];
        for (std::int32_t i = 0; i < d; ++i) raw[i] = r.real(0.0f, 1.0f);
        // Still unsorted here, so neighbouring distances may be negative; the weights must be
        // finite even then.
        silk_nlsf_weights_laroia(w, raw, d);
        expect_finite(w, static_cast<std::size_t>(d), "laroia");
        std::sort(raw, raw + d);
        // Computed again because sorting moved the values: the quantiser below needs weights that
        // belong to the sorted vector.
        silk_nlsf_weights_laroia(w, raw, d);
        std::int32_t idx[10];
        silk_nlsf_msvq_encode(idx, raw, silk_nlsf_codebook_float(d, trial & 1), prev, w, r.real(0.0f, 0.01f),
                              r.real(0.0f, 0.3f), r.integer(1, 16), d, r.integer(0, 1));
        // Same arguments as the float codebook used for encoding, so its stage sizes bound the
        // indices just written.
        const SilkNlsfCodebook* cb = silk_nlsf_codebook(d, trial & 1);
        for (std::int32_t s = 0; s < cb->stage_count; ++s) {
            ASSERT_TRUE(idx[s] >= 0 && idx[s] < cb->stages[s].vector_count);
        }
    }
}

TEST(SilkEncoderFuzz, GainAndLtpRoutines) {
    Random r(3);
    for (int trial = 0; trial < 40; ++trial) {
        std::int32_t g[4], idx[4];
        for (auto& v : g) v = r.word();
        std::int32_t running = r.integer(-100, 100);
        silk_quantize_gains(idx, g, &running, trial & 1);
        // The first index may reach 63 when coded on its own (even trials). On odd trials, and for
        // the other three subframes, the limit is 44.
        for (int k = 0; k < 4; ++k) ASSERT_TRUE(idx[k] >= 0 && idx[k] <= ((trial & 1) || k ? 44 : 63));

        const std::int32_t khz = 8 * (1 + trial % 3), L = 20 * khz, n = 5 * khz;
        const auto res = r.signal(static_cast<std::size_t>(2 * L + 2 * khz));
        std::int32_t lags[4];
        // The longest lag stays below L: 144 against 160 at 8 kHz.
        for (auto& v : lags) v = r.integer(2 * khz, 18 * khz);
        const float weights[4] = {r.real(1e-9f, 1.0f), r.real(1e-9f, 1.0f), r.real(1e-9f, 1.0f), r.real(1e-9f, 1.0f)};
        // Five taps for each of four subframes, and a 5 by 5 weight matrix for each.
        float taps[20], w[100], gain = 0.0f;
        silk_find_ltp(taps, w, &gain, res.data(), res.data() + L / 2, lags, weights, n, L);
        expect_finite(taps, 20, "ltp taps");
        expect_finite(w, 100, "ltp weights");
        ASSERT_TRUE(std::isfinite(gain));
        std::int32_t ltp_idx[4], per = -1;
        silk_quantize_ltp_gains(taps, ltp_idx, &per, w, r.real(0.0f, 0.05f), trial & 1);
        ASSERT_TRUE(per >= 0 && per <= 2);

        float m[25], b[5], x[5];
        for (auto& v : m) v = r.real(-1e6f, 1e6f);
        for (int i = 0; i < 5; ++i) {
            // Mirrors the upper triangle into the lower, for instance m[2] into m[10]. The result
            // is symmetric but may be indefinite, which the solver must survive.
            for (int j = 0; j < i; ++j) m[5 * i + j] = m[5 * j + i];
            b[i] = r.real(-1e6f, 1e6f);
        }
        silk_solve_ldl(m, 5, b, x);
        expect_finite(x, 5, "ldl");
    }
}

TEST(SilkEncoderFuzz, FramePipelineSteps) {
    // The steps that read the encoder state and frame control, on a random
    // signal with random but admissible settings.
    Random r(4);
    for (int trial = 0; trial < 12; ++trial) {
        const std::int32_t khz = std::array<std::int32_t, 4>{8, 12, 16, 24}[trial % 4];
        const std::int32_t L = 20 * khz, p = khz == 8 ? 10 : 16;
        auto st = std::make_unique<SilkEncoderState>();
        std::memset(st.get(), 0, sizeof(SilkEncoderState));
        st->frame_length = L;
        st->subframe_length = L / 4;
        st->predict_lpc_order = p;
        st->use_interpolated_nlsfs = trial & 1;
        st->nlsf_survivors = r.integer(2, 16);
        st->mu_ltp = 0.02f;
        st->packet_size_ms = 20 * r.integer(1, 5);
        st->packet_loss_percent = r.integer(0, 100);
        st->speech_activity = r.real(0.0f, 1.0f);
        st->nsq_states = r.integer(1, 4);
        for (std::int32_t i = 0; i < p; ++i) st->prev_nlsf_q[i] = (i + 1.0f) / (p + 1.0f);
        const auto xb = r.signal(1080);
        std::copy(xb.begin(), xb.end(), st->x_buffer);
        // Zeroed first, so entries that a step leaves unwritten still pass the finite checks
        // below.
        SilkEncoderFrameControl fc{};
        fc.ix.signal_type = r.integer(0, 1);
        for (int k = 0; k < 4; ++k) {
            fc.gains[k] = r.real(1.0f, 32767.0f);
            fc.pitch_lags[k] = r.integer(3 * khz, 18 * khz);
        }
        fc.sparseness = r.real(0.0f, 1.0f);
        fc.current_snr_db = r.real(5.0f, 40.0f);
        fc.input_tilt = r.real(-1.0f, 1.0f);
        const auto residual = r.signal(static_cast<std::size_t>(2 * L + 2 * khz));
        // Runs before the gain step, on the gains as drawn above; both calls work on the same
        // `fc`.
        silk_find_pred_coefs(st.get(), &fc, residual.data());
        silk_process_gains(st.get(), &fc);
        // Covers both rows of 16 coefficients in one run, including those past the order when p is
        // 10.
        expect_finite(&fc.pred_coef[0][0], 32, "prediction");
        expect_finite(fc.ltp_coef, 20, "ltp");
        expect_finite(fc.gains, 4, "gains");
        expect_finite(fc.res_nrg, 4, "residual energies");
        ASSERT_TRUE(std::isfinite(fc.lambda));
        ASSERT_TRUE(std::isfinite(fc.ltp_pred_cod_gain));
    }
}

}  // namespace
