// Writes the seed corpus of every fuzz target into OUT/<target>/: for the
// decoders, the bundled samples and our own encoders' frames cut into short
// runs of packets, and small hand-built packets for the settings and frame
// types those do not reach; for the converter target, short heads of the
// sample files; for the encoders, recorded speech behind settings that reach
// their modes. The build runs it:
//   make_seeds SAMPLES_FOLDER OUT_FOLDER
#include "codec/g723/g723.h"
#include "codec/g729/g729.h"
#include "fuzz/fuzz_support.h"
#include "tools/encoders/codec_payloads.h"
#include "tools/encoders/g7221/frame_writer.h"
#include "tools/encoders/ilbc/mini_encoder.h"
#include "tools/encoders/speech.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Packets = std::vector<Bytes>;

// Enough packets for a decoder to settle and reach its later paths, few enough
// to keep each run of the target short.
constexpr std::size_t kPacketsPerSeed = 12;
constexpr std::size_t kSeedsPerSource = 3;
constexpr std::size_t kDriverSeedBytes = 2048;

fs::path g_out;
fs::path g_samples;

Bytes read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "make_seeds: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The count groups of a payload dump; an empty packet is a lost one.
Packets read_dump(const std::string& name)
{
    const Bytes dump = read_file(g_samples / name);
    Packets packets;
    for (std::size_t at = 0; at + 2 <= dump.size();) {
        const auto count = static_cast<std::size_t>(dump[at] | (dump[at + 1] << 8));
        at += 2;
        if (count > dump.size() - at)
            break;
        packets.emplace_back(dump.begin() + static_cast<std::ptrdiff_t>(at),
                             dump.begin() + static_cast<std::ptrdiff_t>(at + count));
        at += count;
    }
    return packets;
}

Packets split(const Bytes& stream, std::size_t frame_bytes)
{
    Packets frames;
    for (std::size_t at = 0; at + frame_bytes <= stream.size(); at += frame_bytes)
        frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(at + frame_bytes));
    return frames;
}

void save(const std::string& target, const std::string& name, const Bytes& input)
{
    const fs::path dir = g_out / target;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
}

// Runs of packets from the start, the middle and the end of `packets`, each
// behind `settings`; every packet first gets `prefix` when one is given.
void save_runs(const std::string& target, const std::string& name, std::uint8_t settings, const Packets& packets,
               const Bytes& prefix = {})
{
    for (std::size_t seed = 0; seed < kSeedsPerSource && !packets.empty(); ++seed) {
        const std::size_t span = std::min(kPacketsPerSeed, packets.size());
        const std::size_t first = (packets.size() - span) * seed / (kSeedsPerSource - 1);
        Bytes input{settings};
        for (std::size_t i = first; i < first + span; ++i) {
            Bytes packet = prefix;
            packet.insert(packet.end(), packets[i].begin(), packets[i].end());
            fuzz::append_packet(input, packet);
        }
        save(target, name + "-" + std::to_string(seed), input);
        if (packets.size() <= kPacketsPerSeed)
            break;
    }
}

// Speech at 8 kHz (or `rate`; the recording's first words, without the quiet
// before them), then quiet noise and digital silence: with VAD on, the
// encoders turn the pause into SID and untransmitted frames.
std::vector<std::int16_t> speech_then_silence(double speech_seconds, double pause_seconds, int rate = 8000)
{
    const auto lead_in = static_cast<std::size_t>(rate * 45 / 100);
    std::vector<std::int16_t> pcm = speech::at_rate(rate, 0.45 + speech_seconds);
    pcm.erase(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(lead_in));
    std::mt19937 rng(8000);
    const auto half = static_cast<std::size_t>(pause_seconds * rate / 2);
    for (std::size_t i = 0; i < half; ++i)
        pcm.push_back(static_cast<std::int16_t>(static_cast<int>(rng() % 17) - 8));
    pcm.resize(pcm.size() + half, 0);
    return pcm;
}

