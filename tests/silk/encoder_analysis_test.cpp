// The encoder's analysis stages one by one: voice activity, the input
// filters, the pitch search, the noise-shaping analysis and the prefilter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "codec/silk/internal.h"
#include "tests/support/support.h"

namespace {

using Pcm = std::vector<std::int16_t>;

// ---- voice activity

TEST(SilkVad, SigmoidAndSquareRootAtTheirEdges) {
    EXPECT_EQ(silk_sigmoid_q15(-192), 0);
    EXPECT_EQ(silk_sigmoid_q15(-1), 16384 - 237);
    EXPECT_EQ(silk_sigmoid_q15(0), 16384);
    EXPECT_EQ(silk_sigmoid_q15(191), 32548 + 7 * 31);
    EXPECT_EQ(silk_sigmoid_q15(192), 32767);
    EXPECT_EQ(silk_sqrt_approx(0), 0);
    EXPECT_EQ(silk_sqrt_approx(-5), 0);
    EXPECT_EQ(silk_sqrt_approx(1 << 30), 32768);
    for (std::int32_t x : {1, 2, 3, 100, 1000, 65535, 1 << 20, 123456789, 2147483647}) {
        const double want = std::sqrt(static_cast<double>(x));
        EXPECT_NEAR(silk_sqrt_approx(x), want, 0.04 * want + 1) << x;
    }
}

TEST(SilkVad, AFrameOfZerosIsInactive) {
    // All energies 0, every ratio 1: SNR 0, sigmoid(-128) = 589, halved for
    // the missing power to 294 in Q15, 2 in Q8.
    SilkEncoderVadState vad;
    ASSERT_EQ(silk_vad_init(&vad), 0);
    EXPECT_EQ(vad.noise_level[0], 5000);
    EXPECT_EQ(vad.inverse_noise_level[3], 1789569);
    const Pcm zeros(320, 0);
    std::int32_t activity = -1, snr = -1, quality[4], tilt = -1;
    ASSERT_EQ(silk_vad_speech_activity(&vad, &activity, &snr, quality, &tilt, zeros.data(), 320), 0);
    EXPECT_EQ(activity, 2);
    EXPECT_EQ(snr, 0);
    EXPECT_EQ(tilt, 0);
    EXPECT_EQ(vad.counter, 16);
}

TEST(SilkVad, SpeechIsActiveAndThePauseAfterItIsNot) {
    for (std::int32_t khz : {8, 12, 16, 24}) {
        SilkEncoderVadState vad;
        silk_vad_init(&vad);
        const std::int32_t n = 20 * khz;
        Pcm pcm = testsupport::speech_at(1000 * khz, 3.0);
        pcm.insert(pcm.end(), static_cast<std::size_t>(30 * n), 0);
        std::mt19937 rng(1);
        for (std::size_t i = pcm.size() - static_cast<std::size_t>(30 * n); i < pcm.size(); ++i) {
            pcm[i] = static_cast<std::int16_t>(static_cast<int>(rng() % 41) - 20);  // a quiet room
        }
        int loud = 0;
        std::int32_t activity = 0, snr = 0, quality[4], tilt = 0;
        for (std::size_t at = 0; at + static_cast<std::size_t>(n) <= pcm.size(); at += static_cast<std::size_t>(n)) {
            silk_vad_speech_activity(&vad, &activity, &snr, quality, &tilt, pcm.data() + at, n);
            ASSERT_GE(activity, 0);
            ASSERT_LE(activity, 255);
            for (int b = 0; b < 4; ++b) ASSERT_LE(quality[b], 32767);
            loud += activity > 200;
        }
        EXPECT_GT(loud, 20) << khz;
        EXPECT_LT(activity, 26) << khz;  // the last frame, deep in the pause
    }
}

// ---- input filters

constexpr std::int32_t ROW0[5] = {250767114, 501534038, 250767114, 506393414, 239854379};
constexpr std::int32_t ROW1[5] = {209867381, 419732057, 209867381, 411067935, 169683996};
constexpr std::int32_t ROW2[5] = {170987846, 341967853, 170987846, 306733530, 116694253};
constexpr std::int32_t ROW4[5] = {89306658, 178584282, 89306658, 35497197, 57401098};

Pcm noise(std::size_t n, int amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    Pcm x(n);
    for (auto& v : x) v = static_cast<std::int16_t>(static_cast<int>(rng() % (2 * amplitude + 1)) - amplitude);
    return x;
}

Pcm biquad(const Pcm& in, const std::int32_t* c) {
    Pcm out(in.size());
    std::int32_t state[2] = {};
    silk_biquad_q28(in.data(), c, c + 3, state, out.data(), static_cast<std::int32_t>(in.size()));
    return out;
}

TEST(SilkInputFilters, TransitionLowPassSteps) {
    const Pcm in = noise(320, 20000, 3);
    std::int32_t mean01[5];
    for (int k = 0; k < 5; ++k) mean01[k] = (ROW0[k] + ROW1[k]) >> 1;
    struct Case {
        std::int32_t mode, frame;
        const std::int32_t* coefficients;  // nullptr: a copy
        std::int32_t next_frame;
    };
    const Case cases[] = {
        {0, 0, nullptr, 0},   {1, 0, nullptr, 0},     // no transition: the frame passes bit for bit
        {0, 64, ROW2, 65},    {0, 16, mean01, 17},    // narrowing: row 2 exactly, the mean of rows 0 and 1
        {0, 128, ROW4, 128},  {0, 500, ROW4, 500},    // narrowed: the last row, the count stops
        {1, 256, ROW0, 256},                          // widened
    };
    for (const Case& c : cases) {
        SilkTransitionLowPass lp{{0, 0}, c.frame, c.mode};
        Pcm out(in.size());
        silk_transition_lowpass(&lp, out.data(), in.data(), static_cast<std::int32_t>(in.size()));
        EXPECT_EQ(out, c.coefficients ? biquad(in, c.coefficients) : in) << c.mode << " " << c.frame;
        EXPECT_EQ(lp.transition_frame, c.next_frame) << c.mode << " " << c.frame;
    }
    // Widening starts near the narrowest band and ends near the widest.
    for (const auto& [frame, near] : {std::pair{1, ROW4}, std::pair{255, ROW0}}) {
        SilkTransitionLowPass lp{{0, 0}, frame, 1};
        Pcm out(in.size());
        silk_transition_lowpass(&lp, out.data(), in.data(), 320);
        const Pcm ref = biquad(in, near);
        double d = 0, e = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            d += (out[i] - ref[i]) * static_cast<double>(out[i] - ref[i]);
            e += ref[i] * static_cast<double>(ref[i]);
        }
        EXPECT_LT(d, 0.01 * e) << frame;
    }
    const Pcm zeros(160, 0);
    EXPECT_EQ(biquad(zeros, ROW2), zeros);
}

