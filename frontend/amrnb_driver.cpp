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

// How long a payload carrying one frame of `type` is in each form.
constexpr std::size_t octet_aligned_bytes(int type)
{
    return 2 + static_cast<std::size_t>((AMR_FRAME_TYPE_BITS[type] + 7) >> 3);
}
constexpr std::size_t bandwidth_efficient_bytes(int type)
{
    // 4 bits of mode request and 6 of table of contents before the speech bits.
    return static_cast<std::size_t>((AMR_FRAME_TYPE_BITS[type] + 17) >> 3);
}

// Octet-aligned: a codec mode request byte (its low four bits reserved, zero),
// then a table-of-contents byte (F, 4 bits of frame type, Q, two zero padding
// bits) that doubles as the storage header, then the frame. F = 0: nothing
// follows the one frame.
bool whole_octet_aligned(Payload f)
{
    return f.size() >= 2 && (f[0] & 0x0f) == 0 && (f[1] & 0x83) == 0 &&
           f.size() == octet_aligned_bytes((f[1] >> 3) & 0x0f);
}

// Bandwidth-efficient: 4 bits of mode request, then F, 4 bits of frame type and
// Q, then the speech bits, all without byte alignment. Only a frame sent with
// Q = 1 is decoded.
int bandwidth_efficient_type(Payload f)
{
    return ((f[0] << 1) & 0x0f) | (f[1] >> 7);
}
bool whole_bandwidth_efficient(Payload f)
{
    return f.size() >= 2 && (f[0] & 0x08) == 0 && (f[1] & 0x40) != 0 &&
           f.size() == bandwidth_efficient_bytes(bandwidth_efficient_type(f));
}

// At 4.75 and 5.15 kbit/s a frame is as long in either form, and the
// bandwidth-efficient header leaves the octet-aligned reserved bits zero; the
// header bits still tell the two apart. Read as octet-aligned, a
// bandwidth-efficient frame of type 1 sets F, and one of type 0 with Q = 1
// sets the top bit of the frame type: a silence descriptor or a frame without
// speech, whose payload would be 7 or 2 bytes long, never 14. So no payload is
// a whole frame of both forms.
static_assert(octet_aligned_bytes(0) == bandwidth_efficient_bytes(0));
static_assert(octet_aligned_bytes(1) == bandwidth_efficient_bytes(1));
static_assert(octet_aligned_bytes(8) == 7 && octet_aligned_bytes(9) == 2);

// A payload shorter than its frame type needs is read from a zero-filled copy
// so the library never reads past it; bytes beyond the frame are ignored.
bool from_octet_aligned(Payload f, StorageFrame& frame)
{
    if (f.size() < 2)
        return false;
    frame.fill(0);
    const std::size_t n = std::min(f.size() - 1, frame.size());
    std::memcpy(frame.data(), f.data() + 1, n);
    return true;
}

// The payload must be exactly as long as its frame type says.
bool from_bandwidth_efficient(Payload f, StorageFrame& frame)
{
    if (!whole_bandwidth_efficient(f))
        return false;
    const std::size_t n = f.size();
    // Shift the speech bits two places up so they start at a byte boundary.
    frame.fill(0);
    for (std::size_t i = 1; i + 1 < n; ++i)
        frame[i] = static_cast<std::uint8_t>((f[i] << 2) | (f[i + 1] >> 6));
    frame[n - 1] = static_cast<std::uint8_t>(f[n - 1] << 2);
    frame[0] = static_cast<std::uint8_t>((bandwidth_efficient_type(f) << 3) | 0x04);
    return true;
}

// An octet-aligned frame cut short is still decoded, from a zero-filled copy.
bool octet_aligned_cut_short(Payload f)
{
    return f.size() >= 2 && (f[0] & 0x0f) == 0 && (f[1] & 0x83) == 0 &&
           f.size() < octet_aligned_bytes((f[1] >> 3) & 0x0f);
}

bool takes(Payload payload)
{
    return whole_octet_aligned(payload) || whole_bandwidth_efficient(payload) || octet_aligned_cut_short(payload);
}

enum class PayloadForm { Undecided, OctetAligned, BandwidthEfficient };

struct AmrSession {
    Owned<void, Decoder_Interface_exit> state;
    // The form most of the stream's whole frames show.
    PayloadForm stream_form = PayloadForm::Undecided;
};

int create(AmrSession& session, int)
{
    session.state.reset(Decoder_Interface_init());
    return 0;
}

// Counts over the whole source which form its payloads show, up to the first
// count group that does not fit, as the conversion walks them.
void learn_stream_form(AmrSession& session, Payload source, Walk)
{
    std::size_t octet_aligned = 0;
    std::size_t bandwidth_efficient = 0;
    walk_count_groups(source, NegativeCount::Damaged, [&](Payload payload) {
        octet_aligned += whole_octet_aligned(payload) ? 1 : 0;
        bandwidth_efficient += whole_bandwidth_efficient(payload) ? 1 : 0;
    });
    session.stream_form = octet_aligned > bandwidth_efficient   ? PayloadForm::OctetAligned
                          : bandwidth_efficient > octet_aligned ? PayloadForm::BandwidthEfficient
                                                                : PayloadForm::Undecided;
}

// A whole frame of one form is read in it. Any other payload is read in the
// stream's form, or, in a stream that shows none, by its reserved bits: zero
// for octet-aligned.
bool read_octet_aligned(const AmrSession& session, Payload payload)
{
    const bool octet_aligned = whole_octet_aligned(payload);
    if (octet_aligned != whole_bandwidth_efficient(payload))
        return octet_aligned;
    if (session.stream_form != PayloadForm::Undecided)
        return session.stream_form == PayloadForm::OctetAligned;
    return (payload[0] & 0x0f) == 0;
}

// A payload the storage form cannot be made from is refused; as a lost
// packet it gives a frame of zeros.
bool decode(AmrSession& session, Payload payload, Pcm& out)
{
    StorageFrame frame;
    const bool usable = read_octet_aligned(session, payload) ? from_octet_aligned(payload, frame)
                                                             : from_bandwidth_efficient(payload, frame);
    if (!usable)
        return false;
    Decoder_Interface_Decode(session.state.get(), frame.data(), append_zeros(out, kFrameSamples), 0);
    return true;
}

void silence(AmrSession&, Pcm& out)
{
    append_zeros(out, kFrameSamples);
}

// A payload it takes holds one frame, whole or cut short, and nothing after
// it: there are no bytes after the last frame to count.
constexpr Format<AmrSession> kFormat{.keyword = "amrnb",
                                      .opening = Opening::MessagePerFile,
                                      .create = create,
                                      .start = learn_stream_form,
                                      .takes = takes,
                                      .takes_what = "a whole AMR-NB frame in either payload form, or an octet-aligned one cut short",
                                      .decode = decode,
                                      .lost = silence};

}  // namespace

int decode_amrnb_dump(const char* source, const char* destination)
{
    return convert_payload_dump(source, destination, 0, kFormat);
}
