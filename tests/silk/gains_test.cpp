#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "codec/silk/internal.h"
#include "tests/support/support.h"

namespace {

struct GainCase {
    const char* name;
    std::int32_t gains_q16[4];
    std::int32_t running;
    std::int32_t conditional;
    std::int32_t indices[4];
    std::int32_t running_after;
};

TEST(SilkGainQuantiser, WorkedCases) {
    const std::int32_t top = silk_exp2_q7(3967);
    const GainCase cases[] = {
        // 1.0: log2 2048, ((2048 - 2176) * 2420) >> 16 = -5, raised by one
        // below the running level, then kept within four levels of it.
        {"unit gain is level -5", {65536, 65536, 65536, 65536}, -10, 1, {9, 4, 4, 4}, -5},
        {"unit gain, first in packet", {65536, 65536, 65536, 65536}, 20, 0, {16, 0, 0, 0}, 4},
        // The running level may go below the first index's range.
        {"unit gain after a reset", {65536, 65536, 65536, 65536}, 1, 0, {0, 0, 4, 4}, -4},
        // Conditional: the first gain is a delta too.
        {"delta first gain", {65536, 65536, 65536, 65536}, 2, 1, {0, 2, 4, 4}, -4},
        // A fall of many levels is taken four per subframe.
        {"steep fall", {1 << 16, 1 << 16, 1 << 16, 1 << 16}, 40, 1, {0, 0, 0, 0}, 24},
        // The largest gains stop at the table's top, whatever was asked.
        {"ceiling", {2147483647, 2147483647, 2147483647, 2147483647}, 60, 0, {63, 7, 4, 4}, 66},
    };
    for (const GainCase& c : cases) {
        std::int32_t g[4];
        std::copy(c.gains_q16, c.gains_q16 + 4, g);
        std::int32_t idx[4];
        std::int32_t running = c.running;
        silk_quantize_gains(idx, g, &running, c.conditional);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(idx[k], c.indices[k]) << c.name << " " << k;
        EXPECT_EQ(running, c.running_after) << c.name;
        for (int k = 0; k < 4; ++k) EXPECT_LE(g[k], top) << c.name;
        // The quantised gains are the decoder's from the same indices.
        std::int32_t dec[4];
        std::int32_t dec_running = c.running;
        silk_dequantize_gains(dec, idx, &dec_running, c.conditional);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(g[k], dec[k]) << c.name << " " << k;
    }
}

struct RaiseCase {
    const char* name;
    std::int32_t indices[4];
    std::int32_t running;
    std::int32_t conditional;
    std::int32_t steps;
    std::int32_t raised[4];
    std::int32_t running_after;
};

TEST(SilkGainQuantiser, RaisedGainsClimbAsFarAsTheCodingAllows) {
    const RaiseCase cases[] = {
        // Levels 20, 20, 21, 20 three higher: only the absolute index moves.
        {"first in packet", {20, 4, 5, 3}, 25, 0, 3, {23, 4, 5, 3}, 23},
        {"no steps", {20, 4, 5, 3}, 25, 0, 0, {20, 4, 5, 3}, 20},
        // The absolute index stops at 63; the next delta makes up the rest.
        {"absolute ceiling", {61, 6, 4, 4}, 0, 0, 5, {63, 7, 4, 4}, 66},
        // A delta stops at +40; the next ones catch up.
        {"delta ceiling", {44, 4, 4, 4}, 0, 1, 10, {44, 14, 4, 4}, 50},
        // Levels 28, 28, 68, 64: beyond 66 nothing is gained, so none goes there.
        {"top level", {2, 4, 44, 0}, 30, 1, 2, {4, 4, 40, 4}, 66},
    };
    for (const RaiseCase& c : cases) {
        std::int32_t idx[4];
        std::copy(c.indices, c.indices + 4, idx);
        std::int32_t g[4];
        std::int32_t running = c.running;
        silk_raise_gains(idx, g, &running, c.conditional, c.steps);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(idx[k], c.raised[k]) << c.name << " " << k;
        EXPECT_EQ(running, c.running_after) << c.name;
        // What the decoder makes of the new indices.
        std::int32_t dec[4];
        std::int32_t dec_running = c.running;
        silk_dequantize_gains(dec, idx, &dec_running, c.conditional);
        EXPECT_EQ(dec_running, running) << c.name;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(g[k], dec[k]) << c.name << " " << k;
    }
}

TEST(SilkGainQuantiser, TracksTheLevelOfRealSpeech) {
    // Subframe levels of recorded speech, quantised in packets of three
    // frames: most subframes land within one level (1.27 dB); only fast
    // falls, limited to four levels a subframe, lag behind.
    const std::int32_t khz = 16, n = 5 * khz;
    const auto pcm = testsupport::speech_at(khz * 1000, 12.0);
    std::int32_t running = 1;
    double sum = 0.0;
    int count = 0, within = 0, frame = 0;
    for (std::size_t s = 0; s + 4 * static_cast<std::size_t>(n) <= pcm.size(); s += 4 * n, ++frame) {
        std::int32_t g[4];
        double want[4];
        for (int k = 0; k < 4; ++k) {
            double e = 0;
            for (std::int32_t i = 0; i < n; ++i) {
                const double v = pcm[s + static_cast<std::size_t>(k * n + i)];
                e += v * v;
            }
            want[k] = std::sqrt(e / n) / 3 + 1.5;
            g[k] = static_cast<std::int32_t>(want[k] * 65536);
        }
        std::int32_t idx[4];
        const std::int32_t first_running = running;
        silk_quantize_gains(idx, g, &running, frame % 3 != 0);
        std::int32_t dec[4];
        std::int32_t dec_running = first_running;
        silk_dequantize_gains(dec, idx, &dec_running, frame % 3 != 0);
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(g[k], dec[k]);
            const double err = std::abs(20 * std::log10(g[k] / 65536.0 / want[k]));
            sum += err;
            within += err <= 1.3;
            ++count;
        }
    }
    RecordProperty("mean_abs_error_db", std::to_string(sum / count));
    RecordProperty("within_one_level", std::to_string(static_cast<double>(within) / count));
    EXPECT_LT(sum / count, 0.95);
    EXPECT_GT(static_cast<double>(within) / count, 0.88);
}

