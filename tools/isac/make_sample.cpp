// Writes an "isac" payload dump of recorded full-band speech at 32 kHz to
// standard output, made by the codec's encoder in the channel-independent
// mode: 30 ms packets with a 16 kHz upper band, a stretch with a 12 kHz upper
// band, two lost packets and a few 60 ms packets without any layer.
//
// Run from the top of the tree after building:
//   build/tools/make_isac_sample > tests/isac/data/isac-32000.dump
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "codec/isac/isac.h"
#include "tools/encoders/encoders.h"
#include "tools/encoders/speech.h"
#include "tools/usage.h"

namespace {

const char kUsage[] =
    "usage: make_isac_sample > FILE\n"
    "\n"
    "Writes the iSAC test dump to standard output: three seconds of spoken words\n"
    "at 32 kHz coded by the codec's own encoder, with 12 and 16 kHz upper bands,\n"
    "30 and 60 ms packets and two lost packets. Needs ktuberling-data and sox.\n";

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = tools::check_no_arguments(argc, argv, kUsage)) return *status;
    if (isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "make_isac_sample: the dump is binary; send standard output to a file, not a terminal\n");
        return 1;
    }
    const int blocks = 300;  // 3 s of 10 ms
    auto speech = speech::words(32000);
    speech.resize(320 * blocks);
    IsacInstance* inst = nullptr;
    isac_create(&inst);
    isac_set_encoder_rate(inst, 32);
    isac_encoder_init(inst, 1);
    std::vector<encoders::Bytes> out;
    std::uint8_t packet[ISAC_ENCODE_BUFFER_BYTES];
    int packets = 0;
    for (int b = 0; b < blocks; ++b) {
        // Settings change between packets: at the 30 ms unit a packet starts on.
        if (b % 3 == 0) {
            const int at = b / 3;
            if (at == 0 || at == 46 || at == 85) isac_set_rate_and_frame(inst, 56000, 30);
            if (at == 40) isac_set_rate_and_frame(inst, 32000, 60);
            if (at == 70) isac_set_rate_and_frame(inst, 45000, 30);
        }
        const int n = isac_encode(inst, &speech[320 * static_cast<std::size_t>(b)], packet);
        if (n <= 0) continue;
        out.emplace_back(packet, packet + n);
        // Two packets are lost on the way.
        if (packets == 20 || packets == 59) out.back().clear();
        ++packets;
    }
    isac_free(inst);
    const auto dump = encoders::make_dump(out);
    if (std::fwrite(dump.data(), 1, dump.size(), stdout) != dump.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "make_isac_sample: cannot write the dump\n");
        return 1;
    }
    return 0;
}
