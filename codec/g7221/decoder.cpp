/*
 * Turns a stream of coded frames into PCM samples, with everything that lasts between frames kept
 * in one caller-visible record. siren_decoder_init must fill that record first; siren_decode then
 * cuts the input into frames and sends each through decode_one, and siren_fill_in takes the same
 * path with the error flag set. Old coefficients, overlap samples and noise words carry over, so a
 * record serves one stream, with its frames in order.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "codec/g7221/internal.h"
#include "codec/g7221/tables.h"

namespace {

// Marks a record that siren_decoder_init allocated; mixed with the record's
// address so stale bytes in caller memory are unlikely to look like it.
constexpr uint32_t OWNED_MAGIC = 0x51E72210u;

uint32_t owner_tag_for(const SirenDecoderState* state) {
    const auto address = reinterpret_cast<uintptr_t>(state);
    // Two shifts by 16 replace one by 32, which would be undefined where uintptr_t has 32 bits.
    return OWNED_MAGIC ^ static_cast<uint32_t>(address) ^ static_cast<uint32_t>(address >> 16 >> 16);
}

// A step of 800 adds 16 bits per frame, so frames are always whole bytes: 16000 gives 40 and 48000
// gives 120.
bool bit_rate_ok(int bit_rate) { return bit_rate >= 16000 && bit_rate <= 48000 && bit_rate % 800 == 0; }

void set_bit_rate(SirenDecoderState* state, int bit_rate) {
    state->bit_rate = bit_rate;
    state->bits_per_frame = bit_rate / 50;
    state->bytes_per_frame = state->bits_per_frame / 8;
}

// One frame through the frame decoder and the inverse MLT. The frame's bytes
// are only read when frame_error_flag is 0.
void decode_one(SirenDecoderState* state, int16_t* out, const uint8_t* frame, int16_t frame_error_flag) {
    // The reader restarts for every frame, so no unread bits leak into the next one.
    siren_bit_reader_start(&state->reader, static_cast<uint32_t>(state->bytes_per_frame),
                           static_cast<int16_t>(state->bits_per_frame));
    int16_t coefs[SIREN_MAX_FRAME];
    int16_t mag_shift = 0;
    siren_decode_frame(state, frame, static_cast<int16_t>(state->number_of_regions), coefs, &mag_shift,
                       &state->old_mag_shift, state->old_coefs, frame_error_flag);
    // This also saves half of the new block in old_samples for the next call, so concealed frames
    // must pass through here too.
    siren_inverse_mlt(coefs, state->old_samples, out, static_cast<int16_t>(state->frame_size), mag_shift);
}

}  // namespace

SirenDecoderState* siren_decoder_init(SirenDecoderState* state, int bit_rate, int sample_rate) {
    // Rates are checked before the record is touched, so a refusal leaves caller memory as it was.
    if (!bit_rate_ok(bit_rate)) return nullptr;
    if (sample_rate != 16000 && sample_rate != 32000) return nullptr;
    bool owned = false;
    if (state == nullptr) {
        state = static_cast<SirenDecoderState*>(std::malloc(sizeof(SirenDecoderState)));
        if (state == nullptr) return nullptr;
        owned = true;
    }
    // Caller memory may be uninitialised, so nothing in it is read; a record
    // passed in is the caller's from here on, even one init allocated before.
    std::memset(state, 0, sizeof(*state));
    state->sample_rate = sample_rate;
    state->frame_size = sample_rate == 16000 ? 320 : 640;
    state->number_of_regions = sample_rate == 16000 ? 14 : 28;
    set_bit_rate(state, bit_rate);
    for (int16_t& word : state->noise) word = 1;
    // Must follow the memset, which clears the tag; a caller's record keeps 0.
    if (owned) state->owner_tag = owner_tag_for(state);
    return state;
}

// Leaves the signal history alone, so the rate can change between two frames of a stream.
int siren_set_bit_rate(SirenDecoderState* state, int bit_rate) {
    if (state == nullptr || !bit_rate_ok(bit_rate)) return -1;
    set_bit_rate(state, bit_rate);
    return 0;
}

int siren_decode(SirenDecoderState* state, std::span<int16_t> out, std::span<const uint8_t> data) {
    if (state == nullptr || state->bytes_per_frame <= 0 || state->frame_size <= 0) return 0;
    const size_t frame_bytes = static_cast<size_t>(state->bytes_per_frame);
    const size_t frame_samples = static_cast<size_t>(state->frame_size);
    size_t frames = data.size() / frame_bytes;
    frames = std::min(frames, out.size() / frame_samples);
    // Keeps the sample count within the int that is returned.
    frames = std::min(frames, static_cast<size_t>(std::numeric_limits<int>::max()) / frame_samples);
    for (size_t f = 0; f < frames; ++f) {
        decode_one(state, out.data() + f * frame_samples, data.data() + f * frame_bytes, 0);
    }
    return static_cast<int>(frames * frame_samples);
}

int siren_decode(SirenDecoderState* state, int16_t* out, const uint8_t* data, int len) {
    if (state == nullptr || out == nullptr || data == nullptr || len <= 0) return 0;
    // Guards the division below, which runs before the span overload makes its own check.
    if (state->bytes_per_frame <= 0) return 0;
    const size_t frames = static_cast<size_t>(len) / static_cast<size_t>(state->bytes_per_frame);
    return siren_decode(state, std::span<int16_t>(out, frames * static_cast<size_t>(state->frame_size)),
                        std::span<const uint8_t>(data, static_cast<size_t>(len)));
}

int siren_fill_in(SirenDecoderState* state, int16_t* out, const uint8_t* data, int len) {
    if (state == nullptr || out == nullptr || len <= 0) return 0;
    // With the flag at 1 the data is not read, so it may be null, and one frame comes out whatever
    // len is.
    decode_one(state, out, data, 1);
    return state->frame_size;
}

int siren_decoder_release(SirenDecoderState* state) {
    if (state == nullptr) return 0;
    if (state->owner_tag != owner_tag_for(state)) return -1;
    state->owner_tag = 0;
    std::free(state);
    return 0;
}
