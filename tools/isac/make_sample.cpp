// Writes an "isac" payload dump of recorded speech at 32 kHz to standard
// output: 30 ms packets with a 16 kHz upper band, a stretch with a 12 kHz
// upper band, two lost packets and a few 60 ms packets without any layer.
// The packets come from the stand-in packer of tools/encoders/isac (the
// codec's encoding halves).
//
// Run from the top of the tree after building:
//   build/tools/make_isac_sample > tests/isac/data/isac-32000.dump
#include <cstdio>
#include <vector>

#include "tools/encoders/encoders.h"
#include "tools/encoders/isac/packer.h"
#include "tools/encoders/speech.h"

int main() {
    const int packets = 100;  // 3 s
    const auto speech = speech::at_rate(32000, 0.03 * packets + 0.1);
    IsacTestPacker packer;
    std::vector<encoders::Bytes> out;
    for (int i = 0; i < packets;) {
        IsacPackerOptions o;
        if (i == 20 || i == 61) {
            out.emplace_back();  // written as a lost packet
            ++i;
            continue;
        }
        if (i >= 40 && i < 46) {
            // 60 ms of lower band only: the packer takes 16 kHz input here,
            // so feed it the lower band's share of the 32 kHz speech.
            std::vector<std::int16_t> low(960);
            for (int k = 0; k < 960; ++k) low[k] = speech[960 * i + 2 * k];
            o.frames = 2;
            out.push_back(packer.encode(low.data(), o));
            i += 2;
            continue;
        }
        o.upper_khz = (i >= 70 && i < 85) ? 12 : 16;
        o.voiced = i % 3 != 0;
        out.push_back(packer.encode(&speech[960 * i], o));
        ++i;
    }
    const auto dump = encoders::make_dump(out);
    std::fwrite(dump.data(), 1, dump.size(), stdout);
    return 0;
}
