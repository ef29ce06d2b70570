// The G.729 encoder through the codec layer's operation table, fed arbitrary
// PCM, every frame it writes decoded by the layer's decoder. Settings (22
// bytes):
//   byte 0: bit 0 VAD at init; bit 1 flush-to-zero, as the converter runs;
//           bit 2 the VAD half of the encoder alone (no bits are coded);
//           bit 3 VAD switched on and off frame by frame (bytes 17-20);
//           bits 4-7 the variant of both instances (modulo 5)
//   bytes 1-16: the coding mode of each frame, two bits a frame
//   bytes 17-20: the VAD flag of each frame, one bit a frame
//   byte 21: when not 0, the frame before which the layer initialises both
//           instances again, the encoder with the VAD flag of byte 0 turned
//           over
// A frame fails unless the encoder accepts it, names the mode's type (or,
// with VAD on, SID or untransmitted), writes exactly that type's bytes with
// its unused bits clear and the pitch parity right, and the decoder takes it
// (a variant-A decoder refuses 11.8 kbit/s frames, and only those). The
// encoder codes by synthesis: its excitation, quantised LSP and gain
// predictor, the backward filters of 11.8 kbit/s frames and what it
// reconstructed (the samples the listener hears before the post-filter)
// must then be the decoder's, bit for bit, until the decoder refuses a
// frame. Only a 6.4 kbit/s frame's synthesis is the decoder's alone: it
// disperses the excitation (every variant but A), so from such a frame to
// the next init the synthesis and the backward filters drawn from it are
// no longer compared.
#include "codec/g729/g729.h"
#include "codec/g729/internal.h"
#include "fuzz/fuzz_support.h"
#include "primitives/float/cpu_control.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t kSettingsBytes = 22;
constexpr std::size_t kModeBytes = 1;
constexpr std::size_t kVadBytes = 17;
constexpr std::size_t kReinitByte = 21;

// Bytes and bits of each frame type, untransmitted to 11.8 kbit/s.
constexpr std::size_t kFrameBytes[5] = {0, 2, 8, 10, 15};
constexpr std::size_t kFrameBits[5] = {0, 15, 64, 80, 118};

struct FreeBlock {
    void operator()(void* block) const { std::free(block); }
};

// One instance of the layer in a bank of exactly the size it asks for.
struct Instance {
    Instance(std::int32_t direction, G729Variant variant, std::int32_t vad)
    {
        const CodecFunctions* codec = g729_codec_functions();
        CodecInfo info{};
        codec->get_info(nullptr, &info);
        info.options->direction = direction;
        info.options->modes.variant = variant;
        info.options->modes.vad = vad;
        MemBank bank{};
        FUZZ_CHECK(codec->mem_alloc(info.options, &bank) == CODEC_OK);
        memory.reset(std::malloc(static_cast<std::size_t>(bank.size)));
        bank.memory = memory.get();
        FUZZ_CHECK(codec->init(info.options, &bank, &handle) == CODEC_OK);
    }
    void* state() const { return static_cast<char*>(handle) + 4; }

    std::unique_ptr<void, FreeBlock> memory;
    CodecHandle handle = nullptr;
};

G729FrameType speech_type(std::int32_t mode)
{
    return mode == G729_MODE_6K4 ? G729_FRAME_6K4 : mode == G729_MODE_11K8 ? G729_FRAME_11K8 : G729_FRAME_8K;
}

// What the decoder will read of the frame: the pitch parity holds, an
// 11.8 kbit/s header is one of the two the encoder writes, and the bits
// after the last field are clear.
void check_frame_bits(const std::uint8_t* bits, G729FrameType type)
{
    G729FrameParams params;
    g729_unpack_frame(bits, type, &params);
    FUZZ_CHECK(params.parity_error == 0);
    if (type == G729_FRAME_11K8)
        FUZZ_CHECK(params.header == 0 || params.header == 3);
    const std::size_t used = kFrameBits[type];
    if (used % 8 != 0)
        FUZZ_CHECK((bits[used / 8] & (0xFF >> (used % 8))) == 0);
}

template <typename T, std::size_t N>
bool same(const T (&a)[N], const T (&b)[N])
{
    return std::memcmp(a, b, sizeof a) == 0;
}

