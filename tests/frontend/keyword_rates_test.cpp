// Every keyword at every rate it accepts, through the real binary: a stream
// made by the format's encoder converts to exactly the speech it was made of,
// and random payloads convert without harm. The library formats meet here the
// long streams and every bit of state that one chunk carries to the next.
#include "tests/support/support.h"
#include "tools/encoders/codec_payloads.h"
#include "tools/encoders/encoders.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace testsupport;

namespace {

constexpr double kSeconds = 1.2;

struct KeywordRate {
    const char* keyword;
    int rate;         // the RATE argument; 0 leaves it out
    int output_rate;  // samples per second written
    // The input made from kSeconds of speech; `rate` is the RATE argument.
    std::function<Bytes(int rate)> stream;
    bool raw;  // the input is a plain run of codec bytes, not count groups
};

void PrintTo(const KeywordRate& c, std::ostream* os)
{
    *os << c.keyword << " " << c.rate;
}

std::vector<Bytes> octet_aligned(const std::vector<Bytes>& storage)
{
    std::vector<Bytes> payloads;
    for (const auto& f : storage)
        payloads.push_back(encoders::amr_octet_aligned(f));
    return payloads;
}

const KeywordRate kCases[] = {
    // "g722" takes the bit rate; any other rate (the default among them) warns and decodes 64 kbit/s.
    {"g722", 48000, 16000, [](int r) { return encoders::g722_stream(speech16k(kSeconds), r); }, true},
    {"g722", 56000, 16000, [](int r) { return encoders::g722_stream(speech16k(kSeconds), r); }, true},
    {"g722", 64000, 16000, [](int r) { return encoders::g722_stream(speech16k(kSeconds), r); }, true},
    {"g722", 0, 16000, [](int) { return encoders::g722_stream(speech16k(kSeconds), 64000); }, true},
    {"g723", 0, 8000,
     [](int) { return dump_of(codec_payloads::g723_frames(speech_at(8000, kSeconds), 0, 0)); }, false},
    {"g729", 0, 8000, [](int) { return dump_of(codec_payloads::g729_packets(speech_at(8000, kSeconds), 0)); },
     false},
    {"gsm", 0, 8000, [](int) { return dump_of(encoders::gsm_frames(speech_at(8000, kSeconds))); }, false},
    {"speex", 0, 8000, [](int) { return dump_of(encoders::speex_packets(speech_at(8000, kSeconds))); }, false},
    {"ilbc", 0, 8000, [](int) { return codec_payloads::ilbc_stream(speech_at(8000, kSeconds)); }, true},
    {"silk", 8000, 8000, nullptr, false},
    {"silk", 12000, 12000, nullptr, false},
    {"silk", 16000, 16000, nullptr, false},
    {"silk", 24000, 24000, nullptr, false},
    {"isac", 16000, 16000,
     [](int r) { return dump_of(codec_payloads::isac_packets(speech_at(r, kSeconds), r, 32000)); }, false},
    {"isac", 32000, 32000,
     [](int r) { return dump_of(codec_payloads::isac_packets(speech_at(r, kSeconds), r, 32000)); }, false},
    {"opus", 8000, 8000, nullptr, false},
    {"opus", 12000, 12000, nullptr, false},
    {"opus", 16000, 16000, nullptr, false},
    {"opus", 24000, 24000, nullptr, false},
    {"opus", 48000, 48000, nullptr, false},
    {"siren", 16000, 16000,
     [](int r) { return dump_of(codec_payloads::siren_frames(speech_at(r, kSeconds), r)); }, false},
    {"siren", 32000, 32000,
     [](int r) { return dump_of(codec_payloads::siren_frames(speech_at(r, kSeconds), r)); }, false},
    {"amrnb", 0, 8000,
     [](int) { return dump_of(octet_aligned(encoders::amrnb_frames(speech_at(8000, kSeconds), 7))); }, false},
};

Bytes stream_of(const KeywordRate& c)
{
    if (c.stream)
        return c.stream(c.rate);
    const auto speech = speech_at(c.rate, kSeconds);
    if (std::string(c.keyword) == "silk") {
        codec_payloads::SilkSettings settings;
        settings.api_rate = c.rate;
        settings.max_internal_rate = c.rate;
        return dump_of(codec_payloads::silk_packets(speech, settings));
    }
    return dump_of(encoders::opus_packets(speech, c.rate, 20));
}

Converted convert(const KeywordRate& c, const Bytes& input)
{
    return convert_input(c.keyword, input, c.rate != 0 ? std::to_string(c.rate) : "");
}

class KeywordAtRate : public ::testing::TestWithParam<KeywordRate> {};

TEST_P(KeywordAtRate, EncodedSpeechConvertsToItsWholeDuration)
{
    const KeywordRate& c = GetParam();
    const Converted r = convert(c, stream_of(c));
    ASSERT_EQ(r.run.status, 0) << r.run.out << r.run.err;
    EXPECT_EQ(r.run.out, "");
    const auto duration = static_cast<std::size_t>(kSeconds * c.output_rate);
    EXPECT_EQ(r.pcm.size(), duration);
}

TEST_P(KeywordAtRate, RandomPayloadsConvertWithoutHarm)
{
    const KeywordRate& c = GetParam();
    std::mt19937 rng(static_cast<std::uint32_t>(c.rate + c.keyword[0]));
    Bytes input;
    if (c.raw) {
        input.resize(20000);
        for (auto& b : input)
            b = static_cast<std::uint8_t>(rng());
    } else {
        // Payloads of every length up to 400 bytes, one in ten of them lost.
        for (int i = 0; i < 300; ++i) {
            Bytes payload(rng() % 10 == 0 ? 0 : 1 + rng() % 400);
            for (auto& b : payload)
                b = static_cast<std::uint8_t>(rng());
            append_group(input, payload);
        }
    }
    const Converted r = convert(c, input);
    EXPECT_EQ(r.run.out, "");
    // Random bytes never make a whole AMR-NB frame: that run converts nothing.
    if (std::string(c.keyword) == "amrnb") {
        EXPECT_EQ(r.run.status, 1);
        EXPECT_TRUE(r.run.err.starts_with("Nothing converted: ")) << r.run.err;
        EXPECT_TRUE(r.pcm.empty());
        return;
    }
    // A decoder may refuse every one of them: then it says so and writes nothing.
    if (r.run.status == 1) {
        EXPECT_TRUE(r.run.err.starts_with("Nothing converted: the \"" + std::string(c.keyword) + "\" decoder refused"))
            << r.run.err;
        EXPECT_TRUE(r.pcm.empty());
        return;
    }
    ASSERT_EQ(r.run.status, 0) << r.run.out << r.run.err;
}

INSTANTIATE_TEST_SUITE_P(Every, KeywordAtRate, ::testing::ValuesIn(kCases), [](const auto& info) {
    return std::string(info.param.keyword) + (info.param.rate != 0 ? std::to_string(info.param.rate) : "Default");
});

}  // namespace
