// The decoder through its entry points: state layout, argument errors, frame
// classification, concealment of lost frames, comfort noise and the post-filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/g723/g723.h"
#include "codec/g723/internal.h"
#include "tests/g723/frames.h"

using namespace g723frames;

namespace {

using Frame = std::vector<std::uint8_t>;
using Pcm = std::array<std::int16_t, 240>;

// Wraps one zero-initialised decoder state so that tests can feed frames and then inspect its
// fields directly. Results are checked with EXPECT, so a failed decode is reported but the test
// carries on with whatever is in the PCM block, zeros if nothing was written.
class Decoder {
public:
    explicit Decoder(std::int32_t mode = 0) { g723_decoder_init(&state, mode); }

    // Decodes from a heap copy of exactly the frame's bytes, so that a read
    // past the frame shows under the address sanitizer.
    Pcm decode(const Frame& frame, std::int16_t bad = 0)
    {
        // An empty frame still gets one byte, which make_unique zeroes, so the pointer passed on
        // is always readable for its first byte.
        auto copy = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(frame.size(), 1));
        std::copy(frame.begin(), frame.end(), copy.get());
        Pcm out{};
        EXPECT_EQ(g723_decode_frame(&state, copy.get(), bad, out.data()), CODEC_OK);
        return out;
    }
    // The flag makes the loss, not the byte: the same untransmitted frame passed with flag 0 is a
    // regular request for comfort noise.
    Pcm lose() { return decode(pack_untransmitted(), 1); }

    G723DecoderState state{};
};

// A single square is at most 2^30 and fits an int, but 240 of them can reach about 2.6e11, so the
// sum has to be 64 bits wide.
std::int64_t energy(const Pcm& pcm)
{
    std::int64_t e = 0;
    for (std::int16_t s : pcm) {
        e += s * s;
    }
    return e;
}

bool all_zero(const std::int16_t* begin, const std::int16_t* end)
{
    return std::all_of(begin, end, [](std::int16_t s) { return s == 0; });
}

// A little of everything: both rates, SID, untransmitted and lost frames.
std::vector<std::pair<Frame, std::int16_t>> mixed_stream()
{
    std::vector<std::pair<Frame, std::int16_t>> frames;
    // i / 6 gives six frames at rate 0, then six at rate 1. The seeds differ from frame to frame,
    // so no two frames are built from the same arguments.
    for (std::uint32_t i = 0; i < 12; ++i) {
        frames.push_back({pack_active(voiced_fields(static_cast<int>(i / 6), 100 + i)), 0});
    }
    // Lost in the middle of speech, so it is concealed as an erased active frame; the good frame
    // after it exercises the recovery.
    frames.push_back({pack_untransmitted(), 1});
    frames.push_back({pack_active(voiced_fields(0, 7)), 0});
    // The first of these two follows speech and the second follows comfort noise, which are
    // different paths in the decoder.
    frames.push_back({pack_untransmitted(), 0});
    frames.push_back({pack_untransmitted(), 0});
    frames.push_back({pack_sid(0x102030, 30), 0});
    // Lost after a SID frame, so comfort noise goes on and no erasure is counted.
    frames.push_back({pack_untransmitted(), 1});
    frames.push_back({pack_untransmitted(), 0});
    // The stream has to end on good active frames: EveryFrameKindDecodesFromExactlyItsBytes
    // expects previous_type to be 1 afterwards. The rate alternates here on each frame.
    for (std::uint32_t i = 0; i < 6; ++i) {
        frames.push_back({pack_active(voiced_fields(static_cast<int>(i & 1), 300 + i)), 0});
    }
    return frames;
}

}  // namespace

TEST(G723DecoderState, SizeAndInitialValues)
{
    std::int32_t size = 0;
    EXPECT_EQ(g723_decoder_size(&size), CODEC_OK);
    EXPECT_EQ(size, 440);

    // The 0xAB fill makes a field that init leaves unwritten show up as a wrong value instead of
    // passing as zero.
    std::vector<std::uint8_t> block(440, 0xAB);
    auto* state = reinterpret_cast<G723DecoderState*>(block.data());
    EXPECT_EQ(g723_decoder_init(state, 1), CODEC_OK);
    EXPECT_EQ(state->size, 440);
    EXPECT_EQ(state->magic, 0xDEC723);
    EXPECT_EQ(state->mode, 1);
    EXPECT_EQ(state->flags, 0);
    EXPECT_TRUE(std::equal(G723_LSP_DC.begin(), G723_LSP_DC.end(), state->previous_lsp));
    EXPECT_TRUE(std::equal(G723_LSP_DC.begin(), G723_LSP_DC.end(), state->sid_lsp));
    // The post-filter tests compare against this 4096 to tell whether the filter has run, so they
    // depend on the initial value.
    EXPECT_EQ(state->pf_gain, 4096);
    EXPECT_EQ(state->previous_type, 1);
    EXPECT_EQ(state->cng_seed, 12345);
    EXPECT_EQ(state->erased_count, 0);
    EXPECT_TRUE(all_zero(state->excitation_history, state->excitation_history + 145));
    EXPECT_TRUE(all_zero(state->synthesis_memory, state->synthesis_memory + 10));
}

