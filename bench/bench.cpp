// Speed of every format's conversion, in seconds of audio per second of CPU
// time of the converter's process (user and system), the best of several runs
// taken in turns so that a busy machine weighs on every row alike.
// The library formats are also decoded by a bare loop here (read the dump,
// decode each packet, write the samples), run as a process of its own like the
// converter, so the ratio of the two times is the converter's own overhead.
// Each decoder of our own is set beside the library decoder of its class, in
// the same run. Then the encoders, on the same speech: the library encoders as
// anchors, and each encoder of our own beside its anchor.
//   voipconv_bench path/to/voipconv [seconds of audio]
//   voipconv_bench --inputs DIR [seconds]   (writes every decoder row's input and its command line)
//   voipconv_bench --direct KEYWORD SOURCE DESTINATION [RATE]   (the bare loop alone)
#include "codec/g723/g723.h"
#include "tools/encoders/codec_payloads.h"
#include "tools/encoders/encoders.h"
#include "tools/encoders/speech.h"
#include "tools/usage.h"

#include <opencore-amrnb/interf_dec.h>
#include <opus/opus.h>
#include <spandsp.h>
#include <speex/speex.h>
extern "C" {
#include <gsm.h>
}

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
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

// The CPU seconds this thread spends in run, best of runs: other work on a
// loaded machine then lengthens a timing far less than it would the clock.
double seconds_of(const std::function<void()>& run, int runs = 5)
{
    auto cpu_now = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
    };
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double start = cpu_now();
        run();
        best = std::min(best, cpu_now() - start);
    }
    return best;
}

// Runs bin with args (output to /dev/null) and returns the CPU seconds the
// process took.
double run_process(const std::string& bin, const std::vector<std::string>& args, const fs::path& out)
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
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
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

// ---- decoders ----------------------------------------------------------------
// Every row is one conversion of `audio` seconds of speech by the real
// converter. A library row (no anchor) is the class anchor and is also timed as
// a bare loop; a row of our own names the library row of its class, and its
// speed is printed as a multiple of that row's speed in the same run.

struct Payloads {
    std::vector<Bytes> packets;
    bool raw = false;  // the converter takes them joined, without the dump's counts
};

Payloads dump_of(std::vector<Bytes> packets)
{
    return {std::move(packets), false};
}

Payloads raw_of(Bytes stream)
{
    return {{std::move(stream)}, true};
}

// Speech for the decoders' inputs and the encoders: the 16 kHz sentences
// brought to 8 and 16 kHz, and above that the full-band spoken words, which
// have an upper band to code.
class SpeechBank {
public:
    explicit SpeechBank(double seconds) : seconds_(seconds) {}
    const encoders::Pcm& at(int rate)
    {
        auto found = cache_.find(rate);
        if (found != cache_.end())
            return found->second;
        encoders::Pcm pcm;
        if (rate > 16000) {
            try {
                pcm = repeated(speech::words(rate), static_cast<std::size_t>(seconds_ * rate));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "no full-band words (%s); using the sentences at %d Hz\n", e.what(), rate);
            }
        }
        if (pcm.empty())
            pcm = rate == 16000 ? speech::at16k(seconds_) : speech::at_rate(rate, seconds_);
        return cache_.emplace(rate, std::move(pcm)).first->second;
    }

private:
    static encoders::Pcm repeated(const encoders::Pcm& pcm, std::size_t n)
    {
        encoders::Pcm out;
        out.reserve(n);
        while (!pcm.empty() && out.size() < n)
            out.insert(out.end(), pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(std::min(pcm.size(), n - out.size())));
        return out;
    }
    double seconds_;
    std::map<int, encoders::Pcm> cache_;
};

struct DecoderRow {
    std::string name;
    std::string keyword;
    int rate;  // the converter's rate argument; 0 for a format that takes none
    std::function<Payloads(SpeechBank&)> input;
    std::string anchor;  // empty for a library row
};