// First byte of a G.729 packet in the target's framing: the frame type plus 2.
std::uint8_t g729_type(G729FrameType type)
{
    return static_cast<std::uint8_t>(type + 2);
}

// G.729 frames through the layer's encode operation, each behind its type
// byte: the coding mode of frame i is modes[i % modes.size()].
Packets g729_encode(const std::vector<std::int16_t>& pcm, const std::vector<std::int32_t>& modes, bool vad)
{
    const CodecFunctions* codec = g729_codec_functions();
    CodecInfo info{};
    codec->get_info(nullptr, &info);
    info.options->direction = CODEC_DIRECTION_ENCODE;
    info.options->modes.vad = vad ? 1 : 0;
    MemBank bank{};
    codec->mem_alloc(info.options, &bank);
    std::vector<std::uint32_t> memory((static_cast<std::size_t>(bank.size) + 3) / 4);
    bank.memory = memory.data();
    CodecHandle handle = nullptr;
    codec->init(info.options, &bank, &handle);

    static constexpr std::size_t kBytes[5] = {0, 2, 8, 10, 15};
    Packets packets;
    for (std::size_t at = 0, i = 0; at + G729_FRAME_SAMPLES <= pcm.size(); at += G729_FRAME_SAMPLES, ++i) {
        std::uint8_t bits[G729_MAX_FRAME_BYTES] = {};
        Bitstream out{bits, G729_MAX_FRAME_BYTES, G729_FRAME_UNTRANSMITTED, 0};
        PcmStream in{const_cast<std::int16_t*>(pcm.data() + at), g729_pcm_frame_bytes(), {8000, 0},
                     modes[i % modes.size()]};
        if (codec->encode(handle, &in, &out) != CODEC_OK) {
            std::fprintf(stderr, "make_seeds: the G.729 encoder failed\n");
            std::exit(1);
        }
        Bytes packet{g729_type(out.frame_type)};
        packet.insert(packet.end(), bits, bits + kBytes[out.frame_type]);
        packets.push_back(packet);
    }
    return packets;
}

void g729_seeds()
{
    const Packets sample = read_dump("g729.dump");
    Packets sample_typed;
    for (const Bytes& frame : sample) {
        sample_typed.push_back({g729_type(G729_FRAME_8K)});
        sample_typed.back().insert(sample_typed.back().end(), frame.begin(), frame.end());
    }
    // 70 frames: 30 of speech, then the pause.
    const std::vector<std::int16_t> pcm = speech_then_silence(0.3, 0.4);
    // Every coding mode alone, then all four taking turns every third frame;
    // with VAD on, the pauses bring SID and untransmitted frames.
    std::vector<Packets> encoded;
    for (std::int32_t mode = G729_MODE_8K; mode <= G729_MODE_11K8; ++mode)
        encoded.push_back(g729_encode(pcm, {mode}, true));
    encoded.push_back(g729_encode(pcm, {0, 0, 0, 3, 3, 3, 2, 2, 2, 1, 1, 1}, true));
    // Erasures in speech, at the pause and in comfort noise. Seeds start in
    // speech, at the pause and in its silence.
    for (Packets& packets : encoded)
        for (std::size_t i : {5, 33, 62})
            packets[i].clear();
    for (std::uint8_t variant = 0; variant < 5; ++variant) {
        const auto v = std::to_string(variant);
        save_runs("g729_decoder", "sample-v" + v, variant, sample_typed);
        for (std::size_t m = 0; m < encoded.size(); ++m)
            save_runs("g729_decoder", "mode" + std::to_string(m) + "-v" + v, variant, encoded[m]);
    }
    // The converter's own set-up: flush-to-zero on.
    save_runs("g729_decoder", "sample-ftz", 0x80, sample_typed);
}

