// iLBC frames of 20 or 30 ms. Settings: bit 0 picks 20 ms frames, bit 1 turns
// the enhancer on. Each packet is one frame, cut or padded with zeros to the
// frame's size; a lost packet is concealed.
#include "codec/ilbc/ilbc.h"
#include "fuzz/fuzz_support.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::PacketReader input(data, size);
    auto state = std::make_unique<IlbcDecoderState>();
    const int block = ilbc_decoder_init(state.get(), input.settings() & 1 ? 20 : 30, (input.settings() >> 1) & 1);
    const auto frame_bytes = static_cast<std::size_t>(state->frame_bytes);
    FUZZ_CHECK(frame_bytes == (block == 160 ? 38u : 50u));

    fuzz::GuardedOutput<float> samples(static_cast<std::size_t>(block));
    fuzz::NanTrap trap;
    fuzz::Bytes packet;
    while (input.next(packet)) {
        const fuzz::ExactBytes frame(packet, packet.empty() ? 0 : frame_bytes);
        ilbc_decode_frame(samples.data(), frame.data(), state.get(), packet.empty() ? 0 : 1);
        fuzz::check_no_nan({samples.data(), samples.capacity()});
        samples.check(block);
    }
    return 0;
}
