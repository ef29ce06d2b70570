// The encoder through its entry points: state layout, argument errors, the
// rate selector, frame kinds and lengths, and the lag refinement of even
// subframes at both ends of the lag range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/g723/internal.h"
#include "codec/g723/g723.h"
#include "tests/support/support.h"

namespace {

using Pcm = std::vector<std::int16_t>;

bool all_zero(const std::int16_t* begin, const std::int16_t* end)
{
    return std::all_of(begin, end, [](std::int16_t s) { return s == 0; });
}

// A pulse every `period` samples: its open-loop lag is the period.
Pcm pulse_train(int period, int frames)
{
    // The pulses keep their spacing across frame borders: with period 141 they fall at 0, 141 and
    // 282, the last being sample 42 of the second frame.
    Pcm x(static_cast<std::size_t>(240 * frames), 0);
    for (std::size_t i = 0; i < x.size(); i += static_cast<std::size_t>(period)) {
        x[i] = 12000;
    }
    return x;
}

}  // namespace

TEST(G723EncoderState, SizeAndInitialValues)
{
    std::int32_t size = 0;
    EXPECT_EQ(g723_encoder_size(&size), CODEC_OK);
    EXPECT_EQ(size, 1900);
    EXPECT_EQ(g723_vad_state_size(&size), CODEC_OK);
    EXPECT_EQ(size, 24);

    // Run without and with voice activity detection. In the first case the VAD fields must read 0
    // although the block was filled with 0xAB, so init has to clear them and not just skip them.
    for (const std::int32_t mode : {0, G723_MODE_VAD | G723_MODE_HIGHPASS}) {
        SCOPED_TRACE(mode);
        std::vector<std::uint8_t> block(1900, 0xAB);
        auto* s = reinterpret_cast<G723EncoderState*>(block.data());
        ASSERT_EQ(g723_encoder_init(s, mode), CODEC_OK);
        const bool vad = (mode & G723_MODE_VAD) != 0;
        EXPECT_EQ(s->size, 1900);
        EXPECT_EQ(s->magic, 0xECD723);
        EXPECT_EQ(s->mode, mode);
        EXPECT_EQ(s->unit_impulse[0], 8192);
        EXPECT_TRUE(all_zero(s->unit_impulse + 1, s->unit_impulse + 60));
        EXPECT_TRUE(std::equal(G723_LSP_DC.begin(), G723_LSP_DC.end(), s->previous_lsp));
        EXPECT_EQ(s->acelp_budget, 120);
        EXPECT_EQ(s->vad_filter[0], 8192);
        EXPECT_TRUE(std::all_of(s->taming_error, s->taming_error + 5, [](std::int32_t e) { return e == 4; }));
        // An offset into the block and not a pointer: 1900 - 24 = 1876, which puts the VAD state
        // in the last 24 bytes.
        EXPECT_EQ(s->vad, 1876);
        EXPECT_EQ(s->vad_lags[0], vad ? 60 : 0);
        EXPECT_EQ(s->cng_seed, vad ? 12345 : 0);
        EXPECT_EQ(s->previous_type, vad ? 1 : 0);
        EXPECT_EQ(s->acf_shift[3], vad ? 40 : 0);
        EXPECT_EQ(s->vad_state.noise_level, vad ? 1024 : 0);
        EXPECT_EQ(s->vad_state.hangover, vad ? 3 : 0);
        EXPECT_EQ(s->vad_state.lags[3], vad ? 1 : 0);
    }
}

TEST(G723EncoderErrors, RejectedCallsChangeNothing)
{
    EXPECT_EQ(g723_encoder_init(nullptr, 0), CODEC_ERR_NULL);
    EXPECT_EQ(g723_encoder_size(nullptr), CODEC_ERR_NULL);

    G723EncoderState state;
    g723_encoder_init(&state, G723_MODE_VAD);
    // 0.03 s at 8000 Hz is 240 samples, exactly one frame.
    const Pcm input = testsupport::speech_at(8000, 0.03);
    std::uint8_t frame[24];
    std::fill(frame, frame + 24, 0x5A);
    G723EncoderState before;
    // A bytewise copy keeps padding equal too, which the memcmp further down relies on.
    std::memcpy(&before, &state, sizeof(state));

    EXPECT_EQ(g723_encode_frame(nullptr, input.data(), 0, frame), CODEC_ERR_NULL);
    EXPECT_EQ(g723_encode_frame(&state, nullptr, 0, frame), CODEC_ERR_NULL);
    EXPECT_EQ(g723_encode_frame(&state, input.data(), 0, nullptr), CODEC_ERR_NULL);
    // A rate selector other than the two rates is an error, not a silent
    // return to the previous rate.
    for (const std::int16_t rate : {2, 3, -1, 0x7FFF}) {
        EXPECT_EQ(g723_encode_frame(&state, input.data(), rate, frame), CODEC_ERR_INVALID) << rate;
    }
    struct Case {
        std::int32_t size;
        std::int32_t magic;
        CodecResult result;
    };
    for (const Case& c : {Case{0, 0xECD723, CODEC_ERR_SIZE}, Case{-1900, 0xECD723, CODEC_ERR_SIZE},
                          Case{1900, 0xDEC723, CODEC_ERR_INVALID}}) {
        // The size and magic are spoiled in a copy, so the original state stays usable for the
        // successful call at the end.
        G723EncoderState bad;
        std::memcpy(&bad, &state, sizeof(state));
        bad.size = c.size;
        bad.magic = c.magic;
        EXPECT_EQ(g723_encode_frame(&bad, input.data(), 0, frame), c.result);
    }
    EXPECT_EQ(std::memcmp(&before, &state, sizeof(state)), 0);
    EXPECT_TRUE(std::all_of(frame, frame + 24, [](std::uint8_t b) { return b == 0x5A; }));

    // The same state and input now succeed, which shows that the earlier errors came from the
    // arguments changed in each call.
    EXPECT_EQ(g723_encode_frame(&state, input.data(), 1, frame), CODEC_OK);
    EXPECT_EQ(frame[0] & 3, 1);
    EXPECT_EQ(state.flags & 1, 1);
}

