/*
 * Checks the coding of SILK frame fields and pulses mainly by pairing a writer with the decoder's
 * reader: frames are range-coded into a packet, read back in order and compared field by field.
 * The round trip forms its expected gains and lags with the codec's own helpers, so the small
 * tests at the top pin those helpers to worked numbers first. Order matters within a packet,
 * because the first frame's gain index is absolute and later ones are deltas on a running level,
 * which the test tracks beside the reader. The pulse and size tests drive the range coder
 * directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "codec/silk/internal.h"
#include "tools/encoders/silk/packet_builder.h"

namespace {

using silktest::Frame;

struct Exp2Case {
    std::int32_t in;
    std::int32_t out;
};
class SilkExp2 : public ::testing::TestWithParam<Exp2Case> {};
TEST_P(SilkExp2, MatchesKnownValues) {
    EXPECT_EQ(silk_exp2_q7(GetParam().in), GetParam().out);
}
// Input is a base-2 logarithm with 7 fractional bits: 2176 = 17 * 128 gives 2^17 = 131072.
// Negative logs give 0. 3967 = 30 * 128 + 127 is the last input below saturation; from 3968 = 31 *
// 128 the result would be 2^31, so it is held at the largest int32.
INSTANTIATE_TEST_SUITE_P(Cases, SilkExp2,
                         ::testing::Values(Exp2Case{-1, 0}, Exp2Case{0, 1}, Exp2Case{2176, 131072},
                                           Exp2Case{3967, 2130706432}, Exp2Case{3968, 2147483647},
                                           Exp2Case{100000, 2147483647}));

TEST(SilkGains, Log2OfPowersOfTwo) {
    EXPECT_EQ(silk_log2_q7(1), 0);
    EXPECT_EQ(silk_log2_q7(65536), 2048);
    // Zero has no logarithm, yet it must give a defined value: one octave below that of 1, which
    // is -128.
    EXPECT_EQ(silk_log2_q7(0), -128);
    // The bits of -1 are taken as unsigned, so the top bit gives 31 * 128 and the fraction is 127.
    // The correction is 22733 >> 16 = 0, for a total of 4095.
    EXPECT_EQ(silk_log2_q7(-1), 31 * 128 + 127 + ((127 * 1 * 179) >> 16));
}

TEST(SilkGains, FirstIndexIsAbsoluteAndDeltaFourHolds) {
    // Any start value other than 0 would do: an absolute first index has to discard it. The three
    // deltas of 4 then mean no change, so the level stays at 0.
    std::int32_t running = 99;
    const std::int32_t idx[4] = {0, 4, 4, 4};
    std::int32_t g[4];
    silk_dequantize_gains(g, idx, &running, 0);
    EXPECT_EQ(running, 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(g[k], 131072);
    // An index of 44 is a delta of +40, since 4 stands for no change. Four of them take the level
    // from 0 to 160, far past the top of the gain table, so the gain is clamped while the running
    // level goes on.
    const std::int32_t up[4] = {44, 44, 44, 44};
    silk_dequantize_gains(g, up, &running, 1);
    EXPECT_EQ(running, 160);
    EXPECT_EQ(g[3], silk_exp2_q7(3967));
}

TEST(SilkGains, RunningIndexCannotOverflow) {
    std::int32_t running = 32000;
    const std::int32_t up[4] = {44, 44, 44, 44};
    std::int32_t g[4];
    // The level reaches the int16 limit on the 20th delta, in the fifth call (32000 + 20 * 40 =
    // 32800). The remaining calls show that it stays there instead of wrapping.
    for (int i = 0; i < 100; ++i) silk_dequantize_gains(g, up, &running, 1);
    EXPECT_EQ(running, 32767);
    EXPECT_EQ(g[0], silk_exp2_q7(3967));
    const std::int32_t down[4] = {0, 0, 0, 0};
    // Each call lowers the level by 16, so crossing the whole int16 range takes 4096 calls; 20000
    // go well beyond it. At the bottom the log is negative, which makes the gain 0.
    for (int i = 0; i < 20000; ++i) silk_dequantize_gains(g, down, &running, 1);
    EXPECT_EQ(running, -32768);
    EXPECT_EQ(g[0], 0);
}

TEST(SilkPitch, LagsFromIndexAndContour) {
    SilkFrameParams p{};
    // The shortest lag is 2 ms, 16 samples at 8 kHz, and this contour adds 2, 1, 0 and -1. The
    // last subframe may therefore fall below 16.
    silk_pitch_lags_from_index(0, 1, &p, 8);
    EXPECT_EQ(p.pitch_lags[0], 18);
    EXPECT_EQ(p.pitch_lags[1], 17);
    EXPECT_EQ(p.pitch_lags[2], 16);
    EXPECT_EQ(p.pitch_lags[3], 15);
    silk_pitch_lags_from_index(100, 0, &p, 16);
    EXPECT_EQ(p.pitch_lags[0], 32 + 100 - 9);
    EXPECT_EQ(p.pitch_lags[3], 32 + 100 + 9);
}

// Reads every frame of a packet with a fresh decoder state.
struct Reader {
    std::unique_ptr<SilkDecoderState> st = std::make_unique<SilkDecoderState>();
    Reader(const std::vector<std::uint8_t>& packet) {
        silk_decoder_init(st.get());
        silk_range_reader_init(&st->range_coder, packet.data(), static_cast<std::uint32_t>(packet.size()));
    }
    void read(SilkFrameParams* p, std::int32_t* pulses) {
        // Cleared first so that fields the frame doesn't carry, or all of them after a range
        // error, read as zero and not as leftovers from the previous frame.
        std::memset(p, 0, sizeof(*p));
        SilkFrameIndices ix;
        std::int32_t khz = 0;
        silk_read_frame_indices(st.get(), &khz, &ix, pulses);
        if (st->range_coder.error == 0) silk_decode_frame_params(st.get(), khz, &ix, p);
        // Advanced here by hand, so that the next call reads a later frame of the same packet and
        // not a first one.
        st->frames_decoded += 1;
    }
};

// Call once per frame, in packet order: `running` is updated on each call and is the base for the
// next frame's gain deltas. `first` selects the absolute gain index.
void expect_frame_matches(const Frame& f, const SilkFrameParams& p, const std::int32_t* pulses, std::int32_t khz,
                          std::int32_t* running, bool first) {
    EXPECT_EQ(p.signal_type, f.ix.signal_type);
    EXPECT_EQ(p.offset_type, f.ix.offset_type);
    EXPECT_EQ(p.seed, f.ix.seed);
    std::int32_t gains[4];
    silk_dequantize_gains(gains, f.ix.gain_indices, running, first ? 0 : 1);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(p.gains_q16[k], gains[k]);
    // Signal type 0 is voiced; only such frames carry lags, filter taps and the filter scale.
    if (f.ix.signal_type == 0) {
        SilkFrameParams q{};
        silk_pitch_lags_from_index(f.ix.lag_index, f.ix.contour_index, &q, khz);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(p.pitch_lags[k], q.pitch_lags[k]);
        EXPECT_EQ(p.periodicity, f.ix.periodicity_index);
        for (int k = 0; k < 4; ++k) {
            const std::int16_t* row = silk_ltp_row(f.ix.periodicity_index, f.ix.ltp_indices[k]);
            for (int j = 0; j < 5; ++j) EXPECT_EQ(p.ltp_q14[5 * k + j], row[j]);
        }
        EXPECT_EQ(p.ltp_scale_q14, silk::SILK_LTP_SCALES_Q14[f.ix.ltp_scale_index]);
    } else {
        EXPECT_EQ(p.pitch_lags[0], 0);
        EXPECT_EQ(p.ltp_scale_q14, 0);
    }
    // A fatal failure here returns from this helper only, so the calling test goes on to its next
    // frame.
    for (std::size_t i = 0; i < f.pulses.size(); ++i) ASSERT_EQ(pulses[i], f.pulses[i]) << "pulse " << i;
}

class SilkFrameRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(SilkFrameRoundTrip, WriterAndReaderAgreeOnEveryField) {
    const std::int32_t khz = GetParam();
    std::mt19937 rng(1000 + khz);
    for (int trial = 0; trial < 40; ++trial) {
        const int count = 1 + trial % 5;
        std::vector<Frame> frames;
        // Packets hold 1 to 5 frames, and the last argument runs from 1 to 6. As the two cycles
        // share no factor, the first 30 trials cover every pairing.
        for (int f = 0; f < count; ++f) frames.push_back(silktest::random_frame(rng, khz, f == 0, 1 + trial % 6));
        const auto packet = silktest::make_packet(khz, frames);
        Reader r(packet);
        std::int32_t running = 0;
        for (int f = 0; f < count; ++f) {
            SilkFrameParams p;
            // Room for 20 ms at 24 kHz, the largest rate tested.
            std::int32_t pulses[480];
            r.read(&p, pulses);
            ASSERT_EQ(r.st->range_coder.error, 0) << "trial " << trial << " frame " << f;
            EXPECT_EQ(r.st->internal_khz, khz);
            EXPECT_EQ(r.st->vad_flag, frames[f].vad);
            // The flag after a frame is 1 while another follows: a packet of three frames reads 1,
            // 1, 0.
            EXPECT_EQ(r.st->termination, f + 1 < count ? 1 : 0);
            expect_frame_matches(frames[f], p, pulses, khz, &running, f == 0);
            if (f + 1 < count) {
                EXPECT_GT(r.st->bytes_left, 0);
            }
        }
        EXPECT_EQ(r.st->bytes_left, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, SilkFrameRoundTrip, ::testing::Values(8, 12, 16, 24));

TEST(SilkFrameFields, UnvoicedFramesCarryNoPitchFields) {
    Frame a = silktest::plain_frame(16, 1);
    Frame b = a;
    b.ix.lag_index = 7;
    b.ix.contour_index = 3;
    b.ix.periodicity_index = 2;
    b.ix.ltp_scale_index = 1;
    // The two frames differ only in pitch fields, so equal bytes prove that the writer drops them
    // for an unvoiced frame.
    EXPECT_EQ(silktest::make_packet(16, {a}), silktest::make_packet(16, {b}));
    Frame v = silktest::plain_frame(16, 0);
    EXPECT_NE(silktest::make_packet(16, {v}), silktest::make_packet(16, {a}));
}

TEST(SilkFrameFields, InterpolationIsOffRightAfterARateSwitch) {
    Frame f = silktest::plain_frame(12, 1);
    f.ix.nlsf_interp_q2 = 2;
    Reader r(silktest::make_packet(12, {f, f}));
    SilkFrameParams p;
    std::int32_t pulses[480];
    r.read(&p, pulses);
    EXPECT_EQ(p.nlsf_interp_q2, 4);
    // Cleared by hand because nothing here synthesises the frame. Both frames were written with 2;
    // the first read forced it to 4, no interpolation, and the second must let the coded value
    // through.
    r.st->first_frame_after_reset = 0;
    r.read(&p, pulses);
    EXPECT_EQ(p.nlsf_interp_q2, 2);
}

struct PulseCase {
    const char* name;
    std::vector<std::int8_t> block;
};

TEST(SilkPulses, BlocksRoundTripThroughShellAndLsbLayers) {
    const std::vector<PulseCase> cases = {
        {"zeros", std::vector<std::int8_t>(16, 0)},
        {"single", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0}},
        {"tens", std::vector<std::int8_t>(16, 10)},
        {"limit", {6, 0, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0}},
        {"extremes", {127, -127, 0, 1, -1, 2, 0, 0, 64, 0, 0, 0, 0, 0, 0, -100}},
    };
    for (const auto& c : cases) {
        std::vector<std::int8_t> frame(160, 0);
        // Sample 32 starts the third block of 16, so silent blocks lie on both sides and a
        // misplaced block would show.
        std::copy(c.block.begin(), c.block.end(), frame.begin() + 32);
        for (int st = 0; st < 2; ++st) {
            SilkRangeCoder enc;
            silk_range_writer_init(&enc);
            silk_write_pulses(&enc, st, 1, frame.data(), 160);
            silk_range_writer_finish(&enc);
            SilkRangeCoder dec;
            silk_range_reader_init(&dec, enc.buffer, static_cast<std::uint32_t>(enc.position));
            SilkFrameIndices ix{};
            // The type and offset are not part of the pulse data; they select probability tables,
            // so they must equal those given to the writer.
            ix.signal_type = st;
            ix.offset_type = 1;
            std::int32_t pulses[160];
            silk_read_pulses(&dec, &ix, pulses, 160);
            ASSERT_EQ(dec.error, 0) << c.name;
            for (int i = 0; i < 160; ++i) ASSERT_EQ(pulses[i], frame[i]) << c.name << " " << i;
        }
    }
}

TEST(SilkPulses, SixteenTensNeedThreeShifts) {
    // Three escapes, then a count of 16 with the escape row: read back the LSB count.
    std::vector<std::int8_t> frame(160, 0);
    // Halving takes each 10 to 5, 2 and 1, and the block's sum from 160 to 80, 32 and 16. Only the
    // last fits under 19, hence three escapes.
    std::fill(frame.begin(), frame.begin() + 16, 10);
    SilkRangeCoder enc;
    silk_range_writer_init(&enc);
    silk_write_pulses(&enc, 1, 0, frame.data(), 160);
    silk_range_writer_finish(&enc);
    SilkRangeCoder dec;
    silk_range_reader_init(&dec, enc.buffer, static_cast<std::uint32_t>(enc.position));
    std::int32_t level = 0, v = 0;
    // Symbols must be read in the order written: the rate level comes first, and it picks the row
    // for the first count. After an escape, row 9 is used whatever the level.
    silk_range_read_symbol(&level, &dec, silk::SILK_RATE_LEVEL_CDF[1].data(), 4);
    silk_range_read_symbol(&v, &dec, silk::SILK_PULSE_COUNT_CDF[level].data(), 6);
    EXPECT_EQ(v, 19);
    silk_range_read_symbol(&v, &dec, silk::SILK_PULSE_COUNT_CDF[9].data(), 6);
    EXPECT_EQ(v, 19);
    silk_range_read_symbol(&v, &dec, silk::SILK_PULSE_COUNT_CDF[9].data(), 6);
    EXPECT_EQ(v, 19);
    silk_range_read_symbol(&v, &dec, silk::SILK_PULSE_COUNT_CDF[9].data(), 6);
    EXPECT_EQ(v, 16);
}

TEST(SilkPulses, ImpossibleShellSumIsARangeError) {
    // An octet sum above its limit can only come from a corrupt stream.
    SilkRangeCoder dec;
    const std::uint8_t bytes[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    silk_range_reader_init(&dec, bytes, 8);
    std::int32_t out[16];
    silk_shell_split_decode(out, &dec, 19);
    EXPECT_NE(dec.error, 0);
}

// The symbol of `cdf` the coder gives the narrowest interval.
std::int32_t least_likely(const std::uint16_t* cdf) {
    std::int32_t best = 0;
    for (std::int32_t i = 0; cdf[i] != 65535; ++i) {
        // Empty intervals can't be coded, so they are passed over; ties keep the earlier symbol.
        // For {0, 100, 100, 130, 65535} the widths are 100, 0, 30 and 65405, and the result is 2.
        if (cdf[i + 1] > cdf[i] && cdf[i + 1] - cdf[i] < cdf[best + 1] - cdf[best]) best = i;
    }
    return best;
}

TEST(SilkFrameFields, AFrameWithoutPulsesStaysWithinItsBound) {
    // Every field at its least likely value, the pulses all zero, after a
    // prefix that leaves the coder's range anywhere: the frame and its
    // terminator add no more bytes than the bound the encoder reserves for
    // each frame a packet still expects, and the bound leaves the largest
    // packet most of its room.
    using namespace silk;
    std::mt19937 rng(5);
    for (const std::int32_t khz : {8, 12, 16, 24}) {
        const std::int32_t bound = silk_most_bytes_without_pulses(khz);
        EXPECT_LT(5 * bound, 1024 / 4) << khz;
        std::int32_t most = 0;
        for (std::int32_t type = 0; type < 2; ++type) {
            for (std::int32_t first = 0; first < 2; ++first) {
                for (int trial = 0; trial < 20; ++trial) {
                    SilkFrameIndices ix{};
                    ix.signal_type = type;
                    ix.offset_type = type;
                    std::int32_t start = 0;
                    // The pitch fields are filled for both types, though an unvoiced frame doesn't
                    // write them.
                    ix.lag_index = least_likely(silk_lag_cdf(khz, &start));
                    ix.contour_index =
                        least_likely(khz == 8 ? SILK_CONTOUR_CDF_8K.data() : SILK_CONTOUR_CDF.data());
                    ix.periodicity_index = least_likely(SILK_PERIODICITY_CDF.data());
                    // The filter table depends on the periodicity, so that index has to be chosen
                    // first.
                    const std::uint16_t* ltp = silk_ltp_cdf(ix.periodicity_index, &start);
                    for (int k = 0; k < 4; ++k) ix.ltp_indices[k] = least_likely(ltp);
                    ix.ltp_scale_index = least_likely(SILK_LTP_SCALE_CDF.data());
                    const SilkNlsfCodebook* cb = silk_nlsf_codebook(khz == 8 ? 10 : 16, type);
                    for (std::int32_t k = 0; k < cb->stage_count; ++k) {
                        ix.nlsf_indices[k] = least_likely(cb->stage_cdfs[k]);
                    }
                    ix.nlsf_interp_q2 = least_likely(SILK_NLSF_INTERP_CDF.data());
                    // This choice must agree with the second field of the writer state below,
                    // which is 0 for a packet's first frame: absolute table there, delta table
                    // later.
                    ix.gain_indices[0] = least_likely(first ? SILK_GAIN_CDF[type].data() : SILK_DELTA_GAIN_CDF.data());
                    for (int k = 1; k < 4; ++k) ix.gain_indices[k] = least_likely(SILK_DELTA_GAIN_CDF.data());
                    ix.seed = least_likely(SILK_SEED_CDF.data());

                    SilkRangeCoder rc;
                    silk_range_writer_init(&rc);
                    for (int i = trial; i > 0; --i) {
                        silk_range_write_symbol(&rc, static_cast<std::int32_t>(rng() % 45), SILK_DELTA_GAIN_CDF.data());
                    }
                    // Measured after the prefix, so the difference counts only the frame and its
                    // terminator.
                    std::int32_t before = 0;
                    silk_range_bytes_used(&rc, &before);
                    SilkFrameWriterState w{khz, first ? 0 : 1, 20 * khz, static_cast<std::int32_t>(rng() % 4), 1};
                    const std::vector<std::int8_t> pulses(static_cast<std::size_t>(20 * khz), 0);
                    silk_write_frame_params(&w, &ix, &rc, pulses.data());
                    const std::uint16_t* term = SILK_TERMINATION_CDF.data();
                    silk_range_write_symbol(&rc, least_likely(term), term);
                    ASSERT_EQ(rc.error, 0);
                    std::int32_t after = 0;
                    silk_range_bytes_used(&rc, &after);
                    EXPECT_LE(after - before, bound) << khz << " kHz, type " << type << ", first " << first;
                    most = std::max(most, after - before);
                }
            }
        }
        // Not much looser than what such frames take.
        EXPECT_GE(most + 12, bound) << khz;
    }
}

TEST(SilkPulses, SignProbabilityFollowsTypeOffsetAndLevel) {
    // Each pair of type and offset has nine entries, one per level: type 0, offset 1, level 0 is
    // entry 9.
    EXPECT_EQ(silk::SILK_SIGN_PROB[9 * (2 * 0 + 1) + 0], 47659);
}

}  // namespace
