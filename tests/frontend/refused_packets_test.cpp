// A payload the decoder refuses is concealed as a lost packet is, so the call
// keeps its time and everything after it stays in place; the warning at the
// end counts it. A source of which the decoder refuses every payload converts
// nothing and fails, leaving the destination as it was. Every keyword at
// every rate it accepts, on real speech packets.
#include "tests/support/support.h"
#include "tools/encoders/codec_payloads.h"
#include "tools/encoders/encoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

using Pcm = std::vector<std::int16_t>;

constexpr std::size_t kPackets = 12;
// Where refused payloads (or bytes of a payload's size) replace packets: never
// the first, which a loss before any packet would not last as long as.
constexpr std::size_t kReplaced[] = {3, 7};

// A raw stream cut into the chunks the converter reads.
std::vector<Bytes> chunks(const Bytes& stream, std::size_t bytes)
{
    std::vector<Bytes> all;
    for (std::size_t at = 0; at + bytes <= stream.size(); at += bytes)
        all.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                         stream.begin() + static_cast<std::ptrdiff_t>(at + bytes));
    return all;
}

std::vector<Bytes> silk_packets(int rate)
{
    codec_payloads::SilkSettings settings;
    settings.api_rate = rate;
    settings.max_internal_rate = rate;
    settings.packet_ms = 40;
    return codec_payloads::silk_packets(speech_at(rate, 0.6), settings);
}

std::vector<Bytes> amr_bandwidth_efficient(int mode)
{
    std::vector<Bytes> packets;
    for (const auto& frame : encoders::amrnb_frames(speech_at(8000, 0.3), mode))
        packets.push_back(encoders::amr_bandwidth_efficient(frame));
    return packets;
}

