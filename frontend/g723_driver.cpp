#include "frontend/drivers.h"
#include "frontend/formats.h"

#include <algorithm>
#include <cstdio>

namespace {

int create(G723Session& session, int)
{
    std::int32_t bytes = 0;
    g723_decoder_size(&bytes);
    session.state.reset(static_cast<G723DecoderState*>(aligned_alloc32(bytes)));
    if (session.state == nullptr) {
        std::fprintf(stderr, "Cannot allocate %d bytes for the G.723.1 decoder.\n", bytes);
        return 1;
    }
    g723_decoder_init(session.state.get(), 0);  // post-filter off
    return 0;
}

// Whether the first frame fits: the decoder steps over a payload whose first
// frame ends past it.
bool takes(Payload payload)
{
    return payload.size() >= static_cast<std::size_t>(G723_FRAME_BYTES[payload[0] & 3]);
}

// Frames lie back to back; each one's first byte gives its length. A frame
// that would end past the group is not decoded and ends it.
std::size_t whole_frames_end(Payload payload)
{
    std::size_t at = 0;
    while (at < payload.size()) {
        const auto length = static_cast<std::size_t>(G723_FRAME_BYTES[payload[at] & 3]);
        if (at + length > payload.size())
            break;
        at += length;
    }
    return at;
}

std::size_t bytes_after_frames(Payload payload)
{
    return payload.size() - whole_frames_end(payload);
}

// The codec fails a frame only for a damaged state, which gives zeros; a
// packet of such frames alone is refused.
bool decode(G723Session& session, Payload payload, Pcm& out)
{
    const std::size_t start = out.size();
    const std::size_t end = whole_frames_end(payload);
    std::size_t frames = 0;
    bool decoded = false;
    for (std::size_t at = 0; at < end; at += static_cast<std::size_t>(G723_FRAME_BYTES[payload[at] & 3])) {
        std::int16_t* samples = append_zeros(out, G723_FRAME_SAMPLES);
        if (g723_decode_frame(session.state.get(), payload.data() + at, 0, samples) == CODEC_OK)
            decoded = true;
        else
            std::fill_n(samples, G723_FRAME_SAMPLES, 0);
        ++frames;
    }
    if (frames > 0 && !decoded) {
        out.resize(start);
        return false;
    }
    session.last.received(frames);
    return true;
}

// Silence for as many frames as the last packet held.
void silence(G723Session& session, Pcm& out)
{
    append_zeros(out, session.last.frames * G723_FRAME_SAMPLES);
}

}  // namespace

const Format<G723Session> G723_FORMAT{
    .keyword = "g723",
    .set_up = SetUp::AfterReading,
    .create = create,
    .takes = takes,
    .takes_what = "a whole first frame, of 24, 20, 4 or 1 bytes as the low two bits of its first byte say",
    .bytes_after_frames = bytes_after_frames,
    .decode = decode,
    .lost = silence};

int decode_g723_dump(const char* source, const char* destination)
{
    return convert_payload_dump(source, destination, 0, G723_FORMAT);
}