TEST(SilkInputFilters, HighPassCutoffFollowsTheVoiceBetween80And150Hz) {
    SilkEncoderState st{};
    st.internal_khz = 16;
    st.frame_length = 320;
    st.hp_smooth1 = st.hp_smooth2 = 6.1292830f;
    SilkEncoderFrameControl fc{};
    fc.input_quality_bands[0] = 0.1f;  // a noisy low band: the cutoff may follow the voice
    Pcm dc(320, 8000), out(320);
    // Unvoiced: the smoothers stay at 70 Hz and the cutoff at its floor.
    st.prev_signal_type = 1;
    silk_variable_highpass(&st, &fc, out.data(), dc.data());
    EXPECT_FLOAT_EQ(fc.pitch_freq_low_hz, 80.0f);
    // A loud 400 Hz voice pulls it up, never above 150 Hz.
    st.prev_signal_type = 0;
    st.prev_lag = 40;
    st.speech_activity = 1.0f;
    float last = 0.0f;
    for (int f = 0; f < 300; ++f) {
        silk_variable_highpass(&st, &fc, out.data(), dc.data());
        EXPECT_GE(fc.pitch_freq_low_hz, last);
        last = fc.pitch_freq_low_hz;
    }
    EXPECT_GT(last, 140.0f);
    EXPECT_LE(last, 150.0f);
    // A clean low band holds it near 80 Hz: log2 of the voice's 400 Hz pulled
    // most of the way to log2(80).
    fc.input_quality_bands[0] = 0.9f;
    for (int f = 0; f < 2000; ++f) silk_variable_highpass(&st, &fc, out.data(), dc.data());
    EXPECT_NEAR(fc.pitch_freq_low_hz, 97.5f, 1.0f);
    // And the filter has taken the DC away.
    EXPECT_LT(std::abs(out[319]), 20);
}

