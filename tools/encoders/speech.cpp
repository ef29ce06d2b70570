#include "tools/encoders/speech.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace speech {

std::vector<std::int16_t> at16k(double seconds)
{
    static const char* const kFiles[] = {
        "/usr/share/pocketsphinx/test/data/goforward.raw",
        "/usr/share/pocketsphinx/test/data/numbers.raw",
        "/usr/share/pocketsphinx/test/data/something.raw",
    };
    std::vector<std::int16_t> all;
    for (const char* name : kFiles) {
        std::ifstream in(name, std::ios::binary);
        std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
            all.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[i]) |
                                                    (static_cast<std::uint8_t>(raw[i + 1]) << 8)));
    }
    if (all.empty())
        throw std::runtime_error("pocketsphinx-testdata is not installed");
    const auto want = static_cast<std::size_t>(seconds * 16000.0);
    std::vector<std::int16_t> out;
    out.reserve(want);
    while (out.size() < want)
        out.push_back(all[out.size() % all.size()]);
    return out;
}

std::vector<std::int16_t> at_rate(int rate, double seconds)
{
    const auto src = at16k(seconds + 0.1);
    const auto want = static_cast<std::size_t>(seconds * rate);
    std::vector<std::int16_t> out(want);
    const double step = 16000.0 / rate;
    // Windowed-sinc low-pass at the lower of the two Nyquist limits.
    const double cutoff = 0.45 * std::min(1.0, static_cast<double>(rate) / 16000.0);
    const int half = 16;
    for (std::size_t n = 0; n < want; ++n) {
        const double centre = n * step;
        const auto c = static_cast<long>(centre);
        double acc = 0;
        for (long k = c - half; k <= c + half; ++k) {
            if (k < 0 || k >= static_cast<long>(src.size()))
                continue;
            const double x = centre - k;
            const double w = 0.5 + 0.5 * std::cos(M_PI * x / (half + 1));
            const double s = x == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * x) / (M_PI * x);
            acc += src[k] * s * w;
        }
        out[n] = static_cast<std::int16_t>(std::clamp(std::lround(acc), -32768L, 32767L));
    }
    return out;
}

}  // namespace speech
