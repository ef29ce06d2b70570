// The encoder end to end inside the codec: whatever it is given, every packet
// decodes, and the decoder's synthesis is, bit for bit, what the encoder's
// quantiser heard, for the packets and for their redundant (LBRR) copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/silk/encoder_harness.h"
#include "tests/support/support.h"
#include "tools/encoders/speech.h"

namespace {

using silktest::Bytes;
using silktest::Decoder;
using silktest::Encoder;
using Pcm = std::vector<std::int16_t>;

// One encoder call's input and settings.
struct Step {
    SilkEncoderControl ctl;
    Pcm pcm;
};

struct Checked {
    int packets = 0;
    int copies = 0;           // redundant copies decoded
    int compared_copies = 0;  // ... and compared with the quantiser's
    int voiced = 0;
    int frames = 0;
    int short_lags = 0;  // voiced frames whose pitch lag is under 35 samples
    int without_pulses = 0;  // frames inside a packet (not its last) whose pulses are all zero
    std::vector<std::int32_t> rates;  // internal rate of each packet
};

// Runs the steps through one encoder, then decodes every packet with one
// decoder and every redundant copy with a copy of that decoder taken before
// the packet it stands for, comparing each frame's synthesis with the
// quantiser's output recorded when the frame was coded (and the level the
// next frame's gains are coded against).
Checked encode_and_check(const std::vector<Step>& steps, const std::string& what) {
    Encoder enc;
    struct Packet {
        Bytes bytes;
        std::vector<Pcm> heard, heard_lbrr;
        std::vector<std::int32_t> gain_levels;
        int short_lags;
    };
    std::vector<Packet> packets;
    std::vector<Pcm> heard, heard_lbrr;
    std::vector<std::int32_t> gain_levels;
    int short_lags = 0;
    int without_pulses = 0;
    for (const Step& s : steps) {
        enc.ctl = s.ctl;
        const std::int32_t before = enc.st->frame_counter;
        const auto r = enc.encode(s.pcm.data(), static_cast<std::int32_t>(s.pcm.size()));
        EXPECT_EQ(r.code, 0) << what;
        // At most one frame per call in these steps.
        if (enc.st->frame_counter != before) {
            const std::int32_t n = enc.st->frame_length;
            short_lags += enc.st->prev_signal_type == 0 && enc.st->prev_lag < 35;
            // One more frame of its packet still to come: the next frame's gains
            // are coded against this one's.
            if (std::all_of(enc.st->pulses, enc.st->pulses + n, [](std::int8_t p) { return p == 0; })) {
                without_pulses += enc.st->frames_in_payload != 0;
            }
            heard.emplace_back(enc.st->nsq.output_history, enc.st->nsq.output_history + n);
            gain_levels.push_back(enc.st->shape.last_gain_index);
            // At complexity 0 and at low rates the copy carries no excitation
            // and its quantiser does not run.
            const std::int32_t khz = enc.st->internal_khz;
            const std::int32_t limit = khz == 8 ? 13500 : khz == 12 ? 15500 : khz == 16 ? 17500 : 19500;
            if (enc.st->complexity > 0 && enc.st->target_bitrate > limit) {
                heard_lbrr.emplace_back(enc.st->nsq_lbrr.output_history, enc.st->nsq_lbrr.output_history + n);
            } else {
                heard_lbrr.emplace_back();
            }
        }
        if (!r.packet.empty()) {
            packets.push_back({r.packet, heard, heard_lbrr, gain_levels, short_lags});
            heard.clear();
            heard_lbrr.clear();
            gain_levels.clear();
            short_lags = 0;
        }
    }

    Checked c;
    c.without_pulses = without_pulses;
    Decoder main(24000), before(24000), lost(24000);
    for (std::size_t p = 0; p < packets.size(); ++p) {
        const Packet& pk = packets[p];
        SilkPacketContents contents;
        silk_packet_contents(pk.bytes.data(), static_cast<std::int32_t>(pk.bytes.size()), &contents);
        EXPECT_EQ(contents.corrupt, 0) << what << " packet " << p;
        EXPECT_EQ(contents.frames, static_cast<std::int32_t>(pk.heard.size())) << what << " packet " << p;
        c.rates.push_back(contents.internal_khz);
        for (int f = 0; f < contents.frames && f < 5; ++f) c.voiced += contents.signal_types[f] == 0;
        c.short_lags += pk.short_lags;
        c.frames += contents.frames;

        const Bytes copy = silktest::fec_copy(pk.bytes);
        if (!copy.empty() && p > 0) {
            // What a receiver that lost the packet before would decode.
            lost.copy_from(before);
            const Packet& prev = packets[p - 1];
            std::vector<std::int32_t> results;
            int compared = 0;
            lost.packet(
                copy,
                [&](int f, const Pcm& synth) {
                    ASSERT_LT(static_cast<std::size_t>(f), prev.heard_lbrr.size()) << what;
                    if (prev.heard_lbrr[f].empty()) return;
                    EXPECT_EQ(synth, prev.heard_lbrr[f]) << what << " copy of packet " << p - 1 << " frame " << f;
                    compared += 1;
                },
                &results);
            EXPECT_EQ(results, std::vector<std::int32_t>(results.size(), 0)) << what;
            c.copies += 1;
            c.compared_copies += compared > 0;
        }
        before.copy_from(main);
        std::vector<std::int32_t> results;
        main.packet(
            pk.bytes,
            [&](int f, const Pcm& synth) {
                ASSERT_LT(static_cast<std::size_t>(f), pk.heard.size()) << what;
                EXPECT_EQ(synth, pk.heard[f]) << what << " packet " << p << " frame " << f;
                EXPECT_EQ(main.st->last_gain_index, pk.gain_levels[f]) << what << " packet " << p << " frame " << f;
            },
            &results);
        EXPECT_EQ(results, std::vector<std::int32_t>(results.size(), 0)) << what << " packet " << p;
        c.packets += 1;
    }
    return c;
}

// 20 ms calls over `pcm` with the same settings.
std::vector<Step> calls(const Pcm& pcm, const SilkEncoderControl& ctl) {
    std::vector<Step> steps;
    const std::size_t step = static_cast<std::size_t>(ctl.api_rate / 50);
    for (std::size_t at = 0; at + step <= pcm.size(); at += step) {
        steps.push_back({ctl, Pcm(pcm.begin() + static_cast<long>(at), pcm.begin() + static_cast<long>(at + step))});
    }
    return steps;
}

struct RoadCase {
    std::int32_t khz;
    std::int32_t complexity;
    std::int32_t packet_ms;
};

class SilkEncoderRoad : public ::testing::TestWithParam<RoadCase> {};

TEST_P(SilkEncoderRoad, DecoderHearsWhatTheQuantiserHeard) {
    const RoadCase rc = GetParam();
    const std::int32_t rate = 1000 * rc.khz;
    // A rate that keeps the internal rate, with FEC and a loss rate that
    // asks for redundant copies.
    const std::int32_t bitrate = rc.khz == 8 ? 14000 : rc.khz == 12 ? 17000 : rc.khz == 16 ? 28000 : 40000;
    const SilkEncoderControl ctl{rate, rate, rate * rc.packet_ms / 1000, bitrate, 10, rc.complexity, 1, 0};
    const Checked c = encode_and_check(calls(testsupport::speech_at(rate, 1.6), ctl),
                                       std::to_string(rc.khz) + " kHz complexity " + std::to_string(rc.complexity));
    EXPECT_GE(c.packets, 80 * 20 / rc.packet_ms - 1);
    EXPECT_GT(c.voiced, c.frames / 5);
    EXPECT_GT(c.frames - c.voiced, c.frames / 10);
    EXPECT_GT(c.copies, c.packets / 3);
    if (rc.complexity > 0) {
        EXPECT_EQ(c.compared_copies, c.copies);
    }
    for (std::int32_t khz : c.rates) EXPECT_EQ(khz, rc.khz);
}

INSTANTIATE_TEST_SUITE_P(RatesAndComplexities, SilkEncoderRoad,
                         ::testing::Values(RoadCase{8, 0, 20}, RoadCase{8, 2, 40}, RoadCase{12, 0, 40},
                                           RoadCase{12, 1, 20}, RoadCase{12, 2, 60}, RoadCase{16, 0, 40},
                                           RoadCase{16, 2, 20}, RoadCase{24, 0, 20}, RoadCase{24, 1, 40},
                                           RoadCase{24, 2, 20}),
                         [](const auto& info) {
                             return std::to_string(info.param.khz) + "kHz_c" + std::to_string(info.param.complexity) +
                                    "_" + std::to_string(info.param.packet_ms) + "ms";
                         });

TEST(SilkEncoderRoad, ShortPitchLagsAt8kHz) {
    // A voice at 320 Hz (lags of 25 samples at 8 kHz): the delayed decisions
    // must not let the pitch prediction read a sample not yet fixed.
    Pcm pcm(16000);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const double t = static_cast<double>(i % 25) / 25.0;
        pcm[i] = static_cast<std::int16_t>(6000.0 * std::exp(-6.0 * t) * std::cos(2 * M_PI * 3 * t));
    }
    const SilkEncoderControl ctl{8000, 8000, 160, 20000, 10, 2, 1, 0};
    const Checked c = encode_and_check(calls(pcm, ctl), "320 Hz");
    EXPECT_GT(c.short_lags, 50);
}