TEST(G723DecoderState, SetModeTogglesOnlyThePostFilterBit)
{
    G723DecoderState state{};
    // 0x10 is a bit outside the post-filter switch; it has to survive each of the calls below.
    g723_decoder_init(&state, 0x10);
    g723_decoder_set_mode(&state, 1);
    EXPECT_EQ(state.mode, 0x11);
    // Selector 2 clears bit 0 and does not appear as bit 1: 0x11 becomes 0x10, not 0x12. The value
    // is therefore not simply merged into the mode.
    g723_decoder_set_mode(&state, 2);
    EXPECT_EQ(state.mode, 0x10);
    g723_decoder_set_mode(&state, 1);
    g723_decoder_set_mode(&state, 0);
    EXPECT_EQ(state.mode, 0x10);
}

TEST(G723DecoderErrors, RejectedCallsWriteNothing)
{
    Decoder d;
    const Frame frame = pack_active(voiced_fields(0, 1));
    Pcm out;
    // 777 marks the output so that a write by any rejected call, even of zeros, is seen in the
    // check after the loop.
    out.fill(777);
    EXPECT_EQ(g723_decode_frame(nullptr, frame.data(), 0, out.data()), CODEC_ERR_NULL);
    EXPECT_EQ(g723_decode_frame(&d.state, nullptr, 0, out.data()), CODEC_ERR_NULL);
    EXPECT_EQ(g723_decode_frame(&d.state, frame.data(), 0, nullptr), CODEC_ERR_NULL);

    struct Case {
        std::int32_t size;
        std::int32_t magic;
        CodecResult result;
    };
    // Each case spoils one word and keeps the other valid, so the result names its cause. 0xECD723
    // is the encoder's magic: an encoder state handed to the decoder is refused.
    for (const Case& c : {Case{0, 0xDEC723, CODEC_ERR_SIZE}, Case{-440, 0xDEC723, CODEC_ERR_SIZE},
                          Case{440, 0xDEC729, CODEC_ERR_INVALID}, Case{440, 0xECD723, CODEC_ERR_INVALID}}) {
        d.state.size = c.size;
        d.state.magic = c.magic;
        G723DecoderState before;
        // Copied bytewise because memcmp also compares padding, which a plain struct assignment
        // need not preserve.
        std::memcpy(&before, &d.state, sizeof(before));
        EXPECT_EQ(g723_decode_frame(&d.state, frame.data(), 0, out.data()), c.result);
        EXPECT_EQ(std::memcmp(&before, &d.state, sizeof(before)), 0);
    }
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t s) { return s == 777; }));

    // Any positive size word is accepted.
    d.state.size = 1;
    // The last case of the loop left the encoder's magic in the state, so it is restored before
    // the call that should succeed.
    d.state.magic = G723_DECODER_MAGIC;
    EXPECT_EQ(g723_decode_frame(&d.state, frame.data(), 0, out.data()), CODEC_OK);
}

TEST(G723Decoder, UntransmittedFirstFrameIsSilentComfortNoise)
{
    Decoder d;
    const Pcm out = d.decode({0xFF});  // low bits 3; the other six bits are ignored
    EXPECT_TRUE(all_zero(out.data(), out.data() + 240));
    // A fresh state has previous_type 1, so this counts as the first silent frame after speech.
    // There has been no speech to take a level from, and both gains come out as 0.
    EXPECT_EQ(d.state.previous_type, 0);
    EXPECT_EQ(d.state.sid_gain, 0);
    EXPECT_EQ(d.state.cng_gain, 0);
}

