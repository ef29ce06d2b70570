// Packing of a frame's parameter words into the layouts the decoder reads:
// fields back to back, most significant bit first, the unused low bits of
// the last byte zero.
#include "codec/g729/internal.h"

namespace {

struct Layout {
    int count;
    int widths[18];
};

constexpr Layout kSid = {4, {1, 5, 4, 5}};
constexpr Layout k6k4 = {10, {8, 10, 8, 9, 2, 6, 4, 9, 2, 6}};
constexpr Layout k8k = {11, {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7}};
constexpr Layout k11k8Forward = {18, {2, 8, 10, 8, 1, 7, 7, 7, 7, 7, 7, 5, 7, 7, 7, 7, 7, 7}};
constexpr Layout k11k8Backward = {16, {2, 8, 1, 13, 10, 7, 7, 7, 7, 5, 13, 10, 7, 7, 7, 7}};

const Layout* layout_of(const G729FrameWords& words)
{
    switch (words.type) {
    case G729_FRAME_SID:
        return &kSid;
    case G729_FRAME_6K4:
        return &k6k4;
    case G729_FRAME_8K:
        return &k8k;
    case G729_FRAME_11K8:
        return words.backward ? &k11k8Backward : &k11k8Forward;
    default:
        return nullptr;
    }
}

}  // namespace

std::int32_t g729_pack_frame(const G729FrameWords& words, std::uint8_t* out)
{
    const Layout* layout = layout_of(words);
    if (layout == nullptr)
        return 0;
    int bits = 0;
    for (int f = 0; f < layout->count; ++f)
        bits += layout->widths[f];
    const int bytes = (bits + 7) / 8;
    // Fields enter an accumulator from the right and whole bytes leave it
    // from the left; a word's bits above its field's width are dropped.
    std::uint64_t pending = 0;
    int held = 0, at = 0;
    for (int f = 0; f < layout->count; ++f) {
        const int width = layout->widths[f];
        const auto value = static_cast<std::uint32_t>(words.words[f]) & ((1u << width) - 1u);
        pending = pending << width | value;
        held += width;
        while (held >= 8) {
            held -= 8;
            out[at++] = static_cast<std::uint8_t>(pending >> held);
        }
    }
    if (held > 0)
        out[at] = static_cast<std::uint8_t>(pending << (8 - held));
    return bytes;
}
