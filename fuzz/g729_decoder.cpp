// G.729 frames through the codec layer's operation table, as the converter
// calls it. Settings: the variant (modulo 5); bit 7 turns on flush-to-zero,
// as the converter does. Each packet's first byte picks
// the frame type (modulo 8, from -2 to 5, so two types the layer refuses are
// tried too), the rest are the frame's bits, cut or padded to the type's
// size; a lost packet is an erased frame.
#include "codec/g729/g729.h"
#include "fuzz/fuzz_support.h"
#include "primitives/float/cpu_control.h"

#include <cstdlib>
#include <memory>

namespace {

std::size_t frame_bytes(G729FrameType type)
{
    switch (type) {
    case G729_FRAME_SID: return 2;
    case G729_FRAME_6K4: return 8;
    case G729_FRAME_8K: return 10;
    case G729_FRAME_11K8: return 15;
    default: return 0;  // no bits are read
    }
}

struct FreeBlock {
    void operator()(void* block) const { std::free(block); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::PacketReader input(data, size);
    const CodecFunctions* codec = g729_codec_functions();
    CodecInfo info{};
    codec->get_info(nullptr, &info);
    CodecOptions* options = info.options;
    options->direction = CODEC_DIRECTION_DECODE;
    options->modes.variant = input.settings() % 5;
    options->modes.spare = 1;

    std::int32_t bank_count = 0;
    codec->num_alloc(options, &bank_count);
    FUZZ_CHECK(bank_count == 1);
    MemBank bank{};
    FUZZ_CHECK(codec->mem_alloc(options, &bank) == CODEC_OK);
    // Exactly the size the layer asked for, so the state cannot grow past it unseen.
    std::unique_ptr<void, FreeBlock> memory(std::malloc(static_cast<std::size_t>(bank.size)));
    bank.memory = memory.get();
    CodecHandle handle = nullptr;
    FUZZ_CHECK(codec->init(options, &bank, &handle) == CODEC_OK);

    fuzz::GuardedOutput<std::int16_t> samples(G729_FRAME_SAMPLES);
    PcmStream pcm{samples.data(), g729_pcm_frame_bytes(), {8000, 0}, 0};
    fuzz::NanTrap trap;
    if (input.settings() & 0x80)
        set_flush_to_zero(1, nullptr);
    fuzz::Bytes packet;
    while (input.next(packet)) {
        G729FrameType type = G729_FRAME_ERASED;
        if (!packet.empty()) {
            type = static_cast<G729FrameType>(packet[0] % 8) - 2;
            packet = packet.subspan(1);
        }
        fuzz::ExactBytes frame(packet, frame_bytes(type));
        Bitstream bits{const_cast<std::uint8_t*>(frame.data()), static_cast<std::int32_t>(frame.size()), type, 0};
        codec->decode(handle, &bits, &pcm);
        // Whatever the result, the layer hands back one whole frame.
        samples.check(G729_FRAME_SAMPLES);
    }
    return 0;
}