void g723_seeds()
{
    const Packets sample = read_dump("g723.dump");
    // 70 frames: 30 of speech, then the pause.
    const std::vector<std::int16_t> pcm = speech_then_silence(0.9, 1.2);
    // Each rate alone and both taking turns every second frame, with VAD on.
    std::vector<Packets> encoded;
    for (int rate : {G723_RATE_63, G723_RATE_53})
        encoded.push_back(codec_payloads::g723_frames(pcm, rate, G723_MODE_VAD | G723_MODE_HIGHPASS));
    encoded.push_back(codec_payloads::g723_frames(pcm, G723_RATE_63, G723_MODE_VAD, 2));
    for (Packets& packets : encoded) {
        for (std::size_t i : {5, 33, 62})
            packets[i].clear();
        // Two frames in one packet, as a dump may hold them.
        packets[8].insert(packets[8].end(), packets[9].begin(), packets[9].end());
        packets.erase(packets.begin() + 9);
    }
    for (std::uint8_t postfilter = 0; postfilter < 2; ++postfilter) {
        const auto pf = std::to_string(postfilter);
        save_runs("g723_decoder", "sample-pf" + pf, postfilter, sample);
        for (std::size_t r = 0; r < encoded.size(); ++r)
            save_runs("g723_decoder", "rate" + std::to_string(r) + "-pf" + pf, postfilter, encoded[r]);
    }
}

void g7221_seeds()
{
    auto settings = [](int bit_rate, int sample_rate) {
        return static_cast<std::uint8_t>(((bit_rate - 16000) / 800) << 1 | (sample_rate == 32000 ? 1 : 0));
    };
    save_runs("g7221_decoder", "sample", settings(32000, 16000), read_dump("siren-16000.dump"));
    for (int sample_rate : {16000, 32000}) {
        const auto pcm = speech::at_rate(sample_rate, 0.3);
        for (int bit_rate : {16000, 24000, 32000, 48000}) {
            sirentest::ToyEncoder encoder({bit_rate, sample_rate});
            Packets frames;
            for (std::size_t at = 0; at + static_cast<std::size_t>(sample_rate / 50) <= pcm.size();
                 at += static_cast<std::size_t>(sample_rate / 50))
                frames.push_back(encoder.encode(pcm.data() + at));
            // Two frames in one packet, as the converter hands them over.
            frames[3].insert(frames[3].end(), frames[4].begin(), frames[4].end());
            frames[5].clear();
            save_runs("g7221_decoder", "toy-" + std::to_string(sample_rate) + "-" + std::to_string(bit_rate),
                      settings(bit_rate, sample_rate), frames);
        }
    }
}

void ilbc_seeds()
{
    const Packets sample = split(read_file(g_samples / "ilbc.raw"), 50);
    const auto pcm = speech::at_rate(8000, 0.5);
    Packets short_frames = split(mini_encode_signal(std::vector<float>(pcm.begin(), pcm.end()), 20), 38);
    short_frames[6].clear();
    for (std::uint8_t enhancer = 0; enhancer < 2; ++enhancer) {
        const auto e = std::to_string(enhancer);
        save_runs("ilbc_decoder", "sample-30ms-e" + e, static_cast<std::uint8_t>(enhancer << 1), sample);
        save_runs("ilbc_decoder", "mini-20ms-e" + e, static_cast<std::uint8_t>(enhancer << 1 | 1), short_frames);
    }
}

void silk_seeds()
{
    // Output rates in the target's order: 8, 12, 16, 24, 32, 44.1, 48 kHz.
    const Packets sample = read_dump("silk-24000.dump");
    for (std::uint8_t rate = 0; rate < 7; ++rate)
        save_runs("silk_decoder", "sample-r" + std::to_string(rate), rate, sample);
    for (int khz : {8, 12, 16}) {
        codec_payloads::SilkSettings settings;
        settings.api_rate = settings.max_internal_rate = khz * 1000;
        settings.bitrate = 12000 + 1000 * khz;
        Packets packets = codec_payloads::silk_packets(speech::at_rate(khz * 1000, 0.5), settings);
        packets[4].clear();
        const auto rate = static_cast<std::uint8_t>(khz == 8 ? 0 : khz == 12 ? 1 : 2);
        save_runs("silk_decoder", "speech-" + std::to_string(khz) + "k", rate, packets);
        // Internal and output rates apart: the resampler's paths.
        save_runs("silk_decoder", "speech-" + std::to_string(khz) + "k-at48", 6, packets);
    }
}