struct RefusalCase {
    const char* name;
    const char* keyword;
    int rate;  // the RATE argument; 0 leaves it out
    // At least kPackets packets of speech; for "g722" and "ilbc" the chunks
    // the raw stream is read in.
    std::function<std::vector<Bytes>()> packets;
    // Payloads the decoder refuses, each in place of one packet; none for a
    // decoder that takes any bytes, where bytes of the packet's size go there.
    std::vector<Bytes> refused;
    bool raw = false;
    // A source can be made of payloads of a size the format takes that its
    // decoder refuses, every one.
    bool refuses_all = true;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

const RefusalCase kCases[] = {
    // Two frames without the signature.
    {"gsm", "gsm", 0, [] { return grouped(encoders::gsm_frames(speech_at(8000, 0.6)), 2); }, {Bytes(66, 0x5A)}},
    // A terminator alone.
    {"speex", "speex", 0, [] { return encoders::speex_packets(speech_at(8000, 0.6), 2); }, {{0x7F}}},
    // A payload longer than a SILK packet can be, and one that is not a SILK
    // stream.
    {"silk8000", "silk", 8000, [] { return silk_packets(8000); }, {Bytes(1025, 0x55), {0xFF}}},
    {"silk12000", "silk", 12000, [] { return silk_packets(12000); }, {Bytes(1025, 0x55), {0xFF}}},
    {"silk16000", "silk", 16000, [] { return silk_packets(16000); }, {Bytes(1025, 0x55), {0xFF}}},
    {"silk24000", "silk", 24000, [] { return silk_packets(24000); }, {Bytes(1025, 0x55), {0xFF}}},
    {"isac16000", "isac", 16000,
     [] { return codec_payloads::isac_packets(speech_at(16000, 0.6), 16000, 32000); },
     {{0xFF, 0xFF}, {0, 0, 0, 0}}},
    {"isac32000", "isac", 32000,
     [] { return codec_payloads::isac_packets(speech_at(32000, 0.6), 32000, 32000); },
     {{0xFF, 0xFF}, {0, 0, 0, 0}}},
    // Code 3 without its frame count; code 1 (two frames of one size) with an
    // odd length.
    {"opus8000", "opus", 8000, [] { return encoders::opus_packets(speech_at(8000, 0.6), 8000, 40); },
     {{0xFF}, {0x79, 0}}},
    {"opus12000", "opus", 12000, [] { return encoders::opus_packets(speech_at(12000, 0.6), 12000, 40); },
     {{0xFF}, {0x79, 0}}},
    {"opus16000", "opus", 16000, [] { return encoders::opus_packets(speech_at(16000, 0.6), 16000, 40); },
     {{0xFF}, {0x79, 0}}},
    {"opus24000", "opus", 24000, [] { return encoders::opus_packets(speech_at(24000, 0.6), 24000, 40); },
     {{0xFF}, {0x79, 0}}},
    {"opus48000", "opus", 48000, [] { return encoders::opus_packets(speech_at(48000, 0.6), 48000, 40); },
     {{0xFF}, {0x79, 0}}},
    // In a bandwidth-efficient stream, an octet-aligned 12.2 kbit/s frame cut
    // short: read in the stream's form, no frame can be made of it. A source
    // of such payloads alone is read octet-aligned and decodes, so no source
    // of payloads AMR-NB takes is refused as a whole.
    {"amrnb", "amrnb", 0, [] { return amr_bandwidth_efficient(7); }, {{0x00, 0x3C}}, false, false},
    // Decoders that take any bytes of a packet's (or a chunk's) size.
    {"g729", "g729", 0, [] { return grouped(codec_payloads::g729_packets(speech_at(8000, 0.6), 0), 2); }, {}},
    {"g723", "g723", 0, [] { return codec_payloads::g723_frames(speech_at(8000, 0.6), 0, 0); }, {}},
    {"siren16000", "siren", 16000,
     [] { return grouped(codec_payloads::siren_frames(speech_at(16000, 0.6), 16000), 2); }, {}},
    {"siren32000", "siren", 32000,
     [] { return grouped(codec_payloads::siren_frames(speech_at(32000, 0.6), 32000), 2); }, {}},
    {"ilbc", "ilbc", 0, [] { return chunks(codec_payloads::ilbc_stream(speech_at(8000, 0.6)), 50); }, {}, true},
    {"g722_48000", "g722", 48000, [] { return chunks(encoders::g722_stream(speech16k(0.8), 48000), 320); }, {},
     true},
    {"g722_56000", "g722", 56000, [] { return chunks(encoders::g722_stream(speech16k(0.8), 56000), 320); }, {},
     true},
    {"g722_64000", "g722", 64000, [] { return chunks(encoders::g722_stream(speech16k(0.8), 64000), 320); }, {},
     true},
};

// The source the converter reads: count groups (an empty packet is a lost
// one), or the raw stream.
Bytes source_of(const RefusalCase& c, const std::vector<Bytes>& packets)
{
    if (!c.raw)
        return dump_of(packets);
    Bytes stream;
    for (const auto& p : packets)
        stream.insert(stream.end(), p.begin(), p.end());
    return stream;
}

std::vector<std::string> arguments(const RefusalCase& c, const ScratchDir& dir, const std::string& source)
{
    std::vector<std::string> args{c.keyword, dir.path(source).string(), dir.path(source + ".pcm").string()};
    if (c.rate != 0)
        args.push_back(std::to_string(c.rate));
    return args;
}

// What goes in place of a packet where the decoder refuses nothing; with its
// low two bits clear, a G.723.1 payload of it is one 24-byte frame after
// another.
constexpr std::uint8_t kFill = 0x58;

class RefusedPayload : public ::testing::TestWithParam<RefusalCase> {};

// The packets at kReplaced give way to refused payloads (or, where the decoder
// refuses none, to bytes of the same size); the output is as long as the
// speech's and equals the output with those packets lost. Where the decoder
// refuses them, one warning says so.
TEST_P(RefusedPayload, IsConcealedAsALostPacketKeepingTheCallsTime)
{
    const RefusalCase& c = GetParam();
    std::vector<Bytes> packets = c.packets();
    ASSERT_GE(packets.size(), kPackets);
    packets.resize(kPackets);
    std::vector<Bytes> replaced = packets, lost = packets;
    for (std::size_t i = 0; i < std::size(kReplaced); ++i) {
        const std::size_t at = kReplaced[i];
        replaced[at] = c.refused.empty() ? Bytes(packets[at].size(), kFill) : c.refused[i % c.refused.size()];
        lost[at].clear();
    }

    ScratchDir dir;
    write_file(dir.path("speech"), source_of(c, packets));
    write_file(dir.path("replaced"), source_of(c, replaced));
    const RunResult speech = run_voipconv(arguments(c, dir, "speech"));
    const RunResult r = run_voipconv(arguments(c, dir, "replaced"));
    ASSERT_EQ(speech.status, 0) << speech.err;
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Pcm got = read_pcm(dir.path("replaced.pcm"));
    EXPECT_EQ(got.size(), read_pcm(dir.path("speech.pcm")).size());
    EXPECT_EQ(r.out, "");
    if (c.refused.empty()) {
        EXPECT_EQ(r.err, "");
        return;
    }
    EXPECT_EQ(r.err, "Concealed 2 of the " + std::to_string(kPackets) + " packets in " +
                         dir.path("replaced").string() + " as lost: the \"" + c.keyword + "\" decoder refused them.\n");
    write_file(dir.path("lost"), source_of(c, lost));
    ASSERT_EQ(run_voipconv(arguments(c, dir, "lost")).status, 0);
    EXPECT_EQ(got, read_pcm(dir.path("lost.pcm")));
}

INSTANTIATE_TEST_SUITE_P(EveryKeywordAndRate, RefusedPayload, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class EveryPayloadRefused : public ::testing::TestWithParam<RefusalCase> {};

// A source of refused payloads alone, a lost packet among them, converts
// nothing: one message, status 1, and no destination, or an existing one as it
// was.
TEST_P(EveryPayloadRefused, ConvertsNothing)
{
    const RefusalCase& c = GetParam();
    std::vector<Bytes> payloads;
    for (std::size_t i = 0; i < kPackets; ++i)
        payloads.push_back(c.refused[i % c.refused.size()]);
    payloads.insert(payloads.begin() + 5, Bytes{});
    ScratchDir dir;
    write_file(dir.path("refused"), source_of(c, payloads));
    const RunResult r = run_refused(arguments(c, dir, "refused"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Nothing converted: the \"" + std::string(c.keyword) + "\" decoder refused all " +
                         std::to_string(kPackets) + " packets in " + dir.path("refused").string() + ".\n");
}

// The keywords whose decoder can refuse a whole source, at every rate.
std::vector<RefusalCase> refusing_all()
{
    std::vector<RefusalCase> cases;
    std::copy_if(std::begin(kCases), std::end(kCases), std::back_inserter(cases),
                 [](const RefusalCase& c) { return !c.refused.empty() && c.refuses_all; });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryKeywordAndRate, EveryPayloadRefused, ::testing::ValuesIn(refusing_all()),
                         [](const auto& info) { return std::string(info.param.name); });

// The Speex library prints notices of its own: one when the source outgrows
// its bit buffer, one for each payload of a mode it does not know. Before the
// conversion a probe walks the source up to the first payload that decodes,
// here past one such payload; each notice is printed once all the same.
TEST(RefusedPayload, SpeexLibraryNoticesArePrintedOnce)
{
    std::vector<Bytes> packets = encoders::speex_packets(speech_at(8000, 1.2));
    packets.insert(packets.begin(), Bytes{0x48});  // narrowband mode 9
    const Bytes dump = dump_of(packets);
    ASSERT_GT(dump.size(), 2000u);  // the library's bit buffer
    ScratchDir dir;
    write_file(dir.path("in"), dump);
    const RunResult r = run_voipconv({"speex", dir.path("in").string(), dir.path("out").string()});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "notification: Packet is larger than allocated buffer\n"
                     "notification: Invalid mode encountered. The stream is corrupted.\n"
                     "Concealed 1 of the " +
                         std::to_string(packets.size()) + " packets in " + dir.path("in").string() +
                         " as lost: the \"speex\" decoder refused it.\n");
    EXPECT_EQ(read_pcm(dir.path("out")).size(), packets.size() * 160);
}

}  // namespace
