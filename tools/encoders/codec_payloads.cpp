#include "tools/encoders/codec_payloads.h"

#include "tools/encoders/g723/frame_packer.h"
#include "tools/encoders/g729/frame_packer.h"
#include "tools/encoders/g7221/frame_writer.h"
#include "tools/encoders/ilbc/mini_encoder.h"
#include "tools/encoders/silk/speech_encoder.h"

#include "codec/isac/isac.h"

#include <random>

namespace codec_payloads {

std::vector<Bytes> g729_frames(int count)
{
    std::mt19937 rng(729);
    auto r = [&](int bits) { return static_cast<std::uint32_t>(rng() & ((1u << bits) - 1)); };
    // Gain indices that keep random parameters at speech-like levels.
    constexpr std::uint32_t kGains[] = {4, 14, 50, 79};
    auto gain = [&] { return kGains[rng() % 4]; };
    std::vector<Bytes> frames;
    for (int i = 0; i < count; ++i) {
        g729test::Frame8k f{r(8), r(10), 60 + r(6), r(13), r(4), gain(), r(5), r(13), r(4), gain()};
        frames.push_back(g729test::pack_8k(f));
    }
    return frames;
}

std::vector<Bytes> g723_frames(int count)
{
    std::vector<Bytes> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back(g723test::pack_active(g723test::voiced_fields(i % 2, static_cast<std::uint32_t>(i + 1))));
    return frames;
}

Bytes ilbc_stream(const std::vector<std::int16_t>& pcm8k)
{
    const std::vector<float> speech(pcm8k.begin(), pcm8k.end());
    return mini_encode_signal(speech, 30);
}

std::vector<Bytes> silk_packets(const std::vector<std::int16_t>& pcm, int khz)
{
    return silktest::encode_speech_closed_loop(pcm, khz, 0);
}

std::vector<Bytes> isac_packets(const std::vector<std::int16_t>& pcm, int rate, int bits_per_second)
{
    IsacInstance* inst = nullptr;
    isac_create(&inst);
    isac_set_encoder_rate(inst, rate / 1000);
    isac_encoder_init(inst, bits_per_second > 0 ? 1 : 0);
    if (bits_per_second > 0)
        isac_set_rate_and_frame(inst, bits_per_second, 30);
    const auto step = static_cast<std::size_t>(rate / 100);
    std::vector<Bytes> packets;
    std::uint8_t out[ISAC_ENCODE_BUFFER_BYTES];
    for (std::size_t at = 0; at + step <= pcm.size(); at += step) {
        const int n = isac_encode(inst, pcm.data() + at, out);
        if (n > 0)
            packets.emplace_back(out, out + n);
        else if (n < 0)
            packets.emplace_back();  // written as a lost packet
    }
    isac_free(inst);
    return packets;
}

std::vector<Bytes> siren_frames(const std::vector<std::int16_t>& pcm, int rate)
{
    sirentest::FrameLayout layout;
    layout.sample_rate = rate;
    sirentest::ToyEncoder encoder(layout);
    const auto step = static_cast<std::size_t>(rate / 50);
    std::vector<Bytes> frames;
    for (std::size_t at = 0; at + step <= pcm.size(); at += step)
        frames.push_back(encoder.encode(pcm.data() + at));
    return frames;
}

}  // namespace codec_payloads
