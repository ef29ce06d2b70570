// The SILK encoder fed arbitrary PCM in blocks of 10 ms (or as the input
// says), its settings changed between blocks, every packet it returns
// decoded. Settings (36 bytes):
//   byte 0: bits 0-2 the API rate (modulo 7, 8 to 48 kHz); bits 3-4 the
//           highest internal rate (8, 12, 16, 24 kHz); bits 5-7 the output
//           rate of the decoders (modulo 7)
//   byte 1: bits 0-2 the packet length (modulo 5, 20 to 100 ms); bits 3-4
//           the complexity (modulo 3); bit 5 in-band FEC; bit 6 DTX
//   byte 2: the bit rate, 400 bit/s a step from 3000 (past both limits)
//   byte 3: the loss percentage (modulo 101)
//   bytes 4-35: 16 calls of two bytes, one before each block in turn: the
//           low four bits of the first byte pick the setting, the other
//           twelve bits its value; a value from 4000 on is one the encoder
//           must refuse
// A block fails unless the encoder accepts it, or refuses it with the code of
// a setting that is wrong, or drops the packet as it may (a packet that
// outgrew the buffer it was given; a frame too large for the packet must be
// coded more coarsely, never dropped), and writes no further than the packet
// it returns. Every packet must be whole: as many frames as
// its length, at the encoder's internal rate, each decoded without error into
// one frame of samples at the decoders' rate. A packet that carries the
// redundant copy of the one before gives that copy up, and it decodes as a
// packet of its own (by a second decoder). A packet not sent (DTX or a drop)
// is a lost one for the decoder.
#include "codec/silk/internal.h"
#include "codec/silk/silk.h"
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

constexpr std::size_t kSettingsBytes = 36;
constexpr std::size_t kCallBytes = 2;
constexpr std::size_t kCalls = 16;
constexpr std::size_t kFirstCall = 4;
constexpr int kRefused = 4000;

constexpr std::int32_t kApiRates[] = {8000, 12000, 16000, 24000, 32000, 44100, 48000};
constexpr std::int32_t kInternalRates[] = {8000, 12000, 16000, 24000};
constexpr std::int32_t kPacketMs[] = {20, 40, 60, 80, 100};
// A packet and the redundant copy behind it, each at most the range coder's
// 1024 bytes.
constexpr std::int16_t kFullCapacity = 2048;
constexpr std::int32_t kMaxFrames = 5;

struct FreeBlock {
    void operator()(void* block) const { std::free(block); }
};

template <typename State>
std::unique_ptr<State, FreeBlock> allocate(std::int32_t (*size_of)(std::int32_t*))
{
    std::int32_t bytes = 0;
    size_of(&bytes);
    return std::unique_ptr<State, FreeBlock>(static_cast<State*>(std::malloc(static_cast<std::size_t>(bytes))));
}

class Decoder {
public:
    explicit Decoder(std::int32_t rate) : state_(allocate<SilkDecoderState>(silk_decoder_size)), samples_(buffer(rate))
    {
        FUZZ_CHECK(silk_decoder_init(state_.get()) == SILK_DEC_OK);
        control_.api_rate = rate;
        control_.packet_frames = 1;
    }

    // Decodes a whole packet; it must take `frames` frames, each without an
    // error and giving one frame of samples.
    void packet(fuzz::Bytes packet, std::int32_t frames)
    {
        const fuzz::ExactBytes payload(packet);
        std::int32_t decoded = 0;
        do {
            FUZZ_CHECK(decoded < kMaxFrames);
            std::int16_t count = 0;
            FUZZ_CHECK(silk_decode_next_frame(state_.get(), &control_, 0, payload.data(),
                                              static_cast<std::int32_t>(payload.size()), samples_.data(),
                                              &count) == SILK_DEC_OK);
            FUZZ_CHECK(count == control_.api_rate / 50);
            samples_.check(count);
            ++decoded;
        } while (control_.more_frames != 0);
        FUZZ_CHECK(decoded == frames && control_.packet_frames == frames);
    }

    // A packet that never came: as many concealed frames as the last one had.
    void lost()
    {
        for (std::int32_t i = 0; i < std::clamp(control_.packet_frames, 1, kMaxFrames); ++i) {
            std::int16_t count = 0;
            FUZZ_CHECK(silk_decode_next_frame(state_.get(), &control_, 1, nullptr, 0, samples_.data(), &count) ==
                       SILK_DEC_OK);
            FUZZ_CHECK(count == control_.api_rate / 50);
            samples_.check(count);
        }
    }

private:
    static std::size_t buffer(std::int32_t rate) { return static_cast<std::size_t>(std::max(480, rate / 50)); }

