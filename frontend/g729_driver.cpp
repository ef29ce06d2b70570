#include "frontend/drivers.h"
#include "frontend/formats.h"
#include "primitives/float/float_prims.h"

#include <cstdio>
#include <cstring>

G729Blocks::~G729Blocks()
{
    for (std::int32_t i = 0; banks != nullptr && i < bank_count; ++i)
        aligned_free(banks[i].memory);
    aligned_free(banks);
    aligned_free(pcm);
}

namespace {

constexpr std::size_t kFrameBytes = 10;
// 15 bits of an Annex B comfort-noise frame.
constexpr std::size_t kSidBytes = 2;

int low_memory(std::int32_t bytes)
{
    std::printf("\nLow memory: %d bytes not allocated\n", bytes);
    return -1;
}

int create(G729Session& session, int)
{
    session.codec = g729_codec_functions();
    CodecInfo info{};
    session.codec->get_info(nullptr, &info);
    CodecOptions* options = info.options;
    options->direction = CODEC_DIRECTION_DECODE;
    options->modes.variant = G729_VARIANT_PLAIN;
    options->modes.spare = 1;

    G729Blocks& blocks = session.blocks;
    session.codec->num_alloc(options, &blocks.bank_count);
    if (blocks.bank_count < 1)
        return low_memory(0);
    blocks.banks = static_cast<MemBank*>(
        aligned_alloc32(blocks.bank_count * static_cast<std::ptrdiff_t>(sizeof(MemBank))));
    if (blocks.banks == nullptr)
        return low_memory(blocks.bank_count * static_cast<std::int32_t>(sizeof(MemBank)));
    std::memset(blocks.banks, 0, blocks.bank_count * sizeof(MemBank));
    session.codec->mem_alloc(options, blocks.banks);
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
    session.pcm_samples = static_cast<std::size_t>(pcm_bytes) / sizeof(std::int16_t);

    session.codec->init(options, blocks.banks, &session.handle);
    // Denormals in the long filter recursions would cost far more than they
    // are worth; the mode stays on for the rest of the process.
    set_flush_to_zero(1, nullptr);
    session.bits = {session.no_frame, info.max_bitstream_bytes, G729_FRAME_8K, 0};
    session.pcm.buffer = blocks.pcm;
    session.codec->reinit(&options->modes, session.handle);
    return 0;
}

// The PCM block is written after every frame, whatever the decoder reported.
void decode_frame(G729Session& session, const std::uint8_t* frame, G729FrameType type, Pcm& out)
{
    session.bits.buffer = const_cast<std::uint8_t*>(frame);
    session.bits.frame_type = type;
    session.codec->decode(session.handle, &session.bits, &session.pcm);
    out.insert(out.end(), session.pcm.buffer, session.pcm.buffer + session.pcm_samples);
}

// Erased or untransmitted frames, which carry no bits.
void decode_without_bits(G729Session& session, G729FrameType type, std::size_t frames, Pcm& out)
{
    for (std::size_t i = 0; i < frames; ++i)
        decode_frame(session, session.no_frame, type, out);
}

// Whole 10-byte frames, then a silence descriptor when exactly its 2 bytes
// remain; a remainder of any other size is stepped over.
std::size_t bytes_after_frames(Payload payload)
{
    const std::size_t remainder = payload.size() % kFrameBytes;
    return remainder == kSidBytes ? 0 : remainder;
}

// With silence suppression a descriptor alone stands for the whole packet
// time (the rest of it was not sent), so it leaves the packet length as it
// was; after speech frames it is one more frame of their packet. The decoder
// takes any bits as a frame, so no packet is refused.
bool decode(G729Session& session, Payload payload, Pcm& out)
{
    std::size_t at = 0;
    for (; at + kFrameBytes <= payload.size(); at += kFrameBytes) {
        decode_frame(session, payload.data() + at, G729_FRAME_8K, out);
        session.pause = false;
    }
    const std::size_t speech_frames = at / kFrameBytes;
    if (payload.size() - at != kSidBytes) {
        session.last.received(speech_frames);
        return true;
    }
    decode_frame(session, payload.data() + at, G729_FRAME_SID, out);
    session.pause = true;
    if (speech_frames > 0)
        session.last.received(speech_frames + 1);
    else
        decode_without_bits(session, G729_FRAME_UNTRANSMITTED, session.last.frames - 1, out);
    return true;
}

// As many frames as the last packet held: erased after speech, untransmitted
// in a pause, where the comfort noise goes on.
void lost(G729Session& session, Pcm& out)
{
    decode_without_bits(session, session.pause ? G729_FRAME_UNTRANSMITTED : G729_FRAME_ERASED,
                        session.last.frames, out);
}

bool takes(Payload payload)
{
    return payload.size() >= kFrameBytes || payload.size() == kSidBytes;
}

}  // namespace

const Format<G729Session> G729_FORMAT{.keyword = "g729",
                                      .set_up = SetUp::AfterReading,
                                      .create = create,
                                      .negative_count = NegativeCount::SkipCountField,
                                      .takes = takes,
                                      .takes_what = "whole 10-byte frames, or a 2-byte silence descriptor",
                                      .bytes_after_frames = bytes_after_frames,
                                      .decode = decode,
                                      .lost = lost};

int decode_g729_dump(const char* source, const char* destination)
{
    return convert_payload_dump(source, destination, 0, G729_FORMAT);
}
