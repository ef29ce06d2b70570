// Prints one line for a converted sample: its name, rate, duration and peak
// level, in the columns tools/run-samples.sh heads.
//   pcm_stats NAME FILE RATE
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: pcm_stats NAME FILE RATE\n");
        return 1;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int peak = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto sample = static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8));
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    const int rate = std::atoi(argv[3]);
    const double seconds = static_cast<double>(bytes.size() / 2) / rate;
    std::printf("%-12s %7d %8.2f %6d\n", argv[1], rate, seconds, peak);
    return 0;
}
