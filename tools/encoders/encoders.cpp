/*
 * Wraps the library encoders in one pattern: create a state, feed it consecutive blocks of speech,
 * trim each output buffer to the length the library reports, and release the state. An incomplete
 * last block is dropped, except for G.722, which takes the signal in a single call. The remaining
 * functions work on finished packets: two repack an AMR storage frame as an RTP payload, and
 * make_dump joins packets into one byte stream with a length before each.
 */
#include "tools/encoders/encoders.h"

#include <opencore-amrnb/interf_enc.h>
#include <opus/opus.h>
#include <spandsp.h>
#include <speex/speex.h>
extern "C" {
#include <gsm.h>
}

#include <algorithm>
#include <stdexcept>

namespace encoders {

// Frames gather in one bit buffer until the packet is full. A packet still incomplete at the end
// is not written: 8 frames at 3 to a packet give 2 packets, and the last 2 frames are lost.
std::vector<Bytes> speex_packets(const Pcm& pcm8k, int frames_per_packet, int quality)
{
    void* enc = speex_encoder_init(&speex_nb_mode);
    if (quality >= 0)
        speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &quality);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<Bytes> packets;
    Pcm frame(160);
    int in_packet = 0;
    for (std::size_t at = 0; at + 160 <= pcm8k.size(); at += 160) {
        // The library takes a pointer to mutable samples, so it works on a copy and the caller's
        // speech stays untouched.
        frame.assign(pcm8k.begin() + static_cast<long>(at), pcm8k.begin() + static_cast<long>(at) + 160);
        speex_encode_int(enc, frame.data(), &bits);
        if (++in_packet == frames_per_packet) {
            Bytes out(static_cast<std::size_t>(speex_bits_nbytes(&bits)) + 16);
            int n = speex_bits_write(&bits, reinterpret_cast<char*>(out.data()), static_cast<int>(out.size()));
            out.resize(static_cast<std::size_t>(n));
            packets.push_back(out);
            // Without the reset the next packet would begin with the frames already written.
            speex_bits_reset(&bits);
            in_packet = 0;
        }
    }
    speex_bits_destroy(&bits);
    speex_encoder_destroy(enc);
    return packets;
}

std::vector<Bytes> gsm_frames(const Pcm& pcm8k)
{
    gsm enc = gsm_create();
    std::vector<Bytes> frames;
    Pcm block(160);
    for (std::size_t at = 0; at + 160 <= pcm8k.size(); at += 160) {
        // Copied because gsm_encode, too, takes its samples through a non-const pointer.
        block.assign(pcm8k.begin() + static_cast<long>(at), pcm8k.begin() + static_cast<long>(at) + 160);
        Bytes out(33);
        gsm_encode(enc, block.data(), out.data());
        frames.push_back(out);
    }
    gsm_destroy(enc);
    return frames;
}

std::vector<Bytes> opus_packets(const Pcm& pcm, int rate, double frame_ms, int bitrate, int complexity)
{
    int error = 0;
    OpusEncoder* enc = opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &error);
    if (enc == nullptr)
        throw std::runtime_error("opus_encoder_create failed");
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate));
    if (complexity >= 0)
        opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(complexity));
    // Computed in floating point so that 2.5 ms works: 16000 * 2.5 / 1000 = 40 samples.
    const auto step = static_cast<std::size_t>(rate * frame_ms / 1000.0);
    std::vector<Bytes> packets;
    for (std::size_t at = 0; at + step <= pcm.size(); at += step) {
        Bytes out(4000);
        int n = opus_encode(enc, pcm.data() + at, static_cast<int>(step), out.data(), static_cast<int>(out.size()));
        if (n < 0)
            throw std::runtime_error("opus_encode failed");
        out.resize(static_cast<std::size_t>(n));
        packets.push_back(out);
    }
    opus_encoder_destroy(enc);
    return packets;
}

