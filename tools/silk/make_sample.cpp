// Writes tests/silk/data/silk-24000.dump: three seconds of recorded speech coded
// at the 24 kHz internal rate by the closed-loop test encoder of tests/silk
// (voiced and unvoiced frames, about 65 kbit/s), in packets of one to three
// frames, with one lost packet (count 0).  Build and run from the top of the
// tree (needs pocketsphinx-testdata):
//   g++ -std=c++20 -O2 -I. tools/silk/make_sample.cpp tests/silk/speech_encoder.cpp \
//       tests/silk/packet_builder.cpp tests/support/support.cpp tools/encoders/speech.cpp \
//       codec/silk/*.cpp -o /tmp/make_sample
//   /tmp/make_sample tests/silk/data/silk-24000.dump
#include <cstdio>

#include "tools/encoders/silk/speech_encoder.h"
#include "tests/support/support.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUT\n");
        return 2;
    }
    const auto pcm = testsupport::speech_at(24000, 3.0);
    testsupport::Bytes dump;
    const auto packets = silktest::encode_speech_closed_loop(pcm, 24, 0, 0.5);
    for (std::size_t p = 0; p < packets.size(); ++p) {
        if (p == 20) testsupport::append_lost(dump);
        testsupport::append_group(dump, packets[p]);
    }
    testsupport::write_file(argv[1], dump);
    return 0;
}
