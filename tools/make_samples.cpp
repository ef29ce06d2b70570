// Writes the bundled sample inputs of `make run` into the folder given as the
// first argument: the library formats made with each library's own encoder
// from recorded speech, the system's own formats as codec_payloads.h says:
//   build/tools/make_samples samples
// A file is named <keyword>[-<rate argument>].dump (count groups) or .raw.
#include "codec/g723/g723.h"
#include "tools/encoders/codec_payloads.h"
#include "tools/encoders/encoders.h"
#include "tools/encoders/speech.h"
#include "tools/usage.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

const char kUsage[] =
    "usage: make_samples FOLDER\n"
    "\n"
    "Writes the bundled sample of every format into FOLDER, which must exist:\n"
    "<keyword>[-<rate argument>].dump for count groups, .raw for g722 and ilbc.\n";

void save(const std::string& path, const encoders::Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
}

int run(const std::string& dir)
{
    const double seconds = 3.0;
    const auto pcm8k = speech::at_rate(8000, seconds);
    const auto pcm16k = speech::at16k(seconds);

    save(dir + "/speex.dump", encoders::make_dump(encoders::speex_packets(pcm8k, 1)));
    save(dir + "/gsm.dump", encoders::make_dump(encoders::gsm_frames(pcm8k)));
    save(dir + "/g722-64000.raw", encoders::g722_stream(pcm16k, 64000));
    save(dir + "/opus-16000.dump", encoders::make_dump(encoders::opus_packets(pcm16k, 16000)));
    std::vector<encoders::Bytes> amr;
    for (const auto& frame : encoders::amrnb_frames(pcm8k, 7))
        amr.push_back(encoders::amr_octet_aligned(frame));
    save(dir + "/amrnb.dump", encoders::make_dump(amr));

    save(dir + "/g729.dump", encoders::make_dump(codec_payloads::g729_packets(pcm8k, 0)));
    // Both rates, changing every 20 frames, and comfort noise in the pauses.
    save(dir + "/g723.dump",
         encoders::make_dump(codec_payloads::g723_frames(pcm8k, 0, G723_MODE_VAD | G723_MODE_HIGHPASS, 20)));
    save(dir + "/ilbc.raw", codec_payloads::ilbc_stream(pcm8k));
    auto words24k = speech::words(24000);
    words24k.resize(static_cast<std::size_t>(24000 * seconds));
    codec_payloads::SilkSettings silk;
    silk.api_rate = 24000;
    silk.bitrate = 32000;
    save(dir + "/silk-24000.dump", encoders::make_dump(codec_payloads::silk_packets(words24k, silk)));
    auto words32k = speech::words(32000);
    words32k.resize(static_cast<std::size_t>(seconds * 32000));
    save(dir + "/isac-32000.dump", encoders::make_dump(codec_payloads::isac_packets(words32k, 32000)));
    save(dir + "/siren-16000.dump", encoders::make_dump(codec_payloads::siren_frames(pcm16k, 16000)));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (const auto status = tools::check_arguments(argc, argv, kUsage, 1, 1))
        return *status;
    // Named as the folder it is, rather than as the first file that cannot be written.
    if (!std::filesystem::is_directory(argv[1])) {
        std::fprintf(stderr, "make_samples: %s: no such folder\n", argv[1]);
        return 1;
    }
    try {
        return run(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_samples: %s\n", e.what());
        return 1;
    }
}