Bytes g722_stream(const Pcm& pcm16k, int bitrate)
{
    g722_encode_state_t* enc = g722_encode_init(nullptr, bitrate, G722_PACKED);
    // One byte per sample is more than enough, since each code covers two samples: at 64000 bit/s,
    // 320 samples give 160 bytes, and at 48000, with 6-bit codes packed, 120.
    Bytes out(pcm16k.size());
    int n = g722_encode(enc, out.data(), pcm16k.data(), static_cast<int>(pcm16k.size()));
    out.resize(static_cast<std::size_t>(n));
    g722_encode_free(enc);
    return out;
}

std::vector<Bytes> amrnb_frames(const Pcm& pcm8k, int mode)
{
    // The argument 0 turns discontinuous transmission off, so pauses are coded as speech frames as
    // well.
    void* enc = Encoder_Interface_init(0);
    std::vector<Bytes> frames;
    // The encoder filters the samples it is given in place, const or not, so
    // it gets a copy.
    short frame[160];
    for (std::size_t at = 0; at + 160 <= pcm8k.size(); at += 160) {
        std::copy_n(pcm8k.begin() + static_cast<long>(at), 160, frame);
        // Ample room: the largest mode has 244 speech bits, which makes 31 bytes plus the header.
        Bytes out(64);
        int n = Encoder_Interface_Encode(enc, static_cast<Mode>(mode), frame, out.data(), 0);
        out.resize(static_cast<std::size_t>(n));
        frames.push_back(out);
    }
    Encoder_Interface_exit(enc);
    return frames;
}

// The storage header becomes the table of contents, so the payload grows by just the mode request
// byte. The frame must hold at least its header. The mask 0x7C keeps the four type bits and the
// quality bit: a header of 0x3C (type 7, quality 1) passes unchanged.
Bytes amr_octet_aligned(const Bytes& storage)
{
    // Sized once and copied into: g++ 12 at -O3 mistakes the grow-then-insert
    // sequence for an out-of-bounds copy.
    Bytes out(storage.size() + 1);
    out[0] = 0xF0;  // no mode request
    out[1] = static_cast<std::uint8_t>(storage[0] & 0x7C);  // F = 0, type, Q
    std::copy(storage.begin() + 1, storage.end(), out.begin() + 2);
    return out;
}

Bytes amr_bandwidth_efficient(const Bytes& storage)
{
    // Speech bits by frame type; type 8 is the comfort noise frame. Types with 0 give a payload of
    // header bits alone.
    static const int kBits[16] = {95, 103, 118, 134, 148, 159, 204, 244, 39, 0, 0, 0, 0, 0, 0, 0};
    const int type = (storage[0] >> 3) & 0x0F;
    const int quality = (storage[0] >> 2) & 1;
    std::vector<int> bits = {1, 1, 1, 1, 0};  // mode request 15, F = 0
    for (int b = 3; b >= 0; --b)
        bits.push_back((type >> b) & 1);
    bits.push_back(quality);
    // Bits are read from the highest down, starting after the header byte: bit 9 is in storage[2]
    // under shift 6. The frame must hold all the bits its type calls for.
    for (int i = 0; i < kBits[type]; ++i)
        bits.push_back((storage[1 + i / 8] >> (7 - i % 8)) & 1);
    // Rounded up to whole bytes, with zeros as padding: type 7 has 10 header bits and 244 speech
    // bits, 254 in all, hence 32 bytes with 2 spare bits.
    Bytes out((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i)
        out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (bits[i] << (7 - i % 8)));
    return out;
}

Bytes make_dump(const std::vector<Bytes>& packets)
{
    Bytes dump;
    for (const Bytes& p : packets) {
        // The count is written low byte first: 300 bytes give 2C 01. It has 16 bits, so a packet
        // must stay below 65536 bytes.
        dump.push_back(static_cast<std::uint8_t>(p.size() & 0xff));
        dump.push_back(static_cast<std::uint8_t>((p.size() >> 8) & 0xff));
        dump.insert(dump.end(), p.begin(), p.end());
    }
    return dump;
}

}  // namespace encoders
