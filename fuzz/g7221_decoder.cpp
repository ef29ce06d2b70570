// G.722.1 frames at either output rate and any bit rate. Settings: bit 0
// picks 32 kHz output over 16 kHz, the rest (modulo 41) the bit rate in steps
// of 800 from 16000. Each packet's whole frames are decoded in one call; the
// bytes after the last whole frame are not given to the decoder. A lost
// packet is one filled-in frame.
#include "codec/g7221/g7221.h"
#include "fuzz/fuzz_support.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::PacketReader input(data, size);
    const int sample_rate = input.settings() & 1 ? 32000 : 16000;
    const int bit_rate = 16000 + 800 * ((input.settings() >> 1) % 41);
    auto state = std::make_unique<SirenDecoderState>();
    FUZZ_CHECK(siren_decoder_init(state.get(), bit_rate, sample_rate) == state.get());
    const auto frame_bytes = static_cast<std::size_t>(bit_rate / 400);
    const auto frame_samples = static_cast<std::size_t>(sample_rate / 50);

    fuzz::Bytes packet;
    while (input.next(packet)) {
        if (packet.empty()) {
            fuzz::GuardedOutput<std::int16_t> samples(frame_samples);
            const fuzz::ExactBytes nothing({}, 0);
            samples.check(siren_fill_in(state.get(), samples.data(), nothing.data(), 1));
            continue;
        }
        const std::size_t frames = packet.size() / frame_bytes;
        const fuzz::ExactBytes whole(packet, frames * frame_bytes);
        fuzz::GuardedOutput<std::int16_t> samples(frames * frame_samples);
        const int written = siren_decode(state.get(), samples.data(), whole.data(), static_cast<int>(whole.size()));
        FUZZ_CHECK(written == static_cast<int>(frames * frame_samples));
        samples.check(written);
    }
    return 0;
}