TEST(SilkProcessGains, CapsAdjustsAndSetsLambda) {
    SilkEncoderState st{};
    st.subframe_length = 80;
    st.nsq_states = 4;
    st.speech_activity = 0.5f;
    st.shape.last_gain_index = 10;
    SilkEncoderFrameControl fc{};
    fc.ix.signal_type = 0;
    fc.current_snr_db = 21.0f;  // the residual energy is added at 1 / subframe_length
    fc.ltp_pred_cod_gain = 12.0f;
    fc.input_tilt = -11.5f;     // sum with the coding gain below 1: offset type 1
    fc.input_quality = 0.5f;
    fc.coding_quality = 0.5f;
    const float raw[4] = {3.0f, 20.0f, 100.0f, 3e4f};
    for (int k = 0; k < 4; ++k) {
        fc.gains[k] = raw[k];
        fc.res_nrg[k] = 80.0f * 400.0f;
    }
    silk_process_gains(&st, &fc);
    // Voiced with coding gain 12: gains scaled by 1 - 0.5 * sigmoid(0) = 0.75,
    // then the residual energy added; the quantised gain is within a level.
    for (int k = 0; k < 4; ++k) {
        const double want = std::sqrt(0.75 * raw[k] * 0.75 * raw[k] + 400.0);
        EXPECT_NEAR(20 * std::log10(fc.gains[k] / want), 0.0, 1.3) << k;
    }
    EXPECT_EQ(fc.ix.offset_type, 1);
    EXPECT_NEAR(fc.lambda, 1.2f - 0.2f - 0.15f - 0.1f - 0.05f + 1.5f * 100.0f / 1024.0f, 1e-5);
    EXPECT_EQ(fc.ix.gain_indices[0], st.shape.last_gain_index - (fc.ix.gain_indices[1] - 4) -
                                         (fc.ix.gain_indices[2] - 4) - (fc.ix.gain_indices[3] - 4));

    // Gains beyond 32767 are capped before they are quantised.
    for (float& g : fc.gains) g = 1e9f;
    st.frames_in_payload = 1;
    silk_process_gains(&st, &fc);
    for (float g : fc.gains) EXPECT_LE(g, 32767.0f);
    EXPECT_LE(st.shape.last_gain_index, 67);
}

}  // namespace
