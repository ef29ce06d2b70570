// Voice activity detection and the coding of silence: the decision between an
// SID frame and an untransmitted one, the detector's noise level and
// adaptation, and the autocorrelation bookkeeping behind the noise spectrum.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "codec/g723/internal.h"
#include "primitives/fixed/fixed_prims.h"

namespace {

// An encoder in silence after an SID frame: a white spectrum in every
// autocorrelation set, and an SID filter (flat) that fits it.
G723EncoderState silent_encoder()
{
    G723EncoderState s;
    g723_encoder_init(&s, G723_MODE_VAD);
    for (auto& set : s.acf_history) {
        std::fill(set, set + 11, std::int16_t{0});
        set[0] = 16384;
    }
    std::fill(s.acf_shift, s.acf_shift + 4, std::int16_t{10});
    std::fill(s.cng_energy, s.cng_energy + 3, std::int16_t{16384});
    s.cng_energy_count = 3;
    std::fill(s.sid_lpc, s.sid_lpc + 10, std::int16_t{0});
    g723_cng_filter_acf(s.sid_lpc, s.filter_acf, &s.filter_acf_shift);
    s.previous_type = G723_FRAME_SID;
    return s;
}

// The SID gain index such a frame quantises to.
std::int32_t gain_index_of(const G723EncoderState& s)
{
    std::int32_t q = 0;
    g723_sid_gain_quantize(s.cng_energy, s.acf_shift, 3, &q);
    return q;
}

}  // namespace

TEST(G723ComfortNoiseEncoding, GainIndexMovingByMoreThanThreeSendsAnSidFrame)
{
    ASSERT_TRUE(g723_sid_filter_fits(silent_encoder()));
    const std::int32_t q = gain_index_of(silent_encoder());
    ASSERT_GT(q, 4);
    struct Case {
        int difference;
        std::int32_t type;
    };
    for (const Case& c : {Case{0, G723_FRAME_UNTRANSMITTED}, Case{3, G723_FRAME_UNTRANSMITTED},
                          Case{-3, G723_FRAME_UNTRANSMITTED}, Case{4, G723_FRAME_SID}, Case{-4, G723_FRAME_SID}}) {
        G723EncoderState s = silent_encoder();
        s.cng_ref_index = static_cast<std::int16_t>(q - c.difference);
        G723FrameParams p{};
        std::int16_t e[240];
        G723Lpc lpc[4];
        ASSERT_TRUE(g723_encode_comfort_noise(&s, &p, e, lpc));
        EXPECT_EQ(p.frame_type, c.type) << c.difference;
        EXPECT_EQ(s.previous_type, c.type);
        EXPECT_EQ(s.cng_ref_index, c.type == G723_FRAME_SID ? q : q - c.difference);
        if (c.type == G723_FRAME_SID) {
            EXPECT_EQ(p.fcb_gain_index[0], q);
        }
    }
}

TEST(G723ComfortNoiseEncoding, SilenceAfterSpeechAndANewSpectrumAlwaysSendAnSidFrame)
{
    // The same gain index as the last SID frame in both cases.
    G723EncoderState after_speech = silent_encoder();
    after_speech.previous_type = G723_FRAME_ACTIVE;
    G723EncoderState new_spectrum = silent_encoder();
    // An SID filter with a deep resonance no longer fits a white frame.
    const std::int16_t resonant[10] = {15000, -7000, 0, 0, 0, 0, 0, 0, 0, 0};
    g723_cng_filter_acf(resonant, new_spectrum.filter_acf, &new_spectrum.filter_acf_shift);
    ASSERT_FALSE(g723_sid_filter_fits(new_spectrum));
    for (G723EncoderState* s : {&after_speech, &new_spectrum}) {
        s->cng_ref_index = static_cast<std::int16_t>(gain_index_of(silent_encoder()));
        G723FrameParams p{};
        std::int16_t e[240];
        G723Lpc lpc[4];
        ASSERT_TRUE(g723_encode_comfort_noise(s, &p, e, lpc));
        EXPECT_EQ(p.frame_type, G723_FRAME_SID);
    }
    // Right after speech the gain is taken whole, later it is smoothed.
    EXPECT_EQ(after_speech.cng_gain, after_speech.sid_gain);
    EXPECT_EQ(after_speech.cng_energy_count, 1);
}

