/*
 * Feeds the SILK decoder packets built from random frames and checks the samples, the result codes
 * and the state left behind. A seeded generator drives random_frames, make_packet turns the frames
 * into bytes, and the harness Decoder either makes a single call or, through packet, walks a whole
 * packet and gathers its output. Rates, loss counts and spectral history carry over between calls
 * on one Decoder, so the order of packets within a test matters. Damaged input comes from cutting
 * packets short, flipping bits or drawing random bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "codec/silk/internal.h"
#include "codec/silk/silk.h"
#include "tests/silk/encoder_harness.h"
#include "tools/encoders/silk/packet_builder.h"

namespace {

using silktest::Frame;
using Bytes = std::vector<std::uint8_t>;

using silktest::Decoder;

// Builds the frames of one packet; the flag passed on is true for the first frame alone. The
// generator is taken by reference and moves on with each frame, so adding or reordering calls
// changes all later packets of a test.
std::vector<Frame> random_frames(std::mt19937& rng, std::int32_t khz, int count) {
    std::vector<Frame> f;
    for (int i = 0; i < count; ++i) f.push_back(silktest::random_frame(rng, khz, i == 0));
    return f;
}

TEST(SilkDecoder, ReportsTheStateSizes) {
    std::int32_t d = 0, e = 0;
    EXPECT_EQ(silk_decoder_size(&d), 0);
    EXPECT_EQ(d, 13680);
    EXPECT_EQ(silk_encoder_size(&e), 0);
    EXPECT_EQ(e, 26136);
    EXPECT_STREQ(silk_version(), "1.0.9");
}

TEST(SilkDecoder, ThreeFramePacketWalk) {
    std::mt19937 rng(1);
    const Bytes pkt = silktest::make_packet(16, random_frames(rng, 16, 3));
    Decoder d(16000);
    // The same bytes go into all three calls: the decoder keeps its own place in the packet, and
    // the flag drops to 0 with the last frame.
    const std::int32_t want_more[3] = {1, 1, 0};
    for (int f = 0; f < 3; ++f) {
        const auto c = d.call(pkt);
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(c.more, want_more[f]);
        EXPECT_EQ(c.pcm.size(), 320u);
    }
    EXPECT_EQ(d.ctl.packet_frames, 3);
    EXPECT_EQ(d.ctl.frame_samples, 320);
}

TEST(SilkDecoder, FifthFrameEndsThePacketEvenWhenMoreIsAnnounced) {
    std::mt19937 rng(2);
    // The closing code 1 announces yet another frame and 4 bytes follow the fifth, so the input
    // gives no reason to stop. The decoder's own cap of five frames ends the packet.
    const Bytes pkt = silktest::make_packet(8, random_frames(rng, 8, 5), 1, 4);
    Decoder d(8000);
    std::vector<std::int32_t> results;
    const auto pcm = d.packet(pkt, &results);
    EXPECT_EQ(pcm.size(), 5u * 160u);
    EXPECT_EQ(results, std::vector<std::int32_t>(5, 0));
    EXPECT_EQ(d.ctl.more_frames, 0);
    EXPECT_EQ(d.ctl.packet_frames, 5);
}

TEST(SilkDecoder, OversizedPayloadIsConcealed) {
    Decoder d(24000);
    const Bytes big(1025, 0x33);
    // The refused payload still yields one concealed frame of 20 ms, 24000 / 50 = 480 samples, so
    // playback keeps its timing.
    const auto c = d.call(big);
    EXPECT_EQ(c.result, SILK_DEC_ERR_PAYLOAD_TOO_LONG);
    EXPECT_EQ(c.pcm.size(), 480u);
    EXPECT_EQ(c.more, 0);
}

TEST(SilkDecoder, OutputRateOutsideTheRangeIsRefusedUntouched) {
    std::mt19937 rng(3);
    const Bytes pkt = silktest::make_packet(8, random_frames(rng, 8, 1));
    for (std::int32_t rate : {50000, 7999, -1}) {
        Decoder d(rate);
        // 77 is a marker no real frame size here would give. Its survival, with the internal rate
        // still at its initial 24 rather than the packet's 8, shows that the rate is checked
        // before anything is decoded.
        d.ctl.frame_samples = 77;
        const auto c = d.call(pkt);
        EXPECT_EQ(c.result, SILK_DEC_ERR_RATE);
        EXPECT_EQ(d.ctl.frame_samples, 77);
        EXPECT_EQ(d.st->internal_khz, 24) << "nothing decoded";
        EXPECT_EQ(d.st->prev_api_rate, 0);
    }
}

TEST(SilkDecoder, NegativeLengthIsReadAsATooLongPayloadAndEndsThePacket) {
    std::mt19937 rng(5);
    Decoder d(16000);
    // A good packet first leaves 3 in packet_frames, so the reset to 0 below can be seen.
    d.packet(silktest::make_packet(16, random_frames(rng, 16, 3)));
    ASSERT_EQ(d.ctl.packet_frames, 3);
    const std::uint8_t byte = 0x42;
    std::vector<std::int16_t> out(1000);
    std::int16_t n = 0;
    // Called directly because the harness takes its length from a vector, which cannot be
    // negative. One frame is concealed at the rate already in use, and it counts as a loss.
    EXPECT_EQ(silk_decode_next_frame(d.st, &d.ctl, 0, &byte, -1, out.data(), &n), SILK_DEC_ERR_PAYLOAD_TOO_LONG);
    EXPECT_EQ(n, 320);
    EXPECT_EQ(d.ctl.more_frames, 0);
    EXPECT_EQ(d.ctl.packet_frames, 0);
    EXPECT_EQ(d.st->internal_khz, 16);
    EXPECT_EQ(d.st->loss_count, 1);
}

TEST(SilkDecoder, FirstPacketAt8kHzSwitchesTheRate) {
    std::mt19937 rng(4);
    Decoder d(16000);
    const auto pcm = d.packet(silktest::make_packet(8, random_frames(rng, 8, 2)));
    // Two 20 ms frames of 160 samples at 8 kHz are doubled to 16 kHz: 2 * 320 = 640. The 24 kHz
    // packet after it must replace the doubling converter with a downsampling one.
    EXPECT_EQ(pcm.size(), 640u);
    EXPECT_EQ(d.st->frame_length, 160);
    EXPECT_EQ(d.st->lpc_order, 10);
    EXPECT_EQ(d.st->resampler.converter, SILK_CONV_UP2);
    d.packet(silktest::make_packet(24, random_frames(rng, 24, 1)));
    EXPECT_EQ(d.st->frame_length, 480);
    EXPECT_EQ(d.st->resampler.converter, SILK_CONV_DOWN_FIR);
}

// The first frame at an internal rate above the output rate is synthesised at
// that rate before it is resampled; none of it may land past the samples the
// call reports.
TEST(SilkDecoder, RateSwitchUpwardLeavesTheBufferPastTheReportedSamplesAlone) {
    std::mt19937 rng(9);
    Decoder d(16000);
    d.packet(silktest::make_packet(16, random_frames(rng, 16, 1)));
    const Bytes up = silktest::make_packet(24, random_frames(rng, 24, 1));
    // The buffer holds a full 24 kHz frame of 480 samples and is filled with a marker. The call
    // reports 320, so 160 markers must survive.
    std::vector<std::int16_t> out(480, 0x5A5A);
    std::int16_t n = 0;
    EXPECT_EQ(silk_decode_next_frame(d.st, &d.ctl, 0, up.data(), static_cast<std::int32_t>(up.size()), out.data(), &n),
              0);
    ASSERT_EQ(n, 320);
    EXPECT_EQ(d.st->internal_khz, 24);
    EXPECT_EQ(std::count(out.begin() + n, out.end(), 0x5A5A), 480 - n);
}

// The units differ: khz is the internal rate in kHz, api the output rate in Hz.
struct RatePair {
    std::int32_t khz;
    std::int32_t api;
};
class SilkDecoderRates : public ::testing::TestWithParam<RatePair> {};

TEST_P(SilkDecoderRates, EveryCallGivesTwentyMillisecondsAtTheOutputRate) {
    const auto [khz, api] = GetParam();
    std::mt19937 rng(static_cast<unsigned>(khz * 100000 + api));
    Decoder d(api);
    std::vector<std::int16_t> all;
    for (int pkt = 0; pkt < 12; ++pkt) {
        std::vector<std::int32_t> results;
        const int frames = 1 + pkt % 3;
        // Packets 3 and 8 are empty and stand for losses, each concealed as one frame. No random
        // frames are drawn for them, so the second pass must skip the same packets to stay in step
        // with the generator.
        const Bytes payload = pkt % 5 == 3 ? Bytes{} : silktest::make_packet(khz, random_frames(rng, khz, frames));
        const auto pcm = d.packet(payload, &results);
        // For 44100 Hz a frame is 882 samples, so a packet of two frames gives 1764.
        const std::size_t want = static_cast<std::size_t>(api / 50) * (payload.empty() ? 1 : frames);
        ASSERT_EQ(pcm.size(), want) << "packet " << pkt;
        for (auto r : results) EXPECT_EQ(r, 0);
        EXPECT_EQ(d.ctl.frame_samples, api / 50);
        all.insert(all.end(), pcm.begin(), pcm.end());
    }
    // Deterministic: a second decoder gives the same samples.
    std::mt19937 rng2(static_cast<unsigned>(khz * 100000 + api));
    Decoder d2(api);
    std::vector<std::int16_t> again;
    for (int pkt = 0; pkt < 12; ++pkt) {
        const int frames = 1 + pkt % 3;
        const Bytes payload = pkt % 5 == 3 ? Bytes{} : silktest::make_packet(khz, random_frames(rng2, khz, frames));
        const auto pcm = d2.packet(payload);
        again.insert(again.end(), pcm.begin(), pcm.end());
    }
    EXPECT_EQ(all, again);
}

INSTANTIATE_TEST_SUITE_P(AllPairs, SilkDecoderRates,
                         ::testing::Values(RatePair{8, 8000}, RatePair{8, 12000}, RatePair{8, 16000},
                                           RatePair{8, 24000}, RatePair{12, 8000}, RatePair{12, 12000},
                                           RatePair{12, 16000}, RatePair{12, 24000}, RatePair{16, 8000},
                                           RatePair{16, 12000}, RatePair{16, 16000}, RatePair{16, 24000},
                                           RatePair{24, 8000}, RatePair{24, 12000}, RatePair{24, 16000},
                                           RatePair{24, 24000}, RatePair{16, 48000}, RatePair{24, 44100},
                                           RatePair{12, 32000}));

TEST(SilkDecoder, LossRightAfterInitIsSilentApartFromTheHighPassOffset) {
    Decoder d(24000);
    // The second argument marks the frame as lost. A loss is no error, so the result is 0 even
    // with no earlier frame to extend.
    const auto c = d.call({}, 1);
    EXPECT_EQ(c.result, 0);
    ASSERT_EQ(c.pcm.size(), 480u);
    for (auto v : c.pcm) EXPECT_EQ(v, 1);
}

TEST(SilkDecoder, LostCallInsideAPacketLeavesItOpen) {
    std::mt19937 rng(5);
    const Bytes pkt = silktest::make_packet(12, random_frames(rng, 12, 3));
    Decoder d(12000);
    EXPECT_EQ(d.call(pkt).more, 1);
    // The lost call gives 240 samples but uses up no frame of the packet: two more calls are
    // needed to reach its end, four in all for three frames.
    const auto lost = d.call(pkt, 1);
    EXPECT_EQ(lost.more, 1);
    EXPECT_EQ(lost.pcm.size(), 240u);
    EXPECT_EQ(d.call(pkt).more, 1);
    EXPECT_EQ(d.call(pkt).more, 0);
    EXPECT_EQ(d.ctl.packet_frames, 3);
}

TEST(SilkDecoder, ConcealmentFollowsTheLastGoodFramesAndFades) {
    std::mt19937 rng(6);
    Decoder d(16000);
    // Active frames only: comfort noise (which keeps its level) stays silent.
    for (int i = 0; i < 4; ++i) {
        auto frames = random_frames(rng, 16, 1);
        frames[0].vad = 1;
        d.packet(silktest::make_packet(16, frames));
    }
    // The precondition for the fade below: with a comfort noise gain of 0, the energy measured
    // comes from concealment alone.
    EXPECT_EQ(d.st->cng.smth_gain_q16, 0);
    std::vector<double> energy;
    for (int i = 0; i < 6; ++i) {
        const auto pcm = d.packet({});
        ASSERT_EQ(pcm.size(), 320u);
        double e = 0;
        for (auto v : pcm) e += static_cast<double>(v) * v;
        energy.push_back(e);
    }
    EXPECT_GT(energy[0], 0.0);
    // First and last are compared, not neighbours, so a single frame may rise without failing the
    // test.
    EXPECT_LT(energy[5], energy[0]);
    EXPECT_EQ(d.st->loss_count, 6);
    d.packet(silktest::make_packet(16, random_frames(rng, 16, 1)));
    EXPECT_EQ(d.st->loss_count, 0);
}

TEST(SilkDecoder, CorruptPayloadIsConcealedWithMinusTwelve) {
    std::mt19937 rng(7);
    Decoder d(16000);
    d.packet(silktest::make_packet(16, random_frames(rng, 16, 1)));
    Bytes bad = silktest::make_packet(16, random_frames(rng, 16, 3));
    // The cut may fall behind a frame that still reads well, so earlier results are left open. The
    // last one must be the error, which also drops the bytes that remain.
    bad.resize(bad.size() / 3);
    std::vector<std::int32_t> results;
    const auto pcm = d.packet(bad, &results);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back(), SILK_DEC_ERR_CORRUPT);
    EXPECT_EQ(pcm.size() % 320u, 0u);
    EXPECT_EQ(d.ctl.more_frames, 0);
    EXPECT_EQ(d.st->bytes_left, 0);
}

TEST(SilkDecoder, CorruptPacketAtAnotherRateKeepsTheDecoderAsItWas) {
    std::mt19937 rng(8);
    Decoder d(16000);
    d.packet(silktest::make_packet(16, random_frames(rng, 16, 2)));
    // Snapshot of the spectral history after good 16 kHz frames. The broken packet announces 8
    // kHz, where the order is 10, so a rate switch made before the error was found would show in
    // these fields.
    std::int32_t nlsf[16];
    std::copy(d.st->prev_nlsf_q15, d.st->prev_nlsf_q15 + 16, nlsf);
    Bytes bad = silktest::make_packet(8, random_frames(rng, 8, 1));
    bad.resize(bad.size() / 2);
    const auto c = d.call(bad);
    EXPECT_EQ(c.result, SILK_DEC_ERR_CORRUPT);
    EXPECT_EQ(c.pcm.size(), 320u);
    EXPECT_EQ(d.st->internal_khz, 16);
    EXPECT_EQ(d.st->lpc_order, 16);
    EXPECT_EQ(d.st->first_frame_after_reset, 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(d.st->prev_nlsf_q15[i], nlsf[i]);
}

TEST(SilkDecoder, CorruptFrameLeavesNothingBehindForTheNextFrame) {
    // The frame after the corrupt one interpolates its NLSFs from the last
    // frame's; a frame that failed to read must not have become that base.
    std::mt19937 rng(11);
    const Bytes a = silktest::make_packet(16, random_frames(rng, 16, 1));
    auto b_frames = random_frames(rng, 16, 1);
    // XOR with a nonzero value always changes the index, so the corrupt frame's spectrum differs
    // from the one drawn and a leak has something to show.
    b_frames[0].ix.nlsf_indices[0] ^= 5;
    Bytes bad = silktest::make_packet(16, b_frames);
    bad.resize(bad.size() / 2);
    auto c_frames = random_frames(rng, 16, 1);
    // In Q2 a factor of 1 is a quarter, so this frame blends in the previous NLSFs and a wrong
    // base would alter its samples.
    c_frames[0].ix.nlsf_interp_q2 = 1;
    const Bytes c = silktest::make_packet(16, c_frames);

    Decoder corrupt(16000), lost(16000);
    corrupt.packet(a);
    lost.packet(a);
    std::vector<std::int32_t> results;
    const auto pcm_corrupt = corrupt.packet(bad, &results);
    ASSERT_EQ(results.back(), SILK_DEC_ERR_CORRUPT);
    // The second decoder treats the same packet as lost. Equal samples here and for the next
    // packet mean that a corrupt frame has no more effect than a missing one.
    EXPECT_EQ(pcm_corrupt, lost.packet(Bytes{}));
    EXPECT_EQ(corrupt.packet(c), lost.packet(c));
}

TEST(SilkDecoder, RedundancyAnnouncementsSetTheFecLag) {
    std::mt19937 rng(9);
    Decoder d(16000);
    // Builds a one-frame active packet. Codes 2 and 3 announce redundancy, for which 5 bytes are
    // appended; the other codes carry none.
    auto active = [&](std::int32_t term) {
        auto f = random_frames(rng, 16, 1);
        f[0].vad = 1;
        return silktest::make_packet(16, f, term, term >= 2 ? 5 : 0);
    };
    d.packet(active(0));
    EXPECT_EQ(d.st->no_fec_counter, 1);
    d.packet(active(0));
    EXPECT_EQ(d.st->no_fec_counter, 2);
    d.packet(active(2));
    EXPECT_EQ(d.ctl.fec_lag, 1);
    EXPECT_EQ(d.st->no_fec_counter, 0);
    d.packet(active(3));
    EXPECT_EQ(d.ctl.fec_lag, 2);
    // The lag outlives ten packets without redundancy; the eleventh clears it.
    for (int i = 0; i < 10; ++i) d.packet(active(0));
    EXPECT_EQ(d.ctl.fec_lag, 2);
    d.packet(active(0));
    EXPECT_EQ(d.ctl.fec_lag, 0);
}

TEST(SilkPacketContents, ReportsFramesRateAndRedundancy) {
    std::mt19937 rng(10);
    auto frames = random_frames(rng, 12, 3);
    const Bytes pkt = silktest::make_packet(12, frames, 2, 6);
    SilkPacketContents c;
    silk_packet_contents(pkt.data(), static_cast<std::int32_t>(pkt.size()), &c);
    EXPECT_EQ(c.corrupt, 0);
    EXPECT_EQ(c.frames, 3);
    EXPECT_EQ(c.internal_khz, 12);
    // The closing code 2 is reported as 1, the lag in packets, just as it set fec_lag to 1 above.
    EXPECT_EQ(c.fec_code, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c.vad_flags[i], frames[i].vad);
        EXPECT_EQ(c.signal_types[i], frames[i].ix.signal_type);
    }
    std::uint8_t fec[1024];
    std::int16_t n = -1;
    silk_find_fec_payload(pkt.data(), static_cast<std::int32_t>(pkt.size()), 1, fec, &n);
    ASSERT_EQ(n, 6);
    EXPECT_TRUE(std::equal(fec, fec + 6, pkt.end() - 6));
    // The packet announces redundancy at lag 1, so asking for lag 2 or 3 must set the length to 0,
    // overwriting the 6 from the call before.
    silk_find_fec_payload(pkt.data(), static_cast<std::int32_t>(pkt.size()), 2, fec, &n);
    EXPECT_EQ(n, 0);
    silk_find_fec_payload(pkt.data(), static_cast<std::int32_t>(pkt.size()), 3, fec, &n);
    EXPECT_EQ(n, 0);
    Bytes bad(pkt.begin(), pkt.begin() + static_cast<long>(pkt.size() / 3));
    silk_packet_contents(bad.data(), static_cast<std::int32_t>(bad.size()), &c);
    EXPECT_EQ(c.corrupt, 1);
    EXPECT_EQ(c.frames, 0);
}

TEST(SilkPacketContents, RedundancyIsFoundBehindMoreThanFiveFrames) {
    // The search reads on while bytes are left and each frame announces
    // another, not just five frames deep.
    std::mt19937 rng(13);
    // Seven frames are two more than the decoder plays from one packet, yet the 9 bytes behind
    // them must be found.
    const Bytes pkt = silktest::make_packet(16, random_frames(rng, 16, 7), 2, 9);
    std::uint8_t fec[1024];
    std::int16_t n = -1;
    silk_find_fec_payload(pkt.data(), static_cast<std::int32_t>(pkt.size()), 1, fec, &n);
    ASSERT_EQ(n, 9);
    EXPECT_TRUE(std::equal(fec, fec + 9, pkt.end() - 9));

    // A stream that announces frames to its very end finds nothing.
    Bytes endless = silktest::make_packet(16, random_frames(rng, 16, 40), 1);
    silk_find_fec_payload(endless.data(), static_cast<std::int32_t>(endless.size()), 1, fec, &n);
    EXPECT_EQ(n, 0);
}

TEST(SilkDecoder, RandomPayloadsNeverMisbehave) {
    std::mt19937 rng(12345);
    const std::int32_t rates[4] = {8000, 12000, 16000, 24000};
    for (int run = 0; run < 8; ++run) {
        // One decoder lives through all 150 packets of a run, so damage left by one packet meets
        // the next. Eight runs use each output rate twice.
        Decoder d(rates[run % 4]);
        for (int pkt = 0; pkt < 150; ++pkt) {
            Bytes payload;
            // Kind 0 is a loss, 1 to 3 a valid packet with flipped bits, 4 to 9 random bytes. Kind
            // 9 draws up to 1099 bytes and so can pass the payload limit.
            const int kind = static_cast<int>(rng() % 10);
            if (kind == 0) {
                payload.clear();
            } else if (kind < 4) {
                // A valid packet with a few bits flipped.
                // One draw per statement: operand order is unspecified.
                std::int32_t khz = 8;
                if (rng() % 4 != 0) {
                    const auto step = static_cast<std::int32_t>(rng() % 3 + 1);
                    // The step gives 12, 16 or 20, and the second draw may take 4 off again, so
                    // khz ends between 8 and 20. The next statement maps 20, which is no internal
                    // rate, to 24.
                    khz += 4 * step - 4 * static_cast<std::int32_t>(rng() % 2);
                }
                const std::int32_t k = khz == 20 ? 24 : khz;
                payload = silktest::make_packet(k, random_frames(rng, k, 1 + static_cast<int>(rng() % 5)));
                for (int f = 0; f < 3; ++f) payload[rng() % payload.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            } else {
                payload.resize(rng() % (kind == 9 ? 1100 : 200));
                for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
            }
            std::vector<std::int32_t> results;
            const auto pcm = d.packet(payload, &results);
            // Five frames of 480 samples, at 24 kHz output, are the most a packet may give; the
            // next check rules out partial frames.
            ASSERT_LE(pcm.size(), 5u * 480u);
            ASSERT_EQ(pcm.size() % static_cast<std::size_t>(rates[run % 4] / 50), 0u);
            // A damaged packet may still decode, so 0 is accepted beside the two payload errors.
            for (auto r : results) ASSERT_TRUE(r == 0 || r == -11 || r == -12) << r;
        }
    }
}

}  // namespace

namespace {

TEST(SilkDecoder, ComfortNoiseKeepsALevelThroughLongLossesAfterInactiveFrames) {
    std::mt19937 rng(13);
    double tail[2] = {0, 0};
    for (int vad = 0; vad < 2; ++vad) {
        Decoder d(16000);
        for (int i = 0; i < 6; ++i) {
            auto frames = random_frames(rng, 16, 1);
            frames[0].vad = vad;
            d.packet(silktest::make_packet(16, frames));
        }
        std::vector<std::int16_t> pcm;
        // Each loss overwrites pcm, so what is measured is the fortieth lost frame, 0.8 s into the
        // gap.
        for (int i = 0; i < 40; ++i) pcm = d.packet({});
        for (auto v : pcm) tail[vad] += static_cast<double>(v) * v;
    }
    // The floor is a mean square of 1000 over 320 samples, about 32 RMS. After active frames
    // (tail[1]) the output must have faded to at least 20 dB below that of the inactive case.
    EXPECT_GT(tail[0], 1000.0 * 320);
    EXPECT_GT(tail[0], 100 * tail[1]);
}

}  // namespace