TEST(G723Decoder, EveryFrameKindDecodesFromExactlyItsBytes)
{
    Decoder d;
    for (const auto& [frame, bad] : mixed_stream()) {
        // The PCM is dropped on purpose: the checks are the CODEC_OK test inside decode and the
        // sanitizer watching the exact-size copy.
        d.decode(frame, bad);
    }
    EXPECT_EQ(d.state.previous_type, 1);
}

TEST(G723Decoder, OutputIsDeterministicAndAudible)
{
    Decoder a;
    Decoder b;
    std::int64_t total = 0;
    for (const auto& [frame, bad] : mixed_stream()) {
        const Pcm x = a.decode(frame, bad);
        const Pcm y = b.decode(frame, bad);
        EXPECT_EQ(x, y);
        // Summed over the whole stream, since a single frame may rightly be silent.
        total += energy(x);
    }
    EXPECT_GT(total, 0);
}

TEST(G723Decoder, WithoutPostFilterEverySampleIsADoubledSynthesisOutput)
{
    Decoder d;
    for (const auto& [frame, bad] : mixed_stream()) {
        const Pcm out = d.decode(frame, bad);
        for (std::int16_t s : out) {
            // Doubling gives even values except where it saturates: 16384 doubled is 32768, which
            // clips to the odd 32767. The negative limit, -32768, is even and needs no exception.
            ASSERT_TRUE(s % 2 == 0 || s == 32767) << s;
        }
    }
}

TEST(G723Decoder, PostFilterChangesTheOutputAndKeepsItsOwnMemory)
{
    Decoder plain(0);
    Decoder filtered(1);
    bool differs = false;
    for (const auto& [frame, bad] : mixed_stream()) {
        // |= evaluates its right side each time, so both decoders receive every frame. With || the
        // decoding would stop at the first difference and the state comparisons below would look
        // at half-fed decoders.
        differs |= plain.decode(frame, bad) != filtered.decode(frame, bad);
    }
    EXPECT_TRUE(differs);
    // The post-filter fields stand still while it is off.
    EXPECT_EQ(plain.state.pf_gain, 4096);
    EXPECT_EQ(plain.state.pf_tilt_ratio, 0);
    EXPECT_TRUE(all_zero(plain.state.pf_input_memory, plain.state.pf_input_memory + 10));
    EXPECT_TRUE(all_zero(plain.state.pf_output_memory, plain.state.pf_output_memory + 10));
    EXPECT_NE(filtered.state.pf_gain, 4096);
    EXPECT_FALSE(all_zero(filtered.state.pf_output_memory, filtered.state.pf_output_memory + 10));
    // Apart from the post-filter both decoders followed the same road.
    EXPECT_TRUE(std::equal(plain.state.previous_lsp, plain.state.previous_lsp + 10, filtered.state.previous_lsp));
    // Concealment parameters come from the decoded frames and not from the filtered output, so the
    // two decoders must agree on them.
    EXPECT_EQ(plain.state.conceal_gain, filtered.state.conceal_gain);
}

TEST(G723Decoder, PostFilterSwitchedOnMidStreamResumesFromInit)
{
    Decoder d;
    const auto stream = mixed_stream();
    // These five frames run with the filter off, which leaves its fields at their initial values;
    // the sixth is the first one the filter sees.
    for (std::size_t i = 0; i < 5; ++i) {
        d.decode(stream[i].first, stream[i].second);
    }
    g723_decoder_set_mode(&d.state, 1);
    const Pcm out = d.decode(stream[5].first, stream[5].second);
    EXPECT_NE(d.state.pf_gain, 4096);
    EXPECT_GT(energy(out), 0);
}

TEST(G723Classification, BadFrameAfterSidContinuesComfortNoise)
{
    Decoder d;
    d.decode(pack_active(voiced_fields(0, 5)));
    d.decode(pack_sid(0x010203, 40));
    // previous_type is 2 after a SID frame, 0 after a frame of continued comfort noise and 1 after
    // an active one, erased or not.
    EXPECT_EQ(d.state.previous_type, 2);
    d.lose();
    EXPECT_EQ(d.state.previous_type, 0);
    EXPECT_EQ(d.state.erased_count, 0);
}

// Init sets previous_type to 1, as if speech had come before, so a loss at the very start takes
// the erasure path rather than comfort noise.
TEST(G723Classification, BadFirstFrameIsAnErasedActiveFrame)
{
    Decoder d;
    d.lose();
    EXPECT_EQ(d.state.previous_type, 1);
    EXPECT_EQ(d.state.erased_count, 1);
}

