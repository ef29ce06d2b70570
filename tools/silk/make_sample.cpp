// Writes tests/silk/data/silk-24000.dump: the first three seconds of the
// full-band spoken words coded by the codec's own encoder at the 24 kHz
// internal rate and 40 kbit/s, in packets of one, two and three frames in
// turn, with one lost packet (count 0) after the twentieth.  Run from the top
// of the tree after building (needs ktuberling-data and sox):
//   build/tools/make_silk_sample tests/silk/data/silk-24000.dump
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "codec/silk/silk.h"
#include "tools/encoders/encoders.h"
#include "tools/encoders/speech.h"
#include "tools/usage.h"

namespace {

const char kUsage[] =
    "usage: make_silk_sample OUT\n"
    "\n"
    "Writes the SILK test dump to OUT: three seconds of spoken words coded by the\n"
    "codec's own encoder at the 24 kHz internal rate and 40 kbit/s, in packets of\n"
    "one to three frames, with one lost packet. Needs ktuberling-data and sox.\n";

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = tools::check_arguments(argc, argv, kUsage, 1, 1)) return *status;
    auto pcm = speech::words(24000);
    pcm.resize(3 * 24000);
    std::int32_t size = 0;
    silk_encoder_size(&size);
    auto* state = static_cast<SilkEncoderState*>(std::malloc(static_cast<std::size_t>(size)));
    SilkEncoderControl control;
    silk_encoder_init(state, &control);
    control = {24000, 24000, 480, 40000, 0, 2, 0, 0};
    std::vector<encoders::Bytes> packets;
    std::uint8_t buffer[2048];
    for (std::size_t at = 0, frames = 1; at + 480 * frames <= pcm.size(); at += 480 * frames, frames = frames % 3 + 1) {
        control.packet_samples = static_cast<std::int32_t>(480 * frames);
        std::int16_t bytes = sizeof(buffer);
        if (silk_encode(state, &control, pcm.data() + at, control.packet_samples, buffer, &bytes) != 0) return 1;
        packets.emplace_back(buffer, buffer + bytes);
    }
    std::free(state);
    packets.insert(packets.begin() + 20, encoders::Bytes{});  // written as a lost packet
    const auto dump = encoders::make_dump(packets);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(dump.data()), static_cast<std::streamsize>(dump.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_silk_sample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
