// iSAC packets at either decoder rate. Settings: bit 0 picks 32 kHz over
// 16 kHz, bit 1 conceals two frames per lost packet instead of one, bit 2
// decodes every packet as a redundant copy, bit 3 hands every packet to the
// bandwidth estimator first. Each packet's header is also read alone.
#include "codec/isac/isac.h"
#include "fuzz/fuzz_support.h"

#include <memory>

namespace {

// Two 30 ms frames at 32 kHz.
constexpr std::size_t kMaxPacketSamples = 1920;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::PacketReader input(data, size);
    const std::uint8_t settings = input.settings();
    std::int32_t bytes = 0;
    isac_instance_size(&bytes);
    // Exactly the reported size, so the instance cannot grow past it unseen.
    std::unique_ptr<std::uint8_t[]> memory(new std::uint8_t[static_cast<std::size_t>(bytes)]);
    IsacInstance* instance = nullptr;
    FUZZ_CHECK(isac_assign(&instance, memory.get()) == 0);
    FUZZ_CHECK(isac_set_decoder_rate(instance, settings & 1 ? 32 : 16) == 0);
    FUZZ_CHECK(isac_decoder_init(instance) == 0);

    fuzz::GuardedOutput<std::int16_t> samples(kMaxPacketSamples);
    fuzz::NanTrap trap;
    fuzz::Bytes packet;
    std::uint16_t sequence = 0;
    std::uint32_t stamp = 0;
    while (input.next(packet)) {
        const fuzz::ExactBytes payload(packet);
        const auto length = static_cast<std::int16_t>(payload.size());
        std::int16_t result;
        if (packet.empty()) {
            result = isac_conceal(instance, samples.data(), settings & 2 ? 2 : 1);
        } else {
            std::int16_t header = 0;
            isac_read_frame_length(instance, payload.data(), &header, length);
            isac_read_bandwidth_index(payload.data(), &header, length);
            if (settings & 8)
                isac_update_bandwidth_estimate(instance, payload.data(), length, sequence, stamp, stamp + 7 * sequence);
            std::int16_t speech_type = 0;
            result = settings & 4 ? isac_decode_redundant(instance, payload.data(), length, samples.data(), &speech_type)
                                  : isac_decode(instance, payload.data(), length, samples.data(), &speech_type);
        }
        samples.check(result < 0 ? 0 : result);
        ++sequence;
        stamp += 480;
    }
    return 0;
}