// Every row's input is made here, one place per format: by our own encoders
// where they exist (G.729, G.723.1, SILK, iSAC), and for iLBC and G.722.1,
// whose encoders are not part of the system, by the stand-in encoders of
// codec_payloads.h.
std::vector<DecoderRow> decoder_rows()
{
    const auto opus_at = [](int rate, int kbps) {
        return [rate, kbps](SpeechBank& s) {
            return dump_of(encoders::opus_packets(s.at(rate), rate, 20, kbps * 1000));
        };
    };
    // SILK at the rate and bit rate of the Opus row it is set beside.
    const auto silk_at = [](int rate, int kbps) {
        return [rate, kbps](SpeechBank& s) {
            codec_payloads::SilkSettings settings;
            settings.api_rate = rate;
            settings.max_internal_rate = rate;
            settings.bitrate = kbps * 1000;
            return dump_of(codec_payloads::silk_packets(s.at(rate), settings));
        };
    };
    return {
        // Library decoders, the anchors of the classes.
        {"speex", "speex", 0, [](SpeechBank& s) { return dump_of(encoders::speex_packets(s.at(8000))); }, ""},
        {"gsm", "gsm", 0, [](SpeechBank& s) { return dump_of(encoders::gsm_frames(s.at(8000))); }, ""},
        {"amrnb", "amrnb", 0,
         [](SpeechBank& s) {
             std::vector<Bytes> amr;
             for (const auto& frame : encoders::amrnb_frames(s.at(8000), 7))
                 amr.push_back(encoders::amr_octet_aligned(frame));
             return dump_of(std::move(amr));
         },
         ""},
        {"g722", "g722", 64000, [](SpeechBank& s) { return raw_of(encoders::g722_stream(s.at(16000))); }, ""},
        {"opus-8k", "opus", 8000, opus_at(8000, 24), ""},
        {"opus-16k", "opus", 16000, opus_at(16000, 32), ""},
        {"opus-24k", "opus", 24000, opus_at(24000, 32), ""},
        {"opus-48k", "opus", 48000, opus_at(48000, 32), ""},

        // Our own decoders, each beside its class's library.
        {"g729", "g729", 0, [](SpeechBank& s) { return dump_of(codec_payloads::g729_packets(s.at(8000), 0)); },
         "amrnb"},
        {"g723", "g723", 0,
         [](SpeechBank& s) {
             return dump_of(codec_payloads::g723_frames(s.at(8000), 0, G723_MODE_VAD | G723_MODE_HIGHPASS, 20));
         },
         "amrnb"},
        {"ilbc", "ilbc", 0, [](SpeechBank& s) { return raw_of(codec_payloads::ilbc_stream(s.at(8000))); },
         "amrnb"},
        {"siren-16k", "siren", 16000,
         [](SpeechBank& s) { return dump_of(codec_payloads::siren_frames(s.at(16000), 16000)); }, "g722"},
        {"siren-32k", "siren", 32000,
         [](SpeechBank& s) { return dump_of(codec_payloads::siren_frames(s.at(32000), 32000)); }, "g722"},
        {"silk-8k", "silk", 8000, silk_at(8000, 24), "opus-8k"},
        {"silk-16k", "silk", 16000, silk_at(16000, 32), "opus-16k"},
        {"silk-24k", "silk", 24000, silk_at(24000, 32), "opus-24k"},
        {"isac-16k", "isac", 16000,
         [](SpeechBank& s) { return dump_of(codec_payloads::isac_packets(s.at(16000), 16000, 32000)); },
         "opus-16k"},
        // Opus has no 32 kHz output; its nearest rate above is 48 kHz.
        {"isac-32k", "isac", 32000,
         [](SpeechBank& s) { return dump_of(codec_payloads::isac_packets(s.at(32000), 32000, 32000)); },
         "opus-48k"},
    };
}

struct DecoderCase {
    const DecoderRow* row;
    fs::path input;
    double kbps;
    std::vector<std::string> args;  // of the converter, less the destination
    double converter = 1e30;        // best CPU seconds
    double bare = 1e30;
};

std::vector<DecoderCase> write_inputs(const std::vector<DecoderRow>& rows, const fs::path& dir, double audio,
                                      SpeechBank& speech)
{
    std::vector<DecoderCase> cases;
    for (const DecoderRow& row : rows) {
        const Payloads p = row.input(speech);
        std::size_t bytes = 0;
        for (const Bytes& packet : p.packets)
            bytes += packet.size();
        Bytes file;
        if (p.raw) {
            for (const Bytes& packet : p.packets)
                file.insert(file.end(), packet.begin(), packet.end());
        } else {
            file = encoders::make_dump(p.packets);
        }
        DecoderCase c{&row, dir / (row.name + ".in"), 8.0 * static_cast<double>(bytes) / audio / 1000.0, {}};
        save(c.input, file);
        c.args = {row.keyword, c.input.string()};
        cases.push_back(std::move(c));
    }
    return cases;
}