// What the encoder keeps of its own coded signal against what the decoder
// made of the same frames.
void check_in_step(const Instance& encoder, const Instance& decoder, G729Variant variant, bool synthesis)
{
    const auto& e = *static_cast<const G729EncoderState*>(encoder.state());
    const auto& d = *static_cast<const G729DecoderState*>(decoder.state());
    static_assert(sizeof e.excitation >= sizeof(float) * G729_EXC_HISTORY);
    FUZZ_CHECK(std::memcmp(e.excitation, d.exc, sizeof(float) * G729_EXC_HISTORY) == 0);
    FUZZ_CHECK(same(e.lsp_previous_quantised, d.prev_lsp));
    FUZZ_CHECK(same(e.energy_history, d.energy_hist));
    if (!synthesis)
        return;
    // The backward filters come from the synthesis: the filter the next
    // backward frame blends from, the blend's step, the last stable filter
    // and the last accepted Levinson result.
    FUZZ_CHECK(same(e.backward_interp_filter, d.last_filter));
    FUZZ_CHECK(e.blend_factor == d.switch_factor);
    FUZZ_CHECK(same(e.last_backward_filter, d.stable_bwd_filter));
    FUZZ_CHECK(same(e.levinson_backward_filter, d.prev_bwd_result));
    FUZZ_CHECK(same(e.levinson_backward_reflection, d.prev_refl));
    if (variant == G729_VARIANT_A) {
        // Variant A keeps the last 10 synthesised samples only.
        FUZZ_CHECK(std::memcmp(e.synthesis_memory + G729_MEMORY - 10, d.syn_mem, sizeof(float) * 10) == 0);
        return;
    }
    FUZZ_CHECK(same(e.synthesis_memory, d.syn_mem));
    FUZZ_CHECK(same(e.backward_speech, d.syn_hist));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::PcmReader input(data, size, kSettingsBytes, G729_FRAME_SAMPLES);
    const std::uint8_t settings = input.setting(0);
    std::int32_t initial_vad = settings & 1;
    const bool analysis_only = (settings & 4) != 0;
    const bool vad_switched = (settings & 8) != 0;
    const std::size_t reinit_at = input.setting(kReinitByte);
    const G729Variant variant = (settings >> 4) % 5;

    const CodecFunctions* codec = g729_codec_functions();
    Instance encoder(CODEC_DIRECTION_ENCODE, variant, initial_vad);
    Instance decoder(CODEC_DIRECTION_DECODE, variant, 0);

    fuzz::GuardedOutput<std::uint8_t> bits(G729_MAX_FRAME_BYTES);
    fuzz::GuardedOutput<std::int16_t> indices(4);
    fuzz::GuardedOutput<std::int16_t> samples(G729_FRAME_SAMPLES);
    PcmStream decoded{samples.data(), g729_pcm_frame_bytes(), {8000, 0}, 0};
    // Neither the encoder nor the decoder of its packets may make an infinity.
    fuzz::NanTrap trap(true);
    if (settings & 2)
        set_flush_to_zero(1, nullptr);

    bool in_step = true;
    bool synthesis_in_step = true;
    std::span<const std::int16_t> frame;
    for (std::size_t i = 0; input.next(frame); ++i) {
        const std::int32_t mode = (input.pattern_bit(kModeBytes, 16, 2 * i) ? 1 : 0) |
                                  (input.pattern_bit(kModeBytes, 16, 2 * i + 1) ? 2 : 0);
        if (i == reinit_at && i > 0) {
            initial_vad ^= 1;
            const CodecModes modes{variant, 1, initial_vad, 0, 0};
            FUZZ_CHECK(codec->reinit(&modes, encoder.handle) == CODEC_OK);
            FUZZ_CHECK(codec->reinit(&modes, decoder.handle) == CODEC_OK);
            in_step = true;
            synthesis_in_step = true;
        }
        std::int32_t vad = initial_vad;
        if (vad_switched) {
            vad = input.pattern_bit(kVadBytes, 4, i) ? 1 : 0;
            FUZZ_CHECK(g729_set_vad(encoder.state(), vad) == CODEC_OK);
        }

        G729FrameType type = -2;
        if (analysis_only) {
            FUZZ_CHECK(g729_analyse_vad_frame(encoder.state(), frame.data(), indices.data(), mode, &type) ==
                       CODEC_OK);
            if (type == G729_FRAME_SID) {
                const std::int16_t* sid = indices.data();
                FUZZ_CHECK(sid[0] >= 0 && sid[0] <= 1 && sid[1] >= 0 && sid[1] <= 31 && sid[2] >= 0 &&
                           sid[2] <= 15 && sid[3] >= 0 && sid[3] <= 31);
            }
            indices.check(type == G729_FRAME_SID ? 4 : 0);
        } else {
            Bitstream coded{bits.data(), G729_MAX_FRAME_BYTES, -2, 0};
            PcmStream pcm{const_cast<std::int16_t*>(frame.data()), g729_pcm_frame_bytes(), {8000, 0}, mode};
            FUZZ_CHECK(codec->encode(encoder.handle, &pcm, &coded) == CODEC_OK);
            type = coded.frame_type;
        }
        FUZZ_CHECK(type == speech_type(mode) || (vad == 1 && (type == G729_FRAME_SID || type == G729_FRAME_UNTRANSMITTED)));
        if (analysis_only)
            continue;

        const std::size_t length = kFrameBytes[type];
        if (type != G729_FRAME_UNTRANSMITTED)
            check_frame_bits(bits.data(), type);
        const fuzz::ExactBytes payload(fuzz::Bytes(bits.data(), length));
        bits.check(static_cast<long>(length));
        Bitstream received{const_cast<std::uint8_t*>(payload.data()), static_cast<std::int32_t>(length), type, 0};
        const CodecResult result = codec->decode(decoder.handle, &received, &decoded);
        if (variant == G729_VARIANT_A && type == G729_FRAME_11K8) {
            FUZZ_CHECK(result == CODEC_ERR_FAILED);
            in_step = false;
        } else {
            FUZZ_CHECK(result == CODEC_OK);
        }
        samples.check(G729_FRAME_SAMPLES);
        if (type == G729_FRAME_6K4 && variant != G729_VARIANT_A)
            synthesis_in_step = false;
        if (in_step)
            check_in_step(encoder, decoder, variant, synthesis_in_step);
    }
    return 0;
}
