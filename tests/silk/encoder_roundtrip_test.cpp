// Recorded speech through silk_encode, written as a payload dump, converted
// by the real voipconv and compared with the speech that went in: every API
// rate, packet length, output rate and complexity, bit rates from 6 to 64
// kbit/s, lost packets replaced by the redundant copies the next packets
// carry, and DTX.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/silk/encoder_harness.h"
#include "tests/support/support.h"
#include "tools/encoders/speech.h"
#include "tools/quality/metrics.h"

namespace {

using silktest::Bytes;
using silktest::Encoder;
using Pcm = std::vector<std::int16_t>;

constexpr double SECONDS = 2.0;

// A few of the full-band spoken words, joined.
Pcm words_at(int rate) {
    Pcm pcm;
    for (const char* word : {"egypt_camel", "egypt_pyramid", "ball", "earring", "egypt_palmtree"}) {
        const auto w = speech::recording(testsupport::spoken_word("en", word), rate);
        pcm.insert(pcm.end(), w.begin(), w.end());
    }
    pcm.resize(static_cast<std::size_t>(rate * SECONDS));
    return pcm;
}

Pcm speech_at(int rate, bool full_band) {
    return full_band ? words_at(rate) : testsupport::speech_at(rate, SECONDS);
}

struct Trip {
    const char* name;
    std::int32_t api_rate, max_internal_rate, out_rate, packet_ms, bitrate, complexity;
    std::int32_t lose_every;  // 0: no loss; else every n-th packet is lost
    std::int32_t fec, dtx;
    bool full_band;           // the words (else the 16 kHz sentences)
    double min_seg_snr;       // dB, measured less a margin
};

void PrintTo(const Trip& t, std::ostream* os) {
    *os << t.name;
}

// The rate is not controlled in a loop: the target sets a coding SNR through
// a table of breakpoints, and only a rate above the target is pulled back.
// Speech then costs up to a quarter less than the target (most where it
// pauses between words), and above the last
// breakpoint below 100 kbit/s of an internal rate the SNR hardly rises, nor
// does the rate.
std::int32_t reachable_rate(std::int32_t khz) {
    return khz == 8 ? 22000 : khz == 12 ? 28000 : khz == 16 ? 36000 : 46000;
}

struct Outcome {
    Bytes dump;
    Bytes concealed_dump;  // the same with the lost packets left lost
    double bits_per_second;
    std::int32_t internal_khz;
    std::size_t packets;
    std::int32_t empty;
    std::int32_t replaced;
};

Outcome encode(const Trip& t, const Pcm& pcm) {
    Encoder enc;
    enc.ctl = {t.api_rate, t.max_internal_rate, t.api_rate * t.packet_ms / 1000, t.bitrate, t.lose_every ? 10 : 0,
               t.complexity, t.fec, t.dtx};
    std::vector<Bytes> packets;
    std::size_t bytes = 0;
    const auto step = static_cast<std::size_t>(enc.ctl.packet_samples);
    for (std::size_t at = 0; at + step <= pcm.size(); at += step) {
        auto r = enc.encode(pcm, at, static_cast<std::int32_t>(step));
        EXPECT_EQ(r.code, 0) << t.name;
        bytes += r.packet.size();
        packets.push_back(std::move(r.packet));
    }
    Outcome o{};
    o.bits_per_second = 8.0 * static_cast<double>(bytes) / SECONDS;
    o.internal_khz = enc.st->internal_khz;
    o.packets = packets.size();
    for (std::size_t p = 0; p < packets.size(); ++p) {
        o.empty += packets[p].empty();
        Bytes sent = packets[p];
        Bytes concealed = packets[p];
        if (t.lose_every && p % static_cast<std::size_t>(t.lose_every) == 3) {
            // Lost: a receiver takes the copy the next packet carries, if any.
            concealed.clear();
            sent = p + 1 < packets.size() ? silktest::fec_copy(packets[p + 1]) : Bytes{};
            o.replaced += !sent.empty();
        }
        testsupport::append_group(o.dump, sent);
        testsupport::append_group(o.concealed_dump, concealed);
    }
    return o;
}

Pcm convert(const Bytes& dump, std::int32_t out_rate) {
    testsupport::ScratchDir dir;
    testsupport::write_file(dir.path("in.dump"), dump);
    const auto r = testsupport::run_voipconv(
        {"silk", dir.path("in.dump").string(), dir.path("out.pcm").string(), std::to_string(out_rate)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return testsupport::read_pcm(dir.path("out.pcm"));
}

class SilkRoundTrip : public ::testing::TestWithParam<Trip> {};

TEST_P(SilkRoundTrip, DecodedSpeechFollowsTheInput) {
    const Trip& t = GetParam();
    const Pcm in = speech_at(t.api_rate, t.full_band);
    const Outcome o = encode(t, in);
    const Pcm out = convert(o.dump, t.out_rate);

    const std::size_t frames = o.packets * static_cast<std::size_t>(t.packet_ms / 20);
    if (!t.dtx && !t.lose_every) {
        EXPECT_EQ(out.size(), frames * static_cast<std::size_t>(t.out_rate / 50));
    }
    const Pcm ref = speech_at(t.out_rate, t.full_band);
    const quality::Scores s = quality::measure(ref, out, t.out_rate);
    RecordProperty("seg_snr_db", std::to_string(s.segmental_snr));
    RecordProperty("bit_rate", std::to_string(o.bits_per_second));
    EXPECT_GE(s.segmental_snr, t.min_seg_snr) << t.name;

    if (t.bitrate > 10000 && !t.dtx && !t.fec) {
        const double target = t.bitrate < reachable_rate(o.internal_khz) ? t.bitrate : reachable_rate(o.internal_khz);
        EXPECT_GT(o.bits_per_second, 0.75 * target) << t.name;
        EXPECT_LT(o.bits_per_second, 1.1 * t.bitrate) << t.name;
    }
    if (t.dtx) {
        EXPECT_GT(o.empty, 0) << t.name;
    }
    if (t.lose_every) {
        if (t.fec) {
            EXPECT_GT(o.replaced, static_cast<std::int32_t>(o.packets) / t.lose_every / 2) << t.name;
        }
        // The copies must do better than concealing the losses.
        const Pcm concealed = convert(o.concealed_dump, t.out_rate);
        const quality::Scores c = quality::measure(ref, concealed, t.out_rate);
        RecordProperty("concealed_seg_snr_db", std::to_string(c.segmental_snr));
        if (t.fec && t.complexity > 0) {
            EXPECT_GT(s.segmental_snr, c.segmental_snr + 0.5) << t.name;
        }
    }
}

// name, API rate, maximum internal rate, output rate, packet ms, bit/s,
// complexity, every n-th packet lost, FEC, DTX, full band, segmental SNR
// floor (measured, less about 2 dB).
INSTANTIATE_TEST_SUITE_P(
    Settings, SilkRoundTrip,
    ::testing::Values(
        Trip{"api8k_6k_c0", 8000, 8000, 8000, 20, 6000, 0, 0, 0, 0, false, 1.5},
        Trip{"api8k_12k_out12k", 8000, 24000, 12000, 40, 12000, 2, 0, 0, 0, false, 6.5},
        Trip{"api12k_16k_60ms", 12000, 12000, 12000, 60, 16000, 2, 0, 0, 0, false, 7.0},
        Trip{"api16k_16k_c0", 16000, 16000, 16000, 20, 16000, 0, 0, 0, 0, false, 4.5},
        Trip{"api16k_24k_out8k_80ms", 16000, 16000, 8000, 80, 24000, 2, 0, 0, 0, false, 8.0},
        Trip{"api16k_32k_out24k_100ms", 16000, 24000, 24000, 100, 32000, 2, 0, 0, 0, false, 9.0},
        Trip{"api24k_40k_words", 24000, 24000, 24000, 20, 40000, 2, 0, 0, 0, true, 4.0},
        Trip{"api32k_20k_out16k_c0", 32000, 24000, 16000, 40, 20000, 0, 0, 0, 0, false, 6.0},
        Trip{"api44k_64k_words", 44100, 24000, 24000, 20, 64000, 2, 0, 0, 0, true, 4.0},
        Trip{"api48k_10k_out12k_60ms", 48000, 24000, 12000, 60, 10000, 2, 0, 0, 0, false, 4.0},
        Trip{"api48k_48k_words_100ms_c0", 48000, 24000, 24000, 100, 48000, 0, 0, 0, 0, true, 3.5},
        Trip{"api48k_28k_fec", 48000, 16000, 16000, 20, 28000, 2, 6, 1, 0, false, 5.0},
        Trip{"api16k_20k_fec_40ms_c0", 16000, 16000, 16000, 40, 20000, 0, 5, 1, 0, false, -0.5},
        Trip{"api24k_32k_fec_words", 24000, 24000, 24000, 20, 32000, 1, 5, 1, 0, true, 2.5},
        Trip{"api16k_16k_dtx", 16000, 16000, 16000, 20, 16000, 2, 0, 0, 1, true, 2.5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