TEST(G723Classification, FrameMadeBadByTheUnpackerStillSetsTheRate)
{
    Decoder d;
    d.decode(pack_active(voiced_fields(0, 9)));
    EXPECT_EQ(d.state.flags & 1, 0);
    ActiveFields f = voiced_fields(1, 10);
    // The caller's flag stays 0 in the decode below; this lag code alone makes the unpacker mark
    // the frame as bad.
    f.lag_code[0] = 125;
    d.decode(pack_active(f));
    // Bit 0 of flags holds the rate. It moves from 0 to 1 although the frame carrying it is
    // concealed.
    EXPECT_EQ(d.state.flags & 1, 1);
    EXPECT_EQ(d.state.erased_count, 1);
    EXPECT_EQ(d.state.previous_type, 1);
    // After silence the same bad frame continues the comfort noise.
    d.decode(pack_untransmitted());
    d.decode(pack_active(f));
    EXPECT_EQ(d.state.previous_type, 0);
}

TEST(G723Concealment, ThreeLostFramesFadeToSilence)
{
    Decoder d;
    for (std::uint32_t i = 0; i < 6; ++i) {
        d.decode(pack_active(voiced_fields(0, 40 + i)));
    }
    // voiced_fields is called again with the seed of the last good frame, 45, to recover the gain
    // codes that concealment starts from.
    const ActiveFields last = voiced_fields(0, 45);
    const int fcb2 = last.gain[2] % 24;
    const int fcb3 = last.gain[3] % 24;
    // The two table indices are averaged and rounded down, not the gains themselves: indices 6 and
    // 9 give 15 >> 1 = 7, and the gain is read from row 7.
    std::int16_t gain = G723_FCB_GAINS[static_cast<std::size_t>((fcb2 + fcb3) >> 1)];
    EXPECT_EQ(d.state.conceal_gain, gain);
    const std::int16_t lag = d.state.conceal_lag;

    std::int64_t energies[4];
    for (int k = 0; k < 4; ++k) {
        const std::int16_t seed = d.state.conceal_seed;
        energies[k] = energy(d.lose());
        // Three quarters, rounded to nearest: 100 gives 302 >> 2 = 75, and 10 gives 32 >> 2 = 8.
        // Gains of 1 and 2 stay where they are, so this decay alone would not reach silence; the
        // excitation cleared from the third loss on does that.
        gain = static_cast<std::int16_t>((3 * gain + 2) >> 2);
        // The count runs 1, 2, 3, 3: it stops at 3 however long the loss lasts.
        EXPECT_EQ(d.state.erased_count, std::min(k + 1, 3));
        EXPECT_EQ(d.state.conceal_gain, gain);
        EXPECT_EQ(d.state.conceal_lag, lag);
        EXPECT_EQ(d.state.previous_type, 1);
        if (k < 2) {
            // Noise moves its seed on; a pitch period does not.
            EXPECT_EQ(d.state.conceal_seed != seed, lag == 0);
        } else {
            EXPECT_TRUE(all_zero(d.state.excitation_history, d.state.excitation_history + 145));
        }
    }
    EXPECT_GT(energies[0], 0);
    // Compared with the first loss and not with zero, because the synthesis filter has its own
    // memory and can ring on after its excitation has ended.
    EXPECT_LT(energies[3], energies[0]);
    // A good frame ends the count.
    d.decode(pack_active(voiced_fields(1, 50)));
    EXPECT_EQ(d.state.erased_count, 0);
}

TEST(G723Concealment, NoiseExcitationUsesTheSeedAndClearsTheBuffer)
{
    std::array<std::int16_t, G723_EXCITATION> x;
    x.fill(1234);
    Pcm out{};
    std::int16_t seed = 0;
    // Lag 0 selects noise; gain 3000 scales it.
    g723_conceal_excitation(x.data(), out.data(), 0, 3000, &seed);
    std::uint16_t s = 0;
    for (int i = 0; i < 240; ++i) {
        // The 16-bit type supplies the wrap modulo 65536. From seed 0 the first values are 259 and
        // 4126, giving outputs of 259 * 3000 >> 15 = 23 and 4126 * 3000 >> 15 = 377.
        s = static_cast<std::uint16_t>(521u * s + 259u);
        ASSERT_EQ(out[static_cast<std::size_t>(i)], (static_cast<std::int16_t>(s) * 3000) >> 15) << i;
    }
    EXPECT_EQ(seed, static_cast<std::int16_t>(s));
    EXPECT_TRUE(all_zero(x.data(), x.data() + x.size()));
}

