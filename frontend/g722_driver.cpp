#include "frontend/conversion.h"
#include "frontend/drivers.h"
#include "frontend/library_bounds.h"

#include <spandsp.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr char kKeyword[] = "g722";
constexpr std::size_t kChunkBytes = 320;
constexpr char kBadRate[] = "Invalid bit rate selected. Only 48000, 56000 and 64000 are valid.\n";

struct G722Session {
    Owned<g722_decode_state_t, g722_decode_free> state;
    int bit_rate = 0;
    // What the stream holds and what has come out of it, for the flush.
    std::size_t bytes_in = 0;
    std::size_t samples_out = 0;
};

// The library maps 48000 and 56000 to 6- and 7-bit codes and anything else to
// 64 kbit/s, so decoding goes on after the warning.
int check_rate(int rate)
{
    if (rate != 48000 && rate != 56000 && rate != 64000)
        std::fwrite(kBadRate, 1, sizeof kBadRate - 1, stderr);
    return 0;
}

int create(G722Session& session, int rate)
{
    session.state.reset(g722_decode_init(nullptr, rate, G722_PACKED));
    session.bit_rate = rate;
    if (session.state == nullptr) {
        std::fprintf(stderr, "Cannot set up the G.722 decoder.\n");
        return 1;
    }
    return 0;
}

// Any bytes are G.722 code words, so no chunk is refused.
bool decode(G722Session& session, Payload chunk, Pcm& out)
{
    const std::size_t at = out.size();
    append_decoded(out, library_bounds::g722_max_samples(chunk.size(), session.bit_rate), kKeyword,
                   [&](std::int16_t* room) {
                       return g722_decode(session.state.get(), room, chunk.data(), static_cast<int>(chunk.size()));
                   });
    session.bytes_in += chunk.size();
    session.samples_out += out.size() - at;
    return true;
}

// The decoder reads a byte only when its carried bits hold less than a code
// word, and stops when the bytes run out, so a stream can end with one whole
// 6- or 7-bit code word still carried. One zero byte more brings it out,
// followed by a code word made of that padding, which is dropped.
void flush(G722Session& session, Pcm& out)
{
    const std::size_t held = library_bounds::g722_stream_samples(session.bytes_in, session.bit_rate);
    if (session.samples_out >= held)
        return;
    const std::uint8_t padding[1] = {0};
    const std::size_t at = out.size();
    append_decoded(out, library_bounds::g722_max_samples(1, session.bit_rate), kKeyword,
                   [&](std::int16_t* room) { return g722_decode(session.state.get(), room, padding, 1); });
    out.resize(std::min(out.size(), at + held - session.samples_out));
}

constexpr Format<G722Session> kFormat{.keyword = kKeyword,
                                      .check_rate = check_rate,
                                      .set_up = SetUp::AfterTesting,
                                      .create = create,
                                      .chunk_bytes = kChunkBytes,
                                      .decode = decode,
                                      .flush = flush};

}  // namespace

int decode_g722_dump(const char* source, const char* destination, int rate)
{
    return convert_payload_dump(source, destination, rate, kFormat);
}
