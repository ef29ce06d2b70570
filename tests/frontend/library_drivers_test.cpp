// The five library formats end to end: dumps made with each library's own
// encoder, converted by the real binary, compared with the same library's
// decoder driven directly.
#include "frontend/library_bounds.h"
#include "tests/support/support.h"
#include "tools/encoders/encoders.h"

#include <opencore-amrnb/interf_dec.h>
#include <opus/opus.h>
#include <spandsp.h>
#include <speex/speex.h>
extern "C" {
#include <gsm.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

using Pcm = std::vector<std::int16_t>;

// Runs the converter on `input` and returns the samples it wrote.
Pcm convert(const std::string& keyword, const Bytes& input, const std::string& rate = "",
            RunResult* result = nullptr)
{
    Converted c = convert_input(keyword, input, rate);
    EXPECT_EQ(c.run.status, 0) << c.run.out << c.run.err;
    if (result != nullptr)
        *result = c.run;
    return c.pcm;
}

double energy(const Pcm& pcm)
{
    double e = 0;
    for (auto s : pcm)
        e += static_cast<double>(s) * s;
    return pcm.empty() ? 0 : std::sqrt(e / static_cast<double>(pcm.size()));
}

TEST(SpeexDriver, MatchesLibraryWithLostPacketsAndMultiFramePayloads)
{
    const auto speech = speech_at(8000, 1.2);
    for (int per_packet : {1, 2, 3}) {
        auto packets = encoders::speex_packets(speech, per_packet);
        packets[2].clear();  // lost
        packets[3].clear();
        const Pcm got = convert("speex", encoders::make_dump(packets));

        void* dec = speex_decoder_init(&speex_nb_mode);
        SpeexBits bits;
        speex_bits_init(&bits);
        Pcm want;
        spx_int16_t frame[160];
        for (const auto& p : packets) {
            if (p.empty()) {  // concealed as long as the packet it replaces
                for (int i = 0; i < per_packet; ++i) {
                    speex_decode_int(dec, nullptr, frame);
                    want.insert(want.end(), frame, frame + 160);
                }
                continue;
            }
            speex_bits_read_from(&bits, reinterpret_cast<const char*>(p.data()), static_cast<int>(p.size()));
            for (int i = 0; i < per_packet; ++i) {
                ASSERT_GE(speex_decode_int(dec, &bits, frame), 0);
                want.insert(want.end(), frame, frame + 160);
            }
        }
        speex_bits_destroy(&bits);
        speex_decoder_destroy(dec);
        EXPECT_EQ(got, want) << per_packet;
        EXPECT_EQ(got.size(), packets.size() * per_packet * 160);
        EXPECT_GT(energy(got), 300.0);
    }
}

TEST(GsmDriver, DecodesWholeFramesAndWritesSilenceForLossAndRejectedFrames)
{
    auto frames = encoders::gsm_frames(speech_at(8000, 0.2));
    Bytes bad(33, 0);  // no 0xD signature: the library rejects it
    Bytes two = frames[0];
    two.insert(two.end(), frames[1].begin(), frames[1].end());
    Bytes bad_then_good = bad;
    bad_then_good.insert(bad_then_good.end(), frames[2].begin(), frames[2].end());
    Bytes partial = frames[3];
    partial.insert(partial.end(), frames[4].begin(), frames[4].begin() + 20);
    const Pcm got = convert("gsm", encoders::make_dump({two, {}, bad, bad_then_good, partial, frames[5]}));

    gsm dec = gsm_create();
    Pcm want;
    gsm_signal out[160];
    auto decoded = [&](int i) {
        gsm_decode(dec, frames[i].data(), out);
        want.insert(want.end(), out, out + 160);
    };
    decoded(0);
    decoded(1);
    want.insert(want.end(), 320, 0);  // lost: as long as the two frames before
    want.insert(want.end(), 320, 0);  // nothing but a rejected frame: as a lost packet
    want.insert(want.end(), 160, 0);  // a rejected frame beside one that decodes
    decoded(2);
    decoded(3);  // the partial frame after it is skipped
    decoded(5);
    gsm_destroy(dec);
    EXPECT_EQ(got, want);
}

class G722Driver : public ::testing::TestWithParam<int> {};

TEST_P(G722Driver, MatchesLibraryInChunksAtEachBitRate)
{
    const int bitrate = GetParam();
    const Bytes stream = encoders::g722_stream(speech16k(0.5), bitrate);
    // 500 bytes: a whole 320-byte chunk, then a short one of 180.
    const Bytes input(stream.begin(), stream.begin() + 500);
    const Pcm got = convert("g722", input, std::to_string(bitrate));

    g722_decode_state_t* dec = g722_decode_init(nullptr, bitrate, G722_PACKED);
    Pcm want(2 * input.size() * 8);
    int n = g722_decode(dec, want.data(), input.data(), static_cast<int>(input.size()));
    want.resize(static_cast<std::size_t>(n));
    g722_decode_free(dec);
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.size(), library_bounds::g722_stream_samples(input.size(), bitrate));
}

