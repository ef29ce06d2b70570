// A lost packet lasts as long as the packet it replaces, in every format
// whose packets can hold several frames: a dump of such packets with losses
// (and, for SILK, packets left out by discontinued transmission) converts to
// exactly the duration of the speech it was made of, so the call keeps time.
#include "codec/isac/isac.h"
#include "tests/support/support.h"
#include "tools/encoders/codec_payloads.h"
#include "tools/encoders/encoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace testsupport;

namespace {

constexpr double kSeconds = 2.4;

std::vector<Bytes> silk_packets(int rate, int packet_ms)
{
    codec_payloads::SilkSettings settings;
    settings.api_rate = rate;
    settings.max_internal_rate = rate;
    settings.packet_ms = packet_ms;
    settings.dtx = 1;
    return codec_payloads::silk_packets(speech_at(rate, kSeconds), settings);
}

// iSAC at 16 kHz in 60 ms packets, which only the channel-independent mode makes.
std::vector<Bytes> isac_60ms_packets()
{
    const auto speech = speech_at(16000, kSeconds);
    IsacInstance* enc = nullptr;
    isac_create(&enc);
    isac_set_encoder_rate(enc, 16);
    isac_encoder_init(enc, 1);
    isac_set_rate_and_frame(enc, 32000, 60);
    std::vector<Bytes> packets;
    std::uint8_t packet[ISAC_ENCODE_BUFFER_BYTES];
    for (std::size_t at = 0; at + 160 <= speech.size(); at += 160) {
        const int n = isac_encode(enc, &speech[at], packet);
        if (n > 0)
            packets.emplace_back(packet, packet + n);
    }
    isac_free(enc);
    return packets;
}

struct LossCase {
    const char* name;
    const char* keyword;
    int rate;  // the RATE argument, 0 for none; also the output rate but for the 8 kHz formats
    int packet_ms;
    std::function<std::vector<Bytes>()> packets;
};

void PrintTo(const LossCase& c, std::ostream* os)
{
    *os << c.name;
}

const LossCase kCases[] = {
    {"g729_20ms", "g729", 0, 20,
     [] { return grouped(codec_payloads::g729_packets(speech_at(8000, kSeconds), 0), 2); }},
    {"g729_40ms", "g729", 0, 40,
     [] { return grouped(codec_payloads::g729_packets(speech_at(8000, kSeconds), 0), 4); }},
    {"g723_60ms", "g723", 0, 60,
     [] { return grouped(codec_payloads::g723_frames(speech_at(8000, kSeconds), 0, 0), 2); }},
    {"gsm_40ms", "gsm", 0, 40, [] { return grouped(encoders::gsm_frames(speech_at(8000, kSeconds)), 2); }},
    {"gsm_60ms", "gsm", 0, 60, [] { return grouped(encoders::gsm_frames(speech_at(8000, kSeconds)), 3); }},
    {"speex_40ms", "speex", 0, 40, [] { return encoders::speex_packets(speech_at(8000, kSeconds), 2); }},
    {"speex_60ms", "speex", 0, 60, [] { return encoders::speex_packets(speech_at(8000, kSeconds), 3); }},
    {"silk_40ms", "silk", 16000, 40, [] { return silk_packets(16000, 40); }},
    {"silk_60ms", "silk", 8000, 60, [] { return silk_packets(8000, 60); }},
    {"silk_80ms", "silk", 24000, 80, [] { return silk_packets(24000, 80); }},
    {"silk_100ms", "silk", 12000, 100, [] { return silk_packets(12000, 100); }},
    {"opus_10ms", "opus", 8000, 10, [] { return encoders::opus_packets(speech_at(8000, kSeconds), 8000, 10); }},
    {"opus_40ms", "opus", 16000, 40,
     [] { return encoders::opus_packets(speech_at(16000, kSeconds), 16000, 40); }},
    {"opus_60ms", "opus", 48000, 60,
     [] { return encoders::opus_packets(speech_at(48000, kSeconds), 48000, 60); }},
    {"opus_120ms", "opus", 24000, 120,
     [] { return encoders::opus_packets(speech_at(24000, kSeconds), 24000, 120); }},
    {"isac_60ms", "isac", 16000, 60, isac_60ms_packets},
    {"siren_40ms", "siren", 16000, 40,
     [] { return grouped(codec_payloads::siren_frames(speech_at(16000, kSeconds), 16000), 2); }},
    // Three frames a packet: a frame is still waiting for its pair at a loss.
    {"siren_60ms", "siren", 32000, 60,
     [] { return grouped(codec_payloads::siren_frames(speech_at(32000, kSeconds), 32000), 3); }},
};

class LostPacket : public ::testing::TestWithParam<LossCase> {};

TEST_P(LostPacket, LastsAsLongAsThePacketItReplaces)
{
    const LossCase& c = GetParam();
    std::vector<Bytes> packets = c.packets();
    ASSERT_GE(packets.size(), 12u);
    ASSERT_FALSE(packets.front().empty());
    // One loss alone and a run of three.
    for (std::size_t lost : {3u, 7u, 8u, 9u})
        packets[lost].clear();
    const Converted r = convert_input(c.keyword, dump_of(packets), c.rate != 0 ? std::to_string(c.rate) : "");
    ASSERT_EQ(r.run.status, 0) << r.run.out << r.run.err;
    const int output_rate = c.rate != 0 ? c.rate : 8000;
    EXPECT_EQ(r.pcm.size(), packets.size() * static_cast<std::size_t>(output_rate / 1000 * c.packet_ms));
}

TEST(LostPacket, SilkPacketsLeftOutByDiscontinuedTransmissionKeepTheirTime)
{
    // The same check on long packets of speech with pauses: the encoder
    // leaves packets out, a dump writes them as lost, and each must still
    // last its 100 ms.
    const auto packets = silk_packets(16000, 100);
    ASSERT_GE(std::count_if(packets.begin(), packets.end(), [](const Bytes& p) { return p.empty(); }), 1);
    ASSERT_FALSE(packets.front().empty());
    const Converted r = convert_input("silk", dump_of(packets), "16000");
    ASSERT_EQ(r.run.status, 0) << r.run.out << r.run.err;
    EXPECT_EQ(r.pcm.size(), packets.size() * 1600);
}

INSTANTIATE_TEST_SUITE_P(MultiFramePackets, LostPacket, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One payload of nearly the 32767 bytes a count allows, then 100 losses: each
// loss lasts no longer than 200 ms of whole frames (180 ms of G.723.1's 30 ms
// frames), however long the payload was. SILK (5 frames, 100 ms), iSAC (two
// frames) and Opus (120 ms) cannot hold more than that in one packet.
struct HugeCase {
    const char* name;
    const char* keyword;
    int rate;  // as in LossCase
    std::function<Bytes()> payload;
    std::size_t loss_samples;
};

void PrintTo(const HugeCase& c, std::ostream* os)
{
    *os << c.name;
}

Bytes joined(const std::vector<Bytes>& frames, std::size_t most_bytes)
{
    Bytes payload;
    for (const auto& f : frames) {
        if (payload.size() + f.size() > most_bytes)
            break;
        payload.insert(payload.end(), f.begin(), f.end());
    }
    return payload;
}

constexpr std::size_t kHugeBytes = 32767;

const HugeCase kHugeCases[] = {
    {"g729", "g729", 0, [] { return Bytes(kHugeBytes / 10 * 10, 0); }, 20 * 80},
    {"g723", "g723", 0, [] { return Bytes(kHugeBytes / 24 * 24, 0); }, 6 * 240},
    {"gsm", "gsm", 0, [] { return joined(encoders::gsm_frames(speech_at(8000, 20.0)), kHugeBytes); }, 10 * 160},
    {"speex", "speex", 0,
     // 20 bytes a frame at quality 4
     [] { return encoders::speex_packets(speech_at(8000, 33.0), 1630, 4).front(); }, 10 * 160},
    {"siren16000", "siren", 16000, [] { return Bytes(kHugeBytes / 80 * 80, 0); }, 10 * 320},
    {"siren32000", "siren", 32000, [] { return Bytes(kHugeBytes / 80 * 80, 0); }, 10 * 640},
};

class HugePacket : public ::testing::TestWithParam<HugeCase> {};

TEST_P(HugePacket, LossesAfterItLastAtMost200ms)
{
    const HugeCase& c = GetParam();
    const Bytes payload = c.payload();
    ASSERT_GT(payload.size(), kHugeBytes - 1000);
    const std::string rate = c.rate != 0 ? std::to_string(c.rate) : "";
    const Converted alone = convert_input(c.keyword, dump_of({payload}), rate);
    Bytes dump = dump_of({payload});
    for (int i = 0; i < 100; ++i)
        append_lost(dump);
    const Converted with_losses = convert_input(c.keyword, dump, rate);
    ASSERT_EQ(with_losses.run.status, 0) << with_losses.run.err;
    // The payload lasts seconds: ten times the bound at least.
    ASSERT_GT(alone.pcm.size(), 10 * c.loss_samples);
    EXPECT_EQ(with_losses.pcm.size(), alone.pcm.size() + 100 * c.loss_samples);
}

INSTANTIATE_TEST_SUITE_P(Formats, HugePacket, ::testing::ValuesIn(kHugeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