void isac_seeds()
{
    Packets sample = read_dump("isac-32000.dump");
    save_runs("isac_decoder", "sample-32k", 1, sample);
    save_runs("isac_decoder", "sample-16k", 0, sample);
    save_runs("isac_decoder", "sample-bwe-redundant", 1 | 4 | 8, sample);
    sample[3].clear();
    save_runs("isac_decoder", "sample-losses", 1 | 2, sample);
}

// An encoder target's input: its settings, then the samples.
void save_pcm(const std::string& target, const std::string& name, Bytes settings,
              const std::vector<std::int16_t>& pcm)
{
    for (std::int16_t x : pcm) {
        settings.push_back(static_cast<std::uint8_t>(x & 0xFF));
        settings.push_back(static_cast<std::uint8_t>((x >> 8) & 0xFF));
    }
    save(target, name, settings);
}

// Signals no microphone gives, `seconds` of each at `rate`, one after the
// other: a full-scale sweep, a square wave, alternating extremes, full-scale
// DC, full-scale noise, an impulse train and clipped speech.
std::vector<std::int16_t> hostile_medley(int rate, double seconds)
{
    const auto n = static_cast<std::size_t>(rate * seconds);
    std::mt19937 rng(static_cast<std::mt19937::result_type>(rate));
    const std::vector<std::int16_t> speech = speech::at_rate(rate, 0.45 + seconds);
    std::vector<std::int16_t> pcm;
    auto add = [&](auto sample) {
        for (std::size_t k = 0; k < n; ++k)
            pcm.push_back(static_cast<std::int16_t>(std::clamp<long>(sample(k), -32768, 32767)));
    };
    add([&](std::size_t k) {
        const double t = static_cast<double>(k) / rate;
        const double f0 = 50.0, f1 = rate / 2.0;
        return std::lround(32767 * std::sin(2 * M_PI * (f0 * t + (f1 - f0) * t * t / (2 * seconds))));
    });
    add([&](std::size_t k) { return (k / static_cast<std::size_t>(rate / 400)) % 2 ? 32767L : -32768L; });
    add([](std::size_t k) { return k % 2 ? 32767L : -32768L; });
    add([](std::size_t) { return -32768L; });
    add([&](std::size_t) { return static_cast<long>(rng() % 65536) - 32768; });
    add([](std::size_t k) { return k % 97 == 0 ? 32767L : 0L; });
    add([&](std::size_t k) { return 8L * speech[k + static_cast<std::size_t>(0.45 * rate)]; });
    return pcm;
}

