// SILK packets at every output rate. Settings (modulo 7) pick the rate: the
// converter's 8, 12, 16 and 24 kHz and the 32, 44.1 and 48 kHz the decoder
// also serves. Each packet is decoded frame by frame while the decoder says
// more follow (five at most, as in the converter); a lost packet conceals as
// many frames as the last packet had.
#include "codec/silk/silk.h"
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

constexpr std::int32_t kRates[] = {8000, 12000, 16000, 24000, 32000, 44100, 48000};
constexpr std::int32_t kMaxFramesPerPacket = 5;

struct FreeState {
    void operator()(SilkDecoderState* state) const { std::free(state); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::PacketReader input(data, size);
    std::int32_t bytes = 0;
    silk_decoder_size(&bytes);
    std::unique_ptr<SilkDecoderState, FreeState> state(
        static_cast<SilkDecoderState*>(std::malloc(static_cast<std::size_t>(bytes))));
    FUZZ_CHECK(silk_decoder_init(state.get()) == SILK_DEC_OK);
    SilkDecoderControl control{};
    control.api_rate = kRates[input.settings() % std::size(kRates)];
    control.packet_frames = 1;

    fuzz::GuardedOutput<std::int16_t> samples(static_cast<std::size_t>(std::max(480, control.api_rate / 50)));
    fuzz::NanTrap trap;
    fuzz::Bytes packet;
    while (input.next(packet)) {
        const fuzz::ExactBytes payload(packet);
        const std::int32_t lost = packet.empty() ? 1 : 0;
        std::int32_t allowed = lost ? control.packet_frames : kMaxFramesPerPacket;
        if (allowed < 1 || allowed > kMaxFramesPerPacket)
            allowed = 1;
        do {
            std::int16_t count = 0;
            silk_decode_next_frame(state.get(), &control, lost, payload.data(),
                                   static_cast<std::int32_t>(payload.size()), samples.data(), &count);
            samples.check(count);
            --allowed;
        } while (control.more_frames != 0 && allowed > 0);
    }
    return 0;
}
