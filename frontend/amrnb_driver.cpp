#include "frontend/conversion.h"
#include "frontend/drivers.h"
#include "frontend/library_bounds.h"

#include <opencore-amrnb/interf_dec.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::size_t kFrameSamples = library_bounds::AMRNB_FRAME_SAMPLES;

// Speech bits of one frame by AMR frame type: the eight modes 4.75 to
// 12.2 kbit/s, the silence descriptor, then types without speech bits.
constexpr std::array<int, 16> AMR_FRAME_TYPE_BITS = {95, 103, 118, 134, 148, 159, 204, 244,
                                                     39, 0,   0,   0,   0,   0,   0,   0};

// The storage form the library decodes: one header byte (frame type in bits 6
// to 3, quality in bit 2) followed by the speech bits packed from the top.
using StorageFrame = std::array<std::uint8_t, 1 + 32>;

// Octet-aligned payload: a codec mode request byte, then a table-of-contents
// byte that doubles as the storage header, then the frame. A payload shorter
// than its frame type needs is read from a zero-filled copy so the library
// never reads past it.
bool from_octet_aligned(Payload f, StorageFrame& frame)
{
    if (f.size() < 2)
        return false;
    frame.fill(0);
    const std::size_t n = std::min(f.size() - 1, frame.size());
    std::memcpy(frame.data(), f.data() + 1, n);
    return true;
}

// Bandwidth-efficient payload: 4 bits of mode request, then F, 4 bits of frame
// type and Q, then the speech bits, all without byte alignment. The payload
// must be exactly as long as its frame type says.
bool from_bandwidth_efficient(Payload f, StorageFrame& frame)
{
    const std::size_t n = f.size();
    if (n < 2 || (f[0] & 0x08) != 0 || (f[1] & 0x40) == 0)
        return false;
    const int type = ((f[0] << 1) & 0x0f) | (f[1] >> 7);
    if (static_cast<std::size_t>((AMR_FRAME_TYPE_BITS[type] + 17) >> 3) != n || n > frame.size())
        return false;
    // Shift the speech bits two places up so they start at a byte boundary.
    frame.fill(0);
    for (std::size_t i = 1; i + 1 < n; ++i)
        frame[i] = static_cast<std::uint8_t>((f[i] << 2) | (f[i + 1] >> 6));
    frame[n - 1] = static_cast<std::uint8_t>(f[n - 1] << 2);
    frame[0] = static_cast<std::uint8_t>((type << 3) | 0x04);
    return true;
}

using AmrSession = Owned<void, Decoder_Interface_exit>;

int create(AmrSession& session, int)
{
    session.reset(Decoder_Interface_init());
    return 0;
}

// A payload the storage form cannot be made from gives a frame of zeros.
void decode(AmrSession& session, Payload payload, Pcm& out)
{
    // A frame type of 0 or 1 sent bandwidth-efficient with F = 0 also has a
    // zero low nibble and is read as octet-aligned, as peers expect.
    StorageFrame frame;
    const bool octet_aligned = (payload[0] & 0x0f) == 0;
    const bool usable =
        octet_aligned ? from_octet_aligned(payload, frame) : from_bandwidth_efficient(payload, frame);
    std::int16_t* samples = append_zeros(out, kFrameSamples);
    if (usable)
        Decoder_Interface_Decode(session.get(), frame.data(), samples, 0);
}

void silence(AmrSession&, Pcm& out)
{
    append_zeros(out, kFrameSamples);
}

constexpr Format<AmrSession> kFormat{
    .opening = Opening::MessagePerFile, .create = create, .decode = decode, .lost = silence};

}  // namespace

int decode_amrnb_dump(const char* source, const char* destination)
{
    return convert_payload_dump(source, destination, 0, kFormat);
}