std::vector<std::string> with_output(const DecoderCase& c, const fs::path& out)
{
    std::vector<std::string> args = c.args;
    args.push_back(out.string());
    if (c.row->rate != 0)
        args.push_back(std::to_string(c.row->rate));
    return args;
}

void bench_decoders(const std::string& bin, const std::string& self, const fs::path& dir, double audio, int runs,
                    SpeechBank& speech)
{
    const std::vector<DecoderRow> rows = decoder_rows();
    std::vector<DecoderCase> cases = write_inputs(rows, dir, audio, speech);
    const fs::path out = dir / "out.pcm";
    for (int run = 0; run < runs; ++run) {
        for (DecoderCase& c : cases) {
            c.converter = std::min(c.converter, run_process(bin, with_output(c, out), out));
            if (!c.row->anchor.empty())
                continue;
            std::vector<std::string> direct{"--direct", c.row->keyword, c.input.string(), out.string()};
            if (c.row->rate != 0)
                direct.push_back(std::to_string(c.row->rate));
            c.bare = std::min(c.bare, run_process(self, direct, out));
        }
    }

    std::printf("%-10s %10s %10s %8s %8s\n", "library", "converter", "bare loop", "ratio", "kbit/s");
    std::map<std::string, const DecoderCase*> anchors;
    for (const DecoderCase& c : cases) {
        if (!c.row->anchor.empty())
            continue;
        anchors[c.row->name] = &c;
        std::printf("%-10s %9.0fx %9.0fx %8.3f %8.1f\n", c.row->name.c_str(), audio / c.converter, audio / c.bare,
                    c.converter / c.bare, c.kbps);
    }
    std::printf("\n%-10s %10s %8s  %-10s %10s %8s %8s\n", "decoder", "speed", "kbit/s", "library", "speed", "kbit/s",
                "ratio");
    for (const DecoderCase& c : cases) {
        if (c.row->anchor.empty())
            continue;
        const DecoderCase& a = *anchors.at(c.row->anchor);
        std::printf("%-10s %9.0fx %8.1f  %-10s %9.0fx %8.1f %8.2f\n", c.row->name.c_str(), audio / c.converter,
                    c.kbps, a.row->name.c_str(), audio / a.converter, a.kbps, a.converter / c.converter);
    }
}

int write_input_files(const fs::path& dir, double audio)
{
    fs::create_directories(dir);
    const std::vector<DecoderRow> rows = decoder_rows();
    SpeechBank speech(audio);
    for (const DecoderCase& c : write_inputs(rows, dir, audio, speech)) {
        std::printf("voipconv");
        for (const std::string& a : with_output(c, dir / (c.row->name + ".pcm")))
            std::printf(" %s", a.c_str());
        std::printf("\n");
    }
    return 0;
}

// ---- encoders ----------------------------------------------------------------
// Timed in this process by its CPU time, on the same speech as the decoders. The
// library encoders are the anchors; an encoder of our own names the anchor it
// is set beside, and its speed is printed as a multiple of that anchor's (at
// least 1.0: as fast as the library or faster).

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

