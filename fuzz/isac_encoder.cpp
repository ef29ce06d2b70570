// The iSAC encoder fed arbitrary PCM in 10 ms blocks, with its settings
// changed between blocks, every packet it returns decoded. Settings (34
// bytes):
//   byte 0: bit 0 encoder rate 32 kHz (else 16); bit 1 channel-independent
//           coding (else channel-adaptive); bit 2 decoders at 32 kHz (else
//           16); bit 3 the redundant payload of every packet, bit 4 its
//           payload at a lower rate, both decoded by a second decoder; bit 5
//           every packet fed back to the encoder's bandwidth estimator, as
//           if it had come from the far end
//   byte 1: the start of the delays of that feedback
//   bytes 2-33: 16 calls of two bytes, one before each block in turn: the
//           low four bits of the first byte pick the call, the other twelve
//           bits its argument
// A block fails unless the encoder accepts it or fails cleanly (-1), writes
// no further than the packet it returns, keeps the packet within the payload
// limit and maximum rate in force at its first block, and the decoder
// decodes the packet, with as many samples as its header says. The
// alternative payloads must decode too, within the limits in force when they
// are made.
#include "codec/isac/isac.h"
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

constexpr std::size_t kSettingsBytes = 34;
constexpr std::size_t kCallBytes = 2;
constexpr std::size_t kCalls = 16;
constexpr std::size_t kBlockSamples16k = 160;
// Two 30 ms frames at 32 kHz.
constexpr std::size_t kMaxPacketSamples = 1920;

// One instance in a block of exactly the reported size.
struct Instance {
    Instance()
    {
        std::int32_t bytes = 0;
        isac_instance_size(&bytes);
        memory.reset(new std::uint8_t[static_cast<std::size_t>(bytes)]);
        FUZZ_CHECK(isac_assign(&isac, memory.get()) == 0);
    }
    std::unique_ptr<std::uint8_t[]> memory;
    IsacInstance* isac = nullptr;
};

void start_decoder(IsacInstance* isac, int rate_khz)
{
    FUZZ_CHECK(isac_set_decoder_rate(isac, rate_khz) == 0);
    FUZZ_CHECK(isac_decoder_init(isac) == 0);
}

// The limits a packet must keep, as the setting calls state them.
struct Limits {
    void reset(int rate_khz)
    {
        payload = rate_khz == 32 ? 600 : 400;
        rate_bytes = rate_khz == 32 ? 600 : 200;
    }
    int payload = 0;     // bytes of any packet
    int rate_bytes = 0;  // bytes per 30 ms
};

