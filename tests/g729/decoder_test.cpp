// The frame decoder: lags, codebooks, gains, concealment, comfort noise,
// backward-adaptive filtering, post-filter pieces and PCM conversion, and
// whole streams of every frame type built from chosen parameter indices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "codec/g729/internal.h"
#include "tests/g729/frame_packer.h"

namespace {

using namespace g729test;

// The tests come in two kinds: some call a single decoding step with tabulated inputs, others feed
// packed frames to this wrapper and read the decoder state through its arrow operator. The wrapper
// owns the state as plain words, and that state carries over from frame to frame, so the order of
// decode calls is part of what each test checks. Tests that need a known start build their own
// instance. The stream tests at the end run long mixtures of frame types and look at
// repeatability, level and finite state rather than exact samples.
class Decoder {
public:
    explicit Decoder(G729Variant variant = G729_VARIANT_PLAIN)
    {
        // The size depends on the variant, so it is asked for before the memory is set up. The
        // words are zeroed first and then initialised.
        std::int32_t size = 0;
        g729_decoder_size(variant, &size);
        memory_.assign(size / 4, 0);
        EXPECT_EQ(g729_decoder_init(memory_.data(), variant), CODEC_OK);
    }
    G729DecoderState* operator->() { return reinterpret_cast<G729DecoderState*>(memory_.data()); }
    G729DecoderState* state() { return reinterpret_cast<G729DecoderState*>(memory_.data()); }
    std::vector<std::int16_t> decode(const std::vector<std::uint8_t>& frame, G729FrameType type,
                                     CodecResult expect = CODEC_OK)
    {
        // Tests may pass frames of any length up to 16 bytes, even empty ones; the padding gives
        // the decoder a full buffer of zeros behind them.
        std::vector<std::uint8_t> padded = frame;
        padded.resize(16, 0);
        // The samples start as 0x5555, so a silent result means the decoder wrote the zeros
        // itself.
        std::vector<std::int16_t> pcm(80, 0x5555);
        EXPECT_EQ(g729_decode_frame(memory_.data(), padded.data(), type, pcm.data()), expect);
        return pcm;
    }
    std::vector<std::int16_t> erased() { return decode({0}, G729_FRAME_ERASED); }
    // Gives the whole state as words, so that a test can compare it before and after a call.
    const std::vector<std::uint32_t>& raw() const { return memory_; }

private:
    std::vector<std::uint32_t> memory_;
};

bool all_zero(const std::vector<std::int16_t>& pcm)
{
    for (std::int16_t v : pcm)
        if (v != 0)
            return false;
    return true;
}

double rms(const std::vector<std::int16_t>& pcm)
{
    double s = 0.0;
    for (std::int16_t v : pcm)
        s += static_cast<double>(v) * v;
    return pcm.empty() ? 0.0 : std::sqrt(s / pcm.size());
}

bool state_finite(Decoder& d)
{
    // Looks at the excitation, the synthesis memory and the two gains. A NaN or infinity in the
    // recursive filters would stay in these from frame to frame.
    G729DecoderState* s = d.state();
    for (float v : s->exc)
        if (!std::isfinite(v))
            return false;
    for (float v : s->syn_mem)
        if (!std::isfinite(v))
            return false;
    return std::isfinite(s->adaptive_gain) && std::isfinite(s->fixed_gain);
}

// A voiced-sounding 8 kbit/s frame with moderate gains.
Frame8k speech_8k(std::uint32_t seed)
{
    std::mt19937 rng(seed);
    auto r = [&](int bits) { return static_cast<std::uint32_t>(rng() & ((1u << bits) - 1)); };
    Frame8k f;
    f.lsp1 = r(8);
    f.lsp2 = r(10);
    // The pitch index stays within 60 to 123, which means lags from 39 1/3 to 60 1/3. The other
    // fields use their full width. The same seed gives the same frame.
    f.p1 = 60 + r(6);
    f.c1 = r(13);
    f.s1 = r(4);
    f.g1 = r(7);
    f.p2 = r(5);
    f.c2 = r(13);
    f.s2 = r(4);
    f.g2 = r(7);
    return f;
}

// --- Pitch lags -----------------------------------------------------------

struct LagCase {
    int which;  // 0 first subframe (P1), 1 second at 8k, 2 second at 6.4k
    std::int32_t index, t1, lag, fraction;
};

class G729Lag : public ::testing::TestWithParam<LagCase> {};

TEST_P(G729Lag, DecodesIndexToLagAndFraction)
{
    const LagCase c = GetParam();
    // A fraction is -1, 0 or 1 thirds, so the starting value 9 would reveal an output that was not
    // set.
    std::int32_t lag = 0, fraction = 9;
    if (c.which == 0)
        g729_decode_lag_first(c.index, &lag, &fraction);
    else
        g729_decode_lag_second(c.index, c.t1, c.which == 2, &lag, &fraction);
    EXPECT_EQ(lag, c.lag);
    EXPECT_EQ(fraction, c.fraction);
}

// Fractions count thirds of a sample. First lags have thirds up to index 196 (85 - 1/3) and are
// whole from 197 on. At 8 kbit/s the second lag starts from t1 - 5, held within 20 to 134: with t1
// = 140 the base is 134, and index 31 gives 144 - 1/3. At 6.4 kbit/s only the middle indices have
// thirds: with t1 = 60, indices 0 to 3 give 55 to 58, 4 to 11 run from 58 1/3 to 60 2/3, and 12 to
// 15 give 61 to 64.
INSTANTIATE_TEST_SUITE_P(
    Cases, G729Lag,
    ::testing::Values(LagCase{0, 196, 0, 85, -1}, LagCase{0, 197, 0, 85, 0}, LagCase{0, 255, 0, 143, 0},
                      LagCase{0, 0, 0, 19, 1}, LagCase{0, 1, 0, 20, -1}, LagCase{0, 2, 0, 20, 0},
                      // 8 kbit/s relative lags: Tmin 134 near the top, 20 near the bottom.
                      LagCase{1, 0, 140, 133, 1}, LagCase{1, 3, 140, 134, 1}, LagCase{1, 31, 140, 144, -1},
                      LagCase{1, 2, 22, 20, 0}, LagCase{1, 16, 60, 60, -1},
                      // 6.4 kbit/s relative lags.
                      LagCase{2, 0, 60, 55, 0}, LagCase{2, 3, 60, 58, 0}, LagCase{2, 4, 60, 58, 1},
                      LagCase{2, 5, 60, 59, -1}, LagCase{2, 6, 60, 59, 0}, LagCase{2, 11, 60, 61, -1},
                      LagCase{2, 12, 60, 61, 0}, LagCase{2, 15, 60, 64, 0}));

// --- Frame types and erasures ---------------------------------------------

TEST(G729Decoder, FirstErasedFramesAfterInitAreSilentInEveryVariant)
{
    for (G729Variant v = 0; v <= 4; ++v) {
        Decoder d(v);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(all_zero(d.erased())) << "variant " << v;
        // An erasure takes over the mode of the frame before it, so this also shows that a fresh
        // decoder starts in the 8 kbit/s mode.
        EXPECT_EQ(d->prev_mode, G729_FRAME_8K);
    }
    Decoder d;
    d.erased();
    // Lags 60 and 61 were used; the stored lag moved on by one per subframe.
    EXPECT_EQ(d->prev_lag, 62);
    // Concealment scales the previous gains, and after initialisation these are zero, so erased
    // frames stay silent.
    EXPECT_EQ(d->adaptive_gain, 0.0f);
    EXPECT_EQ(d->fixed_gain, 0.0f);
}

TEST(G729Decoder, FrameTypeOutsideTheRangeFailsWithSilenceAndNoStateChange)
{
    // The type -1 is missing here because the decoder accepts it, as the random-byte test at the
    // end shows.
    for (G729FrameType type : {-2, 5, 100, std::numeric_limits<std::int32_t>::min()}) {
        Decoder d;
        // A good frame first moves the state away from its initial values; otherwise a reset by
        // the failing call could pass unnoticed.
        d.decode(pack_8k(speech_8k(3)), G729_FRAME_8K);
        const auto before = d.raw();
        const auto pcm = d.decode(pack_8k(speech_8k(4)), type, CODEC_ERR_INVALID);
        EXPECT_TRUE(all_zero(pcm)) << type;
        EXPECT_EQ(d.raw(), before) << type;
    }
    // This type lies within the range, but variant A does not take it, and the call must fail with
    // silence too.
    Decoder a(G729_VARIANT_A);
    EXPECT_TRUE(all_zero(a.decode(pack_11k8(Frame11k8{}), G729_FRAME_11K8, CODEC_ERR_INVALID)));
}

TEST(G729Decoder, ParityErrorReusesTheStoredLagInBothSubframes)
{
    Decoder d;
    Frame8k f = speech_8k(11);
    f.p1 = 100;  // lag 59 + fraction
    f.p2 = 16;
    d.decode(pack_8k(f), G729_FRAME_8K);
    const std::int32_t stored = d->prev_lag;
    f.damage_parity = true;
    f.p1 = 200;
    d.decode(pack_8k(f), G729_FRAME_8K);
    // Index 200 would mean lag 88. With the parity damaged it is ignored: both subframes use the
    // stored lag and each adds one to it, up to 143.
    EXPECT_EQ(d->prev_lag, std::min(stored + 2, 143));
}

TEST(G729Decoder, ParityErrorNearTheTopKeepsTheLagAt143)
{
    Decoder d;
    Frame8k f = speech_8k(12);
    f.p1 = 255;
    // The base is 134 here, so index 31 decodes to lag 144 with fraction -1. The damaged repeat
    // then has to respect the limit of 143 when it moves the stored lag on.
    f.p2 = 31;  // 143 + 2/3 rounds into the top lag
    d.decode(pack_8k(f), G729_FRAME_8K);
    f.damage_parity = true;
    d.decode(pack_8k(f), G729_FRAME_8K);
    EXPECT_EQ(d->prev_lag, 143);
}

TEST(G729Decoder, ErasureRunAttenuatesGainsAndEnergyHistory)
{
    Decoder d;
    Frame8k f = speech_8k(21);
    f.g1 = f.g2 = 0x1B;  // a large adaptive gain: first book row 1, second row 9
    for (int i = 0; i < 4; ++i)
        d.decode(pack_8k(f), G729_FRAME_8K);
    float ga = d->adaptive_gain, gc = d->fixed_gain;
    // The concealed gain is the smaller of 0.9 times the old gain and 0.9 itself. The cap takes
    // effect only for a gain above 1, so the run has to start from a high value.
    ASSERT_GT(ga, 0.9f);
    for (int frame = 0; frame < 30; ++frame) {
        d.erased();
        // One erased frame is two subframes, and the attenuation is applied in each of them: the
        // adaptive gain falls by 0.81 per frame once it is below the cap, the fixed gain by about
        // 0.96.
        for (int sub = 0; sub < 2; ++sub) {
            ga = std::min(0.9f * ga, 0.9f);
            gc = 0.98f * gc;
        }
        EXPECT_FLOAT_EQ(d->adaptive_gain, ga);
        EXPECT_FLOAT_EQ(d->fixed_gain, gc);
        EXPECT_LE(d->adaptive_gain, 0.9f);
        EXPECT_EQ(d->prev_mode, G729_FRAME_8K);
        EXPECT_TRUE(state_finite(d));
    }
    // After 60 concealed subframes all entries must have come down to the floor of -14 and stayed
    // there.
    for (float q : d->energy_hist)
        EXPECT_FLOAT_EQ(q, -14.0f);
}

TEST(G729Decoder, ErasedFrameConcealsAtTheRateOfThePreviousFrame)
{
    Decoder d;
    Frame6k4 f{0x12, 0x234, 90, 0x1AB, 1, 0x2D, 7, 0x0CD, 2, 0x1F};
    d.decode(pack_6k4(f), G729_FRAME_6K4);
    // An erased frame carries no rate of its own, so the stored mode has to survive it. The good 8
    // kbit/s frame afterwards replaces it.
    d.erased();
    EXPECT_EQ(d->prev_mode, G729_FRAME_6K4);
    d.decode(pack_8k(speech_8k(1)), G729_FRAME_8K);
    EXPECT_EQ(d->prev_mode, G729_FRAME_8K);
}

// --- Comfort noise ---------------------------------------------------------

TEST(G729ComfortNoise, UntransmittedFrameRightAfterInitUsesTheSmallestGain)
{
    Decoder d;
    d.decode({}, G729_FRAME_UNTRANSMITTED);
    // This is the gain of SID index 0. The index stands for level -12, and 2 * 10^(-12/20) is
    // 0.502.
    EXPECT_FLOAT_EQ(d->noise_target_gain, 0.502f);
    EXPECT_FLOAT_EQ(d->noise_gain, 0.502f);
    EXPECT_EQ(d->prev_mode, G729_FRAME_UNTRANSMITTED);
    EXPECT_EQ(d->voicing, 0);
}

TEST(G729ComfortNoise, GainJumpsAfterSpeechThenMovesAnEighthPerFrame)
{
    Decoder d;
    d.decode(pack_8k(speech_8k(5)), G729_FRAME_8K);
    // Copied before the descriptor arrives, to show that SID decoding leaves the LSF predictor
    // memory of the speech frames unchanged.
    const auto lsf_memory = std::vector<float>(d->lsf_memory, d->lsf_memory + 40);
    d.decode(pack_sid(0, 3, 5, 31), G729_FRAME_SID);
    // Index 31 stands for level 66, and 2 * 10^(66/20) is 3990.5. The previous frame was speech,
    // so the gain takes this value at once.
    EXPECT_FLOAT_EQ(d->noise_gain, 3990.525f);
    EXPECT_EQ(std::vector<float>(d->lsf_memory, d->lsf_memory + 40), lsf_memory);
    d.decode({}, G729_FRAME_UNTRANSMITTED);
    EXPECT_FLOAT_EQ(d->noise_gain, 3990.525f);
    // Now the frame before was noise, so the gain goes only an eighth of the way to the new
    // target: 0.875 * 3990.525 + 0.125 * 0.502, about 3491.8.
    d.decode(pack_sid(1, 20, 2, 0), G729_FRAME_SID);
    EXPECT_FLOAT_EQ(d->noise_gain, 0.875f * 3990.525f + 0.125f * 0.502f);
    // An erasure after a descriptor continues the noise.
    d.erased();
    EXPECT_EQ(d->prev_mode, G729_FRAME_UNTRANSMITTED);
    EXPECT_EQ(d->voicing, 0);
    EXPECT_TRUE(state_finite(d));
}

TEST(G729ComfortNoise, EveryBurstAfterSpeechDrawsTheSameRandomSequence)
{
    auto seed_after_burst = [](std::uint32_t speech_seed) {
        // Each call builds its own decoder and gives it different speech. Equal seeds afterwards
        // mean that the generator is restarted when noise follows speech.
        Decoder d;
        for (int i = 0; i < 3; ++i)
            d.decode(pack_8k(speech_8k(speech_seed + i)), G729_FRAME_8K);
        d.decode(pack_sid(0, 9, 4, 20), G729_FRAME_SID);
        return d->noise_seed;
    };
    EXPECT_EQ(seed_after_burst(1), seed_after_burst(50));
    // The seed must also have left its starting value, which shows that random numbers were really
    // drawn.
    EXPECT_NE(seed_after_burst(1), 11111);
}

// A single frame energy with the index and the level it should quantise to, L being that energy on
// a decibel scale.
struct SidGainCase {
    float energy;
    std::int32_t index;
    float quantised;
};

class G729SidGain : public ::testing::TestWithParam<SidGainCase> {};

TEST_P(G729SidGain, QuantisesASingleEnergy)
{
    const SidGainCase c = GetParam();
    float q = 0.0f;
    std::int32_t index = -1;
    g729_quantize_sid_gain(&c.energy, 0, &q, &index);
    EXPECT_EQ(index, c.index);
    EXPECT_FLOAT_EQ(q, c.quantised);
}

// A single energy is divided by 320 before the logarithm: 320000 gives 1000, so L = 30. From index
// 6 on these cases fit a level of 4 + 2 * index, so 13 means 30 and 31 means 66. The extremes are
// clamped: zero energy takes index 0 without a failing logarithm, and 1e10, with L near 75, stays
// at 31.
INSTANTIATE_TEST_SUITE_P(Cases, G729SidGain,
                         ::testing::Values(SidGainCase{320000.0f, 13, 30.0f},  // L = 30
                                           SidGainCase{8038.05f, 6, 16.0f},    // L = 14
                                           SidGainCase{0.0f, 0, -12.0f},
                                           SidGainCase{40.0f, 0, -12.0f},     // a = 0.125, below the floor
                                           SidGainCase{64.0f, 1, -4.0f},      // L = -6.99
                                           SidGainCase{1.0e10f, 31, 66.0f}));

TEST(G729ComfortNoise, SidGainOfSeveralEnergiesUsesTheirScale)
{
    const float e[3] = {32000.0f, 32000.0f, 64000.0f};
    float q1, q2;
    std::int32_t i1, i2;
    g729_quantize_sid_gain(e, 1, &q1, &i1);  // 100, L = 20
    // L = 16.99 lies nearer to 16 than to 18, so the index is 6.
    g729_quantize_sid_gain(e, 2, &q2, &i2);  // 50, L = 16.99
    EXPECT_EQ(i1, 8);
    EXPECT_FLOAT_EQ(q1, 20.0f);
    EXPECT_EQ(i2, 6);
    EXPECT_FLOAT_EQ(q2, 16.0f);
    float q3;
    std::int32_t i3;
    // A negative count of energies means that there is nothing to quantise, and the smallest index
    // comes back.
    g729_quantize_sid_gain(e, -1, &q3, &i3);
    EXPECT_EQ(i3, 0);
}

TEST(G729ComfortNoise, NoiseExcitationHasTheRequestedLevel)
{
    // The 154 samples in front are past excitation. The function gets a pointer to the new samples
    // and needs that history to lie before it.
    std::vector<float> buf(154 + 80, 0.0f);
    std::int16_t seed = 11111;
    G729DispersionState disp{};
    float scratch[64];
    g729_noise_excitation(100.0f, buf.data() + 154, &seed, 0, nullptr, &disp, scratch);
    double e = 0.0;
    for (int i = 154; i < 234; ++i) {
        ASSERT_TRUE(std::isfinite(buf[i]));
        e += buf[i] * buf[i];
    }
    // Each subframe is scaled to 40 G^2 by its pulse correction.
    EXPECT_NEAR(e / 80.0, 100.0 * 100.0, 100.0 * 100.0 * 0.05);
    // Noise passes the dispersion stage by, and strength 2, which stands for no spreading, is
    // recorded for the next speech frame.
    EXPECT_EQ(disp.prev_strength, 2);
    EXPECT_NE(seed, 11111);

    // The encoder form updates its error history instead.
    float err[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    // The seed is set back so that both forms draw the same numbers. They must then agree sample
    // for sample and differ only in the memory they update.
    seed = 11111;
    std::vector<float> buf2(234, 0.0f);
    g729_noise_excitation(100.0f, buf2.data() + 154, &seed, 1, err, nullptr, scratch);
    EXPECT_EQ(std::vector<float>(buf2.begin() + 154, buf2.end()), std::vector<float>(buf.begin() + 154, buf.end()));
    EXPECT_GE(err[0], 1.0f);
}

// --- Gains and dispersion --------------------------------------------------

TEST(G729Gains, DecodesThroughTheIndexMapsAndShiftsTheHistory)
{
    float code[40] = {};
    // Four unit pulses give a code energy of 4, the value used in the predicted gain below.
    code[0] = 1.0f;
    code[11] = -1.0f;
    code[22] = 1.0f;
    code[33] = -1.0f;
    float q[4] = {-14.0f, -14.0f, -14.0f, -14.0f};
    float ga = 0.0f, gc = 0.0f;
    g729_decode_gains(0, code, 40, &ga, &gc, 1, q);
    // Index 0 picks row 5 of the first book and row 2 of the second.
    EXPECT_FLOAT_EQ(ga, 0.197901f + 0.313871f);
    const float c = 1.214512f + 0.072357f;
    // The weights add up to 1.79, so the history gives -25.06. With the mean of 36 and 9.99 for
    // the code energy this is about 20.93 dB, a factor of 11.13. Times the correction c = 1.2869
    // the fixed gain comes to about 14.3.
    const double p = (0.68 + 0.58 + 0.34 + 0.19) * -14.0 + 36.0 - 10.0 * std::log10((4.0 + 0.01) / 40.0);
    EXPECT_NEAR(gc, std::pow(10.0, 0.05 * p) * c, 1e-3);
    EXPECT_NEAR(q[0], 20.0 * std::log10(c), 1e-5);
    EXPECT_FLOAT_EQ(q[1], -14.0f);

    // 6.4 kbit/s: a correction below 0.2 stores the floor energy.
    g729_decode_gains((4 << 3) | 4, code, 40, &ga, &gc, 0, q);
    EXPECT_FLOAT_EQ(ga, 0.178752f + 0.243384f);
    EXPECT_FLOAT_EQ(q[0], -13.979401f);
    EXPECT_NEAR(q[1], 20.0 * std::log10(c), 1e-5);
}

TEST(G729Dispersion, HighGainWithoutOnsetLeavesTheExcitation)
{
    G729DispersionState d{};
    // The history holds high pitch gains, and the fixed gain falls from 1.0 to 0.8, so there is no
    // onset. Strength 2 then has to return the excitation as it came in.
    d.prev_strength = 2;
    for (float& g : d.gains)
        g = 0.95f;
    d.prev_fixed_gain = 1.0f;
    float code[40] = {}, exc[40], out[40], scratch[40];
    code[3] = 1.0f;
    code[17] = -1.0f;
    for (int i = 0; i < 40; ++i)
        exc[i] = std::sin(0.3f * i) + 0.8f * code[i];
    g729_disperse_excitation(exc, out, 0.8f, 0.95f, code, &d, scratch);
    for (int i = 0; i < 40; ++i)
        EXPECT_NEAR(out[i], exc[i], 1e-6f) << i;
    EXPECT_EQ(d.prev_strength, 2);
    EXPECT_FLOAT_EQ(d.gains[0], 0.95f);
    EXPECT_EQ(d.onset, 0);
}

TEST(G729Dispersion, LowGainSpreadsThePulsesCircularlyKeepingTheirEnergy)
{
    G729DispersionState d{};
    float code[40] = {}, exc[40], out[40], scratch[40];
    // A pulse at 36 is close to the end, so its spreading pattern has to wrap round: the tap at
    // offset 4 falls on 40, which is position 0.
    code[36] = 1.0f;
    for (int i = 0; i < 40; ++i)
        exc[i] = 2.0f * code[i];
    g729_disperse_excitation(exc, out, 2.0f, 0.3f, code, &d, scratch);
    EXPECT_EQ(d.onset, 2);  // the fixed gain jumped from 0
    // The low gain asks for strength 0; the onset raises it by one.
    EXPECT_EQ(d.prev_strength, 1);
    double e = 0.0;
    for (int i = 0; i < 40; ++i)
        e += out[i] * out[i];
    // The input energy is 2 * 2 = 4, and the spreading patterns must keep it to within 5 percent.
    EXPECT_NEAR(e, 4.0, 4.0 * 0.05);
    // The recorded strength selects the table to compare with; after the onset it is 1, which
    // means the medium pattern.
    EXPECT_NEAR(out[36], 2.0f * (d.prev_strength == 0 ? G729_DISPERSION_STRONG[0] : G729_DISPERSION_MEDIUM[0]), 1e-5);
    EXPECT_NEAR(out[0], 2.0f * (d.prev_strength == 0 ? G729_DISPERSION_STRONG[4] : G729_DISPERSION_MEDIUM[4]), 1e-5);
}

TEST(G729Dispersion, PushRecordsBypassingGains)
{
    G729DispersionState d{};
    d.onset = 2;
    // Seven pushes into six places: the gain 0.0 of the first drops out, the newest (0.6) is at
    // the front and 0.1 at the end. The last fixed gain is 3 + 6 = 9.
    for (int i = 0; i < 7; ++i)
        g729_dispersion_push_gains(0.1f * i, 3.0f + i, &d);
    EXPECT_EQ(d.prev_strength, 2);
    EXPECT_EQ(d.onset, 0);
    EXPECT_FLOAT_EQ(d.prev_fixed_gain, 9.0f);
    EXPECT_FLOAT_EQ(d.gains[0], 0.6f);
    EXPECT_FLOAT_EQ(d.gains[5], 0.1f);
}

// --- Fixed codebooks -------------------------------------------------------

TEST(G729Codebook, EightKilobitPulsesFollowTheirTracks)
{
    float code[40];
    // Pulse positions 5*1, 5*2+1, 5*3+2, 5*4+3+1; signs + - + -.
    const std::int32_t c = 1 | (2 << 3) | (3 << 6) | (1 << 9) | (4 << 10);
    // Signs are read from the lowest bit up, one per pulse, and a set bit means +1. The last track
    // has one bit more for its position, which chooses between offsets 3 and 4.
    g729_code_8k(c, 0b0101, code);
    float expect[40] = {};
    expect[5] = 1.0f;
    expect[11] = -1.0f;
    expect[17] = 1.0f;
    expect[24] = -1.0f;
    EXPECT_EQ(std::vector<float>(code, code + 40), std::vector<float>(expect, expect + 40));
}

TEST(G729Codebook, SixFourPulsesComeFromThePositionTables)
{
    float code[40];
    // The index is 5 bits above 4 bits, and each part looks up its position in a table. A clear
    // sign bit makes the pulse negative.
    g729_code_6k4((31 << 4) | 15, 0b10, code);
    float expect[40] = {};
    expect[26] = -1.0f;
    expect[35] = 1.0f;
    EXPECT_EQ(std::vector<float>(code, code + 40), std::vector<float>(expect, expect + 40));
    // Pulses must be added to the vector, not stored over each other, or the second one here would
    // be lost.
    g729_code_6k4((20 << 4) | 0, 0b11, code);  // both at position 1: they add
    EXPECT_EQ(code[1], 2.0f);
}

TEST(G729Codebook, ElevenEightSignsFollowThePositionOrder)
{
    float code[40];
    // Track 0: first pulse at 5*3 negative (bit 3), second at 5*1 (not above): same sign.
    // Track 1: first at 5*1+1 positive, second at 5*6+1 (above): opposite sign.
    std::int32_t fields[5] = {3 | 8 | (1 << 4), 1 | (6 << 4), 0, 0, 0};
    // Each 7-bit field holds a position in its low three bits, the sign in bit 3 and the second
    // position above. The second sign is not sent but follows from the order of the two positions.
    g729_code_11k8_forward(fields, code);
    EXPECT_EQ(code[15], -1.0f);
    EXPECT_EQ(code[5], -1.0f);
    EXPECT_EQ(code[6], 1.0f);
    EXPECT_EQ(code[31], -1.0f);
    // Tracks 2..4 hold two equal pulses at position track: +2.
    EXPECT_EQ(code[2], 2.0f);
    EXPECT_EQ(code[3], 2.0f);
    EXPECT_EQ(code[4], 2.0f);

    // Backward: start track 6 counts as 4; three pulses on tracks 4 and 0.
    std::int32_t bfields[5] = {(6 << 10) | 2 | (4 << 4) | (1 << 7), 7 | 8, 0, 0, 0};
    // The first two fields carry three pulses each and start at the given track, wrapping from 4
    // to 0. Each later pulse takes its sign from the one before it: opposite if its position is
    // above, equal if not.
    g729_code_11k8_backward(bfields, code);
    EXPECT_EQ(code[14], 1.0f);   // 5*2 + 4
    EXPECT_EQ(code[24], -1.0f);  // 5*4 + 4, above: opposite
    EXPECT_EQ(code[9], -1.0f);   // 5*1 + 4, not above: same
    EXPECT_EQ(code[35], -1.0f);  // track 0: first pulse at 35, negative
    EXPECT_EQ(code[0], -2.0f);   // then two at 0 (not above): same sign
    // Six pulses on the two wide tracks and two on each of the other three make 12. No pulses
    // cancel in this pattern, so the absolute sum counts them all.
    float total = 0.0f;
    for (float v : code)
        total += std::fabs(v);
    EXPECT_EQ(total, 12.0f);
}

// --- Backward-adaptive filtering -------------------------------------------

TEST(G729Backward, TrackPitchRecognisesMultiplesOfTheStableLag)
{
    struct {
        std::int32_t lag, fraction, prev, count, stable, stable_fraction;
        std::int32_t out_lag, out_fraction, out_prev, out_count, out_stable;
    } rows[] = {
        {81, 1, 40, 3, 41, -1, 41, -1, 41, 2, 41},   // |2*40 - 81| = 1 with a count: stable lag
        {81, 1, 40, 0, 41, -1, 81, 1, 81, 0, 41},    // without a count: kept
        {62, 0, 60, 6, 10, 0, 62, 0, 62, 7, 62},     // close: count rises to at most 7
        {62, 0, 60, 7, 10, 0, 62, 0, 62, 7, 62},
        {100, 0, 37, 5, 37, 0, 100, 0, 100, 0, 100},  // unrelated: restart
    };
    for (const auto& r : rows) {
        // Works on copies, because all six arguments are passed by address and the function
        // overwrites them.
        std::int32_t lag = r.lag, fraction = r.fraction, prev = r.prev, count = r.count;
        std::int32_t stable = r.stable, stable_fraction = r.stable_fraction;
        g729_track_pitch(&lag, &fraction, &prev, &count, &stable, &stable_fraction);
        EXPECT_EQ(lag, r.out_lag);
        EXPECT_EQ(fraction, r.out_fraction);
        EXPECT_EQ(prev, r.out_prev);
        EXPECT_EQ(count, r.out_count);
        EXPECT_EQ(stable, r.out_stable);
    }
}

TEST(G729Backward, ModeCountsNeedTenFramesThenFavourBackward)
{
    std::int32_t flag = -1, b = 0, f = 0;
    // Nine backward frames are still too few for the flag; the tenth one sets it.
    for (int i = 0; i < 9; ++i)
        g729_update_mode_counts(&flag, 1, &b, &f);
    EXPECT_EQ(flag, 0);
    g729_update_mode_counts(&flag, 1, &b, &f);
    EXPECT_EQ(flag, 1);
    b = 60;
    f = 39;
    // The forward frame makes the counts 60 and 40. Halving keeps their proportion while older
    // frames lose weight. A lead of 30 to 20 is not enough to set the flag.
    g729_update_mode_counts(&flag, 0, &b, &f);  // reaches 100: halved
    EXPECT_EQ(b, 30);
    EXPECT_EQ(f, 20);
    EXPECT_EQ(flag, 0);
}

TEST(G729Backward, EnergyInDecibelsKeepsOnlyTheLeadingBits)
{
    std::vector<float> ones(40, 1.0f);
    EXPECT_NEAR(g729_energy_db(ones.data(), 40), 16.0206f, 1e-4f);
    std::vector<float> quiet(40, 0.1f);
    // The energy is only 0.4, whose logarithm would be negative. Such energies give the fixed
    // small value instead.
    EXPECT_FLOAT_EQ(g729_energy_db(quiet.data(), 40), 0.005f);
    std::vector<float> loud(80, 30000.0f);
    // The energy of 7.2e10 exceeds 31 bits and is limited before its leading five bits are kept:
    // 2^31 - 2^26 gives 93.1814.
    EXPECT_FLOAT_EQ(g729_energy_db(loud.data(), 80), 93.1814f);
    std::vector<float> mid(80, 100.0f);  // 800000: k = 19, keeps bits 15 and up
    // 800000 is 24.4 times 32768, so the masked energy is 24 * 32768 = 786432, about 58.96 dB.
    EXPECT_NEAR(g729_energy_db(mid.data(), 80), 10.0 * std::log10(800000 & ~32767), 1e-4);
}

TEST(G729Backward, SwitchMovesFromTheLastFilterByATenthPerFrame)
{
    float last[31] = {1.0f, -0.5f};
    float a[31] = {1.0f, 0.25f, 0.125f};
    // Two filters of 31 coefficients in a row, one per subframe. The new filter goes into the
    // second half and the call fills the first.
    float pair[62] = {};
    std::copy(a, a + 31, pair + 31);
    float factor = 1.1f;
    // The factor first falls from 1.1 to 1.0, and at 1.0 both subframes still use the old filter
    // alone.
    g729_switch_backward_filter(pair, last, &factor);
    EXPECT_FLOAT_EQ(factor, 1.0f);
    EXPECT_FLOAT_EQ(pair[1], -0.5f);
    EXPECT_FLOAT_EQ(pair[32], -0.5f);
    EXPECT_FLOAT_EQ(last[1], -0.5f);
    // The call before wrote its blend over the second half, so the new filter has to be put back.
    std::copy(a, a + 31, pair + 31);
    factor = 0.05f;
    g729_switch_backward_filter(pair, last, &factor);
    EXPECT_FLOAT_EQ(factor, 0.0f);
    EXPECT_FLOAT_EQ(pair[32], 0.25f);
    // The step takes the factor down to 0, not below. The second subframe then has the new filter,
    // the first the mean of old and new: (-0.5 + 0.25) / 2 = -0.125.
    EXPECT_FLOAT_EQ(pair[1], 0.5f * (-0.5f + 0.25f));
    EXPECT_FLOAT_EQ(last[2], 0.125f);
}

TEST(G729Backward, BandwidthExpansionWeightsByPowers)
{
    const float a[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float out[4];
    g729_bandwidth_expand(a, 0.5f, 3, out);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{1.0f, 0.5f, 0.25f, 0.125f}));
}

TEST(G729Backward, FirstBackwardFrameUsesTheLastForwardFilter)
{
    Decoder d(G729_VARIANT_E);
    Frame11k8 fwd;
    fwd.lsp1 = 0x45;
    fwd.lsp2 = 0x123;
    fwd.p1 = 120;
    fwd.p2 = 14;
    fwd.g1 = fwd.g2 = 0x40;
    for (int k = 0; k < 5; ++k)
        fwd.code1[k] = fwd.code2[k] = 0x13 + k;
    for (int i = 0; i < 3; ++i)
        d.decode(pack_11k8(fwd), G729_FRAME_11K8);
    const std::vector<float> last(d->last_filter, d->last_filter + 31);
    // A forward filter has order 10, so the upper part of the order-30 array must be zero, or the
    // blend would mix in stale coefficients.
    for (int i = 11; i < 31; ++i)
        EXPECT_EQ(last[i], 0.0f);
    Frame11k8 bwd = fwd;
    bwd.header = 1;
    // Header 1 has wider first codes, 13 and 10 bits, so these two get values that use the extra
    // width.
    bwd.code1[0] = bwd.code2[0] = 0x0ABC;
    bwd.code1[1] = bwd.code2[1] = 0x155;
    d.decode(pack_11k8(bwd), G729_FRAME_11K8);
    // At factor 1.0 the first backward frame still uses the old filter alone, so the stored filter
    // must not change. The next frame takes the first step, to 0.9.
    EXPECT_FLOAT_EQ(d->switch_factor, 1.0f);
    EXPECT_EQ(std::vector<float>(d->last_filter, d->last_filter + 31), last);
    EXPECT_EQ(d->prev_backward, 1);
    d.decode(pack_11k8(bwd), G729_FRAME_11K8);
    EXPECT_NEAR(d->switch_factor, 0.9f, 1e-6f);
    EXPECT_EQ(d->backward_count, 4);
    EXPECT_TRUE(state_finite(d));
}

TEST(G729Backward, LevinsonStopKeepsThePreviousBackwardResult)
{
    Decoder d(G729_VARIANT_E);
    // A pure tone is too predictable for an order-30 recursion: it stops at
    // its stability limit.
    for (int i = 0; i < 145; ++i)
        d->syn_hist[i] = 1000.0f * std::sin(0.3f * i);
    // An easily recognised filter serves as the previous result. Finding it again shows that the
    // stopped recursion stored nothing of its own.
    float marker[31] = {1.0f, -0.5f, 0.25f};
    std::copy(marker, marker + 31, d->prev_bwd_result);
    d->prev_refl[0] = 0.125f;
    G729FrameContext ctx;
    ctx.mode = G729_FRAME_11K8;
    ctx.backward = 1;
    g729_backward_analysis(d.state(), &ctx);
    EXPECT_EQ(std::vector<float>(d->prev_bwd_result, d->prev_bwd_result + 31),
              std::vector<float>(marker, marker + 31));
    EXPECT_EQ(d->prev_refl[0], 0.125f);
    EXPECT_EQ(std::vector<float>(d->stable_bwd_filter, d->stable_bwd_filter + 31),
              std::vector<float>(marker, marker + 31));
    float expanded[31];
    // The kept filter still passes through the usual bandwidth expansion by 0.98 before the frame
    // uses it.
    g729_bandwidth_expand(marker, 0.98f, 30, expanded);
    EXPECT_EQ(std::vector<float>(ctx.bwd, ctx.bwd + 31), std::vector<float>(expanded, expanded + 31));
}

TEST(G729Backward, ErasureAfterABackwardFrameSavesTheConcealmentFilterAndBlendsItIn)
{
    Decoder d(G729_VARIANT_I);
    Frame11k8 f;
    f.p1 = 90;
    f.p2 = 10;
    f.g1 = f.g2 = 0x35;
    f.lsp1 = 0x10;
    f.lsp2 = 0x210;
    for (int k = 0; k < 5; ++k)
        f.code1[k] = f.code2[k] = 0x21 + 3 * k;
    // Forward frames first build up a signal history, from which the backward frames then derive
    // their filter.
    for (int i = 0; i < 4; ++i)
        d.decode(pack_11k8(f), G729_FRAME_11K8);
    f.header = 2;
    for (int i = 0; i < 4; ++i)
        d.decode(pack_11k8(f), G729_FRAME_11K8);
    d.erased();
    EXPECT_EQ(d->prev_backward, 1);  // the erasure kept the backward mode
    // The weight 1 stands for the concealment filter alone. A good frame afterwards lowers it, so
    // the decoder returns to its own filter gradually.
    EXPECT_EQ(d->blend_weight, 1.0f);
    EXPECT_NE(d->conceal_filter[1], 0.0f);
    d.decode(pack_11k8(f), G729_FRAME_11K8);
    EXPECT_LT(d->blend_weight, 1.0f);
    EXPECT_GE(d->blend_weight, 0.0f);
    EXPECT_EQ(d->erased_count, 0);
    EXPECT_EQ(d->conceal_atten, 1.0f);
    EXPECT_TRUE(state_finite(d));
}

// A blend of stable filters need not be stable: here the switch from the last
// forward filter towards the first backward one, during the erasures that
// follow it. Synthesised with such a filter, the order-30 recursion grew by
// orders of magnitude per frame until it overflowed.
TEST(G729Backward, UnstableBlendOfFiltersIsNotUsedForSynthesis)
{
    Decoder d(G729_VARIANT_I);
    const std::vector<std::vector<std::uint8_t>> loud = {
        {0xff, 0xc6, 0x05, 0x05}, {0x05, 0x05, 0x05, 0x05}, {0x05, 0x05, 0x07, 0x0d}, {0x05, 0x00, 0x00, 0x80}};
    for (const auto& frame : loud)
        d.decode(frame, G729_FRAME_8K);
    // The first two bits are ones, which is header 3, so this is the first backward frame after
    // the forward ones.
    d.decode({0xfe, 0x07, 0x04, 0x1b, 0x33, 0x3d, 0xa2, 0x9d}, G729_FRAME_11K8);
    ASSERT_EQ(d->prev_backward, 1);
    for (int i = 0; i < 5; ++i) {
        d.erased();
        // The limit is far above the 16-bit range, so loud but bounded synthesis passes, while
        // growth by orders of magnitude per frame would soon cross it.
        for (float v : d->syn_hist)
            ASSERT_LT(std::fabs(v), 1e6f) << "erasure " << i;
    }
}

// --- Post-filter and output ------------------------------------------------

TEST(G729Output, ConversionRoundsHalfAwayFromZeroAndSaturates)
{
    struct {
        float x;
        std::int16_t v;
    } rows[] = {{32766.6f, 32767}, {32767.4f, 32767}, {-32768.4f, -32768}, {-32768.6f, -32768},
                {-2.5f, -3},       {2.5f, 3},         {0.49f, 0},          {-0.49f, 0},
                {-0.0f, 0},        {1e9f, 32767},     {-1e9f, -32768},     {std::nanf(""), -32768},
                {std::numeric_limits<float>::infinity(), 32767}};
    // Infinities and large values go to the limits, and a NaN has a defined result too: the lowest
    // sample value.
    for (const auto& r : rows)
        EXPECT_EQ(g729_float_to_pcm(r.x), r.v) << r.x;
}

TEST(G729PostFilter, QuietResidualIsPassedWithoutLongTermFilter)
{
    Decoder d;
    // The filter looks back from the pointer it is given, so 30 samples of memory come before the
    // 40 of the subframe.
    std::vector<float> syn(30 + 40, 0.0f);
    for (int i = 30; i < 70; ++i)
        syn[i] = 0.001f * ((i % 3) - 1);
    float a[11] = {1.0f, -0.9f};
    float out[40];
    std::int32_t voicing = -1;
    g729_postfilter_subframe(d.state(), 50, syn.data() + 30, a, out, &voicing, 20, 10, 3);
    EXPECT_EQ(voicing, 0);
    for (float v : out)
        EXPECT_TRUE(std::isfinite(v));
}

// Pulses every `period` samples, first at `phase`, through the post-filter's
// residual history (152 samples) and on into the subframe returned, which
// has 30 samples of memory in front.
std::vector<float> pulse_train(Decoder& d, int period, int phase)
{
    G729PostFilterState* pf = g729_postfilter(d.state());
    for (int i = 0; i < 152; ++i)
        pf->residual[i] = (i % period == phase) ? 1000.0f : 0.0f;
    std::vector<float> syn(30 + 40, 0.0f);
    for (int j = 0; j < 40; ++j)
        syn[30 + j] = ((152 + j) % period == phase) ? 1000.0f : 0.0f;
    return syn;
}

TEST(G729PostFilter, PeriodicResidualFindsItsDelay)
{
    Decoder d;
    std::vector<float> syn = pulse_train(d, 37, 5);
    // With a single coefficient of 1 the residual equals the input, so the pulses reach the delay
    // search unchanged.
    float a[11] = {1.0f};
    float out[40];
    std::int32_t voicing = 0;
    g729_postfilter_subframe(d.state(), 37, syn.data() + 30, a, out, &voicing, 20, 10, 3);
    EXPECT_EQ(voicing, 37);
    std::int32_t quiet = -1;
    g729_postfilter_subframe(d.state(), 37, syn.data() + 30, a, out, &quiet, 20, 10, 1);
    EXPECT_EQ(quiet, 0);  // noise frames never use the long-term filter
}

TEST(G729PostFilter, LagOf144SearchesDelaysUpTo145)
{
    // A lag of 144 (kept from a second subframe and reused after an erasure)
    // searches the integer delays 143..145 over the full residual history.
    Decoder d;
    std::vector<float> syn = pulse_train(d, 145, 10);
    float a[11] = {1.0f};
    float out[40];
    std::int32_t voicing = 0;
    // The pulses are 145 samples apart and the lag given is 144, so the right answer lies at the
    // upper edge of the search.
    g729_postfilter_subframe(d.state(), 144, syn.data() + 30, a, out, &voicing, 20, 10, 3);
    EXPECT_EQ(voicing, 145);
}

// The long-term search passes over phases the float screen rules out; with
// the screen off (denormals-are-zero set, which it does not allow) every
// phase is formed. Both give the same output and delay on residuals of
// fractional periods, whose neighbouring phases nearly tie, and on noise.
TEST(G729PostFilter, ScreenedPhaseSearchMatchesTheFullOne)
{
    std::mt19937 rng(5);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    // A failed ASSERT leaves the test at once. The destructor puts the floating-point control word
    // back on that path too, so later tests do not inherit the changed mode.
    struct Restore {
        std::uint32_t mxcsr = mxcsr_get();
        ~Restore() { mxcsr_load(mxcsr); }
    } restore;
    for (int trial = 0; trial < 200; ++trial) {
        // The period grows in eighths of a sample, from 20 to just under 45 over the 200 trials,
        // with a little jitter. Every fifth trial is noise instead.
        const float period = 20.0f + 0.125f * static_cast<float>(trial % 800) + 0.01f * gauss(rng);
        const bool noise = trial % 5 == 4;
        std::vector<float> history(152), syn(30 + 40);
        const auto sample = [&](int n) {
            return noise ? 300.0f * gauss(rng)
                         : 1000.0f * std::sin(6.2831853f * static_cast<float>(n) / period) + gauss(rng);
        };
        for (int i = 0; i < 152; ++i)
            history[i] = sample(i);
        for (int j = 0; j < 70; ++j)
            syn[j] = sample(152 + j - 30);
        const float a[11] = {1.0f, -0.5f, 0.2f};
        const std::int32_t lag = static_cast<std::int32_t>(period + 0.5f);
        float out[2][40];
        std::int32_t voicing[2];
        for (int off = 0; off < 2; ++off) {
            // Bit 0x40 of the control word is denormals-are-zero. The first pass runs with the
            // screen, the second without it.
            mxcsr_load(off ? restore.mxcsr | 0x40u : restore.mxcsr);
            // The filter changes its memories, so each pass gets a new decoder with the same
            // history.
            Decoder d;
            std::copy(history.begin(), history.end(), g729_postfilter(d.state())->residual);
            g729_postfilter_subframe(d.state(), lag, syn.data() + 30, a, out[off], &voicing[off], 20, 10, 3);
        }
        mxcsr_load(restore.mxcsr);
        ASSERT_EQ(voicing[0], voicing[1]) << "trial " << trial;
        // The comparison is exact, because the screen may skip work but must not change the
        // result.
        for (int j = 0; j < 40; ++j)
            ASSERT_EQ(out[0][j], out[1][j]) << "trial " << trial << " sample " << j;
    }
}

// --- Whole streams ---------------------------------------------------------

enum class Mix { Rate8k, Rate6k4, Rate11k8, Noise, All };

std::vector<std::int16_t> decode_stream(G729Variant variant, Mix mix, int frames, std::uint32_t seed)
{
    Decoder d(variant);
    std::mt19937 rng(seed);
    // The draws depend only on the seed and the order of the calls, so two runs with the same
    // arguments build the same stream.
    auto r = [&](int bits) { return static_cast<std::uint32_t>(rng() & ((1u << bits) - 1)); };
    std::vector<std::int16_t> out;
    for (int i = 0; i < frames; ++i) {
        int kind = 0;
        switch (mix) {
        case Mix::Rate8k: kind = 3; break;
        case Mix::Rate6k4: kind = 2; break;
        case Mix::Rate11k8: kind = 4; break;
        // One descriptor is followed by five untransmitted frames.
        case Mix::Noise: kind = i % 6 == 0 ? 1 : 0; break;
        // Seven frames of each type in turn, so that every change to the next type happens with a
        // settled state.
        case Mix::All: kind = static_cast<int>((i / 7) % 5); break;
        }
        // Variant A rejects 11.8 kbit/s frames, so 8 kbit/s takes their place.
        if (variant == G729_VARIANT_A && kind == 4)
            kind = 3;
        std::vector<std::uint8_t> frame;
        G729FrameType type = kind;
        if (kind == 3) {
            frame = pack_8k(speech_8k(r(31)));
        } else if (kind == 2) {
            frame = pack_6k4(Frame6k4{r(8), r(10), 40 + r(7), r(9), r(2), r(6), r(4), r(9), r(2), r(6)});
        } else if (kind == 4) {
            Frame11k8 f;
            // Ten forward frames alternate with ten backward ones, which use header 1 or 2 at
            // random.
            f.header = (i / 10) % 2 ? 1 + r(1) : 0;
            f.lsp1 = r(8);
            f.lsp2 = r(10);
            f.p1 = 40 + r(7);
            f.p2 = r(5);
            f.g1 = r(7);
            f.g2 = r(7);
            for (int k = 0; k < 5; ++k) {
                const int w = f.header == 0 ? 7 : (k == 0 ? 13 : (k == 1 ? 10 : 7));
                f.code1[k] = r(w);
                f.code2[k] = r(w);
            }
            frame = pack_11k8(f);
        } else if (kind == 1) {
            // One draw per statement: argument order is unspecified.
            const std::uint32_t energy = r(4), second = r(4), first = r(5), sw = r(1);
            frame = pack_sid(sw, first, second, energy);
        }
        // Two frames in every 22 are lost. Their contents are drawn and packed all the same, so an
        // erasure does not shift the random numbers of later frames.
        if (i % 11 == 9)
            type = G729_FRAME_ERASED;
        const auto pcm = d.decode(frame, type);
        out.insert(out.end(), pcm.begin(), pcm.end());
        EXPECT_TRUE(state_finite(d)) << "frame " << i;
    }
    return out;
}

struct StreamCase {
    G729Variant variant;
    Mix mix;
};

class G729Stream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(G729Stream, SyntheticStreamDecodesDeterministicallyToBoundedSpeechLevels)
{
    const StreamCase c = GetParam();
    const auto a = decode_stream(c.variant, c.mix, 200, 99);
    const auto b = decode_stream(c.variant, c.mix, 200, 99);
    ASSERT_EQ(a.size(), 200u * 80u);
    // Equal output from two separate decoders shows that nothing depends on uninitialised memory
    // or on state outside the instance.
    EXPECT_EQ(a, b);
    const double level = rms(a);
    EXPECT_GT(level, 1.0);
    EXPECT_LT(level, 12000.0);
    std::size_t clipped = 0;
    for (std::int16_t v : a)
        clipped += (v == 32767 || v == -32768) ? 1 : 0;
    // Up to 2 percent of the samples, 320 of 16000, may reach the limits, since random parameters
    // can be loud.
    EXPECT_LT(clipped, a.size() / 50);
}

INSTANTIATE_TEST_SUITE_P(Cases, G729Stream,
                         ::testing::Values(StreamCase{G729_VARIANT_PLAIN, Mix::Rate8k},
                                           StreamCase{G729_VARIANT_PLAIN, Mix::Rate6k4},
                                           StreamCase{G729_VARIANT_E, Mix::Rate11k8},
                                           StreamCase{G729_VARIANT_PLAIN, Mix::Noise},
                                           StreamCase{G729_VARIANT_I, Mix::All},
                                           StreamCase{G729_VARIANT_D, Mix::All},
                                           StreamCase{G729_VARIANT_A, Mix::Rate8k},
                                           StreamCase{G729_VARIANT_A, Mix::Noise},
                                           StreamCase{G729_VARIANT_A, Mix::All}));

}  // namespace

namespace {

// Random bytes reach parameter combinations that an encoder would hardly send. One decoder per
// variant takes 1500 of them in a row, so a value that slowly grows has time to show.
TEST(G729Decoder, ArbitraryBytesOfEveryTypeKeepTheStateFinite)
{
    for (G729Variant v = 0; v <= 4; ++v) {
        Decoder d(v);
        std::mt19937 rng(1234 + v);
        for (int i = 0; i < 1500; ++i) {
            std::vector<std::uint8_t> frame(15);
            for (auto& b : frame)
                b = static_cast<std::uint8_t>(rng());
            // Gives types from -1 to 5. The last lies outside the range and must be refused
            // without harming the state.
            G729FrameType type = static_cast<G729FrameType>(rng() % 7) - 1;
            if (v == G729_VARIANT_A && type == G729_FRAME_11K8)
                type = G729_FRAME_8K;
            d.decode(frame, type, type == 5 ? CODEC_ERR_INVALID : CODEC_OK);
            ASSERT_TRUE(state_finite(d)) << "variant " << v << " frame " << i;
            // A second subframe can decode to 144 - 1/3, which is stored as 144; the lag must not
            // grow beyond that.
            ASSERT_LE(d->prev_lag, 144);
        }
    }
}

}  // namespace
