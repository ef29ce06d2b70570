#include "codec/g729/g729.h"
#include "frontend/conversion.h"
#include "frontend/drivers.h"
#include "primitives/common/aligned.h"
#include "primitives/float/float_prims.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kFrameBytes = 10;

// Everything the driver takes from the aligned allocator, released together.
struct Blocks {
    MemBank* banks = nullptr;
    std::int32_t bank_count = 0;
    std::int16_t* pcm = nullptr;
    ~Blocks()
    {
        for (std::int32_t i = 0; banks != nullptr && i < bank_count; ++i)
            aligned_free(banks[i].memory);
        aligned_free(banks);
        aligned_free(pcm);
    }
};

int low_memory(std::int32_t bytes)
{
    std::printf("\nLow memory: %d bytes not allocated\n", bytes);
    return -1;
}

}  // namespace

int decode_g729_dump(const char* source, const char* destination)
{
    const CodecFunctions* codec = g729_codec_functions();
    CodecInfo info{};
    codec->get_info(nullptr, &info);
    CodecOptions* options = info.options;
    options->direction = CODEC_DIRECTION_DECODE;
    options->modes.variant = G729_VARIANT_PLAIN;
    options->modes.spare = 1;

    Conversion conv(source, destination);
    conv.open_both();
    if (!conv.both_open())
        return conv.open_failure();
    if (int status = conv.read_source())
        return status;

    Blocks blocks;
    codec->num_alloc(options, &blocks.bank_count);
    if (blocks.bank_count < 1)
        return low_memory(0);
    blocks.banks = static_cast<MemBank*>(aligned_alloc32(blocks.bank_count * static_cast<std::ptrdiff_t>(sizeof(MemBank))));
    if (blocks.banks == nullptr)
        return low_memory(blocks.bank_count * static_cast<std::int32_t>(sizeof(MemBank)));
    std::memset(blocks.banks, 0, blocks.bank_count * sizeof(MemBank));
    codec->mem_alloc(options, blocks.banks);
    const std::int32_t bank_bytes = blocks.banks[0].size;
    for (std::int32_t i = 0; i < blocks.bank_count; ++i) {
        blocks.banks[i].memory = aligned_alloc32(bank_bytes);
        if (blocks.banks[i].memory == nullptr)
            return low_memory(bank_bytes);
    }
    const std::int32_t pcm_bytes = g729_pcm_frame_bytes();
    blocks.pcm = static_cast<std::int16_t*>(aligned_alloc32(pcm_bytes));
    if (blocks.pcm == nullptr)
        return low_memory(pcm_bytes);
    // Cleared so nothing uninitialised can ever reach the output.
    std::memset(blocks.pcm, 0, static_cast<std::size_t>(pcm_bytes));

    CodecHandle handle = nullptr;
    codec->init(options, blocks.banks, &handle);
    // Denormals in the long filter recursions would cost far more than they
    // are worth; the mode stays on for the rest of the process.
    set_flush_to_zero(1, nullptr);

    // An erased frame reads no bits, but the decoder wants a buffer all the same.
    std::uint8_t no_frame[G729_MAX_FRAME_BYTES] = {};
    Bitstream bits{no_frame, info.max_bitstream_bytes, G729_FRAME_8K, 0};
    PcmStream pcm{};
    pcm.buffer = blocks.pcm;
    codec->reinit(&options->modes, handle);

    auto decode = [&](const std::uint8_t* frame, G729FrameType type) {
        if (frame != nullptr)
            bits.buffer = const_cast<std::uint8_t*>(frame);
        bits.frame_type = type;
        codec->decode(handle, &bits, &pcm);
        conv.write(blocks.pcm, static_cast<std::size_t>(pcm_bytes));
    };
    conv.walk_groups(
        [&](Payload payload) {
            if (payload.empty()) {
                decode(nullptr, G729_FRAME_ERASED);
                return;
            }
            // Whole 10-byte frames; a remainder (such as a 2-byte comfort-noise
            // descriptor after the speech frames) is stepped over.
            for (std::size_t at = 0; at + kFrameBytes <= payload.size(); at += kFrameBytes)
                decode(payload.data() + at, G729_FRAME_8K);
        },
        NegativeCount::SkipCountField);
    return conv.finish();
}
