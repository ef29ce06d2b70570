#include "tools/encoders/codec_payloads.h"

#include "tools/encoders/g723/frame_packer.h"
#include "tools/encoders/g729/frame_packer.h"
#include "tools/encoders/g7221/frame_writer.h"
#include "tools/encoders/ilbc/mini_encoder.h"
#include "tools/encoders/isac/packer.h"

#include "codec/silk/silk.h"

#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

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

std::vector<Bytes> silk_packets(const std::vector<std::int16_t>& pcm, const SilkSettings& settings)
{
    std::int32_t size = 0;
    silk_encoder_size(&size);
    const std::unique_ptr<SilkEncoderState, void (*)(void*)> state(
        static_cast<SilkEncoderState*>(std::malloc(static_cast<std::size_t>(size))), std::free);
    SilkEncoderControl control;
    silk_encoder_init(state.get(), &control);
    control = {settings.api_rate, settings.max_internal_rate, settings.api_rate * settings.packet_ms / 1000,
               settings.bitrate, settings.loss_percent, settings.complexity, settings.fec, settings.dtx};
    const auto step = static_cast<std::size_t>(control.packet_samples);
    std::vector<Bytes> packets;
    std::uint8_t buffer[2 * 1024];
    for (std::size_t at = 0; at + step <= pcm.size(); at += step) {
        std::int16_t bytes = sizeof(buffer);
        const std::int32_t r = silk_encode(state.get(), &control, pcm.data() + at, static_cast<std::int32_t>(step),
                                           buffer, &bytes);
        if (r != 0)
            throw std::runtime_error("silk_encode failed: " + std::to_string(r));
        packets.emplace_back(buffer, buffer + bytes);
    }
    return packets;
}

std::vector<Bytes> isac_packets(const std::vector<std::int16_t>& pcm32k)
{
    IsacTestPacker packer;
    std::vector<Bytes> packets;
    for (std::size_t at = 0, i = 0; at + 960 <= pcm32k.size(); at += 960, ++i) {
        IsacPackerOptions options;
        options.upper_khz = 16;
        options.voiced = i % 3 != 0;
        packets.push_back(packer.encode(pcm32k.data() + at, options));
    }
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