TEST(G723ComfortNoiseEncoding, SidFrameCarriesTheSpectrumTheDecoderWillUse)
{
    G723EncoderState s = silent_encoder();
    s.previous_type = G723_FRAME_ACTIVE;
    G723FrameParams p{};
    std::int16_t e[240];
    G723Lpc lpc[4];
    ASSERT_TRUE(g723_encode_comfort_noise(&s, &p, e, lpc));
    ASSERT_EQ(p.frame_type, G723_FRAME_SID);
    // previous_lsp has become the decoded SID spectrum; the decoder gets the
    // same from the index and the spectrum before.
    std::int16_t decoded[10];
    const std::int16_t bands[3] = {static_cast<std::int16_t>((p.lsp_index >> 16) & 0xFF),
                                   static_cast<std::int16_t>((p.lsp_index >> 8) & 0xFF),
                                   static_cast<std::int16_t>(p.lsp_index & 0xFF)};
    lsp_decode_i16(bands, G723_LSP_DC.data(), 0, decoded);
    EXPECT_TRUE(std::equal(decoded, decoded + 10, s.previous_lsp));
    EXPECT_TRUE(std::equal(decoded, decoded + 10, s.sid_lsp));
    // The comfort-noise parameters are the generator's.
    for (const std::int16_t lag : p.olp_lag) {
        EXPECT_GE(lag, 123);
        EXPECT_LE(lag, 143);
    }
    EXPECT_EQ(p.lag_offset[3], 3);
}

TEST(G723Vad, NoiseLevelStaysWithinItsLimits)
{
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> loud(-20000, 20000);
    G723VadState vad;
    g723_vad_init(&vad);
    const std::int16_t filter[11] = {8192};
    const std::int16_t lags[2] = {40, 93};  // not periodic: the level adapts
    std::int32_t adaptation = 0;
    std::vector<std::int16_t> x(240);
    std::int32_t lowest = vad.noise_level;
    std::int32_t highest = vad.noise_level;
    for (int frame = 0; frame < 600; ++frame) {
        // Silence, then loud noise, the floor rising only slowly.
        const bool silent = frame < 100;
        for (auto& v : x) {
            v = silent ? std::int16_t{0} : static_cast<std::int16_t>(loud(rng));
        }
        std::int32_t type = -1;
        ASSERT_TRUE(g723_vad_detect(x.data(), filter, lags, 1, &type, &adaptation, &vad));
        lowest = std::min(lowest, vad.noise_level);
        highest = std::max(highest, vad.noise_level);
        if (frame > 10) {
            ASSERT_EQ(type, silent ? G723_FRAME_UNTRANSMITTED : G723_FRAME_ACTIVE) << frame;
        }
    }
    EXPECT_EQ(lowest, 128);
    EXPECT_EQ(highest, 131071);
}

TEST(G723Vad, PeriodicOrSinusoidalFramesStopTheAdaptation)
{
    struct Case {
        std::int16_t lags[2];  // this frame's; the frame before had 40, 80
        std::int16_t sine;
        std::int16_t adaptation_before;
        std::int16_t adaptation_after;
    };
    for (const Case& c : {Case{{120, 41}, 1, 5, 6}, Case{{120, 41}, 1, 6, 6}, Case{{50, 90}, -1, 0, 2},
                          Case{{50, 90}, 1, 3, 2}, Case{{50, 90}, 1, 0, 0}}) {
        G723VadState vad;
        g723_vad_init(&vad);
        vad.lags[0] = 40;
        vad.lags[1] = 80;
        vad.adaptation = c.adaptation_before;
        const std::int16_t filter[11] = {8192};
        const std::vector<std::int16_t> x(240, 0);
        std::int32_t type = 0;
        std::int32_t adaptation = 0;
        ASSERT_TRUE(g723_vad_detect(x.data(), filter, c.lags, c.sine, &type, &adaptation, &vad));
        EXPECT_EQ(vad.adaptation, c.adaptation_after) << c.lags[0] << " " << c.sine;
        EXPECT_EQ(adaptation, c.adaptation_after);
        EXPECT_EQ(vad.lags[0], c.lags[0]);
    }
}

TEST(G723ComfortNoiseEncoding, AutocorrelationSetsAreAlignedOnTheirExponents)
{
    G723EncoderState s;
    g723_encoder_init(&s, G723_MODE_VAD);
    // One window twice as loud (exponent one lower), the others silent.
    std::int16_t acf[4][11] = {};
    acf[1][0] = 16384;
    acf[1][1] = -8192;
    const std::int16_t exponent[4] = {40, 20, 40, 40};
    g723_cng_accumulate_acf(&s, acf, exponent);
    // 16384 << 14 is 2^28: two more doublings to 2^30, so the sum keeps its
    // top 15 bits (shift 14) and the exponent becomes 20 + 14 - 14.
    EXPECT_EQ(s.acf_history[0][0], 16384);
    EXPECT_EQ(s.acf_history[0][1], -8192);
    EXPECT_EQ(s.acf_shift[0], 20);
    EXPECT_EQ(s.acf_shift[1], 40);
    // A silent frame: all zero, exponent moved by 16.
    const std::int16_t silent[4] = {40, 40, 40, 40};
    std::int16_t zeros[4][11] = {};
    g723_cng_accumulate_acf(&s, zeros, silent);
    EXPECT_EQ(s.acf_history[1][0], 16384);
    EXPECT_EQ(s.acf_history[0][0], 0);
    EXPECT_EQ(s.acf_shift[0], 40 + 14 - 16);
}