// Settings as fuzz/g729_encoder.cpp reads them: byte 0, then the coding
// modes (two bits a frame) and the VAD flags (one bit a frame) as repeated
// bytes.
void g729_encoder_seeds()
{
    const std::vector<std::int16_t> pcm = speech_then_silence(0.3, 0.2);
    auto settings = [](std::uint8_t first, std::uint8_t modes, std::uint8_t vad) {
        Bytes bytes{first};
        bytes.insert(bytes.end(), 16, modes);
        bytes.insert(bytes.end(), 4, vad);
        bytes.push_back(0);
        return bytes;
    };
    constexpr std::uint8_t kAllModes = 0xE4;  // 0, 1, 2, 3 in turn
    const std::uint8_t variant_a = 1 << 4;
    save_pcm("g729_encoder", "vad-modes-in-turn", settings(0x01, kAllModes, 0), pcm);
    save_pcm("g729_encoder", "8k", settings(0x00, 0x00, 0), pcm);
    save_pcm("g729_encoder", "11k8-vad-ftz", settings(0x03, 0xFF, 0), pcm);
    save_pcm("g729_encoder", "6k4-vad-variant-a", settings(0x01 | variant_a, 0xAA, 0), pcm);
    save_pcm("g729_encoder", "vad-analysis", settings(0x05, kAllModes, 0), pcm);
    save_pcm("g729_encoder", "vad-switched", settings(0x08, 0xF5, 0x0F), pcm);
    Bytes reinit = settings(0x01, kAllModes, 0);
    reinit.back() = 20;
    save_pcm("g729_encoder", "reinit-without-vad", reinit, pcm);
    const std::vector<std::int16_t> hostile = hostile_medley(8000, 0.08);
    save_pcm("g729_encoder", "hostile-vad-modes-in-turn", settings(0x01, kAllModes, 0), hostile);
    save_pcm("g729_encoder", "hostile-11k8-ftz", settings(0x02, 0xFF, 0), hostile);
    save_pcm("g729_encoder", "hostile-8k-reduced", settings(0x00, 0x55, 0), hostile);
}

// Settings as fuzz/g723_encoder.cpp reads them: byte 0, then the rates (one
// bit a frame) as repeated bytes.
void g723_encoder_seeds()
{
    const std::vector<std::int16_t> pcm = speech_then_silence(0.6, 0.3);
    auto settings = [](std::uint8_t first, std::uint8_t rates) {
        Bytes bytes{first};
        bytes.insert(bytes.end(), 8, rates);
        return bytes;
    };
    save_pcm("g723_encoder", "vad-highpass-6k3", settings(0x03, 0), pcm);
    save_pcm("g723_encoder", "vad-highpass-5k3", settings(0x13, 0), pcm);
    save_pcm("g723_encoder", "vad-switching", settings(0x09, 0xCC), pcm);
    save_pcm("g723_encoder", "plain-postfilter", settings(0x04, 0), pcm);
    const std::vector<std::int16_t> hostile = hostile_medley(8000, 0.09);
    save_pcm("g723_encoder", "hostile-vad-highpass-switching", settings(0x0B, 0xCC), hostile);
    save_pcm("g723_encoder", "hostile-plain-5k3", settings(0x10, 0), hostile);
}

