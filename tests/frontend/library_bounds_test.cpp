// Each decoding library held to the output bound its driver sizes the buffer
// by: every call decodes into a buffer with a guard zone after the bound,
// which must come back untouched. The sanitizers cannot see these writes,
// made inside code they do not instrument.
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
#include <random>

using namespace testsupport;
using namespace library_bounds;

namespace {

// `bound` samples for the library to write, then a guard zone of a pattern
// no decoder is asked to write.
class Guarded {
public:
    explicit Guarded(std::size_t bound) : bound_(bound), samples_(bound + kGuard, kFill) {}
    std::int16_t* data() { return samples_.data(); }
    bool guard_intact() const
    {
        return std::all_of(samples_.begin() + static_cast<long>(bound_), samples_.end(),
                           [](std::int16_t s) { return s == kFill; });
    }

private:
    static constexpr std::size_t kGuard = 256;
    static constexpr std::int16_t kFill = 0x5AA5;
    std::size_t bound_;
    std::vector<std::int16_t> samples_;
};

Bytes random_bytes(std::mt19937& rng, std::size_t count)
{
    Bytes bytes(count);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(rng());
    return bytes;
}

// Payloads of random bytes, `shortest` to `longest` bytes long.
std::vector<Bytes> random_payloads(std::uint32_t seed, std::size_t count, std::size_t shortest, std::size_t longest)
{
    std::mt19937 rng(seed);
    std::vector<Bytes> payloads;
    for (std::size_t i = 0; i < count; ++i)
        payloads.push_back(random_bytes(rng, shortest + rng() % (longest - shortest + 1)));
    return payloads;
}

// Every bit rate the "g722" keyword takes, 8000 standing for the others
// (decoded as 64 kbit/s).
class G722Bound : public ::testing::TestWithParam<int> {};

TEST_P(G722Bound, ChunksNeverOutgrowTheBoundWhateverTheBitsCarriedOver)
{
    const int rate = GetParam();
    std::mt19937 rng(static_cast<std::uint32_t>(rate));
    const Bytes speech = encoders::g722_stream(speech16k(2.0), rate == 8000 ? 64000 : rate);
    const Bytes noise = random_bytes(rng, 20000);
    for (const Bytes* stream : {&speech, &noise}) {
        // The driver's 320-byte chunks, then chunks of every length, so every
        // number of carried bits meets every chunk length.
        for (bool driver_chunks : {true, false}) {
            g722_decode_state_t* dec = g722_decode_init(nullptr, rate, G722_PACKED);
            std::size_t most = 0;
            for (std::size_t at = 0; at < stream->size();) {
                const std::size_t length = std::min<std::size_t>(driver_chunks ? 320 : 1 + rng() % 400,
                                                                 stream->size() - at);
                const std::size_t bound = g722_max_samples(length, rate);
                Guarded out(bound);
                const int n = g722_decode(dec, out.data(), stream->data() + at, static_cast<int>(length));
                ASSERT_TRUE(out.guard_intact()) << "at byte " << at << ", " << length << " bytes";
                ASSERT_LE(static_cast<std::size_t>(n), bound);
                if (length == 320)
                    most = std::max(most, static_cast<std::size_t>(n));
                at += length;
            }
            g722_decode_free(dec);
            // The bound is what the library really writes, not a guess above it.
            if (driver_chunks && stream == &noise) {
                EXPECT_EQ(most, g722_max_samples(320, rate));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BitRates, G722Bound, ::testing::Values(48000, 56000, 64000, 8000));

TEST(SpeexBound, EveryCallWritesOneFrameAndAPayloadNoMoreFramesThanItsBitsAllow)
{
    void* dec = speex_decoder_init(&speex_nb_mode);
    int frame_size = 0;
    speex_decoder_ctl(dec, SPEEX_GET_FRAME_SIZE, &frame_size);
    ASSERT_EQ(static_cast<std::size_t>(frame_size), SPEEX_FRAME_SAMPLES);
    SpeexBits bits;
    speex_bits_init(&bits);

    std::vector<Bytes> payloads = random_payloads(7, 400, 1, 120);
    const auto speech = speech_at(8000, 1.0);
    for (int per_packet : {1, 2, 5})
        for (int quality : {0, 4, 10})
            for (const auto& p : encoders::speex_packets(speech, per_packet, quality))
                payloads.push_back(p);
    for (const auto& p : payloads) {
        speex_bits_read_from(&bits, reinterpret_cast<const char*>(p.data()), static_cast<int>(p.size()));
        // One call past the bound: it must be the one that fails.
        std::size_t frames = 0;
        for (std::size_t call = 0; call <= speex_max_frames(p.size()); ++call) {
            Guarded out(SPEEX_FRAME_SAMPLES);
            const int result = speex_decode_int(dec, &bits, out.data());
            ASSERT_TRUE(out.guard_intact()) << p.size() << " bytes, call " << call;
            if (result < 0)
                break;
            ++frames;
        }
        EXPECT_LE(frames, speex_max_frames(p.size())) << p.size() << " bytes";
        Guarded concealed(SPEEX_FRAME_SAMPLES);
        speex_decode_int(dec, nullptr, concealed.data());
        ASSERT_TRUE(concealed.guard_intact());
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(dec);
}

TEST(GsmBound, EveryFrameWritesOneFrame)
{
    std::vector<Bytes> frames = random_payloads(33, 300, 33, 33);
    for (std::size_t i = 0; i < frames.size(); i += 2)
        frames[i][0] = static_cast<std::uint8_t>(0xD0 | (frames[i][0] & 0x0F));  // the signature the library wants
    for (const auto& f : encoders::gsm_frames(speech_at(8000, 1.0)))
        frames.push_back(f);
    gsm dec = gsm_create();
    for (auto& f : frames) {
        Guarded out(GSM_FRAME_SAMPLES);
        gsm_decode(dec, f.data(), out.data());
        ASSERT_TRUE(out.guard_intact());
    }
    gsm_destroy(dec);
}

class OpusBound : public ::testing::TestWithParam<int> {};

TEST_P(OpusBound, NoPacketOutgrows120MillisecondsAtTheOutputRate)
{
    const int rate = GetParam();
    const std::size_t bound = opus_max_samples(rate);
    std::vector<Bytes> packets = random_payloads(static_cast<std::uint32_t>(rate), 600, 1, 400);
    const auto speech = speech_at(rate, 1.0);
    for (double ms : {2.5, 5.0, 10.0, 20.0, 40.0, 60.0, 120.0})
        for (const auto& p : encoders::opus_packets(speech, rate, ms))
            packets.push_back(p);
    int error = 0;
    OpusDecoder* dec = opus_decoder_create(rate, 1, &error);
    ASSERT_NE(dec, nullptr);
    std::size_t most = 0;
    for (const auto& p : packets) {
        Guarded out(bound);
        const int n = opus_decode(dec, p.data(), static_cast<opus_int32>(p.size()), out.data(),
                                  static_cast<int>(bound), 0);
        ASSERT_TRUE(out.guard_intact()) << p.size() << " bytes";
        ASSERT_LE(n, static_cast<int>(bound));
        most = std::max(most, static_cast<std::size_t>(std::max(n, 0)));
        // A loss here would be concealed for the last packet's duration.
        opus_int32 last = 0;
        ASSERT_EQ(opus_decoder_ctl(dec, OPUS_GET_LAST_PACKET_DURATION(&last)), OPUS_OK);
        if (n > 0) {
            ASSERT_EQ(last, n);
            Guarded concealed(static_cast<std::size_t>(last));
            ASSERT_EQ(opus_decode(dec, nullptr, 0, concealed.data(), last, 1), last);
            ASSERT_TRUE(concealed.guard_intact());
        }
    }
    opus_decoder_destroy(dec);
    EXPECT_EQ(most, bound);  // the 120 ms packets fill it exactly
}

INSTANTIATE_TEST_SUITE_P(Rates, OpusBound, ::testing::Values(8000, 12000, 16000, 24000, 48000));

TEST(AmrnbBound, EveryFrameTypeWritesOneFrame)
{
    // Storage-form frames as the driver hands them over: a header byte and 32
    // bytes of room, whatever the frame type.
    std::vector<Bytes> frames = random_payloads(8, 400, 33, 33);
    const auto speech = speech_at(8000, 0.4);
    for (int mode = 0; mode < 8; ++mode)
        for (auto f : encoders::amrnb_frames(speech, mode)) {
            f.resize(33, 0);
            frames.push_back(f);
        }
    void* dec = Decoder_Interface_init();
    for (const auto& f : frames) {
        Guarded out(AMRNB_FRAME_SAMPLES);
        Decoder_Interface_Decode(dec, f.data(), out.data(), 0);
        ASSERT_TRUE(out.guard_intact()) << "frame type " << ((f[0] >> 3) & 15);
    }
    Decoder_Interface_exit(dec);
}

}  // namespace