// ---- hostile input

Pcm hostile(const std::string& kind, std::int32_t rate, double seconds) {
    Pcm pcm(static_cast<std::size_t>(rate * seconds));
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        if (kind == "silence") pcm[i] = 0;
        else if (kind == "dc") pcm[i] = 20000;
        else if (kind == "square") pcm[i] = (i / static_cast<std::size_t>(rate / 400)) % 2 ? 32767 : -32768;
        else if (kind == "noise") pcm[i] = static_cast<std::int16_t>(rng());
        else if (kind == "clicks") pcm[i] = i % 997 == 0 ? 32767 : 0;
    }
    return pcm;
}

class SilkEncoderHostile : public ::testing::TestWithParam<const char*> {};

TEST_P(SilkEncoderHostile, EveryPacketDecodesAsTheQuantiserHeardIt) {
    const char* kind = GetParam();
    for (std::int32_t complexity : {0, 2}) {
        const SilkEncoderControl ctl{48000, 24000, 960, 64000, 20, complexity, 1, 0};
        const std::string what = std::string(kind) + " complexity " + std::to_string(complexity);
        const Checked c = encode_and_check(calls(hostile(kind, 48000, 0.6), ctl), what);
        EXPECT_EQ(c.packets, 30) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, SilkEncoderHostile, ::testing::Values("silence", "dc", "square", "noise", "clicks"),
                         [](const auto& info) { return std::string(info.param); });

// ---- loud and tonal input in long packets

// Full-scale input that costs far more than speech at the highest rate: five
// such frames outgrow the packet unless the encoder codes the last ones more
// coarsely.
Pcm loud(const std::string& kind, std::int32_t rate, double seconds) {
    Pcm pcm(static_cast<std::size_t>(rate * seconds));
    if (kind == "words") {
        // A full-band word four times too loud, clipped.
        const Pcm word = speech::recording(testsupport::spoken_word("en", "ball"), rate);
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            pcm[i] = static_cast<std::int16_t>(std::clamp(4 * word[i % word.size()], -32768, 32767));
        }
        return pcm;
    }
    double phase = 0.0;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        if (kind == "sine") {
            pcm[i] = static_cast<std::int16_t>(std::lround(32767.0 * std::sin(2 * M_PI * 3000.0 * t)));
        } else if (kind == "square") {
            pcm[i] = std::sin(2 * M_PI * 3000.0 * t) >= 0.0 ? 32767 : -32768;
        } else if (kind == "alternating") {
            pcm[i] = i % 2 ? 32767 : -32768;
        } else if (kind == "sweep" || kind == "high_sweep") {
            // From 100 Hz, or from 7 kHz to 9 kHz (where the predictors do
            // worst), up to the band edge of the API rate at most.
            const double from = kind == "sweep" ? 100.0 : std::min(7000.0, 0.4375 * rate);
            const double to = kind == "sweep" ? rate / 2 : std::min(9000.0, 0.5 * rate);
            phase += 2 * M_PI * (from + (to - from) * t / seconds) / rate;
            pcm[i] = static_cast<std::int16_t>(std::lround(32767.0 * std::sin(phase)));
        }
    }
    return pcm;
}