// Settings as fuzz/isac_encoder.cpp reads them: two bytes, then sixteen calls
// of two bytes, one before each 10 ms block in turn.
void isac_encoder_seeds()
{
    struct Call {
        std::uint8_t which;  // 8 and above: no call
        int argument;        // twelve bits
    };
    auto settings = [](std::uint8_t first, std::initializer_list<Call> calls) {
        Bytes bytes{first, 40};
        for (const Call& c : calls) {
            bytes.push_back(static_cast<std::uint8_t>(c.which | (c.argument >> 8) << 4));
            bytes.push_back(static_cast<std::uint8_t>(c.argument & 0xFF));
        }
        bytes.resize(34, 8);
        return bytes;
    };
    auto rate = [](int bps, bool sixty_ms) { return (bps - 8000) / 16 / 2 * 2 + (sixty_ms ? 1 : 0); };
    const std::vector<std::int16_t> wide = speech::at_rate(32000, 0.3);
    const std::vector<std::int16_t> narrow = speech::at_rate(16000, 0.5);
    // Bits of byte 0: 32 kHz encoder, channel-independent, 32 kHz decoders,
    // redundant payloads, payloads at a lower rate, bandwidth feedback.
    save_pcm("isac_encoder", "adaptive-16k", settings(8 | 16 | 32, {}), narrow);
    save_pcm("isac_encoder", "adaptive-32k", settings(1 | 4 | 8 | 16 | 32, {}), wide);
    save_pcm("isac_encoder", "independent-16k-60ms", settings(2 | 8, {{0, rate(24000, true)}}), narrow);
    save_pcm("isac_encoder", "independent-32k-12khz-band", settings(1 | 2 | 4 | 16, {{0, rate(44000, false)}}), wide);
    save_pcm("isac_encoder", "limits-32k",
             settings(1 | 4, {{2, 30}, {3, (64000 - 28000) / 40}, {8, 0}, {4, 20}, {4, 21}, {4, 22}}), wide);
    save_pcm("isac_encoder", "switching",
             settings(2 | 16, {{0, rate(30000, false)}, {8, 0}, {8, 0}, {5, 1}, {8, 0}, {8, 0}, {8, 0},
                               {6, 0}, {1, 2000 | 4 | 1}, {8, 0}, {8, 0}, {5, 0}}),
             wide);
    // Loud signals against small limits: the re-scaling of frames that do
    // not fit, and packets without their upper band.
    const std::vector<std::int16_t> hostile_narrow = hostile_medley(16000, 0.06);
    const std::vector<std::int16_t> hostile_wide = hostile_medley(32000, 0.03);
    save_pcm("isac_encoder", "hostile-16k-120-bytes", settings(8, {{2, 20}}), hostile_narrow);
    save_pcm("isac_encoder", "hostile-16k-60ms-32kbits", settings(2 | 16, {{0, rate(32000, true)}, {3, 100}}),
             hostile_narrow);
    save_pcm("isac_encoder", "hostile-32k-56kbits-150-bytes",
             settings(1 | 2 | 4 | 8, {{0, rate(56000, false)}, {2, 50}}), hostile_wide);
    save_pcm("isac_encoder", "hostile-32k-adaptive-32kbits", settings(1 | 4 | 16 | 32, {{3, 100}}), hostile_wide);
}