    std::unique_ptr<SilkDecoderState, FreeBlock> state_;
    SilkDecoderControl control_{};
    fuzz::GuardedOutput<std::int16_t> samples_;
};

// Which settings of `control` the encoder must refuse.
struct Refusals {
    bool rates;
    bool packet;
    bool loss;
    bool complexity;
    bool fec;
    bool dtx;
};

Refusals refusals(const SilkEncoderControl& c)
{
    const bool api = std::find(std::begin(kApiRates), std::end(kApiRates), c.api_rate) != std::end(kApiRates);
    const bool internal =
        std::find(std::begin(kInternalRates), std::end(kInternalRates), c.max_internal_rate) != std::end(kInternalRates);
    const std::int32_t ms = api ? static_cast<std::int32_t>(1000LL * c.packet_samples / c.api_rate) : 0;
    return {!api || !internal,
            std::find(std::begin(kPacketMs), std::end(kPacketMs), ms) == std::end(kPacketMs),
            c.packet_loss_percent < 0 || c.packet_loss_percent > 100,
            c.complexity < 0 || c.complexity > 2,
            c.use_inband_fec < 0 || c.use_inband_fec > 1,
            c.use_dtx < 0 || c.use_dtx > 1};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::PcmReader input(data, size, kSettingsBytes, 0);
    const std::uint8_t first = input.setting(0);
    const std::uint8_t second = input.setting(1);

    auto encoder = allocate<SilkEncoderState>(silk_encoder_size);
    SilkEncoderControl control{};
    FUZZ_CHECK(silk_encoder_init(encoder.get(), &control) == SILK_ENC_OK);
    std::int32_t packet_ms = kPacketMs[(second & 7) % 5];
    control.api_rate = kApiRates[(first & 7) % 7];
    control.max_internal_rate = kInternalRates[first >> 3 & 3];
    control.bitrate = 3000 + 400 * input.setting(2);
    control.packet_loss_percent = input.setting(3) % 101;
    control.complexity = (second >> 3 & 3) % 3;
    control.use_inband_fec = second >> 5 & 1;
    control.use_dtx = second >> 6 & 1;

    const std::int32_t decoder_rate = kApiRates[(first >> 5) % 7];
    Decoder decoder(decoder_rate);
    Decoder fec_decoder(decoder_rate);

    fuzz::GuardedOutput<std::uint8_t> packet(static_cast<std::size_t>(kFullCapacity));
    fuzz::GuardedOutput<std::uint8_t> fec(static_cast<std::size_t>(kFullCapacity));
    // Neither the encoder nor the decoder of its packets may make an infinity.
    fuzz::NanTrap trap(true);
    std::int16_t capacity = kFullCapacity;
    std::size_t block_10ms = 1;
    bool ragged_block = false;

    std::span<const std::int16_t> block;
    for (std::size_t i = 0;; ++i) {
        const std::size_t call = kFirstCall + i % kCalls * kCallBytes;
        const int argument = (input.setting(call) >> 4) << 8 | input.setting(call + 1);
        const bool refused = argument >= kRefused;
        switch (input.setting(call) & 15) {
        case 0:
            control.api_rate = refused ? 22050 : kApiRates[argument % 7];
            break;
        case 1:
            control.max_internal_rate = refused ? 48000 : kInternalRates[argument % 4];
            break;
        case 2:
            packet_ms = refused ? 10 : kPacketMs[argument % 5];
            break;
        case 3:
            // 3000 to 134000 bit/s: the limits on both sides.
            control.bitrate = 3000 + argument * 32;
            break;
        case 4:
            control.packet_loss_percent = refused ? 101 : argument % 101;
            break;
        case 5:
            control.complexity = refused ? 3 : argument % 3;
            break;
        case 6:
            control.use_inband_fec = refused ? 2 : argument & 1;
            break;
        case 7:
            control.use_dtx = refused ? -1 : argument & 1;
            break;
        case 8:
            // Up to 50 ms a call: more than a 20 or 40 ms packet takes.
            block_10ms = 1 + static_cast<std::size_t>(argument % 5);
            ragged_block = refused;
            break;
        case 9:
            capacity = argument < kFullCapacity ? static_cast<std::int16_t>(argument) : kFullCapacity;
            break;
        case 10: {
            SilkEncoderControl cleared{};
            FUZZ_CHECK(silk_encoder_init(encoder.get(), &cleared) == SILK_ENC_OK);
            break;
        }
        default:
            break;
        }
        control.packet_samples =
            static_cast<std::int32_t>(static_cast<std::int64_t>(control.api_rate) * packet_ms / 1000);
        const std::size_t samples =
            static_cast<std::size_t>(control.api_rate / 100) * block_10ms + (ragged_block ? 1 : 0);
        if (!input.next(block, samples))
            break;

        const Refusals refuse = refusals(control);
        const bool configuring = encoder->controlled_since_last_payload == 0;
        std::int16_t bytes = capacity;
        const std::int32_t result = silk_encode(encoder.get(), &control, block.data(),
                                                static_cast<std::int32_t>(block.size()), packet.data(), &bytes);
        FUZZ_CHECK(bytes >= 0 && bytes <= capacity);
        const std::vector<std::uint8_t> kept(packet.data(), packet.data() + bytes);
        // A packet held back by DTX was written all the same.
        const bool held_back = result == SILK_ENC_OK && encoder->use_dtx && encoder->in_dtx;
        packet.check(held_back ? capacity : bytes);

        // Each refusal must name a setting that is wrong.
        const bool too_long = 1000LL * static_cast<std::int64_t>(block.size()) >
                              static_cast<std::int64_t>(encoder->packet_size_ms) * control.api_rate;
        switch (result) {
        case SILK_ENC_OK:
            break;
        case SILK_ENC_ERR_RATE:
            FUZZ_CHECK(refuse.rates);
            break;
        case SILK_ENC_ERR_SAMPLES:
            FUZZ_CHECK(ragged_block || too_long);
            break;
        case SILK_ENC_ERR_PACKET_SIZE:
            FUZZ_CHECK(configuring && refuse.packet);
            break;
        case SILK_ENC_ERR_LOSS:
            FUZZ_CHECK(configuring && refuse.loss);
            break;
        case SILK_ENC_ERR_COMPLEXITY:
            FUZZ_CHECK(configuring && refuse.complexity);
            break;
        case SILK_ENC_ERR_FEC:
            FUZZ_CHECK(configuring && refuse.fec);
            break;
        case SILK_ENC_ERR_DTX:
            FUZZ_CHECK(configuring && refuse.dtx);
            break;
        case SILK_ENC_ERR_BUFFER:
            FUZZ_CHECK(capacity < kFullCapacity);
            break;
        default:
            FUZZ_CHECK(result == SILK_ENC_OK);  // a result the encoder does not name
        }
        if (refuse.rates)
            FUZZ_CHECK(result == SILK_ENC_ERR_RATE);
        if (result != SILK_ENC_OK)
            FUZZ_CHECK(bytes == 0);

        if (kept.empty()) {
            if (result == SILK_ENC_ERR_BUFFER || held_back) {
                decoder.lost();
            }
            continue;
        }

        SilkPacketContents contents;
        silk_packet_contents(kept.data(), bytes, &contents);
        const std::int32_t frames = encoder->packet_size_ms / 20;
        FUZZ_CHECK(contents.corrupt == 0 && contents.frames == frames);
        FUZZ_CHECK(contents.internal_khz == encoder->internal_khz);
        FUZZ_CHECK(contents.fec_code == 0 || contents.fec_code == 1);
        decoder.packet(kept, frames);

        if (contents.fec_code == 1) {
            std::int16_t fec_bytes = 0;
            silk_find_fec_payload(kept.data(), bytes, 1, fec.data(), &fec_bytes);
            FUZZ_CHECK(fec_bytes > 0 && fec_bytes < bytes);
            const std::vector<std::uint8_t> copy(fec.data(), fec.data() + fec_bytes);
            fec.check(fec_bytes);
            SilkPacketContents redundant;
            silk_packet_contents(copy.data(), fec_bytes, &redundant);
            // A change of packet length or internal rate drops the copies kept.
            FUZZ_CHECK(redundant.corrupt == 0 && redundant.fec_code == 0 && redundant.frames == frames &&
                       redundant.internal_khz == contents.internal_khz);
            fec_decoder.packet(copy, frames);
        }
    }
    return 0;
}