struct LoudCase {
    const char* kind;
    std::int32_t api_rate;
};

void PrintTo(const LoudCase& c, std::ostream* os) {
    *os << c.kind << " at " << c.api_rate << " Hz";
}

class SilkEncoderLoud : public ::testing::TestWithParam<LoudCase> {};

TEST_P(SilkEncoderLoud, EveryPacketIsSentAndDecodesAsTheQuantiserHeardIt) {
    const LoudCase lc = GetParam();
    const bool high_sweep = std::string(lc.kind) == "high_sweep";
    const std::int32_t ms = high_sweep ? 1200 : 600;
    const Pcm pcm = loud(lc.kind, lc.api_rate, ms / 1000.0);
    // The largest packets once more with redundant copies, which must then
    // fit beside them.
    for (const std::int32_t fec : {0, 1}) {
        for (const std::int32_t packet_ms : {20, 40, 60, 80, 100}) {
            if (fec && packet_ms != 100) continue;
            const SilkEncoderControl ctl{lc.api_rate, 24000, lc.api_rate * packet_ms / 1000, 100000, 20 * fec, 2,
                                         fec, 0};
            const std::string what = std::string(lc.kind) + " at " + std::to_string(lc.api_rate) + " Hz, " +
                                     std::to_string(packet_ms) + " ms, FEC " + std::to_string(fec);
            const Checked c = encode_and_check(calls(pcm, ctl), what);
            EXPECT_EQ(c.packets, ms / packet_ms) << what;
            // Some of these frames fit only without pulses, and not only the
            // last of a packet: that way too the decoder must hear what the
            // quantiser heard, in them and in the frames after them.
            if (high_sweep && (lc.api_rate == 32000 || lc.api_rate == 44100) && packet_ms == 100 && !fec) {
                EXPECT_GT(c.without_pulses, 0) << what;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SilkEncoderLoud,
    ::testing::ValuesIn([] {
        std::vector<LoudCase> cases;
        for (const char* kind : {"sine", "square", "alternating", "sweep", "high_sweep", "words"}) {
            for (const std::int32_t rate : {8000, 12000, 16000, 24000, 32000, 44100, 48000}) {
                cases.push_back({kind, rate});
            }
        }
        return cases;
    }()),
    [](const auto& info) { return std::string(info.param.kind) + "_" + std::to_string(info.param.api_rate); });

// Frames a packet holds and those of them whose pulses are all zero, read from
// the packet itself with the decoder's own frame reader.
struct PulseCount {
    int frames = 0;
    int without_pulses = 0;
};

void count_pulses(const Bytes& packet, PulseCount* count) {
    SilkDecoderState st;
    std::memset(&st, 0, sizeof(st));
    silk_range_reader_init(&st.range_coder, packet.data(), static_cast<std::uint32_t>(packet.size()));
    for (std::int32_t frame = 1;; ++frame) {
        std::int32_t khz = 0;
        SilkFrameIndices ix;
        std::int32_t pulses[SILK_MAX_FRAME];
        silk_read_frame_indices(&st, &khz, &ix, pulses);
        ASSERT_EQ(st.range_coder.error, 0);
        // Later frames of the packet are read at the rate of its first.
        silk_set_internal_rate(&st, khz);
        count->frames += 1;
        count->without_pulses += std::all_of(pulses, pulses + 20 * khz, [](std::int32_t p) { return p == 0; });
        // More frames follow while the last one says so, five in all at most.
        if (frame == 5 || st.bytes_left <= 0 || st.termination != 1) break;
        st.frames_decoded = frame;
    }
}

struct ScheduleCase {
    std::int32_t api_rate;
    std::int32_t complexity;
};

void PrintTo(const ScheduleCase& c, std::ostream* os) {
    *os << c.api_rate << " Hz, complexity " << c.complexity;
}

class SilkEncoderRecoding : public ::testing::TestWithParam<ScheduleCase> {};

// A frame that leaves its packet too little room is coded again with its
// gains raised further on each pass, and goes without pulses only when even
// the top gains do not make it fit. A full-scale sweep from 7 to 9 kHz, at
// 100 kbit/s in 100 ms packets, fills packets to the brim, so frame after
// frame is coded again: with every pass of the schedule at most 2 of its 100
// frames went without pulses (none at complexity 2); with the schedule cut to
// one pass before the last, 16 to 24 did.
TEST_P(SilkEncoderRecoding, FewFramesOfAFullPacketGoWithoutPulses) {
    const ScheduleCase sc = GetParam();
    const Pcm pcm = loud("high_sweep", sc.api_rate, 2.0);
    Encoder enc;
    enc.ctl = {sc.api_rate, 24000, sc.api_rate / 10, 100000, 0, sc.complexity, 0, 0};
    PulseCount count;
    std::size_t fullest = 0;
    const std::size_t step = static_cast<std::size_t>(sc.api_rate / 50);
    for (std::size_t at = 0; at + step <= pcm.size(); at += step) {
        const auto r = enc.encode(pcm, at, static_cast<std::int32_t>(step));
        ASSERT_EQ(r.code, 0);
        if (r.packet.empty()) continue;
        fullest = std::max(fullest, r.packet.size());
        count_pulses(r.packet, &count);
    }
    ASSERT_EQ(count.frames, 100);
    // The packets reach the range coder's limit: frames were coded again.
    EXPECT_GE(fullest, static_cast<std::size_t>(SILK_RANGE_BUFFER_BYTES) - 24);
    EXPECT_LE(count.without_pulses, 5);
}

INSTANTIATE_TEST_SUITE_P(Settings, SilkEncoderRecoding,
                         ::testing::Values(ScheduleCase{24000, 0}, ScheduleCase{24000, 2}, ScheduleCase{48000, 0},
                                           ScheduleCase{48000, 2}),
                         [](const auto& info) {
                             return std::to_string(info.param.api_rate) + "_complexity" +
                                    std::to_string(info.param.complexity);
                         });

TEST(SilkEncoderSettings, ChangingEveryPacket) {
    // Every call another API rate, maximum internal rate, bit rate, packet
    // length and complexity, over speech broken by silences: the internal
    // rate moves both ways, settings change in the middle of packets, and
    // still every packet decodes exactly.
    const std::int32_t api_rates[] = {8000, 12000, 16000, 24000, 32000, 44100, 48000};
    const std::int32_t max_rates[] = {8000, 12000, 16000, 24000};
    const std::int32_t bitrates[] = {5000, 12000, 20000, 40000, 100000};
    const Pcm speech16 = testsupport::speech_at(16000, 4.0);
    std::mt19937 rng(11);
    std::vector<Step> steps;
    for (int i = 0; i < 120; ++i) {
        const std::int32_t api = api_rates[rng() % 7];
        const std::int32_t packet_ms = 20 * static_cast<std::int32_t>(1 + rng() % 3);
        SilkEncoderControl ctl{api, max_rates[rng() % 4], api * packet_ms / 1000, bitrates[rng() % 5],
                               static_cast<std::int32_t>(rng() % 30), static_cast<std::int32_t>(rng() % 3),
                               static_cast<std::int32_t>(rng() % 2), 0};
        // 20 ms of input at the call's rate; every third call silence.
        Pcm pcm(static_cast<std::size_t>(api / 50));
        if (i % 3 != 2) {
            for (std::size_t k = 0; k < pcm.size(); ++k) {
                pcm[k] = speech16[(static_cast<std::size_t>(i) * 320 + k * 16000 / static_cast<std::size_t>(api)) %
                                  speech16.size()];
            }
        }
        steps.push_back({ctl, pcm});
    }
    const Checked c = encode_and_check(steps, "settings every packet");
    int up = 0, down = 0;
    for (std::size_t p = 1; p < c.rates.size(); ++p) {
        up += c.rates[p] > c.rates[p - 1];
        down += c.rates[p] < c.rates[p - 1];
    }
    std::string seq;
    for (std::int32_t r : c.rates) seq += std::to_string(r) + " ";
    RecordProperty("rates", seq);
    EXPECT_GT(up, 0);
    EXPECT_GT(down, 0);
    EXPECT_GT(c.packets, 40);
}

// ---- DTX

TEST(SilkEncoderDtx, QuietFromTheSixthInactiveFrameWithARefreshEveryTwentyOne) {
    Encoder enc(16000, 16000);
    enc.ctl.use_dtx = 1;
    const Pcm silence(320, 0);
    std::string sent;
    for (int f = 1; f <= 50; ++f) sent += enc.encode(silence, 0, 320).packet.empty() ? '.' : 'x';
    EXPECT_EQ(sent, "xxxxx" + std::string(20, '.') + "x" + std::string(20, '.') + "x" + std::string(3, '.'));

    // Speech ends the pause at once.
    const Pcm speech = testsupport::speech_at(16000, 0.5);
    int sent_speech = 0;
    for (std::size_t at = 3200; at + 320 <= speech.size(); at += 320) sent_speech += !enc.encode(speech, at, 320).packet.empty();
    EXPECT_GE(sent_speech, 8);
}

}  // namespace