INSTANTIATE_TEST_SUITE_P(BitRates, G722Driver, ::testing::Values(48000, 56000, 64000));

// The library stops when its bytes run out, even with a whole code word still
// in its carried bits; the conversion brings that word out at the end, so
// every stream length gives every code word it holds.
TEST_P(G722Driver, EveryCodeWordOfTheStreamComesOut)
{
    const int bitrate = GetParam();
    const std::size_t bits = static_cast<std::size_t>(library_bounds::g722_bits_per_code(bitrate));
    const Bytes stream = encoders::g722_stream(speech16k(0.2), bitrate);
    for (std::size_t length = 640; length < 640 + 2 * bits; ++length) {
        const Bytes input(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length));
        const Pcm got = convert("g722", input, std::to_string(bitrate));

        // The library on the same bytes and one byte more, cut to the words
        // the stream itself holds.
        Bytes padded = input;
        padded.push_back(0);
        g722_decode_state_t* dec = g722_decode_init(nullptr, bitrate, G722_PACKED);
        Pcm want(2 * padded.size() * 8);
        const int n = g722_decode(dec, want.data(), padded.data(), static_cast<int>(padded.size()));
        g722_decode_free(dec);
        ASSERT_GE(n, 0);
        const std::size_t held = library_bounds::g722_stream_samples(length, bitrate);
        want.resize(std::min(static_cast<std::size_t>(n), held));
        EXPECT_EQ(got.size(), held) << length << " bytes";
        EXPECT_EQ(got, want) << length << " bytes";
    }
}

TEST(G722Driver, OtherRateWarnsAndDecodesAt64k)
{
    const Bytes stream = encoders::g722_stream(speech16k(0.1), 64000);
    RunResult r;
    const Pcm got = convert("g722", stream, "", &r);
    EXPECT_EQ(r.err, "Invalid bit rate selected. Only 48000, 56000 and 64000 are valid.\n");
    EXPECT_EQ(got.size(), 2 * stream.size());
    EXPECT_EQ(got, convert("g722", stream, "64000"));
}

class OpusDriver : public ::testing::TestWithParam<int> {};

TEST_P(OpusDriver, MatchesLibraryWithLossAndLongPackets)
{
    const int rate = GetParam();
    const auto speech = speech_at(rate, 1.0);
    std::vector<Bytes> packets = encoders::opus_packets(Pcm(speech.begin(), speech.begin() + rate / 2), rate, 20);
    packets[4].clear();
    for (const auto& p : encoders::opus_packets(Pcm(speech.begin() + rate / 2, speech.end()), rate, 120))
        packets.push_back(p);
    packets[27].clear();
    const Pcm got = convert("opus", encoders::make_dump(packets), std::to_string(rate));

    int error = 0;
    OpusDecoder* dec = opus_decoder_create(rate, 1, &error);
    Pcm want, frame(5760);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const auto& p = packets[i];
        // A lost packet is concealed as long as the one before it.
        const int lost_samples = rate / 1000 * (i < 25 ? 20 : 120);
        int n = p.empty() ? opus_decode(dec, nullptr, 0, frame.data(), lost_samples, 1)
                          : opus_decode(dec, p.data(), static_cast<int>(p.size()), frame.data(), 5760, 0);
        ASSERT_GT(n, 0);
        want.insert(want.end(), frame.begin(), frame.begin() + n);
    }
    opus_decoder_destroy(dec);
    EXPECT_EQ(got, want);
    // 25 x 20 ms (one concealed), then 4 x 120 ms (one concealed).
    EXPECT_EQ(got.size(), static_cast<std::size_t>(rate) * 49 / 50);
}