// A row of our own names its anchor, e.g.
//   {"g729-mode0", 8000, [](const Pcm& p) { return g729_packets(p, 0); }, "amrnb-7.95"},
std::vector<EncoderRow> encoder_rows()
{
    return {
        {"amrnb-7.95", 8000, [](const Pcm& p) { return encoders::amrnb_frames(p, 4); }, ""},
        {"g729-mode0", 8000, [](const Pcm& p) { return codec_payloads::g729_packets(p, 0); }, "amrnb-7.95"},
        {"g729-mode3", 8000, [](const Pcm& p) { return codec_payloads::g729_packets(p, 3); }, "amrnb-7.95"},
        {"g723-6.3", 8000, [](const Pcm& p) { return codec_payloads::g723_frames(p, 0, G723_MODE_HIGHPASS); },
         "amrnb-7.95"},
        {"g723-5.3", 8000, [](const Pcm& p) { return codec_payloads::g723_frames(p, 1, G723_MODE_HIGHPASS); },
         "amrnb-7.95"},
        {"speex-q8", 8000, [](const Pcm& p) { return encoders::speex_packets(p, 1, 8); }, ""},
        {"opus16k-16-c10", 16000, [](const Pcm& p) { return opus(p, 16000, 16, 10); }, ""},
        {"opus16k-16-c0", 16000, [](const Pcm& p) { return opus(p, 16000, 16, 0); }, ""},
        {"opus16k-32-c10", 16000, [](const Pcm& p) { return opus(p, 16000, 32, 10); }, ""},
        {"opus16k-32-c0", 16000, [](const Pcm& p) { return opus(p, 16000, 32, 0); }, ""},
        {"opus24k-16-c10", 24000, [](const Pcm& p) { return opus(p, 24000, 16, 10); }, ""},
        {"opus24k-16-c0", 24000, [](const Pcm& p) { return opus(p, 24000, 16, 0); }, ""},
        {"opus24k-32-c10", 24000, [](const Pcm& p) { return opus(p, 24000, 32, 10); }, ""},
        {"opus24k-32-c0", 24000, [](const Pcm& p) { return opus(p, 24000, 32, 0); }, ""},
        {"isac16k-32", 16000, [](const Pcm& p) { return codec_payloads::isac_packets(p, 16000, 32000); },
         "opus16k-32-c10"},
        {"isac32k-32", 32000, [](const Pcm& p) { return codec_payloads::isac_packets(p, 32000, 32000); },
         "opus24k-32-c10"},
        {"silk16k-16-c2", 16000, [](const Pcm& p) { return silk(p, 16000, 16, 2); }, "opus16k-16-c10"},
        {"silk16k-16-c0", 16000, [](const Pcm& p) { return silk(p, 16000, 16, 0); }, "opus16k-16-c0"},
    };
}

void bench_encoders(double audio, const std::function<const Pcm&(int rate)>& speech_at)
{
    std::printf("\n%-16s %10s  %-16s %10s %8s\n", "encoder", "speed", "anchor", "speed", "ratio");
    std::map<std::string, double> took;
    for (const EncoderRow& row : encoder_rows()) {
        const Pcm& pcm = speech_at(row.rate);
        const double t = seconds_of([&] { row.encode(pcm); }, 5);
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
        std::printf("%-16s %9.0fx  %-16s %9.0fx %8.2f\n", row.name.c_str(), audio / t, row.anchor.c_str(),
                    audio / anchor->second, anchor->second / t);
    }
}

}  // namespace

int direct_loop(const std::string& keyword, const fs::path& src, const fs::path& dst, int rate)
{
    if (keyword == "speex")
        direct_speex(src, dst);
    else if (keyword == "gsm")
        direct_gsm(src, dst);
    else if (keyword == "g722")
        direct_g722(src, dst);
    else if (keyword == "opus")
        direct_opus(src, dst, rate);
    else if (keyword == "amrnb")
        direct_amrnb(src, dst);
    else
        return 1;
    return 0;
}

const char kUsage[] =
    "usage: voipconv_bench VOIPCONV [SECONDS]\n"
    "       voipconv_bench --inputs DIR [SECONDS]\n"
    "       voipconv_bench --direct KEYWORD SOURCE DESTINATION [RATE]\n"
    "\n"
    "Times every format's conversion by the converter VOIPCONV, in seconds of audio\n"
    "per second of the converter's CPU time, on SECONDS of speech (default 300); the\n"
    "library formats also by a bare decoding loop, and then the encoders.\n"
    "  --inputs  writes every decoder row's input into DIR and prints its command line\n"
    "  --direct  runs the bare decoding loop alone (speex, gsm, g722, opus, amrnb)\n";

int main(int argc, char** argv)
{
    if (tools::asks_for_usage(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if ((argc == 5 || argc == 6) && std::string(argv[1]) == "--direct")
        return direct_loop(argv[2], argv[3], argv[4], argc == 6 ? std::atoi(argv[5]) : 16000);
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--inputs")
        return write_input_files(argv[2], argc == 4 ? std::atof(argv[3]) : 300.0);
    const std::string self = fs::canonical("/proc/self/exe").string();
    if (argc < 2 || access(argv[1], X_OK) != 0) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    const std::string bin = argv[1];
    const double audio = argc > 2 ? std::atof(argv[2]) : 300.0;
    const fs::path dir = fs::temp_directory_path() / ("voipconv-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);

    std::printf("making %.0f s of speech in every format...\n", audio);
    SpeechBank speech(audio);
    bench_decoders(bin, self, dir, audio, 9, speech);
    fs::remove_all(dir);

    bench_encoders(audio, [&](int rate) -> const Pcm& { return speech.at(rate); });
    return 0;
}
