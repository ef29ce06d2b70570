// Writes tests/silk/data/silk-24000.dump: three seconds of recorded speech coded
// at the 24 kHz internal rate by the closed-loop stand-in encoder of
// tools/encoders/silk (voiced and unvoiced frames, about 73 kbit/s), in packets
// of one to three frames, with one lost packet (count 0).  Run from the top of
// the tree after building (needs pocketsphinx-testdata):
//   build/tools/make_silk_sample tests/silk/data/silk-24000.dump
#include <cstdio>
#include <fstream>

#include "tools/encoders/encoders.h"
#include "tools/encoders/silk/speech_encoder.h"
#include "tools/encoders/speech.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_silk_sample OUT\n");
        return 2;
    }
    const auto pcm = speech::at_rate(24000, 3.0);
    auto packets = silktest::encode_speech_closed_loop(pcm, 24, 0, 0.5);
    packets.insert(packets.begin() + 20, encoders::Bytes{});  // written as a lost packet
    const auto dump = encoders::make_dump(packets);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(dump.data()), static_cast<std::streamsize>(dump.size()));
    return out ? 0 : 1;
}