INSTANTIATE_TEST_SUITE_P(Rates, OpusDriver, ::testing::Values(8000, 12000, 16000, 24000, 48000));

TEST(OpusDriver, FailedPacketIsConcealedAsLost)
{
    auto packets = encoders::opus_packets(speech_at(16000, 0.1), 16000, 20);
    packets.insert(packets.begin() + 1, Bytes{0xFF});  // code 3 without its frame count byte
    EXPECT_EQ(convert("opus", encoders::make_dump(packets), "16000").size(), 6u * 320);
}

// Every AMR-NB mode in both RTP payload forms gives what the library gives for
// the storage-form frame.
class AmrDriver : public ::testing::TestWithParam<int> {};

TEST_P(AmrDriver, BothPayloadFormsMatchLibrary)
{
    const int mode = GetParam();
    const auto speech = speech_at(8000, 1.2);
    const auto frames = encoders::amrnb_frames(Pcm(speech.end() - 1600, speech.end()), mode);
    std::vector<Bytes> octet, efficient;
    for (const auto& f : frames) {
        octet.push_back(encoders::amr_octet_aligned(f));
        efficient.push_back(encoders::amr_bandwidth_efficient(f));
    }
    void* dec = Decoder_Interface_init();
    Pcm want;
    short out[160];
    for (const auto& f : frames) {
        Decoder_Interface_Decode(dec, f.data(), out, 0);
        want.insert(want.end(), out, out + 160);
    }
    Decoder_Interface_exit(dec);

    EXPECT_EQ(convert("amrnb", encoders::make_dump(octet)), want);
    EXPECT_EQ(convert("amrnb", encoders::make_dump(efficient)), want);
    EXPECT_GT(energy(want), 100.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, AmrDriver, ::testing::Range(0, 8));

TEST(AmrDriver, MalformedPayloadsGiveSilence)
{
    const auto frames = encoders::amrnb_frames(speech_at(8000, 0.1), 7);
    Bytes efficient = encoders::amr_bandwidth_efficient(frames[2]);
    ASSERT_EQ(efficient.size(), 32u);
    Bytes short_by_one(efficient.begin(), efficient.end() - 1);
    Bytes long_by_one = efficient;
    long_by_one.push_back(0);
    Bytes with_f_bit = efficient;
    with_f_bit[0] |= 0x08;
    // A whole frame after them, so that the run converts something.
    const Pcm got =
        convert("amrnb", encoders::make_dump({short_by_one, long_by_one, with_f_bit, Bytes{0x31}, {}, efficient}));
    ASSERT_EQ(got.size(), 6u * 160);
    EXPECT_EQ(Pcm(got.begin(), got.begin() + 5 * 160), Pcm(5 * 160, 0));
}

TEST(AmrDriver, ShortOctetAlignedPayloadIsReadFromZeroFilledCopy)
{
    const auto frames = encoders::amrnb_frames(speech_at(8000, 0.1), 7);
    Bytes payload = encoders::amr_octet_aligned(frames[3]);
    Bytes truncated(payload.begin(), payload.begin() + 10);
    Bytes padded = truncated;
    padded.resize(payload.size(), 0);
    // Decoded the same as the zero-padded payload, and never past the buffer
    // (the sanitizer build would catch that read).
    EXPECT_EQ(convert("amrnb", encoders::make_dump({truncated})), convert("amrnb", encoders::make_dump({padded})));
}

}  // namespace
