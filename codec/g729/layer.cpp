// The operation table of the G.729 layer and the small entry points beside it.
#include <cstring>

#include "codec/g729/internal.h"

namespace {

// The only storage of the layer outside an instance: handed out by
// get_info(null, ...) and shared by every such caller.
CodecOptions g_options{};
PcmType g_pcm_type{};

// The entries are matched to the table's members by position, so their order must follow the
// declaration of CodecFunctions.
const CodecFunctions g_functions = {
    g729_get_info, g729_num_alloc, g729_mem_alloc, g729_init,
    g729_reinit,   g729_control,   g729_encode,    g729_decode,
};

// An instance is one block: a 4-byte direction word, then the encoder or decoder state. The word
// tells later calls which of the two layouts follows.
std::int32_t* direction_word(CodecHandle handle) { return static_cast<std::int32_t*>(handle); }
void* state_of(CodecHandle handle) { return static_cast<char*>(handle) + 4; }

// Size of the state for a direction; CODEC_ERR_FAILED for anything unusable.
CodecResult state_size(std::int32_t direction, G729Variant variant, std::int32_t* size)
{
    // An unknown direction matches neither branch, so it keeps this failure value and leaves *size
    // untouched.
    CodecResult r = CODEC_ERR_FAILED;
    if (direction == CODEC_DIRECTION_DECODE)
        r = g729_decoder_size(variant, size);
    else if (direction == CODEC_DIRECTION_ENCODE)
        r = g729_encoder_size(variant, size);
    return r == CODEC_OK ? CODEC_OK : CODEC_ERR_FAILED;
}

CodecResult state_init(std::int32_t direction, const CodecModes& modes, void* state)
{
    CodecResult r = CODEC_ERR_FAILED;
    if (direction == CODEC_DIRECTION_DECODE)
        r = g729_decoder_init(state, modes.variant);
    else if (direction == CODEC_DIRECTION_ENCODE)
        r = g729_encoder_init(state, modes.variant, modes.vad);
    return r == CODEC_OK ? CODEC_OK : CODEC_ERR_FAILED;
}

}  // namespace

const CodecFunctions* g729_codec_functions() { return &g_functions; }

std::int32_t g729_pcm_frame_bytes() { return G729_FRAME_SAMPLES * 2; }

CodecResult g729_get_info(const void* p, CodecInfo* info)
{
    info->name = "G729";
    if (p == nullptr) {
        // With a null p the caller receives the shared records, and their direction and modes are
        // reset on each such call. Otherwise info->options and info->pcm_type must already point
        // to the caller's own records, because the lines after this block write through both.
        info->options = &g_options;
        info->pcm_type = &g_pcm_type;
        g_options.direction = 0;
        g_options.modes.variant = 0;
        g_options.modes.spare = 0;
        g_options.modes.vad = 0;
    }
    info->pcm_type->sample_rate = 8000;
    info->pcm_type->spare = 8;
    info->max_bitstream_bytes = G729_MAX_FRAME_BYTES;
    info->options->spare = 0;
    info->options->modes.spare2 = 0;
    info->options->modes.spare3 = 0;
    return CODEC_OK;
}

CodecResult g729_num_alloc(const CodecOptions*, std::int32_t* count)
{
    *count = 1;
    return CODEC_OK;
}

CodecResult g729_mem_alloc(const CodecOptions* options, MemBank* banks)
{
    std::int32_t size = 0;
    banks[0].memory = nullptr;
    if (state_size(options->direction, options->modes.variant, &size) != CODEC_OK)
        return CODEC_ERR_FAILED;
    // The extra 4 bytes hold the direction word in front of the state.
    banks[0].size = size + 4;
    return CODEC_OK;
}

CodecResult g729_init(const CodecOptions* options, const MemBank* banks, CodecHandle* handle)
{
    // The block comes from the caller and must have at least the size reported by g729_mem_alloc.
    // The handle is stored before the state is initialised, so it is set even when this call
    // fails.
    CodecHandle h = banks[0].memory;
    *handle = h;
    *direction_word(h) = options->direction;
    return state_init(options->direction, options->modes, state_of(h));
}

CodecResult g729_reinit(const CodecModes* modes, CodecHandle handle)
{
    // The direction stays as g729_init stored it; only the modes can change here.
    return state_init(*direction_word(handle), *modes, state_of(handle));
}

CodecResult g729_control(CodecHandle, std::int32_t, void*) { return CODEC_OK; }

CodecResult g729_encode(CodecHandle handle, const PcmStream* pcm, Bitstream* bits)
{
    // A decoder state has a different layout, so the direction is checked before the state is
    // used.
    if (*direction_word(handle) != CODEC_DIRECTION_ENCODE || pcm == nullptr || bits == nullptr)
        return CODEC_ERR_FAILED;
    const CodecResult r =
        g729_encode_frame(state_of(handle), pcm->buffer, bits->buffer, pcm->bit_rate, &bits->frame_type);
    return r == CODEC_OK ? CODEC_OK : CODEC_ERR_FAILED;
}

CodecResult g729_decode(CodecHandle handle, const Bitstream* bits, PcmStream* pcm)
{
    if (*direction_word(handle) != CODEC_DIRECTION_DECODE)
        return CODEC_ERR_FAILED;
    const CodecResult r = g729_decode_frame(state_of(handle), bits->buffer, bits->frame_type, pcm->buffer);
    return r == CODEC_OK ? CODEC_OK : CODEC_ERR_FAILED;
}

CodecResult g729_dtx_state_size(std::int32_t* size)
{
    if (size == nullptr)
        return CODEC_ERR_NULL;
    *size = 340;
    return CODEC_OK;
}

CodecResult g729_set_vad(void* state, std::int32_t value)
{
    // The unsigned cast turns negative values into large ones (-1 becomes 4294967295), so one
    // comparison admits just 0 and 1.
    if (state == nullptr || static_cast<std::uint32_t>(value) > 1u)
        return CODEC_ERR_NULL;
    // Byte 8 follows size and magic in both layouts: option_word in the decoder, vad in the
    // encoder. The argument is therefore the state itself, not a handle, whose state begins 4
    // bytes later.
    std::memcpy(static_cast<char*>(state) + 8, &value, sizeof value);
    return CODEC_OK;
}

CodecResult g729_fixed_size_query(std::int32_t* size)
{
    if (size == nullptr)
        return CODEC_ERR_NULL;
    *size = 10280;
    return CODEC_OK;
}

CodecResult g729_noop_a() { return CODEC_OK; }
CodecResult g729_noop_b() { return CODEC_OK; }

void g729_add_saturate(std::int16_t* a, const std::int16_t* b)
{
    std::int32_t sum = static_cast<std::int32_t>(*a) + *b;
    if (sum > 32767)
        sum = 32767;
    // The lower limit mirrors the upper one, so -32768 is never stored: -32768 + 0 gives -32767.
    if (sum < -32767)
        sum = -32767;
    *a = static_cast<std::int16_t>(sum);
}