// ---- pitch

// A pulse every `period` samples with a little noise, as a whitened voice looks.
std::vector<float> pulse_train(std::int32_t khz, double period, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, 30.0f);
    std::vector<float> x(static_cast<std::size_t>(40 * khz));
    double next = 3.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = n(rng);
        if (static_cast<double>(i) >= next) {
            x[i] += 3000.0f;
            next += period;
        }
    }
    return x;
}

TEST(SilkPitch, FindsThePeriodOfAPulseTrainAtEveryRate) {
    struct Case {
        std::int32_t khz;
        double period;
    };
    // 26 samples at 12 kHz: 17.3 at 8 kHz, taken back up as (3 x 17 >> 1) + 1 = 26.
    // The other periods are whole numbers of samples at 4 kHz too: a pulse
    // train of a fractional period passes at 4 and 8 kHz for its multiples.
    const Case cases[] = {{8, 40}, {8, 100}, {12, 26}, {12, 150}, {16, 44}, {16, 248}, {24, 60}, {24, 396}};
    for (const Case& c : cases) {
        for (std::int32_t complexity = 0; complexity <= 2; ++complexity) {
            const auto x = pulse_train(c.khz, c.period, static_cast<unsigned>(c.khz + complexity));
            std::int32_t lags[4], lag_index = -1, contour = -1;
            float corr = 0.0f;
            const std::int32_t voiced = silk_pitch_analysis_core(x.data(), lags, &lag_index, &contour, &corr, 0, 0.7f,
                                                                 0.3f, c.khz, complexity);
            ASSERT_EQ(voiced, 0) << c.khz << " kHz, period " << c.period << ", complexity " << complexity;
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(lags[k], c.period, 1.01) << c.khz << " " << c.period;
            EXPECT_EQ(lag_index, lags[0] - (c.khz == 8 ? 16 : 2 * c.khz) - (c.khz == 8 ? silk::SILK_CONTOUR_8K[0][contour]
                                                                                          : silk::SILK_CONTOUR[0][contour]));
            // Half the subframes of a long period hold no pulse.
            EXPECT_GT(corr, c.period < 5 * c.khz ? 0.8f : 0.5f);
            EXPECT_LE(corr, 1.0f);
            if (c.khz == 8 && complexity == 0) {
                EXPECT_LE(contour, 2);
            }
        }
    }
}

TEST(SilkPitch, NoiseAndSilenceAreUnvoiced) {
    for (std::int32_t khz : {8, 12, 16, 24}) {
        std::vector<float> zeros(static_cast<std::size_t>(40 * khz), 0.0f);
        std::vector<float> white(zeros.size());
        std::mt19937 rng(5);
        std::normal_distribution<float> n(0.0f, 1000.0f);
        for (auto& v : white) v = n(rng);
        for (const auto* x : {&zeros, &white}) {
            std::int32_t lags[4] = {1, 1, 1, 1}, lag_index = -1, contour = -1;
            float corr = 0.5f;
            EXPECT_EQ(silk_pitch_analysis_core(x->data(), lags, &lag_index, &contour, &corr, 100, 0.7f, 0.45f, khz, 2), 1);
            EXPECT_EQ(lags[0] | lags[1] | lags[2] | lags[3] | lag_index | contour, 0);
            EXPECT_EQ(corr, 0.0f);
        }
    }
}

// ---- noise shaping and prefilter

