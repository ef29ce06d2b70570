// Prints one line for a converted sample: its name, rate, duration and peak
// level, in the columns tools/run-samples.sh heads.
//   pcm_stats NAME FILE RATE
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/usage.h"

namespace {

const char kUsage[] =
    "usage: pcm_stats NAME FILE RATE\n"
    "\n"
    "Prints NAME, RATE, the duration and the peak level of FILE, headerless 16-bit\n"
    "little-endian samples at RATE Hz, on one line.\n";

}  // namespace

int main(int argc, char** argv)
{
    if (const auto status = tools::check_arguments(argc, argv, kUsage, 3, 3))
        return *status;
    const int rate = std::atoi(argv[3]);
    // atoi gives 0 for text that does not start with a number, so this test turns that down too,
    // and keeps zero out of the division below.
    if (rate <= 0) {
        std::fprintf(stderr, "pcm_stats: %s is not a rate\n", argv[3]);
        return 1;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "pcm_stats: cannot read %s\n", argv[2]);
        return 1;
    }
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int peak = 0;
    // An odd last byte is no whole sample and is skipped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // The bytes are unsigned so that the low one cannot sign-extend over the high one: 00 80
        // gives -32768, a peak of 32768 once widened to int.
        const auto sample = static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8));
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    // 48001 bytes at 8000 Hz are 24000 samples, 3.00 s; an empty file gives 0.
    const double seconds = static_cast<double>(bytes.size() / 2) / rate;
    std::printf("%-12s %7d %8.2f %6d\n", argv[1], rate, seconds, peak);
    return 0;
}