// Decodes one payload; it must decode whole.
void decode(IsacInstance* decoder, fuzz::Bytes packet, bool redundant, fuzz::GuardedOutput<std::int16_t>& samples)
{
    const fuzz::ExactBytes payload(packet);
    const auto length = static_cast<std::int16_t>(payload.size());
    std::int16_t expected = 0;
    FUZZ_CHECK(isac_read_frame_length(decoder, payload.data(), &expected, length) == 0);
    std::int16_t index = 0;
    FUZZ_CHECK(isac_read_bandwidth_index(payload.data(), &index, length) == 0);
    FUZZ_CHECK(index >= 0 && index <= 23);
    std::int16_t speech_type = 0;
    const std::int16_t result =
        redundant ? isac_decode_redundant(decoder, payload.data(), length, samples.data(), &speech_type)
                  : isac_decode(decoder, payload.data(), length, samples.data(), &speech_type);
    FUZZ_CHECK(result == expected);
    samples.check(result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::PcmReader input(data, size, kSettingsBytes, kBlockSamples16k);
    const std::uint8_t settings = input.setting(0);
    int rate_khz = settings & 1 ? 32 : 16;
    const std::int16_t coding_mode = settings & 2 ? 1 : 0;
    const int decoder_khz = settings & 4 ? 32 : 16;
    // The channel-adaptive fill is drawn from rand(): the same each run.
    std::srand(1);

    Instance encoder;
    FUZZ_CHECK(isac_set_encoder_rate(encoder.isac, rate_khz) == 0);
    start_decoder(encoder.isac, decoder_khz);
    FUZZ_CHECK(isac_encoder_init(encoder.isac, coding_mode) == 0);
    // The limits as set, and those the packet being collected began under.
    Limits limits;
    limits.reset(rate_khz);
    Limits packet_limits = limits;
    bool packet_start = true;
    Instance decoder;
    start_decoder(decoder.isac, decoder_khz);
    Instance side_decoder;
    start_decoder(side_decoder.isac, decoder_khz);

    fuzz::GuardedOutput<std::uint8_t> packet(ISAC_ENCODE_BUFFER_BYTES);
    fuzz::GuardedOutput<std::uint8_t> other(ISAC_ENCODE_BUFFER_BYTES);
    fuzz::GuardedOutput<std::int16_t> samples(kMaxPacketSamples);
    // Neither the encoder nor the decoder of its packets may make an infinity.
    fuzz::NanTrap trap(true);
    std::uint16_t sequence = 0;
    std::uint32_t send_stamp = 0;
    std::uint32_t delay = input.setting(1);

    std::span<const std::int16_t> block;
    for (std::size_t i = 0;; ++i) {
        const std::size_t call = 2 + i % kCalls * kCallBytes;
        const std::uint8_t which = input.setting(call) & 15;
        const int argument = (input.setting(call) >> 4) << 8 | input.setting(call + 1);
        // Rates from 8000 to 73520 bit/s, outside the accepted ones on both sides.
        const std::int32_t bps = 8000 + argument * 16;
        switch (which) {
        case 0:
            isac_set_rate_and_frame(encoder.isac, bps, argument & 1 ? 60 : 30);
            break;
        case 1: {
            static constexpr std::int16_t kFrameMs[4] = {0, 30, 60, 20};
            isac_configure_adaptive(encoder.isac, argument & 4 ? bps : 0, kFrameMs[argument & 3], argument & 8);
            break;
        }
        case 2: {
            const auto bytes = static_cast<std::int16_t>(100 + argument % 560);
            if (isac_set_max_payload(encoder.isac, bytes) == 0)
                limits.payload = bytes;
            break;
        }
        case 3: {
            const std::int32_t max_bps = 28000 + argument * 40;
            if (isac_set_max_rate(encoder.isac, max_bps) == 0)
                limits.rate_bytes = max_bps * 3 / 800;
            break;
        }
        case 4:
            isac_update_uplink_bandwidth(encoder.isac, static_cast<std::int16_t>(argument % 26));
            break;
        case 5: {
            const int khz = argument & 1 ? 32 : 16;
            FUZZ_CHECK(isac_set_encoder_rate(encoder.isac, khz) == 0);
            if (khz != rate_khz) {
                limits.reset(khz);
                // Up to 32 kHz both bands start afresh; down to 16 kHz the
                // packet being collected keeps no more than 16 kHz allows.
                packet_start = packet_start || khz == 32;
                packet_limits.payload = std::min(packet_limits.payload, limits.payload);
                packet_limits.rate_bytes = std::min(packet_limits.rate_bytes, limits.rate_bytes);
            }
            rate_khz = khz;
            break;
        }
        case 6:
            FUZZ_CHECK(isac_encoder_init(encoder.isac, static_cast<std::int16_t>(argument & 1)) == 0);
            limits.reset(rate_khz);
            packet_start = true;
            break;
        case 7:
            delay = static_cast<std::uint32_t>(argument);
            break;
        default:
            break;
        }
        if (!input.next(block, kBlockSamples16k * static_cast<std::size_t>(rate_khz / 16)))
            break;

        if (packet_start)
            packet_limits = limits;
        const std::int16_t length = isac_encode(encoder.isac, block.data(), packet.data());
        FUZZ_CHECK(length >= -1);
        packet_start = length != 0;
        const fuzz::Bytes coded(packet.data(), static_cast<std::size_t>(std::max<std::int16_t>(length, 0)));
        const std::vector<std::uint8_t> kept(coded.begin(), coded.end());
        packet.check(static_cast<long>(coded.size()));
        if (kept.empty())
            continue;

        std::int16_t frame_samples = 0;
        FUZZ_CHECK(isac_read_frame_length(decoder.isac, kept.data(), &frame_samples, length) == 0);
        const int frames_30ms = frame_samples / (480 * decoder_khz / 16);
        FUZZ_CHECK(length <= packet_limits.payload && length <= packet_limits.rate_bytes * frames_30ms);
        const auto within_limits = [&](std::int16_t n) {
            return n <= limits.payload && n <= limits.rate_bytes * frames_30ms;
        };
        decode(decoder.isac, kept, false, samples);

        if (settings & 32) {
            send_stamp += static_cast<std::uint32_t>(frame_samples);
            const std::uint32_t arrival_stamp = send_stamp + delay * static_cast<std::uint32_t>(decoder_khz / 16);
            FUZZ_CHECK(isac_update_bandwidth_estimate(encoder.isac, kept.data(), length, sequence++, send_stamp,
                                                      arrival_stamp) == 0);
        }
        if (settings & 8) {
            const std::int16_t n = isac_get_redundant_payload(encoder.isac, other.data());
            FUZZ_CHECK(n >= -1 && within_limits(n));
            const std::vector<std::uint8_t> redundant(other.data(), other.data() + std::max<std::int16_t>(n, 0));
            other.check(static_cast<long>(redundant.size()));
            if (!redundant.empty())
                decode(side_decoder.isac, redundant, true, samples);
        }
        if (settings & 16) {
            const bool reduced = (argument & 64) != 0;
            const std::int16_t n =
                isac_get_payload_at_rate(encoder.isac, static_cast<std::int16_t>(argument % 24),
                                         static_cast<std::int16_t>(argument >> 5 & 1), bps, other.data(), reduced);
            FUZZ_CHECK(n >= -1 && within_limits(n));
            const std::vector<std::uint8_t> at_rate(other.data(), other.data() + std::max<std::int16_t>(n, 0));
            other.check(static_cast<long>(at_rate.size()));
            if (!at_rate.empty())
                decode(side_decoder.isac, at_rate, reduced, samples);
        }
    }
    return 0;
}
