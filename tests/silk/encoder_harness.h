// The SILK encoder and decoder as the tests drive them: each in a
// heap block of the size it reports, one call at a time.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/silk/internal.h"
#include "codec/silk/silk.h"

namespace silktest {

using Bytes = std::vector<std::uint8_t>;

struct Encoder {
    SilkEncoderState* st = nullptr;
    SilkEncoderControl ctl{};

    Encoder() {
        std::int32_t size = 0;
        silk_encoder_size(&size);
        st = static_cast<SilkEncoderState*>(std::malloc(static_cast<std::size_t>(size)));
        silk_encoder_init(st, &ctl);
    }
    // The usual settings: 20 ms packets at `api_rate`, up to 24 kHz inside.
    Encoder(std::int32_t api_rate, std::int32_t bitrate, std::int32_t complexity = 2) : Encoder() {
        ctl = {api_rate, 24000, api_rate / 50, bitrate, 0, complexity, 0, 0};
    }
    ~Encoder() { std::free(st); }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    struct Result {
        std::int32_t code;
        Bytes packet;
    };
    Result encode(const std::int16_t* pcm, std::int32_t count, std::int16_t capacity = 2048) {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(capacity > 0 ? capacity : 1));
        std::int16_t bytes = capacity;
        const std::int32_t r = silk_encode(st, &ctl, pcm, count, buffer.data(), &bytes);
        buffer.resize(bytes > 0 ? static_cast<std::size_t>(bytes) : 0);
        return {r, buffer};
    }
    Result encode(const std::vector<std::int16_t>& pcm, std::size_t at, std::int32_t count,
                  std::int16_t capacity = 2048) {
        return encode(pcm.data() + at, count, capacity);
    }
};

struct Decoder {
    SilkDecoderState* st = nullptr;
    SilkDecoderControl ctl{};

    explicit Decoder(std::int32_t api_rate) {
        std::int32_t size = 0;
        silk_decoder_size(&size);
        st = static_cast<SilkDecoderState*>(std::malloc(static_cast<std::size_t>(size)));
        ctl.api_rate = api_rate;
        ctl.packet_frames = 1;
        silk_decoder_init(st);
    }
    ~Decoder() { std::free(st); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    void copy_from(const Decoder& other) {
        std::memcpy(st, other.st, sizeof(SilkDecoderState));
        ctl = other.ctl;
    }

    struct Call {
        std::int32_t result;
        std::vector<std::int16_t> pcm;
        std::int32_t more;
    };
    // One call; the output buffer starts filled with a pattern, so a call
    // that writes past its reported count shows.
    Call call(const Bytes& payload, std::int32_t lost = 0) {
        std::vector<std::int16_t> out(1000, 0x5A5A);
        std::int16_t n = -1;
        const std::int32_t r = silk_decode_next_frame(st, &ctl, lost, payload.data(),
                                                      static_cast<std::int32_t>(payload.size()), out.data(), &n);
        out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return {r, out, ctl.more_frames};
    }

    // The driver's walk over one packet (an empty one is lost).  `frame` sees
    // every decoded frame's synthesis before the output high-pass, and
    // `results` receives the result of every call.
    template <typename Frame>
    std::vector<std::int16_t> packet(const Bytes& payload, Frame frame, std::vector<std::int32_t>* results = nullptr) {
        const std::int32_t lost = payload.empty() ? 1 : 0;
        std::int32_t allowed = lost ? ctl.packet_frames : 5;
        std::vector<std::int16_t> pcm;
        int index = 0;
        do {
            const Call c = call(payload, lost);
            if (results) results->push_back(c.result);
            frame(index++, std::vector<std::int16_t>(st->history, st->history + st->frame_length));
            pcm.insert(pcm.end(), c.pcm.begin(), c.pcm.end());
        } while (ctl.more_frames && --allowed > 0);
        return pcm;
    }
    std::vector<std::int16_t> packet(const Bytes& payload, std::vector<std::int32_t>* results = nullptr) {
        return packet(payload, [](int, const std::vector<std::int16_t>&) {}, results);
    }
};

// Packets of one, two and three 20 ms frames in turn (up to `most` frames)
// from `pcm`, coded at the internal rate `khz` (the API rate too), one call
// per packet.
inline std::vector<Bytes> packets_in_turns(const std::vector<std::int16_t>& pcm, std::int32_t khz,
                                          std::int32_t bitrate, std::size_t most = 3) {
    Encoder enc(1000 * khz, bitrate);
    enc.ctl.max_internal_rate = 1000 * khz;
    std::vector<Bytes> packets;
    const std::size_t frame = static_cast<std::size_t>(20 * khz);
    for (std::size_t at = 0, n = 1; at + n * frame <= pcm.size(); at += n * frame, n = n % most + 1) {
        enc.ctl.packet_samples = static_cast<std::int32_t>(n * frame);
        packets.push_back(enc.encode(pcm, at, enc.ctl.packet_samples).packet);
    }
    return packets;
}

// The redundant copy of the packet before that `packet` carries (empty when none).
inline Bytes fec_copy(const Bytes& packet) {
    std::vector<std::uint8_t> out(1024);
    std::int16_t n = 0;
    silk_find_fec_payload(packet.data(), static_cast<std::int32_t>(packet.size()), 1, out.data(), &n);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

}  // namespace silktest
