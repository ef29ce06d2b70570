#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "codec/silk/internal.h"
#include "tests/support/support.h"

namespace {

// Root-mean-square difference in dB between the spectra of two all-pole
// filters 1 / (1 - sum a z^-k), over 256 frequencies.
double spectral_distortion(const float* a, const float* b, int d) {
    double acc = 0.0;
    for (int k = 0; k < 256; ++k) {
        const double w = M_PI * (k + 0.5) / 256;
        double ra = 1, ia = 0, rb = 1, ib = 0;
        for (int j = 0; j < d; ++j) {
            ra -= a[j] * std::cos(w * (j + 1));
            ia += a[j] * std::sin(w * (j + 1));
            rb -= b[j] * std::cos(w * (j + 1));
            ib += b[j] * std::sin(w * (j + 1));
        }
        const double diff = 10 * std::log10((rb * rb + ib * ib) / (ra * ra + ia * ia));
        acc += diff * diff;
    }
    return std::sqrt(acc / 256);
}

// Short-term predictors of the active 20 ms frames of real speech at khz kHz,
// as the encoder's LPC analysis finds them.
std::vector<std::vector<float>> speech_predictors(std::int32_t khz, double seconds) {
    const std::int32_t n = 20 * khz, d = khz == 8 ? 10 : 16;
    const auto pcm = testsupport::speech_at(khz * 1000, seconds);
    std::vector<std::vector<float>> out;
    for (std::size_t s = 0; s + static_cast<std::size_t>(n) <= pcm.size(); s += static_cast<std::size_t>(n)) {
        std::vector<float> x(pcm.begin() + static_cast<long>(s), pcm.begin() + static_cast<long>(s) + n);
        if (silk_energy(x.data(), n) < 1e4 * n) continue;
        std::vector<float> a(static_cast<std::size_t>(d));
        silk_burg_lpc(a.data(), x.data(), n, 1, 2.5e-5f, d);
        silk_bandwidth_expand(a.data(), d, 0.99995f);
        out.push_back(a);
    }
    return out;
}

TEST(SilkLpcToNlsf, SpeechFiltersRoundTripThroughTheirNlsfs) {
    for (std::int32_t khz : {8, 16}) {
        const int d = khz == 8 ? 10 : 16;
        double sum = 0.0, worst = 0.0;
        const auto filters = speech_predictors(khz, 4.0);
        for (const auto& a : filters) {
            float nlsf[16], back[16];
            silk_lpc_to_nlsf_float(nlsf, a.data(), d);
            for (int i = 1; i < d; ++i) ASSERT_GT(nlsf[i], nlsf[i - 1]);
            silk_nlsf_to_lpc_stable_float(back, nlsf, d);
            const double sd = spectral_distortion(a.data(), back, d);
            sum += sd;
            worst = std::max(worst, sd);
        }
        const double mean = sum / static_cast<double>(filters.size());
        RecordProperty("round_trip_sd_db_" + std::to_string(khz) + "k", std::to_string(mean));
        EXPECT_LT(mean, 0.2) << khz;
        EXPECT_LT(worst, 1.5) << khz;
    }
}

TEST(SilkLpcToNlsf, SpecialFilters) {
    std::int32_t nlsf[16];
    // No prediction: the lines of 1 +- z^-17 lie evenly between 0 and pi.
    std::int32_t flat[16] = {};
    silk_lpc_to_nlsf(nlsf, flat, 16);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(nlsf[i], (i + 1) * 32768 / 17, 8) << i;
    // A predictor summing above 1 makes the sum polynomial negative at 0 Hz:
    // the first line is 0 and the search goes on with the difference polynomial.
    std::int32_t rising[16];
    for (auto& v : rising) v = 65536;
    silk_lpc_to_nlsf(nlsf, rising, 16);
    EXPECT_EQ(nlsf[0], 0);
    // A filter whose roots cannot be found even after thirty expansions gives
    // the flat vector, multiples of 32768 / 17.
    std::int32_t wild[16];
    for (auto& v : wild) v = -4 * 65536;
    silk_lpc_to_nlsf(nlsf, wild, 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(nlsf[i], (i + 1) * 1927) << i;
}

TEST(SilkNlsfFloat, InterpolationTruncatesItsFactorToQuarters) {
    const float x0[2] = {0.25f, 0.5f};
    const float x1[2] = {0.5f, 0.75f};
    float out[2];
    silk_interpolate_float(out, x0, x1, 0.3f, 2);  // 0.3 * 4 = 1.2: weight 1/4
    EXPECT_FLOAT_EQ(out[0], 0.3125f);
    EXPECT_FLOAT_EQ(out[1], 0.5625f);
    silk_interpolate_float(out, x0, x1, 1.0f, 2);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
}

TEST(SilkNlsfWeights, LaroiaWeightsFollowTheGapsAndCapTinyOnes) {
    const float x[4] = {0.1f, 0.2f, 0.20005f, 0.5f};
    float w[4];
    silk_nlsf_weights_laroia(w, x, 4);
    EXPECT_NEAR(w[0], 1 / 0.1f + 1 / 0.1f, 1e-3);
    EXPECT_NEAR(w[1], 1 / 0.1f + 10000.0f, 1e-2);  // the gap of 0.00005 counts as 10000
    EXPECT_NEAR(w[2], 10000.0f + 1 / 0.29995f, 1e-2);
    EXPECT_NEAR(w[3], 1 / 0.29995f + 1 / 0.5f, 1e-3);
}

TEST(SilkNlsfQuantiser, ZeroPathDecodesToTheFirstVectorsStabilised) {
    for (std::int32_t order : {10, 16}) {
        for (std::int32_t type : {0, 1}) {
            const std::int32_t zeros[10] = {};
            float f[16];
            silk_nlsf_msvq_decode_float(f, silk_nlsf_codebook_float(order, type), zeros, order);
            std::int32_t q15[16];
            silk_nlsf_stage_sum(q15, silk_nlsf_codebook(order, type), zeros, order);
            for (std::int32_t i = 0; i < order; ++i) EXPECT_EQ(f[i], q15[i] / 32768.0f) << order << " " << i;
        }
    }
}

TEST(SilkNlsfQuantiser, RealSpeechQuantisesToWhatTheDecoderRebuilds) {
    // Each frame's NLSFs through the tree search with the survivor counts of
    // the lowest and highest complexity; the vector handed back is exactly the decoder's
    // from the indices, more survivors never do worse on the whole, and the
    // spectral distortion stays where the codebooks put it.
    for (std::int32_t khz : {8, 16}) {
        const std::int32_t d = khz == 8 ? 10 : 16;
        const auto filters = speech_predictors(khz, 4.0);
        for (std::int32_t type : {0, 1}) {
            double sd_by_survivors[2] = {};
            double err_by_survivors[2] = {};
            const std::int32_t survivors[2] = {2, 16};
            for (int s = 0; s < 2; ++s) {
                float prev[16] = {};
                for (const auto& a : filters) {
                    float nlsf[16], w[16], q[16];
                    silk_lpc_to_nlsf_float(nlsf, a.data(), d);
                    silk_nlsf_weights_laroia(w, nlsf, d);
                    std::copy(nlsf, nlsf + d, q);
                    std::int32_t idx[10];
                    const float mu = type == 0 ? 0.0012f : 0.0018f;
                    silk_nlsf_msvq_encode(idx, q, silk_nlsf_codebook_float(d, type), prev, w, mu, 0.1f,
                                          survivors[s], d, 0);
                    std::int32_t q15[16];
                    silk_nlsf_stage_sum(q15, silk_nlsf_codebook(d, type), idx, d);
                    for (std::int32_t i = 0; i < d; ++i) ASSERT_EQ(q[i], q15[i] / 32768.0f);
                    float aq[16], ar[16];
                    silk_nlsf_to_lpc_stable_float(aq, q, d);
                    silk_nlsf_to_lpc_stable_float(ar, nlsf, d);
                    sd_by_survivors[s] += spectral_distortion(ar, aq, d);
                    for (std::int32_t i = 0; i < d; ++i) err_by_survivors[s] += w[i] * (q[i] - nlsf[i]) * (q[i] - nlsf[i]);
                    std::copy(q, q + d, prev);
                }
                sd_by_survivors[s] /= static_cast<double>(filters.size());
            }
            const std::string tag = std::to_string(khz) + "k_" + (type == 0 ? "voiced" : "unvoiced");
            RecordProperty("sd_db_" + tag, std::to_string(sd_by_survivors[1]));
            EXPECT_LE(err_by_survivors[1], err_by_survivors[0] * 1.001) << tag;
            // Every frame's plain LPC through both codebooks; the voiced ones
            // are trained on the spectra left after long-term prediction, so
            // they fit these less closely.
            EXPECT_LT(sd_by_survivors[1], type == 0 ? 3.2 : 3.4) << tag;
        }
    }
}

}  // namespace