TEST(SilkNoiseShaping, WarpedAutocorrelationWithoutWarpingIsThePlainOne) {
    std::mt19937 rng(2);
    std::vector<float> x(240);
    for (auto& v : x) v = static_cast<float>(static_cast<int>(rng() % 2001) - 1000);
    float warped[17], plain[17];
    silk_warped_autocorrelation(warped, x.data(), 0.0f, 240, 16);
    silk_autocorrelation(plain, x.data(), 240, 17);
    for (int i = 0; i <= 16; ++i) EXPECT_NEAR(warped[i], plain[i], 1e-4f * plain[0]) << i;
}

TEST(SilkNoiseShaping, ShapingFiltersStayInsideTheQuantisersRange) {
    // Input that tempts the analysis into extreme filters: a pure tone, DC and
    // a full-scale square wave; every monic coefficient must end at or below
    // 4 in magnitude (a little over 3.999 at most after the tenth round).
    for (std::int32_t complexity : {0, 2}) {
        for (int kind = 0; kind < 3; ++kind) {
            SilkEncoderState st{};
            st.internal_khz = 16;
            st.subframe_length = 80;
            st.shape_lookahead = (complexity == 0 ? 3 : 5) * 16;
            st.shape_window_length = 80 + 2 * st.shape_lookahead;
            st.shaping_lpc_order = complexity == 0 ? 8 : 16;
            st.warping_q16 = complexity == 0 ? 0 : 983 * 16;
            st.snr_db = 25.0f;
            st.speech_activity = 1.0f;
            SilkEncoderFrameControl fc{};
            fc.ix.signal_type = 1;
            fc.pred_gain = 100.0f;
            std::vector<float> x(320 + 2 * 80);
            for (std::size_t i = 0; i < x.size(); ++i) {
                x[i] = kind == 0 ? static_cast<float>(20000 * std::sin(0.3 * static_cast<double>(i)))
                       : kind == 1 ? 20000.0f
                                   : ((i / 20) % 2 ? 32767.0f : -32768.0f);
            }
            std::vector<float> residual(320, 1.0f);
            silk_noise_shape_analysis(&st, &fc, residual.data(), x.data() + 80);
            for (int i = 0; i < 64; ++i) {
                ASSERT_TRUE(std::isfinite(fc.ar1[i]) && std::isfinite(fc.ar2[i]));
                EXPECT_LT(std::fabs(fc.ar2[i]), 4.0f) << kind << " " << i;
            }
            for (int k = 0; k < 4; ++k) {
                EXPECT_GT(fc.gains[k], 0.0f);
                EXPECT_TRUE(std::isfinite(fc.gains_pre[k]));
            }
        }
    }
}

TEST(SilkPrefilter, UnvoicedFrameUsesThePreviousLagAndAZeroLagTurnsHarmonicsOff) {
    // The same unvoiced frame after a voiced one (last lag 100) and after
    // an unvoiced one (lag 0): only the harmonic term can tell them apart, and
    // it does only while its ring holds something from the previous frame.
    auto run = [](std::int32_t previous_lag) {
        SilkEncoderState st{};
        st.subframe_length = 80;
        st.frame_length = 320;
        st.shaping_lpc_order = 16;
        st.prefilter.previous_lag = previous_lag;
        for (int i = 0; i < 512; ++i) st.prefilter.harmonic_buffer[i] = static_cast<float>(i % 37) * 10.0f;
        SilkEncoderFrameControl fc{};
        fc.ix.signal_type = 1;
        for (int k = 0; k < 4; ++k) {
            fc.harm_shape_gain[k] = 0.5f;
            fc.gains_pre[k] = 1.0f;
        }
        std::vector<float> in(320, 100.0f), out(320);
        silk_prefilter(&st, &fc, out.data(), in.data());
        EXPECT_EQ(st.prefilter.previous_lag, 0);
        return out;
    };
    const auto with_lag = run(100);
    const auto without = run(0);
    EXPECT_NE(with_lag, without);
    // With no harmonic, LF or tilt shaping and a unit gain, the filter passes
    // the residual less its 0.05 emphasis.
    EXPECT_NEAR(without[1], 100.0f - 0.05f * 100.0f, 1e-3f);
}

}  // namespace