TEST(G723Encoder, WithoutVadEveryFrameIsActiveAtTheChosenRate)
{
    const Pcm speech = testsupport::speech_at(8000, 0.6);
    G723EncoderState state;
    g723_encoder_init(&state, G723_MODE_HIGHPASS);
    std::uint8_t frame[24];
    // Only whole frames are encoded; a shorter tail of the speech is left out.
    for (std::size_t i = 0; i * 240 + 240 <= speech.size(); ++i) {
        // The rate changes every three frames, 0 0 0 1 1 1 and so on, so switching in both
        // directions is covered within one state.
        const auto rate = static_cast<std::int16_t>((i / 3) % 2);
        ASSERT_EQ(g723_encode_frame(&state, speech.data() + 240 * i, rate, frame), CODEC_OK);
        // The low two bits are 0 or 1 for active frames and 3 for an untransmitted one, so
        // equality with the rate also shows that the frame is active.
        EXPECT_EQ(frame[0] & 3, rate) << i;
    }
}

TEST(G723Encoder, StagesReportTheFailureOfTheirPrimitives)
{
    G723EncoderState state;
    g723_encoder_init(&state, 0);
    std::int16_t t[60] = {};
    std::int16_t h[60] = {8192};
    G723FrameParams params{};
    params.olp_lag[0] = 200;  // beyond the multipulse search's lags
    EXPECT_FALSE(g723_fixed_codebook_search(&state, &params, t, h, 0));
    // Only the lag differs from the failing call, so the failure can be put down to it.
    params.olp_lag[0] = 60;
    EXPECT_TRUE(g723_fixed_codebook_search(&state, &params, t, h, 0));

    G723Lpc q{};
    // With only the leading coefficient set and no weights, the filters pass the impulse through
    // unshaped, which makes h[0] predictable.
    q[0] = 4096;
    G723Weights w{};
    EXPECT_FALSE(g723_impulse_response(state, q, w, G723HarmonicNoise{200, 0}, h));
    EXPECT_TRUE(g723_impulse_response(state, q, w, G723HarmonicNoise{60, 0}, h));
    EXPECT_EQ(h[0], 8192);  // synthesis at half level, weighting doubled
}

// Even subframes search three lags around the open-loop lag; at the ends of
// the range the centre moves in (18 to 19, 141 and 142 to 140), so that every
// chosen lag can be coded. A pulse train at either end draws the open-loop
// lag there.
class G723LagRange : public ::testing::TestWithParam<int> {};

TEST_P(G723LagRange, ChosenLagsStayCodable)
{
    const int period = GetParam();
    const Pcm x = pulse_train(period, 12);
    for (const std::int16_t rate : {0, 1}) {
        // A fresh encoder for each rate, so that the second run does not inherit the history of
        // the first.
        G723EncoderState state;
        g723_encoder_init(&state, 0);
        std::uint8_t frame[24];
        int at_end = 0;
        for (int i = 0; i < 12; ++i) {
            ASSERT_EQ(g723_encode_frame(&state, x.data() + 240 * i, rate, frame), CODEC_OK);
            G723FrameParams p{};
            // Unpacking the encoder's own frame is the test of codability: a lag code outside the
            // legal range would come back as bad_frame.
            g723_unpack_frame(frame, &p);
            ASSERT_EQ(p.bad_frame, 0) << "frame " << i << " rate " << rate;
            for (const std::int16_t lag : p.olp_lag) {
                // Counts lags within one of the moved-in end: period 18 accepts 18 to 20, and
                // period 142 accepts 139 to 141.
                at_end += std::abs(lag - std::clamp(period, 19, 140)) <= 1 ? 1 : 0;
            }
        }
        // Without this the test could pass while the lags stayed away from the ends, and the
        // limits would not have been exercised.
        EXPECT_GT(at_end, 0) << "rate " << rate;
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, G723LagRange, ::testing::Values(18, 141, 142));
