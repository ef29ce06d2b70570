// The encoder's bit stream and the decoder's output on recorded speech, pinned
// by hash in every coding mode with and without VAD: a change meant to leave
// every bit alone (a faster loop, a reordered call) must keep these rows.
// After a deliberate change, run the test and copy the new hashes it prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "primitives/float/cpu_control.h"
#include "tests/g729/codec_harness.h"
#include "tests/support/support.h"

using namespace g729harness;

namespace {

struct Pinned {
    const char* name;
    std::int32_t mode;  // -1: the modes change from frame to frame
    std::int32_t vad;
    const char* stream;     // frame types and bytes
    const char* decoded;    // the stream decoded
    const char* concealed;  // decoded with frames lost now and then
    const char* variant_a;  // the same losses through variant A (8 kbit/s streams only)
};

constexpr Pinned kPinned[] = {
    {"mode0", 0, 0, "4df8e049935f7063", "11b92addcc625129", "a565435ecc4789a2", "6c7c2943f8e526d2"},
    {"mode0_vad", 0, 1, "68ae42888a61cf3e", "3ecafdec77ca2639", "ac0446046234375e", "0bdbfb97ef9fee5c"},
    {"mode1", 1, 0, "40f1c6d4fb0319eb", "473b431f3bc67ff1", "3dd02b6fac2ab761", "058758ba5f718091"},
    {"mode1_vad", 1, 1, "8bdfb6d1609dc18e", "c086745961dbdda6", "ded6448d6993742d", "913d23a47d7f3c68"},
    {"mode2", 2, 0, "8b2e60e9cf204b5a", "0ac9508d92c4480b", "4338dda20ea082f0", nullptr},
    {"mode2_vad", 2, 1, "4304f3cb47a45e88", "c2aa9946c45bdae1", "fb0fae28090c1ccc", nullptr},
    {"mode3", 3, 0, "e5ff1bc4e81317ae", "8a16ae18563950b0", "61d3aa3a3fbf4e62", nullptr},
    {"mode3_vad", 3, 1, "1441305c18bd5214", "cd4a6c3260b85bf4", "63f1245ac7e6c03f", nullptr},
    {"mixed", -1, 0, "66dcab9321255528", "b61e50efb812ebd9", "d1c9b1ce54eeeec8", nullptr},
    {"mixed_vad", -1, 1, "f776954a412c03d0", "9670a2f1bfe5d977", "5632349078d21a8b", nullptr},
};

void PrintTo(const Pinned& p, std::ostream* os)
{
    *os << p.name;
}

// FNV-1a, 64 bits, as 16 hex digits.
class Hash {
public:
    void add(const void* data, std::size_t n)
    {
        const auto* b = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < n; ++i)
            h_ = (h_ ^ b[i]) * 1099511628211ull;
    }
    std::string hex() const
    {
        char s[17];
        std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(h_));
        return s;
    }

private:
    std::uint64_t h_ = 14695981039346656037ull;
};

std::string hash_of(const Pcm& pcm)
{
    Hash h;
    h.add(pcm.data(), pcm.size() * sizeof(pcm[0]));
    return h.hex();
}

// The floating-point controls for the scope: extended x87 precision, and
// MXCSR as a thread starts (for the encoder) or with flush-to-zero as the
// converter sets it (for the decoder).
class FpControls {
public:
    explicit FpControls(bool flush_to_zero) : mxcsr_(mxcsr_get()), x87_(x87_control_get())
    {
        mxcsr_load(flush_to_zero ? 0x9f80u : 0x1f80u);
        x87_control_load(0x037f);
    }
    ~FpControls()
    {
        mxcsr_load(mxcsr_);
        x87_control_load(x87_);
    }

private:
    std::uint32_t mxcsr_;
    std::uint16_t x87_;
};

Pcm decode(const std::vector<Frame>& frames, G729Variant variant, bool losses)
{
    FpControls fp(true);
    std::vector<std::uint32_t> memory(G729_DECODER_SIZE / 4, 0);
    EXPECT_EQ(g729_decoder_init(memory.data(), variant), CODEC_OK);
    Pcm out;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::uint8_t bits[G729_MAX_FRAME_BYTES] = {};
        std::copy(frames[i].bytes.begin(), frames[i].bytes.end(), bits);
        // Single losses, and a burst of four every second.
        const bool lost = losses && (i % 17 == 5 || (i % 100 >= 60 && i % 100 < 64));
        Pcm pcm(G729_FRAME_SAMPLES);
        EXPECT_EQ(g729_decode_frame(memory.data(), bits, lost ? G729_FRAME_ERASED : frames[i].type, pcm.data()),
                  CODEC_OK);
        out.insert(out.end(), pcm.begin(), pcm.end());
    }
    return out;
}

class G729Pinned : public ::testing::TestWithParam<Pinned> {};

TEST_P(G729Pinned, BitStreamAndOutputKeepTheirHashes)
{
    static constexpr std::int32_t kModes[] = {2, 0, 1, 3, 3, 2, 3, 1, 0, 0, 3};
    static const Pcm speech = testsupport::speech_at(8000, 8.0);
    const Pinned p = GetParam();
    std::vector<Frame> frames;
    {
        FpControls fp(false);
        Encoder enc(p.vad);
        for (std::size_t at = 0; at + G729_FRAME_SAMPLES <= speech.size(); at += G729_FRAME_SAMPLES) {
            const std::int32_t mode = p.mode >= 0 ? p.mode : kModes[frames.size() % std::size(kModes)];
            frames.push_back(enc.encode(speech.data() + at, mode));
        }
    }
    Hash stream;
    for (const Frame& f : frames) {
        stream.add(&f.type, sizeof f.type);
        stream.add(f.bytes.data(), f.bytes.size());
    }
    const std::string got[4] = {
        stream.hex(), hash_of(decode(frames, G729_VARIANT_PLAIN, false)),
        hash_of(decode(frames, G729_VARIANT_PLAIN, true)),
        p.variant_a != nullptr ? hash_of(decode(frames, G729_VARIANT_A, true)) : std::string()};
    const std::string want[4] = {p.stream, p.decoded, p.concealed, p.variant_a != nullptr ? p.variant_a : ""};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(got[i], want[i]) << "column " << i;
    if (!std::equal(got, got + 4, want)) {
        std::string row = std::string("{\"") + p.name + "\", " + std::to_string(p.mode) + ", " + std::to_string(p.vad);
        for (int i = 0; i < 3; ++i)
            row += ", \"" + got[i] + "\"";
        row += p.variant_a != nullptr ? ", \"" + got[3] + "\"}," : ", nullptr},";
        ADD_FAILURE() << "the row as it is now:\n    " << row;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, G729Pinned, ::testing::ValuesIn(kPinned),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