TEST(G723Concealment, PitchExcitationRepeatsTheScaledLastPeriod)
{
    std::array<std::int16_t, G723_EXCITATION> x{};
    for (int i = 0; i < 145; ++i) {
        // The history repeats every 37 samples, not 20, so the expected output can only come from
        // the last 20 samples.
        x[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(100 * (i % 37) - 1500);
    }
    std::array<std::int16_t, 20> period;
    for (int i = 0; i < 20; ++i) {
        // Taken before the call, since x is also written by it. Samples 125 to 144 are the last
        // period of the 145-sample history; x[125] is -100, which scales to -300 >> 2 = -75.
        period[static_cast<std::size_t>(i)] = static_cast<std::int16_t>((3 * x[static_cast<std::size_t>(125 + i)]) >> 2);
    }
    Pcm out{};
    std::int16_t seed = 99;
    g723_conceal_excitation(x.data(), out.data(), 20, 3000, &seed);
    EXPECT_EQ(seed, 99);
    for (int i = 0; i < 240; ++i) {
        // The factor of 3/4 is applied once: all twelve repeats have the same level. The gain
        // argument of 3000 plays no part when the lag is not 0.
        ASSERT_EQ(out[static_cast<std::size_t>(i)], period[static_cast<std::size_t>(i % 20)]) << i;
        // The new excitation also goes into x behind the history.
        ASSERT_EQ(x[static_cast<std::size_t>(145 + i)], out[static_cast<std::size_t>(i)]);
    }
}

// What the analysis of an erased frame finds in the excitation x, the
// open-loop lag being lag1. The SID gain is written only when a period is
// found, so it starts at `sid_gain`; the lag starts at 77 to show it written.
struct ConcealmentInfo {
    std::int16_t sid_gain, cng_gain, lag;
};

ConcealmentInfo concealment_info(std::array<std::int16_t, G723_EXCITATION>& x, std::int16_t lag1,
                                 std::int16_t sid_gain = 0)
{
    ConcealmentInfo info{sid_gain, 0, 77};
    g723_concealment_info(x.data(), lag1, &info.sid_gain, &info.cng_gain, &info.lag);
    return info;
}

TEST(G723Concealment, AnalysisOfSilenceSelectsNoise)
{
    std::array<std::int16_t, G723_EXCITATION> x{};
    const ConcealmentInfo info = concealment_info(x, 60, 55);
    EXPECT_EQ(info.lag, 0);
    // Here cng_gain carries the scaling shift, headroom less 3. Silence gives 13, which
    // corresponds to a headroom of 16 bits.
    EXPECT_EQ(info.cng_gain, 13);
    EXPECT_EQ(info.sid_gain, 55);
}

TEST(G723Concealment, AnalysisFindsThePeriodOfAPeriodicExcitation)
{
    std::array<std::int16_t, G723_EXCITATION> x{};
    for (int i = 0; i < G723_EXCITATION; ++i) {
        x[static_cast<std::size_t>(i)] = (i % 41 == 0) ? 8000 : static_cast<std::int16_t>((i % 41) * 10);
    }
    // The open-loop lag is one off the true period of 41, so the analysis has to look at
    // neighbouring lags to find it.
    const ConcealmentInfo info = concealment_info(x, 40);
    EXPECT_EQ(info.lag, 41);
    EXPECT_EQ(info.cng_gain, -1);  // peak 8000 brought below 4096 (headroom 3): one right shift
    EXPECT_GT(info.sid_gain, 0);
}

TEST(G723Concealment, AnalysisRoundsTheLargestEnergyTo32767)
{
    // One period of 120 samples (peak 4095, so no rescaling) whose energy is
    // 0x3FFFC000: doubled, 0x7FFF8000, the one value whose rounded upper half
    // would be 32768.
    std::array<std::int16_t, 120> period{};
    std::size_t n = 0;
    for (; n < 64; ++n) {
        period[n] = 4095;
    }
    // 64 * 4095^2 is 1073217600, which is 507840 short of 0x3FFFC000. The squares of these six
    // values, 506944 + 841 + 49 + 4 + 1 + 1, make up exactly that.
    for (const std::int16_t v : {712, 29, 7, 2, 1, 1}) {
        period[n++] = v;
    }
    std::array<std::int16_t, G723_EXCITATION> x{};
    for (int i = 0; i < G723_EXCITATION; ++i) {
        // Places the start of a period at x[265], so samples 265 to 384 hold one whole period. The
        // added 360 keeps the dividend positive for small i: i = 0 reads period[95].
        x[static_cast<std::size_t>(i)] = period[static_cast<std::size_t>((i + 120 * 3 - 265) % 120)];
    }
    const ConcealmentInfo info = concealment_info(x, 120);
    EXPECT_EQ(info.cng_gain, 0);
    EXPECT_EQ(info.lag, 120);
    EXPECT_EQ(info.sid_gain, 32767);
}

TEST(G723ComfortNoiseDecoding, SidGainsSmoothTowardsTheLatestSid)
{
    Decoder d;
    d.decode(pack_active(voiced_fields(0, 3)));
    d.decode(pack_sid(0, 40));
    std::int16_t g40 = 0;
    g723_sid_gain_decode(40, &g40);
    EXPECT_EQ(d.state.sid_gain, g40);
    EXPECT_EQ(d.state.cng_gain, g40);  // right after speech the gain is taken whole
    d.decode(pack_sid(0, 20));
    std::int16_t g20 = 0;
    g723_sid_gain_decode(20, &g20);
    // The old gain weighs 7/8 and the SID gain 1/8. With 80 and 16 this gives 576 >> 3 = 72, and
    // the untransmitted frame below goes one step further, to 520 >> 3 = 65.
    const auto smoothed = static_cast<std::int16_t>((7 * g40 + g20) >> 3);
    EXPECT_EQ(d.state.cng_gain, smoothed);
    d.decode(pack_untransmitted());
    EXPECT_EQ(d.state.cng_gain, static_cast<std::int16_t>((7 * smoothed + g20) >> 3));
    EXPECT_EQ(d.state.previous_type, 0);
}

TEST(G723ComfortNoiseDecoding, FirstSilentFrameAfterSpeechTakesItsLevelFromTheSpeech)
{
    Decoder d;
    for (std::uint32_t i = 0; i < 4; ++i) {
        d.decode(pack_active(voiced_fields(1, 60 + i)));
    }
    std::int32_t index = 0;
    // Done before the silent frame is decoded, because that frame overwrites both fields. After
    // active frames they hold the analysis of the speech, and the decoder is expected to quantise
    // them in the same way.
    g723_sid_gain_quantize(&d.state.sid_gain, &d.state.cng_gain, 0, &index);
    std::int16_t expected = 0;
    g723_sid_gain_decode(index, &expected);
    std::int16_t lsp[10];
    std::memcpy(lsp, d.state.previous_lsp, sizeof(lsp));
    const Pcm out = d.decode(pack_untransmitted());
    EXPECT_EQ(d.state.sid_gain, expected);
    EXPECT_EQ(d.state.cng_gain, expected);
    // The noise also takes its spectrum from the last speech frame, hence the copy of previous_lsp
    // made before decoding.
    EXPECT_TRUE(std::equal(lsp, lsp + 10, d.state.sid_lsp));
    EXPECT_GT(energy(out), 0);
}

TEST(G723Decoder, ArbitraryBytesDecodeWithinTheFrameAndStayBounded)
{
    // Random frames of every kind, post-filter on and off, with occasional
    // losses: nothing may read past a frame or misbehave under the sanitizers,
    // and two decoders fed alike agree.
    for (std::int32_t mode : {0, 1}) {
        Decoder a(mode);
        Decoder b(mode);
        std::uint32_t seed = 2024u + static_cast<std::uint32_t>(mode);
        auto next = [&seed] {
            // The generator wraps modulo 2^32 and only its top byte is used. A fixed start value
            // for each mode makes a failure repeatable.
            seed = seed * 1664525u + 1013904223u;
            return static_cast<std::uint8_t>(seed >> 24);
        };
        for (int n = 0; n < 600; ++n) {
            // The first byte is drawn first because its low two bits decide how many more the
            // frame needs.
            Frame frame(1, next());
            frame.resize(static_cast<std::size_t>(G723_FRAME_BYTES[frame[0] & 3]));
            for (std::size_t i = 1; i < frame.size(); ++i) {
                frame[i] = next();
            }
            // About 8 percent of the frames, 20 in 256, are flagged as lost.
            const std::int16_t bad = next() < 20 ? 1 : 0;
            ASSERT_EQ(a.decode(frame, bad), b.decode(frame, bad)) << n;
            ASSERT_GE(a.state.erased_count, 0);
            ASSERT_LE(a.state.erased_count, 3);
        }
    }
}
