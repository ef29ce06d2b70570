/*
 * Runs whole signals through the iSAC instance interface for the tests and makes the signals to
 * feed it. An encoder is created, given its rate and initialised, then fed in 10 ms blocks; its
 * packets can go to the decoder here, which starts from a new instance on each call. Failures are
 * recorded as test failures without stopping the run. The signal makers give the same samples for
 * the same arguments, and the last two functions measure levels and find the upper-band layer in a
 * packet.
 */
#include "tests/isac/isac_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>

#include "codec/isac/internal.h"
#include "tests/support/support.h"
#include "tools/encoders/speech.h"

namespace isactest {

Encoder::Encoder(int rate, std::int16_t mode) : rate_khz(rate)
{
    // The rate is set between creation and initialisation. A failed step is recorded but does not
    // stop construction.
    EXPECT_EQ(isac_create(&inst), 0);
    EXPECT_EQ(isac_set_encoder_rate(inst, rate), 0);
    EXPECT_EQ(isac_encoder_init(inst, mode), 0);
}

Encoder::~Encoder()
{
    isac_free(inst);
}

std::vector<Bytes> Encoder::encode(const Pcm& pcm, std::vector<Bytes>* redundant,
                                   const std::function<void(const Bytes& packet)>& each)
{
    std::vector<Bytes> packets;
    std::uint8_t out[ISAC_ENCODE_BUFFER_BYTES];
    const auto step = static_cast<std::size_t>(rate_khz * 10);
    // Takes whole 10 ms blocks, 320 samples at 32 kHz; a shorter rest at the end is not encoded.
    for (std::size_t at = 0; at + step <= pcm.size(); at += step) {
        const int n = isac_encode(inst, &pcm[at], out);
        EXPECT_GE(n, 0) << "at " << at;
        // Zero means that the encoder has only stored the block and its frame is not complete yet.
        if (n <= 0)
            continue;
        packets.emplace_back(out, out + n);
        if (redundant) {
            // Reuses the output buffer, so the packet must have been copied before. It is also
            // asked for at once, while it still belongs to the packet just made.
            const int r = isac_get_redundant_payload(inst, out);
            EXPECT_GT(r, 0) << "at " << at;
            if (r > 0)
                redundant->emplace_back(out, out + r);
        }
        if (each)
            each(packets.back());
    }
    return packets;
}

Pcm decode(const std::vector<Bytes>& packets, int rate_khz, bool redundant)
{
    IsacInstance* dec = nullptr;
    isac_create(&dec);
    isac_set_decoder_rate(dec, rate_khz);
    isac_decoder_init(dec);
    Pcm out;
    // Room for 60 ms at 32 kHz.
    std::int16_t block[1920];
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const Bytes& p = packets[i];
        std::int16_t type = 0;
        const auto length = static_cast<std::int16_t>(p.size());
        const int n = redundant ? isac_decode_redundant(dec, p.data(), length, block, &type)
                                : isac_decode(dec, p.data(), length, block, &type);
        EXPECT_GT(n, 0) << "packet " << i << " error " << isac_get_error_code(dec);
        if (n > 0)
            out.insert(out.end(), block, block + n);
    }
    isac_free(dec);
    return out;
}

Pcm words32k(double seconds)
{
    // Built on the first call and kept, so the recordings are loaded and converted once per
    // program run.
    static const Pcm words = [] {
        Pcm all;
        const std::pair<const char*, const char*> spoken[] = {
            {"en", "egypt_grass"}, {"en", "coat"}, {"de", "egypt_birds"}, {"en", "ball"}};
        for (const auto& [language, word] : spoken) {
            const auto part = speech::recording(testsupport::spoken_word(language, word), 32000);
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }();
    // The minimum keeps the copy inside the recording, and the resize below adds zeros up to the
    // requested length. 2.5 seconds are 80000 samples.
    Pcm out(words.begin(), words.begin() + std::min(words.size(), static_cast<std::size_t>(seconds * 32000)));
    out.resize(static_cast<std::size_t>(seconds * 32000));
    return out;
}

Pcm noise(std::size_t n, unsigned seed, double level)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, level);
    Pcm x(n);
    // Limits before the conversion, as a rare outlier of the distribution may not fit in 16 bits.
    for (auto& v : x)
        v = static_cast<std::int16_t>(std::clamp(g(rng), -32768.0, 32767.0));
    return x;
}

Pcm full_scale_noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Pcm x(n);
    for (auto& v : x)
        v = static_cast<std::int16_t>(static_cast<int>(rng() % 65536) - 32768);
    return x;
}

Pcm tone(std::size_t n, int rate_khz, double hz, double peak)
{
    Pcm x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<std::int16_t>(std::lround(peak * std::sin(2.0 * M_PI * hz * static_cast<double>(i) /
                                                                     (rate_khz * 1000.0))));
    return x;
}

double level_db(const Pcm& x, std::size_t from)
{
    double sum = 0.0;
    for (std::size_t i = from; i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    // The small term keeps the logarithm finite, so silence gives -90 dB. The divisor is at least
    // 1 in case no samples remain.
    return 10.0 * std::log10(sum / static_cast<double>(std::max<std::size_t>(x.size() - from, 1)) + 1e-9);
}

std::size_t layer_start(const Bytes& p)
{
    // The search starts at 1, which leaves 0 free to mean that no layer was found. At least six
    // bytes must remain, so the checksum covers one byte or more.
    for (std::size_t i = 1; i + 5 < p.size(); ++i) {
        if (i + p[i] != p.size())
            continue;
        std::uint32_t crc = 0;
        // The length counts its own byte and the four checksum bytes, hence the 5. With a length
        // of 20, the checksum covers 15 bytes, and its value follows with the highest byte first.
        isac_crc32(p.data() + i + 1, static_cast<std::int16_t>(p[i] - 5), &crc);
        const std::uint8_t* c = p.data() + p.size() - 4;
        if (crc == (std::uint32_t{c[0]} << 24 | std::uint32_t{c[1]} << 16 | std::uint32_t{c[2]} << 8 | c[3]))
            return i;
    }
    return 0;
}

}  // namespace isactest
