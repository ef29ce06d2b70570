// Speed of every format's conversion, in seconds of audio per second of run.
// For the library formats the same library is also driven by a bare loop here
// (read the dump, decode each packet, write the samples), run as a process of
// its own like the converter, so the ratio of the two times is the converter's
// own overhead. Then the encoders, on the same speech: the library encoders
// as anchors, and each encoder of our own beside its anchor.
//   voipconv_bench path/to/voipconv [seconds of audio]
//   voipconv_bench --direct KEYWORD SOURCE DESTINATION   (the bare loop alone)
#include "tools/encoders/codec_payloads.h"
#include "tools/encoders/encoders.h"
#include "tools/encoders/speech.h"

#include <opencore-amrnb/interf_dec.h>
#include <opus/opus.h>
#include <spandsp.h>
#include <speex/speex.h>
extern "C" {
#include <gsm.h>
}

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using encoders::Bytes;

namespace {

Bytes load(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void save(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

double seconds_of(const std::function<void()>& run, int runs = 5)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

void run_process(const std::string& bin, const std::vector<std::string>& args, const fs::path& out)
{
    fs::remove(out);
    std::fflush(nullptr);  // else the child's freopen writes what we have buffered a second time
    pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
            _exit(127);
        std::vector<char*> argv{const_cast<char*>(bin.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

// The bare loops: the same library calls the drivers make, on the same file.
template <typename Decode>
void walk_dump(const fs::path& src, const fs::path& dst, Decode decode)
{
    const Bytes dump = load(src);
    std::FILE* out = std::fopen(dst.c_str(), "wb");
    std::size_t at = 0;
    while (at + 2 <= dump.size()) {
        const std::size_t n = dump[at] | (dump[at + 1] << 8);
        at += 2;
        decode(dump.data() + at, n, out);
        at += n;
    }
    std::fclose(out);
}

void direct_speex(const fs::path& src, const fs::path& dst)
{
    void* dec = speex_decoder_init(&speex_nb_mode);
    SpeexBits bits;
    speex_bits_init(&bits);
    spx_int16_t pcm[160];
    walk_dump(src, dst, [&](const std::uint8_t* p, std::size_t n, std::FILE* out) {
        speex_bits_read_from(&bits, reinterpret_cast<const char*>(p), static_cast<int>(n));
        while (speex_decode_int(dec, &bits, pcm) >= 0)
            std::fwrite(pcm, 2, 160, out);
    });
    speex_bits_destroy(&bits);
    speex_decoder_destroy(dec);
}

void direct_gsm(const fs::path& src, const fs::path& dst)
{
    gsm dec = gsm_create();
    gsm_signal pcm[160];
    walk_dump(src, dst, [&](const std::uint8_t* p, std::size_t n, std::FILE* out) {
        for (std::size_t i = 0; i + 33 <= n; i += 33) {
            gsm_decode(dec, const_cast<gsm_byte*>(p + i), pcm);
            std::fwrite(pcm, 2, 160, out);
        }
    });
    gsm_destroy(dec);
}

void direct_opus(const fs::path& src, const fs::path& dst, int rate)
{
    int error = 0;
    OpusDecoder* dec = opus_decoder_create(rate, 1, &error);
    std::vector<opus_int16> pcm(5760);
    walk_dump(src, dst, [&](const std::uint8_t* p, std::size_t n, std::FILE* out) {
        int k = opus_decode(dec, p, static_cast<opus_int32>(n), pcm.data(), 5760, 0);
        if (k > 0)
            std::fwrite(pcm.data(), 2, static_cast<std::size_t>(k), out);
    });
    opus_decoder_destroy(dec);
}

void direct_amrnb(const fs::path& src, const fs::path& dst)
{
    void* dec = Decoder_Interface_init();
    short pcm[160];
    walk_dump(src, dst, [&](const std::uint8_t* p, std::size_t, std::FILE* out) {
        Decoder_Interface_Decode(dec, p + 1, pcm, 0);
        std::fwrite(pcm, 2, 160, out);
    });
    Decoder_Interface_exit(dec);
}

void direct_g722(const fs::path& src, const fs::path& dst)
{
    g722_decode_state_t* dec = g722_decode_init(nullptr, 64000, G722_PACKED);
    const Bytes data = load(src);
    std::FILE* out = std::fopen(dst.c_str(), "wb");
    int16_t pcm[640];
    for (std::size_t at = 0; at < data.size(); at += 320) {
        const int len = static_cast<int>(std::min<std::size_t>(320, data.size() - at));
        int k = g722_decode(dec, pcm, data.data() + at, len);
        std::fwrite(pcm, 2, static_cast<std::size_t>(k), out);
    }
    std::fclose(out);
    g722_decode_free(dec);
}

// ---- encoders ----------------------------------------------------------------
// Timed in this process on one core, on the same speech as the decoders. The
// library encoders are the anchors; an encoder of our own names the anchor it
// is set beside, and its time is printed as a multiple of that anchor's.

using Packets = std::vector<Bytes>;
using encoders::Pcm;

struct EncoderRow {
    std::string name;
    int rate;  // of the speech it takes
    std::function<Packets(const Pcm&)> encode;
    std::string anchor;  // empty for an anchor
};

Packets opus(const Pcm& pcm, int rate, int kbps, int complexity)
{
    return encoders::opus_packets(pcm, rate, 20, kbps * 1000, complexity);
}

Packets silk(const Pcm& pcm, int rate, int kbps, int complexity)
{
    codec_payloads::SilkSettings settings;
    settings.api_rate = rate;
    settings.max_internal_rate = rate;
    settings.bitrate = kbps * 1000;
    settings.complexity = complexity;
    return codec_payloads::silk_packets(pcm, settings);
}

// The decoder's input: full-band spoken words coded at 24 kHz, 32 kbit/s,
// repeated to the length asked for.
Packets silk_words(double seconds)
{
    const Pcm words = speech::words(24000);
    Pcm pcm(static_cast<std::size_t>(24000 * seconds));
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = words[i % words.size()];
    return silk(pcm, 24000, 32, 2);
}

// A row of our own names its anchor, e.g.
//   {"g729-mode0", 8000, [](const Pcm& p) { return g729_packets(p, 0); }, "amrnb-7.95"},
std::vector<EncoderRow> encoder_rows()
{
    return {
        {"amrnb-7.95", 8000, [](const Pcm& p) { return encoders::amrnb_frames(p, 4); }, ""},
        {"speex-q8", 8000, [](const Pcm& p) { return encoders::speex_packets(p, 1, 8); }, ""},
        {"opus16k-16-c10", 16000, [](const Pcm& p) { return opus(p, 16000, 16, 10); }, ""},
        {"opus16k-16-c0", 16000, [](const Pcm& p) { return opus(p, 16000, 16, 0); }, ""},
        {"opus16k-32-c10", 16000, [](const Pcm& p) { return opus(p, 16000, 32, 10); }, ""},
        {"opus16k-32-c0", 16000, [](const Pcm& p) { return opus(p, 16000, 32, 0); }, ""},
        {"opus24k-16-c10", 24000, [](const Pcm& p) { return opus(p, 24000, 16, 10); }, ""},
        {"opus24k-16-c0", 24000, [](const Pcm& p) { return opus(p, 24000, 16, 0); }, ""},
        {"opus24k-32-c10", 24000, [](const Pcm& p) { return opus(p, 24000, 32, 10); }, ""},
        {"opus24k-32-c0", 24000, [](const Pcm& p) { return opus(p, 24000, 32, 0); }, ""},
        {"silk16k-16-c2", 16000, [](const Pcm& p) { return silk(p, 16000, 16, 2); }, "opus16k-16-c10"},
        {"silk16k-16-c0", 16000, [](const Pcm& p) { return silk(p, 16000, 16, 0); }, "opus16k-16-c0"},
    };
}

void bench_encoders(double audio, const std::function<const Pcm&(int rate)>& speech_at)
{
    std::printf("\n%-16s %10s  %-16s %12s\n", "encoder", "speed", "anchor", "time/anchor");
    std::map<std::string, double> took;
    for (const EncoderRow& row : encoder_rows()) {
        const Pcm& pcm = speech_at(row.rate);
        const double t = seconds_of([&] { row.encode(pcm); }, 3);
        took[row.name] = t;
        if (row.anchor.empty()) {
            std::printf("%-16s %9.0fx\n", row.name.c_str(), audio / t);
            continue;
        }
        const auto anchor = took.find(row.anchor);
        if (anchor == took.end()) {
            std::printf("%-16s %9.0fx  %-16s (not timed before it)\n", row.name.c_str(), audio / t, row.anchor.c_str());
            continue;
        }
        std::printf("%-16s %9.0fx  %-16s %12.2f\n", row.name.c_str(), audio / t, row.anchor.c_str(),
                    t / anchor->second);
    }
}

}  // namespace

int direct_loop(const std::string& keyword, const fs::path& src, const fs::path& dst)
{
    if (keyword == "speex")
        direct_speex(src, dst);
    else if (keyword == "gsm")
        direct_gsm(src, dst);
    else if (keyword == "g722")
        direct_g722(src, dst);
    else if (keyword == "opus")
        direct_opus(src, dst, 16000);
    else if (keyword == "amrnb")
        direct_amrnb(src, dst);
    else
        return 1;
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--direct")
        return direct_loop(argv[2], argv[3], argv[4]);
    const std::string self = fs::canonical("/proc/self/exe").string();
    if (argc < 2) {
        std::fprintf(stderr, "usage: voipconv_bench path/to/voipconv [seconds]\n");
        return 1;
    }
    const std::string bin = argv[1];
    const double audio = argc > 2 ? std::atof(argv[2]) : 300.0;
    const fs::path dir = fs::temp_directory_path() / ("voipconv-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path out = dir / "out.pcm";

    std::printf("making %.0f s of speech in every format...\n", audio);
    const auto pcm8k = speech::at_rate(8000, audio);
    const auto pcm16k = speech::at16k(audio);

    struct Case {
        std::string keyword;
        std::vector<std::string> extra;
        Bytes input;
        bool library = true;  // a bare loop over the same library exists
    };
    std::vector<encoders::Bytes> amr;
    for (const auto& frame : encoders::amrnb_frames(pcm8k, 7))
        amr.push_back(encoders::amr_octet_aligned(frame));
    std::vector<Case> cases = {
        {"speex", {}, encoders::make_dump(encoders::speex_packets(pcm8k))},
        {"gsm", {}, encoders::make_dump(encoders::gsm_frames(pcm8k))},
        {"g722", {"64000"}, encoders::g722_stream(pcm16k)},
        {"opus", {"16000"}, encoders::make_dump(encoders::opus_packets(pcm16k, 16000))},
        {"amrnb", {}, encoders::make_dump(amr)},
        {"g729", {}, encoders::make_dump(codec_payloads::g729_frames(static_cast<int>(audio * 100))), false},
        {"g723", {}, encoders::make_dump(codec_payloads::g723_frames(static_cast<int>(audio * 100 / 3))), false},
        {"ilbc", {}, codec_payloads::ilbc_stream(pcm8k), false},
        {"silk", {"24000"}, encoders::make_dump(silk_words(audio)), false},
        {"isac", {"32000"}, encoders::make_dump(codec_payloads::isac_packets(speech::at_rate(32000, audio))), false},
        {"siren", {"32000"}, encoders::make_dump(codec_payloads::siren_frames(speech::at_rate(32000, audio), 32000)),
         false},
    };

    std::printf("%-6s %12s %12s %8s\n", "format", "converter", "bare loop", "ratio");
    for (const Case& c : cases) {
        const fs::path src = dir / (c.keyword + ".in");
        save(src, c.input);
        std::vector<std::string> args{c.keyword, src.string(), out.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const double conv = seconds_of([&] { run_process(bin, args, out); });
        if (!c.library) {
            std::printf("%-6s %10.0fx\n", c.keyword.c_str(), audio / conv);
            continue;
        }
        const std::vector<std::string> direct_args{"--direct", c.keyword, src.string(), (dir / "direct.pcm").string()};
        const double direct = seconds_of([&] { run_process(self, direct_args, dir / "direct.pcm"); });
        std::printf("%-6s %10.0fx  %10.0fx  %8.3f\n", c.keyword.c_str(), audio / conv, audio / direct,
                    conv / direct);
    }
    fs::remove_all(dir);

    std::map<int, Pcm> speech_at{{8000, pcm8k}, {16000, pcm16k}};
    bench_encoders(audio, [&](int rate) -> const Pcm& {
        auto found = speech_at.find(rate);
        if (found == speech_at.end())
            found = speech_at.emplace(rate, speech::at_rate(rate, audio)).first;
        return found->second;
    });
    return 0;
}