// Settings as fuzz/silk_encoder.cpp reads them: four bytes, then sixteen calls
// of two bytes, one before each block in turn.
void silk_encoder_seeds()
{
    struct Call {
        std::uint8_t which;  // 11 and above: no call
        int argument;        // twelve bits
    };
    // Rates by their place in the target's lists: API and output rates 8, 12,
    // 16, 24, 32, 44.1, 48 kHz; internal rates 8, 12, 16, 24 kHz.
    auto first = [](int api, int internal, int output) { return static_cast<std::uint8_t>(api | internal << 3 | output << 5); };
    auto second = [](int packet_ms, int complexity, bool fec, bool dtx) {
        return static_cast<std::uint8_t>((packet_ms / 20 - 1) | complexity << 3 | (fec ? 32 : 0) | (dtx ? 64 : 0));
    };
    auto settings = [](std::uint8_t a, std::uint8_t b, int bitrate, int loss, std::initializer_list<Call> calls) {
        Bytes bytes{a, b, static_cast<std::uint8_t>((bitrate - 3000) / 400), static_cast<std::uint8_t>(loss)};
        for (const Call& c : calls) {
            bytes.push_back(static_cast<std::uint8_t>(c.which | (c.argument >> 8) << 4));
            bytes.push_back(static_cast<std::uint8_t>(c.argument & 0xFF));
        }
        while (bytes.size() < 36)
            bytes.insert(bytes.end(), {15, 0});
        return bytes;
    };
    auto bitrate = [](int bps) { return (bps - 3000) / 32; };
    save_pcm("silk_encoder", "16k-20ms", settings(first(2, 2, 2), second(20, 2, false, false), 20000, 0, {}),
             speech::at_rate(16000, 0.25));
    // Active speech with losses reported: packets carry the copy of the one
    // before.
    save_pcm("silk_encoder", "8k-60ms-fec", settings(first(0, 0, 0), second(60, 1, true, false), 14000, 10, {}),
             speech::at_rate(8000, 0.45));
    save_pcm("silk_encoder", "12k-40ms-fec-complexity0",
             settings(first(1, 1, 3), second(40, 0, true, false), 20000, 30, {}), speech::at_rate(12000, 0.3));
    save_pcm("silk_encoder", "48k-24k-100ms-dtx", settings(first(6, 3, 6), second(100, 2, false, true), 40000, 0, {}),
             speech::at_rate(48000, 0.1));
    // A pause, then the bit rate up: the internal rate goes up in the pause.
    const std::vector<std::int16_t> pause = speech_then_silence(0.15, 0.25, 16000);
    save_pcm("silk_encoder", "8k-rate-up-in-pause",
             settings(first(2, 3, 5), second(20, 1, false, true), 8000, 0,
                      {{15, 0}, {15, 0}, {15, 0}, {15, 0}, {3, bitrate(40000)}, {15, 0}, {15, 0}, {15, 0}, {15, 0},
                       {15, 0}, {15, 0}, {15, 0}, {15, 0}, {15, 0}, {15, 0}, {15, 0}}),
             pause);
    // API and highest internal rates changed in mid-packet and between
    // packets, blocks longer than 10 ms, a short buffer, refused settings.
    save_pcm("silk_encoder", "switching",
             settings(first(3, 3, 4), second(40, 2, true, false), 30000, 20,
                      {{0, 4}, {15, 0}, {1, 1}, {8, 2}, {0, 1}, {2, 2}, {15, 0}, {0, 6}, {9, 60}, {15, 0},
                       {9, 4000}, {5, 4000}, {5, 1}, {1, 3}, {10, 0}, {3, bitrate(12000)}}),
             speech::at_rate(24000, 0.3));
    // Loud signals at the highest rate: packets whose frames together would
    // outgrow the range coder, so that the last ones are coded more coarsely.
    save_pcm("silk_encoder", "hostile-16k-100ms-100kbits",
             settings(first(2, 2, 2), second(100, 2, true, false), 100000, 5, {}), hostile_medley(16000, 0.04));
    std::vector<std::int16_t> tone(48000 * 3 / 10);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        const double t = static_cast<double>(i) / 48000;
        tone[i] = static_cast<std::int16_t>(std::lround(32767.0 * std::sin(2 * M_PI * 3000.0 * t)));
    }
    save_pcm("silk_encoder", "tone-48k-100ms-100kbits",
             settings(first(6, 3, 6), second(100, 2, false, false), 100000, 0, {}), tone);
    save_pcm("silk_encoder", "hostile-32k-20ms", settings(first(4, 3, 1), second(20, 1, false, true), 25000, 0, {}),
             hostile_medley(32000, 0.02));
}

// Keyword indices as the converter target lists them.
void driver_seeds()
{
    struct Sample {
        const char* file;
        std::uint8_t keyword;
        std::uint8_t rate;
    };
    const Sample samples[] = {
        {"g722-64000.raw", 0, 2}, {"g723.dump", 1, 0},       {"g729.dump", 2, 0},       {"gsm.dump", 3, 0},
        {"speex.dump", 4, 0},     {"ilbc.raw", 5, 0},        {"silk-24000.dump", 6, 3}, {"isac-32000.dump", 7, 1},
        {"opus-16000.dump", 8, 2}, {"siren-16000.dump", 9, 0}, {"amrnb.dump", 10, 0},
    };
    for (const Sample& s : samples) {
        Bytes input{s.keyword, s.rate};
        const Bytes file = read_file(g_samples / s.file);
        input.insert(input.end(), file.begin(),
                     file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), kDriverSeedBytes)));
        save("driver", fs::path(s.file).stem().string(), input);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_seeds SAMPLES_FOLDER OUT_FOLDER\n");
        return 1;
    }
    g_samples = argv[1];
    g_out = argv[2];
    g729_seeds();
    g723_seeds();
    g7221_seeds();
    ilbc_seeds();
    silk_seeds();
    isac_seeds();
    driver_seeds();
    g729_encoder_seeds();
    g723_encoder_seeds();
    isac_encoder_seeds();
    silk_encoder_seeds();
    return 0;
}
