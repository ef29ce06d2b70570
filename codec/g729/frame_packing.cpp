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
    for (int i = 0; i < bytes; ++i)
        out[i] = 0;
    int at = 0;
    for (int f = 0; f < layout->count; ++f) {
        const auto value = static_cast<std::uint32_t>(words.words[f]);
        for (int b = layout->widths[f] - 1; b >= 0; --b, ++at)
            if ((value >> b) & 1u)
                out[at >> 3] = static_cast<std::uint8_t>(out[at >> 3] | (0x80u >> (at & 7)));
    }
    return bytes;
}
