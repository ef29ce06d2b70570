// G.723.1 frames as the converter walks them. Settings: bit 0 turns the
// post-filter on. Each packet holds frames back to back, each as long as its
// first byte's low two bits say; a frame cut short by the packet's end is
// left out, as the converter does. A lost packet is one erased frame.
#include "codec/g723/g723.h"
#include "fuzz/fuzz_support.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::PacketReader input(data, size);
    std::int32_t bytes = 0;
    g723_decoder_size(&bytes);
    FUZZ_CHECK(bytes == sizeof(G723DecoderState));
    auto state = std::make_unique<G723DecoderState>();
    FUZZ_CHECK(g723_decoder_init(state.get(), input.settings() & 1) == CODEC_OK);

    fuzz::GuardedOutput<std::int16_t> samples(G723_FRAME_SAMPLES);
    fuzz::Bytes packet;
    while (input.next(packet)) {
        if (packet.empty()) {
            const fuzz::ExactBytes nothing({}, 0);
            FUZZ_CHECK(g723_decode_frame(state.get(), nothing.data(), 1, samples.data()) == CODEC_OK);
            samples.check(G723_FRAME_SAMPLES);
            continue;
        }
        for (std::size_t at = 0; at < packet.size();) {
            const auto length = static_cast<std::size_t>(G723_FRAME_BYTES[packet[at] & 3]);
            if (at + length > packet.size())
                break;
            const fuzz::ExactBytes frame(packet.subspan(at, length));
            FUZZ_CHECK(g723_decode_frame(state.get(), frame.data(), 0, samples.data()) == CODEC_OK);
            samples.check(G723_FRAME_SAMPLES);
            at += length;
        }
    }
    return 0;
}
